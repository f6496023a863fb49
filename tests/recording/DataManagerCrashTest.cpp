// A recorder killed at full speed: the survey reopens and every packet but the one being
// written reads back byte for byte.
#include "RecordingFixture.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace rectest;
namespace fs = std::filesystem;
using namespace sdsbuild;

namespace {

const char* const kChildEnv = "ONDRELL_CRASH_SURVEY";

// Packet k of the recording: a SYNC every fourth packet, the rest navigation and pings of
// varying size.
Bytes Generated(std::uint64_t k)
{
    const auto stamp = static_cast<std::uint32_t>(k * 10);
    if (k % 4 == 0)
        return Sync(stamp, static_cast<std::uint32_t>(1'600'000'000 + k / 4));
    if (k % 4 == 1)
        return Nav(stamp, 59.0 + k * 1e-6, 10.0, 90.f, 91.f, 2.f);
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    const size_t n = static_cast<size_t>((k * 7919) % 40) * 12 + 10;
    ch[0].samples.assign(n, static_cast<long long>(k & 0xFFFF));
    ch[1].samples.assign(n, static_cast<long long>((k >> 3) & 0xFFFF));
    return Snr2(static_cast<std::uint32_t>(k), 1500.f, ch, stamp);
}

} // namespace

// Runs only inside the child process the crash test starts.
TEST(DataManagerCrash, ChildRecordsUntilKilled)
{
    const char* folder = std::getenv(kChildEnv);
    if (!folder)
        GTEST_SKIP() << "runs as the crash test's child";
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(folder)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (std::uint64_t k = 0; std::chrono::steady_clock::now() < deadline; ++k)
        ASSERT_EQ(Add(dm, Generated(k)), 1);
}

TEST(DataManagerCrash, KilledRecorderLosesAtMostThePacketBeingWritten)
{
    testsupport::TempDir dir;
    std::string filter = "--gtest_filter=DataManagerCrash.ChildRecordsUntilKilled";
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.emplace_back(*e);
    env.push_back(std::string(kChildEnv) + "=" + dir.path().string());
    // The child's own scratch folders go with ours: it cannot clean up after a kill.
    fs::create_directories(dir / "tmp");
    env.push_back("TMPDIR=" + (dir / "tmp").string());
    std::vector<char*> envp;
    for (auto& s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // Let it rotate a few times, then kill it in the middle of whatever it does.
    const bool rotated = testsupport::WaitUntil([&] { return FileSize(dir / "FILE0003.sds") > 200000; }, 60000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(rotated);
    ASSERT_TRUE(WIFSIGNALED(status));
    // Nothing ended the recording: its last file is still the one being written.
    EXPECT_NE(testsupport::ReadFile(dir / "S1.xvy").find("<status>current</status>"), std::string::npos);

    CDataManager dm;
    ASSERT_TRUE(dm.OpenSurvey((dir / "S1.xvy").string(), SurveyUse::Playback));
    ASSERT_GE(dm.GetFileCount(), 3);
    std::uintmax_t onDisk = 0;
    for (int i = 0; i < dm.GetFileCount(); ++i)
        onDisk += FileSize(dir / dm.GetFileName(static_cast<unsigned>(i)));

    int last = -1;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const int n = dm.GetHeaderIndexCount();
        const bool settled = n == last && dm.IsReaderCaughtUp();
        last = n;
        return settled;
    }, 60000));

    const auto back = ReadBack(dm);
    std::uintmax_t whole = 0;
    for (std::uint64_t k = 0; k < back.size(); ++k) {
        const Bytes expect = Generated(k);
        ASSERT_EQ(back[k], expect) << "packet " << k;
        whole += expect.size();
    }
    ASSERT_LE(whole, onDisk);
    EXPECT_LT(onDisk - whole, Generated(back.size()).size())
        << "more than the packet being written is missing";
}
