#pragma once
// The survey lines' settings: how far the towfish may be off the active line, and the block
// window's last choices (its area, heading, spacing or the coverage asked for, run-in and
// run-out, the names' prefix), so that the next block starts from the last one.
#include "settings/Settings.h"

#include <string>

class CSurveyLinesSettings : public CSettings {
public:
    CSurveyLinesSettings();
    CSurveyLinesSettings(const CSurveyLinesSettings&) = default;
    CSurveyLinesSettings& operator=(const CSurveyLinesSettings&) = default;
    ~CSurveyLinesSettings() override;

    bool CopyFrom(const CSettings* source) override;
    // Assigns, then validates.
    virtual bool CopyFrom(const CSurveyLinesSettings* source);
    CSurveyLinesSettings* GetSettings() override;

    void Reset();
    // Values out of range go back to their defaults.
    void Validate();

    double AllowedCrossTrack;   // metres the towfish may be off the active line
    int Coverage;               // 100 or 200 %
    bool SpacingFromRange;      // the spacing worked out from the sonar's range and the coverage
    double Spacing;             // metres, as typed
    double Heading;             // degrees true, line 1's direction
    double RunIn;               // metres
    double RunOut;              // metres
    std::string Prefix;
    bool AreaFromFile;          // the area is the first polygon of AreaFile, else AreaCorners
    std::string AreaCorners;    // "LAT,LON;LAT,LON;..." in decimal degrees
    std::string AreaFile;
};
