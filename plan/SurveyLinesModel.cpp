/*
 * Turns the text typed for a block into a plan of lines, then edits, reads, writes and lists that
 * plan. Typed choices go through Ask to the block planner, and a finished plan, made or imported,
 * enters through TakePlan. The plan, the run marks and the active index refer to lines by
 * position, so a change of order or count has to adjust all three together. A refused change
 * leaves the lines as they were.
 */
#include "plan/SurveyLinesModel.h"

#include "plan/LineGuidance.h"
#include "plan/PlanBlockAsk.h"
#include "platform/Format.h"
#include "recording/Survey.h"
#include "settings/SurveyLinesSettings.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

std::string Trimmed(const std::string& text)
{
    const std::size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    // The length runs from the first to the last character that is not blank: for "  L1 " these
    // are at 2 and 3, which gives 2 characters.
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A number as typed: the whole text, blanks around it allowed.
bool Number(const std::string& typed, double* value)
{
    const std::string text = Trimmed(typed);
    char* end = nullptr;
    const double v = platform::ParseDouble(text.c_str(), &end);
    // The parse must end where the text ends, so "12 m" is refused rather than read as 12.
    // Infinity and NaN are refused too, which lets callers test ranges with plain comparisons.
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// A negative number is refused after it has been stored in metres, so callers use the value only
// when the answer is true.
bool Distance(const std::string& typed, const char* what, double* metres, std::string* why)
{
    if (!Number(typed, metres) || *metres < 0) {
        *why = platform::Format("The %s must be a distance in metres, zero or more.", what);
        return false;
    }
    return true;
}

std::string Text(double v)
{
    return platform::Format("%g", v);
}

} // namespace

SurveyBlockChoices CSurveyLinesModel::ChoicesFrom(const CSurveyLinesSettings& s)
{
    SurveyBlockChoices c;
    c.areaFromFile = s.AreaFromFile;
    std::string corners = s.AreaCorners;
    // The settings hold the corners on one line, parted by semicolons; the box shows one corner to
    // a line. MakeBlock turns them back.
    std::replace(corners.begin(), corners.end(), ';', '\n');
    c.corners = corners;
    c.areaFile = s.AreaFile;
    c.heading = Text(s.Heading);
    c.spacingFromRange = s.SpacingFromRange;
    c.spacing = Text(s.Spacing);
    c.coverage = s.Coverage;
    c.allowedCrossTrack = Text(s.AllowedCrossTrack);
    c.runIn = Text(s.RunIn);
    c.runOut = Text(s.RunOut);
    c.prefix = s.Prefix;
    return c;
}

bool CSurveyLinesModel::AllowedCrossTrack(const SurveyBlockChoices& choices, double* metres, std::string* why)
{
    return Distance(choices.allowedCrossTrack, "allowed cross-track error", metres, why);
}

// Needs only the choices that Ask reads, so the spacing can be worked out while the area, heading
// or run-in are still blank or wrong.
bool CSurveyLinesModel::Spacing(const SurveyBlockChoices& choices, double sonarRange, double* spacing,
                                std::string* why)
{
    PlanBlockAsk ask;
    return Ask(choices, sonarRange, &ask, why) && PlanBlockSpacing(ask, spacing, why);
}

// Fills a local request and hands it over only on success, so a refusal leaves the caller's as it
// was. The allowed error counts here only when the spacing comes from the range.
bool CSurveyLinesModel::Ask(const SurveyBlockChoices& choices, double sonarRange, PlanBlockAsk* ask, std::string* why)
{
    PlanBlockAsk a;
    a.spacingFromRange = choices.spacingFromRange;
    if (choices.spacingFromRange) {
        if (!AllowedCrossTrack(choices, &a.crossTrack, why))
            return false;
        a.range = sonarRange;
        a.coverage = choices.coverage;
    } else if (!Number(choices.spacing, &a.spacing)) {
        *why = "The line spacing must be more than zero.";
        return false;
    }
    *ask = std::move(a);
    return true;
}

// Gives the reason for a refusal in place of the spacing, so the result can be shown as it is.
std::string CSurveyLinesModel::SpacingText(const SurveyBlockChoices& choices, double sonarRange)
{
    double spacing = 0;
    std::string why;
    if (!Spacing(choices, sonarRange, &spacing, &why))
        return why;
    if (!choices.spacingFromRange)
        return platform::Format("Spacing used: %.1f m.", spacing);
    return platform::Format("Spacing used: %.1f m (a range of %g m a side, %d %% coverage).", spacing, sonarRange,
                            choices.coverage);
}

bool CSurveyLinesModel::MakeBlock(const SurveyBlockChoices& choices, double sonarRange, CSurveyLinesSettings* settings,
                                  double* spacing, std::string* why)
{
    PlanBlockAsk ask;
    // Comes first because Ask replaces the whole request: area, heading or run-in set before it
    // would be lost.
    if (!Ask(choices, sonarRange, &ask, why))
        return false;
    if (choices.areaFromFile) {
        ask.areaFile = Trimmed(choices.areaFile);
        if (ask.areaFile.empty()) {
            *why = "Please choose the file of the area.";
            return false;
        }
    } else {
        for (char c : choices.corners)
            ask.corners += c == '\n' ? ';' : c;
    }
    if (!Number(choices.heading, &ask.heading)) {
        *why = "The heading is not a number.";
        return false;
    }
    double allowed = 0;
    // The allowed error is checked even for a typed spacing, which does not use it, because it is
    // stored in the settings below.
    if (!AllowedCrossTrack(choices, &allowed, why) || !Distance(choices.runIn, "run-in", &ask.runIn, why) ||
        !Distance(choices.runOut, "run-out", &ask.runOut, why))
        return false;
    ask.prefix = Trimmed(choices.prefix);
    PlanBlockRequest request;
    if (!BuildPlanBlockRequest(ask, &request, why))
        return false;
    CSurveyPlan plan;
    if (!MakePlanBlock(request, &plan, why))
        return false;
    // The old lines are replaced only once all checks and the planner have succeeded. Settings are
    // written after this, so a refused block changes neither.
    TakePlan(std::move(plan));
    *spacing = request.spacing;
    if (settings) {
        settings->AreaFromFile = choices.areaFromFile;
        std::string corners;
        for (const PlanPoint& p : request.area)
            corners += (corners.empty() ? "" : ";") + platform::Format("%.8f,%.8f", p.lat, p.lon);
        // Corners typed earlier stay stored when the area comes from a file, and likewise a typed
        // spacing when the range sets it, so switching back finds them again.
        if (!choices.areaFromFile)
            settings->AreaCorners = corners;
        settings->AreaFile = Trimmed(choices.areaFile);
        settings->Heading = request.heading;
        settings->SpacingFromRange = choices.spacingFromRange;
        if (!choices.spacingFromRange)
            settings->Spacing = request.spacing;
        settings->Coverage = choices.coverage;
        settings->AllowedCrossTrack = allowed;
        settings->RunIn = request.runIn;
        settings->RunOut = request.runOut;
        settings->Prefix = request.prefix;
        settings->Validate();
    }
    return true;
}

bool CSurveyLinesModel::Import(const std::string& path, std::string* why)
{
    CSurveyPlan plan;
    if (!ReadPlanFile(path, &plan, why))
        return false;
    TakePlan(std::move(plan));
    return true;
}

bool CSurveyLinesModel::Export(const std::string& path, PlanFormat format, std::string* why) const
{
    if (m_lines.plan.IsEmpty()) {
        *why = "There are no lines to write.";
        return false;
    }
    // The check comes before the write, so a refused path is never opened for writing.
    return MayExportTo(path, why) && WritePlanFile(path, m_lines.plan, format, why);
}

bool CSurveyLinesModel::MayExportTo(const std::string& path, std::string* why)
{
    const std::string what = CSurvey::WhatSurveyFileIn(path);
    if (what.empty())
        return true;
    *why = platform::Format("\"%s\" is %s: the survey lines may not replace it. Please choose another name.",
                            path.c_str(), what.c_str());
    return false;
}

// Run marks and the active index belong to the old plan's positions, so they start afresh: one
// unset mark for each new line, and -1 for no active line.
void CSurveyLinesModel::TakePlan(CSurveyPlan plan)
{
    m_lines.plan = std::move(plan);
    m_lines.activeLine = -1;
    m_lines.run.assign(static_cast<std::size_t>(m_lines.plan.Count()), false);
}

bool CSurveyLinesModel::Rename(int line, const std::string& name, std::string* why)
{
    const std::string trimmed = Trimmed(name);
    if (trimmed.empty()) {
        *why = "A line needs a name.";
        return false;
    }
    if (!m_lines.plan.Rename(line, trimmed)) {
        *why = "There is no such line.";
        return false;
    }
    return true;
}

// The index to is the place the line has after the move, which is why its run mark is taken out
// before it is put in there.
bool CSurveyLinesModel::Move(int from, int to)
{
    if (!m_lines.plan.Move(from, to))
        return false;
    const bool wasRun = m_lines.run[static_cast<std::size_t>(from)];
    m_lines.run.erase(m_lines.run.begin() + from);
    m_lines.run.insert(m_lines.run.begin() + to, wasRun);
    int& active = m_lines.activeLine;
    if (active == from)
        active = to;
    else if (from < active && to >= active)
        --active;
    else if (from > active && to <= active && active >= 0)
        ++active;
    return true;
}

// The order of lines does not change, so the run marks and the active index still fit.
bool CSurveyLinesModel::Reverse(int line)
{
    return m_lines.plan.Reverse(line);
}

bool CSurveyLinesModel::Remove(int line)
{
    if (!m_lines.plan.Remove(line))
        return false;
    m_lines.run.erase(m_lines.run.begin() + line);
    // Deleting the active line leaves none active. Deleting one before it shifts it down: with 3
    // active, removing 1 makes it 2.
    if (m_lines.activeLine == line)
        m_lines.activeLine = -1;
    else if (m_lines.activeLine > line)
        --m_lines.activeLine;
    return true;
}

// Accepts -1, meaning no active line, up to the last index; an empty plan therefore takes only -1.
bool CSurveyLinesModel::SetActive(int line)
{
    if (line < -1 || line >= m_lines.plan.Count())
        return false;
    m_lines.activeLine = line;
    return true;
}

std::vector<SurveyLineRow> CSurveyLinesModel::Rows() const
{
    std::vector<SurveyLineRow> rows;
    CLineGuide guide;
    const bool measured = !m_lines.plan.IsEmpty() && guide.SetPlan(m_lines.plan);
    for (int i = 0; i < m_lines.plan.Count(); ++i) {
        const PlanLine& line = m_lines.plan.Lines()[static_cast<std::size_t>(i)];
        SurveyLineRow row;
        row.number = std::to_string(line.number);
        row.name = line.name;
        LinePosition at;
        // Only the length is wanted, so the line's own first point serves as the position to
        // locate. When the guide refuses the plan or the line, the length stays blank.
        if (measured && guide.Locate(i, line.points.front().lat, line.points.front().lon, &at))
            row.length = platform::Format("%.0f m", at.length);
        const bool run = i < static_cast<int>(m_lines.run.size()) && m_lines.run[static_cast<std::size_t>(i)];
        row.state = i == m_lines.activeLine ? (run ? "active, run" : "active") : (run ? "run" : "");
        rows.push_back(row);
    }
    return rows;
}

const std::vector<PlanFormat>& CSurveyLinesModel::Formats()
{
    static const std::vector<PlanFormat> formats = {PlanFormat::GeoJson, PlanFormat::Kml, PlanFormat::GpxRoutes,
                                                    PlanFormat::GpxTracks, PlanFormat::Csv};
    return formats;
}

std::string CSurveyLinesModel::FormatName(PlanFormat format)
{
    switch (format) {
    case PlanFormat::GeoJson: return "GeoJSON";
    case PlanFormat::Kml: return "KML";
    case PlanFormat::GpxRoutes: return "GPX routes";
    case PlanFormat::GpxTracks: return "GPX tracks";
    case PlanFormat::Csv: return "CSV";
    }
    return {};
}

std::string CSurveyLinesModel::WithExtension(const std::string& path, PlanFormat format)
{
    // Indexed by the format's numeric value, so the entries must stay in the order of the
    // PlanFormat enumerators.
    static const char* const kExtensions[] = {".geojson", ".kml", ".gpx", ".gpx", ".csv"};
    const std::string ext = kExtensions[static_cast<int>(format)];
    PlanFormat asked;
    // Both GPX formats share one extension, so a name recognised as GPX routes is also right for
    // tracks. Otherwise the extension is added, not exchanged: "a.kml" written as CSV becomes
    // "a.kml.csv".
    if (PlanFormatFor(path, &asked) && (asked == format || (asked == PlanFormat::GpxRoutes && format == PlanFormat::GpxTracks)))
        return path;
    return path + ext;
}
