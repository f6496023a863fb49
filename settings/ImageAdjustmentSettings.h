#pragma once
// Signal processing choices of one waterfall view. Left is port, right is starboard.
#include "data/ImageProcessing.h"
#include "data/SonarRecord.h"
#include "settings/Settings.h"

class CImageAdjustmentSettings : public CSettings {
public:
    CImageAdjustmentSettings();
    CImageAdjustmentSettings(const CImageAdjustmentSettings&) = default;
    CImageAdjustmentSettings& operator=(const CImageAdjustmentSettings&) = default;
    ~CImageAdjustmentSettings() override;

    DECLARE_SETTINGS_COPY(CImageAdjustmentSettings);

    void Reset();
    // Clamps the values in place.
    void Validate();
    // The values a record's processing takes.
    CImageProcessing Processing() const;

    bool ViewRawData;
    int SubSampleType;           // 0 peak, 1 average
    double Fraction;             // 0..1; not stored
    bool ManualTVG;
    bool ManualVideoGain;
    bool ExtraFlag;              // not stored
    bool ColorScalesLocked;
    int ManualTVGSpreading;      // 0..100
    int ManualTVGAbsorption;     // 0..100
    int ManualTVGOffset;         // -100..100
    double LeftColorScaleMin;
    double LeftColorScaleMax;
    int LeftVideoGain;           // 0..100
    double RightColorScaleMin;
    double RightColorScaleMax;
    int RightVideoGain;
};

// A view's image adjustment settings on a record: gain, TVG, normalisation and colour scale.
void ApplyImageAdjustment(CSonarRecord& record, const CImageAdjustmentSettings& a);
// The same but for its last step, which the map given back holds (CSonarRecord::ApplyGain).
CSonarRecord::SampleMap ApplyGain(CSonarRecord& record, const CImageAdjustmentSettings& a);
