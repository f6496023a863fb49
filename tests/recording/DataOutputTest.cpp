// The data output: recorded packets of the included groups reach a UDP listener on
// 127.0.0.1 in file order; playback sends nothing; bad destinations are refused with the
// message.
#include "RecordingFixture.h"

#include "platform/Format.h"
#include "recording/DataOutput.h"

#include <atomic>
#include <functional>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace rectest;
using namespace sdsbuild;
namespace fs = std::filesystem;

namespace {

// Receiving end for the tests: a UDP socket on the loopback address that owns its descriptor from
// construction until the destructor closes it. Datagrams queue in the kernel from the bind on, so
// a test can send first and read later on the same thread.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zero-initialising leaves sin_port at 0, which makes bind pick a free port; getsockname
        // then reads back the one chosen. Tests therefore don't collide over a fixed number.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    int Port() const { return m_port; }
    // Datagrams until until(received) holds, or none arrives for quietMs.
    std::vector<Bytes> Receive(const std::function<bool(const std::vector<Bytes>&)>& until = {}, int quietMs = 5000)
    {
        std::vector<Bytes> out;
        pollfd p{m_fd, POLLIN, 0};
        // The predicate is tested before each wait, so a satisfied one returns without another
        // poll. An empty predicate never stops the loop, which then drains until quietMs passes in
        // silence. The timeout restarts with every datagram; it doesn't bound the total time.
        while (!(until && until(out)) && ::poll(&p, 1, quietMs) == 1) {
            // Larger than the biggest UDP payload over IPv4 (65507 bytes), so recv can't cut a
            // datagram short and the resize below gives its true length.
            Bytes b(70000);
            const ssize_t n = ::recv(m_fd, b.data(), b.size(), 0);
            if (n < 0)
                break;
            b.resize(static_cast<std::size_t>(n));
            out.push_back(std::move(b));
        }
        return out;
    }
    std::vector<Bytes> ReceiveCount(std::size_t n)
    {
        // If fewer than n arrive, this returns the short list after 5 seconds of silence, and the
        // caller's comparison fails instead of hanging.
        std::vector<Bytes> out = Receive([n](const std::vector<Bytes>& got) { return got.size() >= n; });
        // Anything beyond what was expected shows up too.
        for (auto& extra : Receive({}, 100))
            out.push_back(std::move(extra));
        return out;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The Include flags keep their defaults; a test sets those it needs before calling Connect.
CDataOutputSettings Settings(int port, bool enable = true)
{
    CDataOutputSettings s;
    s.Enable = enable;
    s.DestIPAddr = "127.0.0.1";
    s.DestPort = port;
    return s;
}

// Leaves the program's link as a fresh program has it.
struct OutputReset {
    ~OutputReset()
    {
        CDataOutputSettings off;
        CDataOutput::Instance().Connect(&off);
    }
};

} // namespace

TEST(DataOutput, RecordedPacketsOfIncludedGroupsReachTheListenerInFileOrder)
{
    OutputReset reset;
    Listener listener;
    CDataOutputSettings s = Settings(listener.Port());
    s.IncludeNavData = true;
    s.IncludeCustomData = true;
    testsupport::Dialogs().Clear();
    ASSERT_TRUE(CDataOutput::Instance().Connect(&s));
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
    EXPECT_EQ(CDataOutput::Instance().GetError(), 0u);

    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[0].samples.assign(1000, 7);
    ch[1].samples.assign(1000, 9);
    const std::vector<Bytes> packets = {Sync(0, 1700000000),        Nav(10, 43.5, -70.25, 1, 2, 3),
                                        Snr2(1, 1500.f, ch, 20),    Fat(30, 1, 12.f, 0.f),
                                        Pt(40, 1.5f, 0.1f, 12.f),   Mag(50, 1, 2, 3),
                                        Cot1(60, 55.0),             Nav(70, 43.6, -70.3, 1, 2, 3),
                                        Sync(1000, 1700000001)};
    testsupport::TempDir dir;
    {
        CDataManager dm;
        ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
        for (const auto& p : packets)
            ASSERT_EQ(Add(dm, p), 1);
        ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(packets.size())));
        // Read while the survey is still open. Six are expected out of nine: indexes 0, 1, 4, 6, 7
        // and 8.
        const std::vector<Bytes> got = listener.ReceiveCount(6);
        // SYNC and COT1 always go; NAV and P&T by their flags; sonar, depth and magnetometer not.
        EXPECT_EQ(got, (std::vector<Bytes>{packets[0], packets[1], packets[4], packets[6], packets[7], packets[8]}));
        dm.Close();
    }

    // Played back, the same survey sends nothing.
    CDataManager player;
    // The survey chose its own file name, so the data file is found by its extension.
    std::string data;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".sds")
            data = e.path().string();
    ASSERT_FALSE(data.empty());
    ASSERT_TRUE(player.OpenStreamFile(data));
    // Waiting until all nine packets are indexed gives playback its chance to send before silence
    // is checked. The link is still connected with the same settings, so silence can't come from a
    // closed output.
    ASSERT_TRUE(WaitIndexed(player, static_cast<int>(packets.size())));
    EXPECT_TRUE(listener.Receive({}, 200).empty());
}

TEST(DataOutput, DisabledOrUnreachableDestinationsAreHandledAsTheOperatorExpects)
{
    OutputReset reset;
    Listener listener;
    CDataOutput& out = CDataOutput::Instance();
    const Bytes sync = Sync(0, 1);

    // Disabled: taken without a message, nothing connected, sends fail quietly.
    testsupport::Dialogs().Clear();
    CDataOutputSettings off = Settings(listener.Port(), false);
    EXPECT_TRUE(out.Connect(&off));
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
    // Send takes header and payload as separate pointers; the payload starts 16 bytes into the
    // packet.
    EXPECT_FALSE(out.Send(reinterpret_cast<const SDSHeader*>(sync.data()), sync.data() + 16));
    EXPECT_FALSE(out.Connect(nullptr));

    struct Case { std::string ip; int port; };
    // The ports lie just outside 1 to 65535 or are negative; the last case has a usable port but
    // an octet above 255.
    const Case bad[] = {{"127.0.0.1", 0}, {"127.0.0.1", 65536}, {"127.0.0.1", -4}, {"300.1.2.3", 1409}};
    for (const auto& c : bad) {
        testsupport::Dialogs().Clear();
        CDataOutputSettings s = Settings(c.port);
        s.DestIPAddr = c.ip;
        // Connect returns true even for a refused destination; the failure shows in the message,
        // in GetError and in Send returning false.
        EXPECT_TRUE(out.Connect(&s)) << c.ip << ":" << c.port;
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
        EXPECT_EQ(testsupport::Dialogs().messages[0].text,
                  platform::Format("Failed to connect Data Output. Error #%ul.", out.GetError()));
        EXPECT_NE(out.GetError(), 0u);
        EXPECT_FALSE(out.Send(reinterpret_cast<const SDSHeader*>(sync.data()), sync.data() + 16));
    }

    // A header whose payload lies elsewhere still goes out as one block.
    CDataOutputSettings good = Settings(listener.Port());
    ASSERT_TRUE(out.Connect(&good));
    const Bytes nav = Nav(5, 1, 2, 3, 4, 5);
    // A separate copy of the bytes after the header, so header and payload aren't adjacent in
    // memory. The listener must still get one datagram equal to the whole of nav.
    const Bytes payload(nav.begin() + 16, nav.end());
    good.IncludeNavData = true;
    // Connects again because the NAV flag was set after the first Connect.
    ASSERT_TRUE(out.Connect(&good));
    EXPECT_TRUE(out.Send(reinterpret_cast<const SDSHeader*>(nav.data()), payload.data()));
    EXPECT_EQ(listener.ReceiveCount(1), std::vector<Bytes>{nav});
}

TEST(DataOutput, ReconnectingWhileTheReaderSendsIsSafe)
{
    OutputReset reset;
    Listener listener;
    CDataOutputSettings s = Settings(listener.Port());
    s.IncludeSonarData = true;
    ASSERT_TRUE(CDataOutput::Instance().Connect(&s));
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
    std::vector<Snr2Channel> ch(1);
    ch[0].id = 2;
    ch[0].samples.assign(200, 3);
    ASSERT_EQ(Add(dm, Sync(0, 1700000000)), 1);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint32_t i = 0; i < 400; ++i)
            Add(dm, Snr2(i, 1500.f, ch, 10 + i));
        done = true;
    });
    int reconnects = 0;
    // Runs until the producer has finished and at least 20 reconnects are done, so a fast producer
    // can't cut the exercise short.
    while (!done.load() || reconnects < 20) {
        ASSERT_TRUE(CDataOutput::Instance().Connect(&s));
        ++reconnects;
    }
    producer.join();
    // Added after the join, when no more reconnects happen, so it is the final packet and marks
    // the end of the stream for Receive.
    const Bytes last = Sync(1000, 1700000001);
    ASSERT_EQ(Add(dm, last), 1);
    // One opening SYNC, 400 pings and the closing SYNC make 402.
    ASSERT_TRUE(WaitIndexed(dm, 402));
    // Whatever went out between reconnects went out whole, and the link works afterwards.
    const std::vector<Bytes> got =
        listener.Receive([&](const std::vector<Bytes>& r) { return !r.empty() && r.back() == last; });
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), last);
    // Every ping carries one channel of 200 samples, so all share this size. A split or merged
    // packet would show a different one. The number received isn't checked.
    const std::size_t ping = Snr2(0, 1500.f, ch, 10).size();
    for (const auto& d : got)
        EXPECT_TRUE(d.size() == ping || d.size() == last.size()) << d.size();
}
