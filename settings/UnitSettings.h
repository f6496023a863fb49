/*
 * Converts lengths, distances, depths, speeds and magnetic readings between the unit the program's
 * values are in and the unit the operator sees. Each quantity has its own converter, and its
 * methods only forward to it, so changing one quantity's unit leaves the others as they were. The
 * position format is merely stored and handed out here; no position is formatted.
 */
#pragma once
// The operator's display units (one converter per quantity, from its data unit) and the
// format of displayed positions.
#include "data/UnitConverter.h"
#include "settings/Settings.h"

#include <string>

// Position formats (CLocation).
constexpr int LOCATION_DECIMAL_DEGREES = 0;
constexpr int LOCATION_DEGREES_MINUTES = 1;
constexpr int LOCATION_DEGREES_MINUTES_SECONDS = 2;
// The highest format SetLocationType lets through; one added after it needs a wider clamp there.
constexpr int LOCATION_UTM = 3;

class CUnitSettings : public CSettings {
public:
    CUnitSettings();
    CUnitSettings(const CUnitSettings&) = default;
    CUnitSettings& operator=(const CUnitSettings&) = default;
    ~CUnitSettings() override;

    DECLARE_SETTINGS_COPY(CUnitSettings);

    void Reset();

    // Expects the data unit, metres after Reset, and returns the display unit, feet after Reset:
    // 100 m comes out as about 328 ft.
    double LengthToDisplay(double value) const { return m_length.Convert(value); }
    // Expects a value in the display unit; passing one already in the data unit would convert it
    // wrongly.
    double LengthFromDisplay(double value) const { return m_length.ConvertBack(value); }
    int GetLengthDisplayUnit() const { return m_length.GetTargetUnit(); }
    std::string GetLengthUnitName(bool abbreviated) const { return m_length.GetTargetUnitName(abbreviated); }
    // Returned by value, so a caller that keeps the converter must ask again after a unit change.
    CUnitConverter GetLengthConverter() const { return m_length; }
    // Changes how later values are read; values a caller already converted stay as they are.
    void SetLengthDataUnit(int unitId) { m_length.SetSourceUnit(unitId); }
    void SetLengthDisplayUnit(int unitId) { m_length.SetTargetUnit(unitId); }

    // Distances are in kilometres after Reset, unlike lengths: 1500 m has to be passed as 1.5.
    double DistanceToDisplay(double value) const { return m_distance.Convert(value); }
    double DistanceFromDisplay(double value) const { return m_distance.ConvertBack(value); }
    int GetDistanceDisplayUnit() const { return m_distance.GetTargetUnit(); }
    std::string GetDistanceUnitName(bool abbreviated) const { return m_distance.GetTargetUnitName(abbreviated); }
    CUnitConverter GetDistanceConverter() const { return m_distance; }
    void SetDistanceDataUnit(int unitId) { m_distance.SetSourceUnit(unitId); }
    void SetDistanceDisplayUnit(int unitId) { m_distance.SetTargetUnit(unitId); }

    // Separate from length although Reset gives both the same units, so depths can be shown in
    // metres while lengths stay in feet.
    double DepthToDisplay(double value) const { return m_depth.Convert(value); }
    double DepthFromDisplay(double value) const { return m_depth.ConvertBack(value); }
    int GetDepthDisplayUnit() const { return m_depth.GetTargetUnit(); }
    std::string GetDepthUnitName(bool abbreviated) const { return m_depth.GetTargetUnitName(abbreviated); }
    CUnitConverter GetDepthConverter() const { return m_depth; }
    void SetDepthDataUnit(int unitId) { m_depth.SetSourceUnit(unitId); }
    void SetDepthDisplayUnit(int unitId) { m_depth.SetTargetUnit(unitId); }

    // After Reset, metres per second go in and knots come out: 2 m/s is about 3.9 knots.
    double SpeedToDisplay(double value) const { return m_speed.Convert(value); }
    double SpeedFromDisplay(double value) const { return m_speed.ConvertBack(value); }
    int GetSpeedDisplayUnit() const { return m_speed.GetTargetUnit(); }
    std::string GetSpeedUnitName(bool abbreviated) const { return m_speed.GetTargetUnitName(abbreviated); }
    CUnitConverter GetSpeedConverter() const { return m_speed; }
    void SetSpeedDataUnit(int unitId) { m_speed.SetSourceUnit(unitId); }
    void SetSpeedDisplayUnit(int unitId) { m_speed.SetTargetUnit(unitId); }

    // Data and display unit are both gammas after Reset, so readings keep their value until one of
    // the units is changed.
    double MagneticToDisplay(double value) const { return m_magnetic.Convert(value); }
    double MagneticFromDisplay(double value) const { return m_magnetic.ConvertBack(value); }
    int GetMagneticDisplayUnit() const { return m_magnetic.GetTargetUnit(); }
    std::string GetMagneticUnitName(bool abbreviated) const { return m_magnetic.GetTargetUnitName(abbreviated); }
    CUnitConverter GetMagneticConverter() const { return m_magnetic; }
    void SetMagneticDataUnit(int unitId) { m_magnetic.SetSourceUnit(unitId); }
    void SetMagneticDisplayUnit(int unitId) { m_magnetic.SetTargetUnit(unitId); }

    void SetLocationDigits(int digits);   // clamped to 0..8
    int GetLocationDigits() const { return m_locationDigits; }
    void SetLocationType(int type);       // clamped to 0..3
    int GetLocationType() const { return m_locationType; }

private:
    CUnitConverter m_length;
    CUnitConverter m_distance;
    CUnitConverter m_depth;
    CUnitConverter m_speed;
    CUnitConverter m_magnetic;
    // Neither position field has an initialiser; the constructor's call to Reset gives them their
    // first values.
    int m_locationDigits;
    int m_locationType;
};
