/*
 * Starts the group at 9600 baud with no port and no type, and defines its copying.
 */
#include "settings/MagnetometerSettings.h"

CMagnetometerSettings::CMagnetometerSettings()
{
    Reset();
}

CMagnetometerSettings::~CMagnetometerSettings() = default;

IMPLEMENT_SETTINGS_COPY(CMagnetometerSettings)

void CMagnetometerSettings::Reset()
{
    Baud = 9600;
    PortName.clear();
    MagType = MAG_TYPE_NONE;
}
