#pragma once
// What the altitude source page offers and how the operator's choices become the group,
// without a widget: the three sources, and the tracker's values with distances in the
// operator's depth unit.
#include "settings/AltitudeSourceSettings.h"

#include <string>
#include <vector>

class CUnitSettings;

class CAltitudeSourcePageModel {
public:
    // The sources in the order the page lists them (their index is the stored number).
    static const std::vector<const char*>& SourceTexts();

    struct Shown {
        int source = 0;
        int sensitivity = 50;
        double blanking = 0;       // depth unit
        double leastAltitude = 0;  // depth unit
    };
    static Shown Show(const CAltitudeSourceSettings& settings, const CUnitSettings& units);
    // The controls into the group, validated.
    static void Apply(const Shown& shown, const CUnitSettings& units, CAltitudeSourceSettings* settings);
    // The largest distance a control takes, in the depth unit.
    static double MaxDistance(const CUnitSettings& units);
};
