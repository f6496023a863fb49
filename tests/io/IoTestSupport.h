#pragma once
// Helpers of the device I/O tests: pseudo-terminal pairs, a recording packet sink, a trace
// capture and a plain UDP sender.
#include "data/SDSCallback.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <algorithm>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace iotest {

using Bytes = sdsbuild::Bytes;

// A pseudo-terminal: the port under test opens the slave by name, the test plays the
// device on the master.
class Pty {
public:
    Pty()
    {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            name_ = name;
            // The slave starts in cooked mode with echo; a device line is raw.
            termios t{};
            ::tcgetattr(slave_, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave_, TCSANOW, &t);
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty()
    {
        if (master_ >= 0)
            ::close(master_);
        if (slave_ >= 0)
            ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0; }
    const std::string& name() const { return name_; }
    int master() const { return master_; }
    int slave() const { return slave_; }

    // Writes everything to the master, waiting for room as the line drains.
    bool Write(const void* data, size_t n, int timeoutMs = 10000)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::write(master_, p + done, n - done);
            if (r > 0) {
                done += static_cast<size_t>(r);
                continue;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd pf{master_, POLLOUT, 0};
            ::poll(&pf, 1, 10);
        }
        return true;
    }
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }
    bool Write(const Bytes& b) { return Write(b.data(), b.size()); }

    // What the port sent, collected for up to timeoutMs or until n bytes came.
    std::string Read(size_t n, int timeoutMs = 2000)
    {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            char buf[4096];
            ssize_t r = ::read(master_, buf, sizeof buf);
            if (r > 0) {
                out.append(buf, static_cast<size_t>(r));
                continue;
            }
            pollfd pf{master_, POLLIN, 0};
            ::poll(&pf, 1, 10);
        }
        return out;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string name_;
};

// A pseudo-terminal whose slave is still locked: a terminal device that every open refuses
// (EIO, also for root), as a port held or barred by someone else would be.
class LockedPty {
public:
    LockedPty()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && ::grantpt(master_) == 0)
            if (const char* name = ::ptsname(master_))
                name_ = name;
    }
    ~LockedPty()
    {
        if (master_ >= 0)
            ::close(master_);
    }
    LockedPty(const LockedPty&) = delete;
    LockedPty& operator=(const LockedPty&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

private:
    int master_ = -1;
    std::string name_;
};

// Records what a transport hands to its sink.
class RecordingSink : public CSDSCallback {
public:
    enum Event { Packet, Synced, SyncLost, Error };

    int AddSDSPacket(const SDSHeader* header, const void* payload) override
    {
        Bytes p(reinterpret_cast<const std::uint8_t*>(header), reinterpret_cast<const std::uint8_t*>(header) + 16);
        const auto* pl = static_cast<const std::uint8_t*>(payload);
        p.insert(p.end(), pl, pl + header->length);
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> g(lock_);
            packets_.push_back(std::move(p));
            events_.push_back(Packet);
            hook = hook_;
        }
        if (hook)
            hook();
        return 1;
    }
    void OnSDSSynced() override { Note(Synced); }
    void OnSDSSyncLost() override { Note(SyncLost); }
    void OnSDSError() override { Note(Error); }

    std::vector<Bytes> packets() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return packets_;
    }
    std::vector<Event> events() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return packets_.size();
    }
    size_t count(Event e) const
    {
        std::lock_guard<std::mutex> g(lock_);
        size_t n = 0;
        for (auto x : events_)
            n += x == e;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        packets_.clear();
        events_.clear();
    }
    // Runs after each packet on the delivering thread (to block it, or call back).
    void SetHook(std::function<void()> hook)
    {
        std::lock_guard<std::mutex> g(lock_);
        hook_ = std::move(hook);
    }

private:
    void Note(Event e)
    {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(e);
    }
    mutable std::mutex lock_;
    std::vector<Bytes> packets_;
    std::vector<Event> events_;
    std::function<void()> hook_;
};

// A gate the delivering thread waits at until the test opens it.
class Gate {
public:
    void Wait()
    {
        std::unique_lock<std::mutex> g(lock_);
        waiting_ = true;
        cv_.notify_all();
        cv_.wait(g, [this] { return open_; });
    }
    bool WaitUntilBlocked(int ms)
    {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [this] { return waiting_; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> g(lock_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool open_ = false;
    bool waiting_ = false;
};

// Captures trace lines while it lives.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    std::vector<std::string> lines() const;
    bool Contains(const std::string& text) const;
};

// A plain UDP socket on 127.0.0.1 (or another loopback address) sending to a port.
class UdpSender {
public:
    explicit UdpSender(const char* bindAddress = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, bindAddress, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~UdpSender() { ::close(fd_); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool Send(int port, const void* data, size_t n)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::sendto(fd_, data, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(n);
    }
    bool Send(int port, const Bytes& b) { return Send(port, b.data(), b.size()); }
    // In datagrams of at most chunk bytes, as a sender with a small message size does.
    bool SendChunked(int port, const Bytes& b, size_t chunk)
    {
        for (size_t off = 0; off < b.size(); off += chunk)
            if (!Send(port, b.data() + off, std::min(chunk, b.size() - off)))
                return false;
        return true;
    }

private:
    int fd_ = -1;
};

// A TCP port on 127.0.0.1 that refuses connections: bound but not listening, so that no
// test running beside this one can take it while it is held.
class RefusingPort {
public:
    RefusingPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~RefusingPort() { Release(); }
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int port() const { return port_; }
    // Frees the port for a server of the test's own.
    void Release()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A packet whose payload holds a running number, for order checks.
inline Bytes Numbered(std::uint32_t n, size_t payloadBytes = 64)
{
    Bytes payload(payloadBytes < 4 ? 4 : payloadBytes, 0);
    for (size_t i = 4; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(n + i);
    std::memcpy(payload.data(), &n, 4);
    return sdsbuild::Packet(sdsbuild::TAG_SNR, payload, n);
}

inline std::uint32_t NumberOf(const Bytes& packet)
{
    std::uint32_t n = 0;
    if (packet.size() >= 20)
        std::memcpy(&n, packet.data() + 16, 4);
    return n;
}

} // namespace iotest
