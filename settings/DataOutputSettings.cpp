/*
 * Gives a new data output group its starting values through Reset: output off, local broadcast
 * address, port 1409 and no packet group included.
 */
#include "settings/DataOutputSettings.h"

CDataOutputSettings::CDataOutputSettings()
{
    Reset();
}

CDataOutputSettings::~CDataOutputSettings() = default;

IMPLEMENT_SETTINGS_COPY(CDataOutputSettings)

void CDataOutputSettings::Reset()
{
    Enable = false;
    DestIPAddr = "127.255.255.255";
    DestPort = 1409;
    IncludeSonarData = false;
    IncludeNavData = false;
    IncludeFathoData = false;
    IncludeNMEAData = false;
    IncludeOrientationData = false;
    IncludeMagData = false;
    IncludeCustomData = false;
}
