// The track a run's scattered fixes make good: the picture's, and the exported track's.
#include "data/PlausibleFixes.h"
#include "data/TrackFits.h"

#include <algorithm>
#include <cmath>

namespace {

bool Finite(const PlausibleFix& f)
{
    return std::isfinite(f.time) && std::isfinite(f.latitude) && std::isfinite(f.longitude);
}

// Standard deviations (of their difference on a straight leg) the parabola may part from the
// line by and the line still be taken, and over which the one gives way to the other.
constexpr double kLineDeviations = 3.5;
constexpr double kBlendDeviations = 1.5;

double Median(std::vector<double> values)
{
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The parabola's place where it parts from the line by more than the scatter lets it: where
// the course turns a line cuts the corner, and a parabola follows it. Between, a blend, so
// that the track does not jump where the one gives way to the other.
void FollowTurn(const CTrackSums& sums, std::size_t lo, std::size_t hi, double time, double scatter, TrackFit* fit)
{
    TrackFit curve;
    if (!sums.Curve(lo, hi, time, &curve))
        return;
    // The line is the parabola's part that a straight leg shares: they differ by the variance
    // the parabola adds.
    const double sigma = scatter * std::sqrt(std::max(curve.variance - fit->variance, 1e-9));
    const double apart = std::hypot(curve.x - fit->x, curve.y - fit->y) / sigma;
    const double w = std::clamp((apart - kLineDeviations) / kBlendDeviations, 0.0, 1.0);
    fit->x += w * (curve.x - fit->x);
    fit->y += w * (curve.y - fit->y);
    fit->vx += w * (curve.vx - fit->vx);
    fit->vy += w * (curve.vy - fit->vy);
}

} // namespace

double CPlausibleFixes::SmoothingWindow(double scatter, double fixesPerSecond)
{
    // A line through n = rate x T fixes over T seconds makes good a speed that errs by
    // scatter x sqrt(12 / (rate x T^3)).
    constexpr double kSpeedError = 0.03;
    if (!(scatter > 0) || !(fixesPerSecond > 0) || !std::isfinite(scatter) || !std::isfinite(fixesPerSecond))
        return 0;
    const double seconds = std::cbrt(12.0 * scatter * scatter / (fixesPerSecond * kSpeedError * kSpeedError));
    return std::min(seconds, kLongestWindow);
}

bool CPlausibleFixes::Smooth(const std::vector<PlausibleFix>& run, const std::vector<bool>& used,
                             std::vector<SmoothedFix>* smoothed)
{
    smoothed->assign(run.size(), SmoothedFix());
    std::vector<std::size_t> at;
    std::vector<PlausibleFix> fixes;
    for (std::size_t i = 0; i < run.size(); ++i)
        if (i < used.size() && used[i] && Finite(run[i]) && (fixes.empty() || run[i].time >= fixes.back().time)) {
            at.push_back(i);
            fixes.push_back(run[i]);
        }
    if (fixes.size() < 3)
        return false;
    // A fix sent again says nothing new: the receiver's rate is that of its new fixes, and the
    // track goes through each once, at the time it was made (a repeat stamped later at the
    // old place would pull the track behind the vessel).
    std::vector<std::size_t> fresh{0}, of(fixes.size(), 0);
    std::vector<double> steps;
    for (std::size_t k = 1; k < fixes.size(); ++k) {
        const PlausibleFix& last = fixes[fresh.back()];
        if (fixes[k].latitude != last.latitude || fixes[k].longitude != last.longitude) {
            if (FixTime(fixes[k]) > FixTime(last))
                steps.push_back(FixTime(fixes[k]) - FixTime(last));
            fresh.push_back(k);
        }
        of[k] = fresh.size() - 1;
    }
    if (steps.empty())
        return false;
    const double interval = Median(steps);
    const double scatter = Scatter(fixes);
    const double window = SmoothingWindow(scatter, 1.0 / interval);
    const CTrackPlane plane(fixes.front());
    if (window / interval < 3 || !plane.Usable())
        return false;

    const double t0 = FixTime(fixes.front());
    std::vector<TrackPoint> points;
    for (std::size_t k : fresh)
        points.push_back(plane.ToPlane(fixes[k], std::max(FixTime(fixes[k]) - t0, points.empty() ? 0 : points.back().t)));
    const CTrackSums sums(points);
    const double first = points.front().t, last = points.back().t;
    for (std::size_t k = 0; k < fixes.size(); ++k) {
        // A repeat goes where the track has got to since its fix, but no further than the
        // receiver's interval: a fix repeated for minutes is a stale fix, not a course held.
        const double made = points[of[k]].t;
        const double time = std::clamp(FixTime(fixes[k]) - t0, made, made + interval);
        // The window centred on the fix, kept whole at the run's ends where the run is as long.
        const double from = std::max(first, std::min(time - window / 2, last - window));
        const std::size_t lo = sums.From(from), hi = sums.After(from + window);
        TrackFit fit;
        if (!sums.Line(lo, hi, time, &fit))
            continue;
        // At a run's ends the window leans inward, and a parabola there is no better than a line.
        if (std::fabs(time - (from + window / 2)) < interval)
            FollowTurn(sums, lo, hi, time, scatter, &fit);
        SmoothedFix& out = (*smoothed)[at[k]];
        plane.FromPlane(fit.x, fit.y, &out.latitude, &out.longitude);
        out.east = fit.vx * plane.EastScale(out.latitude);
        out.north = fit.vy;
    }
    return true;
}
