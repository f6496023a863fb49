#include "SonarTestSupport.h"

#include "data/ReferenceTime.h"

ManualClock::~ManualClock()
{
    CMultimediaTimers::SetManualMode(false);
    platform::SetTickSource(nullptr);
    // The reference clock was based on the manual tick; carry it on the real one.
    CReferenceTime().SyncToSystemTime();
}
