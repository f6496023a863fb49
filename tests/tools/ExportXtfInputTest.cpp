// ondrell-export on XTF input, run as the built program: files of another maker's program and
// the program's own XTF export are played as a survey by every command, one file or a folder
// in time order, and the XTF folder is left exactly as found.
#include "ExportProgram.h"
#include "formats/XtfFileReader.h"
#include "recording/ExportLanding.h"
#include "recording/SurveyDataManager.h"
#include "recording/TargetExport.h"
#include "recording/XtfReader.h"
#include "recording/XtfSurvey.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using exporttest::ChildRun;
using exporttest::Export;

namespace {

// A whole second, so the first ping prints as 16:00:00.000Z. A line started at kT0 + 100 begins at
// 16:01:40.000Z, the two times the tests look for.
constexpr double kT0 = 1765900800.0;   // 2025-12-16 16:00:00 UTC

// Splits at every comma and knows no quoting, so it suits only cells that hold no comma
// themselves. Row 0 is the header, and a blank line becomes a row without cells, so a stray one
// shows up in the row counts.
std::vector<std::vector<std::string>> Csv(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> cells;
        std::string cell;
        std::istringstream l(line);
        while (std::getline(l, cell, ','))
            cells.push_back(cell);
        // std::getline gives no cell after a final comma: "a,b," would yield two cells. The third
        // is added here, or a row whose last column is empty would look one column short.
        if (!line.empty() && line.back() == ',')
            cells.emplace_back();
        rows.push_back(cells);
    }
    return rows;
}

// Seconds since 1970 of a time_utc cell.
double Utc(const std::string& cell)
{
    // The struct starts at zero because sscanf fills only the date, hour and minute. The seconds
    // go into a double of their own to keep their fraction, and are added after the conversion.
    std::tm tm{};
    double seconds = 0;
    EXPECT_EQ(std::sscanf(cell.c_str(), "%d-%d-%dT%d:%d:%lfZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                          &tm.tm_min, &seconds),
              6)
        << cell;
    // struct tm counts years from 1900 and months from 0, so 2025-12 becomes 125 and 11.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC, where mktime would apply the time zone of the machine that
    // runs the test.
    return static_cast<double>(timegm(&tm)) + seconds;
}

// Maps each path below the folder to its bytes, and a subfolder to a fixed mark, so that comparing
// two snapshots finds files added, removed or altered. Times of change are not part of it.
std::map<std::string, std::string> Snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        files[fs::relative(e.path(), folder).string()] = e.is_regular_file() ? testsupport::ReadFile(e.path()) : "<folder>";
    return files;
}

// A line of pings heading east along a parallel, the towfish 60 m above a seabed.
xtfbuild::Bytes Line(const xtfbuild::File& f, double start, int pings, double lon0)
{
    using namespace xtfbuild;
    Bytes b = Header(f);
    // Pings are 0.2 s and 2e-5 degrees of longitude apart. A line that is to continue another
    // therefore starts at that one's longitude plus its ping count times 2e-5.
    for (int i = 0; i < pings; ++i) {
        Ping p;
        p.time = start + 0.2 * i;
        p.number = static_cast<std::uint32_t>(i);
        p.sensorLat = 50.0;
        p.sensorLon = lon0 + 2e-5 * i;
        p.sensorSpeed = 3.f;
        p.heading = 90.f;
        // The altitude grows by 0.01 with each ping, so a row of the output can be tied to one
        // ping: ping 15 has 10.15.
        p.altitude = 10.f + 0.01f * static_cast<float>(i);
        for (std::size_t k = 0; k < f.channels.size(); ++k) {
            PingChannel c;
            c.number = static_cast<int>(k);
            c.slantRange = 50.f;
            // Full scale follows the width of the channel's samples, 255 for one byte and 65535
            // otherwise, so that both kinds of file use their own range.
            c.samples = Seabed(500, f.channels[k].bytesPerSample == 1 ? 255.0 : 65535.0, 0.2, static_cast<unsigned>(i));
            p.channels.push_back(c);
        }
        // Each ping of a line has the same channels and sample count, so its records are equally
        // long. The test that cuts a file works out its cutting point from that.
        Append(b, PingRecord(f, p));
    }
    return b;
}

} // namespace

// Runs pings, mosaic, xtf and targets one after the other on the same input, and compares the
// folder with its first snapshot only at the end, so a write by any of the four is caught.
TEST(ExportXtfInput, EveryCommandPlaysAFolderOfAnotherMakersFilesInTimeOrder)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "contractor";
    fs::create_directory(folder);
    // Named against their order in time: the later line sorts first by name.
    xtfbuild::Save((folder / "a_line2.xtf").string(), Line(xtfbuild::TwoSides(1, 8), kT0 + 100.0, 30, -4.0 + 30 * 2e-5));
    // This line ends 5.8 s after kT0, long before the other begins, and the other takes up its
    // longitude where this one stops. The two are built with different sample layouts, so one
    // survey mixes both.
    xtfbuild::Save((folder / "b_line1.xtf").string(), Line(xtfbuild::TwoSides(2, 3), kT0, 30, -4.0));
    const auto asFound = Snapshot(folder);

    const fs::path csv = dir / "pings.csv";
    const ChildRun pings = Export({"pings", folder.string(), "--out", csv.string()});
    ASSERT_EQ(pings.status, 0) << pings.err;
    EXPECT_EQ(pings.err.find("pings without a position"), std::string::npos) << pings.err;
    const auto rows = Csv(testsupport::ReadFile(csv));
    // The header and 2 x 30 pings.
    ASSERT_EQ(rows.size(), 61u);
    for (int i = 0; i < 60; ++i) {
        const std::vector<std::string>& c = rows[static_cast<std::size_t>(i + 1)];
        ASSERT_EQ(c.size(), 12u);
        // The altitude starts anew in each file while the longitude runs on through both. Row i =
        // 45 is ping 15 of the later file: altitude 10.15, longitude -4.0 + 45 * 2e-5 = -3.9991.
        const int n = i % 30;
        EXPECT_EQ(c[1], i < 30 ? "b_line1.xtf" : "a_line2.xtf");
        EXPECT_NEAR(std::stod(c[3]), 50.0, 1e-7);
        EXPECT_NEAR(std::stod(c[4]), -4.0 + 2e-5 * i, 1e-7) << "row " << i;
        EXPECT_NEAR(std::stod(c[6]), 10.0 + 0.01 * n, 1e-3);
        EXPECT_EQ(c[11], "altimeter");
    }
    EXPECT_EQ(rows[1][0], "2025-12-16T16:00:00.000Z");
    // Row 31 is the first ping of the later file: one header row and 30 pings come before it.
    EXPECT_EQ(rows[31][0], "2025-12-16T16:01:40.000Z");

    const fs::path tif = dir / "mosaic.tif";
    const ChildRun mosaic = Export({"mosaic", folder.string(), "--out", tif.string()});
    ASSERT_EQ(mosaic.status, 0) << mosaic.err;
    // GDAL opens nothing until its drivers are registered, and the dataset below would be null.
    GDALAllRegister();
    {
        std::unique_ptr<GDALDataset> ds(GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_NE(ds, nullptr);
        double geo[6];
        ASSERT_EQ(ds->GetGeoTransform(geo), CE_None);
        double minmax[2] = {0, 0};
        // FALSE asks for the exact range over all pixels rather than an estimate. A picture of one
        // single value would have equal ends and fail the check that follows.
        ASSERT_EQ(ds->GetRasterBand(1)->ComputeRasterMinMax(FALSE, minmax), CE_None);
        EXPECT_GT(minmax[1], minmax[0]) << "the picture shows the seabed";
    }

    const fs::path xtfOut = dir / "again";
    const ChildRun xtf = Export({"xtf", folder.string(), "--out", xtfOut.string()});
    ASSERT_EQ(xtf.status, 0) << xtf.err;
    // Summed over whatever files the export made, so the test asks that no ping is lost or doubled
    // and leaves the number of files open.
    std::size_t pingsWritten = 0;
    for (const auto& e : fs::directory_iterator(xtfOut)) {
        const xtfread::File f = xtfread::Parse(testsupport::ReadFile(e.path()));
        EXPECT_TRUE(f.ok) << f.error;
        pingsWritten += f.pings.size();
    }
    EXPECT_EQ(pingsWritten, 60u);

    const fs::path targets = dir / "targets.csv";
    // A single file is given here, not its folder, so the same command line also has to take one
    // XTF file as a survey.
    const ChildRun t = Export({"targets", (folder / "b_line1.xtf").string(), "--format", "csv", "--out", targets.string()});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.err.find("holds no sonar data"), std::string::npos) << t.err;
    EXPECT_EQ(Csv(testsupport::ReadFile(targets)).size(), 1u) << "the header alone: no target was marked";

    EXPECT_TRUE(Snapshot(folder) == asFound) << "an XTF folder was written into";
}

// Two kinds of bad input with different outcomes: a file that is not XTF at all ends with status 1
// and no output, while one damaged part of the way through ends with status 0, a message and the
// pings before the damage.
TEST(ExportXtfInput, BadXtfIsRefusedNamingTheFileAndDamageKeepsThePingsBeforeIt)
{
    testsupport::TempDir dir;
    const fs::path bad = dir / "notxtf.xtf";
    // At 2000 bytes the file is longer than the 1024-byte XTF file header, so it is not merely too
    // short to have one.
    testsupport::WriteFile(bad, std::string(2000, 'x'));
    const ChildRun refused = Export({"pings", bad.string(), "--out", (dir / "a.csv").string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(bad.string() + ": is not an XTF file"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(dir / "a.csv"));

    // Cut in the middle of its eleventh ping: ten are played, and the operator told where.
    const xtfbuild::File f = xtfbuild::TwoSides(2, 3);
    xtfbuild::Bytes b = Line(f, kT0, 12, -4.0);
    // What follows the 1024-byte header is twelve records of equal length, so the division gives
    // the size of one.
    const std::size_t ping = (b.size() - 1024) / 12;
    // Keeps ten whole records and half of the eleventh. Were a record 2400 bytes long, the file
    // would end at 1024 + 24000 + 1200 = 26224.
    b.resize(1024 + 10 * ping + ping / 2);
    const fs::path cut = dir / "cut.xtf";
    xtfbuild::Save(cut.string(), b);
    const ChildRun run = Export({"pings", cut.string(), "--out", (dir / "cut.csv").string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(cut.string() + ": a record of kind 0 gives its size"), std::string::npos) << run.err;
    // The place named is not the start of the eleventh record but 10 bytes into it, where an XTF
    // record header keeps the record's size. With records of 2400 bytes that is byte 25034.
    EXPECT_NE(run.err.find("at byte " + std::to_string(1024 + 10 * ping + 10)), std::string::npos) << run.err;
    // The header and the ten whole pings.
    EXPECT_EQ(Csv(testsupport::ReadFile(dir / "cut.csv")).size(), 11u);
}

// Goes round in a circle: a recorded survey is exported to XTF, and the pings command is run on
// both the recording and the XTF. The two tables are compared row by row, then the samples are
// compared between the program's reader and the tests' own parser.
TEST(ExportXtfInput, TheProgramsOwnXtfReadsBackToTheRecordingsPings)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "survey";
    fs::create_directory(folder);
    {
        // The block ends the recording before any command runs: the manager is closed and
        // destroyed, so the child processes read a finished survey.
        CDataManager dm;
        ASSERT_TRUE(sessionsurvey::Record(dm, folder, sessionsurvey::DayTwo::ClockRanOn));
        dm.Close();
    }
    const std::string document = sessionsurvey::DocumentPath(folder);
    const fs::path xtfFolder = dir / "xtf";
    // TVG and layback processing are both switched off, so that the XTF can be held against the
    // recording itself and not against a processed form of it.
    ASSERT_EQ(Export({"xtf", document, "--no-tvg", "--no-layback", "--out", xtfFolder.string()}).status, 0);
    const ChildRun original = Export({"pings", document, "--out", (dir / "a.csv").string()});
    ASSERT_EQ(original.status, 0) << original.err;
    const ChildRun again = Export({"pings", xtfFolder.string(), "--out", (dir / "b.csv").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    const auto a = Csv(testsupport::ReadFile(dir / "a.csv"));
    const auto b = Csv(testsupport::ReadFile(dir / "b.csv"));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(a.size(), 1u + 2 * sessionsurvey::kPingsPerDay);
    // Counts the rows that have a latitude. Empty cells are skipped in the comparison below, so
    // without this count a table with no positions at all would pass.
    int placed = 0;
    for (std::size_t i = 1; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        // Both rows are measured before they are indexed, since a short row would otherwise be
        // read past its end.
        ASSERT_EQ(a[i].size(), 12u);
        ASSERT_EQ(b[i].size(), 12u);
        // Times to the file's hundredths of a second.
        EXPECT_NEAR(Utc(a[i][0]), Utc(b[i][0]), 0.0101) << a[i][0] << " " << b[i][0];
        // The file keeps the fix a ping was made with, where the recording may place it between
        // fixes: within a second's run of the towfish.
        for (int col : {3, 4, 5, 6}) {
            // The export writes 0 for a heading it has none of: one of due north reads back as none.
            if (a[i][col].empty() || (col == 5 && a[i][col] == "0.00" && b[i][col].empty()))
                continue;
            // A value the recording has must come back. Stopping here also keeps std::stod from
            // throwing on an empty cell.
            ASSERT_FALSE(b[i][col].empty()) << "column " << col;
            // Columns 3 and 4 are latitude and longitude, held to 5e-5 degrees, about 5.5 m of
            // latitude. Heading in column 5 is held to 0.01 and altitude in column 6 to 0.001.
            EXPECT_NEAR(std::stod(a[i][col]), std::stod(b[i][col]), col == 5 ? 0.01 : col == 6 ? 1e-3 : 5e-5) << "column " << col;
        }
        placed += !a[i][3].empty();
    }
    // More than one day's worth means that pings of both days were placed.
    EXPECT_GT(placed, sessionsurvey::kPingsPerDay);

    // The samples as the export wrote them, near range first on both sides.
    for (const auto& e : fs::directory_iterator(xtfFolder)) {
        const xtfread::File file = xtfread::Parse(testsupport::ReadFile(e.path()));
        ASSERT_TRUE(file.ok) << file.error;
        CXtfReader reader;
        ASSERT_TRUE(reader.Open(e.path().string())) << reader.Error();
        std::size_t i = 0;
        // Next moves the reader on, and Ping is read only after it has returned Record::Ping.
        // Other records are passed over without advancing i, which therefore counts pings alone.
        for (CXtfReader::Record k; (k = reader.Next()) != CXtfReader::Record::None;) {
            if (k != CXtfReader::Record::Ping)
                continue;
            ASSERT_LT(i, file.pings.size());
            const xtfread::Ping& want = file.pings[i++];
            const XtfPing& got = reader.Ping();
            EXPECT_EQ(got.pingNumber, want.pingNumber);
            ASSERT_EQ(got.channels.size(), want.channels.size());
            for (std::size_t c = 0; c < want.channels.size(); ++c) {
                const std::vector<std::uint16_t>& s = want.channels[c].samples;
                // In XTF a channel of type 1 is port. The ping names its channel by number, and
                // the type is looked up in the file header under that number.
                const bool port = file.header.chans[want.channels[c].channelNumber].typeOfChannel == 1;
                ASSERT_EQ(got.channels[c].samples.size(), s.size());
                // The export stores port far range first and the reader hands it out near range
                // first, so port is compared backwards: with 500 samples, got[0] must equal
                // s[499]. The other side is compared in place.
                for (std::size_t j = 0; j < s.size(); ++j)
                    ASSERT_EQ(got.channels[c].samples[j], s[port ? s.size() - 1 - j : j]);
            }
        }
        // Record::None ends the loop in any case, so an empty error and a full count together show
        // that it ended after the last ping and not before.
        EXPECT_EQ(reader.Error(), "");
        EXPECT_EQ(i, file.pings.size());
    }
}

// Names the files one by one instead of giving their folder, and then checks --files and a mixed
// list on the same input.
TEST(ExportXtfInput, SeveralXtfFilesNamedAreOneSurveyInTimeOrder)
{
    testsupport::TempDir dir;
    const fs::path later = dir / "a_line2.xtf";
    // The earlier line is given second, sorts last by name and lies in another folder, so only the
    // times of its pings can put it first.
    const fs::path earlier = dir / "other" / "z_line1.xtf";
    fs::create_directories(earlier.parent_path());
    xtfbuild::Save(later.string(), Line(xtfbuild::TwoSides(2, 3), kT0 + 100.0, 20, -4.0 + 20 * 2e-5));
    xtfbuild::Save(earlier.string(), Line(xtfbuild::TwoSides(2, 3), kT0, 20, -4.0));

    const fs::path csv = dir / "pings.csv";
    const ChildRun run = Export({"pings", later.string(), earlier.string(), "--out", csv.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto rows = Csv(testsupport::ReadFile(csv));
    ASSERT_EQ(rows.size(), 41u);
    // Checks each neighbouring pair, the join included: row 20 is at 16:00:03.800 and row 21 at
    // 16:01:40.000.
    for (int i = 1; i < 40; ++i)
        EXPECT_LT(Utc(rows[static_cast<std::size_t>(i)][0]), Utc(rows[static_cast<std::size_t>(i + 1)][0])) << "row " << i;
    EXPECT_EQ(rows[1][0], "2025-12-16T16:00:00.000Z");
    EXPECT_EQ(rows[21][0], "2025-12-16T16:01:40.000Z");
    EXPECT_EQ(rows[1][1], "z_line1.xtf");
    EXPECT_EQ(rows[40][1], "a_line2.xtf");

    // --files names them as the operator has them.
    const fs::path one = dir / "one.csv";
    const ChildRun chosen = Export({"pings", later.string(), earlier.string(), "--files", "z_line1.xtf", "--out", one.string()});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    const auto only = Csv(testsupport::ReadFile(one));
    // The header and the 20 pings of the chosen file. The name was given without its folder.
    ASSERT_EQ(only.size(), 21u);
    for (std::size_t i = 1; i < only.size(); ++i)
        EXPECT_EQ(only[i][1], "z_line1.xtf");

    // Several SURVEYs are XTF or refused.
    const ChildRun mixed = Export({"pings", later.string(), csv.string(), "--out", (dir / "m.csv").string()});
    // The second path is the table written above, a file that exists, so it is refused for what it
    // is and not for being absent. The status is 2, as for a wrong command line, not the 1 of a
    // file that cannot be read as XTF.
    EXPECT_EQ(mixed.status, 2) << mixed.err;
    EXPECT_NE(mixed.err.find("\"" + csv.string() + "\" is not XTF"), std::string::npos) << mixed.err;
}

// Folders are laid out under names that carry run tags of ended, running and unknown makers. One
// command is then run with that place as its TMPDIR, and the folders still there afterwards show
// which tags it took for finished runs.
TEST(ExportXtfInput, AKilledCommandsFolderIsSweptOnceItsRunIsOver)
{
    testsupport::TempDir dir;
    const fs::path temp = dir / "tmp";
    fs::create_directories(temp);
    const fs::path xtf = dir / "line.xtf";
    xtfbuild::Save(xtf.string(), Line(xtfbuild::TwoSides(2, 3), kT0, 10, -4.0));

    // Starts a child that does nothing but wait, as a process whose id and start a tag can name.
    const auto sleep = [] {
        const pid_t child = ::fork();
        // The child must not return into the test, or two processes would run the rest of it.
        // _exit also spares it the exit handlers and buffered output copied from the parent.
        if (child == 0) {
            ::pause();
            ::_exit(0);
        }
        return child;
    };
    // A child's tag taken as it ran, the child then ended and reaped: its id names no process.
    const pid_t dead = sleep();
    // fork gives -1 when it fails, and kill with -1 signals every process the user may signal, so
    // the test stops before that.
    ASSERT_GT(dead, 0);
    // Taken while the child still runs, because a tag ends in its process's start, which cannot be
    // read once the process is gone.
    const std::string gone = CExportLanding::RunTag(dead);
    ::kill(dead, SIGKILL);
    // Until it is waited for, a killed child stays in the process table as a zombie and its id is
    // still in use.
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
    // Its tag now, as a maker that could not read its own start tags itself.
    const std::string goneUnknown = CExportLanding::RunTag(dead);
    // The last eight characters of a tag are the start, and all zeros stand for one that could not
    // be read.
    ASSERT_EQ(goneUnknown.substr(goneUnknown.size() - 9), "-00000000");
    // A live child under a tag whose start is not its own: its id was used again.
    const pid_t sleeper = sleep();
    ASSERT_GT(sleeper, 0);
    std::string reused = CExportLanding::RunTag(sleeper);
    // Only the start is changed, so the id still names a live process. The second value is there
    // in case the real start happens to be the first.
    reused.replace(reused.size() - 8, 8, reused.substr(reused.size() - 8) == "11111111" ? "22222222" : "11111111");
    // The same for a maker that runs: whether it is the maker cannot be told.
    std::string liveUnknown = CExportLanding::RunTag(sleeper);
    liveUnknown.replace(liveUnknown.size() - 8, 8, "00000000");
    const std::string live = CExportLanding::RunTag(static_cast<long>(::getpid()));
    std::string foreign = live;
    // Changes the first eight characters and leaves the id and start of this running test as they
    // are. The spare value again makes sure that the result differs.
    foreign.replace(0, 8, foreign.substr(0, 8) == "abcdef01" ? "abcdef02" : "abcdef01");

    struct Case {
        std::string name;
        bool swept;
    };
    // A folder is to go when its id names no process, with or without a known start, or when the
    // process with that id has another start. In the remaining cases it is to stay.
    const Case cases[] = {
        {"ondrell-xtf-" + gone + "-Ab12Cd", true},
        {"ondrell-xtf-" + reused + "-Ab12Cd", true},
        {"ondrell-xtf-" + goneUnknown + "-Ab12Cd", true},
        {"ondrell-xtf-" + liveUnknown + "-Ab12Cd", false},
        {"ondrell-xtf-" + live + "-Ab12Cd", false},
        {"ondrell-xtf-" + foreign + "-Ab12Cd", false},
        // What the host and the id alone named: whose it is cannot be told.
        {"ondrell-xtf-host-" + std::to_string(dead) + "-Ab12Cd", false},
        {"ondrell-xtf-notatag-Ab12Cd", false},
    };
    for (const Case& c : cases) {
        // The file lies two levels down, so the folder goes only if it is removed with everything
        // in it.
        fs::create_directories(temp / c.name / "inner");
        testsupport::WriteFile(temp / c.name / "inner" / "LINE.sds", "x");
    }

    // The waiting child has to live until the command has ended. Killed earlier, it would turn the
    // folder with the unknown start from one to keep into one to sweep.
    const ChildRun run = Export({"pings", xtf.string(), "--out", (dir / "p.csv").string()}, {{"TMPDIR", temp.string()}});
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
    // Checked only after the child is killed and reaped, since a failed ASSERT leaves the test at
    // once and would leave the child behind.
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> left, kept;
    for (const Case& c : cases) {
        EXPECT_EQ(fs::exists(temp / c.name), !c.swept) << c.name;
        if (!c.swept)
            kept.push_back(c.name);
    }
    // The run's own folder went with it.
    for (const auto& e : fs::directory_iterator(temp))
        left.push_back(e.path().filename().string());
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept);
}

// No command writes over an XTF file it reads, --force or not, whatever name takes it there.
TEST(ExportXtfInput, NoCommandReplacesAnXtfFileItReads)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "contractor";
    fs::create_directory(folder);
    const fs::path one = folder / "line1.xtf", two = folder / "line2.xtf";
    xtfbuild::Save(one.string(), Line(xtfbuild::TwoSides(2, 3), kT0, 20, -4.0));
    xtfbuild::Save(two.string(), Line(xtfbuild::TwoSides(2, 3), kT0 + 100.0, 20, -4.0 + 20 * 2e-5));
    const auto asFound = Snapshot(folder);
    struct Case {
        std::vector<std::string> args;
        fs::path refused;
    };
    // Each case brings its output to an input file in another way: through a folder, through a
    // path with a "." in it that differs as text from the file's own, and as the first or second
    // of two named files.
    const Case cases[] = {
        // A re-export into the XTF files' folder: its files take their names.
        {{"xtf", one.string(), "--out", folder.string()}, one},
        {{"pings", folder.string(), "--out", (folder / "." / "line2.xtf").string()}, two},
        {{"targets", one.string(), two.string(), "--format", "csv", "--out", one.string()}, one},
        // A picture of several surveys: the second's file as much as the first's.
        {{"mosaic", one.string(), two.string(), "--out", two.string()}, two},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        SCOPED_TRACE(args.front() + " " + c.refused.string());
        // Without --force a file already in place could be refused merely for existing. With it,
        // only the rule for input files is left to stop the command.
        args.push_back("--force");
        const ChildRun run = Export(args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.refused.filename().string() + "\" is an XTF file the survey was made from, which no export replaces"),
                  std::string::npos)
            << run.err;
        // Compared after each case, so a write is put down to the command that made it.
        EXPECT_TRUE(Snapshot(folder) == asFound) << "an XTF folder was written into";
    }
}

// The same file is read without and with the option. Only the warning tells the two runs apart
// here, as both end with status 0.
TEST(ExportXtfInput, PortNearFirstOptionReadsSuchAWriterWithoutTheWarning)
{
    testsupport::TempDir dir;
    xtfbuild::File f = xtfbuild::TwoSides(2, 3);
    f.portFarFirst = false;
    const fs::path xtf = dir / "near.xtf";
    xtfbuild::Save(xtf.string(), Line(f, kT0, 30, -4.0));
    const std::string warning = "may store the port channel near range first";

    // The window's setting is not the command's: without the option it reads far range first.
    StoreXtfPortOrder(XtfPortOrder::NearRangeFirst);
    const ChildRun plain = Export({"pings", xtf.string(), "--out", (dir / "a.csv").string()});
    // Set back before the first check, so that a failing ASSERT does not leave the near-range
    // setting stored for later tests.
    StoreXtfPortOrder(XtfPortOrder::FarRangeFirst);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_NE(plain.err.find(warning), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("To read it near range first, give --port-near-first."), std::string::npos) << plain.err;

    const ChildRun near = Export({"pings", xtf.string(), "--port-near-first", "--out", (dir / "b.csv").string()});
    ASSERT_EQ(near.status, 0) << near.err;
    EXPECT_EQ(near.err.find(warning), std::string::npos) << near.err;

    // The option is a plain switch, and giving it a value is a wrong command line with status 2.
    const ChildRun usage = Export({"pings", "--port-near-first=yes", xtf.string(), "--out", (dir / "c.csv").string()});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--port-near-first"), std::string::npos) << usage.err;
}

// A target marked in the window on XTF files is the command's too: both read the one survey the
// window keeps beside the files, and the target names the XTF file its ping lies in.
TEST(ExportXtfInput, TheWindowAndTheCommandGiveTheSameTargetsOfTheSameXtf)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "contractor";
    fs::create_directory(folder);
    xtfbuild::Save((folder / "line1.xtf").string(), Line(xtfbuild::TwoSides(2, 3), kT0, 30, -4.0));
    xtfbuild::Save((folder / "line2.xtf").string(), Line(xtfbuild::TwoSides(2, 3), kT0 + 100.0, 30, -4.0 + 30 * 2e-5));
    const fs::path window = dir / "window.csv";
    {
        CSurveyDataManager dm;
        ASSERT_TRUE(dm.OpenForPlayback(folder.string()));
        // The files are read in the background. Element 45 below exists only once enough pings are
        // in, so the test waits for all 60 and for the reader to be done.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() == 60 && dm.IsReaderCaughtUp(); }, 20000));
        TMarker m;
        m.Name = "wreck";
        // With 30 pings in each file, element 45 is ping 15 of line2.xtf. The time and longitude
        // set below are those of the same ping.
        m.SonarElementIndex = 45;
        m.Time = dm.GetSonarElement(45)->pingTime;
        m.Location.SetLatitude(50.0);
        m.Location.SetLongitude(-4.0 + 45 * 2e-5);
        ASSERT_GE(dm.AddMarker(&m), 0);
        CDataManagerTargetSource source(&dm);
        ASSERT_TRUE(CTargetExport(source, TargetExportOptions()).Write(window.string()).ok);
        // Closed before the command is started, so that the command finds the marker in the
        // finished survey and not in one still open.
        dm.CloseSurvey();
    }
    const fs::path command = dir / "command.csv";
    const ChildRun run = Export({"targets", folder.string(), "--format", "csv", "--out", command.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Byte for byte, so the order of columns, the number formats and the line ends must agree too.
    EXPECT_EQ(testsupport::ReadFile(command), testsupport::ReadFile(window));
    const auto rows = Csv(testsupport::ReadFile(command));
    ASSERT_EQ(rows.size(), 2u);
    // The column is looked up by its heading, so the check does not depend on where it stands in
    // the table.
    const auto column = std::find(rows[0].begin(), rows[0].end(), "data_file");
    ASSERT_NE(column, rows[0].end()) << testing::PrintToString(rows[0]);
    EXPECT_EQ(rows[1].at(static_cast<std::size_t>(column - rows[0].begin())), "line2.xtf");
}
