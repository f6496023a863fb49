/*
 * Gives qualities their written names and brings tracker parameters into range on a copy.
 */
#include "data/BottomPick.h"

#include <algorithm>
#include <cmath>

const char* BottomQualityName(BottomQuality q)
{
    switch (q) {
    case BottomQuality::Tracked: return "tracked";
    case BottomQuality::Held: return "held";
    default: return "lost";
    }
}

CBottomTrackParams CBottomTrackParams::Checked() const
{
    CBottomTrackParams p = *this;
    p.sensitivity = std::clamp(p.sensitivity, 1, 100);
    // NaN would pass through std::clamp, so non-finite values take the default instead: -3 gives
    // 0, 2000 gives 1000, infinity as blanking gives 0.5.
    auto metres = [](double v, double def) { return std::isfinite(v) ? std::clamp(v, 0.0, 1000.0) : def; };
    p.blankingMetres = metres(p.blankingMetres, CBottomTrackParams{}.blankingMetres);
    p.leastAltitudeMetres = metres(p.leastAltitudeMetres, CBottomTrackParams{}.leastAltitudeMetres);
    return p;
}
