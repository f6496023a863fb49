// The decoder's navigation history: each run's fixes judged (kept or left out, stalls and
// steps found) and smoothed as they come, and the look-ups of a position at a time.
#include "recording/ElementDecoder.h"

#include "data/DataAge.h"

#include <algorithm>
#include <cmath>

void CElementDecoder::Smoothed(int i, CNavElement* fix) const
{
    if (i < 0 || i >= static_cast<int>(m_smoothed.size()))
        return;
    const SmoothedFix& s = m_smoothed[static_cast<std::size_t>(i)];
    if (!std::isfinite(s.latitude) || !std::isfinite(s.longitude))
        return;
    fix->latitude = s.latitude;
    fix->longitude = s.longitude;
    if (std::isfinite(s.east) && std::isfinite(s.north)) {
        fix->speed = std::hypot(s.east, s.north);
        double course = std::atan2(s.east, s.north) * 180.0 / 3.14159265358979323846;
        fix->course = course < 0 ? course + 360.0 : course;
    }
}

bool CElementDecoder::GetNavBracket(double time, double minSpacing, double maxAge, int* index, CNavElement* base,
                                    CNavElement* neighbour, bool* hasNeighbour, int near, double sessionTime,
                                    bool* smoothed)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    JudgeFixes(maxAge);
    double start = 0, end = 0;
    GetSessionSpan(sessionTime, &start, &end);
    const auto inSession = [&](const CNavElement& e) { return e.time >= start && e.time < end; };
    // A time of another session is no time of this one, however near its last fix.
    if (!(time >= start && time < end))
        return false;
    int i = *index;
    if (i < 0) {
        i = near >= 0 ? m_navElements.FindIndexNear(time, near) : m_navElements.FindIndex(time);
        // While recording, the newest pings are nearly always after the last fix: a fix still
        // fresh answers for them. Before the first fix there is no answer.
        const int count = m_navElements.GetCount();
        if (i < 0 && count > 0 && time >= m_navElements.GetEndTime() &&
            dataage::IsAgeFresh(time - m_navElements.GetEndTime(), maxAge))
            i = count - 1;
        // A time on a fix is that fix's: the search may answer with the pair ending there,
        // whose first fix may be the previous session's.
        if (const CNavElement* next = m_navElements.GetAt(i + 1); i >= 0 && next && next->time <= time)
            ++i;
        while (i >= 0 && !Kept(i))
            --i;
    }
    // A repeat is the fix it repeats, made when that was: a stall lies between two fixes.
    const int held = i;
    if (Origin(i) >= 0)
        i = Origin(i);
    *index = i;
    const CNavElement* b = Kept(i) ? m_navElements.GetAt(i) : nullptr;
    // A time before its session's first fix has none: the fix before it is another session's.
    if (!b || !inSession(*b))
        return false;
    *base = *b;
    *hasNeighbour = false;
    const int step = time >= b->time ? 1 : -1;
    int found = -1;
    bool repeated = false;
    for (int k = i + step;; k += step) {
        const CNavElement* e = m_navElements.GetAt(k);
        // Past the repeats of a fix the next fix is sought in its run only: after a pause the
        // fix repeated up to it is stale, not half way to the next.
        if (!e || !inSession(*e) ||
            (repeated && !SameRun(*m_navElements.GetAt(step > 0 ? k - 1 : k), *m_navElements.GetAt(step > 0 ? k : k + 1), maxAge)))
            break;
        const bool repeat = Origin(k) >= 0 && Origin(k) != k;
        repeated = repeated || repeat;
        if (!Kept(k) || repeat)
            continue;
        if (std::fabs(e->time - b->time) >= minSpacing) {
            *neighbour = *e;
            *hasNeighbour = true;
            found = k;
            break;
        }
    }
    if (smoothed) {
        const auto on = [&](int k) {
            return k >= 0 && k < static_cast<int>(m_smoothed.size()) &&
                   std::isfinite(m_smoothed[static_cast<std::size_t>(k)].latitude);
        };
        // Both ends on the line, or neither: a smoothed fix beside a raw one draws a step.
        *smoothed = on(i) && (found < 0 || on(found));
        if (*smoothed) {
            Smoothed(i, base);
            if (found >= 0)
                Smoothed(found, neighbour);
        }
    }
    // No newer fix came: the receiver repeats this one, fresh as its latest repeat. A repeat
    // is no news that the vessel went on: the time goes on from the fix no further than the
    // receiver's own interval, and a fix repeated for longer is stale and holds it there.
    const CNavElement* repeat = held > i ? m_navElements.GetAt(held) : nullptr;
    if (!*hasNeighbour && repeat && time >= b->time && dataage::IsAgeFresh(time - repeat->time, maxAge)) {
        const int before = Origin(i - 1);
        const CNavElement* previous = before >= 0 && Kept(before) ? m_navElements.GetAt(before) : nullptr;
        const double interval = previous && inSession(*previous) ? b->time - previous->time : 0;
        CNavElement moved;
        if (std::min(time - b->time, interval) > 0 &&
            CNavElement::DeadReckon(&moved, b->time + std::min(time - b->time, interval), *base))
            *base = moved;
        // Nothing left to reckon on; a stale fix stands still.
        if (time - b->time > interval)
            base->speed = 0;
        base->time = time;
    }
    return true;
}

void CElementDecoder::StartSession(double time)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
        if (m_sessionStarts.empty() || time > m_sessionStarts.back())
            m_sessionStarts.push_back(time);
    }
    // What the sonar reported stays until its next ping; the fix and the speed go.
    CNavElement fresh;
    fresh.sonarOn = m_currentNav.sonarOn;
    fresh.range = m_currentNav.range;
    fresh.rangeDelay = m_currentNav.rangeDelay;
    for (int c = 0; c < 4; ++c)
        fresh.channelOn[c] = m_currentNav.channelOn[c];
    m_currentNav = fresh;
    m_lastNavIndex = -1;
    m_lastSpeedOverGround = NO_VALUE_D;
}

void CElementDecoder::GetSessionSpan(double time, double* start, double* end)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    const auto after = std::upper_bound(m_sessionStarts.begin(), m_sessionStarts.end(), time);
    *start = after == m_sessionStarts.begin() ? -HUGE_VAL : *(after - 1);
    *end = after == m_sessionStarts.end() ? HUGE_VAL : *after;
}

bool CElementDecoder::SameRun(const CNavElement& a, const CNavElement& b, double maxAge) const
{
    // Fixes that pause (the receiver or the recording stopped) may begin again anywhere the
    // vessel went meanwhile: what follows a pause is not judged by what came before it.
    constexpr double kPause = 5.0;
    if (!(b.time - a.time <= std::min(maxAge, kPause)))
        return false;
    const auto next = std::upper_bound(m_sessionStarts.begin(), m_sessionStarts.end(), a.time);
    return next == m_sessionStarts.end() || *next > b.time;
}

namespace {

// Seconds at the start of the fixes judged again that are only their context.
constexpr double kJudgedContext = 40.0;

template <class Stretch>
void PopFrom(std::vector<Stretch>* list, double time)
{
    while (!list->empty() && list->back().start >= time)
        list->pop_back();
}

template <class Stretch>
void AppendFrom(std::vector<Stretch>* list, const std::vector<Stretch>& more, double time)
{
    for (const Stretch& s : more)
        if (s.start >= time)
            list->push_back(s);
}

} // namespace

void CElementDecoder::JudgeFixes(double maxAge)
{
    const int count = m_navElements.GetCount();
    if (count == m_judged && maxAge == m_judgedAge)
        return;
    // The run of the last fix judged is judged again with the fixes that came after it, but
    // only its newest fixes: what lies further back is decided, or a long run recorded live
    // would cost ever more at each look-up. The window begins at a fix kept, the track's end,
    // so that the fixes after it are judged against the track.
    int from = 0;
    const auto joined = [&](int i) {
        return i > 0 && SameRun(*m_navElements.GetAt(i - 1), *m_navElements.GetAt(i), maxAge);
    };
    if (maxAge == m_judgedAge && m_judged > 0) {
        from = m_judged - 1;
        const int decided = m_judged - kJudgedAgain;
        while (from > decided && joined(from))
            --from;
        if (from == decided && joined(from)) {
            int k = from;
            while (k > decided - kJudgedAgain && joined(k) && !Kept(k))
                --k;
            if (Kept(k))
                from = k;
        }
        // A repeat begins no window: its fix, made before it, is what the next fix is judged by.
        while (from > 0 && Origin(from) >= 0 && Origin(from) < from && joined(from))
            from = Origin(from);
        // Nor does a run's last stretch before a step that stays: judged alone it would be too
        // short to be a run of its own.
        for (const PositionStep& step : m_steps) {
            const double least = step.time - CPlausibleFixes::kLeastRun - 1;
            if (step.time > m_navElements.GetAt(from)->time)
                while (from > 0 && joined(from) && m_navElements.GetAt(from)->time > least)
                    --from;
        }
    }
    m_fixKept.resize(static_cast<std::size_t>(count), 1);
    m_origin.resize(static_cast<std::size_t>(count), -1);
    // The window's first seconds are judged again as the context of those after them but stay
    // as decided: a stretch off is told from the run only with fixes before it.
    int decided = from;
    if (from > 0)
        while (decided + 1 < count && joined(decided + 1) &&
               m_navElements.GetAt(decided + 1)->time - m_navElements.GetAt(from)->time < kJudgedContext)
            ++decided;
    const double fromTime = decided < count ? m_navElements.GetAt(decided)->time : HUGE_VAL;
    PopFrom(&m_leftOut, fromTime);
    PopFrom(&m_stalls, fromTime);
    std::erase_if(m_steps, [&](const PositionStep& s) { return s.time >= fromTime; });
    std::vector<PlausibleFix> run;
    std::vector<int> index;
    for (int i = from; i < count;) {
        int j = i + 1;
        while (j < count && joined(j))
            ++j;
        run.clear();
        index.clear();
        for (int k = i; k < j; ++k) {
            const CNavElement& e = *m_navElements.GetAt(k);
            // A record without a position says nothing of one.
            if (k >= decided) {
                m_fixKept[static_cast<std::size_t>(k)] = 1;
                m_origin[static_cast<std::size_t>(k)] = -1;
            }
            if (e.IsPositionValid()) {
                run.push_back({e.time, e.latitude, e.longitude});
                index.push_back(k);
            }
        }
        const FixJudgement judged = CPlausibleFixes::JudgeRun(run);
        const std::vector<long> origins = CPlausibleFixes::Origins(run);
        m_fixesJudged += static_cast<long long>(run.size());
        for (std::size_t k = 0; k < judged.kept.size(); ++k) {
            if (index[k] < decided)
                continue;
            m_fixKept[static_cast<std::size_t>(index[k])] = judged.kept[k] ? 1 : 0;
            m_origin[static_cast<std::size_t>(index[k])] = origins[k] >= 0 ? index[static_cast<std::size_t>(origins[k])] : -1;
        }
        AppendFrom(&m_leftOut, judged.leftOut, fromTime);
        AppendFrom(&m_stalls, judged.stalls, fromTime);
        for (const PositionStep& step : judged.steps)
            if (step.time >= fromTime)
                m_steps.push_back(step);
        SmoothFixes(i, j, maxAge);
        i = j;
    }
    m_judged = count;
    m_judgedAge = maxAge;
}

int CElementDecoder::Origin(int i) const
{
    return i >= 0 && i < static_cast<int>(m_origin.size()) ? m_origin[static_cast<std::size_t>(i)] : -1;
}

void CElementDecoder::SmoothFixes(int from, int to, double maxAge)
{
    m_smoothed.resize(m_fixKept.size());
    // A run judged again from a fix within it is smoothed with the fixes a window before that
    // fix, which the newest ones move too; those further back keep what they had.
    // Where fixes are few a second the window holds too little of a turn for the track that
    // follows it: the context then reaches back until it holds as many fixes as a 6 Hz
    // receiver gives in the window, or six windows.
    constexpr int kContextFixes = 360;
    int context = from, fresh = 0;
    const double fromTime = m_navElements.GetAt(from)->time;
    while (context > 0 && SameRun(*m_navElements.GetAt(context - 1), *m_navElements.GetAt(context), maxAge)) {
        const CNavElement& before = *m_navElements.GetAt(context - 1);
        const double back = fromTime - before.time;
        if (back > 6 * CPlausibleFixes::kLongestWindow || (back > CPlausibleFixes::kLongestWindow && fresh >= kContextFixes))
            break;
        const CNavElement& at = *m_navElements.GetAt(context);
        fresh += before.latitude != at.latitude || before.longitude != at.longitude ? 1 : 0;
        --context;
    }
    // Nor from a repeat: without its fix it would pass for a fix made when it was sent.
    while (context > 0 && Origin(context) >= 0 && Origin(context) < context)
        context = Origin(context);
    const bool runStart =
        context == 0 || !SameRun(*m_navElements.GetAt(context - 1), *m_navElements.GetAt(context), maxAge);
    const double settled = m_navElements.GetAt(context)->time + std::max(CPlausibleFixes::kLongestWindow, fromTime - m_navElements.GetAt(context)->time) / 2;
    std::vector<PlausibleFix> run;
    std::vector<bool> used;
    std::vector<int> index;
    for (int k = context; k < to; ++k) {
        const CNavElement& e = *m_navElements.GetAt(k);
        if (!e.IsPositionValid())
            continue;
        run.push_back({e.time, e.latitude, e.longitude});
        used.push_back(Kept(k));
        index.push_back(k);
    }
    if (run.empty())
        return;
    // Fixes that step and stay are a run of their own: no track is fitted across the step.
    std::vector<double> edges{-HUGE_VAL};
    for (const PositionStep& step : m_steps)
        if (step.time > run.front().time && step.time <= run.back().time)
            edges.push_back(step.time);
    edges.push_back(HUGE_VAL);
    std::vector<SmoothedFix> smoothed, part;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        std::vector<bool> mine(used.size(), false);
        for (std::size_t k = 0; k < run.size(); ++k)
            mine[k] = used[k] && run[k].time >= edges[e] && run[k].time < edges[e + 1];
        if (!CPlausibleFixes::Smooth(run, mine, &part))
            part.assign(run.size(), SmoothedFix());
        smoothed.resize(run.size());
        for (std::size_t k = 0; k < run.size(); ++k)
            if (run[k].time >= edges[e] && run[k].time < edges[e + 1])
                smoothed[k] = part[k];
    }
    for (std::size_t k = 0; k < run.size(); ++k)
        if (runStart || run[k].time >= settled)
            m_smoothed[static_cast<std::size_t>(index[k])] = smoothed[k];
}

namespace {

// The stretch of a list in time order that holds the time (it begins at or before it and
// ends, as `until` says, after it) and begins in the session [start, end), with the time of
// the ping that looked it up.
template <class Stretch, class Until>
bool Holding(const std::vector<Stretch>& list, double time, double start, double end, Until until, Stretch* out)
{
    auto after = std::upper_bound(list.begin(), list.end(), time, [](double t, const Stretch& s) { return t < s.start; });
    const Stretch* s = after == list.begin() ? nullptr : &*(after - 1);
    if (!(s && time < until(*s) && s->start >= start && s->start < end))
        return false;
    if (out) {
        *out = *s;
        out->ping = time;
    }
    return true;
}

} // namespace

bool CElementDecoder::GetLeftOutAt(double time, double sessionTime, double maxAge, LeftOutStretch* stretch)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    JudgeFixes(maxAge);
    double start = 0, end = 0;
    GetSessionSpan(sessionTime, &start, &end);
    return Holding(m_leftOut, time, start, end, [](const LeftOutStretch& s) { return s.end; }, stretch);
}

bool CElementDecoder::GetStallAt(double time, double sessionTime, double maxAge, FixStall* stall)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    JudgeFixes(maxAge);
    double start = 0, end = 0;
    GetSessionSpan(sessionTime, &start, &end);
    // A stale fix holds the pings as long as its last repeat is fresh.
    return Holding(m_stalls, time, start, end,
                   [&](const FixStall& s) { return s.Stale() ? s.end + maxAge : s.end; }, stall);
}

std::vector<PositionStep> CElementDecoder::GetSteps(double maxAge)
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    JudgeFixes(maxAge);
    return m_steps;
}

double CElementDecoder::GetLastNavTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csNavElements);
    return m_navElements.GetEndTime();
}
