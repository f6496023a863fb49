/*
 * Sets the capability group's starting limits and empty lists, on construction and on every Reset.
 */
#include "settings/SonarCaps.h"

CSonarCaps::CSonarCaps()
{
    Reset();
}

CSonarCaps::~CSonarCaps() = default;

IMPLEMENT_SETTINGS_COPY(CSonarCaps)

void CSonarCaps::Reset()
{
    // Swapping with a temporary releases the storage as well, which clear() would keep.
    std::vector<int>().swap(SampleCounts);
    std::vector<int>().swap(ExtraValues);
    std::vector<TTransducer>().swap(PortTransducers);
    std::vector<TTransducer>().swap(StbdTransducers);
    MaxPingRate = 30.0;
    MinPingRate = 1.0;
    SoundSpeedLimit1 = 1400.0;
    SoundSpeedLimit2 = 1600.0;
    MaxRange = 333.33;
    MinRange = 0.667;
    MaxRangeDelay = 333.33;
    MinRangeDelay = 0.0;
}
