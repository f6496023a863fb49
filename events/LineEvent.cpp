/*
 * Resets a line event and words its kind; completed matters for an end alone, a start ignores it.
 */
#include "events/LineEvent.h"

void CLineEvent::SetDefaults()
{
    CVORNEvent::SetDefaults();
    kind = Kind::Start;
    completed = false;
    LineName.clear();
    LineNumber = 0;
    Latitude = 0;
    Longitude = 0;
}

std::string CLineEvent::KindText() const
{
    if (kind == Kind::Start)
        return "Start";
    return completed ? "End" : "Left";
}
