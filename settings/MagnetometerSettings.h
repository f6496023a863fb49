/*
 * Keeps a port, its speed and a device type as plain public values that copy member by member.
 */
#pragma once
// The magnetometer's serial input.
#include "settings/Settings.h"

#include <string>

// Magnetometer types.
constexpr int MAG_TYPE_NONE = 0;
constexpr int MAG_TYPE_PROTON4 = 1;
constexpr int MAG_TYPE_SEASPY = 2;
constexpr int MAG_TYPE_866 = 3;
constexpr int MAG_TYPE_880 = 4;
constexpr int MAG_TYPE_ASCII = 5;

class CMagnetometerSettings : public CSettings {
public:
    CMagnetometerSettings();
    CMagnetometerSettings(const CMagnetometerSettings&) = default;
    CMagnetometerSettings& operator=(const CMagnetometerSettings&) = default;
    ~CMagnetometerSettings() override;

    DECLARE_SETTINGS_COPY(CMagnetometerSettings);

    // Also run by the constructor, which gives the three members their first values.
    void Reset();

    int Baud;
    std::string PortName;
    // MAG_TYPE_NONE after Reset.
    int MagType;   // MAG_TYPE_...
};
