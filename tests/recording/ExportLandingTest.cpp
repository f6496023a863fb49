// A set of files landed as every export lands them: in place together with the umask's mode,
// and a landing a kill cut short before its list was whole undone by the next export.
#include "recording/ExportLanding.h"
#include "support/BoundedChild.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The tag of a run whose process is gone: a child that ended and was reaped.
std::string GoneTag()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return CExportLanding::RunTag(child);
}

// A journal's bytes: each (temporary, name) pair NUL-ended, then "$" when whole.
std::string Journal(const std::vector<std::pair<std::string, std::string>>& pairs, bool whole = true)
{
    std::string list;
    for (const auto& [temporary, name] : pairs)
        list += temporary + '\0' + name + '\0';
    if (whole)
        list += std::string("$") + '\0';
    return list;
}

// The set t.shp, t.dbf as a run with tag left it killed between its two renames: t.shp new,
// t.dbf old with its new bytes still staged.
void HalfLanded(const fs::path& dir, const std::string& tag)
{
    testsupport::WriteFile(dir / "t.shp", "new shp");
    testsupport::WriteFile(dir / "t.dbf", "old dbf");
    testsupport::WriteFile(dir / (".t.dbf." + tag + "-2.part"), "new dbf");
    testsupport::WriteFile(dir / (".t.shp." + tag + "-3.landing"),
                           Journal({{".t.shp." + tag + "-1.part", "t.shp"}, {".t.dbf." + tag + "-2.part", "t.dbf"}}));
}

} // namespace

TEST(ExportLanding, ASetLandsWholeAndALandingCutShortBeforeItsListWasWholeIsUndone)
{
    testsupport::TempDir dir;
    const std::vector<std::string> names = {"t.shp", "t.shx", "t.dbf"};
    for (const std::string& n : names)
        testsupport::WriteFile(dir / n, "old " + n);

    // Killed while writing its journal: the old set stands, the new temporaries go.
    const std::string gone = GoneTag();
    testsupport::WriteFile(dir / (".t.shx." + gone + "-1.part"), "new t.shx");
    testsupport::WriteFile(dir / (".t.shp." + gone + "-2.landing"), Journal({{".t.shx." + gone + "-1.part", "t.shx"}}, false));
    EXPECT_EQ(CExportLanding::SweepFolder(dir.path().string()), 2);
    EXPECT_EQ(testsupport::FileNames(dir.path()), (std::vector<std::string>{"t.dbf", "t.shp", "t.shx"}));
    EXPECT_EQ(testsupport::ReadFile(dir / "t.shx"), "old t.shx");

    const mode_t old = ::umask(027);
    {
        CExportLanding landing;
        for (const std::string& n : names) {
            std::string temporary;
            int error = 0;
            ASSERT_TRUE(landing.Stage((dir / n).string(), &temporary, &error)) << std::strerror(error);
            testsupport::WriteFile(temporary, "new " + n);
            EXPECT_EQ(testsupport::ReadFile(dir / n), "old " + n);
        }
        std::string failed;
        int error = 0;
        ASSERT_TRUE(landing.Land(&failed, &error)) << failed << ": " << std::strerror(error);
    }
    ::umask(old);
    EXPECT_EQ(testsupport::FileNames(dir.path()), (std::vector<std::string>{"t.dbf", "t.shp", "t.shx"}));
    for (const std::string& n : names) {
        EXPECT_EQ(testsupport::ReadFile(dir / n), "new " + n);
        struct stat st {};
        ASSERT_EQ(::stat((dir / n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << n;
    }

    // Abandoned: nothing of it stays, nothing is replaced.
    {
        CExportLanding landing;
        std::string temporary;
        int error = 0;
        ASSERT_TRUE(landing.Stage((dir / "t.shp").string(), &temporary, &error));
        testsupport::WriteFile(temporary, "never");
    }
    EXPECT_EQ(testsupport::FileNames(dir.path()), (std::vector<std::string>{"t.dbf", "t.shp", "t.shx"}));
    EXPECT_EQ(testsupport::ReadFile(dir / "t.shp"), "new t.shp");
}

// A journal is obeyed only within its folder and for its own run's temporaries: whatever else
// it names stays as it is, and the journal goes.
TEST(ExportLanding, AJournalLandsOnlyItsOwnRunsTemporariesWithinItsFolder)
{
    const std::string gone = GoneTag();
    const std::string other = GoneTag();
    struct Case {
        const char* what;
        std::string temporary;   // as the journal names it
        std::string name;
    };
    testsupport::TempDir outside;
    const fs::path victim = outside / "victim.txt";
    const std::string own = ".t.dbf." + gone + "-2.part";
    // The run's own temporary for a name that leads out of the folder: only the name's own
    // check stops it.
    const std::string up = ".victim.txt." + gone + "-2.part";
    const Case cases[] = {
        {"an absolute path", (outside / own).string(), (outside / "victim.txt").string()},
        {"a name outside the folder", own, "../victim.txt"},
        {"its own temporary for a name in the folder above", up, "../victim.txt"},
        {"its own temporary for a name in a folder below", ".t.dbf." + gone + "-2.part", "sub/t.dbf"},
        {"a file that is no temporary", "notes.txt", "t.dbf"},
        {"another run's temporary", ".t.dbf." + other + "-2.part", "t.dbf"},
        {"its temporary for another name", own, "t.shx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path dir = outside / "folder";
        fs::remove_all(dir);
        fs::create_directories(dir / "sub");
        testsupport::WriteFile(victim, "victim");
        testsupport::WriteFile(outside / own, "staged outside");
        testsupport::WriteFile(dir / "t.dbf", "old dbf");
        testsupport::WriteFile(dir / "sub" / "t.dbf", "old dbf below");
        testsupport::WriteFile(dir / "notes.txt", "notes");
        for (const std::string& t : {own, ".t.dbf." + other + "-2.part", up})
            testsupport::WriteFile(dir / t, "new dbf");
        testsupport::WriteFile(dir / (".t.dbf." + gone + "-3.landing"), Journal({{c.temporary, c.name}}));
        CExportLanding::SweepFolder(dir.string());
        EXPECT_EQ(testsupport::ReadFile(victim), "victim");
        EXPECT_EQ(testsupport::ReadFile(outside / own), "staged outside");
        EXPECT_EQ(testsupport::ReadFile(dir / "t.dbf"), "old dbf");
        EXPECT_EQ(testsupport::ReadFile(dir / "sub" / "t.dbf"), "old dbf below");
        EXPECT_EQ(testsupport::ReadFile(dir / "notes.txt"), "notes");
        EXPECT_EQ(testsupport::FileNames(dir), (std::vector<std::string>{"notes.txt", "sub", "t.dbf"}));
    }
}

// A folder copied while a set lay half landed in it: each copy is completed on its own, and
// the next export into the copy leaves the original as it was.
TEST(ExportLanding, AHalfLandedSetIsCompletedInTheFolderItLiesIn)
{
    testsupport::TempDir dir;
    const fs::path original = dir / "original";
    const fs::path copy = dir / "copy";
    fs::create_directory(original);
    HalfLanded(original, GoneTag());
    fs::copy(original, copy);

    CExportLanding::SweepFolder(copy.string());
    EXPECT_EQ(testsupport::FileNames(copy), (std::vector<std::string>{"t.dbf", "t.shp"}));
    EXPECT_EQ(testsupport::ReadFile(copy / "t.dbf"), "new dbf");
    EXPECT_EQ(testsupport::ReadFile(original / "t.dbf"), "old dbf");
    EXPECT_EQ(testsupport::FileNames(original).size(), 4u);

    CExportLanding::SweepFolder(original.string());
    EXPECT_EQ(testsupport::FileNames(original), (std::vector<std::string>{"t.dbf", "t.shp"}));
    EXPECT_EQ(testsupport::ReadFile(original / "t.dbf"), "new dbf");
}

// Whose a file is, told from its name: a process id now used by another process is a run that
// is over; another machine's live files stay until a day old; what only looks like a temporary,
// and what is no file a run wrote (a FIFO, a journal of a size none has), is never touched nor
// read to the end.
TEST(ExportLanding, TheSweepTellsWhoseAFileIsAndTouchesNothingElse)
{
    testsupport::TempDir dir;
    // A live process under a tag its start does not match: its id was reused.
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::pause();
        ::_exit(0);
    }
    std::string reused = CExportLanding::RunTag(sleeper);
    reused.replace(reused.size() - 8, 8, reused.substr(reused.size() - 8) == "11111111" ? "22222222" : "11111111");
    HalfLanded(dir.path(), reused);
    testsupport::WriteFile(dir / (".p.csv." + reused + "-5.part"), "left");

    std::string foreign = CExportLanding::RunTag(static_cast<long>(::getpid()));
    foreign.replace(0, 8, foreign.substr(0, 8) == "abcdef01" ? "abcdef02" : "abcdef01");
    const std::string foreignLive = ".q.csv." + foreign + "-1.part";
    const std::string foreignOld = ".r.csv." + foreign + "-2.part";
    testsupport::WriteFile(dir / foreignLive, "being written elsewhere");
    testsupport::WriteFile(dir / foreignOld, "left elsewhere");
    fs::last_write_time(dir / foreignOld, fs::file_time_type::clock::now() - std::chrono::hours(49));

    const std::string gone = GoneTag();
    const std::string userFiles[] = {".notes.20240101-1.part", ".t.shp.12345-1.part"};
    for (const std::string& n : userFiles)
        testsupport::WriteFile(dir / n, "the user's");
    const std::string fifo = ".f.shp." + gone + "-1.landing";
    ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
    const std::string huge = ".h.shp." + gone + "-2.landing";
    {
        std::ofstream(dir / huge).put('x');
        fs::resize_file(dir / huge, std::uintmax_t(4) << 30);
    }

    // In a child bounded in time and memory: a FIFO opened to be read waits for a writer, and
    // a journal read whole without its limit would take gigabytes.
    EXPECT_TRUE(testsupport::RunBounded([&] { CExportLanding::SweepFolder(dir.path().string()); },
                                        std::chrono::seconds(20), 256));
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);

    EXPECT_EQ(testsupport::ReadFile(dir / "t.dbf"), "new dbf");
    std::vector<std::string> left = {".notes.20240101-1.part", ".t.shp.12345-1.part", foreignLive, fifo, huge,
                                     "t.dbf", "t.shp"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(testsupport::FileNames(dir.path()), left);
}

// Temporaries are made new: one the name already holds (a link planted there) is passed over,
// and the export's bytes never go where the link points.
TEST(ExportLanding, ATemporaryIsAlwaysANewFile)
{
    testsupport::TempDir dir;
    const fs::path victim = dir / "victim.txt";
    testsupport::WriteFile(victim, "victim");
    const std::string path = (dir / "p.csv").string();
    std::string temporary;
    int error = 0;
    // The next counter: the one after a temporary made and given up.
    {
        CExportLanding probe;
        ASSERT_TRUE(probe.Stage(path, &temporary, &error));
    }
    const std::size_t dash = temporary.rfind('-');
    const unsigned next = static_cast<unsigned>(std::stoul(temporary.substr(dash + 1))) + 1;
    const std::string stem = temporary.substr(0, dash + 1);
    for (unsigned n = next; n < next + 3; ++n)
        fs::create_symlink(victim, stem + std::to_string(n) + ".part");

    CExportLanding landing;
    ASSERT_TRUE(landing.Stage(path, &temporary, &error)) << std::strerror(error);
    EXPECT_EQ(temporary, stem + std::to_string(next + 3) + ".part");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temporary)));
    testsupport::WriteFile(temporary, "export");
    std::string failed;
    ASSERT_TRUE(landing.Land(&failed, &error)) << failed;
    EXPECT_EQ(testsupport::ReadFile(victim), "victim");
    EXPECT_EQ(testsupport::ReadFile(dir / "p.csv"), "export");
}

// The hidden files of a folder: temporaries and journals.
static std::vector<std::string> Hidden(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const std::string& n : testsupport::FileNames(folder))
        if (n[0] == '.')
            names.push_back(n);
    return names;
}

// A rename that keeps failing after the first of a set: the run names the file and says the set
// is half replaced; every roll-forward keeps the journal and what it names; no later run of the
// set lands over it, while another file lands beside it.
TEST(ExportLanding, ASetThatCannotBeCompletedKeepsItsJournalAndNothingLandsOverIt)
{
    testsupport::TempDir dir;
    const std::string first = (dir / "t.shp").string();
    // No file may carry a name this long: its temporary can be made, its rename fails.
    const std::string second = (dir / (std::string(300, 'b') + ".dbf")).string();
    struct Run {
        bool landed;
        std::string failed;
        int error = 0;
        std::string half;
    };
    auto land = [&](const std::string& bytes) {
        CExportLanding landing;
        Run run{};
        for (const std::string& path : {first, second}) {
            std::string temporary;
            EXPECT_TRUE(landing.Stage(path, &temporary, &run.error)) << std::strerror(run.error);
            testsupport::WriteFile(temporary, bytes);
        }
        run.landed = landing.Land(&run.failed, &run.error);
        run.half = landing.HalfReplaced();
        return run;
    };
    testsupport::WriteFile(first, "old");

    Run run = land("run 1");
    EXPECT_FALSE(run.landed);
    EXPECT_EQ(run.failed, second);
    EXPECT_EQ(run.error, ENAMETOOLONG);
    EXPECT_NE(run.half.find("half replaced"), std::string::npos) << run.half;
    EXPECT_EQ(testsupport::ReadFile(first), "run 1");
    const std::vector<std::string> left = Hidden(dir.path());
    EXPECT_EQ(left.size(), 2u);   // the journal and the .dbf's temporary

    CExportLanding::SweepFolder(dir.path().string());
    EXPECT_EQ(Hidden(dir.path()), left);

    run = land("run 2");
    EXPECT_FALSE(run.landed);
    EXPECT_EQ(run.failed, second);
    EXPECT_EQ(run.error, ENAMETOOLONG);
    EXPECT_NE(run.half.find("half replaced"), std::string::npos) << run.half;
    EXPECT_EQ(testsupport::ReadFile(first), "run 1");
    EXPECT_EQ(Hidden(dir.path()), left);

    CExportLanding other;
    std::string temporary, failed;
    int error = 0;
    ASSERT_TRUE(other.Stage((dir / "p.csv").string(), &temporary, &error));
    testsupport::WriteFile(temporary, "pings");
    EXPECT_TRUE(other.Land(&failed, &error)) << failed << ": " << std::strerror(error);
    EXPECT_TRUE(other.HalfReplaced().empty());
    EXPECT_EQ(testsupport::ReadFile(dir / "p.csv"), "pings");
}

// A killed run's set whose roll-forward is stopped by a name that cannot be replaced (a folder
// with files in it, which stops root too): what can land lands, the journal and the stopped
// temporary stay whatever run made them, and the set is completed once the name is free.
TEST(ExportLanding, ARollForwardThatCannotFinishIsCompletedOnceItCan)
{
    testsupport::TempDir dir;
    const std::string gone = GoneTag();
    testsupport::WriteFile(dir / "t.shp", "new shp");
    fs::create_directory(dir / "t.shx");
    testsupport::WriteFile(dir / "t.shx" / "held", "in the way");
    testsupport::WriteFile(dir / "t.dbf", "old dbf");
    const std::string shx = ".t.shx." + gone + "-2.part", dbf = ".t.dbf." + gone + "-3.part";
    const std::string journal = ".t.shp." + gone + "-4.landing";
    testsupport::WriteFile(dir / shx, "new shx");
    testsupport::WriteFile(dir / dbf, "new dbf");
    testsupport::WriteFile(dir / journal, Journal({{".t.shp." + gone + "-1.part", "t.shp"}, {shx, "t.shx"}, {dbf, "t.dbf"}}));

    for (int sweep = 0; sweep < 2; ++sweep) {
        SCOPED_TRACE(sweep);
        CExportLanding::SweepFolder(dir.path().string());
        EXPECT_EQ(testsupport::ReadFile(dir / "t.dbf"), "new dbf");
        std::vector<std::string> kept = {journal, shx};
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(Hidden(dir.path()), kept);
    }
    // A set of the same names lands nothing and says the set is half replaced, the folder in
    // the way named.
    {
        CExportLanding landing;
        std::string temporary, failed;
        int error = 0;
        for (const char* name : {"t.shp", "t.shx"}) {
            ASSERT_TRUE(landing.Stage((dir / name).string(), &temporary, &error));
            testsupport::WriteFile(temporary, "newer");
        }
        EXPECT_FALSE(landing.Land(&failed, &error));
        EXPECT_EQ(failed, (dir / "t.shx").string());
        EXPECT_NE(landing.HalfReplaced().find("half replaced"), std::string::npos) << landing.HalfReplaced();
        landing.Abandon();
        EXPECT_EQ(testsupport::ReadFile(dir / "t.shp"), "new shp");
    }
    fs::remove_all(dir / "t.shx");
    CExportLanding::SweepFolder(dir.path().string());
    EXPECT_EQ(testsupport::FileNames(dir.path()), (std::vector<std::string>{"t.dbf", "t.shp", "t.shx"}));
    EXPECT_EQ(testsupport::ReadFile(dir / "t.shx"), "new shx");
}
