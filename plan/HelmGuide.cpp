/*
 * Turns each fix into figures for the active line. CLineGuide does the geometry, while m_past
 * holds the recent distances along the line from which the speed is taken. A plan must be set
 * before a line can be made active, and either change empties m_past, as distances along different
 * lines cannot be compared.
 */
#include "plan/HelmGuide.h"

#include <cmath>

bool CHelmGuide::SetPlan(const CSurveyPlan& plan, std::string* why)
{
    m_active = -1;
    m_past.clear();
    if (!m_guide.SetPlan(plan, why)) {
        m_plan = CSurveyPlan();
        return false;
    }
    m_plan = plan;
    return true;
}

bool CHelmGuide::SetActiveLine(int line)
{
    if (line < -1 || line >= m_guide.LineCount())
        return false;
    m_active = line;
    m_past.clear();
    return true;
}

int CHelmGuide::NextLine() const
{
    return m_active >= 0 && m_active + 1 < m_guide.LineCount() ? m_active + 1 : -1;
}

HelmFigures CHelmGuide::Update(const HelmFix& fix)
{
    HelmFigures f;
    LinePosition at;
    if (m_active < 0 || !std::isfinite(fix.time) || !m_guide.Locate(m_active, fix.towfishLat, fix.towfishLon, &at))
        return f;
    f.valid = true;
    f.line = m_active;
    f.name = m_plan.Lines()[static_cast<std::size_t>(m_active)].name;
    f.along = at.along;
    f.towfishCrossTrack = at.crossTrack;
    f.toEnd = at.toEnd;
    f.courseToSteer = m_guide.CourseToSteer(at);
    f.offLine = std::fabs(at.crossTrack) > m_allowed;
    f.atEnd = at.along >= at.length;
    LinePosition boat;
    if (fix.boat && m_guide.Locate(m_active, fix.boatLat, fix.boatLon, &boat)) {
        f.boatKnown = true;
        f.boatCrossTrack = boat.crossTrack;
    }

    if (!m_past.empty() && fix.time < m_past.back().time)
        m_past.clear();
    m_past.push_back({fix.time, at.along});
    // Keeps the newest fix at least kSpeedSpan old as the first: with fixes each second, at 11 s
    // the one at 0 goes and the one at 1 stays. Two always remain, so sparse fixes still give a
    // speed.
    while (m_past.size() > 2 && fix.time - m_past[1].time >= kSpeedSpan)
        m_past.pop_front();
    const Past& first = m_past.front();
    if (fix.time > first.time) {
        f.speedMadeGood = (at.along - first.along) / (fix.time - first.time);
        if (f.speedMadeGood > 0 && f.toEnd > 0)
            f.timeToEnd = f.toEnd / f.speedMadeGood;
    }
    return f;
}
