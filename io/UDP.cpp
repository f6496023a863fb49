/*
 * Receives datagrams on a bound socket by polling it on the inherited worker thread, or sends
 * through a socket tied to one peer. Bind prepares the socket fully and only then starts the
 * thread; Run waits for data and calls OnReceive, whose override fetches it with one of the read
 * methods. Close goes the other way and releases the descriptor last, because both sides use
 * m_Socket without a lock.
 */
#include "io/UDP.h"

#include "io/DatagramLoss.h"
#include "platform/Trace.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

CUDP::~CUDP()
{
    // The thread calls OnReceive of a derived part that is already gone: stop it first.
    Stop(1000);
    io::CloseSocket(m_Socket);
}

int CUDP::Bind(int port)
{
    // A socket bound before is watched by the thread: both go first.
    if (IsRunning() || HasThread())
        Close();
    m_nLocalPort.store(0);
    io::CloseSocket(m_Socket);
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_Socket == INVALID_SOCKET)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved first, since the TRACE call may change errno before strerror needs it.
        int err = errno;
        TRACE("UDP bind failed with error code %d.\n", err);
        TRACE("%s\n", std::strerror(err));
        return 0;
    }
    socklen_t length = sizeof addr;
    if (::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        m_nLocalPort.store(ntohs(addr.sin_port));
    m_nMaxMsgSize = UDP_MAX_MSG_SIZE;
    const int granted = io::PrepareReceiveSocket(m_Socket, m_nBurstBytes);
    if (m_nBurstBytes > 0)
        io::LogReceiveBuffer(m_pLinkName, m_nBurstBytes, granted);
    m_Drops.Reset();
    SetHighResolution(true);
    Start();
    return 1;
}

// Connecting a datagram socket sends nothing and only fixes the peer, so a result of 1 does not
// show that anyone listens there.
int CUDP::Connect(const std::string& ip, int port)
{
    io::CloseSocket(m_Socket);
    m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (m_Socket == INVALID_SOCKET)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (!io::ParseIPv4(ip, &addr.sin_addr.s_addr))
        return 0;
    if (::connect(m_Socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return 0;
    m_nMaxMsgSize = UDP_MAX_MSG_SIZE;
    return 1;
}

// The option belongs to the open socket. Bind and Connect make a new one, so it has to be set
// again after either.
int CUDP::SetBroadcast(bool on)
{
    int v = on ? 1 : 0;
    return ::setsockopt(m_Socket, SOL_SOCKET, SO_BROADCAST, &v, sizeof v) == 0 ? 1 : 0;
}

bool CUDP::SetReceiveBufferSize(int bytes)
{
    if (m_Socket == INVALID_SOCKET)
        return false;
    // A smaller configured size would lose the bursts the sender makes.
    const int wanted = std::max(bytes, m_nBurstBytes);
    // With a burst of 200000 set, a call asking for 65536 still requests 200000.
    const int granted = io::PrepareReceiveSocket(m_Socket, wanted);
    io::LogReceiveBuffer(m_pLinkName, wanted, granted);
    return granted > 0;
}

ssize_t CUDP::ReceiveFrom(void* buffer, int size, int flags, sockaddr_in* from)
{
    socklen_t fromLen = sizeof *from;
    const ssize_t r = m_Drops.Receive(m_Socket, buffer, static_cast<std::size_t>(size), flags, from, &fromLen);
    // Drops are counted even when the receive itself failed, both in this object's total and under
    // the link's name.
    if (const std::uint64_t lost = m_Drops.TakeNew()) {
        m_nOverflow.fetch_add(lost);
        io::CountDatagramLoss(m_pLinkName, io::DatagramLoss::SocketOverflow, lost);
    }
    return r;
}

// A datagram longer than size is cut and its rest lost. An empty one gives 0, so 0 does not by
// itself mean an end.
int CUDP::Receive(char* buffer, int size)
{
    if (!buffer || size < 0)
        return SOCKET_ERROR;
    ssize_t r = ::recv(m_Socket, buffer, static_cast<size_t>(size), 0);
    return r < 0 ? SOCKET_ERROR : static_cast<int>(r);
}

// Fills the buffer from as many datagrams as it takes. With n 1000 and a limit of 400, full
// datagrams are asked for as 400, 400 and 200.
int CUDP::Read(char* buffer, int n)
{
    if (!buffer || n <= 0)
        return 0;
    const int chunkLimit = m_nMaxMsgSize > 0 && m_nMaxMsgSize < n ? m_nMaxMsgSize : n;
    int count = 0;
    while (count < n) {
        int want = n - count < chunkLimit ? n - count : chunkLimit;
        // MSG_TRUNC makes recv report the whole datagram's length, so that a cut datagram
        // is told apart as Windows tells it with WSAEMSGSIZE.
        ssize_t r = ::recv(m_Socket, buffer + count, static_cast<size_t>(want), MSG_TRUNC);
        if (r == 0)
            return count;
        if (r < 0) {
            TRACE("ERROR:%d\n", errno);
            return -1;
        }
        if (r > want)
            return chunkLimit;
        count += static_cast<int>(r);
    }
    return count;
}

int CUDP::Send(const char* data, int length)
{
    return io::SendInDatagrams(m_Socket, data, length, m_nMaxMsgSize);
}

// Inside OnReceive the thread cannot wait for itself: Stop returns at once and Run leaves its loop
// after the handler. From another thread, 1000 ms is only the time until a trace line; the wait
// goes on until the thread ends.
int CUDP::Close()
{
    // Shutting the socket down wakes a receive that waits on it; the descriptor itself is
    // closed only once the thread has ended, so that its number cannot be reused under it.
    m_nLocalPort.store(0);
    if (m_Socket != INVALID_SOCKET)
        ::shutdown(m_Socket, SHUT_RDWR);
    Stop(1000);
    io::CloseSocket(m_Socket);
    return 1;
}

int CUDP::Run()
{
    while (m_bRunning.load(std::memory_order_acquire)) {
        if (m_Socket == INVALID_SOCKET) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{m_Socket, POLLIN | POLLPRI, 0};
        // The 10 ms limit bounds how long a cleared m_bRunning goes unseen on a quiet socket.
        int r = ::poll(&p, 1, 10);
        if (r < 0) {
            if (errno != EINTR)
                TRACE("CUDP::Run - poll error %d\n", errno);
            continue;
        }
        if (r == 0)
            continue;
        if (p.revents & (POLLERR | POLLNVAL)) {
            // Reading SO_ERROR also clears it, so the next poll does not report the same error
            // again.
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &err, &len);
            TRACE("CUDP::Run - socket error %d\n", err);
            if (p.revents & POLLNVAL)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // poll keeps reporting data that is still queued: a handler that reads one datagram is
        // called again for the next, and one that reads nothing is called again without a pause.
        if (p.revents & POLLIN)
            OnReceive();
        else if (p.revents & POLLHUP)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // shut down; Close is stopping us
    }
    return 8008;
}
