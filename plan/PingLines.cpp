/*
 * Decides which line of the plan a ping belongs to, and hands the answer on as CSV cells or as a
 * line name for the XTF export. The plan goes to the guide, which answers by position, while the
 * line events become runs, spans of time each holding an index into the names. A ping is looked
 * for in the runs first and by position only when none holds it. The plan has to be set before the
 * events, which are matched to it by name.
 */
#include "plan/PingLines.h"

#include "events/LineEventLog.h"
#include "plan/PlanFile.h"
#include "plan/SurveyLinesKeeper.h"
#include "platform/Format.h"
#include "recording/DataManager.h"
#include "recording/SurveyToXtf.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

bool CPingLines::ReadPlan(const std::string& path, std::string* why)
{
    CSurveyPlan plan;
    return ReadPlanFile(path, &plan, why) && SetPlan(std::move(plan), why);
}

bool CPingLines::SetPlan(const CSurveyPlan& plan, std::string* why)
{
    return SetPlan(CSurveyPlan(plan), why);
}

bool CPingLines::SetPlan(CSurveyPlan&& plan, std::string* why)
{
    // The names alone: the guide keeps the lines, and a track's points a second time are
    // megabytes.
    std::vector<std::string> names;
    names.reserve(plan.Lines().size());
    for (const PlanLine& line : plan.Lines())
        names.push_back(line.name);
    if (!m_guide.SetPlan(std::move(plan), why))
        return false;
    // Reached only once the guide has taken the plan, so a refused one leaves the names and runs
    // as they were. The old runs must go with the old names, whose indices they hold.
    m_names = std::move(names);
    m_runs.clear();
    // Hands on the range again, so that one set before the plan still reaches it.
    SetCorridors();
    return true;
}

int CPingLines::Find(const std::string& name) const
{
    // Of lines sharing a name the first is found.
    const auto it = std::find(m_names.begin(), m_names.end(), name);
    return it == m_names.end() ? -1 : static_cast<int>(it - m_names.begin());
}

void CPingLines::SetLoneRange(double metres)
{
    // Zero, a negative figure, NaN and infinity all become 0.
    m_loneRange = std::isfinite(metres) && metres > 0 ? metres : 0;
    SetCorridors();
}

void CPingLines::SetCorridors()
{
    m_guide.SetNeighbourCorridors(m_loneRange);
}

void CPingLines::SetLineEvents(const std::vector<CLineEvent>& events)
{
    m_runs.clear();
    const double never = std::numeric_limits<double>::infinity();
    // A run is closed no earlier than it began: a Start at 100 followed by an End at 95 gives 100
    // to 100.
    for (const CLineEvent& e : events) {
        // An event without a usable time neither opens nor closes a run; NaN would also break the
        // sort below.
        if (!std::isfinite(e.Time))
            continue;
        // Whatever happens next ends the line being run: its End or Left, or another Start.
        if (!m_runs.empty() && m_runs.back().to == never)
            m_runs.back().to = std::max(e.Time, m_runs.back().from);
        const int line = Find(e.LineName);
        // A Start on a line the plan lacks has already closed the run before it but opens none, so
        // the pings after it go by position.
        if (e.kind == CLineEvent::Kind::Start && line >= 0)
            m_runs.push_back({e.Time, never, line});
    }
    // Events are kept in the order they happened; a clock set back in between is not trusted
    // to order the pings.
    std::stable_sort(m_runs.begin(), m_runs.end(), [](const Run& a, const Run& b) { return a.from < b.from; });
}

bool CPingLines::TakeSurvey(CDataManager& dm, std::string* why)
{
    SetLoneRange(LargestRange(dm, 0, dm.GetSonarElementCount()));
    m_runs.clear();
    if (dm.GetSourceType() != SourceType::Survey)
        return true;
    CLineEventLog log;
    const bool read = log.Open(dm.GetSurveyDocumentPath(), why);
    SetLineEvents(log.Events());
    return read;
}

bool CPingLines::At(double time, bool located, double lat, double lon, LinePosition* at, std::string* name) const
{
    // The run whose start is the last at or before the ping.
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), time, [](double t, const Run& r) { return t < r.from; });
    // With runs 10 to 20 and 30 to infinity, a ping at 20 is in the first and one at 30 in the
    // second; at 25 the first is found but has ended, so position decides.
    if (run != m_runs.begin() && std::prev(run)->to >= time) {
        const int line = std::prev(run)->line;
        *name = m_names[static_cast<std::size_t>(line)];
        // The run decides the line however far off it the towfish is. When its place cannot be
        // told, line is -1 though the name is given and the result is true.
        if (!located || !m_guide.Locate(line, lat, lon, at)) {
            *at = LinePosition();
            at->line = -1;
        }
        return true;
    }
    if (!located || !m_guide.NearestInCorridor(lat, lon, at))
        return false;
    *name = m_names[static_cast<std::size_t>(at->line)];
    return true;
}

std::vector<std::string> CPingLines::Names() const
{
    return {"line", "along_m", "cross_track_m"};
}

std::vector<std::string> CPingLines::Cells(double time, bool located, double lat, double lon) const
{
    LinePosition at;
    std::string name;
    if (!At(time, located, lat, lon, &at, &name))
        return {"", "", ""};
    if (at.line < 0)
        return {name, "", ""};
    return {name, platform::Format("%.2f", at.along), platform::Format("%.2f", at.crossTrack)};
}

std::shared_ptr<CPingLines> CPingLines::KeptFor(CDataManager& dm, std::string* why)
{
    const std::string document = dm.GetSurveyDocumentPath();
    const std::string path = CSurveyLinesKeeper::PlanPathFor(document);
    std::error_code ec;
    auto lines = std::make_shared<CPingLines>();
    // No document or no plan file gives null with why untouched; ReadPlan sets the reason only for
    // a file that is there. With ec, exists reports an error as false instead of throwing.
    if (document.empty() || !std::filesystem::exists(path, ec) || !lines->ReadPlan(path, why))
        return nullptr;
    // Unreadable line events leave the pings to their positions, as the survey still plays.
    std::string unread;
    lines->TakeSurvey(dm, &unread);
    return lines;
}

XTFLineName CPingLines::NamesFor(std::shared_ptr<const CPingLines> lines)
{
    return [lines = std::move(lines)](double time, double lat, double lon) {
        LinePosition at;
        std::string name;
        return lines->At(time, true, lat, lon, &at, &name) ? name : std::string();
    };
}

double LargestRange(CDataManager& dm, int from, int to)
{
    double range = 0;
    for (int i = std::max(from, 0); i < to; ++i)
        if (const CSonarElement* element = dm.GetSonarElement(i)) {
            // A damaged ping's range of no number would hold the largest for the whole survey.
            if (const double r = element->GetMaxTotalRangeMetres(); std::isfinite(r))
                range = std::max(range, r);
        }
    // Still 0 when there is no element or no finite range above it.
    return range;
}

void InstallKeptPlanLineNames()
{
    CSurveyToXTF::SetKeptLineNames([](CDataManager& dm) -> XTFLineName {
        std::string why;
        const auto lines = CPingLines::KeptFor(dm, &why);
        return lines ? CPingLines::NamesFor(lines) : XTFLineName();
    });
}
