#pragma once
// Forwarding of recorded packets over UDP.
#include "settings/Settings.h"

#include <string>

class CDataOutputSettings : public CSettings {
public:
    CDataOutputSettings();
    CDataOutputSettings(const CDataOutputSettings&) = default;
    CDataOutputSettings& operator=(const CDataOutputSettings&) = default;
    ~CDataOutputSettings() override;

    DECLARE_SETTINGS_COPY(CDataOutputSettings);

    void Reset();

    bool Enable;
    std::string DestIPAddr;        // dotted IPv4
    int DestPort;
    bool IncludeSonarData;         // SNR, SNR2, ZELL
    bool IncludeNavData;           // NAV
    bool IncludeFathoData;         // FAT
    bool IncludeNMEAData;          // NMEA
    bool IncludeOrientationData;   // ORNT
    bool IncludeMagData;           // MAG
    bool IncludeCustomData;        // TEV, WYQ, WYR, P&T, QOLT
};
