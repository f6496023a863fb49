/*
 * Holds the image processing choices of a view, limits them to their ranges and hands them to a
 * sonar record. Processing packs the values into a CImageProcessing, and the two free functions
 * pass that pack to the record's method of the same name. Processing does not clamp, so Validate
 * has to run first where values may be out of range.
 */
#include "settings/ImageAdjustmentSettings.h"

#include <algorithm>

CImageAdjustmentSettings::CImageAdjustmentSettings()
{
    Reset();
}

CImageAdjustmentSettings::~CImageAdjustmentSettings() = default;

IMPLEMENT_SETTINGS_COPY(CImageAdjustmentSettings)

void CImageAdjustmentSettings::Reset()
{
    ViewRawData = false;
    SubSampleType = 0;
    Fraction = 0.12;
    ManualTVG = false;
    ManualVideoGain = false;
    ExtraFlag = true;
    ColorScalesLocked = true;
    ManualTVGSpreading = 0;
    ManualTVGAbsorption = 0;
    ManualTVGOffset = 0;
    LeftColorScaleMin = 0.0;
    LeftColorScaleMax = 1.0;
    LeftVideoGain = 0;
    RightColorScaleMin = 0.0;
    RightColorScaleMax = 1.0;
    RightVideoGain = 0;
}

namespace {

// The maximum is clamped before the minimum is compared with it; a minimum above it ends
// 0.1 below it, even when that is below 0.
void ValidateScale(double& minimum, double& maximum)
{
    if (minimum < 0.0)
        minimum = 0.0;
    if (maximum > 1.0)
        maximum = 1.0;
    // With limits 1.2 and 1.4 the maximum becomes 1.0 first, and the minimum then ends at 0.9.
    if (minimum > maximum)
        minimum = maximum - 0.1;
}

} // namespace

// The colour scale limits are pairs and need ValidateScale; the other numbers stand alone and go
// to the nearest bound, so a SubSampleType of 7 becomes 1.
void CImageAdjustmentSettings::Validate()
{
    if (Fraction > 1.0)
        Fraction = 1.0;
    if (Fraction < 0.0)
        Fraction = 0.0;
    SubSampleType = std::clamp(SubSampleType, 0, 1);
    ManualTVGSpreading = std::clamp(ManualTVGSpreading, 0, 100);
    ManualTVGAbsorption = std::clamp(ManualTVGAbsorption, 0, 100);
    ManualTVGOffset = std::clamp(ManualTVGOffset, -100, 100);
    ValidateScale(LeftColorScaleMin, LeftColorScaleMax);
    LeftVideoGain = std::clamp(LeftVideoGain, 0, 100);
    ValidateScale(RightColorScaleMin, RightColorScaleMax);
    RightVideoGain = std::clamp(RightVideoGain, 0, 100);
}

// SubSampleType, Fraction, ExtraFlag and ColorScalesLocked are not part of the pack, so changing
// them does not alter what the record receives.
CImageProcessing CImageAdjustmentSettings::Processing() const
{
    CImageProcessing p;
    p.gain.viewRaw = ViewRawData;
    p.gain.manualTVG = ManualTVG;
    p.gain.spreading = ManualTVGSpreading;
    p.gain.absorption = ManualTVGAbsorption;
    p.gain.offset = ManualTVGOffset;
    p.gain.manualVideoGain = ManualVideoGain;
    p.gain.leftVideoGain = LeftVideoGain;
    p.gain.rightVideoGain = RightVideoGain;
    p.left = {.min = LeftColorScaleMin, .max = LeftColorScaleMax};
    p.right = {.min = RightColorScaleMin, .max = RightColorScaleMax};
    return p;
}

void ApplyImageAdjustment(CSonarRecord& record, const CImageAdjustmentSettings& a)
{
    record.ApplyImageAdjustment(a.Processing());
}

CSonarRecord::SampleMap ApplyGain(CSonarRecord& record, const CImageAdjustmentSettings& a)
{
    return record.ApplyGain(a.Processing());
}
