#include "plan/SurveyLinesKeeper.h"

#include "plan/PlanFile.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string CSurveyLinesKeeper::PlanPathFor(const std::string& documentPath)
{
    const fs::path document(documentPath);
    return (document.parent_path() / (document.stem().string() + ".plan.geojson")).string();
}

bool CSurveyLinesKeeper::OpenSurvey(const std::string& documentPath, std::string* why)
{
    m_lines = TSurveyLines();
    m_planPath = documentPath.empty() ? std::string() : PlanPathFor(documentPath);
    std::error_code ec;
    if (m_planPath.empty() || !fs::exists(fs::symlink_status(m_planPath, ec)))
        return true;
    CSurveyPlan plan;
    std::string reason;
    // Left as it is: only a plan of lines is ever written over it.
    if (!ReadPlanFile(m_planPath, &plan, &reason)) {
        if (why)
            *why = reason;
        return false;
    }
    m_lines.plan = std::move(plan);
    m_lines.run.assign(static_cast<std::size_t>(m_lines.plan.Count()), false);
    return true;
}

bool CSurveyLinesKeeper::Set(const TSurveyLines& lines, std::string* why)
{
    std::string reason;
    if (m_planPath.empty())
        reason = "No survey is open: survey lines are kept beside a survey.";
    else
        reason = lines.Problem();
    if (reason.empty() && !SamePlan(lines.plan, m_lines.plan)) {
        if (!lines.plan.IsEmpty()) {
            WritePlanFile(m_planPath, lines.plan, PlanFormat::GeoJson, &reason);
        } else {
            // Every line deleted: a file left behind would bring them back at the next opening.
            std::error_code ec;
            if (!fs::remove(m_planPath, ec) && ec)
                reason = "\"" + m_planPath + "\" could not be removed: " + ec.message();
        }
    }
    if (!reason.empty()) {
        if (why)
            *why = reason;
        return false;
    }
    m_lines = lines;
    return true;
}
