/*
 * Translates the stored altitude group into the values the page's controls show and back again,
 * converting the two distances between metres and the operator's depth unit. Show works on a
 * validated copy and leaves its argument alone; Apply writes into the caller's group and validates
 * it last, so corrections made there also cover what was typed.
 */
#include "settings/AltitudeSourcePageModel.h"

#include "settings/UnitSettings.h"

#include <cmath>

const std::vector<const char*>& CAltitudeSourcePageModel::SourceTexts()
{
    static const std::vector<const char*> texts = {"Sonar altimeter", "Bottom track",
                                                   "Sonar altimeter while valid, else bottom track"};
    return texts;
}

CAltitudeSourcePageModel::Shown CAltitudeSourcePageModel::Show(const CAltitudeSourceSettings& settings,
                                                               const CUnitSettings& units)
{
    CAltitudeSourceSettings s = settings;
    s.Validate();
    Shown shown;
    shown.source = s.Source;
    shown.sensitivity = s.Sensitivity;
    shown.blanking = units.DepthToDisplay(s.Blanking);
    shown.leastAltitude = units.DepthToDisplay(s.LeastAltitude);
    return shown;
}

void CAltitudeSourcePageModel::Apply(const Shown& shown, const CUnitSettings& units, CAltitudeSourceSettings* settings)
{
    if (!settings)
        return;
    settings->Source = shown.source;
    settings->Sensitivity = shown.sensitivity;
    // A value the control shows rounded is kept as stored unless the operator changed it.
    const double blanking = units.DepthFromDisplay(shown.blanking);
    const double least = units.DepthFromDisplay(shown.leastAltitude);
    // The comparison is made in the display unit. With metres, a stored 1.234 against a control
    // holding 1.23 differs by 0.004 and stays as stored; a typed 1.25 differs by 0.016 and
    // replaces it.
    if (std::fabs(units.DepthToDisplay(settings->Blanking) - shown.blanking) > 0.005)
        settings->Blanking = blanking;
    if (std::fabs(units.DepthToDisplay(settings->LeastAltitude) - shown.leastAltitude) > 0.005)
        settings->LeastAltitude = least;
    settings->Validate();
}

double CAltitudeSourcePageModel::MaxDistance(const CUnitSettings& units)
{
    return units.DepthToDisplay(1000.0);
}
