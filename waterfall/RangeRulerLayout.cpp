/*
 * Turns a range and a delay into tick positions and label texts, and settles which side's figures
 * the ruler uses. SideRange fetches the pair of one side, ChooseRange picks between the two sides,
 * and Compute lays the result out, passing label values through RoundLabelValue. No state is kept
 * between calls.
 */
#include "waterfall/RangeRulerLayout.h"

#include "data/SonarElement.h"
#include "platform/Format.h"

#include <cmath>

bool CRangeRulerLayout::RoundLabelValue(double& v)
{
    const double whole = std::floor(v);
    const double fraction = v - whole;
    // Exactly a quarter or three quarters does not round: 2.2 becomes 2 and 2.8 becomes 3, while
    // 2.25 and 2.5 return false.
    if (fraction < 0.25) {
        v = whole;
        return true;
    }
    if (fraction > 0.75) {
        v = whole + 1.0;
        return true;
    }
    return false;
}

CRangeRulerLayout::Layout CRangeRulerLayout::Compute(int width, int height, int labelWidth, bool portShown,
                                                     bool starboardShown, double range, double delay,
                                                     const CUnitSettings& units)
{
    Layout out;
    out.labelY = height / 2;
    struct Run {
        bool port;
        double first, step, bound;
    };
    std::vector<Run> runs;
    // With both sides shown the nadir is at mid-width, so 0.05 of the width is a tenth of the
    // range; a side shown alone has the full width and steps by 0.1.
    if (portShown && starboardShown) {
        out.unitShown = true;
        out.unitX = width / 2 - labelWidth / 2;
        out.unitText = units.GetLengthUnitName(true);
        runs.push_back({true, 0.45, -0.05, 0.0});
        runs.push_back({false, 0.55, 0.05, 1.1});
    } else if (portShown) {
        runs.push_back({true, 0.9, -0.1, -0.2});
    } else if (starboardShown) {
        runs.push_back({false, 0.1, 0.1, 1.2});
    }
    for (const Run& run : runs) {
        std::string last;
        int k = 1;
        for (double f = run.first; run.step < 0 ? f >= run.bound : f <= run.bound; f += run.step, ++k) {
            Tick t;
            t.x = static_cast<int>(width * f);
            t.port = run.port;
            t.k = k;
            t.labelX = run.port ? t.x + 5 : t.x - labelWidth;
            // k counts tenths of the range: 50 m without delay gives 5 m at k = 1 and 50 m at k =
            // 10, before conversion to the display unit.
            double v = units.LengthToDisplay(range * k / 10.0 + delay);
            t.labelled = false;
            if (RoundLabelValue(v)) {
                std::string text = platform::Format("%0.0f", v);
                // On short ranges neighbours round alike: for 1 m shown in metres, ticks 1 and 2
                // both give 0, and the second stays unlabelled.
                if (text != last) {
                    t.labelled = true;
                    t.text = text;
                    last = std::move(text);
                }
            }
            out.ticks.push_back(std::move(t));
        }
    }
    return out;
}

void CRangeRulerLayout::SideRange(const CSonarElement* element, bool firstView, bool portSide, int viewChannels,
                                  double* range, double* delay)
{
    *range = 0.0;
    *delay = 0.0;
    if (!element)
        return;
    const int slot = SelectDisplayChannel(firstView, portSide, viewChannels, element);
    // Without a usable slot the outputs keep their zeros, which ChooseRange reads as no range.
    if (slot >= 0 && element->IsChannelRangeValid(slot)) {
        *range = element->GetChannelRangeMetres(slot);
        *delay = element->GetChannelRangeDelayMetres(slot);
    }
}

void CRangeRulerLayout::ChooseRange(double portRange, double portDelay, double stbdRange, double stbdDelay,
                                    double* range, double* delay)
{
    *range = portRange;
    *delay = portDelay;
    if (*range > 0.0)
        return;
    *range = stbdRange;
    *delay = stbdDelay;
    if (*range > 0.0)
        return;
    *range = 10.0;
}
