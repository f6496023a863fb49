// Clips cut from indexed data: byte for byte the source packets from a SYNC to the end ping,
// playable on their own, and nothing left behind when the cut fails.
#include "RecordingFixture.h"

#include "data/SDSDefs.h"
#include "recording/ClipWriter.h"
#include "recording/ExportLanding.h"

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace rectest;
using namespace sdsbuild;
namespace fs = std::filesystem;

namespace {

// Cuts clips from recordings whose packets the test keeps in memory, and compares each clip byte
// for byte with the span of packets it should hold. ClipSource builds the packets and remembers
// where each ping went; the fixture writes them to source.sds, opens it and waits for the index.
// The first SYNC is time zero for the clip spans, and ping i lies at 0.05 + 0.1 * i seconds. The
// later tests make the cut fail, by a bad span, a file size limit, the source as target or a
// killed process, and look at what is left in the folder.
constexpr std::uint32_t kRef = 1700000000;

// SYNC every ten pings (one second), a NAV fix behind each SYNC, pings 100 ms apart.
struct ClipSource {
    std::vector<Bytes> packets;
    std::vector<int> pingPacket;   // packet index of ping i

    // A bigPayloadAfterPing of 0 means no big packet, so one cannot be placed after ping 0.
    // Otherwise the packet follows that ping by 10 ms and, header included, is exactly
    // kPacketCapacity bytes long.
    static ClipSource Make(int pings, std::size_t bigPayloadAfterPing = 0)
    {
        ClipSource s;
        for (int i = 0; i < pings; ++i) {
            if (i % 10 == 0) {
                // The SYNC at ping 20 has stamp 3000 and time kRef + 2; ping 20 itself follows at
                // 3050. Stamps and reference times advance together, so each SYNC gives the same
                // clock.
                const std::uint32_t syncStamp = static_cast<std::uint32_t>(i) * 100 + 1000;
                s.packets.push_back(Sync(syncStamp, kRef + static_cast<std::uint32_t>(i / 10)));
                s.packets.push_back(Nav(syncStamp + 1, 52.0 + i * 1e-5, 4.0, 90.f, 90.f, 2.f));
            }
            // Ping numbers in the packets start at 1, the indices in pingPacket at 0.
            s.AddPing(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(i) * 100 + 1050);
            if (bigPayloadAfterPing && static_cast<std::size_t>(i) == bigPayloadAfterPing)
                s.packets.push_back(Packet(0x58595A00, Bytes(CClipWriter::kPacketCapacity - SDS_HEADER_SIZE, 7),
                                           static_cast<std::uint32_t>(i) * 100 + 1060));
        }
        return s;
    }

    void AddPing(std::uint32_t number, std::uint32_t stamp)
    {
        std::vector<Snr2Channel> channels(2);
        for (int side = 0; side < 2; ++side) {
            channels[side].id = side == 0 ? 1 : 2;
            channels[side].format = 1;
            // The samples depend on ping number and side (ping 1 starts with 7 on one side and 8
            // on the other), so a wrong or swapped ping shows in the byte comparison.
            for (int k = 0; k < 64; ++k)
                channels[side].samples.push_back((number * 7 + k + side) % 256);
        }
        // Taken before the push: the current size is the index the ping's packet is about to get.
        pingPacket.push_back(static_cast<int>(packets.size()));
        packets.push_back(Snr2(number, 1500.f, channels, stamp));
    }

    // The last SYNC at or before a packet.
    int SyncBefore(int packet) const
    {
        // The tag is a little endian number at bytes 8 to 11, so SYNC reads backwards in memory.
        // Shorter packets are passed over before the compare, and -1 means no SYNC was found.
        for (int i = packet; i >= 0; --i)
            if (packets[i].size() >= 12 && std::memcmp(packets[i].data() + 8, "CNYS", 4) == 0)
                return i;
        return -1;
    }

    // Both ends are included. The default skip of -1 matches no index and leaves nothing out.
    Bytes Span(int from, int to, int skip = -1) const
    {
        Bytes out;
        for (int i = from; i <= to; ++i)
            if (i != skip)
                out.insert(out.end(), packets[i].begin(), packets[i].end());
        return out;
    }
};

class ClipTest : public ::testing::Test {
protected:
    // False if the file cannot be opened or the pings are not all indexed within 10 s. Callers
    // assert on it, since the pings are looked up by index right after.
    bool Open(const ClipSource& source, int pings)
    {
        const Bytes all = Join(source.packets);
        testsupport::WriteFile(source_, std::string(all.begin(), all.end()));
        return dm_.OpenStreamFile(source_.string()) &&
               testsupport::WaitUntil([&] { return dm_.GetSonarElementCount() >= pings && dm_.IsReaderCaughtUp(); },
                                      10000);
    }

    Bytes Read(const fs::path& p) const
    {
        const std::string s = testsupport::ReadFile(p);
        return Bytes(s.begin(), s.end());
    }

    // Everything in the folder but the source: a failed cut leaves nothing.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> names;
        // The entries compare equal to source_ because both paths are built from dir_.
        for (const auto& e : fs::directory_iterator(dir_.path()))
            if (e.path() != source_)
                names.push_back(e.path().filename().string());
        return names;
    }

    // The order matters: source_ is initialised from dir_, and dm_ is destroyed first, while the
    // folder still exists.
    testsupport::TempDir dir_;
    fs::path source_ = dir_ / "source.sds";
    CDataManager dm_;
};

} // namespace

TEST_F(ClipTest, ClipIsTheSourcePacketsFromTheSyncBeforeTheStartToTheEndPingAndPlaysAlone)
{
    const ClipSource source = ClipSource::Make(60);
    ASSERT_TRUE(Open(source, 60));
    const double first = dm_.GetFirstSyncTime();

    // SaveClip takes seconds from the first SYNC, the lookup takes absolute time, hence the sum.
    // 2.55 s is the time of ping 25 and 4.05 s that of ping 40.
    const int startPing = dm_.FindSonarElementIndex(first + 2.55);
    const int endPing = dm_.FindSonarElementIndex(first + 4.05);
    // Past ping 20, whose SYNC starts the clip: the cut has to reach back over pings before the
    // one asked for.
    ASSERT_GT(startPing, 20);
    ASSERT_GT(endPing, startPing);
    const int from = source.SyncBefore(source.pingPacket[startPing]);
    const int to = source.pingPacket[endPing];
    ASSERT_GE(from, 0);

    const fs::path clip = dir_ / "CLIP_00000002.SDS";
    ASSERT_TRUE(dm_.SaveClip(clip.string(), 2.55, 4.05));
    EXPECT_EQ(Read(clip), source.Span(from, to));

    // Played back as a stream file: the same pings, SYNC first.
    CDataManager replay;
    ASSERT_TRUE(replay.OpenStreamFile(clip.string()));
    int pingsInClip = 0;
    for (int p = 0; p < static_cast<int>(source.pingPacket.size()); ++p)
        pingsInClip += source.pingPacket[p] >= from && source.pingPacket[p] <= to;
    // The count alone could be met before the reader is done; waiting for it to catch up lets the
    // next check find pings too many as well.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return replay.GetSonarElementCount() >= pingsInClip && replay.IsReaderCaughtUp(); }, 10000));
    EXPECT_EQ(replay.GetSonarElementCount(), pingsInClip);
    SDSIndexEntry entry;
    ASSERT_TRUE(replay.CopyHeaderIndexEntry(0, &entry));
    EXPECT_EQ(entry.tag, SDS_TAG_SYNC);
    EXPECT_NEAR(replay.GetSonarElement(pingsInClip - 1)->pingTime, dm_.GetSonarElement(endPing)->pingTime, 1e-6);
}

TEST_F(ClipTest, EndPastTheLastPingEndsThereAndAPacketWhoseHeaderNoLongerMatchesIsLeftOut)
{
    const ClipSource source = ClipSource::Make(30, 25);
    ASSERT_TRUE(Open(source, 30));
    const int big = source.pingPacket[25] + 1;
    ASSERT_EQ(source.packets[big].size(), CClipWriter::kPacketCapacity);

    // The largest packet a buffer holds is copied whole.
    const fs::path tail = dir_ / "tail.SDS";
    // 2.25 s is ping 22, so the clip starts at the SYNC before ping 20 and includes the big packet
    // behind ping 25.
    ASSERT_TRUE(dm_.SaveClip(tail.string(), 2.25, 1e6));
    const int from = source.SyncBefore(source.pingPacket[22]);
    EXPECT_EQ(Read(tail), source.Span(from, source.pingPacket.back()));

    // A header rewritten on disk after indexing to claim a longer payload is refused, the
    // packets around it are kept.
    std::size_t at = 0;
    // Sums the sizes of the packets before ping 24 to get the file offset of its header, which
    // starts with the payload length.
    for (int i = 0; i < source.pingPacket[24]; ++i)
        at += source.packets[i].size();
    {
        // Opened for reading and writing so that the file is not truncated. The block closes it,
        // which puts the new length on disk before the cut reads it.
        std::fstream f(source_, std::ios::in | std::ios::out | std::ios::binary);
        const std::uint32_t longer = 300000;
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(&longer), 4);
    }
    const fs::path clip = dir_ / "skip.SDS";
    // The writer is used directly because the test needs its count of skipped packets. A skipped
    // packet does not make Save fail.
    CClipWriter writer(dm_);
    ASSERT_TRUE(writer.Save(clip.string(), 2.25, 1e6));
    EXPECT_EQ(Read(clip), source.Span(from, source.pingPacket.back(), source.pingPacket[24]));
    EXPECT_EQ(writer.GetPacketsSkipped(), 1);

    // A start at the first SYNC, before the first ping, begins with that SYNC.
    const fs::path head = dir_ / "head.SDS";
    ASSERT_TRUE(dm_.SaveClip(head.string(), 0.0, 0.5));
    // Ping 4 lies at 0.45 s and ping 5 at 0.55 s, so an end of 0.5 s stops at ping 4.
    EXPECT_EQ(Read(head), source.Span(0, source.pingPacket[4]));
}

TEST_F(ClipTest, RefusedSpansCreateNoFile)
{
    const ClipSource source = ClipSource::Make(20);
    ASSERT_TRUE(Open(source, 20));
    const struct {
        const char* what;
        double start, end;
    } cases[] = {
        {"start after the last ping", 1e6, 2e6},
        {"start before the first ping", -1e6, 1.0},
        {"end before start", 1.5, 0.5},
    };
    for (const auto& c : cases) {
        const fs::path clip = dir_ / "refused.SDS";
        EXPECT_FALSE(dm_.SaveClip(clip.string(), c.start, c.end)) << c.what;
        EXPECT_TRUE(Leftovers().empty()) << c.what;
    }
}

TEST_F(ClipTest, FullFileSystemFailsAndRemovesThePartialClip)
{
    const ClipSource source = ClipSource::Make(200);
    ASSERT_TRUE(Open(source, 200));
    const fs::path clip = dir_ / "full.SDS";
    testsupport::WriteFile(clip, "an earlier clip");

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which kills the process by default. Ignored, it lets
    // the write fail with an error, as on a full disk.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered; with the hard limit untouched the process may raise it
    // again.
    small.rlim_cur = 4096;   // the clip is about 30 KiB
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CClipWriter writer(dm_);
    const bool saved_ok = writer.Save(clip.string(), 0.0, 15.0);
    // Restored before the checks, which may write files or output of their own, and before the
    // signal gets its old handling back.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(saved_ok);
    EXPECT_NE(writer.GetLastError().find("writing"), std::string::npos) << writer.GetLastError();
    // The earlier clip keeps its contents, so a failed cut must not have touched the target's
    // name.
    EXPECT_EQ(testsupport::ReadFile(clip), "an earlier clip");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"full.SDS"});
}

TEST_F(ClipTest, AClipNeverReplacesTheFileItIsCutFrom)
{
    const ClipSource source = ClipSource::Make(30);
    ASSERT_TRUE(Open(source, 30));
    const Bytes before = Read(source_);
    EXPECT_FALSE(dm_.SaveClip(source_.string(), 0.0, 2.0));
    // Through the link the target's path differs from the source's although the file is the same,
    // so comparing the names would not be enough.
    fs::create_symlink(source_, dir_ / "link.SDS");
    EXPECT_FALSE(dm_.SaveClip((dir_ / "link.SDS").string(), 0.0, 2.0));
    EXPECT_EQ(Read(source_), before);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"link.SDS"});
}

// Run by the test below in a process of its own, which the file size limit kills half way
// through the clip.
TEST_F(ClipTest, DISABLED_CutKilledHalfWay)
{
    const char* folder = std::getenv("ONDRELL_CLIP_KILL_FOLDER");
    if (!folder)
        GTEST_SKIP() << "run by AClipHasTheUmasksModeAndAKilledCutLeavesOnlyWhatTheNextExportClears";
    // The folder belongs to the parent process, which looks at what is left there after this one
    // has died.
    source_ = fs::path(folder) / "source.sds";
    const ClipSource source = ClipSource::Make(200);
    ASSERT_TRUE(Open(source, 200));
    rlimit small{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &small), 0);
    small.rlim_cur = 4096;
    // The default action ends the process at the first write past 4096 bytes, so no clean-up code
    // runs. The source is already on disk by then and the limit does not affect it.
    std::signal(SIGXFSZ, SIG_DFL);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    dm_.SaveClip((fs::path(folder) / "killed.SDS").string(), 0.0, 15.0);
}

TEST_F(ClipTest, AClipHasTheUmasksModeAndAKilledCutLeavesOnlyWhatTheNextExportClears)
{
    const ClipSource source = ClipSource::Make(30);
    ASSERT_TRUE(Open(source, 30));
    // Restored right after the cut and before the assertion, so a failure does not leave the mask
    // to later tests. 0666 without the bits of 027 is 0640.
    const mode_t saved = ::umask(027);
    const fs::path clip = dir_ / "mode.SDS";
    const bool made = dm_.SaveClip(clip.string(), 0.0, 2.0);
    ::umask(saved);
    ASSERT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::stat(clip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    const testsupport::TempDir other;
    // The child starts this same program again with only the disabled test selected. If exec fails
    // it leaves with 127 and does not go on running tests as a copy of the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("ONDRELL_CLIP_KILL_FOLDER", other.path().c_str(), 1);
        ::execl("/proc/self/exe", "test_recording", "--gtest_filter=ClipTest.DISABLED_CutKilledHalfWay",
                "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A normal exit, such as the 127 or a skipped test, fails here: the rest only means something
    // if the signal ended the cut.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_EQ(WTERMSIG(status), SIGXFSZ);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(other.path()))
        left.push_back(e.path().filename().string());
    // The source and one partial file.
    ASSERT_EQ(left.size(), 2u) << "the killed cut left its partial clip";

    // The next export into the folder takes the killed run's partial clip away.
    EXPECT_EQ(CExportLanding::SweepFolder(other.path().string()), 1);
    left.clear();
    for (const auto& e : fs::directory_iterator(other.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"source.sds"});
}
