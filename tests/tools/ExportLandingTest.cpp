// How every command of ondrell-export lands its files, run as the built program: the mode the
// umask gives a new file, what a signal does (ignored under nohup, a TERM taking every
// temporary away), what killed runs left being cleared by the next export, and the system's
// reason when the file size limit stops a write.
#include "ExportProgram.h"
#include "recording/DataManager.h"
#include "recording/ExportLanding.h"
#include "support/SceneGenerator.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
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
        for (const std::string& n : testsupport::FileNames(folder))
            if (fs::path(n).extension() == ".sds")
                files.push_back(n);
    }
    std::vector<std::string> files;   // its data files
};

// The Shapefile set of the targets on the pings of one data file (all: empty) written whole
// into the folder whole of the survey's test folder; the names of the set, as under out.
std::vector<std::string> TargetSet(Survey& s, const fs::path& out, const std::string& file, const char* folder)
{
    const fs::path whole = s.dir / folder;
    fs::remove_all(whole);
    fs::create_directory(whole);
    std::vector<std::string> args = {"targets", s.document.string(), "--format", "shp", "--out",
                                     (whole / out.filename()).string()};
    if (!file.empty())
        args.insert(args.end(), {"--files", file});
    const ChildRun run = Export(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return testsupport::FileNames(whole);
}

// The same export as a child of its own, with --force, held where ONDRELL_LANDING_STOP says.
void StartTargets(QProcess& child, Survey& s, const fs::path& out, const std::string& file, const char* stop)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (*stop)
        environment.insert("ONDRELL_LANDING_STOP", stop);
    child.setProcessEnvironment(environment);
    QStringList args = {"targets", QString::fromStdString(s.document.string()), "--format", "shp", "--force",
                        "--out", QString::fromStdString(out.string())};
    if (!file.empty())
        args << "--files" << QString::fromStdString(file);
    child.start(ONDRELL_EXPORT_PROGRAM, args);
}

// Whether a child stopped itself at the landing's point: its state in /proc is "T". It cannot
// go past that point, so the wait ends there or when the child ends without reaching it.
bool StoppedAtLanding(QProcess& child)
{
    if (!child.waitForStarted(30000))
        return false;
    const std::string stat = "/proc/" + std::to_string(child.processId()) + "/stat";
    for (int waited = 0; waited < 120000 && child.state() == QProcess::Running; waited += 5) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T')
            return true;
        child.waitForFinished(5);
    }
    return false;
}

// Every name of the set under out holding "old", and the export of one file's targets into it
// started as a child and held between its first two renames.
void HoldAtRename(QProcess& child, Survey& s, const fs::path& out, const std::vector<std::string>& names,
                  const std::string& file)
{
    for (const std::string& n : names)
        testsupport::WriteFile(out / n, "old");
    StartTargets(child, s, out / "t.shp", file, "rename");
    ASSERT_TRUE(StoppedAtLanding(child)) << child.readAllStandardError().toStdString();
}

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

// Whether a process waits for a whole-file lock another holds: the system lists its request
// as blocked ("N: -> FLOCK ADVISORY WRITE PID ...").
bool WaitsForALock(qint64 pid)
{
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::string number, arrow, kind, advisory, mode;
        qint64 holder = 0;
        if (words >> number >> arrow >> kind >> advisory >> mode >> holder && arrow == "->" && kind == "FLOCK" &&
            holder == pid)
            return true;
    }
    return false;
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

// Under nohup a hang-up is ignored all through the export; a TERM while the mosaic's file waits
// to land takes that file's temporary away with the rest.
TEST(ExportLanding, AnIgnoredHangUpStaysIgnoredAndATermLeavesNoTemporary)
{
    testsupport::TempDir dir;
    const fs::path sds = MosaicLine(dir.path());
    const fs::path out = dir / "out";
    fs::create_directory(out);
    for (const bool hangUp : {true, false}) {
        SCOPED_TRACE(hangUp ? "hang-up ignored" : "term");
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("ONDRELL_LANDING_STOP", "land");
        child.setProcessEnvironment(environment);
        const QString command = QString(hangUp ? "trap '' HUP; " : "") +
                                "exec \"$0\" mosaic \"$1\" --resolution 0.5 --quiet --force --out \"$2\"";
        child.start("/bin/sh", {"-c", command, ONDRELL_EXPORT_PROGRAM, QString::fromStdString(sds.string()),
                                QString::fromStdString((out / "m.tif").string())});
        ASSERT_TRUE(child.waitForStarted());
        const qint64 pid = child.processId();
        // Held with its file whole and not yet landed.
        ASSERT_TRUE(StoppedAtLanding(child)) << child.readAllStandardError().toStdString();
        EXPECT_FALSE(Hidden(out).empty());
        EXPECT_EQ(Has(SignalMask(pid, "SigIgn"), SIGHUP), hangUp);
        EXPECT_TRUE(Has(SignalMask(pid, "SigCgt"), SIGTERM));
        ::kill(static_cast<pid_t>(pid), hangUp ? SIGHUP : SIGTERM);
        ::kill(static_cast<pid_t>(pid), SIGCONT);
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

// A Shapefile's set killed between two of its renames: the next export into the folder
// completes it before it looks at anything there.
TEST(ExportLanding, ASetKilledBetweenTwoRenamesIsCompletedByTheNextExport)
{
    Survey s;
    testsupport::TempDir out;
    const fs::path shp = out / "t.shp";
    const std::vector<std::string> names = TargetSet(s, shp, "", "whole");
    for (const std::string& n : names)
        testsupport::WriteFile(out / n, "old");

    QProcess child;
    StartTargets(child, s, shp, "", "rename");
    ASSERT_TRUE(StoppedAtLanding(child)) << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(120000));
    // Half of it in place, the journal and the rest of the set beside it.
    int old = 0;
    for (const std::string& n : names)
        old += testsupport::ReadFile(out / n) == "old" ? 1 : 0;
    EXPECT_EQ(old, static_cast<int>(names.size()) - 1);
    EXPECT_EQ(Hidden(out.path()).size(), names.size());

    const ChildRun run = Export({"pings", s.document.string(), "--out", (out / "p.csv").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(Hidden(out.path()).empty());
    for (const std::string& n : names)
        EXPECT_EQ(testsupport::ReadFile(out / n), testsupport::ReadFile(s.dir / "whole" / n)) << n;
}

// A set a killed run left half landed whose roll-forward cannot finish (a folder with files in
// it stands at a name still to land): the next export of that set fails saying the set is half
// replaced and lands nothing over it; once the name is free the next export lands its set whole.
TEST(ExportLanding, AnExportOverASetThatCannotBeMadeWholeSaysSoAndLandsNothing)
{
    Survey s;
    ASSERT_EQ(s.files.size(), 2u);
    const std::vector<std::string> names = TargetSet(s, "t.shp", s.files[0], "first");
    ASSERT_EQ(TargetSet(s, "t.shp", s.files[1], "second"), names);
    testsupport::TempDir out;
    const fs::path shp = out / "t.shp";
    QProcess killed;
    ASSERT_NO_FATAL_FAILURE(HoldAtRename(killed, s, out.path(), names, s.files[0]));
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(120000));
    std::vector<std::string> old;
    for (const std::string& n : names)
        if (testsupport::ReadFile(out / n) == "old")
            old.push_back(n);
    ASSERT_EQ(old.size(), names.size() - 1);
    const std::string held = old.back();
    fs::remove(out / held);
    fs::create_directory(out / held);
    testsupport::WriteFile(out / held / "held", "in the way");

    const ChildRun run = Export({"targets", s.document.string(), "--format", "shp", "--force", "--files",
                                 s.files[1], "--out", shp.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(held), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("is half replaced"), std::string::npos) << run.err;
    for (const std::string& n : names)
        if (testsupport::ReadFile(s.dir / "first" / n) != testsupport::ReadFile(s.dir / "second" / n))
            EXPECT_NE(testsupport::ReadFile(out / n), testsupport::ReadFile(s.dir / "second" / n)) << n;
    EXPECT_FALSE(Hidden(out.path()).empty());

    fs::remove_all(out / held);
    const ChildRun again = Export({"targets", s.document.string(), "--format", "shp", "--force", "--files",
                                   s.files[1], "--out", shp.string()});
    EXPECT_EQ(again.status, 0) << again.err;
    for (const std::string& n : names)
        EXPECT_EQ(testsupport::ReadFile(out / n), testsupport::ReadFile(s.dir / "second" / n)) << n;
    EXPECT_TRUE(Hidden(out.path()).empty());
}

// Two exports of one set into one folder, the first held between two of its renames: the
// second waits on the folder's lock while the first holds its set half landed; once the first
// goes on, or is killed, the second lands its own set whole over the first's completed one, and
// nothing of the first is left to land later.
TEST(ExportLanding, TwoExportsOfOneSetLandOneAfterTheOther)
{
    Survey s;
    ASSERT_EQ(s.files.size(), 2u);
    const std::vector<std::string> names = TargetSet(s, "t.shp", s.files[0], "first");
    ASSERT_EQ(TargetSet(s, "t.shp", s.files[1], "second"), names);
    const fs::path second = s.dir / "second";
    // The two sets differ in their table (their targets' names; both lie on one spot).
    EXPECT_NE(testsupport::ReadFile(s.dir / "first" / "t.dbf"), testsupport::ReadFile(second / "t.dbf"));
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "the first killed" : "the first going on");
        testsupport::TempDir out;
        const fs::path shp = out / "t.shp";
        QProcess first;
        ASSERT_NO_FATAL_FAILURE(HoldAtRename(first, s, out.path(), names, s.files[0]));
        QProcess other;
        StartTargets(other, s, shp, s.files[1], "");
        ASSERT_TRUE(other.waitForStarted());
        // Ends once it waits, or once it ends without waiting.
        bool waited = false;
        for (int ms = 0; ms < 120000 && !waited && other.state() == QProcess::Running; ms += 5) {
            waited = WaitsForALock(other.processId());
            if (!waited)
                other.waitForFinished(5);
        }
        EXPECT_TRUE(waited) << "the second export did not wait: " << other.readAllStandardError().toStdString();
        int old = 0;
        for (const std::string& n : names)
            old += testsupport::ReadFile(out / n) == "old" ? 1 : 0;
        EXPECT_EQ(old, static_cast<int>(names.size()) - 1);

        if (killed)
            first.kill();
        else
            ::kill(static_cast<pid_t>(first.processId()), SIGCONT);
        ASSERT_TRUE(first.waitForFinished(120000));
        if (!killed) {
            EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
        }
        ASSERT_TRUE(other.waitForFinished(120000));
        EXPECT_EQ(other.exitCode(), 0) << other.readAllStandardError().toStdString();

        EXPECT_TRUE(Hidden(out.path()).empty());
        for (const std::string& n : names)
            EXPECT_EQ(testsupport::ReadFile(out / n), testsupport::ReadFile(second / n)) << n;
        // The next export finds nothing of the first to land.
        const ChildRun run = Export({"pings", s.document.string(), "--out", (out / "p.csv").string()});
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& n : names)
            EXPECT_EQ(testsupport::ReadFile(out / n), testsupport::ReadFile(second / n)) << n;
    }
}

// What killed runs left beside the name: their temporaries go, a live run's stay, and a set
// whose landing was cut short is completed before anything is said of the name.
TEST(ExportLanding, TheNextExportClearsWhatKilledRunsLeft)
{
    Survey s;
    testsupport::TempDir out;
    const std::string gone = CExportLanding::RunTag(GonePid());
    const std::string alive = CExportLanding::RunTag(static_cast<long>(::getpid()));
    const std::string stale[] = {
        ".p.csv." + gone + "-0.part",
        "..m.tif." + gone + "-0.part.Ab12Cd",
    };
    const std::string live = ".p.csv." + alive + "-9.part";
    for (const std::string& n : stale)
        testsupport::WriteFile(out / n, "left");
    testsupport::WriteFile(out / live, "being written");

    // A Shapefile's set killed between its renames: the .shp is new, the rest still staged.
    testsupport::WriteFile(out / "t.shp", "new shp");
    testsupport::WriteFile(out / "t.dbf", "old dbf");
    const std::string dbfTemp = ".t.dbf." + gone + "-2.part";
    testsupport::WriteFile(out / dbfTemp, "new dbf");
    std::string list;
    for (const auto& [temp, name] : {std::pair<std::string, std::string>{".t.shp." + gone + "-1.part", "t.shp"},
                                     {dbfTemp, "t.dbf"}})
        list += temp + '\0' + name + '\0';
    list += std::string("$") + '\0';
    testsupport::WriteFile(out / (".t.shp." + gone + "-3.landing"), list);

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

// No command replaces a survey's own files, --force or not, and each says what the file is.
TEST(ExportLanding, NoCommandReplacesTheSurveysOwnFiles)
{
    Survey s;
    const fs::path plan = s.folder / (s.document.stem().string() + ".plan.geojson");
    const fs::path events = s.folder / (s.document.stem().string() + ".lines.xml");
    testsupport::WriteFile(plan, "the kept plan");
    testsupport::WriteFile(events, "the line events");
    const std::string area = "50,0;50,0.01;50.01,0.01;50.01,0";
    struct Case {
        const char* program;
        std::vector<std::string> args;
        fs::path out;
        const char* what;
    };
    const Case cases[] = {
        {ONDRELL_EXPORT_PROGRAM, {"targets", s.document.string(), "--format", "geojson"}, plan, "the survey's plan"},
        {ONDRELL_EXPORT_PROGRAM, {"pings", s.document.string()}, events, "the survey's line events"},
        {ONDRELL_EXPORT_PROGRAM, {"pings", s.document.string()}, s.document, "the survey's document"},
        {ONDRELL_PLAN_PROGRAM, {"block", "--area", area, "--heading", "0", "--spacing", "100"}, plan, "plan"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.out.string());
        const std::string before = testsupport::ReadFile(c.out);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--force", "--out", c.out.string()});
        const ChildRun run = exporttest::Run(c.program, args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.what), std::string::npos) << run.err;
        EXPECT_EQ(testsupport::ReadFile(c.out), before);
    }
}
