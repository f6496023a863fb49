/*
 * Sets the defaults of the survey line settings, copies them and repairs numbers that are out of
 * range. Reset holds the only list of defaults, which the constructor and Validate both draw on.
 */
#include "settings/SurveyLinesSettings.h"

#include <cmath>

CSurveyLinesSettings::CSurveyLinesSettings()
{
    Reset();
}

CSurveyLinesSettings::~CSurveyLinesSettings() = default;

bool CSurveyLinesSettings::CopyFrom(const CSettings* source)
{
    return CopySettingsChecked(*this, source);
}

bool CSurveyLinesSettings::CopyFrom(const CSurveyLinesSettings* source)
{
    if (!AssignSettings(*this, source))
        return false;
    Validate();
    return true;
}

CSurveyLinesSettings* CSurveyLinesSettings::GetSettings()
{
    return this;
}

void CSurveyLinesSettings::Reset()
{
    AllowedCrossTrack = 10.0;
    Coverage = 100;
    SpacingFromRange = false;
    Spacing = 50.0;
    Heading = 0.0;
    RunIn = 0.0;
    RunOut = 0.0;
    Prefix = "L";
    AreaFromFile = false;
    AreaCorners.clear();
    AreaFile.clear();
}

void CSurveyLinesSettings::Validate()
{
    // The constructor runs Reset, so this object holds the defaults. Reset must not call Validate,
    // or the two would recurse without end.
    const CSurveyLinesSettings defaults;
    // NaN passes a plain "< 0" test, hence the isfinite check.
    if (!std::isfinite(AllowedCrossTrack) || AllowedCrossTrack < 0)
        AllowedCrossTrack = defaults.AllowedCrossTrack;
    if (Coverage != 100 && Coverage != 200)
        Coverage = defaults.Coverage;
    if (!std::isfinite(Spacing) || Spacing <= 0)
        Spacing = defaults.Spacing;
    // A finite heading is wrapped into 0 up to but excluding 360, not replaced: -30 gives 330, 725
    // gives 5.
    Heading = std::isfinite(Heading) ? std::fmod(std::fmod(Heading, 360.0) + 360.0, 360.0) : defaults.Heading;
    if (!std::isfinite(RunIn) || RunIn < 0)
        RunIn = defaults.RunIn;
    if (!std::isfinite(RunOut) || RunOut < 0)
        RunOut = defaults.RunOut;
}
