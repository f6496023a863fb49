/*
 * Writes an HTML report of the open survey to report/report.html inside the survey folder, and
 * runs the command that offers to show it. Everything the report needs comes through a source
 * object; the program's source answers from a copy of the data manager's survey and by messages to
 * the main window. CSurveyReport::Write checks the survey, stages a temporary file, puts out head,
 * summary, contents and one section for each live marker, then closes the file and lands it. That
 * order matters: write errors surface at the close, and landing comes last.
 */
#include "recording/SurveyReport.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/kit/Utilities.h"
#include "events/MarkerImagePath.h"
#include "events/MarkerTypes.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "recording/ExportLanding.h"
#include "recording/Survey.h"

#include "platform/MessageBox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Fragments go out one by one; the first failed write ends the report, and its errno says why.
class CReportFile {
public:
    // Mode "w" empties whatever stands at the path. A failed open leaves a non-zero error, which
    // also keeps Put away from the null stream.
    explicit CReportFile(const std::string& path) : m_fp(std::fopen(path.c_str(), "w"))
    {
        if (!m_fp)
            m_error = errno;
    }
    // Close sets the pointer to null, so the stream is closed here only when Close was not
    // reached, as when an exception unwinds Write. Nothing is reported from here.
    ~CReportFile()
    {
        if (m_fp)
            std::fclose(m_fp);
    }
    bool IsOpen() const { return m_fp != nullptr; }
    void Put(const std::string& text)
    {
        // Once an error is set the stream is left alone, so the first cause is the one kept and
        // callers need not check each Put. A short write that left errno at zero is recorded as
        // EIO, because zero would read as success.
        if (m_error == 0 && std::fwrite(text.data(), 1, text.size(), m_fp) != text.size())
            m_error = errno ? errno : EIO;
    }
    // Flushes to the disk and closes; true when everything reached it.
    bool Close()
    {
        // The order counts: fflush hands the buffered text to the system, and only then can fsync
        // push it to the disk. Both are skipped after an earlier failure. Call Close once, and
        // only on a file that opened.
        if (m_error == 0 && (std::fflush(m_fp) != 0 || ::fsync(fileno(m_fp)) != 0))
            m_error = errno;
        // Closed even after a failure, so that the descriptor is released; an error from the close
        // is kept only when there is no earlier one.
        if (std::fclose(m_fp) != 0 && m_error == 0)
            m_error = errno;
        m_fp = nullptr;
        return m_error == 0;
    }
    // Has a meaning only after a failed open or Close; with no error set, strerror describes
    // success.
    std::string Error() const { return std::strerror(m_error); }

private:
    FILE* m_fp;
    int m_error = 0;
};

const char* ChannelText(int id)
{
    // The id is compared as a whole and not bit by bit, so 3 is not taken as channels 1 and 2 but
    // gets the default text.
    switch (id) {
    case 1: return "Port 1";
    case 2: return "Starboard 1";
    case 16: return "Port 2";
    case 32: return "Starboard 2";
    default: return "Unkown";
    }
}

void CopyReplacing(const std::string& from, const std::string& to)
{
    // MarkerImagePath gives an empty path for a name it does not accept, and then there is nothing
    // to copy.
    if (from.empty() || to.empty())
        return;
    // The error code form keeps copy_file from throwing, and its result is dropped on purpose: a
    // picture that is missing or cannot be copied costs the report that picture, not the whole
    // report.
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The program's source
// ---------------------------------------------------------------------------------------------

bool CDataManagerReportSource::GetSurvey(ReportSurveyInfo* info)
{
    // The recorder may add a file while the report runs: read a copy taken under its lock.
    CSurvey copy;
    // False both without a data manager and when it has no survey to copy. Info is then left as
    // the caller passed it.
    if (!m_dm || !m_dm->CopySurvey(&copy))
        return false;
    const CSurvey* s = &copy;
    // A survey that is not open still counts as found here; it is Write that turns it down on this
    // flag.
    info->open = s->IsOpen();
    info->folder = s->GetFolder();
    info->name = s->GetName();
    info->id = s->GetID();
    info->description = s->GetDescription();
    info->markerFile = s->GetMarkerFile();
    // Cleared first, so that an info object used again does not keep the files of an earlier call.
    info->files.clear();
    for (int i = 0; i < s->GetFileCount(); ++i) {
        const CSurveyFile f = s->GetFile(i);
        info->files.push_back({f.GetFileName(), f.GetStatus()});
    }
    return true;
}

double CDataManagerReportSource::GetFirstRefTime()
{
    return m_dm ? m_dm->GetFirstRefTime() : 0.0;
}

double CDataManagerReportSource::GetFirstSyncTime()
{
    return m_dm ? m_dm->GetFirstSyncTime() : 0.0;
}

CUnitSettings CDataManagerReportSource::GetUnitSettings()
{
    // The main window answers with a pointer to its settings, and the caller gets a copy. Without
    // a window, or when the answer is null, default settings are used, so the report can always be
    // formatted.
    CWnd* main = GetMainWindow();
    if (main && main->GetSafeHwnd())
        if (auto* units = MsgResult<WM_VORN_GETUNITSETTINGS>(main->SendMessage(WM_VORN_GETUNITSETTINGS)))
            return *units;
    return CUnitSettings();
}

int CDataManagerReportSource::GetMarkerCount()
{
    CWnd* main = GetMainWindow();
    return main && main->GetSafeHwnd() ? MsgResult<WM_VORN_MARKEREVENT_COUNT>(main->SendMessage(WM_VORN_MARKEREVENT_COUNT)) : 0;
}

bool CDataManagerReportSource::GetMarker(int index, TMarker* out)
{
    // The marker is filled in through the pointer carried by the message. Only an answer of
    // exactly 1 counts as success; for any other answer, or without a window, out must not be
    // relied on.
    CWnd* main = GetMainWindow();
    return main && main->GetSafeHwnd() &&
           main->SendMessage(WM_VORN_MARKEREVENT_GET, MsgW<WM_VORN_MARKEREVENT_GET>(index),
                             MsgL<WM_VORN_MARKEREVENT_GET>(out)) == 1;
}

void CDataManagerReportSource::CaptureMarkerImage(int index)
{
    // The index is the marker's slot in the store, not its place in the report. No result comes
    // back, so a capture that fails does not stop the report.
    if (CWnd* main = GetMainWindow(); main && main->GetSafeHwnd())
        main->SendMessage(WM_VORN_CAPTUREMARKERIMAGE, MsgW<WM_VORN_CAPTUREMARKERIMAGE>(index));
}

std::string CDataManagerReportSource::GetProgramFolder()
{
    return platform::ProgramFolder().string();
}

// ---------------------------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------------------------

std::string CSurveyReport::EscapeHtml(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Going byte by byte is right for UTF-8 too, since the five characters replaced are ASCII and
    // never occur inside a longer sequence. Quotes are replaced because the results also stand
    // inside attribute values. Each input byte is handled once, so a & written here is not escaped
    // again: A&B becomes A&amp;B. Escaping a text twice would show the entities to the reader.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string CSurveyReport::FileLink(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The bytes are read as unsigned, as a negative char would index outside the hex table.
    // Whatever is not a letter, digit, or one of - _ . ~ becomes % and two hex digits: "a b.jpg"
    // gives "a%20b.jpg", and the UTF-8 bytes C3 A9 give "%C3%A9". A slash is encoded too, so the
    // name stays a single path segment.
    for (unsigned char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return EscapeHtml(out);
}

std::string CSurveyReport::CutCharacters(const std::string& text, std::size_t n)
{
    // Counts UTF-8 characters, not bytes, and cuts only where a new one starts, so no sequence is
    // split. With n = 2 and the bytes 61 C3 A9 20, the count reaches 2 at C3, A9 is passed over,
    // and the cut falls before 20, which leaves three bytes. A text of n characters or fewer comes
    // back whole.
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a sequence starts a character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == n)
                return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// The report
// ---------------------------------------------------------------------------------------------

namespace {

// The live markers with their slots in the store.
using LiveMarkers = std::vector<std::pair<int, TMarker>>;

std::string Esc(const std::string& s)
{
    return CSurveyReport::EscapeHtml(s);
}

void PutHead(CReportFile& file)
{
    // The page declares UTF-8 and the texts are put out as their bytes stand, so they are expected
    // to be UTF-8. The breaknow style starts a new printed page; the summary, the contents and
    // each marker section end with such a break.
    file.Put("<html>\n");
    file.Put("<head>\n");
    file.Put("<title>Ondrell Survey Report</title>\n");
    file.Put("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n");
    file.Put("<style type=\"text/css\">BR.breaknow {page-break-before: always}</style>\n");
    file.Put("</head>\n");
    file.Put("<body>\n\n");
}

void PutSummary(CReportFile& file, const ReportSurveyInfo& survey, double firstRefTime)
{
    // The two logos are named without a folder, so they are looked for beside the report, where
    // Write copies them. In the format strings %% stands for a plain percent sign.
    file.Put("<!--- Survey Report Summary !--->\n");
    file.Put("<center>\n");
    file.Put("<table border=\"0\" cellpadding=\"5\" cellspacing=\"5\" width=\"800\">\n");
    file.Put("<tr>\n");
    file.Put("<th><img src=\"report_logo.jpg\" height=\"200\" width=\"200\"><br /></th>\n");
    file.Put("<th><font size=\"6\"><u>Survey Report Summary</u></font><br /><br /></th>\n");
    file.Put("<th><img src=\"my_report_logo.jpg\" height=\"200\" width=\"200\"><br /></th>\n");
    file.Put("</tr>\n");
    file.Put(platform::Format("<tr><td width=\"20%%\">Survey Name:</td><td width=\"80%%\">%s</td></tr>\n",
                              Esc(survey.name).c_str()));
    file.Put(platform::Format("<tr><td width=\"20%%\">Date/Time:</td><td width=\"80%%\">%s</td></tr>\n",
                              Esc(FormatGmtDateTime(firstRefTime)).c_str()));
    file.Put(platform::Format("<tr><td width=\"20%%\">Survey ID:</td><td width=\"80%%\">%u</td></tr>\n", survey.id));
    file.Put(platform::Format("<tr><td width=\"20%%\">Survey Description:</td><td width=\"80%%\">%s</td></tr>\n",
                              Esc(survey.description).c_str()));
    file.Put(platform::Format("<tr><td width=\"20%%\">Marker File</td><td width=\"80%%\">%s</td></tr>\n",
                              Esc(survey.markerFile).c_str()));
    for (std::size_t i = 0; i < survey.files.size(); ++i) {
        // Status 0 is CSurveyFile::STATUS_NONE, which a file made ahead for the next rotation has
        // until it is written; such a file is not reported as data.
        if (survey.files[i].status == 0)
            continue;
        const char* label = i == 0 ? "Data Files:" : "&nbsp";
        file.Put(platform::Format("<tr><td width=\"20%%\">%s</td><td width=\"80%%\">%s</td></tr>\n", label,
                                  Esc(survey.files[i].name).c_str()));
    }
    file.Put("</table>\n");
    file.Put("</center>\n");
    file.Put("<br class=\"breaknow\"/>\n\n");
}

void PutContentsColumn(CReportFile& file, const char* comment, const LiveMarkers& markers, std::size_t from,
                       std::size_t to)
{
    file.Put(comment);
    file.Put("<td width=\"50%\">\n");
    file.Put("<table border=\"0\" cellpadding=\"5\" cellspacing=\"0\" width=\"100%\">\n");
    // Takes the markers from from up to but not including to, so equal bounds give an empty table
    // and two calls can share a bound without repeating a marker.
    for (std::size_t i = from; i < to; ++i) {
        const TMarker& m = markers[i].second;
        // The link must match the anchor PutMarker writes, so both use the escaped marker name.
        // The description is cut to 38 characters before it is escaped; the other way round, the
        // cut could fall inside an entity such as &amp;. The dots follow even a description that
        // was short enough.
        file.Put(platform::Format(
            "<tr><td align=\"left\"><a href=\"#%s\">%s:</a></td><td align=\"left\"><p>%s...</p></td></tr>\n",
            Esc(m.Name).c_str(), Esc(m.Name).c_str(), Esc(CSurveyReport::CutCharacters(m.Description, 38)).c_str()));
    }
    file.Put("</table>\n");
    file.Put("</td>\n");
}

// Two columns, the first one the longer from three markers on.
void PutContents(CReportFile& file, const LiveMarkers& markers)
{
    const std::size_t count = markers.size();
    // Markers 0 to split - 1 go to the first column and the rest to the second. Five markers give
    // 5 / 2 + 1 = 3, so three and two; four give three and one; two give one and one. A single
    // marker gives a split of 0 and stands in the second column.
    const std::size_t split = std::min(count, count / 2 + (count > 2 ? 1 : 0));
    file.Put("<!--- Marker Table of Contents !--->\n");
    file.Put("<center>\n");
    file.Put("<a name=\"contents\">\n");
    file.Put("<table border=\"2\" cellpadding=\"5\" cellspacing=\"0\" width=\"800\">\n");
    file.Put("<tr><th colspan=\"2\">Marker Table of Contents</th></tr>\n");
    file.Put("<tr>\n");
    PutContentsColumn(file, "<!--- Marker Table Column 1 !--->\n", markers, 0, split);
    PutContentsColumn(file, "<!--- Marker Table Column 2 !--->\n", markers, split, count);
    file.Put("</tr>\n");
    file.Put("</table>\n");
    file.Put("</center>\n");
    file.Put("<br class=\"breaknow\"/>\n");
}

void PutPositionRows(CReportFile& file, const CLocation& where)
{
    // The labels and figures follow the format and digits set on the location, which PutMarker has
    // done before this is reached.
    file.Put(platform::Format("<tr><td width=\"10%%\">%s</td><td>%s</td></tr>\n", Esc(where.GetLatitudeLabel(false)).c_str(),
                              Esc(where.FormatLatitude(true)).c_str()));
    file.Put(platform::Format("<tr><td width=\"10%%\">%s</td><td>%s</td></tr>\n", Esc(where.GetLongitudeLabel(false)).c_str(),
                              Esc(where.FormatLongitude(true)).c_str()));
}

void PutWaypointDetails(CReportFile& file, const TMarker& m, const CLocation& where)
{
    // Starts inside the table row PutMarker has opened and closes that row itself;
    // PutSnapshotDetails keeps to the same arrangement. A change to the row tags has to be made in
    // all three.
    file.Put("<td align=\"center\" colspan=\"2\">\n");
    file.Put("<table border=\"0\" cellpadding=\"5\" cellspacing=\"0\">\n");
    file.Put(platform::Format("<tr><td width=\"10%%\">Description:</td><td><p>%s</p></td></tr>\n", Esc(m.Description).c_str()));
    PutPositionRows(file, where);
    file.Put("</table>\n");
    file.Put("</td>\n");
    file.Put("</tr>\n");
}

// A length in the display unit, or the marker's text when it has no value.
void PutLengthRow(CReportFile& file, const char* label, double value, const std::string& text,
                  const CUnitSettings& units, const std::string& unit)
{
    // The unit must come already escaped, while the marker's text is escaped here. The label goes
    // out as it is, so it has to be a plain literal.
    if (IsValue(value))
        file.Put(platform::Format("<tr><td>%s:</td><td>%0.2f %s</td></tr>\n", label, units.LengthToDisplay(value),
                                  unit.c_str()));
    else
        file.Put(platform::Format("<tr><td>%s:</td><td>%s</td></tr>\n", label, Esc(text).c_str()));
}

void PutMeasurementRows(CReportFile& file, const TMarker& m, const CUnitSettings& units)
{
    // The unit names are escaped once here, for all the rows below. The readings are converted to
    // display units only as they are printed; the marker keeps its stored values.
    const std::string length = Esc(units.GetLengthUnitName(true));
    const std::string depth = Esc(units.GetDepthUnitName(true));
    file.Put(platform::Format("<tr><td>Range:</td><td>%0.1f %s</td></tr>\n", units.LengthToDisplay(m.Range), length.c_str()));
    PutLengthRow(file, "Snapshot Height", m.Height, m.HeightText, units, length);
    PutLengthRow(file, "Snapshot Width", m.Width, m.WidthText, units, length);
    if (IsValue(m.COG))
        file.Put(platform::Format("<tr><td>COG:</td><td>%0.2f deg.</td></tr>\n", m.COG));
    else
        file.Put("<tr><td>COG:</td><td>Not Available</td></tr>\n");
    if (IsValue(m.SOG))
        file.Put(platform::Format("<tr><td>SOG:</td><td>%0.2f %s</td></tr>\n", units.SpeedToDisplay(m.SOG),
                                  Esc(units.GetSpeedUnitName(true)).c_str()));
    else
        file.Put("<tr><td>SOG:</td><td>Not Available</td></tr>\n");
    // These three share the depth unit and the same wording for a missing value, so a further
    // depth reading needs only another entry here.
    const std::pair<const char*, double> depths[] = {
        {"Altitude", m.Altitude}, {"Sonar Depth", m.SonarDepth}, {"Water Depth", m.WaterDepth}};
    for (const auto& [label, value] : depths) {
        if (IsValue(value))
            file.Put(platform::Format("<tr><td>%s:</td><td>%0.2f %s</td></tr>\n", label, units.DepthToDisplay(value),
                                      depth.c_str()));
        else
            file.Put(platform::Format("<tr><td>%s:</td><td>Not Available</td></tr>\n", label));
    }
}

// The snapshot and the screen capture beside the marker's readings, the snapshot again below.
void PutSnapshotDetails(CReportFile& file, int index, const TMarker& m, const CLocation& where, const std::string& image,
                        const CUnitSettings& units, double firstSyncTime)
{
    // The index is the marker's slot in the store, the same number CaptureMarkerImage was given,
    // and it makes the capture's name: slot 7 links to WF0007.jpg. A position in the report's own
    // list would point to another marker's capture once a deleted marker has left a gap.
    file.Put("<td align=\"center\">\n");
    file.Put("<b>Snapshot</b><br />\n");
    file.Put(platform::Format("<img src=\"%s\" border=\"0\" width=\"160\" height=\"160\" alt=\"snapshot\"/><br /><br />\n",
                              image.c_str()));
    file.Put("<b>Screen Capture</b><br />\n");
    // Linked under the name the capture is stored with: file names here are case-sensitive.
    file.Put(platform::Format("<a href=\"WF%04i.jpg\"><img src=\"WF%04i.jpg\" border=\"2\" width=\"160\" height=\"160\" "
                              "alt=\"waterfall\"/></a><br />\n",
                              index, index));
    file.Put("</td>\n");
    file.Put("<td>\n");
    file.Put("<table border=\"0\" cellpadding=\"5\" cellspacing=\"0\">\n");
    file.Put(platform::Format("<tr><td width=\"10%%\">Date/Time:</td><td>%s</td></tr>\n",
                              Esc(FormatGmtDateTime(m.RealTime)).c_str()));
    file.Put(platform::Format("<tr><td width=\"10%%\">Description:</td><td><p>%s</p></td></tr>\n", Esc(m.Description).c_str()));
    PutPositionRows(file, where);
    // Counted from the survey's first sync time, unlike the Date/Time row, which prints the
    // marker's RealTime as a date.
    file.Put(platform::Format("<tr><td>Elapsed Time:</td><td>%s</td></tr>\n",
                              FormatTimeOfDay(m.Time - firstSyncTime).c_str()));
    file.Put(platform::Format("<tr><td>Channel:</td><td>%s</td></tr>\n", ChannelText(m.SonarChannel)));
    PutMeasurementRows(file, m, units);
    file.Put("</table>\n");
    file.Put("</td>\n");
    file.Put("</tr>\n");
    file.Put(platform::Format("<tr><td colspan=\"2\" align=\"center\"><img src=\"%s\" border=\"0\" width=\"500\" "
                              "height=\"500\"/></td></tr>\n",
                              image.c_str()));
}

void PutMarker(CReportFile& file, CSurveyReportSource& source, int index, const TMarker& m,
               const std::string& surveyFolder, const std::string& reportFolder, const CUnitSettings& units)
{
    // The snapshot is copied and linked only under a bare name inside both folders.
    const std::string from = MarkerImagePath(surveyFolder, m.Filename);
    const std::string target = MarkerImagePath(reportFolder, m.Filename);
    // The copy puts the snapshot beside the report, so the link can be the file name alone and the
    // report folder can be moved as a whole. With either path empty, nothing is copied and the
    // image source stays empty.
    CopyReplacing(from, target);
    const std::string image = from.empty() || target.empty() ? std::string() : CSurveyReport::FileLink(m.Filename);

    const COLORREF c = m.GetColor();
    // A COLORREF holds red in its lowest byte and blue in its third, while HTML wants red first.
    // The value 0x000080FF gives FF, 80 and 00, and so #FF8000.
    const std::string colour = platform::Format("#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    // A copy, because the marker is const here and the display format is a matter of this report
    // only.
    CLocation where = m.Location;
    where.SetFormat(units.GetLocationType());
    where.SetDigits(units.GetLocationDigits());
    const std::string name = Esc(m.Name);

    file.Put("<!--- Marker Details !--->\n");
    file.Put("<center>\n");
    file.Put(platform::Format("<a name=\"%s\">\n", name.c_str()));
    file.Put("<table border=\"2\" cellpadding=\"5\" cellspacing=\"0\" width=\"800\">\n");
    file.Put(platform::Format("<tr><th>%s</th><th><font color=\"%s\">%s</font></th></tr>\n", name.c_str(), colour.c_str(),
                              Esc(GetMarkerTypeName(m.Type)).c_str()));
    file.Put("<tr>\n");
    // Both branches close the row opened just above. A waypoint gets only its description and
    // position, so neither the snapshot link nor a screen capture is used for it.
    if (m.IsWaypoint())
        PutWaypointDetails(file, m, where);
    else
        PutSnapshotDetails(file, index, m, where, image, units, source.GetFirstSyncTime());
    file.Put("<tr><td colspan=\"2\"><a href=\"#contents\">Table of Contents</a></td></tr>\n");
    file.Put("</table>\n");
    file.Put("</center>\n");
    file.Put("<br class=\"breaknow\"/>\n\n");
}

} // namespace

bool CSurveyReport::Write()
{
    // Both are reset, so a second Write shows nothing of the first. The path stays empty until a
    // survey is found, and RunSurveyReportCommand chooses its failure message by that.
    m_error.clear();
    m_reportPath.clear();
    auto fail = [this](const std::string& why) {
        m_error = why;
        return false;
    };
    ReportSurveyInfo survey;
    // The survey is looked at before anything is created, so a refusal here leaves the disk
    // untouched.
    if (!m_source.GetSurvey(&survey) || !survey.open)
        return fail("there is no survey loaded");

    const fs::path folder = fs::path(survey.folder) / "report";
    m_reportPath = (folder / "report.html").string();
    std::error_code ec;
    // Only the last folder level is made, so the survey folder itself must exist. When creation
    // fails without a system error, the message says that something else has the name.
    if (!fs::is_directory(folder, ec) && !fs::create_directory(folder, ec))
        return fail(platform::Format("its folder \"%s\" could not be made (%s)", folder.c_str(),
                                     ec ? ec.message().c_str() : "something else is there"));

    // Read once, so that all markers are shown in the same units even if the operator changes the
    // setting while the report runs.
    const CUnitSettings units = m_source.GetUnitSettings();

    // Landed as every export lands: a failure or a kill leaves the report that was there.
    CExportLanding landing;
    std::string temp;
    int error = 0;
    // Stage gives the temporary path that the report is written to. The name report.html is only
    // used in messages until Land puts the finished file there.
    if (!landing.Stage(m_reportPath, &temp, &error))
        return fail(platform::Format("\"%s\" could not be made (%s)", m_reportPath.c_str(), std::strerror(error)));
    CReportFile file(temp);
    if (!file.IsOpen())
        return fail(platform::Format("\"%s\" could not be made (%s)", m_reportPath.c_str(), file.Error().c_str()));

    PutHead(file);
    const fs::path program = m_source.GetProgramFolder();
    // The logos come from the program folder and land under the names PutSummary links to. A
    // missing logo does not stop the report.
    for (const char* logo : {"report_logo.jpg", "my_report_logo.jpg"})
        CopyReplacing(MarkerImagePath(program.string(), logo), MarkerImagePath(folder.string(), logo));
    PutSummary(file, survey, m_source.GetFirstRefTime());

    // Deleted markers keep their slot in the store but have no place in the report.
    LiveMarkers markers;
    const int slots = m_source.GetMarkerCount();
    for (int i = 0; i < slots; ++i) {
        TMarker m;
        // A slot that cannot be read is passed over like a deleted one. The slot number is kept
        // beside the copy, because the position in this list differs from it as soon as one slot
        // is skipped: with slot 1 deleted, slot 2 is the second entry here.
        if (m_source.GetMarker(i, &m) && m.IsValid())
            markers.emplace_back(i, m);
    }
    PutContents(file, markers);

    // Captures are asked for by slot, and only for the markers whose details link to one;
    // waypoints show no screen capture.
    for (const auto& [index, m] : markers)
        if (!m.IsWaypoint())
            m_source.CaptureMarkerImage(index);
    for (const auto& [index, m] : markers)
        PutMarker(file, m_source, index, m, survey.folder, folder.string(), units);

    file.Put("</body>\n");
    file.Put("</html>\n\n");

    // The one place where the result of all the Puts above is checked. It must come before Land,
    // so that a report that was cut short, or is still in a buffer, does not replace the earlier
    // one.
    if (!file.Close())
        return fail(platform::Format("writing \"%s\" failed (%s)", m_reportPath.c_str(), file.Error().c_str()));
    std::string failed;
    // The message names the file that Land reports in failed, which need not be the report itself.
    if (!landing.Land(&failed, &error))
        return fail(platform::Format("\"%s\" could not take its place (%s)", failed.c_str(), std::strerror(error)));
    return true;
}

void RunSurveyReportCommand(CSurveyReportSource* source, const std::function<bool(const std::string&)>& open)
{
    // A null source is the caller's way of saying that no survey is loaded; it is met with a plain
    // request and not as a failed report.
    if (!source) {
        platform::AfxMessageBox("Please load a survey first.");
        return;
    }
    CSurveyReport report(*source);
    if (!report.Write()) {
        // With no path set, Write stopped before it knew where the report would go, so the message
        // leaves the file name out.
        const std::string& path = report.GetReportPath();
        platform::AfxMessageBox(path.empty() ? platform::Format("Failed to write the survey report: %s.",
                                                                report.GetError().c_str())
                                             : platform::Format("Failed to write the survey report \"%s\": %s.",
                                                                path.c_str(), report.GetError().c_str()),
                                platform::MB_OK | platform::MB_ICONERROR);
        return;
    }
    // Declining is no failure: the report is already in place and simply stays there.
    if (platform::AfxMessageBox("Report Complete.  Do you want to show the report?",
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return;
    // An empty open function is treated like one that returns false, so the operator still learns
    // where the report is.
    if (!open || !open(report.GetReportPath()))
        platform::AfxMessageBox(
            platform::Format("The report \"%s\" could not be opened: no program to show it is installed.",
                             report.GetReportPath().c_str()),
            platform::MB_OK | platform::MB_ICONEXCLAMATION);
}
