// ondrell-export pings, run as the built program: the rows the core export writes for a
// recorded survey, the rows of a survey the simulator recorded through the recorder, the picks
// of a known seabed in a data file cut mid-packet, and bad input refused with its reason and
// nothing left under PATH.
#include "ExportProgram.h"
#include "app/kit/MessageArgs.h"
#include "data/ReferenceTime.h"
#include "platform/Clock.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "recording/PingsExport.h"
#include "recording/Survey.h"
#include "settings/SonarSettings.h"
#include "sonar/MultimediaTimers.h"
#include "sonar/SimSonarManager.h"
#include "support/SeabedScenes.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using PingsRun = exporttest::ChildRun;

PingsRun Pings(const std::vector<std::string>& args)
{
    return exporttest::Export("pings", args);
}

std::vector<std::string> Rows(const std::string& csv)
{
    std::vector<std::string> rows;
    std::istringstream in(csv);
    std::string line;
    while (std::getline(in, line))
        rows.push_back(line);
    return rows;
}

std::vector<std::string> Cells(std::string row)
{
    if (!row.empty() && row.back() == '\r')
        row.pop_back();
    std::vector<std::string> cells;
    std::string cell;
    std::istringstream in(row);
    while (std::getline(in, cell, ','))
        cells.push_back(cell);
    if (!row.empty() && row.back() == ',')
        cells.emplace_back();
    return cells;
}

// Stands in for the main frame before the simulator: answers its sonar settings.
class CSimFrame : public CWnd {
public:
    CSonarSettings settings;

    CSimFrame() { CreateHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_VORN_GETSONARSETTINGS)
            return MsgResult<WM_VORN_GETSONARSETTINGS>(&settings);
        return msg < WM_USER ? CWnd::WindowProc(msg, w, l) : 1;
    }
};

// The simulator's timers on a tick the test moves, for the length of a test.
class CManualTimers {
public:
    CManualTimers()
    {
        platform::ManualTick::Set(20'000'000);
        platform::SetTickSource(&platform::ManualTick::Read);
        CMultimediaTimers::SetManualMode(true);
    }
    ~CManualTimers()
    {
        CMultimediaTimers::SetManualMode(false);
        platform::SetTickSource(nullptr);
        CReferenceTime().SyncToSystemTime();
    }
    CManualTimers(const CManualTimers&) = delete;
    CManualTimers& operator=(const CManualTimers&) = delete;
    void Advance(std::uint64_t ms) { CMultimediaTimers::AdvanceManual(ms); }
};

} // namespace

// The simulator pinging into a new survey, every fifth ping without its seabed: one row for
// each ping it sent, picks on both sides at its seabed's slant range and none where the seabed
// dropped out, and the altitude used as the source says.
TEST(ExportPings, RowsOfASurveyTheSimulatorRecorded)
{
    testsupport::TempDir dir;
    const fs::path ini = fs::current_path() / "sim_sonar.ini";
    testsupport::WriteFile(ini, "[SEABED]\nALTITUDE=2.01\nDROPOUT_EVERY=5\n");
    const fs::path folder = dir / "survey";
    fs::create_directory(folder);
    std::uint32_t sent = 0;
    {
        CManualTimers timers;
        CReferenceTime().SetTime(1'700'000'000);
        CSimFrame frame;
        SetMainWindow(&frame);
        testsupport::Dialogs().Clear();
        CDataManager dm;
        CSurvey survey;
        survey.SetName("SIM");
        survey.SetFolder(folder.string());
        ASSERT_TRUE(dm.NewSurvey(survey));
        CSimSonarManager sim;
        ASSERT_EQ(sim.Start(&frame, &dm), 1);
        CSonarSettings s;
        s.Mode = 1;
        s.Power = 1;
        s.Range = 10;
        s.RangeDelay = 0;
        s.PingRate = 10;
        s.LeftTransducerIndex = 1;
        s.RightTransducerIndex = 1;
        s.Samples = 2000;
        sim.SendMessage(WM_VORN_SETSONARSETTINGS, MsgW<WM_VORN_SETSONARSETTINGS>(&s), 0);
        timers.Advance(4000);
        sim.Stop();
        sent = sim.GetPingNumber();
        dm.Close();
        SetMainWindow(nullptr);
    }
    fs::remove(ini);
    ASSERT_GE(sent, 40u);

    struct Case {
        const char* source;
        const char* used;   // where the altitude used comes from; "" none
    };
    // The simulator has no altimeter: by default no altitude is used.
    for (const Case c : {Case{"altimeter", ""}, Case{"track", "bottom track"}, Case{"either", "bottom track"}}) {
        SCOPED_TRACE(c.source);
        const fs::path out = dir / (std::string(c.source) + ".csv");
        const PingsRun run = Pings({(folder / "SIM.xvy").string(), "--altitude-source", c.source, "--out", out.string()});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> rows = Rows(testsupport::ReadFile(out));
        ASSERT_EQ(rows.size(), 1u + sent);
        int dropouts = 0;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            SCOPED_TRACE(rows[i]);
            const std::vector<std::string> cells = Cells(rows[i]);
            ASSERT_EQ(cells.size(), 12u);
            EXPECT_EQ(cells[2], std::to_string(i - 1));
            EXPECT_EQ(cells[6], "");
            // The simulator numbers its pings from 1; the fifth, tenth... have no seabed.
            if (i % 5 == 0) {
                ++dropouts;
                EXPECT_EQ(cells[7], "");
                EXPECT_EQ(cells[8], "");
                EXPECT_EQ(cells[9], "held");
            } else {
                ASSERT_FALSE(cells[7].empty());
                ASSERT_FALSE(cells[8].empty());
                // Within two samples of the seabed's slant range.
                EXPECT_NEAR(std::stod(cells[7]), 2.01, 2 * 10.0 / 512);
                EXPECT_NEAR(std::stod(cells[8]), 2.01, 2 * 10.0 / 512);
                EXPECT_EQ(cells[9], "tracked");
            }
            EXPECT_EQ(cells[11], c.used);
            if (*c.used) {
                ASSERT_FALSE(cells[10].empty());
                EXPECT_NEAR(std::stod(cells[10]), 2.01, 2 * 10.0 / 512);
            } else {
                EXPECT_EQ(cells[10], "");
            }
        }
        EXPECT_EQ(dropouts, static_cast<int>(sent) / 5);
    }
}

TEST(ExportPings, WritesTheRowsTheCoreExportWritesForARecordedSurvey)
{
    testsupport::TempDir dir;
    const fs::path folder = dir / "survey";
    fs::create_directory(folder);
    std::string expected;
    {
        CDataManager dm;
        ASSERT_TRUE(sessionsurvey::Record(dm, folder, sessionsurvey::DayTwo::ClockRanOn));
        dm.Close();
        CDataManager reader;
        ASSERT_TRUE(reader.OpenSurvey(sessionsurvey::DocumentPath(folder), SurveyUse::Playback));
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return reader.GetSonarElementCount() >= 2 * sessionsurvey::kPingsPerDay && reader.IsReaderCaughtUp(); },
            20000));
        std::ostringstream csv;
        ASSERT_TRUE(CPingsExport::Write(reader, PingsExportOptions{}, csv, nullptr));
        expected = csv.str();
    }
    const fs::path out = dir / "pings.csv";
    const PingsRun run = Pings({sessionsurvey::DocumentPath(folder), "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(testsupport::ReadFile(out), expected);
    const std::vector<std::string> rows = Rows(expected);
    ASSERT_EQ(rows.size(), 1u + 2 * sessionsurvey::kPingsPerDay);
    // Day 2's first pings come before its first fix: counted, their cells left empty.
    EXPECT_NE(run.err.find("pings without a position"), std::string::npos) << run.err;
    const std::vector<std::string> first = Cells(rows[1]);
    ASSERT_EQ(first.size(), 12u);
    EXPECT_FALSE(first[3].empty());
    // By default the altitude used is the altimeter's, and only where it read.
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> c = Cells(rows[i]);
        ASSERT_EQ(c.size(), 12u);
        EXPECT_EQ(c[10], c[6]);
        EXPECT_EQ(c[11], c[6].empty() ? "" : "altimeter");
    }
}

TEST(ExportPings, APingCutShortIsLeftOutAndTheOthersCarryTheirPicks)
{
    testsupport::TempDir dir;
    seabed::Scene scene{.name = "flat", .pings = 20};
    seabed::Generator gen(scene);
    sdsbuild::Bytes all = sdsbuild::Sync(0, 1700000000);
    for (int i = 0; i < scene.pings; ++i) {
        const seabed::Ping p = gen.Next();
        all.insert(all.end(), p.packet.begin(), p.packet.end());
    }
    // The last ping cut in the middle of its samples, as a recording stopped by a power cut.
    all.resize(all.size() - 1500);
    const fs::path data = dir / "cut.sds";
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                static_cast<std::streamsize>(all.size()));
    const fs::path out = dir / "cut.csv";
    const PingsRun run = Pings({data.string(), "--altitude-source", "track", "--out", out.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("19 pings without a position"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("cut.sds: its last "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" bytes were not a whole packet"), std::string::npos) << run.err;
    const std::vector<std::string> rows = Rows(testsupport::ReadFile(out));
    ASSERT_EQ(rows.size(), 20u);   // the header and the 19 whole pings
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const std::vector<std::string> c = Cells(rows[i]);
        ASSERT_EQ(c.size(), 12u) << rows[i];
        EXPECT_EQ(c[1], "cut.sds");
        EXPECT_EQ(c[2], std::to_string(i - 1));
        EXPECT_NEAR(std::stod(c[7]), 10.0, 0.1);
        EXPECT_NEAR(std::stod(c[8]), 10.0, 0.1);
        EXPECT_EQ(c[9], "tracked");
        EXPECT_EQ(c[11], "bottom track");
    }
}

TEST(ExportPings, BadInputIsRefusedWithItsReasonAndLeavesNothing)
{
    testsupport::TempDir dir;
    seabed::Generator gen(seabed::Scene{.name = "flat", .pings = 3});
    sdsbuild::Bytes all = sdsbuild::Sync(0, 1700000000);
    for (int i = 0; i < 3; ++i) {
        const seabed::Ping p = gen.Next();
        all.insert(all.end(), p.packet.begin(), p.packet.end());
    }
    const fs::path data = dir / "three.sds";
    std::ofstream(data, std::ios::binary).write(reinterpret_cast<const char*>(all.data()),
                                                static_cast<std::streamsize>(all.size()));
    const fs::path existing = dir / "there.csv";
    testsupport::WriteFile(existing, "kept");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        fs::path out;
        int status;
    };
    const std::vector<Case> cases = {
        {"a survey that is not there", {(dir / "none.sds").string()}, dir / "a.csv", 1},
        {"a listed file missing", {data.string(), "--files", "OTHER.SDS"}, dir / "b.csv", 1},
        {"an output that cannot be written", {data.string()}, dir / "no folder" / "c.csv", 1},
        {"an output there without --force", {data.string()}, existing, 1},
        {"a source that is none", {data.string(), "--altitude-source", "sometimes"}, dir / "d.csv", 2},
        {"a sensitivity out of range", {data.string(), "--sensitivity", "400"}, dir / "e.csv", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.push_back("--out");
        args.push_back(c.out.string());
        const PingsRun run = Pings(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_FALSE(run.err.empty());
        if (c.out == existing) {
            EXPECT_EQ(testsupport::ReadFile(existing), "kept");
        } else {
            EXPECT_FALSE(fs::exists(c.out));
        }
    }
    // Nothing else was left beside the outputs: no temporary file.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 2);   // the data file and the file that was there
}
