#include "data/PlausibleFixes.h"

#include "data/Location.h"
#include "platform/Format.h"

#include <algorithm>
#include <cmath>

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

bool Finite(const PlausibleFix& f)
{
    return std::isfinite(f.time) && std::isfinite(f.latitude) && std::isfinite(f.longitude);
}

double Distance(const PlausibleFix& a, const PlausibleFix& b)
{
    return CLocation(a.latitude, a.longitude).DistanceTo(CLocation(b.latitude, b.longitude));
}

// b's offset from a, metres east and north.
void Offset(const PlausibleFix& a, const PlausibleFix& b, double* east, double* north)
{
    *east = LongitudeDifference(a.longitude, b.longitude) * METRES_PER_DEGREE * std::cos(a.latitude * DEG_TO_RAD);
    *north = (b.latitude - a.latitude) * METRES_PER_DEGREE;
}

std::string Metres(double metres)
{
    if (metres >= 10000)
        return platform::Format("%.0f km", metres / 1000);
    if (metres >= 1000)
        return platform::Format("%.1f km", metres / 1000);
    return platform::Format("%.0f m", metres);
}

} // namespace

double CPlausibleFixes::Scatter(const std::vector<PlausibleFix>& run)
{
    std::vector<double> residuals;
    const PlausibleFix* p[3] = {};
    for (const PlausibleFix& f : run) {
        // A receiver that sends its last fix again until it has a new one says nothing more of
        // its scatter by the repeats.
        if (!Finite(f) || (p[2] && f.latitude == p[2]->latitude && f.longitude == p[2]->longitude))
            continue;
        p[0] = p[1];
        p[1] = p[2];
        p[2] = &f;
        if (!p[0])
            continue;
        const double t0 = p[1]->time - p[0]->time, t1 = p[2]->time - p[1]->time;
        if (!(t0 > 0 && t1 > 0 && t0 <= kScatterSpacing && t1 <= kScatterSpacing))
            continue;
        double e0, n0, e2, n2;
        Offset(*p[1], *p[0], &e0, &n0);
        Offset(*p[1], *p[2], &e2, &n2);
        const double k = t0 / (t0 + t1);
        residuals.push_back(std::hypot(e0 + (e2 - e0) * k, n0 + (n2 - n0) * k));
    }
    if (residuals.empty())
        return 0;
    auto middle = residuals.begin() + static_cast<std::ptrdiff_t>(residuals.size() / 2);
    std::nth_element(residuals.begin(), middle, residuals.end());
    return *middle / kMedianResidual;
}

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
    // line goes through each once, at the time it was new (a repeat stamped later at the old
    // place would pull the line behind the vessel).
    std::vector<std::size_t> fresh{0};
    std::vector<double> steps;
    for (std::size_t k = 1; k < fixes.size(); ++k) {
        const PlausibleFix& last = fixes[fresh.back()];
        if (fixes[k].latitude != last.latitude || fixes[k].longitude != last.longitude) {
            if (fixes[k].time > last.time)
                steps.push_back(fixes[k].time - last.time);
            fresh.push_back(k);
        }
    }
    if (steps.empty())
        return false;
    auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
    std::nth_element(steps.begin(), middle, steps.end());
    const double rate = 1.0 / *middle;
    const double window = SmoothingWindow(Scatter(fixes), rate);
    // Near a pole a degree of longitude is no distance to fit a line in.
    const double cos0 = std::cos(fixes.front().latitude * DEG_TO_RAD);
    if (window * rate < 3 || !(cos0 > 0.05))
        return false;

    // Metres east and north of the first fix, and seconds after it, summed from the first fix
    // on: any window's sums are two differences. Long doubles, as a run may last for hours.
    struct Sums {
        long double n = 0, t = 0, tt = 0, x = 0, tx = 0, y = 0, ty = 0;
    };
    std::vector<Sums> sums(fresh.size() + 1);
    std::vector<double> times(fresh.size());
    for (std::size_t k = 0; k < fresh.size(); ++k) {
        double x, y;
        Offset(fixes.front(), fixes[fresh[k]], &x, &y);
        const long double t = fixes[fresh[k]].time - fixes.front().time;
        times[k] = static_cast<double>(t);
        const Sums& a = sums[k];
        sums[k + 1] = {a.n + 1, a.t + t, a.tt + t * t, a.x + x, a.tx + t * x, a.y + y, a.ty + t * y};
    }
    const double first = times.front(), last = times.back();
    for (std::size_t k = 0; k < fixes.size(); ++k) {
        // A repeat goes where the line says the vessel has got to since its fix.
        const double time = fixes[k].time - fixes.front().time;
        // The window centred on the fix, kept whole at the run's ends where the run is as long.
        const double from = std::max(first, std::min(time - window / 2, last - window));
        const auto lo = std::lower_bound(times.begin(), times.end(), from) - times.begin();
        const auto hi = std::upper_bound(times.begin(), times.end(), from + window) - times.begin();
        const Sums& a = sums[static_cast<std::size_t>(lo)];
        const Sums& b = sums[static_cast<std::size_t>(hi)];
        const long double n = b.n - a.n;
        if (n < 2)
            continue;
        const long double tMean = (b.t - a.t) / n, xMean = (b.x - a.x) / n, yMean = (b.y - a.y) / n;
        const long double tt = (b.tt - a.tt) - n * tMean * tMean;
        if (!(tt > 0))
            continue;
        const long double vx = ((b.tx - a.tx) - n * tMean * xMean) / tt;
        const long double vy = ((b.ty - a.ty) - n * tMean * yMean) / tt;
        const double x = static_cast<double>(xMean + vx * (time - tMean));
        const double y = static_cast<double>(yMean + vy * (time - tMean));
        SmoothedFix& out = (*smoothed)[at[k]];
        out.latitude = fixes.front().latitude + y / METRES_PER_DEGREE;
        double lon = fixes.front().longitude + x / (METRES_PER_DEGREE * cos0);
        lon -= 360.0 * std::floor((lon + 180.0) / 360.0);
        out.longitude = lon;
        // East on the first fix's scale is east on this one's.
        out.east = static_cast<double>(vx) * std::cos(out.latitude * DEG_TO_RAD) / cos0;
        out.north = static_cast<double>(vy);
    }
    return true;
}

std::vector<bool> CPlausibleFixes::Judge(const std::vector<PlausibleFix>& run, std::vector<LeftOutStretch>* leftOut)
{
    std::vector<bool> kept(run.size(), false);
    if (leftOut)
        leftOut->clear();
    const double allowance = kNoise + kScatterSpan * Scatter(run);
    const auto reaches = [&](const PlausibleFix& a, const PlausibleFix& b) {
        // Pings of files out of order go back in time: the distance is as far either way.
        return Distance(a, b) <= kMostSpeed * std::fabs(b.time - a.time) + allowance;
    };

    // Each fix joins the newest group whose last fix it could follow, else starts one.
    struct Group {
        std::vector<std::size_t> fixes;
    };
    std::vector<Group> groups;
    std::vector<std::size_t> newest;   // groups by their last fix, the newest last
    for (std::size_t i = 0; i < run.size(); ++i) {
        if (!Finite(run[i]))
            continue;
        std::size_t joined = groups.size();
        for (std::size_t k = newest.size(); k > 0 && newest.size() - k < kGroupsTried; --k) {
            Group& g = groups[newest[k - 1]];
            if (reaches(run[g.fixes.back()], run[i])) {
                joined = newest[k - 1];
                newest.erase(newest.begin() + static_cast<std::ptrdiff_t>(k - 1));
                break;
            }
        }
        if (joined == groups.size())
            groups.emplace_back();
        groups[joined].fixes.push_back(i);
        newest.push_back(joined);
    }
    if (groups.empty())
        return kept;
    const auto span = [&](const Group& g) { return run[g.fixes.back()].time - run[g.fixes.front()].time; };
    const Group* track = &groups.front();
    for (const Group& g : groups)
        if (span(g) > span(*track) || (span(g) == span(*track) && g.fixes.size() > track->fixes.size()))
            track = &g;
    for (std::size_t i : track->fixes)
        kept[i] = true;
    if (!leftOut)
        return kept;

    // A fix's interval, for a stretch with no fix kept after it.
    std::vector<double> steps;
    for (std::size_t k = 1; k < track->fixes.size(); ++k)
        steps.push_back(run[track->fixes[k]].time - run[track->fixes[k - 1]].time);
    double interval = 0;
    if (!steps.empty()) {
        auto middle = steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2);
        std::nth_element(steps.begin(), middle, steps.end());
        interval = *middle;
    }
    std::size_t k = 0;   // the next kept fix in the track
    for (std::size_t i = 0; i < run.size();) {
        if (kept[i] || !Finite(run[i])) {
            ++i;
            continue;
        }
        LeftOutStretch s;
        s.start = run[i].time;
        std::size_t j = i;
        double last = s.start;
        for (; j < run.size() && !kept[j]; ++j)
            if (Finite(run[j])) {
                ++s.fixes;
                last = run[j].time;
            }
        while (k < track->fixes.size() && track->fixes[k] < i)
            ++k;
        const bool after = j < run.size();
        s.end = after ? run[j].time : last + interval;
        // The nearest kept fix in time, before or after.
        const std::size_t nearest = after && (k == 0 || run[j].time - s.start < s.start - run[track->fixes[k - 1]].time)
                                        ? j
                                        : track->fixes[k - 1];
        s.metres = Distance(run[nearest], run[i]);
        leftOut->push_back(s);
        i = j;
    }
    return kept;
}

void CFixesLeftOut::Add(const LeftOutStretch& stretch)
{
    ++m_pings;
    auto met = std::find_if(m_stretches.begin(), m_stretches.end(),
                            [&](const Met& m) { return m.stretch.start == stretch.start; });
    if (met == m_stretches.end()) {
        m_stretches.push_back({stretch});
        met = m_stretches.end() - 1;
        m_nearest = m_stretches.size() == 1 ? stretch.metres : std::min(m_nearest, stretch.metres);
        m_furthest = std::max(m_furthest, stretch.metres);
    }
    ++met->pings;
    if (std::isfinite(stretch.ping)) {
        met->first = std::min(met->first, stretch.ping);
        met->last = std::max(met->last, stretch.ping);
    }
}

double CFixesLeftOut::Seconds() const
{
    double seconds = 0;
    for (const Met& m : m_stretches) {
        // The fixes may run on past the last ping, or begin before the first.
        const double span = m.last - m.first;
        seconds += m.pings > 1 && span > 0 ? span * m.pings / (m.pings - 1) : m.stretch.end - m.stretch.start;
    }
    return seconds;
}

std::string CFixesLeftOut::Note() const
{
    if (m_pings <= 0)
        return {};
    const double time = Seconds();
    const std::string seconds = platform::Format(time < 9.5 ? "%.1f s" : "%.0f s", time);
    const std::string pings = m_pings == 1 ? std::string("1 ping") : platform::Format("%d pings", m_pings);
    std::string where = Metres(m_furthest);
    if (Metres(m_nearest) != where)
        where = Metres(m_nearest) + " to " + where;
    if (m_stretches.size() == 1)
        return platform::Format("The positions of %s over %s were left out: their fixes lie %s from the rest of "
                                "the run, further than a vessel can move.",
                                pings.c_str(), seconds.c_str(), where.c_str());
    return platform::Format("The positions of %s over %s in %d stretches were left out: their fixes lie %s from the "
                            "rest of their runs, further than a vessel can move.",
                            pings.c_str(), seconds.c_str(), static_cast<int>(m_stretches.size()), where.c_str());
}
