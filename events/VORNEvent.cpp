/*
 * Sets the values of a record that IsValid reports as not live.
 */
#include "events/VORNEvent.h"

void CVORNEvent::SetDefaults()
{
    id = -1;
    Time = 0;
    RealTime = 0;
    SonarElementIndex = -1;
}
