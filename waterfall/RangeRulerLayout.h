#pragma once
// Where the range ruler puts its ticks and labels, without the window: a full-height tick
// every tenth of the range from the nadir outwards, labelled in the operator's length unit
// when the value lies within a quarter unit of a whole number.
#include "settings/UnitSettings.h"

#include <string>
#include <vector>

class CSonarElement;

class CRangeRulerLayout {
public:
    struct Tick {
        int x;             // the tick line from (x, 0) to (x, height)
        bool port;
        int k;             // 1, 2, ... from the nadir
        bool labelled;
        int labelX;        // left edge of the label
        std::string text;
    };
    struct Layout {
        std::vector<Tick> ticks;
        bool unitShown = false;
        int unitX = 0;
        std::string unitText;
        int labelY = 0;
    };

    // Lays out a ruler of width x height; labelWidth is the width of "250" in the font.
    static Layout Compute(int width, int height, int labelWidth, bool portShown, bool starboardShown, double range,
                          double delay, const CUnitSettings& units);
    // v within a quarter of a whole number becomes it (true); otherwise false, v unchanged.
    static bool RoundLabelValue(double& v);
    // The range and delay of one side of the element for the view; 0 and 0 without one.
    static void SideRange(const CSonarElement* element, bool firstView, bool portSide, int viewChannels,
                          double* range, double* delay);
    // Port's values, else starboard's, else 10 m with starboard's delay.
    static void ChooseRange(double portRange, double portDelay, double stbdRange, double stbdDelay, double* range,
                            double* delay);
};
