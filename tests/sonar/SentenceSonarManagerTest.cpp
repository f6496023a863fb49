/*
 * Checks which replies the reader of a TCP sentence link hands out when the ring overflows and
 * when the connection is replaced. A loopback listener sends numbered sentences, the link stores
 * them in its ring, and ReadLinkReplies() passes the unread ones to a callback that notes their
 * numbers. The read position lives in the test and is kept across all reads. Before each read the
 * test waits for the ring's write index, since arrival is asynchronous.
 */
#include "sonar/SentenceSonarManager.h"

#include "io/NMEA_TCP.h"
#include "navigation/NMEAParser.h"
#include "support/FakeSentences.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A loopback listener standing in for the sonar's sentence server.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system chooses a free one; getsockname() then tells
        // which.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t n = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &n);
        m_port = ntohs(a.sin_port);
    }
    ~Listener()
    {
        for (int p : m_peers)
            ::close(p);
        ::close(m_fd);
    }
    int Port() const { return m_port; }
    int Accept()
    {
        // Blocks until a client is there, so the test calls it only after the link reports its
        // connection. A failure is returned as a negative value and not kept for closing.
        const int p = ::accept(m_fd, nullptr, nullptr);
        if (p >= 0)
            m_peers.push_back(p);
        return p;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_peers;
};

// A stream socket may take only part of the bytes, hence the loop. A failed assertion leaves only
// this function, not the calling test. MSG_NOSIGNAL turns a closed peer into an error instead of a
// signal that ends the process.
void SendAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        done += static_cast<std::size_t>(n);
    }
}

// The number is the fifth part of the sentence, which the parser, counting from 0, returns as
// field 4.
std::string Replies(int first, int count)
{
    std::string out;
    for (int i = first; i < first + count; ++i)
        out += fakes::sentences::Frame("SDKV,SONAR,LIST,SAMPLES," + std::to_string(i));
    return out;
}

int Written(CNMEA_TCP& link)
{
    link.Lock();
    const int w = link.GetRing().GetWriteIndex();
    link.Unlock();
    return w;
}

} // namespace

// The reply reader of the TCP kinds: after a flood that laps the ring it reads what the ring
// still holds, oldest first, and nothing twice; a later connection never yields what an
// earlier one left unread.
TEST(SentenceSonarManager, TcpRepliesAfterAFloodAndAcrossConnections)
{
    Listener server;
    CNMEA_TCP link;
    ASSERT_EQ(link.Connect("127.0.0.1", server.Port()), TRUE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return link.IsConnected(); }));
    int peer = server.Accept();
    ASSERT_GE(peer, 0);

    CNMEAParser parser;
    int readSeq = -1;
    std::vector<int> seen;
    auto read = [&] {
        seen.clear();
        CSentenceSonarManager::ReadLinkReplies(link, readSeq, parser,
                                               [&] { seen.push_back(std::atoi(parser.GetField(4))); });
    };

    // Five more than the ring holds, so replies 0 to 4 are overwritten and the first one still
    // readable is 5.
    constexpr int kFlood = CNMEA_TCP::kSlots + 5;
    SendAll(peer, Replies(0, kFlood));
    // The index names the last entry written and does not wrap at the ring size: after kFlood
    // replies it is kFlood - 1. The read position is one past it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Written(link) == kFlood - 1; }));
    read();
    std::vector<int> expected;
    for (int i = kFlood - CNMEA_TCP::kSlots; i < kFlood; ++i)
        expected.push_back(i);
    EXPECT_EQ(seen, expected) << "the entries the flood overwrote are gone; the rest in order";
    EXPECT_EQ(readSeq, kFlood);

    SendAll(peer, Replies(100, 2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Written(link) == kFlood + 1; }));
    read();
    EXPECT_EQ(seen, (std::vector<int>{100, 101}));

    // Two replies left unread when the connection ends.
    SendAll(peer, Replies(200, 2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Written(link) == kFlood + 3; }));
    link.Close();
    ASSERT_EQ(link.Connect("127.0.0.1", server.Port()), TRUE);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return link.IsConnected(); }));
    peer = server.Accept();
    ASSERT_GE(peer, 0);
    SendAll(peer, Replies(300, 1));
    // The index runs on across the reconnection, one past the two unread replies. Those, 200 and
    // 201, are still counted but must not be delivered.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Written(link) == kFlood + 4; }));
    read();
    EXPECT_EQ(seen, (std::vector<int>{300}));
}
