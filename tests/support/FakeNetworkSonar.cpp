#include "FakeNetworkSonar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

namespace fakes {

int FreePort(int type)
{
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool PollUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

CFakeSdsStreamer::CFakeSdsStreamer(std::string sourceAddress) : m_source(std::move(sourceAddress)) {}

CFakeSdsStreamer::~CFakeSdsStreamer()
{
    StopStreaming();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFakeSdsStreamer::Open(int port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0)
        return false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, m_source.c_str(), &local.sin_addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
}

bool CFakeSdsStreamer::Send(const sdsbuild::Bytes& packet)
{
    const ssize_t n = ::send(m_fd, packet.data(), packet.size(), 0);
    if (n != static_cast<ssize_t>(packet.size()))
        return false;
    ++m_sent;
    return true;
}

bool CFakeSdsStreamer::SendSync(std::uint32_t timeStamp, std::uint32_t referenceTime)
{
    return Send(sdsbuild::Sync(timeStamp, referenceTime));
}

void CFakeSdsStreamer::StartStreaming(int syncPeriodMs, int packetPeriodMs,
                                      std::function<sdsbuild::Bytes(std::uint32_t n)> next)
{
    StopStreaming();
    m_running.store(true);
    m_thread = std::thread([this, syncPeriodMs, packetPeriodMs, next = std::move(next)] {
        std::uint32_t n = 0;
        int sinceSync = syncPeriodMs;
        const auto start = std::chrono::steady_clock::now();
        while (m_running.load()) {
            if (!m_silent.load()) {
                const auto ms = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::steady_clock::now() - start)
                                                               .count());
                if (sinceSync >= syncPeriodMs) {
                    SendSync(ms, static_cast<std::uint32_t>(std::time(nullptr)));
                    sinceSync = 0;
                } else if (next) {
                    Send(next(n++));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(packetPeriodMs));
            sinceSync += packetPeriodMs;
        }
    });
}

void CFakeSdsStreamer::StopStreaming()
{
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace fakes
