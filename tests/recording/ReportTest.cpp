// The HTML survey report of a recorded survey, parsed back: markup well-formed, every text
// escaped, every link inside the report folder, deleted markers left out, failures honest.
#include "RecordingFixture.h"

#include "events/MarkerDatabase.h"
#include "platform/Format.h"
#include "recording/SurveyReport.h"

#include <csignal>
#include <map>
#include <set>

#include <sys/resource.h>

using namespace rectest;
using namespace sdsbuild;
namespace fs = std::filesystem;

namespace {

// A small HTML reader: tags with double-quoted attributes, comments and text, with the
// entities the report may use.
struct Node {
    // A self-closed tag such as <br /> is recorded as Open too, so only the nesting pass decides
    // which tags need a Close.
    enum Kind { Open, Close, Text } kind;
    // Lower-cased tag name. It stays empty for Text, which is how the nesting pass skips text
    // nodes.
    std::string name;
    // Values are held decoded. A repeated attribute keeps its last value, because Decode clears
    // its target first.
    std::map<std::string, std::string> attrs;
    std::string text;
};

// Turns escaped page text back into what was typed and fails on anything the report had to escape.
// It is stricter than a browser: a raw double quote is refused in plain text as well as in
// attributes, while a raw single quote passes.
bool Decode(const std::string& in, std::string* out, std::string* error)
{
    // The names include their closing semicolon, except nbsp, which the page writes without one.
    // No name is the start of another, so the order in which the map is walked cannot change the
    // match.
    static const std::map<std::string, std::string> entities = {
        {"amp;", "&"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}, {"#39;", "'"}, {"nbsp", " "}};
    out->clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '<' || in[i] == '>' || in[i] == '"') {
            *error = "raw '" + std::string(1, in[i]) + "' in " + in;
            return false;
        }
        if (in[i] != '&') {
            *out += in[i];
            continue;
        }
        bool known = false;
        for (const auto& [name, value] : entities) {
            // An '&' at the very end is compared with an empty rest, matches nothing and is
            // reported as bare.
            if (in.compare(i + 1, name.size(), name) == 0) {
                *out += value;
                // Leaves i on the entity's last character, and the loop's own step moves past it.
                // In "A&amp;B" i goes from 1 to 5, and B is read next at 6.
                i += name.size();
                known = true;
                break;
            }
        }
        if (!known) {
            *error = "bare '&' in " + in;
            return false;
        }
    }
    return true;
}

// Works in two passes: the first cuts the page into nodes, the second checks that the containers
// nest. Nodes are appended, so the caller passes an empty vector, and after a failure it holds
// what was read up to that point.
bool ParseHtml(const std::string& html, std::vector<Node>* nodes, std::string* error)
{
    std::size_t i = 0;
    while (i < html.size()) {
        // The page's section marks have the form "<!--- ... !--->". They begin with "<!--" and end
        // with "-->", so they are skipped here as ordinary comments and leave no node.
        if (html.compare(i, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", i);
            if (end == std::string::npos) {
                *error = "open comment";
                return false;
            }
            i = end + 3;
            continue;
        }
        if (html[i] != '<') {
            // With no further '<' the text runs to the end of the page: substr clamps the huge
            // length, and i is set to the size below to end the loop. Line breaks between tags
            // become text nodes of their own.
            const std::size_t end = html.find('<', i);
            Node t{Node::Text, "", {}, ""};
            if (!Decode(html.substr(i, end - i), &t.text, error))
                return false;
            nodes->push_back(t);
            i = end == std::string::npos ? html.size() : end;
            continue;
        }
        // Reading html[i] just after this is defined even when '<' was the last character, since a
        // string yields a null character at its size. The empty name is then reported.
        ++i;
        Node n{Node::Open, "", {}, ""};
        if (html[i] == '/') {
            n.kind = Node::Close;
            ++i;
        }
        // Lower-casing lets the name match the container set and the "script" check in the tests,
        // whatever case the page uses.
        while (i < html.size() && std::isalnum(static_cast<unsigned char>(html[i])))
            n.name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
        // Also refuses a declaration such as <!DOCTYPE, because '!' cannot start a name.
        if (n.name.empty()) {
            *error = "tag without a name at " + std::to_string(i);
            return false;
        }
        // Each turn ends the tag, fails or consumes one attribute, so the loop cannot hang. A page
        // that stops inside a tag fails through the empty attribute name.
        for (;;) {
            // Only spaces may separate attributes; a line break inside a tag is treated as a
            // malformed attribute.
            while (i < html.size() && html[i] == ' ')
                ++i;
            if (html.compare(i, 2, "/>") == 0) {
                i += 2;
                break;
            }
            if (i < html.size() && html[i] == '>') {
                ++i;
                break;
            }
            std::string attr;
            while (i < html.size() && (std::isalnum(static_cast<unsigned char>(html[i])) || html[i] == '-'))
                attr += html[i++];
            if (attr.empty() || html.compare(i, 2, "=\"") != 0) {
                *error = "attribute not name=\"value\" in <" + n.name + "> at " + std::to_string(i);
                return false;
            }
            i += 2;
            // The value runs to the next double quote. A quote left unescaped in a value would end
            // it early, and the remainder would then have to pass as another name="value" pair.
            const std::size_t end = html.find('"', i);
            if (end == std::string::npos || !Decode(html.substr(i, end - i), &n.attrs[attr], error))
                return false;
            i = end + 1;
        }
        nodes->push_back(n);
    }
    // Containers must balance and nest; void elements and the named anchors stand alone.
    static const std::set<std::string> containers = {"html", "head", "title", "style", "body", "center", "table",
                                                     "tr",   "td",   "th",    "p",     "font", "u",      "b"};
    // Names of the containers now open, innermost last.
    std::vector<std::string> stack;
    for (const auto& n : *nodes) {
        if (!containers.count(n.name))
            continue;
        if (n.kind == Node::Open) {
            stack.push_back(n.name);
        } else if (n.kind == Node::Close) {
            // A closing tag must match the innermost open container: <b><u></b> fails because "u"
            // is on top of the stack when </b> arrives.
            if (stack.empty() || stack.back() != n.name) {
                *error = "</" + n.name + "> does not close " + (stack.empty() ? "anything" : "<" + stack.back() + ">");
                return false;
            }
            stack.pop_back();
        }
    }
    if (!stack.empty()) {
        *error = "<" + stack.back() + "> left open";
        return false;
    }
    return true;
}

// Turns a link back into a file name, so "snap%20%231" becomes "snap #1". A '%' without two
// characters after it is copied as it stands; one followed by no hex digit makes std::stoi throw.
std::string PercentDecode(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The recorded survey's report, with the marker store and the capture the main window would
// give.
class Source : public CDataManagerReportSource {
public:
    // Owns neither the manager nor the database, so both must outlive it.
    Source(CDataManager* dm, CMarkerDatabase& db, fs::path program)
        : CDataManagerReportSource(dm), m_db(db), m_program(std::move(program)), m_dm(dm)
    {
    }
    int GetMarkerCount() override { return m_db.GetMarkerCount(); }
    bool GetMarker(int index, TMarker* out) override { return m_db.GetMarker(index, out); }
    // Notes the index and puts a small file where the page's link will point, for example
    // WF0002.jpg for index 2. That lets the link check find every capture on disk.
    void CaptureMarkerImage(int index) override
    {
        captured.push_back(index);
        testsupport::WriteFile(fs::path(m_dm->GetSurveyFolder()) / "report" / platform::Format("WF%04i.jpg", index),
                               "jpeg");
    }
    std::string GetProgramFolder() override { return m_program.string(); }
    // Marker indexes in the order the report asked for them, which shows that deleted markers and
    // waypoints were passed over.
    std::vector<int> captured;

private:
    CMarkerDatabase& m_db;
    fs::path m_program;
    CDataManager* m_dm;
};

// Builds a marker with fixed measurements from which the expected strings in the tests are worked
// out. The id and the snapshot size are left at their defaults, so a marker that never passes
// through the database needs its id set by hand to count as live.
TMarker Marker(const std::string& name, const std::string& description, const std::string& file, int type = 0)
{
    TMarker m;
    m.Name = name;
    m.Description = description;
    m.Filename = file;
    m.Type = type;
    // Against the first sync time of 2.0 in FixedSource this gives the elapsed time 00:00:10.
    m.Time = 12.0;
    // Twelve seconds after the survey's start at 1700000000, shown as 22:13:32 on the page.
    m.RealTime = 1700000012.0;
    m.SonarChannel = 2;
    // Metres: 42.0 / 0.3048 is the 137.8 ft of the known page. The speed of 2.0 m/s below likewise
    // becomes 3.89 kt.
    m.Range = 42.0;
    m.COG = 90.0;
    m.SOG = 2.0;
    m.Altitude = 5.5;
    // Half a degree is 30 minutes and a quarter is 15, and the negative longitude is printed as W.
    m.Location.SetLatitude(43.5);
    m.Location.SetLongitude(-70.25);
    return m;
}

// A recorded survey with two packets, an empty marker database and a program folder holding the
// logos. Members are destroyed in reverse order, so the source goes before the database and
// manager it points to, and the manager before the folder it records into.
struct ReportRig {
    testsupport::TempDir dir;
    testsupport::TempDir program;
    CDataManager dm;
    CMarkerDatabase db;
    // Held by pointer because it is built at the end of the constructor body, once the survey and
    // the logos are in place.
    std::unique_ptr<Source> source;
    // The folder as the manager names it, read after NewSurvey has set it.
    fs::path survey;

    ReportRig()
    {
        fs::create_directories(dir / "survey");
        CSurvey record = SurveyRecord(dir / "survey", "Harbour");
        // Holds each of the five characters with a meaning in markup, so one missed escape shows
        // up in the parsed text.
        record.SetDescription("Piles <north> & \"south\" 'quay'");
        EXPECT_TRUE(dm.NewSurvey(record));
        EXPECT_EQ(rectest::Add(dm, Sync(0, 1700000000)), 1);
        EXPECT_EQ(rectest::Add(dm, Nav(10, 1, 2, 3, 4, 5)), 1);
        // Adding a packet does not mean it is indexed yet, so the rig waits until both are before
        // a report may read the survey's times.
        EXPECT_TRUE(WaitIndexed(dm, 2));
        survey = dm.GetSurveyFolder();
        // The two logos differ in content and lie in the program folder, not the survey, so the
        // report has to copy them for its links to resolve.
        testsupport::WriteFile(program / "report_logo.jpg", "logo");
        testsupport::WriteFile(program / "my_report_logo.jpg", "mine");
        source = std::make_unique<Source>(&dm, db, program.path());
    }
    // Takes the marker by value, so the database is given the address of a copy and the caller's
    // marker stays as it was.
    void AddMarker(TMarker m) { db.AddMarker(&m, false); }
};

} // namespace

TEST(Report, PageIsWellFormedEscapedAndLinksOnlyInsideTheReportFolder)
{
    ReportRig rig;
    testsupport::WriteFile(rig.survey / "MARK0000.gif", "gif0");
    // The name needs both kinds of care: in a link '#' would start a fragment and a space must be
    // encoded, while '&' needs escaping in markup.
    testsupport::WriteFile(rig.survey / "snap #1 & more.gif", "gif1");
    // Lies one level above the survey folder, exactly where the marker file "../secret.gif" leads
    // from there.
    testsupport::WriteFile(rig.dir / "secret.gif", "secret");
    // Closes the cell, row and table it is printed in and then opens a script. Unescaped it would
    // either break the nesting or leave a script node.
    const std::string hostile = "</td></tr></table><script>alert(\"x\")</script>";
    rig.AddMarker(Marker("MARK0000", "plain", "MARK0000.gif"));
    rig.AddMarker(Marker("A&B <1>", hostile, "snap #1 & more.gif"));
    rig.AddMarker(Marker("Escape", "climbs out", "../secret.gif"));
    rig.AddMarker(Marker("Gone", "deleted", "MARK0000.gif"));
    rig.AddMarker(Marker("WP \"7\"", "a waypoint", "No File Defined", TMarker::TYPE_WAYPOINT));
    // Indexes follow the order of adding, so 3 is "Gone" and the waypoint after it keeps index 4.
    // "Gone" shares its snapshot with marker 0, whose link must survive the deletion.
    rig.db.DeleteMarker(3);

    CSurveyReport report(*rig.source);
    ASSERT_TRUE(report.Write());
    const fs::path folder = rig.survey / "report";
    EXPECT_EQ(report.GetReportPath(), (folder / "report.html").string());
    const std::string html = testsupport::ReadFile(folder / "report.html");
    std::vector<Node> nodes;
    std::string error;
    ASSERT_TRUE(ParseHtml(html, &nodes, &error)) << error;

    // All text nodes joined after decoding, so the searches below compare with what was typed and
    // not with the escaped form.
    std::string text;
    std::vector<std::string> links;
    for (const auto& n : nodes) {
        EXPECT_NE(n.name, "script");
        if (n.kind == Node::Text)
            text += n.text;
        for (const char* attr : {"src", "href"})
            if (n.attrs.count(attr))
                links.push_back(n.attrs.at(attr));
    }
    // The texts come back as they were typed.
    EXPECT_NE(text.find("Piles <north> & \"south\" 'quay'"), std::string::npos);
    EXPECT_NE(text.find(hostile), std::string::npos);
    EXPECT_NE(text.find("A&B <1>"), std::string::npos);
    EXPECT_NE(text.find("WP \"7\""), std::string::npos);
    EXPECT_EQ(text.find("Gone"), std::string::npos);

    // Every file link is a bare name that resolves inside the report folder; the copied
    // snapshot, the logos and the captures are there.
    std::set<std::string> files;
    for (const auto& link : links) {
        // An empty link names no file, and one starting with '#' leads to an anchor in the page
        // itself.
        if (link.empty() || link[0] == '#')
            continue;
        const std::string name = PercentDecode(link);
        // Resolves ".." before the parent is compared: "../secret.gif" would have the survey
        // folder as its parent and fail, although its text begins with the report folder.
        const fs::path resolved = fs::weakly_canonical(folder / name);
        EXPECT_EQ(resolved.parent_path(), fs::weakly_canonical(folder)) << link;
        EXPECT_TRUE(fs::exists(resolved)) << link;
        files.insert(name);
    }
    // A set, because a marker's snapshot and capture are linked more than once. The missing names
    // matter too: no secret.gif, and no WF0003.jpg or WF0004.jpg.
    EXPECT_EQ(files, (std::set<std::string>{"report_logo.jpg", "my_report_logo.jpg", "MARK0000.gif",
                                            "snap #1 & more.gif", "WF0000.jpg", "WF0001.jpg", "WF0002.jpg"}));
    EXPECT_EQ(testsupport::ReadFile(folder / "snap #1 & more.gif"), "gif1");
    // Copying to the unchecked name "../secret.gif" inside the report folder would land here, one
    // level up, so both places are looked at.
    EXPECT_FALSE(fs::exists(rig.survey / "secret.gif"));
    EXPECT_FALSE(fs::exists(folder / "secret.gif"));
    // Captures for live markers only; none for the waypoint or the deleted slot.
    EXPECT_EQ(rig.source->captured, (std::vector<int>{0, 1, 2}));
    // The waypoint's block is the short one.
    const std::size_t wp = html.find("<a name=\"WP &quot;7&quot;\">");
    ASSERT_NE(wp, std::string::npos);
    // Searches from the waypoint's anchor to the end of the page, which is valid only because the
    // waypoint is the last marker.
    EXPECT_EQ(html.find("Screen Capture", wp), std::string::npos);
    // 5.5 m / 0.3048 is 18.04 ft.
    EXPECT_NE(html.find("<tr><td>Altitude:</td><td>18.04 ft</td></tr>"), std::string::npos);
    // Marker() sets no water depth, and the default is shown as missing rather than as a number.
    EXPECT_NE(html.find("<tr><td>Water Depth:</td><td>Not Available</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>Snapshot Height:</td><td>0.0 m</td></tr>"), std::string::npos);
    EXPECT_NE(html.find("<tr><td>Channel:</td><td>Starboard 1</td></tr>"), std::string::npos);
}

TEST(Report, ContentsSplitLiveMarkersAndCutDescriptionsByCharacters)
{
    // firstColumn is the number of rows expected in column 1; the other live markers belong in
    // column 2.
    struct Case { int markers; int deleted; int firstColumn; };
    // A single marker stands in the second column and two are split one and one. The last case has
    // five slots but four live markers, so a deleted slot must not be counted as a row.
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {4, 0, 3}, {5, 0, 3}, {5, 1, 3}};
    // 40 characters of two bytes each: the preview keeps 38 of them.
    std::string longText;
    // 80 bytes in all. A preview cut at 38 bytes would keep only 19 characters, so the test tells
    // bytes from characters.
    for (int i = 0; i < 40; ++i)
        longText += "\xC3\x85";
    for (const auto& c : cases) {
        ReportRig rig;
        for (int i = 0; i < c.markers; ++i)
            rig.AddMarker(Marker(platform::Format("M%d", i), longText, "none.gif"));
        for (int i = 0; i < c.deleted; ++i)
            rig.db.DeleteMarker(i);
        CSurveyReport report(*rig.source);
        ASSERT_TRUE(report.Write());
        const std::string html = testsupport::ReadFile(report.GetReportPath());
        // The raw page is searched, as the parser drops the comments that divide the columns.
        const std::size_t split = html.find("<!--- Marker Table Column 2 !--->");
        ASSERT_NE(split, std::string::npos);
        const std::size_t end = html.find("<!--- Marker Details !--->");
        // Counts links to anchors between two offsets. The 19 characters compared are the whole of
        // <a href="#contents", the way back from a marker's block, which is no row. A failed find
        // gives npos, which is never below the limit, so the loop ends even when the limit is npos
        // itself.
        auto rows = [&](std::size_t from, std::size_t to) {
            int n = 0;
            for (std::size_t p = html.find("<a href=\"#", from); p < to; p = html.find("<a href=\"#", p + 1))
                if (html.compare(p, 19, "<a href=\"#contents\"") != 0)
                    ++n;
            return n;
        };
        const int live = c.markers - c.deleted;
        EXPECT_EQ(rows(0, split), c.firstColumn) << c.markers << "/" << c.deleted;
        EXPECT_EQ(rows(split, end), live - c.firstColumn) << c.markers << "/" << c.deleted;
        if (live > 0) {
            std::string preview;
            for (int i = 0; i < 38; ++i)
                preview += "\xC3\x85";
            // The contents show the cut text followed by dots, and the marker's own block shows
            // all 40 characters.
            EXPECT_NE(html.find("<p>" + preview + "...</p>"), std::string::npos);
            EXPECT_NE(html.find("<p>" + longText + "</p>"), std::string::npos);
        }
    }
}

TEST(Report, FailedWritesAreReportedAndKeepTheEarlierReport)
{
    ReportRig rig;
    rig.AddMarker(Marker("M0", "first", "none.gif"));
    CSurveyReport report(*rig.source);
    ASSERT_TRUE(report.Write());
    // The earlier report, which the failed attempt must leave unchanged.
    const std::string before = testsupport::ReadFile(report.GetReportPath());

    testsupport::Dialogs().Clear();
    // Answers the question a completed report would ask, in case the write succeeds against
    // expectation.
    testsupport::Dialogs().answers = {platform::IDNO};
    std::vector<std::string> opened;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with "File too large", the reason expected in the message.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The page is longer than 1000 bytes while the logos and the capture are a few bytes each, so
    // it is the page that fails. Only the soft limit is lowered, which lets the process raise it
    // again afterwards.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    RunSurveyReportCommand(rig.source.get(), [&](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    // Put back before the checks, since a failing ASSERT leaves the test at once and the limit
    // holds for the whole process, later tests included.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Failed to write the survey report \"" +
                                                           report.GetReportPath() + "\": writing \"" +
                                                           report.GetReportPath() + "\" failed (File too large).");
    EXPECT_EQ(testsupport::ReadFile(report.GetReportPath()), before);
    // Nothing of the attempt beside the report.
    for (const std::string& n : testsupport::FileNames(fs::path(report.GetReportPath()).parent_path()))
        EXPECT_NE(n[0], '.') << n;
    // After a failure the report must not be opened, not even the earlier one that is still there.
    EXPECT_TRUE(opened.empty());

    // A complete report is offered and opened on Yes; without a survey nothing is written.
    testsupport::Dialogs().Clear();
    testsupport::Dialogs().answers = {platform::IDYES};
    RunSurveyReportCommand(rig.source.get(), [&](const std::string& p) {
        opened.push_back(p);
        return true;
    });
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Report Complete.  Do you want to show the report?");
    // Holds one entry only, so the failed run above added nothing to the list.
    EXPECT_EQ(opened, std::vector<std::string>{report.GetReportPath()});

    // Yes with nothing on the machine to show it: the operator is told, as for the log files.
    testsupport::Dialogs().Clear();
    testsupport::Dialogs().answers = {platform::IDYES};
    RunSurveyReportCommand(rig.source.get(), [](const std::string&) { return false; });
    // The question comes first and the notice that nothing could open the report second.
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 2u);
    EXPECT_EQ(testsupport::Dialogs().messages[1].text, "The report \"" + report.GetReportPath() +
                                                           "\" could not be opened: no program to show it is installed.");

    testsupport::Dialogs().Clear();
    // No source means no survey is loaded: the command only tells the operator and never reaches
    // the empty callback.
    RunSurveyReportCommand(nullptr, {});
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Please load a survey first.");

    // A manager with no survey opened: the source exists but has nothing to report, and Write
    // itself must say so by returning false.
    CDataManager closed;
    CDataManagerReportSource none(&closed);
    EXPECT_FALSE(CSurveyReport(none).Write());
}

TEST(Report, AReportFolderThatCannotBeMadeIsNamedWithTheReason)
{
    ReportRig rig;
    // A plain file under the folder's name makes creating the folder fail with "File exists",
    // whatever rights the test runs with.
    testsupport::WriteFile(rig.survey / "report", "a file where the folder goes");
    testsupport::Dialogs().Clear();
    RunSurveyReportCommand(rig.source.get(), [](const std::string&) { return true; });
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    const fs::path folder = rig.survey / "report";
    EXPECT_EQ(testsupport::Dialogs().messages[0].text,
              "Failed to write the survey report \"" + (folder / "report.html").string() + "\": its folder \"" +
                  folder.string() + "\" could not be made (File exists).");
    // The file in the way is neither removed nor replaced.
    EXPECT_EQ(testsupport::ReadFile(folder), "a file where the folder goes");
}

namespace {

// A source with fixed answers and no recording, so that the whole page is known to the byte.
class FixedSource : public CSurveyReportSource {
public:
    explicit FixedSource(fs::path folder) : m_folder(std::move(folder)) {}
    bool GetSurvey(ReportSurveyInfo* info) override
    {
        info->open = true;
        info->folder = m_folder.string();
        info->name = "Bay & Bar";
        info->id = 4711;
        info->description = "North <side>";
        info->markerFile = "Markers.xml";
        // The number decides whether a file is listed: D0.sds and D2.sds are on the known page,
        // D1.sds with 0 is not.
        info->files = {{"D0.sds", 1}, {"D1.sds", 0}, {"D2.sds", 1}};
        return true;
    }
    // 1700000000 is the 22:13:20.000 Tue 14 Nov 2023 GMT of the summary.
    double GetFirstRefTime() override { return 1700000000.0; }
    double GetFirstSyncTime() override { return 2.0; }
    CUnitSettings GetUnitSettings() override { return CUnitSettings(); }
    // Counts every slot, the deleted marker included. GetMarker hands that one out as well, so
    // leaving it off the page is up to the report.
    int GetMarkerCount() override { return static_cast<int>(markers.size()); }
    bool GetMarker(int index, TMarker* out) override
    {
        *out = markers.at(static_cast<std::size_t>(index));
        return true;
    }
    // Writes no file, yet the known page still links WF0000.jpg and WF0001.jpg.
    void CaptureMarkerImage(int) override {}
    std::string GetProgramFolder() override { return (m_folder / "program").string(); }
    std::vector<TMarker> markers;

private:
    fs::path m_folder;
};

// Compared byte for byte, so spaces, line ends and the empty line after </html> all count, and the
// degree signs need this source saved as UTF-8. A change to the report's markup or units has to be
// made here as well.
const char* const kKnownPage = R"html(<html>
<head>
<title>Ondrell Survey Report</title>
<meta http-equiv="Content-Type" content="text/html; charset=utf-8">
<style type="text/css">BR.breaknow {page-break-before: always}</style>
</head>
<body>

<!--- Survey Report Summary !--->
<center>
<table border="0" cellpadding="5" cellspacing="5" width="800">
<tr>
<th><img src="report_logo.jpg" height="200" width="200"><br /></th>
<th><font size="6"><u>Survey Report Summary</u></font><br /><br /></th>
<th><img src="my_report_logo.jpg" height="200" width="200"><br /></th>
</tr>
<tr><td width="20%">Survey Name:</td><td width="80%">Bay &amp; Bar</td></tr>
<tr><td width="20%">Date/Time:</td><td width="80%">22:13:20.000 Tue 14 Nov 2023 GMT</td></tr>
<tr><td width="20%">Survey ID:</td><td width="80%">4711</td></tr>
<tr><td width="20%">Survey Description:</td><td width="80%">North &lt;side&gt;</td></tr>
<tr><td width="20%">Marker File</td><td width="80%">Markers.xml</td></tr>
<tr><td width="20%">Data Files:</td><td width="80%">D0.sds</td></tr>
<tr><td width="20%">&nbsp</td><td width="80%">D2.sds</td></tr>
</table>
</center>
<br class="breaknow"/>

<!--- Marker Table of Contents !--->
<center>
<a name="contents">
<table border="2" cellpadding="5" cellspacing="0" width="800">
<tr><th colspan="2">Marker Table of Contents</th></tr>
<tr>
<!--- Marker Table Column 1 !--->
<td width="50%">
<table border="0" cellpadding="5" cellspacing="0" width="100%">
<tr><td align="left"><a href="#M1">M1:</a></td><td align="left"><p>all values...</p></td></tr>
<tr><td align="left"><a href="#M2">M2:</a></td><td align="left"><p>few values...</p></td></tr>
</table>
</td>
<!--- Marker Table Column 2 !--->
<td width="50%">
<table border="0" cellpadding="5" cellspacing="0" width="100%">
<tr><td align="left"><a href="#W1">W1:</a></td><td align="left"><p>a waypoint...</p></td></tr>
</table>
</td>
</tr>
</table>
</center>
<br class="breaknow"/>
<!--- Marker Details !--->
<center>
<a name="M1">
<table border="2" cellpadding="5" cellspacing="0" width="800">
<tr><th>M1</th><th><font color="#00FF00">Low Priority</font></th></tr>
<tr>
<td align="center">
<b>Snapshot</b><br />
<img src="M1.gif" border="0" width="160" height="160" alt="snapshot"/><br /><br />
<b>Screen Capture</b><br />
<a href="WF0000.jpg"><img src="WF0000.jpg" border="2" width="160" height="160" alt="waterfall"/></a><br />
</td>
<td>
<table border="0" cellpadding="5" cellspacing="0">
<tr><td width="10%">Date/Time:</td><td>22:13:32.000 Tue 14 Nov 2023 GMT</td></tr>
<tr><td width="10%">Description:</td><td><p>all values</p></td></tr>
<tr><td width="10%">Latitude:</td><td>43° 30.0000&#39; N</td></tr>
<tr><td width="10%">Longitude:</td><td>70° 15.0000&#39; W</td></tr>
<tr><td>Elapsed Time:</td><td>00:00:10</td></tr>
<tr><td>Channel:</td><td>Starboard 1</td></tr>
<tr><td>Range:</td><td>137.8 ft</td></tr>
<tr><td>Snapshot Height:</td><td>4.10 ft</td></tr>
<tr><td>Snapshot Width:</td><td>11.48 ft</td></tr>
<tr><td>COG:</td><td>90.00 deg.</td></tr>
<tr><td>SOG:</td><td>3.89 kt</td></tr>
<tr><td>Altitude:</td><td>18.04 ft</td></tr>
<tr><td>Sonar Depth:</td><td>22.97 ft</td></tr>
<tr><td>Water Depth:</td><td>65.62 ft</td></tr>
</table>
</td>
</tr>
<tr><td colspan="2" align="center"><img src="M1.gif" border="0" width="500" height="500"/></td></tr>
<tr><td colspan="2"><a href="#contents">Table of Contents</a></td></tr>
</table>
</center>
<br class="breaknow"/>

<!--- Marker Details !--->
<center>
<a name="M2">
<table border="2" cellpadding="5" cellspacing="0" width="800">
<tr><th>M2</th><th><font color="#0000FF">Medium Priority</font></th></tr>
<tr>
<td align="center">
<b>Snapshot</b><br />
<img src="M2.gif" border="0" width="160" height="160" alt="snapshot"/><br /><br />
<b>Screen Capture</b><br />
<a href="WF0001.jpg"><img src="WF0001.jpg" border="2" width="160" height="160" alt="waterfall"/></a><br />
</td>
<td>
<table border="0" cellpadding="5" cellspacing="0">
<tr><td width="10%">Date/Time:</td><td>22:13:32.000 Tue 14 Nov 2023 GMT</td></tr>
<tr><td width="10%">Description:</td><td><p>few values</p></td></tr>
<tr><td width="10%">Latitude:</td><td>43° 30.0000&#39; N</td></tr>
<tr><td width="10%">Longitude:</td><td>70° 15.0000&#39; W</td></tr>
<tr><td>Elapsed Time:</td><td>00:00:10</td></tr>
<tr><td>Channel:</td><td>Port 2</td></tr>
<tr><td>Range:</td><td>137.8 ft</td></tr>
<tr><td>Snapshot Height:</td><td>n/a</td></tr>
<tr><td>Snapshot Width:</td><td>wide</td></tr>
<tr><td>COG:</td><td>Not Available</td></tr>
<tr><td>SOG:</td><td>Not Available</td></tr>
<tr><td>Altitude:</td><td>Not Available</td></tr>
<tr><td>Sonar Depth:</td><td>Not Available</td></tr>
<tr><td>Water Depth:</td><td>Not Available</td></tr>
</table>
</td>
</tr>
<tr><td colspan="2" align="center"><img src="M2.gif" border="0" width="500" height="500"/></td></tr>
<tr><td colspan="2"><a href="#contents">Table of Contents</a></td></tr>
</table>
</center>
<br class="breaknow"/>

<!--- Marker Details !--->
<center>
<a name="W1">
<table border="2" cellpadding="5" cellspacing="0" width="800">
<tr><th>W1</th><th><font color="#FF00FF">Waypoint</font></th></tr>
<tr>
<td align="center" colspan="2">
<table border="0" cellpadding="5" cellspacing="0">
<tr><td width="10%">Description:</td><td><p>a waypoint</p></td></tr>
<tr><td width="10%">Latitude:</td><td>43° 30.0000&#39; N</td></tr>
<tr><td width="10%">Longitude:</td><td>70° 15.0000&#39; W</td></tr>
</table>
</td>
</tr>
<tr><td colspan="2"><a href="#contents">Table of Contents</a></td></tr>
</table>
</center>
<br class="breaknow"/>

</body>
</html>

)html";

} // namespace

TEST(Report, WholePageOfAKnownSurveyToTheByte)
{
    testsupport::TempDir dir;
    FixedSource source(dir.path());
    // Type 2 is printed as Low Priority and type 1, used below, as Medium Priority.
    TMarker full = Marker("M1", "all values", "M1.gif", 2);
    // Set by hand because no database assigns it here. Each live marker's id equals its position
    // in the list below.
    full.id = 0;
    // In feet 1.25 m is 4.10 and 3.5 m is 11.48; the depths of 7.0 and 20.0 become 22.97 and
    // 65.62.
    full.Height = 1.25;
    full.Width = 3.5;
    full.SonarDepth = 7.0;
    full.WaterDepth = 20.0;
    TMarker sparse = Marker("M2", "few values", "M2.gif", 1);
    sparse.id = 1;
    // Printed as "Port 2", where the 2 set by Marker() gives "Starboard 1".
    sparse.SonarChannel = 16;
    // The missing value must be shown as "Not Available", not as a figure. The two depths, left at
    // their defaults, read the same.
    sparse.COG = NO_VALUE_D;
    sparse.SOG = NO_VALUE_D;
    sparse.Altitude = NO_VALUE_D;
    // A text given for the height or width is printed as it is, in place of the number and its
    // unit.
    sparse.HeightText = "n/a";
    sparse.WidthText = "wide";
    // Its id is left unset, and that alone marks it as deleted here.
    TMarker deleted = Marker("M3", "deleted", "M3.gif");
    TMarker waypoint = Marker("W1", "a waypoint", "No File Defined", TMarker::TYPE_WAYPOINT);
    // The id is 3 and not 2, because the deleted marker still takes up a slot.
    waypoint.id = 3;
    source.markers = {full, sparse, deleted, waypoint};

    CSurveyReport report(source);
    ASSERT_TRUE(report.Write());
    // The deleted marker has no row and no block; rows left without a value say so.
    EXPECT_EQ(testsupport::ReadFile(report.GetReportPath()), kKnownPage);
}
