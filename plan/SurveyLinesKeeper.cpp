#include "plan/SurveyLinesKeeper.h"

#include "plan/LineGuidance.h"
#include "plan/PlanFile.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string CSurveyLinesKeeper::PlanPathFor(const std::string& documentPath)
{
    const fs::path document(documentPath);
    return (document.parent_path() / (document.stem().string() + ".plan.geojson")).string();
}

bool CSurveyLinesKeeper::ReadKept(const std::string& documentPath, CSurveyPlan* plan, std::string* why)
{
    *plan = CSurveyPlan();
    const std::string path = documentPath.empty() ? std::string() : PlanPathFor(documentPath);
    std::error_code ec;
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec)))
        return true;
    CSurveyPlan read;
    std::string reason;
    if (!ReadPlanFile(path, &read, &reason)) {
        if (why)
            *why = reason;
        return false;
    }
    *plan = std::move(read);
    return true;
}

bool CSurveyLinesKeeper::OpenSurvey(const std::string& documentPath, std::string* why)
{
    m_lines = TSurveyLines();
    m_planPath = documentPath.empty() ? std::string() : PlanPathFor(documentPath);
    CSurveyPlan plan;
    // Left as it is when it cannot be read: only a plan of lines is ever written over it.
    if (!ReadKept(documentPath, &plan, why))
        return false;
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

void CSurveyLinesKeeper::MarkRun(const std::vector<CLineEvent>& events)
{
    const std::vector<bool> run = LinesRunIn(m_lines.plan, events);
    for (std::size_t i = 0; i < run.size() && i < m_lines.run.size(); ++i)
        m_lines.run[i] = m_lines.run[i] || run[i];
}

std::vector<bool> LinesRunIn(const CSurveyPlan& plan, const std::vector<CLineEvent>& events)
{
    std::vector<bool> run(static_cast<std::size_t>(plan.Count()), false);
    CLineGuide guide;
    if (plan.IsEmpty() || !guide.SetPlan(plan))
        return run;
    // The end is told where the towfish passed the line's last point; its place is kept to the
    // nine decimals of a degree the event file holds. A towfish further off than a swath's
    // reach was on no line of this plan.
    constexpr double kAtEnd = 0.01;
    constexpr double kOffLine = 100.0;
    for (const CLineEvent& e : events) {
        if (e.kind != CLineEvent::Kind::End || !e.completed)
            continue;
        for (int i = 0; i < plan.Count(); ++i) {
            LinePosition at;
            if (run[static_cast<std::size_t>(i)] || plan.Lines()[static_cast<std::size_t>(i)].name != e.LineName ||
                !guide.Locate(i, e.Latitude, e.Longitude, &at))
                continue;
            if ((at.along >= at.length - kAtEnd || at.along <= kAtEnd) && std::fabs(at.crossTrack) <= kOffLine)
                run[static_cast<std::size_t>(i)] = true;
        }
    }
    return run;
}
