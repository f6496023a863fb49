/*
 * Tests three TCP clients against a small server on the loopback address, with the test playing
 * the peer through plain sockets. CTCPClient starts a connect, returns and reports through
 * callbacks, so these tests wait with WaitUntil or PumpEvents while it works. CNMEA_TCP adds the
 * joining of received bytes into sentences, which it keeps in a ring that is read between Lock and
 * Unlock. CTCPClient2 instead answers within the call itself, and its tests measure how long a
 * call takes and what it returns when the peer is slow, gone or back again.
 */
#include "IoTestSupport.h"

#include "io/NMEA_TCP.h"
#include "io/TCPClient.h"
#include "io/TCPClient2.h"
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <thread>

using namespace std::chrono;
using namespace iotest;

namespace {

// A listening socket on 127.0.0.1 played by the test.
class Server {
public:
    // Port 0 lets the system pick a free port, which getsockname then reads back for port(). A
    // given port is used to listen where another socket was just released, which SO_REUSEADDR
    // makes easier.
    explicit Server(int port = 0, int backlog = 8)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, backlog);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Server()
    {
        for (int c : clients_)
            ::close(c);
        if (fd_ >= 0)
            ::close(fd_);
    }
    int port() const { return port_; }
    // The next connection, or -1 when none comes within ms.
    int Accept(int ms = 2000)
    {
        // Waiting in poll bounds the time; accept alone would block for good when no connection
        // comes.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return -1;
        int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0)
            clients_.push_back(c);
        return c;
    }
    // A small fixed receive buffer for the connections still to come (no autotuning), so
    // that what the peer has not read piles up on the sender's side.
    void SetReceiveBuffer(int bytes) { ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes); }
    void StopListening()
    {
        ::close(fd_);
        // Keeps the destructor from closing the same number again, which by then could belong to
        // another socket.
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};

// Returns nothing because ASSERT_EQ needs a void function. A failure ends only this function, and
// the calling test runs on.
void Send(int fd, const std::string& s)
{
    ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

// Gathers until n bytes are there, the time is up or the peer ends the stream, and returns what
// came. A short result therefore means a timeout or an end, and one recv can also bring more than
// n.
std::string ReceiveAll(int fd, size_t n, int ms = 2000)
{
    std::string out;
    auto deadline = steady_clock::now() + milliseconds(ms);
    while (out.size() < n && steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Waits in slices of 10 ms and lets events run in between: a client that works on this
        // same thread could not send its data otherwise.
        if (::poll(&p, 1, 10) <= 0) {
            testsupport::PumpEvents(1);
            continue;
        }
        char buf[8192];
        ssize_t r = ::recv(fd, buf, sizeof buf, 0);
        if (r <= 0)
            break;
        out.append(buf, static_cast<size_t>(r));
    }
    return out;
}

// Closes with a reset rather than an orderly close.
void Reset(int fd)
{
    // Lingering switched on with a time of zero makes close drop the connection with a reset.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::shutdown(fd, SHUT_RD);
    ::close(fd);
}

// Also counts "." and ".." and the descriptor that reads the folder. These are the same at each
// call, so only the difference between two counts means anything.
int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

// Keeps the error code of every callback before handing it on to the base class, so a test can
// check how often a callback came as well as its code.
class TestClient : public CTCPClient {
public:
    std::vector<int> connects, closes;
    void OnConnect(int error) override
    {
        connects.push_back(error);
        CTCPClient::OnConnect(error);
    }
    void OnClose(int error) override
    {
        closes.push_back(error);
        CTCPClient::OnClose(error);
    }
};

// Takes a sentence up to and including its "*"; the checksum and the line end, four characters in
// all, are added.
std::string WithChecksum(const std::string& sentence)
{
    return io::FormatSentence(sentence.c_str());
}

} // namespace

TEST(TCPClient, ConnectsOnceAndTellsTheOwnerOnItsThread)
{
    Server server;
    TestClient client;
    EXPECT_EQ(client.ReceiveData(nullptr, 10), 0);
    EXPECT_EQ(client.SendData("x", 1), 0);  // not connected
    // TRUE means only that the connect has started; the outcome comes later through OnConnect.
    ASSERT_EQ(client.Connect("127.0.0.1", server.port()), TRUE);
    EXPECT_TRUE(client.IsConnecting());
    EXPECT_EQ(client.Connect("127.0.0.1", server.port()), TRUE);  // already under way
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.IsConnected(); }));
    // One entry with code 0: two calls of Connect, but a single report.
    EXPECT_EQ(client.connects, std::vector<int>{0});
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(server.Accept(100), -1);  // the second Connect started nothing
    EXPECT_EQ(client.SendData("hello", 5), 5);
    EXPECT_EQ(ReceiveAll(peer, 5), "hello");
    Send(peer, "reply");
    char buf[16] = {};
    // MSG_PEEK leaves the bytes in place, so the loop can ask again and again and the ReceiveData
    // below still gets all five.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.ReceiveData(buf, 5, MSG_PEEK) == 5; }));
    // Asks for 16 and gets the 5 that are there.
    EXPECT_EQ(client.ReceiveData(buf, 16), 5);
    EXPECT_EQ(std::string(buf, 5), "reply");
    ::close(peer);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !client.IsConnected(); }));
    EXPECT_EQ(client.closes.size(), 1u);
    EXPECT_FALSE(client.IsConnecting());
}

TEST(TCPClient, ARefusedConnectionLetsTheNextConnectStartAfresh)
{
    RefusingPort refusing;
    const int port = refusing.port();
    TestClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", port), TRUE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !client.connects.empty(); }));
    // Only "not 0" is checked, since the test is about a failure being reported and not about its
    // exact code.
    EXPECT_NE(client.connects[0], 0);
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsConnecting());
    // The port has to be given up before the server can listen on the same number.
    refusing.Release();
    Server server(port);
    // Uses the same client object again, so nothing of the failed attempt may stand in the way.
    ASSERT_EQ(client.Connect("127.0.0.1", port), TRUE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.IsConnected(); }));
    EXPECT_GE(server.Accept(), 0);
}

TEST(NMEA_TCP, AssemblesSentencesAndSendsWithChecksums)
{
    Server server;
    CNMEA_TCP client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port()), TRUE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.IsConnected(); }));
    int peer = server.Accept();
    ASSERT_GE(peer, 0);

    // The long sentence comes to 3011 bytes and each of the ten others to 420. With the bad one of
    // 14 that is 7225 bytes for 12 sentences.
    std::string longBody = "PKVL," + std::string(3000, 'q');
    std::string burst;
    for (int i = 0; i < 10; ++i)  // with the long one, more than one receive buffer's worth at once
        burst += WithChecksum("$PKVL,STATUS," + std::to_string(i) + "," + std::string(400, 's') + "*");
    std::string first = WithChecksum("$" + longBody + "*");
    Send(peer, first.substr(0, 1000));
    // Lets the client take the first 1000 bytes by themselves, so that the long sentence really
    // has to be joined from two pieces.
    testsupport::PumpEvents(30);
    Send(peer, first.substr(1000) + burst + "$PKVL,BAD*00\r\n");
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        client.Lock();
        int w = client.GetRing().GetWriteIndex();
        client.Unlock();
        // The write index is that of the last sentence written, counted from 0: twelve sentences
        // end at 11.
        return w == 11;
    }));
    client.Lock();
    CSentenceRingBuffer& ring = client.GetRing();
    // The ring keeps the text up to the "*"; the checksum is not part of it and is reported
    // through IsChecksumOK.
    EXPECT_EQ(std::string(ring.GetText(0)), "$" + longBody + "*");  // whole over TCP
    EXPECT_TRUE(ring.IsChecksumOK(0));
    EXPECT_EQ(ring.GetSlot(0)->source, SENTENCE_SOURCE_TCP);
    EXPECT_EQ(std::string(ring.GetText(10)), "$PKVL,STATUS,9," + std::string(400, 's') + "*");
    // A sentence with a wrong checksum is kept and marked, not dropped.
    EXPECT_FALSE(ring.IsChecksumOK(11));
    client.Unlock();

    EXPECT_EQ(client.SendSentence(nullptr), 0);
    std::string cmd = "$PKVL,SET,RANGE,50*";
    // The result counts what went out, so it includes the four characters that were added.
    EXPECT_EQ(client.SendSentence(cmd.c_str()), static_cast<int>(cmd.size()) + 4);
    EXPECT_EQ(ReceiveAll(peer, cmd.size() + 4), WithChecksum(cmd));
    // The text has 4997 characters and would be 5001 with checksum and line end. It is turned down
    // as a whole, with nothing cut off.
    EXPECT_EQ(client.SendSentence(("$" + std::string(4995, 'w') + "*").c_str()), 0);  // no room for it
    ::close(peer);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !client.IsConnected(); }));
}

TEST(TCPClient2, ExchangesWithAPeerThatAnswersLate)
{
    CTCPClient2 client;
    char buf[64];
    // Without a connection each call answers at once: 0 for the state, -1 for sending and
    // receiving, FALSE for a disconnect.
    EXPECT_EQ(client.IsConnected(), 0);
    EXPECT_EQ(client.Send("x", 1), -1);
    EXPECT_EQ(client.Receive(buf, 1), -1);
    EXPECT_EQ(client.Disconnect(false), FALSE);

    Server server;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port(), 3, 0), TRUE);
    EXPECT_EQ(client.IsConnected(), 1);
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(client.Send("request", 7), 7);
    EXPECT_EQ(ReceiveAll(peer, 7), "request");

    Send(peer, std::string(12, 'a'));
    auto start = steady_clock::now();
    // Receive gives all the bytes asked for or none. Running out of time is not the end of the
    // connection, which the check of IsConnected below confirms.
    EXPECT_EQ(client.Receive(buf, 20), -1);  // only 12 of 20 within 100 ms
    auto waited = steady_clock::now() - start;
    EXPECT_GE(waited, milliseconds(95));
    EXPECT_LT(waited, milliseconds(500));
    EXPECT_EQ(client.IsConnected(), 1);
    Send(peer, std::string(8, 'b'));
    EXPECT_EQ(client.Receive(buf, 20), 20);  // the 12 bytes were left in place
    EXPECT_EQ(std::string(buf, 20), std::string(12, 'a') + std::string(8, 'b'));
    client.Disconnect(true);
    // Disconnect(true) also forgets the peer's address and the event mask.
    EXPECT_STREQ(client.GetHost(), "0.0.0.0");
    EXPECT_EQ(client.GetPort(), -1);
    EXPECT_EQ(client.GetEventMask(), 0);
    EXPECT_EQ(client.IsConnected(), 0);
}

TEST(TCPClient2, APeerThatGoesAwayEndsTheConnection)
{
    // The result tells the two ends apart, -1 for a reset and 0 for an orderly close, but after
    // either one the client counts as not connected.
    struct Case { const char* what; bool reset; int result; };
    for (const Case& c : {Case{"reset", true, -1}, Case{"orderly close", false, 0}}) {
        SCOPED_TRACE(c.what);
        Server server;
        CTCPClient2 client;
        ASSERT_EQ(client.Connect("127.0.0.1", server.port(), 3, 0), TRUE);
        int peer = server.Accept();
        ASSERT_GE(peer, 0);
        if (c.reset)
            Reset(peer);
        else
            ::shutdown(peer, SHUT_WR);
        // Gives the end of the connection time to arrive, so that Receive meets it and not just an
        // empty line.
        std::this_thread::sleep_for(milliseconds(20));
        char buf[8];
        EXPECT_EQ(client.Receive(buf, 8), c.result);
        EXPECT_EQ(client.IsConnected(), 0);
    }
}

TEST(TCPClient2, ASendToAPeerThatHasGoneRetriesOnceAndFailsWithoutASignal)
{
    // Has to exist before the Send whose trace lines it collects.
    TraceCapture trace;
    Server server;
    CTCPClient2 client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port(), 3, 0), TRUE);
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    // Stopped before the reset, so that the reconnect within Send finds nobody listening and has
    // to fail.
    server.StopListening();
    Reset(peer);
    std::this_thread::sleep_for(milliseconds(20));
    // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
    EXPECT_EQ(client.Send("data", 4), -1);
    std::vector<std::string> retries;
    // The error text between the prefix and "Retrying" is left out of the comparison, which looks
    // only at the retry count.
    for (const auto& l : trace.lines())
        if (l.find("CTCPClient2: Write Error(") == 0)
            retries.push_back(l.substr(l.find("Retrying")));
    // The first failure has one try left, the second none, and then Send gives up with -1.
    EXPECT_EQ(retries, (std::vector<std::string>{"Retrying 1 times.\n", "Retrying 0 times.\n"}));
    EXPECT_EQ(client.IsConnected(), 0);
}

TEST(TCPClient2, ASendReconnectsWhenThePeerIsBack)
{
    Server server;
    CTCPClient2 client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port(), 3, 0), TRUE);
    int peer = server.Accept();
    Reset(peer);
    std::this_thread::sleep_for(milliseconds(20));
    // The server still listens here, unlike in the test before, so the retry gets a new connection
    // and the caller sees a plain success.
    EXPECT_EQ(client.Send("again", 5), 5);
    // The data must come in on a second connection; the first one was reset.
    int second = server.Accept();
    ASSERT_GE(second, 0);
    EXPECT_EQ(ReceiveAll(second, 5), "again");
}

TEST(TCPClient2, FailedConnectsAreBoundedAndLeaveNoStraySocket)
{
    RefusingPort refusing;
    const int port = refusing.port();
    // Counted after the refusing port took its own descriptor, so that one is part of the starting
    // value.
    int before = OpenDescriptors();
    CTCPClient2 client;
    EXPECT_EQ(client.Connect("127.0.0.1", port, 3, 0), FALSE);
    EXPECT_EQ(client.Connect("127.0.0.1", port, 3, 1), FALSE);  // a refused connect is not "writable"
    EXPECT_EQ(client.IsConnected(), 0);
    // The client may hold on to one socket after a failure, but the two failed connects must not
    // add up to two.
    EXPECT_LE(OpenDescriptors(), before + 1);
    EXPECT_EQ(client.Connect("not-an-address", port, 3, 0), FALSE);
    // Has 17 characters, while a dotted address has at most 15.
    EXPECT_EQ(client.Connect("1234567890.123456", port, 3, 0), FALSE);  // longer than a dotted address
    client.Disconnect(false);
    // After Disconnect even the one socket allowed above has to be gone.
    EXPECT_EQ(OpenDescriptors(), before);

    // A peer whose accept queue is full never completes the handshake.
    Server busy(0, 0);
    std::vector<int> fillers;
    // These connects are non-blocking, so the test itself does not get stuck while it fills the
    // queue that nobody accepts from.
    for (int i = 0; i < 4; ++i) {
        int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(busy.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(f);
    }
    std::this_thread::sleep_for(milliseconds(50));
    CTCPClient2 hanging;
    auto start = steady_clock::now();
    BOOL ok = hanging.Connect("127.0.0.1", busy.port(), 3, 0);
    auto took = steady_clock::now() - start;
    // Bounded by the client's own one-second wait, not the system's minutes; a loaded machine
    // may add to it, so the bound only has to tell the two apart.
    EXPECT_LT(took, seconds(10));
    // Whether the system still lets this connect through is left open. If it failed, it must have
    // waited for nearly the full second and not been turned away at once.
    if (!ok) {
        EXPECT_GE(took, milliseconds(900));
    }
    for (int f : fillers)
        ::close(f);
}

TEST(TCPClient2, NonBlockingConnectIsMarkedByTheSelectThread)
{
    Server server;
    CTCPClient2 client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port(), 3, 1), TRUE);
    // Already connected when Connect returns, so the caller does not have to poll for it even in
    // this mode.
    EXPECT_EQ(client.IsConnected(), 1);
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(client.Send("nb", 2), 2);
    EXPECT_EQ(ReceiveAll(peer, 2), "nb");
    auto start = steady_clock::now();
    EXPECT_EQ(client.Disconnect(false), TRUE);
    // Disconnecting must not wait long for the thread that watches the socket.
    EXPECT_LT(steady_clock::now() - start, milliseconds(200));
}

TEST(NMEA_TCP, ALaterConnectionNeverYieldsTheSentencesOfAnEarlierOne)
{
    Server server;
    CNMEA_TCP client;
    EXPECT_EQ(client.GetConnectionStart(), 0);
    ASSERT_EQ(client.Connect("127.0.0.1", server.port()), TRUE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.IsConnected(); }));
    int peer = server.Accept();
    ASSERT_GE(peer, 0);
    // Two whole sentences and the start of a third that the connection's end cuts off.
    Send(peer, WithChecksum("$SDKV,GENERAL,POLO*") + WithChecksum("$SDKV,GENERAL,SYNCED*") + "$SDKV,GEN");
    // Takes the lock for each look at the ring, which the client goes on filling in the meantime.
    auto written = [&] {
        client.Lock();
        const int w = client.GetRing().GetWriteIndex();
        client.Unlock();
        return w;
    };
    // Index 1 is the second sentence; the cut-off third one does not count as written.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return written() == 1; }));
    EXPECT_EQ(client.GetConnectionStart(), 0);
    client.Close();
    // The start moves to one past the last index written, 1 + 1 = 2. A reader that begins there
    // sees none of the older sentences.
    EXPECT_EQ(client.GetConnectionStart(), 2) << "what lies below belongs to the closed connection";

    ASSERT_EQ(client.Connect("127.0.0.1", server.port()), TRUE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.IsConnected(); }));
    peer = server.Accept();
    ASSERT_GE(peer, 0);
    EXPECT_EQ(client.GetConnectionStart(), 2);
    // These first bytes would complete the cut-off "$SDKV,GEN" to a whole sentence and take index
    // 2. Without that start they have no "$" and must not be stored.
    Send(peer, "ERAL,VERSION,2,3,4*00\r\n" + WithChecksum("$SDKV,SONAR,LIST,RANGE,3,300*"));
    // The numbering runs on across connections: the new sentence is the third one written, at
    // index 2.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return written() == 2; }));
    client.Lock();
    EXPECT_EQ(std::string(client.GetRing().GetText(2)), "$SDKV,SONAR,LIST,RANGE,3,300*")
        << "the cut-off start does not join the next connection's bytes";
    client.Unlock();
}

// A peer that is slow to read still gets every byte sent before the close, and an orderly
// end of the stream rather than a reset.
TEST(TCPClient, CloseAfterSendingHandsOverWhatASlowPeerHasNotTakenYet)
{
    Server server;
    // Set before the client connects, because an accepted socket takes its buffer size from the
    // listening one.
    server.SetReceiveBuffer(16 * 1024);
    TestClient client;
    ASSERT_EQ(client.Connect("127.0.0.1", server.port()), TRUE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.IsConnected(); }));
    const int peer = server.Accept();
    ASSERT_GE(peer, 0);
    // Something the client has not read yet: closing over it would reset the connection.
    Send(peer, "unread by the client\r\n");
    testsupport::PumpEvents(20);

    const std::string block(64 * 1024, 'z');
    // Twice what the system lets the client's send buffer grow to (at least 8 MB): with the
    // peer's small receive buffer, much of it still waits in the client at the close.
    long sendBufferMax = 4 << 20;
    // The third number in this file is the largest size a send buffer may grow to. Where it cannot
    // be read, 4 MB is assumed.
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/tcp_wmem", "r")) {
        long least = 0, initial = 0;
        if (std::fscanf(f, "%ld %ld %ld", &least, &initial, &sendBufferMax) != 3)
            sendBufferMax = 4 << 20;
        std::fclose(f);
    }
    // With a limit of 4 MB both values are 8 MB, which makes 128 blocks of 64 KB.
    const int kBlocks = static_cast<int>(std::max(8L << 20, 2 * sendBufferMax) / static_cast<long>(block.size()));
    // SendData has to take every block whole although the peer reads nothing yet.
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(client.SendData(block.data(), static_cast<int>(block.size())), static_cast<int>(block.size()));
    std::size_t got = 0;
    int error = 0;
    // Reads on a thread of its own because CloseAfterSending holds up this one until the peer is
    // done.
    std::thread reader([&] {
        // Starts late, so that the close begins while data still waits on the client's side.
        std::this_thread::sleep_for(milliseconds(50));
        char buf[65536];
        for (;;) {
            // A result of 0 is the orderly end and a negative one a failure such as a reset, whose
            // errno is kept for the check below.
            const ssize_t r = ::recv(peer, buf, sizeof buf, 0);
            if (r < 0)
                error = errno;
            if (r <= 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        ::shutdown(peer, SHUT_WR);  // the peer ends its side once it has read ours
    });
    client.CloseAfterSending(5000);
    // The join has to come before got and error are read: both are plain variables that the reader
    // writes.
    reader.join();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_EQ(got, block.size() * kBlocks);
    EXPECT_EQ(error, 0) << "an orderly end, not a reset";
    EXPECT_TRUE(client.closes.empty()) << "the owner's close is not reported as the peer's";
}
