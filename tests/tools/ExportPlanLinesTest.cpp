// The survey lines the exports give each ping, run as the built program on a recorded survey
// and a plan laid out by hand: pings --plan's line, along-track and cross-track columns
// against the towfish positions worked out by hand, the XTF files' line names read back from
// the files (the plan kept beside the survey, or --plan), and a plan given that cannot be used
// refused with its reason and nothing written (a damaged kept plan only said).
#include "ExportProgram.h"
#include "events/LineEventLog.h"
#include "plan/PlanFile.h"
#include "plan/PlanTestSupport.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using plantest::Metres;
using plantest::Offset;

// Day 1 of the recorded survey runs due north from here.
const PlanPoint kOrigin{sessionsurvey::kDayOneLatitude, 4.0};

// Line A runs north 5 m east of the track from 9 m to 24 m; line B runs south 3 m west of it
// from 51 m back to 25 m; line C runs north 60 m east of the track along all of it, further
// than half its distance to A (55 m) and to B (63 m), so the towfish is never on it.
CSurveyPlan HandPlan(const std::string& prefix)
{
    CSurveyPlan plan;
    plan.SetLines({{prefix + "A", 0, {Offset(kOrigin, 5, 9), Offset(kOrigin, 5, 24)}},
                   {prefix + "B", 0, {Offset(kOrigin, -3, 51), Offset(kOrigin, -3, 25)}},
                   {prefix + "C", 0, {Offset(kOrigin, 60, 0), Offset(kOrigin, 60, 60)}}});
    return plan;
}

struct Expected {
    std::string line;   // "" none
    double along = 0, crossTrack = 0;
};

// Where a towfish position lies against the hand plan, worked out on the ground: the nearest
// line spanning it whose corridor holds it. A has C 55 m to starboard and nothing to port, B
// C 63 m to port and nothing to starboard, C both to port: half that distance on that side,
// the sonar's range (50 m) on a side with nothing.
Expected ByHand(double lat, double lon)
{
    const auto [east, north] = Metres(kOrigin, {lat, lon});
    struct Line {
        Expected at;
        bool spans;
        double port, starboard;
    };
    const Line lines[] = {
        {{"A", north - 9, east - 5}, north >= 9 && north <= 24, 50, 27.5},      // starboard of north is east
        {{"B", 51 - north, -(east + 3)}, north >= 25 && north <= 51, 31.5, 50}, // starboard of south is west
        {{"C", north, east - 60}, north >= 0 && north <= 60, 31.5, 50},
    };
    Expected nearest;
    for (const Line& l : lines) {
        const double cross = l.at.crossTrack;
        if (l.spans && std::fabs(cross) <= (cross < 0 ? l.port : l.starboard) &&
            (nearest.line.empty() || std::fabs(cross) < std::fabs(nearest.crossTrack)))
            nearest = l.at;
    }
    return nearest;
}

std::vector<std::vector<std::string>> CsvRows(const std::string& csv)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> cells(1);
        for (char c : line) {
            if (c == ',')
                cells.emplace_back();
            else
                cells.back() += c;
        }
        rows.push_back(cells);
    }
    return rows;
}

class ExportPlanLines : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = dir / "survey";
        fs::create_directory(folder);
        CDataManager dm;
        ASSERT_TRUE(sessionsurvey::RecordDayOne(dm, folder));
        plan = (dir / "plan.geojson").string();
        std::string why;
        ASSERT_TRUE(WritePlanFile(plan, HandPlan(""), PlanFormat::GeoJson, &why)) << why;
    }

    // The pings CSV with --plan, its rows after the header.
    std::vector<std::vector<std::string>> PingsWithPlan()
    {
        const fs::path out = dir / "pings.csv";
        const auto run = exporttest::Export("pings", {sessionsurvey::DocumentPath(folder), "--plan", plan, "--out",
                                                      out.string(), "--force"});
        EXPECT_EQ(run.status, 0) << run.err;
        auto rows = CsvRows(testsupport::ReadFile(out));
        EXPECT_FALSE(rows.empty());
        if (!rows.empty())
            rows.erase(rows.begin());
        return rows;
    }

    testsupport::TempDir dir;
    fs::path folder;
    std::string plan;
};

// An XTF file's records read back: the header's note and each ping's line, from the notes
// record that stands before it ("" before any).
struct XtfLines {
    std::string headerNote;
    std::map<unsigned, std::string> pingNote;
    std::vector<std::string> notes;
};

XtfLines ReadXtf(const fs::path& path)
{
    const std::string bytes = testsupport::ReadFile(path);
    XtfLines read;
    EXPECT_GE(bytes.size(), 1024u);
    if (bytes.size() < 1024)
        return read;
    read.headerNote = std::string(bytes.data() + 36, strnlen(bytes.data() + 36, 64));
    std::string note;
    for (std::size_t at = 1024; at + 256 <= bytes.size();) {
        std::uint16_t magic = 0;
        std::uint32_t length = 0;
        std::memcpy(&magic, bytes.data() + at, 2);
        std::memcpy(&length, bytes.data() + at + 10, 4);
        EXPECT_EQ(magic, 0xFACE);
        if (magic != 0xFACE || length < 256)
            break;
        if (bytes[at + 2] == 1) {
            note = std::string(bytes.data() + at + 56, strnlen(bytes.data() + at + 56, 200));
            read.notes.push_back(note);
        } else {
            std::uint32_t ping = 0;
            std::memcpy(&ping, bytes.data() + at + 28, 4);
            read.pingNote[ping] = note;
        }
        at += length;
    }
    return read;
}

fs::path OnlyXtf(const fs::path& folder)
{
    fs::path found;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".xtf")
            found = e.path();
    return found;
}

} // namespace

TEST_F(ExportPlanLines, PingsCarryTheirLineAlongTrackAndCrossTrackAsWorkedOutByHand)
{
    const auto rows = PingsWithPlan();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(sessionsurvey::kPingsPerDay));
    std::map<std::string, int> seen;
    for (const auto& row : rows) {
        SCOPED_TRACE(row[2]);
        ASSERT_EQ(row.size(), 15u);
        if (row[3].empty()) {
            EXPECT_EQ(row[12] + row[13] + row[14], "");
            continue;
        }
        const Expected e = ByHand(std::stod(row[3]), std::stod(row[4]));
        ++seen[e.line];
        EXPECT_EQ(row[12], e.line);
        if (e.line.empty()) {
            EXPECT_EQ(row[13] + row[14], "");
            continue;
        }
        EXPECT_NEAR(std::stod(row[13]), e.along, 0.02);
        EXPECT_NEAR(std::stod(row[14]), e.crossTrack, 0.02);
    }
    // Every case met: before the lines, on A, on B, past them with only C spanning, too far off.
    EXPECT_GT(seen[""], 20);
    EXPECT_GT(seen["A"], 20);
    EXPECT_GT(seen["B"], 20);
}

// The plan kept beside the survey names the XTF files' lines unless --plan gives another;
// each ping carries the line the pings CSV gives it.
TEST_F(ExportPlanLines, XtfPingsCarryTheLineNamesThePingsCsvGives)
{
    std::map<unsigned, std::string> csvLine;
    for (const auto& row : PingsWithPlan())
        csvLine[static_cast<unsigned>(std::stoul(row[2]))] = row[12];
    std::string why;
    ASSERT_TRUE(WritePlanFile((folder / "S1.plan.geojson").string(), HandPlan(""), PlanFormat::GeoJson, &why)) << why;
    const std::string other = (dir / "other.geojson").string();
    ASSERT_TRUE(WritePlanFile(other, HandPlan("X"), PlanFormat::GeoJson, &why)) << why;

    struct Case {
        const char* what;
        std::vector<std::string> plan;
        std::string prefix;
    };
    for (const Case& c : {Case{"the kept plan", {}, ""}, Case{"--plan", {"--plan", other}, "X"}}) {
        SCOPED_TRACE(c.what);
        const fs::path out = dir / (c.prefix + "xtf");
        std::vector<std::string> args = {sessionsurvey::DocumentPath(folder), "--out", out.string()};
        args.insert(args.end(), c.plan.begin(), c.plan.end());
        const auto run = exporttest::Export("xtf", args);
        ASSERT_EQ(run.status, 0) << run.err;
        const XtfLines read = ReadXtf(OnlyXtf(out));
        EXPECT_EQ(read.headerNote, c.prefix + "A," + c.prefix + "B");
        EXPECT_EQ(read.notes, (std::vector<std::string>{"Line " + c.prefix + "A", "No line", "Line " + c.prefix + "B",
                                                        "No line"}));
        ASSERT_EQ(read.pingNote.size(), csvLine.size());
        // In ping order: no note before the first line, "No line" once one has been left.
        bool metLine = false;
        for (const auto& [ping, note] : read.pingNote) {
            const std::string& line = csvLine[ping];
            metLine = metLine || !line.empty();
            EXPECT_EQ(note, !line.empty() ? "Line " + c.prefix + line : metLine ? "No line" : "") << ping;
        }
    }
}

// Pings recorded between a line's Start and its Left event are on that line, wherever the
// towfish is, in the pings CSV and in the XTF files alike; the others as their positions say.
TEST_F(ExportPlanLines, PingsRecordedWhileALineWasRunAreOnIt)
{
    std::vector<double> pingTimes;
    {
        CDataManager dm;
        ASSERT_TRUE(sessionsurvey::PlayBack(dm, folder, sessionsurvey::kPingsPerDay));
        for (int i = 0; i < dm.GetSonarElementCount(); ++i)
            pingTimes.push_back(dm.GetSonarElement(i)->pingTime);
    }
    CLineEventLog log;
    std::string why;
    ASSERT_TRUE(log.Open(sessionsurvey::DocumentPath(folder), &why)) << why;
    ASSERT_GT(pingTimes.size(), 150u);
    for (const auto& [ping, kind] : {std::pair{100, CLineEvent::Kind::Start}, std::pair{150, CLineEvent::Kind::End}}) {
        CLineEvent e;
        e.kind = kind;
        e.LineName = "C";
        e.LineNumber = 3;
        e.Time = pingTimes[static_cast<std::size_t>(ping)];
        e.SonarElementIndex = ping;
        ASSERT_TRUE(log.Add(e, &why)) << why;
    }
    std::map<unsigned, std::string> csvLine;
    for (const auto& row : PingsWithPlan()) {
        const int ping = std::stoi(row[2]);
        SCOPED_TRACE(ping);
        ASSERT_EQ(row.size(), 15u);
        const bool run = ping >= 100 && ping <= 150;
        csvLine[static_cast<unsigned>(ping)] = row[12];
        if (row[3].empty()) {
            EXPECT_EQ(row[12] + row[13] + row[14], run ? "C" : "");
            continue;
        }
        const auto [east, north] = Metres(kOrigin, {std::stod(row[3]), std::stod(row[4])});
        const Expected e = run ? Expected{"C", north, east - 60} : ByHand(std::stod(row[3]), std::stod(row[4]));
        EXPECT_EQ(row[12], e.line);
        if (!e.line.empty()) {
            EXPECT_NEAR(std::stod(row[13]), e.along, 0.02);
            EXPECT_NEAR(std::stod(row[14]), e.crossTrack, 0.02);
        }
    }
    EXPECT_EQ(csvLine[100], "C");
    EXPECT_EQ(csvLine[150], "C");
    EXPECT_NE(csvLine[151], "C");

    const fs::path out = dir / "xtf";
    const auto run = exporttest::Export("xtf", {sessionsurvey::DocumentPath(folder), "--plan", plan, "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const XtfLines read = ReadXtf(OnlyXtf(out));
    ASSERT_EQ(read.pingNote.size(), csvLine.size());
    for (const auto& [ping, note] : read.pingNote) {
        if (!csvLine[ping].empty()) {
            EXPECT_EQ(note, "Line " + csvLine[ping]) << ping;
        }
    }
    EXPECT_NE(std::find(read.notes.begin(), read.notes.end(), "Line C"), read.notes.end());
}

TEST_F(ExportPlanLines, APlanThatCannotBeUsedIsRefusedWithItsReasonAndNothingIsWritten)
{
    const fs::path damaged = dir / "damaged.geojson";
    testsupport::WriteFile(damaged, "{\"type\": \"FeatureCollection\", \"features\": [");
    const fs::path onePoint = dir / "one.geojson";
    testsupport::WriteFile(onePoint, "{\"type\": \"FeatureCollection\", \"features\": [{\"type\": \"Feature\", "
                                     "\"properties\": {\"name\": \"P\"}, \"geometry\": {\"type\": \"LineString\", "
                                     "\"coordinates\": [[4.0, 52.0]]}}]}");
    struct Case {
        const char* what;
        fs::path plan;
        const char* reason;
    };
    for (const Case& c : {Case{"not there", dir / "none.geojson", "none.geojson"},
                          Case{"damaged", damaged, "damaged.geojson"}, Case{"a line of one point", onePoint, "point"}}) {
        for (const char* command : {"pings", "xtf"}) {
            SCOPED_TRACE(std::string(c.what) + " " + command);
            const fs::path out = dir / (std::string(command) + "-out");
            const auto run = exporttest::Export(command, {sessionsurvey::DocumentPath(folder), "--plan", c.plan.string(),
                                                          "--out", out.string()});
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(out));
        }
    }
    // A damaged plan kept beside the survey does not stop the XTF files: it is said, and they
    // name no lines.
    fs::copy_file(damaged, folder / "S1.plan.geojson");
    const fs::path out = dir / "kept-damaged";
    const auto run = exporttest::Export("xtf", {sessionsurvey::DocumentPath(folder), "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("the survey's plan could not be read"), std::string::npos) << run.err;
    const XtfLines read = ReadXtf(OnlyXtf(out));
    EXPECT_EQ(read.headerNote, "");
    EXPECT_TRUE(read.notes.empty());
    EXPECT_EQ(read.pingNote.size(), static_cast<std::size_t>(sessionsurvey::kPingsPerDay));
}
