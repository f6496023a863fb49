/*
 * Gives the five converters and the position format their defaults, and clamps later changes to
 * the position format.
 */
#include "settings/UnitSettings.h"

#include <algorithm>

CUnitSettings::CUnitSettings()
{
    Reset();
}

CUnitSettings::~CUnitSettings() = default;

IMPLEMENT_SETTINGS_COPY(CUnitSettings)

void CUnitSettings::Reset()
{
    m_length.SetQuantity(UNIT_QUANTITY_LENGTH);
    m_distance.SetQuantity(UNIT_QUANTITY_DISTANCE);
    m_depth.SetQuantity(UNIT_QUANTITY_DEPTH);
    m_speed.SetQuantity(UNIT_QUANTITY_SPEED);
    m_magnetic.SetQuantity(UNIT_QUANTITY_MAGNETOMETER);

    // The data unit is the one callers' values are in; the display unit set below is what they are
    // converted to.
    SetLengthDataUnit(UNIT_METERS);
    SetDistanceDataUnit(UNIT_KILOMETERS);
    SetDepthDataUnit(UNIT_METERS);
    SetSpeedDataUnit(UNIT_METERS_PER_SECOND);
    SetMagneticDataUnit(UNIT_GAMMAS);

    SetLengthDisplayUnit(UNIT_FEET);
    SetDistanceDisplayUnit(UNIT_MILES);
    SetDepthDisplayUnit(UNIT_FEET);
    SetSpeedDisplayUnit(UNIT_KNOTS);
    SetMagneticDisplayUnit(UNIT_GAMMAS);

    m_locationDigits = 4;
    m_locationType = LOCATION_DEGREES_MINUTES;
}

void CUnitSettings::SetLocationDigits(int digits)
{
    // Out of range digits are pulled to the nearest bound: 12 becomes 8, -1 becomes 0.
    m_locationDigits = std::clamp(digits, 0, 8);
}

void CUnitSettings::SetLocationType(int type)
{
    // The bounds are LOCATION_DECIMAL_DEGREES and LOCATION_UTM.
    m_locationType = std::clamp(type, 0, 3);
}
