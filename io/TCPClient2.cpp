/*
 * Runs one IPv4 stream socket for a caller that sends a request and waits for a reply of known
 * length, while a second thread polls the same socket. Send and Receive work on the caller's
 * thread under a deadline. m_nConnected links the two sides: in non-blocking mode the polling
 * thread raises it once the connection is up, and Connect waits for that. Disconnect ends the
 * thread before closing the socket, and Send pairs it with Connect to reopen a broken link from
 * the stored target.
 */
#include "io/TCPClient2.h"

#include "io/WorkerThread.h"
#include "platform/Trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative time as an endless wait. Fractions are cut, so 0.7 ms
// left already counts as expired.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void SetNonBlocking(SOCKET s, int on)
{
    int v = on;
    ::ioctl(s, FIONBIO, &v);
}

} // namespace

CTCPClient2::CTCPClient2() = default;

CTCPClient2::~CTCPClient2()
{
    Disconnect(false);
}

bool CTCPClient2::CreateSocket()
{
    if (m_Socket != INVALID_SOCKET)
        Disconnect(false);
    m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_Socket == INVALID_SOCKET) {
        m_nLastError = errno;
        return false;
    }
    linger l{};
    l.l_onoff = 1;
    l.l_linger = 5;
    ::setsockopt(m_Socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    return true;
}

BOOL CTCPClient2::Connect(const char* host, int port, int eventMask, int nonBlocking)
{
    // A socket left from before (connected or from a failed attempt) goes first, with the
    // select thread that watches it, before any field that thread reads changes.
    if (m_Socket != INVALID_SOCKET)
        Disconnect(false);
    // The host is a dotted IPv4 address of at most 15 characters.
    if (!host || std::strlen(host) >= sizeof m_szHost) {
        m_nLastError = EINVAL;
        return FALSE;
    }
    // Send reconnects with m_szHost itself as the argument; the copy is skipped then, and memmove
    // allows for a partial overlap.
    if (host != m_szHost)
        std::memmove(m_szHost, host, std::strlen(host) + 1);
    m_nPort = port;
    m_nEventMask = eventMask;
    if (!CreateSocket())
        return FALSE;
    m_nNonBlocking = nonBlocking;
    m_Peer = sockaddr_in{};
    m_Peer.sin_family = AF_INET;
    m_Peer.sin_port = htons(static_cast<uint16_t>(port));
    if (!io::ParseIPv4(m_szHost, &m_Peer.sin_addr.s_addr)) {
        m_nLastError = EINVAL;
        return FALSE;
    }
    // The connect itself never blocks: a blocking connect is bounded by the connect
    // time-out instead of the system's minutes.
    SetNonBlocking(m_Socket, 1);
    if (m_nNonBlocking)
        StartSelectThread();
    int r = ::connect(m_Socket, reinterpret_cast<sockaddr*>(&m_Peer), sizeof m_Peer);
    if (r != 0 && errno != EINPROGRESS) {
        m_nLastError = errno;
        SetNonBlocking(m_Socket, m_nNonBlocking);
        return FALSE;
    }
    if (r != 0 && m_nNonBlocking) {
        m_nLastError = EINPROGRESS;
        // The select thread sets the flag only if the mask has 0x2; without that bit this waits
        // the full time-out. FALSE leaves socket and thread in place, so the connection can still
        // come up later.
        const auto deadline = Clock::now() + std::chrono::milliseconds(m_nConnectTimeoutMs);
        while (!m_nConnected.load() && MsLeft(deadline) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return m_nConnected.load() ? TRUE : FALSE;
    }
    if (r != 0) {
        pollfd p{m_Socket, POLLOUT, 0};
        int pr = ::poll(&p, 1, m_nConnectTimeoutMs);
        int err = 0;
        socklen_t len = sizeof err;
        // Writable only means that the attempt has ended; SO_ERROR tells how. No answer in time,
        // or a failed poll, is recorded as ETIMEDOUT.
        if (pr <= 0)
            err = ETIMEDOUT;
        else if (::getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            m_nLastError = err;
            SetNonBlocking(m_Socket, 0);
            return FALSE;
        }
    }
    SetNonBlocking(m_Socket, m_nNonBlocking);
    m_nConnected.store(1);
    StartSelectThread();
    return TRUE;
}

// With forget false the host, port and mask stay for Send's reconnect. FALSE means there was no
// socket, and then nothing is forgotten either.
BOOL CTCPClient2::Disconnect(bool forget)
{
    if (m_Socket == INVALID_SOCKET)
        return FALSE;
    // The select thread watches the socket: it ends before the socket is closed.
    StopSelectThread();
    SetNonBlocking(m_Socket, 0);
    io::CloseSocket(m_Socket);
    // Cleared after the thread has ended, as its POLLOUT branch could set it again.
    m_nConnected.store(0);
    if (forget) {
        std::strcpy(m_szHost, "0.0.0.0");
        m_nPort = -1;
        m_nEventMask = 0;
    }
    return TRUE;
}

void CTCPClient2::StartSelectThread()
{
    if (m_bSelectRunning.load())
        return;
    // A thread that was stopped from one of its own handlers has left its loop without being
    // joined; that is made up for here before the next start.
    if (m_SelectThread.Joinable())
        m_SelectThread.Join();
    m_bSelectRunning.store(true);
    m_SelectThread.Start([this] { Run(); });
}

void CTCPClient2::StopSelectThread()
{
    StopDeviceThread(m_SelectThread, m_bSelectRunning, 1000, "CTCPClient2::Disconnect");
}

// The mask bits are 0x1 for readable, 0x2 for writable and 0x4 for errors. Handlers run on this
// thread, so a slow one holds up a Disconnect made elsewhere. An idle connection is normally
// writable, so OnSend repeats pass after pass, not once per Send.
int CTCPClient2::Run()
{
    while (m_bSelectRunning.load(std::memory_order_acquire)) {
        pollfd p{m_Socket, 0, 0};
        if (m_nEventMask & 0x1)
            p.events |= POLLIN;
        if (m_nEventMask & 0x2)
            p.events |= POLLOUT;
        int r = ::poll(&p, 1, 1);
        if (r > 0) {
            bool failed = (p.revents & (POLLERR | POLLNVAL)) != 0;
            if ((p.revents & POLLOUT) && !failed) {
                // A connect that failed also shows writable here; only a socket without a
                // pending error has connected.
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(m_Socket, SOL_SOCKET, SO_ERROR, &err, &len);
                failed = err != 0;
                // A socket whose connect has not been issued yet shows writable without an
                // error as well (this thread starts before the connect): it needs a peer.
                sockaddr_in peer{};
                socklen_t peerLen = sizeof peer;
                const bool hasPeer = ::getpeername(m_Socket, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0;
                if (!failed && hasPeer && (m_nEventMask & 0x2)) {
                    m_nConnected.store(1);
                    OnSend(0);
                }
            }
            if ((p.revents & POLLIN) && (m_nEventMask & 0x1))
                OnReceive(0);
            if (failed && (m_nEventMask & 0x4))
                OnError(0);
        }
        // A writable socket makes poll return at once; without this pause the loop would keep a
        // core busy.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 2006;
}

// Takes n bytes or none, by peeking until n are there. With n 8 and 5 bytes waiting it returns -1
// after m_nReceiveTimeoutMs; the 5 stay queued for the next call, though buffer has been written
// to.
int CTCPClient2::Receive(void* buffer, int n)
{
    if (!m_nConnected.load() || m_Socket == INVALID_SOCKET)
        return -1;
    if (!buffer || n <= 0)
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(m_nReceiveTimeoutMs);
    for (;;) {
        ssize_t peeked = ::recv(m_Socket, buffer, static_cast<size_t>(n), MSG_PEEK | MSG_DONTWAIT);
        if (peeked >= n)
            break;
        if (peeked == 0) {
            // The peer closed: nothing more will come on this connection.
            m_nLastError = 0;
            Disconnect(false);
            return 0;
        }
        if (peeked < 0 && errno != EAGAIN && errno != EINTR) {
            m_nLastError = errno;
            if (errno == ECONNRESET)
                Disconnect(false);
            return -1;
        }
        const int left = static_cast<int>(MsLeft(deadline));
        if (left == 0)
            return -1;
        // Wait for more bytes instead of spinning; bounded so the deadline is kept.
        pollfd p{m_Socket, POLLIN, 0};
        ::poll(&p, 1, left < 10 ? left : 10);
    }
    ssize_t r = ::recv(m_Socket, buffer, static_cast<size_t>(n), MSG_DONTWAIT);
    if (r < 0) {
        m_nLastError = errno;
        if (errno == ECONNRESET) {
            Disconnect(false);
            return -1;
        }
        return errno == EAGAIN ? 0 : -1;
    }
    if (r == 0) {
        m_nLastError = 0;
        return 0;
    }
    return static_cast<int>(r);
}

// Returns the bytes the system accepted, which can be fewer than n, so the caller has to send the
// rest. 0 is a time-out or empty input; -1 is no connection, or a failure after the reconnect too.
int CTCPClient2::Send(const void* data, int n)
{
    if (!m_nConnected.load() || m_Socket == INVALID_SOCKET)
        return -1;
    if (!data || n <= 0)
        return 0;
    int retries = 1;
    auto deadline = Clock::now() + std::chrono::milliseconds(m_nSendTimeoutMs);
    for (;;) {
        if (Clock::now() >= deadline)
            return 0;
        if (m_Socket != INVALID_SOCKET) {
            // MSG_NOSIGNAL: a peer that has gone must not end the program with SIGPIPE.
            ssize_t r = ::send(m_Socket, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r >= 0)
                return static_cast<int>(r);
            m_nLastError = errno;
        } else {
            m_nLastError = ENOTCONN;
        }
        if (m_nLastError == EINPROGRESS)
            return 0;
        if (m_nLastError == EAGAIN || m_nLastError == EINTR) {
            pollfd p{m_Socket, POLLOUT, 0};
            ::poll(&p, 1, MsLeft(deadline));
            continue;
        }
        TRACE("CTCPClient2: Write Error(%d). Retrying %i times.\n", m_nLastError, retries);
        Disconnect(false);
        // Allows one reconnect: the first error finds retries at 1 and lowers it to 0, the second
        // ends here with the link closed.
        if (retries == 0)
            return -1;
        --retries;
        Connect(m_szHost, m_nPort, m_nEventMask, m_nNonBlocking);
        // Counted from the end of Connect, so that time spent connecting is not taken from the
        // resend.
        deadline = Clock::now() + std::chrono::milliseconds(m_nConnectTimeoutMs);
    }
}
