/*
 * Exercises CWorkerThread and CUDP with real threads and loopback sockets. Small subclasses
 * override Run or OnReceive and leave what happened on the worker thread in atomics or behind a
 * mutex, where the test thread looks for it. The UDP receive tests go from Bind, which starts the
 * thread, through OnReceive to Close, which ends it. Sending is checked from the other side, by a
 * plain socket that records the size of each datagram.
 */
#include "IoTestSupport.h"

#include "io/UDP.h"
#include "io/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;
using namespace iotest;

namespace {

// Run returns 7 only after m_bRunning is cleared, so that exit code shows the loop saw the flag
// and ended by itself, while runs counts how often a thread entered.
class CountingThread : public CWorkerThread {
public:
    std::atomic<int> runs{0};
    int Run() override
    {
        runs.fetch_add(1);
        while (m_bRunning.load())
            std::this_thread::sleep_for(milliseconds(1));
        return 7;
    }
};

// Ignores the flag for a while, as a thread stuck in a device call would.
class SlowThread : public CWorkerThread {
public:
    std::atomic<bool> finished{false};
    int Run() override
    {
        // Far longer than the 50 ms the test allows Stop, so the timeout is sure to pass while Run
        // is still asleep.
        std::this_thread::sleep_for(milliseconds(400));
        finished.store(true);
        return 1;
    }
};

// A UDP receiver that collects datagrams through Read, and can pretend to a smaller
// message size as Windows reports it.
class TestUdp : public CUDP {
public:
    // The receive thread calls the OnReceive below, which uses calls and onReceive; closing here
    // ends that thread while both members still exist.
    ~TestUdp() override { Close(); }
    void SetMaxMessageSize(int n) { m_nMaxMsgSize = n; }
    std::atomic<int> calls{0};
    std::function<void()> onReceive;
    void OnReceive() override
    {
        calls.fetch_add(1);
        // Tests that set no handler leave this empty, and calling an empty std::function throws.
        if (onReceive)
            onReceive();
    }
};

} // namespace

TEST(WorkerThread, StartTwiceRunsOneThreadAndStopJoins)
{
    CountingThread t;
    t.Start();
    t.Start();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return t.runs.load() == 1; }, 2000));
    t.Stop(1000);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_FALSE(t.HasThread());
    EXPECT_EQ(t.GetExitCode(), 7);
    EXPECT_EQ(t.runs.load(), 1);
    t.Stop(1000);  // a second stop does nothing
    t.Start();     // and the object can run again
    ASSERT_TRUE(testsupport::WaitUntil([&] { return t.runs.load() == 2; }, 2000));
}

TEST(WorkerThread, StopThatTimesOutStillJoinsTheThread)
{
    TraceCapture trace;
    SlowThread t;
    t.Start();
    auto start = steady_clock::now();
    t.Stop(50);
    // Forgetting a thread that still runs would let it outlive its object.
    EXPECT_TRUE(t.finished.load());
    EXPECT_FALSE(t.HasThread());
    // 300 rather than the full 400 ms, because the thread may have slept a little before start was
    // taken.
    EXPECT_GE(steady_clock::now() - start, milliseconds(300));
    EXPECT_TRUE(trace.Contains("did not end within 50 ms"));
}

TEST(WorkerThread, DefaultRunStopsPromptly)
{
    CWorkerThread t;
    t.Start();
    std::this_thread::sleep_for(milliseconds(20));
    auto start = steady_clock::now();
    t.Stop(1000);
    // Well below the 1000 ms given to Stop, so a Stop that merely waited out its timeout would
    // fail here.
    EXPECT_LT(steady_clock::now() - start, milliseconds(200));
    EXPECT_EQ(t.GetExitCode(), 0);
}

TEST(UDP, BindCallsOnReceiveOnItsThreadAndCloseEndsIt)
{
    TestUdp udp;
    std::thread::id receiveThread;
    std::vector<std::string> got;
    std::mutex lock;
    // Set before Bind, since the receive thread may call it as soon as it runs. The mutex covers
    // got and receiveThread, which the test thread reads while the socket is still open.
    udp.onReceive = [&] {
        char buf[100];
        int n = udp.Receive(buf, sizeof buf);
        std::lock_guard<std::mutex> g(lock);
        receiveThread = std::this_thread::get_id();
        if (n > 0)
            got.emplace_back(buf, static_cast<size_t>(n));
    };
    // Port 0 lets the system pick a free port, which GetLocalPort then tells.
    ASSERT_EQ(udp.Bind(0), 1);
    const int port = udp.GetLocalPort();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(udp.IsRunning());
    EXPECT_TRUE(udp.IsHighResolution());
    EXPECT_EQ(udp.GetMaxMessageSize(), UDP_MAX_MSG_SIZE);
    UdpSender s;
    s.Send(port, "hello", 5);
    s.Send(port, "world", 5);
    ASSERT_TRUE(testsupport::WaitUntil([&] { std::lock_guard<std::mutex> g(lock); return got.size() == 2; }));
    {
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(got[0], "hello");
        EXPECT_EQ(got[1], "world");
        EXPECT_NE(receiveThread, std::this_thread::get_id());
    }
    auto start = steady_clock::now();
    EXPECT_EQ(udp.Close(), 1);
    EXPECT_LT(steady_clock::now() - start, milliseconds(200));
    EXPECT_FALSE(udp.HasThread());
    EXPECT_EQ(udp.GetExitCode(), 8008);
}

TEST(UDP, BindToAPortInUseFailsWithTwoTraceLines)
{
    TestUdp first, second;
    ASSERT_EQ(first.Bind(0), 1);
    const int port = first.GetLocalPort();
    // Begun only after the first Bind, so the first lines captured belong to the one that fails;
    // 98 is EADDRINUSE on Linux.
    TraceCapture trace;
    EXPECT_EQ(second.Bind(port), 0);
    EXPECT_FALSE(second.IsRunning());
    auto lines = trace.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "UDP bind failed with error code 98.\n");
    EXPECT_EQ(lines[1], "Address already in use\n");
}

TEST(UDP, ReadGathersDatagramsAndReportsACutOne)
{
    // The lengths are sent in order and expect is what Read returns for 36 bytes. With {20, 40}
    // the first gives 20 bytes and the second only 16 of its 40.
    struct Case {
        const char* what;
        std::vector<size_t> datagrams;
        int expect;
        int receives;
    };
    const Case cases[] = {
        {"one whole datagram", {36}, 36, 1},
        {"a larger datagram is cut", {100}, 36, 1},
        {"two datagrams fill the request", {20, 16}, 36, 2},
        {"the second is cut", {20, 40}, 36, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestUdp udp;
        std::atomic<int> result{-2};
        char buf[64] = {};
        udp.onReceive = [&] {
            // -2 means no Read has finished yet; later calls of OnReceive must not overwrite the
            // first result.
            if (result.load() == -2)
                result.store(udp.Read(buf, 36));
        };
        UdpSender s;
        // Queue every datagram before the thread looks, so one Read sees them all.
        ASSERT_EQ(udp.Bind(0), 1);
        const int port = udp.GetLocalPort();
        Bytes data(200);
        // Each byte holds its own offset, and off carries on from one datagram to the next, so a
        // gathered buffer must read 0, 1, 2 and so on across the join.
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i);
        size_t off = 0;
        for (size_t len : c.datagrams) {
            ASSERT_TRUE(s.Send(port, data.data() + off, len));
            off += len;
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] { return result.load() != -2; }));
        EXPECT_EQ(result.load(), c.expect);
        EXPECT_EQ(static_cast<std::uint8_t>(buf[0]), 0);
        EXPECT_EQ(static_cast<std::uint8_t>(buf[19]), 19);
        if (c.datagrams.size() > 1) {
            EXPECT_EQ(static_cast<std::uint8_t>(buf[20]), 20);  // the second datagram follows the first
        }
        // result and buf are declared after udp and so are destroyed before it; the thread that
        // writes to them has to end first.
        udp.Close();
    }
}

TEST(UDP, SendSplitsIntoDatagramsOfTheMessageSize)
{
    int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const int port = ntohs(a.sin_port);

    TestUdp tx;
    ASSERT_EQ(tx.Connect("127.0.0.1", port), 1);
    EXPECT_FALSE(tx.IsRunning());
    EXPECT_EQ(tx.Send(nullptr, 10), 0);
    std::string data(4000, 'x');
    EXPECT_EQ(tx.Send(data.data(), 0), 0);
    // With 1500 set, a datagram carries 1492 bytes: 4000 goes out as 1492, 1492 and 1016.
    tx.SetMaxMessageSize(1500);
    EXPECT_EQ(tx.Send(data.data(), 4000), 1);
    tx.SetMaxMessageSize(0);
    EXPECT_EQ(tx.Send(data.data(), 1500), 1);  // 1492 + 8 when the size is unknown

    std::vector<ssize_t> sizes;
    // Larger than any UDP datagram, so recv cuts none and its return value is the true size.
    char buf[70000];
    for (;;) {
        pollfd p{rx, POLLIN, 0};
        // 200 ms without a datagram ends the count. The two refused sends above must have left
        // nothing here either.
        if (::poll(&p, 1, 200) <= 0)
            break;
        sizes.push_back(::recv(rx, buf, sizeof buf, 0));
    }
    EXPECT_EQ(sizes, (std::vector<ssize_t>{1492, 1492, 1016, 1492, 8}));
    ::close(rx);
    EXPECT_EQ(tx.Connect("not an address", port), 0);
}
