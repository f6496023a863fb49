#pragma once
// Fake network sonar peers on loopback: a UDP streamer of SDS packets that sends from a
// chosen local address (127.0.0.1, 127.0.0.2 ...), optionally with a SYNC every period.
#include "SdsBuilder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace fakes {

// A port on 127.0.0.1 that was free a moment ago (SOCK_DGRAM or SOCK_STREAM).
int FreePort(int type);

// Polls pred every millisecond without running the event loop (window timers stay still);
// true when it held within timeoutMs.
bool PollUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

class CFakeSdsStreamer {
public:
    explicit CFakeSdsStreamer(std::string sourceAddress = "127.0.0.1");
    ~CFakeSdsStreamer();
    CFakeSdsStreamer(const CFakeSdsStreamer&) = delete;
    CFakeSdsStreamer& operator=(const CFakeSdsStreamer&) = delete;

    // Binds the source address and aims at 127.0.0.1:port.
    bool Open(int port);
    // One packet per datagram; false when the system did not take it whole.
    bool Send(const sdsbuild::Bytes& packet);
    bool SendSync(std::uint32_t timeStamp, std::uint32_t referenceTime);

    // Streams on its own thread: a SYNC every syncPeriodMs and, between them, what next()
    // builds every packetPeriodMs. Counts what it sent; Silence pauses it.
    void StartStreaming(int syncPeriodMs, int packetPeriodMs, std::function<sdsbuild::Bytes(std::uint32_t n)> next);
    void StopStreaming();
    void Silence(bool silent) { m_silent.store(silent); }
    std::uint32_t SentCount() const { return m_sent.load(); }

private:
    std::string m_source;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_silent{false};
    std::atomic<std::uint32_t> m_sent{0};
};

} // namespace fakes
