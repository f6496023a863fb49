/*
 * Keeps a simulated vessel on a plan's lines. SetPlan hands the lines to the guide, Begin gives
 * the start position and course, and Steer locates a position against the active line and lets the
 * guide choose the course. Begin reads the first point of the first line, so a plan with lines
 * must have been set before it.
 */
#include "plan/SimLineHelm.h"

#include "plan/PlanFile.h"
#include "plan/SurveyLines.h"
#include "plan/SurveyLinesKeeper.h"

bool CSimLineHelm::SetPlan(const CSurveyPlan& plan, std::string* why)
{
    // The guide is asked first: when it refuses the plan, m_plan and m_active keep their former
    // values.
    if (!m_guide.SetPlan(plan, why))
        return false;
    m_plan = plan;
    m_active = 0;
    return true;
}

void CSimLineHelm::Begin(double* lat, double* lon, double* course)
{
    m_active = 0;
    const PlanPoint& first = m_plan.Lines().front().points.front();
    *lat = first.lat;
    *lon = first.lon;
    LinePosition at;
    *course = m_guide.Locate(0, first.lat, first.lon, &at) ? at.lineBearing : *course;
}

double CSimLineHelm::Steer(double lat, double lon)
{
    LinePosition at;
    if (!m_guide.Locate(m_active, lat, lon, &at))
        return 0;
    // One call moves on by one line at the most, then locates again so that the course belongs to
    // the new line. With 3 lines m_active stops at 2, and the last line stays active beyond its
    // end.
    if (at.toEnd <= 0 && m_active + 1 < m_guide.LineCount())
        m_guide.Locate(++m_active, lat, lon, &at);
    return m_guide.CourseToSteer(at);
}

bool CSimLineHelm::SameLines(const ISimHelm& other) const
{
    // A helm of another kind casts to null and counts as different.
    const auto* lines = dynamic_cast<const CSimLineHelm*>(&other);
    return lines && SamePlan(lines->m_plan, m_plan);
}

void InstallSimLineHelm()
{
    CSimSonarManager::SetHelmMaker([](const std::string& plan, const std::string& surveyDocument, std::string* why) {
        CSurveyPlan read;
        if (plan == CSimSonarManager::kSurveyPlan) {
            // Read as the open survey's lines are. No survey, or a survey without lines yet:
            // nothing to steer along, and nothing to tell.
            if (!CSurveyLinesKeeper::ReadKept(surveyDocument, &read, why) || read.IsEmpty())
                return std::unique_ptr<ISimHelm>();
        } else if (!ReadPlanFile(plan, &read, why)) {
            return std::unique_ptr<ISimHelm>();
        }
        auto helm = std::make_unique<CSimLineHelm>();
        if (!helm->SetPlan(read, why))
            return std::unique_ptr<ISimHelm>();
        return std::unique_ptr<ISimHelm>(std::move(helm));
    });
}
