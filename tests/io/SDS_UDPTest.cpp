#include "IoTestSupport.h"

#include "io/DatagramLoss.h"
#include "io/SDS_UDP.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono;
using namespace iotest;

namespace {

class TestSDS_UDP : public CSDS_UDP {
public:
    std::size_t RingBytes() const { return m_Ring.GetAllocatedBytes(); }
};

struct Listener {
    TestSDS_UDP udp;
    RecordingSink sink;
    int port = 0;  // the one the system chose
    Listener()
    {
        EXPECT_EQ(udp.Listen(0), 1);
        port = udp.GetLocalPort();
        EXPECT_NE(port, 0);
        EXPECT_EQ(udp.SetCallback(&sink), 1);
    }
    ~Listener() { udp.Close(); }
};

} // namespace

TEST(SDS_UDP, DeliversPacketsInOrderFromTheFirstOn)
{
    Listener l;
    UdpSender s;
    EXPECT_FALSE(l.udp.HasSenderAddress());
    for (std::uint32_t i = 0; i < 300; ++i) {
        ASSERT_TRUE(s.Send(l.port, Numbered(i)));
        if (i % 50 == 49)
            std::this_thread::sleep_for(milliseconds(2));  // a sonar's pace, not a flood
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 300; })) << l.sink.count();
    auto packets = l.sink.packets();
    for (std::uint32_t i = 0; i < 300; ++i)
        ASSERT_EQ(NumberOf(packets[i]), i);
    EXPECT_EQ(packets[0], Numbered(0));
    EXPECT_EQ(l.udp.GetSenderAddress(), 0x7F000001u);
    EXPECT_EQ(l.udp.GetDroppedCount(), 0u);
}

TEST(SDS_UDP, ReassemblesAPacketSpreadOverDatagrams)
{
    Listener l;
    UdpSender s;
    Bytes big = Numbered(7, 30000 - 16);
    // A 1500-byte message size sends 1492-byte chunks: 21 datagrams.
    ASSERT_TRUE(s.SendChunked(l.port, big, 1492));
    ASSERT_TRUE(s.Send(l.port, Numbered(8)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 2; }));
    std::this_thread::sleep_for(milliseconds(50));
    auto packets = l.sink.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], big);
    EXPECT_EQ(NumberOf(packets[1]), 8u);
}

TEST(SDS_UDP, JudgesOnlyTheHeaderOfTheFirstDatagram)
{
    Listener l;
    UdpSender s;
    Bytes badSync = sdsbuild::Sync(1, 1000);
    badSync[13] = 0x00;
    sdsbuild::Restamp(badSync, false);
    badSync[14] = 0xAA;
    badSync[15] = sdsbuild::Sum8(badSync.data(), 15);
    Bytes longSync = sdsbuild::Sync(2, 1000);
    longSync[0] = 7;
    longSync.push_back(0);
    longSync[15] = sdsbuild::Sum8(longSync.data(), 15);
    Bytes badHeader = Numbered(3);
    badHeader[15] ^= 1;
    Bytes wrongPayloadSum = Numbered(4);
    wrongPayloadSum[14] ^= 0x55;
    wrongPayloadSum[15] = sdsbuild::Sum8(wrongPayloadSum.data(), 15);
    Bytes two = Numbered(5);
    Bytes second = Numbered(6);
    two.insert(two.end(), second.begin(), second.end());

    ASSERT_TRUE(s.Send(l.port, badSync));
    ASSERT_TRUE(s.Send(l.port, longSync));
    ASSERT_TRUE(s.Send(l.port, badHeader));
    ASSERT_TRUE(s.Send(l.port, wrongPayloadSum));  // not this layer's to check
    ASSERT_TRUE(s.Send(l.port, two));              // only the first of two
    ASSERT_TRUE(s.Send(l.port, sdsbuild::Sync(9, 1000)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 3; }));
    std::this_thread::sleep_for(milliseconds(50));
    auto packets = l.sink.packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0], wrongPayloadSum);
    EXPECT_EQ(packets[1], Numbered(5));
    EXPECT_EQ(packets[2], sdsbuild::Sync(9, 1000));
}

TEST(SDS_UDP, AShortDatagramNeverStartsAPacket)
{
    Listener l;
    UdpSender s;
    // A full packet leaves a valid header in slot 0's buffer; a 10-byte datagram that lands
    // in the slot must not be taken for a packet on the strength of those stale bytes.
    ASSERT_TRUE(s.Send(l.port, Numbered(1, 4)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 1; }));
    std::this_thread::sleep_for(milliseconds(30));
    Bytes stale = Numbered(1, 4);
    for (int i = 0; i < 600; ++i)  // every slot of the ring once
        ASSERT_TRUE(s.Send(l.port, stale.data(), 10));
    ASSERT_TRUE(s.Send(l.port, Numbered(2)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 2; }));
    std::this_thread::sleep_for(milliseconds(30));
    EXPECT_EQ(l.sink.count(), 2u);
    EXPECT_EQ(NumberOf(l.sink.packets()[1]), 2u);
}

TEST(SDS_UDP, OnceTheSonarIsKnownOtherSendersNeitherJoinNorTeach)
{
    Listener l;
    UdpSender sonar("127.0.0.1");
    UdpSender stranger("127.0.0.2");
    ASSERT_TRUE(stranger.Send(l.port, "noise", 5));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.udp.GetInvalidCount() == 1; }));
    EXPECT_FALSE(l.udp.HasSenderAddress());
    ASSERT_TRUE(sonar.Send(l.port, Numbered(1)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.udp.HasSenderAddress(); }));
    EXPECT_EQ(l.udp.GetSenderAddress(), 0x7F000001u);

    // A packet of the sonar in progress: the stranger's datagrams (a continuation-sized
    // piece and whole packets) neither complete it nor start anything.
    Bytes big = Numbered(2, 3000);
    ASSERT_TRUE(sonar.Send(l.port, big.data(), 1492));
    ASSERT_TRUE(stranger.Send(l.port, big.data() + 1492, 1492));
    ASSERT_TRUE(stranger.Send(l.port, Numbered(100)));
    ASSERT_TRUE(stranger.Send(l.port, Numbered(101)));
    ASSERT_TRUE(sonar.Send(l.port, big.data() + 1492, big.size() - 1492));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 2; }));
    std::this_thread::sleep_for(milliseconds(30));
    auto packets = l.sink.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1], big);
    EXPECT_EQ(l.udp.GetFilteredCount(), 3u);
    EXPECT_EQ(l.udp.GetSenderAddress(), 0x7F000001u);  // the stranger taught it nothing

    // An address the owner sets wins over the learnt one.
    l.udp.SetSourceFilter(0x7F000002u);
    ASSERT_TRUE(sonar.Send(l.port, Numbered(3)));
    ASSERT_TRUE(stranger.Send(l.port, Numbered(102)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 3; }));
    EXPECT_EQ(NumberOf(l.sink.packets()[2]), 102u);
    EXPECT_EQ(l.udp.GetFilteredCount(), 4u);
}

// Datagrams that cannot begin a packet are counted and leave the next packet unharmed.
TEST(SDS_UDP, DatagramsThatCannotBeginAPacketAreCountedAndHarmNothing)
{
    Bytes tooLong = Numbered(9);
    const std::uint32_t declared = io::kMaxSDSPayload + 1;  // one byte beyond the largest packet
    std::memcpy(tooLong.data(), &declared, 4);
    sdsbuild::Restamp(tooLong, false);
    Bytes badHeader = Numbered(9);
    badHeader[15] ^= 0x40;
    const Bytes whole = Numbered(9);
    const struct {
        const char* name;
        Bytes datagram;
    } cases[] = {
        {"declared length beyond the largest packet", tooLong},
        {"one byte", Bytes{0x24}},
        {"empty", Bytes{}},
        {"shorter than a header", Bytes(whole.begin(), whole.begin() + 10)},
        {"bad header checksum", badHeader},
    };
    Listener l;
    UdpSender s;
    std::uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(s.Send(l.port, c.datagram));
        ASSERT_TRUE(s.Send(l.port, Numbered(++n)));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == n; }));
        EXPECT_EQ(NumberOf(l.sink.packets().back()), n);
        EXPECT_EQ(l.udp.GetInvalidCount(), n);
    }
    EXPECT_EQ(l.udp.GetBrokenCount(), 0u);
}

TEST(SDS_UDP, ALostDatagramCostsOnePacketNotTheNextOnes)
{
    Listener l;
    UdpSender s;
    // Packet 1 loses its second datagram; packets 2 and 3 follow whole.
    Bytes first = Numbered(1, 5000);
    ASSERT_TRUE(s.Send(l.port, first.data(), 1492));
    ASSERT_TRUE(s.Send(l.port, first.data() + 2984, first.size() - 2984));
    ASSERT_TRUE(s.Send(l.port, Numbered(2)));
    ASSERT_TRUE(s.Send(l.port, Numbered(3)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 2; }));

    // Packet 4 loses a datagram that a stray piece of the same size replaces: the pieced
    // packet fails its payload checksum and is not handed on.
    Bytes fourth = Numbered(4, 5000);
    Bytes stray(fourth.begin() + 1492, fourth.begin() + 2984);
    stray[100] ^= 0x01;
    ASSERT_TRUE(s.Send(l.port, fourth.data(), 1492));
    ASSERT_TRUE(s.Send(l.port, stray));
    ASSERT_TRUE(s.Send(l.port, fourth.data() + 2984, fourth.size() - 2984));
    // A packet of zero samples whose pieces start with 16 zero bytes, a valid header in
    // form, is still assembled whole.
    Bytes quiet = sdsbuild::Packet(sdsbuild::TAG_SNR, Bytes(6000, 0), 5);
    ASSERT_TRUE(s.SendChunked(l.port, quiet, 1492));
    ASSERT_TRUE(s.Send(l.port, Numbered(6)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 4; }));
    std::this_thread::sleep_for(milliseconds(30));
    auto packets = l.sink.packets();
    ASSERT_EQ(packets.size(), 4u);
    EXPECT_EQ(NumberOf(packets[0]), 2u);
    EXPECT_EQ(NumberOf(packets[1]), 3u);
    EXPECT_EQ(packets[2], quiet);
    EXPECT_EQ(NumberOf(packets[3]), 6u);
    EXPECT_EQ(l.udp.GetBrokenCount(), 2u);
}

TEST(SDS_UDP, TakesPacketMemoryOnlyAsPacketsNeedIt)
{
    Listener l;
    EXPECT_EQ(l.udp.RingBytes(), 0u);
    UdpSender s;
    for (std::uint32_t i = 0; i < 4; ++i)
        ASSERT_TRUE(s.Send(l.port, Numbered(i)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 4; }));
    // Room for one datagram in each slot used and in the one waiting for the next datagram,
    // not the ring's 512 largest packets.
    EXPECT_LE(l.udp.RingBytes(), 5u * 64 * 1024);
    Bytes big = Numbered(9, 200000);
    ASSERT_TRUE(s.SendChunked(l.port, big, 60000));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 5; }));
    EXPECT_EQ(l.sink.packets()[4], big);
}

TEST(SDS_UDP, AFullRingDropsNewDatagramsAndKeepsWhatItHolds)
{
    Listener l;
    Gate gate;
    std::atomic<bool> first{true};
    l.sink.SetHook([&] {
        if (first.exchange(false))
            gate.Wait();
    });
    UdpSender s;
    ASSERT_TRUE(s.Send(l.port, Numbered(0)));
    ASSERT_TRUE(gate.WaitUntilBlocked(2000));
    // With the dispatch thread held in the sink, 511 further packets fit.
    for (std::uint32_t i = 1; i <= 600; ++i) {
        ASSERT_TRUE(s.Send(l.port, Numbered(i)));
        if (i % 100 == 0)
            std::this_thread::sleep_for(milliseconds(5));  // let the receive thread keep up with the socket
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.udp.GetDroppedCount() == 89; }, 3000));
    gate.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 512; }));
    ASSERT_TRUE(s.Send(l.port, Numbered(1000)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 513; }));
    auto packets = l.sink.packets();
    for (std::uint32_t i = 0; i < 512; ++i)
        ASSERT_EQ(NumberOf(packets[i]), i);
    EXPECT_EQ(NumberOf(packets[512]), 1000u);
}

TEST(SDS_UDP, CloseJoinsWhileTheSinkWaitsForTheClosingThread)
{
    // The sink sends to a window of the thread that closes the link (as a recorder sends
    // to the main window): the close must serve that send, not deadlock on it.
    struct Window : CWnd {
        std::atomic<int> served{0};
        LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
        {
            if (msg == WM_USER + 1) {
                std::this_thread::sleep_for(milliseconds(100));
                served.fetch_add(1);
                return 1;
            }
            return CWnd::WindowProc(msg, w, l);
        }
    } window;
    ASSERT_TRUE(window.CreateHandle());
    auto l = std::make_unique<Listener>();
    std::atomic<bool> sending{false};
    l->sink.SetHook([&] {
        sending.store(true);
        window.SendMessage(WM_USER + 1);
    });
    UdpSender s;
    for (std::uint32_t i = 0; i < 5; ++i)
        ASSERT_TRUE(s.Send(l->port, Numbered(i)));
    // Wait, without serving sent messages, until the dispatch thread is inside the send.
    const auto deadline = steady_clock::now() + seconds(10);
    while (!sending.load() && steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(1));
    ASSERT_TRUE(sending.load());
    auto start = steady_clock::now();
    l->udp.Close();
    // A deadlock would never end; the bound only has to tell that apart from a busy machine.
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    EXPECT_FALSE(l->udp.IsListening());
    EXPECT_GE(window.served.load(), 1);
    l.reset();
}

TEST(SDS_UDP, SetCallbackRefusesNullAndKeepsTheSink)
{
    Listener l;
    EXPECT_EQ(l.udp.SetCallback(nullptr), 0);
    UdpSender s;
    ASSERT_TRUE(s.Send(l.port, Numbered(1)));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 1; }));
}

// A port the system chose is the listener's alone: a socket of another program that asks for
// address reuse cannot bind it too and take the listener's datagrams.
TEST(SDS_UDP, APortTheSystemChoseIsNotSharedWithAReusingSocket)
{
    Listener l;
    ASSERT_NE(l.port, 0);
    const int other = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(other, 0);
    int one = 1;
    ASSERT_EQ(::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<std::uint16_t>(l.port));
    errno = 0;
    EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(errno, EADDRINUSE);
    ::close(other);
}

TEST(SDS_UDP, ListenAgainStartsAfresh)
{
    Listener l;
    UdpSender s;
    ASSERT_TRUE(s.Send(l.port, Numbered(1)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 1; }));
    l.udp.Close();
    EXPECT_FALSE(l.udp.IsListening());
    EXPECT_EQ(l.udp.GetLocalPort(), 0);
    ASSERT_EQ(l.udp.Listen(0), 1);
    l.port = l.udp.GetLocalPort();
    EXPECT_FALSE(l.udp.HasSenderAddress());
    ASSERT_TRUE(s.Send(l.port, Numbered(2)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 2; }));
    EXPECT_EQ(NumberOf(l.sink.packets()[1]), 2u);
}

TEST(SDS_UDP, ASenderReachesAListenerAlsoByBroadcastAndHasNoRing)
{
    Listener l;
    TestSDS_UDP tx;
    ASSERT_EQ(tx.Connect("127.0.0.1", l.port), 1);
    EXPECT_EQ(tx.RingBytes(), 0u);
    EXPECT_FALSE(tx.IsListening());
    Bytes big = Numbered(1, 100000);
    ASSERT_EQ(tx.Send(reinterpret_cast<const char*>(big.data()), static_cast<int>(big.size())), 1);
    EXPECT_EQ(tx.Send(nullptr, 10), 0);
    EXPECT_EQ(tx.Send("x", 0), 0);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 1; }));
    EXPECT_EQ(l.sink.packets()[0], big);

    // The data output's default destination is the loopback broadcast address.
    TestSDS_UDP bc;
    ASSERT_EQ(bc.Connect("127.255.255.255", l.port), 1);
    Bytes p = Numbered(2);
    ASSERT_EQ(bc.Send(reinterpret_cast<const char*>(p.data()), static_cast<int>(p.size())), 1);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return l.sink.count() == 2; }));
    EXPECT_EQ(tx.Connect("300.1.2.3", l.port), 0);
    tx.Close();
    bc.Close();
}

TEST(SDS_UDP, TheSystemsDropsOnAFullReceiveBufferAreCounted)
{
    // A socket with the smallest buffer, nobody reading: the system drops what does not fit.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    const int granted = io::PrepareReceiveSocket(fd, 1);
    EXPECT_GT(granted, 0);
    UdpSender s;
    const Bytes datagram(1000, 0x5A);
    constexpr int kSent = 200;
    for (int i = 0; i < kSent; ++i)
        ASSERT_TRUE(s.Send(ntohs(a.sin_port), datagram));

    io::CSocketDrops drops;
    std::uint64_t received = 0, dropped = 0;
    BYTE buffer[2000];
    auto receiveAll = [&] {
        for (;;) {
            sockaddr_in from{};
            socklen_t fromLen = sizeof from;
            if (drops.Receive(fd, buffer, sizeof buffer, MSG_DONTWAIT, &from, &fromLen) != 1000)
                break;
            ++received;
            dropped += drops.TakeNew();
        }
    };
    receiveAll();
    // The count comes with the next datagram queued after the drops.
    ASSERT_TRUE(s.Send(ntohs(a.sin_port), datagram));
    receiveAll();
    ::close(fd);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(received + dropped, static_cast<std::uint64_t>(kSent + 1));
    EXPECT_EQ(drops.TakeNew(), 0u);  // handed out once
}

// Lost datagrams reach the operator once per recording, as they begin (trace and the status
// bar's message pane); the trace gets their count when the recording ends.
TEST(SDS_UDP, LossesAreToldOncePerRecordingAndCountedAtItsEnd)
{
    struct Frame : CWnd {
        std::vector<std::string> texts;
        LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
        {
            // Only the losses' texts: opening and closing a survey say what they wait for too.
            if (msg == WM_SETMESSAGESTRING && l != 0 &&
                std::string(reinterpret_cast<const char*>(l)).find("Sonar data lost") != std::string::npos)
                texts.emplace_back(reinterpret_cast<const char*>(l));
            return CWnd::WindowProc(msg, w, l);
        }
    } frame;
    frame.CreateHandle();
    SetMainWindow(&frame);
    TraceCapture trace;
    testsupport::TempDir dir;
    CDataManager dm;

    Listener l;
    UdpSender s;
    std::uint32_t n = 0;
    std::vector<std::unique_ptr<Gate>> gates;
    auto lost = [&] { return l.udp.GetDroppedCount() + l.udp.GetOverflowCount() + l.udp.GetBrokenCount(); };
    for (std::size_t round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        CSurvey survey;
        survey.SetName("S" + std::to_string(round));
        survey.SetFolder(dir.path().string());
        ASSERT_TRUE(dm.NewSurvey(survey));
        const std::uint64_t lostBefore = lost();
        const std::size_t deliveredBefore = l.sink.count();
        // The dispatch thread held in the sink: the ring fills and later datagrams are lost.
        gates.push_back(std::make_unique<Gate>());
        Gate* gate = gates.back().get();
        l.sink.SetHook([gate] { gate->Wait(); });
        for (int i = 0; i < 600; ++i)
            ASSERT_TRUE(s.Send(l.port, Numbered(n++)));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return lost() > lostBefore && frame.texts.size() == round; }));
        for (int i = 0; i < 600; ++i)  // more losses: told once
            ASSERT_TRUE(s.Send(l.port, Numbered(n++)));
        gate->Open();
        // Every datagram is either delivered or counted lost.
        ASSERT_TRUE(testsupport::WaitUntil(
            [&] { return l.sink.count() - deliveredBefore + (lost() - lostBefore) == 1200; }))
            << l.sink.count() - deliveredBefore << " delivered, " << lost() - lostBefore << " lost";
        testsupport::PumpEvents(20);
        ASSERT_EQ(frame.texts.size(), round);
        EXPECT_NE(frame.texts.back().find("Sonar data lost: SDS over UDP dropped datagrams"), std::string::npos);
        EXPECT_TRUE(trace.Contains(frame.texts.back()));
        const std::uint64_t counted = lost() - lostBefore;
        EXPECT_EQ(io::GetDatagramLossCounts().Total(), counted);
        dm.Close();
        EXPECT_TRUE(trace.Contains("Recording ended: " + std::to_string(counted) + " datagrams lost"));
    }
    // Losses while nothing records are counted by the link only.
    gates.push_back(std::make_unique<Gate>());
    Gate* gate = gates.back().get();
    l.sink.SetHook([gate] { gate->Wait(); });
    const std::uint64_t lostBefore = lost();
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(s.Send(l.port, Numbered(n++)));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return lost() > lostBefore; }));
    gate->Open();
    testsupport::PumpEvents(20);
    EXPECT_EQ(frame.texts.size(), 2u);
    l.udp.Close();
    SetMainWindow(nullptr);
}
