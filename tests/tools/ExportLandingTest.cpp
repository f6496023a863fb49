// How every command of ondrell-export lands its files, run as the built program: the mode the
// umask gives a new file, what a signal does (ignored under nohup, a TERM taking every
// temporary away), what killed runs left being cleared by the next export, and the system's
// reason when the file size limit stops a write.
#include "ExportProgram.h"
#include "recording/DataManager.h"
#include "support/SceneGenerator.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using exporttest::ChildRun;
using exporttest::Export;

// A survey of two data files with a target on each day.
struct Survey {
    testsupport::TempDir dir;
    fs::path folder = dir / "survey";
    fs::path document = sessionsurvey::DocumentPath(folder);

    Survey()
    {
        fs::create_directory(folder);
        CDataManager dm;
        EXPECT_TRUE(sessionsurvey::Record(dm, folder, sessionsurvey::DayTwo::ClockRanOn));
        for (int ping : {40, sessionsurvey::kPingsPerDay + 60}) {
            TMarker m;
            m.Name = "T" + std::to_string(ping);
            m.SonarElementIndex = ping;
            m.Time = dm.GetSonarElement(ping)->pingTime;
            m.Location.SetLatitude(52.5);
            m.Location.SetLongitude(4.25);
            EXPECT_GE(dm.AddMarker(&m), 0);
        }
        dm.Close();
    }
};

// A line long enough that its mosaic's file takes a while to write.
fs::path MosaicLine(const fs::path& dir)
{
    scene::CScene s = scene::NorthEastLine(60);
    const fs::path sds = dir / "LINE.sds";
    CDataManager dm;
    EXPECT_TRUE(s.Open(dm, sds));
    dm.Close();
    return sds;
}

class Umask {
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }

private:
    mode_t m_old;
};

// A process id no process has any more.
long GonePid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

std::vector<std::string> Hidden(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const std::string& n : testsupport::FileNames(folder))
        if (n[0] == '.')
            names.push_back(n);
    return names;
}

// The signal mask a process shows in /proc for its line (SigIgn, SigCgt).
unsigned long long SignalMask(qint64 pid, const std::string& line)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(status, l);)
        if (l.rfind(line + ":", 0) == 0)
            return std::stoull(l.substr(line.size() + 1), nullptr, 16);
    return 0;
}

bool Has(unsigned long long mask, int signal)
{
    return (mask >> (signal - 1)) & 1;
}

} // namespace

TEST(ExportLanding, EveryFileOfEveryCommandHasTheModeTheUmaskGives)
{
    Survey s;
    struct Mask {
        mode_t umask;
        mode_t mode;
    };
    for (const Mask m : {Mask{022, 0644}, Mask{002, 0664}}) {
        SCOPED_TRACE(m.umask);
        Umask mask(m.umask);
        testsupport::TempDir out;
        const std::string survey = s.document.string();
        const std::vector<std::vector<std::string>> runs = {
            {"xtf", survey, "--split", "--out", (out / "XTF").string()},
            {"pings", survey, "--out", (out / "pings.csv").string()},
            {"mosaic", survey, "--resolution", "1", "--out", (out / "mosaic.tif").string()},
            {"targets", survey, "--format", "csv", "--out", (out / "t.csv").string()},
            {"targets", survey, "--format", "kml", "--track", "--out", (out / "t.kml").string()},
            {"targets", survey, "--format", "kmz", "--out", (out / "t.kmz").string()},
            {"targets", survey, "--format", "geojson", "--track", "--coverage", "--out", (out / "t.geojson").string()},
            {"targets", survey, "--format", "gpkg", "--out", (out / "t.gpkg").string()},
            {"targets", survey, "--format", "shp", "--out", (out / "t.shp").string()},
        };
        for (const auto& args : runs) {
            const ChildRun run = Export(args);
            EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
        }
        int files = 0;
        for (const auto& e : fs::recursive_directory_iterator(out.path())) {
            if (!e.is_regular_file())
                continue;
            ++files;
            struct stat st {};
            ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, m.mode) << e.path();
        }
        // Two XTF files, the CSV, the GeoTIFF, and 1 + 1 + 1 + 4 + 1 + 5 target files.
        EXPECT_EQ(files, 17);
    }
}

// Under nohup a hang-up is ignored all through the export; a TERM while the mosaic's file is
// written takes that file's temporary away with the rest.
TEST(ExportLanding, AnIgnoredHangUpStaysIgnoredAndATermLeavesNoTemporary)
{
    testsupport::TempDir dir;
    const fs::path sds = MosaicLine(dir.path());
    const fs::path out = dir / "out";
    fs::create_directory(out);
    for (const bool hangUp : {true, false}) {
        SCOPED_TRACE(hangUp ? "hang-up ignored" : "term");
        QProcess child;
        const QString command = QString(hangUp ? "trap '' HUP; " : "") +
                                "exec \"$0\" mosaic \"$1\" --resolution 0.03 --quiet --force --out \"$2\"";
        child.start("/bin/sh", {"-c", command, ONDRELL_EXPORT_PROGRAM, QString::fromStdString(sds.string()),
                                QString::fromStdString((out / "m.tif").string())});
        ASSERT_TRUE(child.waitForStarted());
        const qint64 pid = child.processId();
        // Until the file phase: a temporary with bytes in it.
        bool writing = false;
        while (!writing && child.state() == QProcess::Running) {
            for (const std::string& n : Hidden(out)) {
                std::error_code ec;
                writing = writing || fs::file_size(out / n, ec) > 0;
            }
            // Also what tells the loop the child ended.
            child.waitForFinished(1);
        }
        ASSERT_TRUE(writing) << "the export ended before its file was written";
        EXPECT_EQ(Has(SignalMask(pid, "SigIgn"), SIGHUP), hangUp);
        EXPECT_TRUE(Has(SignalMask(pid, "SigCgt"), SIGTERM));
        ::kill(static_cast<pid_t>(pid), hangUp ? SIGHUP : SIGTERM);
        ASSERT_TRUE(child.waitForFinished(120000));
        if (hangUp) {
            EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardError().toStdString();
            EXPECT_EQ(testsupport::FileNames(out), std::vector<std::string>{"m.tif"});
        } else {
            EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
            EXPECT_EQ(testsupport::FileNames(out), std::vector<std::string>{"m.tif"}) << "a temporary was left";
        }
    }
}

// What killed runs left beside the name: their temporaries go, a live run's stay, and a set
// whose landing was cut short is completed before anything is said of the name.
TEST(ExportLanding, TheNextExportClearsWhatKilledRunsLeft)
{
    Survey s;
    testsupport::TempDir out;
    const long gone = GonePid();
    const long alive = static_cast<long>(::getpid());
    const std::string stale[] = {
        ".p.csv." + std::to_string(gone) + "-0.part",
        "..m.tif." + std::to_string(gone) + "-0.part.Ab12Cd",
    };
    const std::string live = ".p.csv." + std::to_string(alive) + "-9.part";
    for (const std::string& n : stale)
        testsupport::WriteFile(out / n, "left");
    testsupport::WriteFile(out / live, "being written");

    // A Shapefile's set killed between its renames: the .shp is new, the rest still staged.
    testsupport::WriteFile(out / "t.shp", "new shp");
    testsupport::WriteFile(out / "t.dbf", "old dbf");
    const std::string dbfTemp = ".t.dbf." + std::to_string(gone) + "-2.part";
    testsupport::WriteFile(out / dbfTemp, "new dbf");
    std::string list;
    for (const auto& [temp, name] : {std::pair<std::string, std::string>{".t.shp." + std::to_string(gone) + "-1.part", "t.shp"},
                                     {dbfTemp, "t.dbf"}})
        list += (out / temp).string() + '\0' + (out / name).string() + '\0';
    list += std::string("$") + '\0';
    testsupport::WriteFile(out / (".t.shp." + std::to_string(gone) + "-3.landing"), list);

    // Refused without --force, but the set it finds is the new one whole.
    ChildRun run = Export({"targets", s.document.string(), "--format", "shp", "--out", (out / "t.shp").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testsupport::ReadFile(out / "t.shp"), "new shp");
    EXPECT_EQ(testsupport::ReadFile(out / "t.dbf"), "new dbf");

    run = Export({"pings", s.document.string(), "--out", (out / "p.csv").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Hidden(out.path()), std::vector<std::string>{live});
}

TEST(ExportLanding, AWriteStoppedByTheFileSizeLimitGivesTheSystemsReasonAndThePathAskedFor)
{
    Survey s;
    testsupport::TempDir dir;
    const fs::path sds = MosaicLine(dir.path());
    struct Case {
        const char* name;
        std::vector<std::string> args;
        fs::path out;
    };
    const Case cases[] = {
        {"pings", {"pings", s.document.string()}, dir / "p.csv"},
        {"mosaic", {"mosaic", sds.string(), "--resolution", "0.1"}, dir / "m.tif"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", c.out.string()});
        ChildRun run;
        {
            testsupport::FileSizeLimit full(4096);
            run = Export(args);
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.out.string() + (c.out.extension() == ".csv" ? "\"" : ":")), std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find(".part"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(c.out));
        EXPECT_TRUE(Hidden(dir.path()).empty());
    }
}
