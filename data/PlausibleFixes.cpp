#include "data/PlausibleFixes.h"

#include "data/Location.h"
#include "data/TrackFits.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {

// Half a metre for the rounding of fixes a moment apart.
constexpr double kNoise = 0.5;
// Two fixes of a receiver differ by its scatter times the square root of two on each axis;
// seven of those are exceeded once in a hundred billion fixes.
constexpr double kScatterSpan = 7.0 * 1.4142135623730951;
// Fixes further apart than this say nothing of the scatter: the vessel turns between them.
constexpr double kScatterSpacing = 5.0;
// The median distance of a fix from the line through its neighbours, in standard deviations
// of one axis: the Rayleigh median (1.1774) of a deviation 1.2247 times the fix's own.
constexpr double kMedianResidual = 1.1774 * 1.2247;
// Groups of fixes a new fix is tried against, the newest first.
constexpr std::size_t kGroupsTried = 32;
// Seconds either side of a fix over which the track is asked whether it steps there.
constexpr double kStepSide = 15.0;
// Seconds either side of a stretch whose fixes say where the track runs across it: longer than
// a step is looked for over, so that a stretch a few times the scatter off stands out whole.
constexpr double kBridgeSide = 30.0;
// Standard deviations of their own error a step must stand out by to be looked at, and a
// stretch between two steps to be left out.
constexpr double kStepLooked = 3.5;
constexpr double kStretchOff = 5.0;
// Standard deviations of their error within which the lines either side of a stretch meet.
constexpr double kMetAgain = 3.0;
// Seconds a fix must be repeated, and receiver's intervals, before it is a stall.
constexpr double kLeastStall = 3.0;
constexpr double kStallIntervals = 3.0;

// The fixes (not repeats) of a run, by index, in time order.
using Group = std::vector<std::size_t>;

bool Finite(const PlausibleFix& f)
{
    return std::isfinite(f.time) && std::isfinite(f.latitude) && std::isfinite(f.longitude);
}

double Distance(const PlausibleFix& a, const PlausibleFix& b)
{
    return CLocation(a.latitude, a.longitude).DistanceTo(CLocation(b.latitude, b.longitude));
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

double Span(const std::vector<PlausibleFix>& run, const Group& g)
{
    return CPlausibleFixes::FixTime(run[g.back()]) - CPlausibleFixes::FixTime(run[g.front()]);
}

// Each fix joins the newest group whose last fix it could follow over the time between them
// (a stall is judged against the fix repeated, however long ago it was made), else starts one.
std::vector<Group> GroupFixes(const std::vector<PlausibleFix>& run, const Group& fixes, double allowance)
{
    const auto reaches = [&](const PlausibleFix& a, const PlausibleFix& b) {
        // Pings of files out of order go back in time: the distance is as far either way.
        const double seconds = std::fabs(CPlausibleFixes::FixTime(b) - CPlausibleFixes::FixTime(a));
        return Distance(a, b) <= CPlausibleFixes::kMostSpeed * seconds + allowance;
    };
    std::vector<Group> groups;
    std::vector<std::size_t> newest;   // groups by their last fix, the newest last
    for (std::size_t i : fixes) {
        std::size_t joined = groups.size();
        for (std::size_t k = newest.size(); k > 0 && newest.size() - k < kGroupsTried; --k) {
            const Group& g = groups[newest[k - 1]];
            if (reaches(run[g.back()], run[i])) {
                joined = newest[k - 1];
                newest.erase(newest.begin() + static_cast<std::ptrdiff_t>(k - 1));
                break;
            }
        }
        if (joined == groups.size())
            groups.emplace_back();
        groups[joined].push_back(i);
        newest.push_back(joined);
    }
    return groups;
}

// The groups that are the track, in time order: the one spanning the most of the run, and
// beside it each that spans a run's length in a time of its own (the fixes after a change of
// source). A group inside another's time departed and came back.
std::vector<const Group*> ChooseRuns(const std::vector<PlausibleFix>& run, const std::vector<Group>& groups)
{
    std::vector<const Group*> order;
    for (const Group& g : groups)
        order.push_back(&g);
    std::stable_sort(order.begin(), order.end(), [&](const Group* a, const Group* b) {
        return Span(run, *a) > Span(run, *b) || (Span(run, *a) == Span(run, *b) && a->size() > b->size());
    });
    std::vector<const Group*> runs;
    for (const Group* g : order) {
        if (!runs.empty() && Span(run, *g) < CPlausibleFixes::kLeastRun)
            break;
        const bool apart = std::all_of(runs.begin(), runs.end(), [&](const Group* r) {
            return run[g->front()].time > run[r->back()].time || run[g->back()].time < run[r->front()].time;
        });
        if (apart)
            runs.push_back(g);
    }
    std::sort(runs.begin(), runs.end(), [&](const Group* a, const Group* b) { return a->front() < b->front(); });
    return runs;
}

// Where the track the fixes before a step and after it make good would put a fix: the curve
// from the one line's end to the other's start that keeps both velocities.
void Bridge(const TrackFit& a, double ta, const TrackFit& b, double tb, double t, double* x, double* y)
{
    const double h = tb - ta, s = (t - ta) / h;
    const double h00 = (2 * s - 3) * s * s + 1, h10 = ((s - 2) * s + 1) * s, h01 = (3 - 2 * s) * s * s,
                 h11 = (s - 1) * s * s;
    *x = h00 * a.x + h10 * h * a.vx + h01 * b.x + h11 * h * b.vx;
    *y = h00 * a.y + h10 * h * a.vy + h01 * b.y + h11 * h * b.vy;
}

struct Step {
    std::size_t k = 0;
    double dx = 0, dy = 0, z = 0;
};

// The fixes where the track the fixes before make good and the one the fixes after make good
// part by more than their scatter lets them, the most each cluster of them.
std::vector<Step> Steps(const std::vector<TrackPoint>& points, const CTrackSums& sums, double scatter)
{
    std::vector<Step> steps;
    for (std::size_t k = 0; k < points.size(); ++k) {
        const double t = points[k].t;
        const std::size_t lo = sums.From(t - kStepSide), hi = sums.From(t + kStepSide);
        TrackFit before, after;
        if (k < lo + 3 || hi < k + 3 || !sums.Line(lo, k, t, &before) || !sums.Line(k, hi, t, &after))
            continue;
        const double sigma = scatter * std::sqrt(sums.LineVariance(lo, k, t) + sums.LineVariance(k, hi, t));
        const Step step{k, after.x - before.x, after.y - before.y, 0};
        const double z = std::hypot(step.dx, step.dy) / sigma;
        if (!(z > kStepLooked))
            continue;
        if (!steps.empty() && t - points[steps.back().k].t < kStepSide / 2) {
            if (z > steps.back().z)
                steps.back() = {k, step.dx, step.dy, z};
            continue;
        }
        steps.push_back({k, step.dx, step.dy, z});
    }
    return steps;
}

// The track the fixes before and after a stretch make good across it, and how far the
// stretch's fixes lie off it on the mean.
struct Bridged {
    TrackFit a, b;
    double ta = 0, tb = 0;
    double mx = 0, my = 0;
    // Whether a fix lies with the stretch rather than on the track.
    bool Off(const TrackPoint& p) const
    {
        double x, y;
        Bridge(a, ta, b, tb, p.t, &x, &y);
        return (p.x - x) * mx + (p.y - y) * my > (mx * mx + my * my) / 2;
    }
};

// Whether the fixes [from, to) lie off the track the fixes before and after them make good
// by more than their scatter lets them: judged as a whole, their mean against the bridge.
bool LiesOff(const std::vector<TrackPoint>& points, const CTrackSums& sums, std::size_t from, std::size_t to,
             double scatter, Bridged* bridged)
{
    Bridged& g = *bridged;
    g.ta = points[from].t;
    g.tb = points[to].t;
    const std::size_t lo = sums.From(g.ta - kBridgeSide), hi = sums.From(g.tb + kBridgeSide);
    if (from < lo + 3 || hi < to + 3 || !sums.Line(lo, from, g.ta, &g.a) || !sums.Line(to, hi, g.tb, &g.b))
        return false;
    g.mx = g.my = 0;
    for (std::size_t k = from; k < to; ++k) {
        double x, y;
        Bridge(g.a, g.ta, g.b, g.tb, points[k].t, &x, &y);
        g.mx += points[k].x - x;
        g.my += points[k].y - y;
    }
    const double n = static_cast<double>(to - from);
    g.mx /= n;
    g.my /= n;
    // The bridge errs as its ends' positions and velocities do, the more the longer it is.
    const double va = sums.LineVariance(lo, from, g.ta), vb = sums.LineVariance(to, hi, g.tb);
    const double wa = sums.SlopeVariance(lo, from), wb = sums.SlopeVariance(to, hi);
    double bridge = 0;
    for (std::size_t k = from; k < to; ++k) {
        const double h = g.tb - g.ta, s = (points[k].t - g.ta) / h;
        const double h00 = (2 * s - 3) * s * s + 1, h10 = ((s - 2) * s + 1) * s * h, h01 = (3 - 2 * s) * s * s,
                     h11 = (s - 1) * s * s * h;
        bridge = std::max(bridge, h00 * h00 * va + h10 * h10 * wa + h01 * h01 * vb + h11 * h11 * wb);
    }
    const double variance = 1 / n + bridge;
    // It came back: the track before it, carried on, meets the track after it nearer than the
    // stretch lies (fixes that step and stay meet nothing), or as near as the two lines' own
    // error lets them, where that is most of a stretch little further off than the scatter.
    const double apart = std::hypot(g.a.x + g.a.vx * (g.tb - g.ta) - g.b.x, g.a.y + g.a.vy * (g.tb - g.ta) - g.b.y);
    const double apartError = scatter * std::sqrt(sums.LineVariance(lo, from, g.tb) + vb);
    const double off = std::hypot(g.mx, g.my);
    return off > kStretchOff * scatter * std::sqrt(variance) + kNoise &&
           apart < std::max(off / 2, std::min(kMetAgain * apartError, 0.75 * off));
}

// A stretch's ends moved by a fix or two to where its fixes begin and end to lie off: a step
// found by windows of fixes is a fix early or late as often as not.
void Refine(const std::vector<TrackPoint>& points, const Bridged& g, std::size_t* from, std::size_t* to)
{
    constexpr int kMoves = 3;
    for (int m = 0; m < kMoves && *from > 0 && g.Off(points[*from - 1]); ++m)
        --*from;
    for (int m = 0; m < kMoves && *from + 1 < *to && !g.Off(points[*from]); ++m)
        ++*from;
    for (int m = 0; m < kMoves && *to < points.size() && g.Off(points[*to]); ++m)
        ++*to;
    for (int m = 0; m < kMoves && *to > *from + 1 && !g.Off(points[*to - 1]); ++m)
        --*to;
}

// Whether two steps are the way to a stretch off and the way back from it: each about as far
// as the stretch lies off, the first towards it.
bool StepsMatch(const std::vector<Step>& steps, std::size_t p, std::size_t q, const Bridged& g)
{
    const Step& away = steps[p].k < steps[q].k ? steps[p] : steps[q];
    const Step& back = steps[p].k < steps[q].k ? steps[q] : steps[p];
    const double off = std::hypot(g.mx, g.my);
    return away.dx * g.mx + away.dy * g.my > 0 && std::hypot(away.dx, away.dy) > off / 2 &&
           std::hypot(back.dx, back.dy) > off / 2;
}

// The fixes of a run's group that agree with each other but lie off the track the group's
// fixes before and after them make good: a step away and one back, judged as a whole.
std::vector<std::size_t> StretchesOff(const std::vector<PlausibleFix>& run, const Group& fixes, double scatter)
{
    std::vector<std::size_t> off;
    const CTrackPlane plane(run[fixes.front()]);
    if (fixes.size() < 8 || !plane.Usable())
        return off;
    const double t0 = CPlausibleFixes::FixTime(run[fixes.front()]);
    std::vector<TrackPoint> points;
    for (std::size_t i : fixes)
        points.push_back(plane.ToPlane(run[i], std::max(CPlausibleFixes::FixTime(run[i]) - t0, points.empty() ? 0 : points.back().t)));
    const CTrackSums sums(points);
    // Without scatter a stretch off is a jump no vessel makes, and the groups have it.
    const std::vector<Step> steps = Steps(points, sums, std::max(scatter, 0.1));
    // The strongest steps first, each with the strongest step back that leaves the fixes
    // between them off; a step a window from one taken is its echo in the other's fits.
    std::vector<std::size_t> order(steps.size());
    for (std::size_t s = 0; s < order.size(); ++s)
        order[s] = s;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return steps[a].z > steps[b].z; });
    std::vector<bool> done(steps.size(), false);
    const auto near = [&](std::size_t s, const Step& taken) {
        return std::fabs(points[steps[s].k].t - points[taken.k].t) < kStepSide;
    };
    for (std::size_t p : order) {
        if (done[p])
            continue;
        done[p] = true;
        const Step& a = steps[p];
        for (std::size_t q : order) {
            const Step& b = steps[q];
            std::size_t from = std::min(a.k, b.k), to = std::max(a.k, b.k);
            Bridged bridged;
            if (done[q] || a.dx * b.dx + a.dy * b.dy >= 0 ||
                points[to].t - points[from].t >= CPlausibleFixes::kLeastRun ||
                !LiesOff(points, sums, from, to, std::max(scatter, 0.1), &bridged) || !StepsMatch(steps, p, q, bridged))
                continue;
            Refine(points, bridged, &from, &to);
            for (std::size_t k = from; k < to; ++k)
                off.push_back(fixes[k]);
            for (std::size_t s = 0; s < steps.size(); ++s)
                done[s] = done[s] || near(s, a) || near(s, b);
            break;
        }
    }
    return off;
}

// The runs, each joined to the one before where a stretch off that comes back lies at the seam
// between them (the fixes of a stretch and those back from it may each follow the other's last
// fix rather than the track's).
std::vector<Group> JoinStretchesBack(const std::vector<PlausibleFix>& run, const std::vector<const Group*>& runs,
                                     double scatter)
{
    std::vector<Group> joined;
    for (const Group* g : runs) {
        if (!joined.empty()) {
            Group both;
            std::merge(joined.back().begin(), joined.back().end(), g->begin(), g->end(), std::back_inserter(both));
            const std::vector<std::size_t> off = StretchesOff(run, both, scatter);
            const auto seam = [&](std::size_t i) { return std::find(off.begin(), off.end(), i) != off.end(); };
            if (seam(joined.back().back()) || seam(g->front())) {
                joined.back() = std::move(both);
                continue;
            }
        }
        joined.push_back(*g);
    }
    return joined;
}

} // namespace

std::vector<long> CPlausibleFixes::Origins(const std::vector<PlausibleFix>& run)
{
    std::vector<long> origin(run.size(), -1);
    long last = -1;
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (!Finite(run[i]))
            continue;
        const auto at = static_cast<std::size_t>(last);
        const bool repeat = last >= 0 && run[i].latitude == run[at].latitude && run[i].longitude == run[at].longitude;
        origin[i] = repeat ? origin[at] : static_cast<long>(i);
        last = static_cast<long>(i);
    }
    return origin;
}

namespace {

// How far each fix (not a repeat) lies from the line through its neighbours, with the index
// of its record: a sample of the receiver's scatter.
void Residuals(const std::vector<PlausibleFix>& run, std::vector<std::size_t>* at, std::vector<double>* residuals)
{
    const PlausibleFix* p[3] = {};
    std::size_t middle = 0, newest = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        const PlausibleFix& f = run[i];
        // A receiver that sends its last fix again until it has a new one says nothing more of
        // its scatter by the repeats.
        if (!Finite(f) || (p[2] && f.latitude == p[2]->latitude && f.longitude == p[2]->longitude))
            continue;
        p[0] = p[1];
        p[1] = p[2];
        p[2] = &f;
        middle = newest;
        newest = i;
        if (!p[0])
            continue;
        const double t0 = p[1]->time - p[0]->time, t1 = p[2]->time - p[1]->time;
        if (!(t0 > 0 && t1 > 0 && t0 <= kScatterSpacing && t1 <= kScatterSpacing))
            continue;
        const CTrackPlane plane(*p[1]);
        const TrackPoint a = plane.ToPlane(*p[0], 0), b = plane.ToPlane(*p[2], 0);
        const double k = t0 / (t0 + t1);
        at->push_back(middle);
        residuals->push_back(std::hypot(a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k));
    }
}

} // namespace

double CPlausibleFixes::Scatter(const std::vector<PlausibleFix>& run)
{
    std::vector<std::size_t> at;
    std::vector<double> residuals;
    Residuals(run, &at, &residuals);
    return Median(std::move(residuals)) / kMedianResidual;
}

std::vector<double> CPlausibleFixes::LocalScatter(const std::vector<PlausibleFix>& run, double seconds)
{
    std::vector<std::size_t> at;
    std::vector<double> residuals, local(run.size(), 0);
    Residuals(run, &at, &residuals);
    std::size_t lo = 0, hi = 0;
    for (std::size_t i = 0; i < run.size(); ++i) {
        while (lo < at.size() && run[at[lo]].time < run[i].time - seconds)
            ++lo;
        hi = std::max(hi, lo);
        while (hi < at.size() && run[at[hi]].time <= run[i].time + seconds)
            ++hi;
        local[i] = Median(std::vector<double>(residuals.begin() + static_cast<std::ptrdiff_t>(lo),
                                              residuals.begin() + static_cast<std::ptrdiff_t>(hi))) /
                   kMedianResidual;
    }
    return local;
}


namespace {

// The stretches of records left out, each told from the kept fix nearest it in time.
void TellLeftOut(const std::vector<PlausibleFix>& run, const std::vector<long>& origins, const FixJudgement& j,
                 const Group& track, double interval, std::vector<LeftOutStretch>* leftOut)
{
    std::size_t k = 0;   // the next kept fix in the track
    for (std::size_t i = 0; i < run.size();) {
        if (j.kept[i] || !Finite(run[i])) {
            ++i;
            continue;
        }
        LeftOutStretch s;
        s.start = run[i].time;
        std::size_t next = i;
        double last = s.start;
        for (; next < run.size() && !j.kept[next]; ++next)
            if (Finite(run[next])) {
                s.fixes += origins[next] == static_cast<long>(next) ? 1 : 0;
                last = run[next].time;
            }
        while (k < track.size() && track[k] < i)
            ++k;
        const bool after = next < run.size();
        s.end = after ? run[next].time : last + interval;
        if (k > 0 || after) {
            // The nearest kept fix in time, before or after.
            const std::size_t nearest =
                after && (k == 0 || run[next].time - s.start < s.start - run[track[k - 1]].time) ? next : track[k - 1];
            s.metres = Distance(run[nearest], run[i]);
        }
        leftOut->push_back(s);
        i = next;
    }
}

// The kept fixes repeated for longer than a few of the receiver's intervals: bridged to the
// next kept fix, or stale where none came.
void FindStalls(const std::vector<PlausibleFix>& run, const std::vector<long>& origins, const Group& track,
                double interval, std::vector<FixStall>* stalls)
{
    std::vector<std::size_t> lastOf(run.size());
    for (std::size_t i = 0; i < run.size(); ++i)
        if (origins[i] >= 0)
            lastOf[static_cast<std::size_t>(origins[i])] = i;
    const double least = std::max(kStallIntervals * interval, kLeastStall);
    for (std::size_t k = 0; k < track.size(); ++k) {
        const std::size_t f = track[k], r = lastOf[f];
        if (!(run[r].time - run[f].time > least))
            continue;
        FixStall s;
        s.start = run[f].time;
        s.end = run[r].time;
        if (k + 1 < track.size()) {
            s.end = run[track[k + 1]].time;
            s.metres = Distance(run[f], run[track[k + 1]]);
        }
        stalls->push_back(s);
    }
}

} // namespace

FixJudgement CPlausibleFixes::JudgeRun(const std::vector<PlausibleFix>& run)
{
    FixJudgement j;
    j.kept.assign(run.size(), false);
    const std::vector<long> origins = Origins(run);
    Group fixes;
    for (std::size_t i = 0; i < run.size(); ++i)
        if (origins[i] == static_cast<long>(i))
            fixes.push_back(i);
    if (fixes.empty())
        return j;
    const double scatter = Scatter(run);
    const std::vector<Group> groups = GroupFixes(run, fixes, kNoise + kScatterSpan * scatter);
    const std::vector<Group> runs = JoinStretchesBack(run, ChooseRuns(run, groups), scatter);
    std::vector<bool> fixKept(run.size(), false);
    for (const Group& g : runs) {
        for (std::size_t i : g)
            fixKept[i] = true;
        for (std::size_t i : StretchesOff(run, g, scatter))
            fixKept[i] = false;
    }
    for (std::size_t r = 1; r < runs.size(); ++r)
        j.steps.push_back({run[runs[r].front()].time, Distance(run[runs[r - 1].back()], run[runs[r].front()])});
    Group track;
    std::vector<double> steps;
    for (std::size_t i : fixes)
        if (fixKept[i]) {
            if (!track.empty())
                steps.push_back(FixTime(run[i]) - FixTime(run[track.back()]));
            track.push_back(i);
        }
    for (std::size_t i = 0; i < run.size(); ++i)
        j.kept[i] = origins[i] >= 0 && fixKept[static_cast<std::size_t>(origins[i])];
    // A fix's interval, for a stretch with no fix kept after it.
    const double interval = Median(steps);
    TellLeftOut(run, origins, j, track, interval, &j.leftOut);
    FindStalls(run, origins, track, interval, &j.stalls);
    return j;
}

std::vector<bool> CPlausibleFixes::Judge(const std::vector<PlausibleFix>& run, std::vector<LeftOutStretch>* leftOut)
{
    FixJudgement j = JudgeRun(run);
    if (leftOut)
        *leftOut = std::move(j.leftOut);
    return j.kept;
}
