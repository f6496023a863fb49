#pragma once
// Where the altitude of a ping comes from (the sonar's altimeter, the bottom tracker, or the
// altimeter while it is valid and the tracker else) and the tracker's own values.
#include "data/AltitudeSource.h"
#include "data/BottomPick.h"
#include "settings/Settings.h"

class CAltitudeSourceSettings : public CSettings {
public:
    CAltitudeSourceSettings();
    CAltitudeSourceSettings(const CAltitudeSourceSettings&) = default;
    CAltitudeSourceSettings& operator=(const CAltitudeSourceSettings&) = default;
    ~CAltitudeSourceSettings() override;

    bool CopyFrom(const CSettings* source) override;
    // Assigns, then validates.
    virtual bool CopyFrom(const CAltitudeSourceSettings* source);
    CAltitudeSourceSettings* GetSettings() override;

    void Reset();
    void Validate();

    AltitudeSource GetSource() const { return AltitudeSourceFrom(Source); }
    CBottomTrackParams TrackParams() const;
    // Whether the tracker has to run for the altitude.
    bool UsesTracker() const { return GetSource() != AltitudeSource::Altimeter; }

    int Source;              // AltitudeSource: 0 altimeter, 1 bottom track, 2 altimeter else bottom track
    int Sensitivity;         // 1..100
    double Blanking;         // m after the transmit
    double LeastAltitude;    // m
};
