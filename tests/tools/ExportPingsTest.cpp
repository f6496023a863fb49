// ondrell-export pings, run as the built program: the rows the core export writes for a
// recorded survey, the picks of a known seabed in a data file cut mid-packet, and bad input
// refused with its reason and nothing left under PATH.
#include "recording/DataManager.h"
#include "recording/PingsExport.h"
#include "support/SeabedScenes.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct PingsRun {
    int status = -1;
    std::string err;
};

PingsRun Pings(const std::vector<std::string>& args)
{
    QProcess child;
    QStringList list{"pings"};
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    child.start(ONDRELL_EXPORT_PROGRAM, list);
    PingsRun run;
    if (!child.waitForStarted(30000) || !child.waitForFinished(120000)) {
        ADD_FAILURE() << "ondrell-export did not run to its end";
        child.kill();
        child.waitForFinished();
        return run;
    }
    run.status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.err = child.readAllStandardError().toStdString();
    return run;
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

} // namespace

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
