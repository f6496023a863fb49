/*
 * Follows the active line from fix to fix and reports its start and its end once each. SetLines
 * passes the plan and active line to the guide and clears the flags when either changes; Update
 * then compares the guide's figures with those flags. The free functions turn a step into log
 * decisions, line events, the next line to offer and display texts, and keep no state.
 */
#include "plan/HelmWatch.h"

#include "platform/Format.h"
#include "settings/UnitSettings.h"

#include <algorithm>
#include <cmath>

bool CHelmWatch::SetLines(const TSurveyLines& lines)
{
    const bool samePlan = SamePlan(lines.plan, m_plan);
    if (!samePlan) {
        m_plan = lines.plan;
        // A refused plan is not remembered, so the same lines sent again are tried again.
        if (!m_guide.SetPlan(lines.plan))
            m_plan = CSurveyPlan();
    }
    m_guide.SetAllowedCrossTrack(lines.allowedCrossTrack);
    // The plan must be compared too: a new plan has already set the guide's active line to -1,
    // which could match lines.activeLine and skip the reset below.
    if (samePlan && lines.activeLine == m_guide.ActiveLine())
        return false;
    const bool dropped = m_started && !m_ended;
    // On refusal the guide keeps its former line, so it is told explicitly to have none.
    if (!m_guide.SetActiveLine(lines.activeLine))
        m_guide.SetActiveLine(-1);
    m_started = m_ended = false;
    m_last = HelmFigures();
    return dropped;
}

HelmStep CHelmWatch::Update(const HelmFix& fix)
{
    HelmStep step;
    step.figures = m_guide.Update(fix);
    const HelmFigures& f = step.figures;
    m_last = f;
    if (!f.valid)
        return step;
    // Along is negative on the approach, so -5 does not start the line and 3 does. A line first
    // met beyond its end is never started, and so never ended either.
    if (!m_started && f.along >= 0 && !f.atEnd) {
        m_started = true;
        step.started = true;
    }
    if (m_started && !m_ended && f.atEnd) {
        m_ended = true;
        step.ended = true;
    }
    return step;
}

HelmDeeds DeedsFor(const HelmStep& step, bool recording)
{
    HelmDeeds d;
    d.logStart = recording && step.started;
    d.logEnd = recording && step.ended;
    return d;
}

CLineEvent MakeLineEvent(const HelmFigures& figures, const HelmFix& fix, int ping, double realTime, bool start,
                         bool completed)
{
    CLineEvent e;
    e.kind = start ? CLineEvent::Kind::Start : CLineEvent::Kind::End;
    e.completed = completed;
    e.LineName = figures.name;
    e.LineNumber = figures.line + 1;
    e.Time = fix.time;
    e.RealTime = realTime;
    e.SonarElementIndex = ping;
    e.Latitude = fix.towfishLat;
    e.Longitude = fix.towfishLon;
    return e;
}

int NextLineToRun(const TSurveyLines& lines, int finished)
{
    const int count = lines.plan.Count();
    for (int k = 1; k < count; ++k) {
        // Wraps round past the last line: with 5 lines and 3 finished, the order tried is 4, 0, 1,
        // 2.
        const int i = (finished + k) % count;
        if (i >= 0 && i < static_cast<int>(lines.run.size()) && !lines.run[static_cast<std::size_t>(i)])
            return i;
    }
    return -1;
}

std::string CrossTrackText(double metres, const CUnitSettings& units)
{
    const std::string unit = units.GetLengthUnitName(true);
    if (std::fabs(metres) < 0.01)
        return "0.0 " + unit + " On line";
    return platform::Format("%.1f %s %s", units.LengthToDisplay(std::fabs(metres)), unit.c_str(),
                            metres > 0 ? "Right" : "Left");
}

HelmTexts MakeHelmTexts(const HelmFigures& f, const CUnitSettings& units)
{
    HelmTexts t;
    if (!f.valid) {
        t.line = "No line";
        t.towfish = t.boat = t.toEnd = t.timeToEnd = t.steer = t.along = "--";
        return t;
    }
    const std::string unit = units.GetLengthUnitName(true);
    auto length = [&](double metres) { return platform::Format("%.0f %s", units.LengthToDisplay(metres), unit.c_str()); };
    t.line = f.name;
    t.towfish = CrossTrackText(f.towfishCrossTrack, units);
    t.boat = f.boatKnown ? CrossTrackText(f.boatCrossTrack, units) : "--";
    t.toEnd = length(std::max(f.toEnd, 0.0));
    if (std::isfinite(f.timeToEnd)) {
        // Rounded before it is split, so 59.6 s gives 0:01:00 and not 0:00:60.
        const long long s = std::llround(f.timeToEnd);
        t.timeToEnd = platform::Format("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    } else {
        t.timeToEnd = "--";
    }
    double course = std::fmod(f.courseToSteer, 360.0);
    if (course < 0)
        course += 360.0;
    // The second remainder catches rounding up to a full circle: 359.6 becomes 360 and is shown as
    // 000.
    long long shown = std::llround(course) % 360;
    t.steer = platform::Format("%03lld\xC2\xB0", shown);
    t.along = length(f.along);
    return t;
}
