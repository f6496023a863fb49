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

// Standard deviations (of their difference on a straight leg) the smoother may part from the
// line by and the line still be taken, and over which the one gives way to the other.
constexpr double kLineDeviations = 2.0;
constexpr double kBlendDeviations = 1.0;
// The reach of the smoother (seconds) at the least and the most: a vessel turns over tens
// of seconds, and a longer reach rounds a 60 m turn by more than its scatter.
constexpr double kLeastReach = 5.0;
constexpr double kMostReach = 8.0;
// Seconds either side of a fix whose scatter sizes its window: less than the half of the
// longest window, the fixes a run judged as it grows holds before each one it smooths again.
constexpr double kScatterAbout = 25.0;

double Median(std::vector<double> values)
{
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The scatter the smoother leaves, a quarter of max(1 m, scatter / 2), holds every fix in a
// turn within that of the track; a smoother of this kind leaves about 0.34 / (reach x rate)
// of a fix's variance. The seconds it must reach for that.
double ReachNeeded(double scatter, double fixesPerSecond)
{
    const double ratio = 4 * scatter / std::max(1.0, scatter / 2);
    return 0.34 * ratio * ratio / fixesPerSecond;
}

// Where the smoother is that precise within its shortest reach, its track is the picture's
// outright: a line cuts the corner of a gentle turn by more than the bound before it parts
// from the smoother by more than their scatter. Where not, the line holds on straight legs
// and gives way to the smoother where they part.
double SplineShare(const TrackFit& curve, const TrackFit& line, double scatter, bool outright)
{
    const double sigma = scatter * std::sqrt(curve.variance + line.variance);
    const double apart = std::hypot(curve.x - line.x, curve.y - line.y) / sigma;
    return outright ? 1.0 : std::clamp((apart - kLineDeviations) / kBlendDeviations, 0.0, 1.0);
}

// A line through a window of seconds cuts a turn at a rate by about speed x rate x window^2
// / 24 (its mean departure from the arc). The line holds where the turning track keeps a
// straight course over the line's whole window, cutting by less than a quarter of the bound;
// the turning track holds where the line would cut by half of it.
double TurnShare(const CTurnTrack& track, const TrackFit& curve, double from, double to, double scatter)
{
    const double bound = std::max(1.0, scatter / 2);
    const double window = to - from;
    const double cut = std::hypot(curve.vx, curve.vy) * track.MostTurn(from, to) * window * window / 24;
    return std::clamp(cut / (bound / 4) - 1, 0.0, 1.0);
}

// The smoothers a run's track may follow where it turns: a turning track where the fixes are
// too few a second for a line's smoother to reach the bound, else that smoother.
struct Curves {
    const CTrackSpline* spline = nullptr;
    const CTurnTrack* turning = nullptr;
};

// The track at a time: the line through the fixes over the window the scatter about them
// asks for (kept whole at a run's ends where the run is as long), following the smoother
// where the course turns.
bool FitAt(const CTrackSums& sums, const Curves& curves, double time, double scatter, double interval,
           TrackFit* fit)
{
    const double window = std::max(CPlausibleFixes::SmoothingWindow(scatter, 1.0 / interval), 3 * interval);
    const double first = sums.Time(0), last = sums.Time(sums.Size() - 1);
    const double from = std::max(first, std::min(time - window / 2, last - window));
    if (!sums.Line(sums.From(from), sums.After(from + window), time, fit))
        return false;
    TrackFit curve;
    double w = 0;
    if (curves.turning && curves.turning->At(time, &curve))
        w = TurnShare(*curves.turning, curve, from, from + window, scatter);
    else if (curves.spline && curves.spline->At(time, &curve))
        w = SplineShare(curve, *fit, scatter, ReachNeeded(scatter, 1.0 / interval) <= kLeastReach);
    fit->x += w * (curve.x - fit->x);
    fit->y += w * (curve.y - fit->y);
    fit->vx += w * (curve.vx - fit->vx);
    fit->vy += w * (curve.vy - fit->vy);
    return true;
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
    const std::vector<double> local = LocalScatter(fixes, kScatterAbout);
    // Fixes too few a second for a line's smoother to hold a turn within the bound: the track
    // that knows the rate of turn follows the turns.
    const bool turning = ReachNeeded(scatter, 1.0 / interval) > kLeastReach;
    const std::vector<TrackPoint> none;
    const double reach = std::clamp(ReachNeeded(scatter, 1.0 / interval), kLeastReach, kMostReach);
    const CTrackSpline spline(turning ? none : points, reach, 1.0 / interval);
    std::vector<double> pointScatter;
    for (std::size_t k : fresh)
        pointScatter.push_back(local[k] > 0 ? local[k] : scatter);
    const CTurnTrack turnTrack(turning ? points : none, pointScatter);
    const Curves curves{turning ? nullptr : &spline, turning ? &turnTrack : nullptr};
    for (std::size_t k = 0; k < fixes.size(); ++k) {
        // A repeat goes where the track has got to since its fix, but no further than the
        // receiver's interval: a fix repeated for minutes is a stale fix, not a course held.
        const double made = points[of[k]].t;
        const double time = std::clamp(FixTime(fixes[k]) - t0, made, made + interval);
        const double near = local[fresh[of[k]]] > 0 ? local[fresh[of[k]]] : scatter;
        TrackFit fit;
        if (!FitAt(sums, curves, time, near, interval, &fit))
            continue;
        SmoothedFix& out = (*smoothed)[at[k]];
        plane.FromPlane(fit.x, fit.y, &out.latitude, &out.longitude);
        out.east = fit.vx * plane.EastScale(out.latitude);
        out.north = fit.vy;
    }
    return true;
}
