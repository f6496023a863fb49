// The per-process folders of the test programs: a process killed on purpose leaves its own,
// and the next start removes it, never the folder of a process still running.
#include "platform/Paths.h"
#include "support/ProcessFolder.h"
#include "support/TestSupport.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kChildEnv = "ONDRELL_PROCESS_FOLDER_CHILD";
constexpr const char* kPrefix = "ondrell-proc-";

struct Child {
    pid_t pid = 0;
    int status = -1;
};

// Runs this program's child test with tmp as its temporary folder; ending abruptly or not.
Child RunChild(const fs::path& tmp, bool abruptly)
{
    std::string program = platform::ProgramPath().string();
    std::string filter = "--gtest_filter=ProcessFolderChild.*";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0 && std::strncmp(*e, kChildEnv, std::strlen(kChildEnv)) != 0)
            env.emplace_back(*e);
    env.push_back("TMPDIR=" + tmp.string());
    if (abruptly)
        env.push_back(std::string(kChildEnv) + "=1");
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {program.data(), filter.data(), nullptr};
    Child child;
    // The child's own report would count as this test's: ctest takes a "SKIPPED" in the output
    // of the normal start for this test skipped.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return child;
    waitpid(child.pid, &child.status, 0);
    return child;
}

// The names of the folders of test processes in a folder.
std::vector<std::string> ProcessFolders(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (const std::string name = entry.path().filename().string(); name.rfind(kPrefix, 0) == 0 && entry.is_directory())
            out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Started only by the test below, in a child process: it ends as a killed test does, with no
// clean-up at all.
TEST(ProcessFolderChild, EndsWithoutCleaningUp)
{
    if (!std::getenv(kChildEnv))
        GTEST_SKIP() << "run by ProcessFolder tests in a child process";
    std::_Exit(0);
}

TEST(ProcessFolder, AStartRemovesTheFoldersOfProcessesThatAreGoneAndNoOthers)
{
    testsupport::TempDir dir;
    // The folder of a test program running beside: this process's.
    const fs::path live = testsupport::MakeProcessFolder(dir.path(), kPrefix);
    ASSERT_FALSE(live.empty());
    testsupport::WriteFile(live / "kept", "x");

    const Child abrupt = RunChild(dir.path(), true);
    ASSERT_TRUE(WIFEXITED(abrupt.status) && WEXITSTATUS(abrupt.status) == 0) << abrupt.status;
    std::vector<std::string> left = ProcessFolders(dir.path());
    ASSERT_EQ(left.size(), 2u);
    const auto ours = std::find(left.begin(), left.end(), live.filename().string());
    ASSERT_NE(ours, left.end());
    left.erase(ours);
    EXPECT_EQ(testsupport::ProcessOfFolder(left[0], kPrefix), abrupt.pid) << left[0];

    // Names of the gone child's process: of its form, or only like it. The same number in
    // another PID namespace may be a process running there, which this one cannot see.
    const std::string pid = kPrefix + std::to_string(abrupt.pid);
    const std::string gone = pid + "-ns" + testsupport::PidNamespace();
    const std::string otherNamespace = pid + "-ns" + (testsupport::PidNamespace() == "1" ? "2" : "1");
    const struct {
        std::string name;
        bool folder;
        bool removed;
    } others[] = {
        {gone, true, true},
        {gone + "-other", true, true},
        {gone + "x", true, false},
        {gone + "-file", false, false},   // not a folder
        {"ondrell-fuzz-" + std::to_string(abrupt.pid), true, false},
        {std::string(kPrefix) + "AbC123", true, false},   // no process named
        {otherNamespace, true, false},
        {otherNamespace + "-other", true, false},
        {pid, true, false},   // no namespace named
    };
    for (const auto& o : others) {
        if (o.folder)
            fs::create_directory(dir / o.name);
        else
            testsupport::WriteFile(dir / o.name, "x");
    }

    const Child normal = RunChild(dir.path(), false);
    ASSERT_TRUE(WIFEXITED(normal.status) && WEXITSTATUS(normal.status) == 0) << normal.status;
    EXPECT_FALSE(fs::exists(dir / left[0]));
    for (const auto& o : others)
        EXPECT_EQ(fs::exists(dir / o.name), !o.removed) << o.name;
    EXPECT_EQ(testsupport::ReadFile(live / "kept"), "x");
    // The normal start and end left nothing of its own.
    std::vector<std::string> kept = {live.filename().string(), gone + "x", std::string(kPrefix) + "AbC123",
                                     otherNamespace, otherNamespace + "-other", pid};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(ProcessFolders(dir.path()), kept);
}

// A death test's child runs this program again and may end without any clean-up: it works in
// its parent's folder, which the parent removes, and leaves none of its own.
TEST(ProcessFolder, ADeathTestChildWorksInItsParentsFolder)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again from the start: what it compares with must come from the
    // parent, so the parent's values go to it in its environment, which it does not overwrite.
    constexpr const char* kParent = "ONDRELL_DEATH_TEST_PARENT";
    const std::string mine =
        std::to_string(::getpid()) + ":" + std::getenv("XDG_CONFIG_HOME") + ":" + fs::current_path().string();
    setenv(kParent, mine.c_str(), 0);
    const std::string parent = std::getenv(kParent);
    EXPECT_EXIT(
        {
            // Here mine is the child's: another process, in the parent's folders.
            const auto folders = [](const std::string& s) { return s.substr(s.find(':')); };
            std::_Exit(parent != mine && folders(mine) == folders(parent) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    unsetenv(kParent);
    GTEST_FLAG_SET(death_test_style, style);
}

// A test that points the desktop's documents folder into its own temporary folder points it
// back as it ends: a later File > New would otherwise make Documents under a gone folder, where
// no sweep looks.
TEST(ProcessFolder, TheDocumentsFolderATestPointsAtDoesNotOutliveIt)
{
    const fs::path dirs = fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs";
    const auto documents = [] { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); };
    const QString before = documents();
    fs::path gone;
    {
        testsupport::TempDir tmp;
        gone = tmp.path();
        const testsupport::FreshDocumentsFolder fresh(tmp.path());
        EXPECT_EQ(documents().toStdString(), (tmp / "Documents").string());
    }
    EXPECT_EQ(documents(), before);
    EXPECT_EQ(testsupport::ReadFile(dirs).find(gone.string()), std::string::npos);
}
