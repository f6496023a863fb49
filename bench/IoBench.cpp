// Device I/O throughput against the physical baseline in the same run:
//  - SDS packets through CSDS_UDP on loopback against a plain recvfrom loop on the same traffic,
//    round by round in turns, in the steady state of a live receiver and, apart, from a new
//    receiver's start;
//  - the byte-stuffed serial decoder against memcpy of the same bytes.
#include "io/SDS_Serial.h"
#include "io/SDS_UDP.h"
#include "io/SlipCodec.h"
#include "support/SdsBuilder.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = sdsbuild::Bytes;

class CountingSink : public CSDSCallback {
public:
    std::atomic<std::uint64_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
    int AddSDSPacket(const SDSHeader* h, const void*) override
    {
        bytes.fetch_add(h->length + sizeof(SDSHeader), std::memory_order_relaxed);
        packets.fetch_add(1, std::memory_order_release);
        return 1;
    }
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}
};

// The receive buffer CSDS_UDP::Listen asks for, so that both receivers have the same room.
constexpr int kReceiveBufferBytes = 8 * 1024 * 1024;

int BoundUdpSocket(int* port, int receiveBuffer = 0)
{
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    if (port)
        *port = ntohs(a.sin_port);
    return fd;
}

// Sends the packet as fast as the receiver takes it: at most `window` packets in flight,
// so that both receivers see the same traffic and the kernel's buffer never overflows.
struct Sender {
    int fd;
    sockaddr_in to{};
    std::uint64_t sent = 0;
    explicit Sender(int port) : fd(BoundUdpSocket(nullptr))
    {
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Sender() { ::close(fd); }
    void Send(const Bytes& p, const std::atomic<std::uint64_t>& received, std::uint64_t window)
    {
        while (sent - received.load(std::memory_order_acquire) >= window)
            std::this_thread::yield();
        ::sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        ++sent;
    }
    // True when everything sent has been received.
    bool Drain(const std::atomic<std::uint64_t>& received)
    {
        for (int i = 0; i < 2000 && received.load() < sent; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return received.load() == sent;
    }
};

Bytes UdpPacket(std::int64_t payload)
{
    return sdsbuild::Packet(sdsbuild::TAG_SNR, Bytes(static_cast<size_t>(payload), 0x5A));
}

// Packets in flight: deep enough that a sonar's stream is modelled (it never waits for the
// receiver), so the figure is receive throughput rather than the time of a thread's
// wake-up; shallow enough that the socket's buffer (the same for both receivers) never
// overflows.
std::uint64_t WindowFor(std::int64_t payload)
{
    return payload >= 4096 ? 64 : 256;
}

// The plain receiver: the same socket options, the same poll and the same non-blocking
// recvfrom loop into a buffer of the largest datagram, counting packets and bytes.
struct PlainReceiver {
    int port = 0;
    int fd;
    std::atomic<std::uint64_t> packets{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<bool> running{true};
    std::thread thread;
    PlainReceiver() : fd(BoundUdpSocket(&port, kReceiveBufferBytes))
    {
        thread = std::thread([this] {
            std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[UDP_MAX_MSG_SIZE]);
            while (running.load()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                for (;;) {
                    ssize_t n = ::recvfrom(fd, buf.get(), UDP_MAX_MSG_SIZE, MSG_DONTWAIT, nullptr, nullptr);
                    if (n < 0)
                        break;
                    bytes.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
                    packets.fetch_add(1, std::memory_order_release);
                }
            }
        });
    }
    ~PlainReceiver()
    {
        running.store(false);
        thread.join();
        ::close(fd);
    }
};

// Brings a receiver to its steady state: every slot of the ring used once.
template <class Counter>
void WarmUp(Sender& sender, const Bytes& packet, const Counter& received, std::uint64_t window)
{
    for (int i = 0; i < 2 * SDSPacketRing::kCapacity; ++i)
        sender.Send(packet, received, window);
    sender.Drain(received);
}

using Clock = std::chrono::steady_clock;

// Packets of one round.
constexpr int kRoundPackets = 1024;

// One round: the packets sent and, spinning rather than napping so that the wait adds no
// sleep of its own, every one of them received; seconds. False in ok when some never came.
double TimedRound(Sender& sender, const Bytes& packet, const std::atomic<std::uint64_t>& received,
                  std::uint64_t window, bool& ok)
{
    const auto t0 = Clock::now();
    for (int i = 0; i < kRoundPackets; ++i)
        sender.Send(packet, received, window);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (received.load(std::memory_order_acquire) < sender.sent && Clock::now() < deadline)
        std::this_thread::yield();
    ok = ok && received.load() == sender.sent;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// What each receiver took, checked against what was sent to it.
struct Side {
    double seconds = 0;
    std::uint64_t sent = 0, packets = 0, bytes = 0;
    bool ok = true;
    bool Took(size_t packetBytes) const { return ok && packets == sent && bytes == sent * packetBytes; }
};

// Ours and the plain receiver round by round, the order turning each round, so that a load
// that drifts during the run weighs on both alike.
void ReportPair(benchmark::State& st, const Side& ours, const Side& plain, size_t packetBytes)
{
    if (!ours.Took(packetBytes) || !plain.Took(packetBytes)) {
        st.SkipWithError(ours.Took(packetBytes) ? "the plain receiver did not take every packet sent"
                                                : "the receiver did not take every packet sent");
        return;
    }
    st.SetItemsProcessed(static_cast<std::int64_t>(ours.packets + plain.packets));
    st.counters["ours_packets/s"] = static_cast<double>(ours.packets) / ours.seconds;
    st.counters["plain_packets/s"] = static_cast<double>(plain.packets) / plain.seconds;
    st.counters["ours_MB/s"] = static_cast<double>(ours.bytes) / ours.seconds / 1e6;
    // The same packets on both sides: the ratio of the times is the ratio of the rates.
    st.counters["ratio"] = plain.seconds / ours.seconds;
}

// Steady state: a live receiver that has run for a while, against a live plain receiver.
void BM_Udp(benchmark::State& st)
{
    const Bytes packet = UdpPacket(st.range(0));
    const std::uint64_t window = WindowFor(st.range(0));
    CSDS_UDP udp;
    CountingSink sink;
    if (!udp.Listen(0)) {
        st.SkipWithError("listen failed");
        return;
    }
    const int port = udp.GetLocalPort();
    udp.SetCallback(&sink);
    PlainReceiver plain;
    Sender toOurs(port), toPlain(plain.port);
    WarmUp(toOurs, packet, sink.packets, window);
    WarmUp(toPlain, packet, plain.packets, window);
    const std::uint64_t oursSent0 = toOurs.sent, oursPackets0 = sink.packets.load(), oursBytes0 = sink.bytes.load();
    const std::uint64_t plainSent0 = toPlain.sent, plainPackets0 = plain.packets.load(), plainBytes0 = plain.bytes.load();
    Side ours, base;
    int round = 0;
    for (auto _ : st) {
        const bool plainFirst = round++ % 2 == 0;
        if (plainFirst)
            base.seconds += TimedRound(toPlain, packet, plain.packets, window, base.ok);
        ours.seconds += TimedRound(toOurs, packet, sink.packets, window, ours.ok);
        if (!plainFirst)
            base.seconds += TimedRound(toPlain, packet, plain.packets, window, base.ok);
    }
    ours.sent = toOurs.sent - oursSent0;
    ours.packets = sink.packets.load() - oursPackets0;
    ours.bytes = sink.bytes.load() - oursBytes0;
    base.sent = toPlain.sent - plainSent0;
    base.packets = plain.packets.load() - plainPackets0;
    base.bytes = plain.bytes.load() - plainBytes0;
    ReportPair(st, ours, base, packet.size());
    st.counters["dropped"] = static_cast<double>(udp.GetDroppedCount() + udp.GetInvalidCount() + udp.GetBrokenCount());
    udp.Close();
}

// The start: a new receiver, listening, and its first packets, against a new plain receiver;
// the time runs from creating the receiver to its last packet taken.
void BM_UdpStart(benchmark::State& st)
{
    const Bytes packet = UdpPacket(st.range(0));
    const std::uint64_t window = WindowFor(st.range(0));
    Side ours, base;
    auto oursRound = [&] {
        const auto t0 = Clock::now();
        auto udp = std::make_unique<CSDS_UDP>();
        CountingSink sink;
        if (!udp->Listen(0)) {
            ours.ok = false;
            return;
        }
        const int port = udp->GetLocalPort();
        udp->SetCallback(&sink);
        Sender sender(port);
        TimedRound(sender, packet, sink.packets, window, ours.ok);
        ours.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        udp->Close();
        ours.sent += sender.sent;
        ours.packets += sink.packets.load();
        ours.bytes += sink.bytes.load();
    };
    auto plainRound = [&] {
        const auto t0 = Clock::now();
        auto plain = std::make_unique<PlainReceiver>();
        Sender sender(plain->port);
        TimedRound(sender, packet, plain->packets, window, base.ok);
        base.seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        base.sent += sender.sent;
        base.packets += plain->packets.load();
        base.bytes += plain->bytes.load();
    };
    int round = 0;
    for (auto _ : st) {
        const bool plainFirst = round++ % 2 == 0;
        if (plainFirst)
            plainRound();
        oursRound();
        if (!plainFirst)
            plainRound();
        if (!ours.ok)
            break;
    }
    ReportPair(st, ours, base, packet.size());
}

// A serial line's worth of byte-stuffed frames: a SYNC, then packets of mixed sizes.
const Bytes& StuffedStream()
{
    static const Bytes stream = [] {
        Bytes packets = sdsbuild::Sync(1, 1000);
        for (std::uint32_t i = 0; packets.size() < (1u << 22); ++i) {
            Bytes payload(i % 4 == 0 ? 4000 : 200);
            for (size_t k = 0; k < payload.size(); ++k)
                payload[k] = static_cast<std::uint8_t>(k * 7 + i);  // includes '*' and '-' to escape
            sdsbuild::HeaderOptions o;
            o.checkPayload = payload.size() <= 4095;
            Bytes p = sdsbuild::Packet(sdsbuild::TAG_SNR, payload, o);
            packets.insert(packets.end(), p.begin(), p.end());
        }
        Bytes out;
        CByteBuffer frame;
        frame.Allocate(20000);
        size_t off = 0;
        while (off < packets.size()) {
            std::uint32_t len;
            std::memcpy(&len, packets.data() + off, 4);
            CSlipCodec::Encode(packets.data() + off, 16 + len, &frame);
            out.insert(out.end(), frame.GetData(), frame.GetData() + frame.GetLength());
            off += 16 + len;
        }
        return out;
    }();
    return stream;
}

void BM_SlipDecode(benchmark::State& st)
{
    const Bytes& stream = StuffedStream();
    CSDS_Serial port;
    CountingSink sink;
    port.SetCallback(&sink);
    const int chunk = 4096;  // what a 20 ms read brings at 2 Mbaud
    for (auto _ : st)
        for (size_t off = 0; off < stream.size(); off += chunk)
            port.ParseSlip(stream.data() + off, static_cast<int>(std::min<size_t>(chunk, stream.size() - off)));
    int good = 0, bad = 0;
    port.GetFrameCounts(&good, &bad);
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * stream.size()));
    st.counters["bad_frames"] = bad;
    st.counters["packets"] = static_cast<double>(sink.packets.load());
}

void BM_Memcpy(benchmark::State& st)
{
    const Bytes& stream = StuffedStream();
    Bytes dest(stream.size());
    for (auto _ : st) {
        std::memcpy(dest.data(), stream.data(), stream.size());
        benchmark::ClobberMemory();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * stream.size()));
}

BENCHMARK(BM_Udp)->Arg(64 - 16)->Arg(16384 - 16)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_UdpStart)->Arg(64 - 16)->Arg(16384 - 16)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_SlipDecode)->MinTime(0.3);
BENCHMARK(BM_Memcpy)->MinTime(0.3);

// Keeps each run's rates to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Run> runs;
    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const auto& r : reports)
            runs[r.benchmark_name()] = r;
        ConsoleReporter::ReportRuns(reports);
    }
    double Rate(const std::string& name, const char* counter)
    {
        auto it = runs.find(name);
        if (it == runs.end())
            return 0;
        auto c = it->second.counters.find(counter);
        return c == it->second.counters.end() ? 0 : double(c->second);
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRatios (ours / baseline, same run, round by round):\n");
    for (const char* phase : {"", "Start"}) {
        for (const char* size : {"48", "16368"}) {
            std::string name = std::string("BM_Udp") + phase + "/" + size + "/min_time:1.000/real_time";
            const double a = reporter.Rate(name, "ours_packets/s"), b = reporter.Rate(name, "plain_packets/s");
            if (a > 0 && b > 0)
                std::printf("  UDP %s %5d-byte packets: %.0f packets/s (%.1f MB/s) vs recvfrom %.0f/s: ratio %.2f\n",
                            *phase ? "start " : "steady", std::atoi(size) + 16, a, reporter.Rate(name, "ours_MB/s"), b,
                            reporter.Rate(name, "ratio"));
        }
    }
    double d = reporter.Rate("BM_SlipDecode/min_time:0.300", "bytes_per_second");
    double m = reporter.Rate("BM_Memcpy/min_time:0.300", "bytes_per_second");
    if (d > 0 && m > 0)
        std::printf("  byte-stuffed decoder: %.1f MB/s vs memcpy %.1f MB/s: ratio %.4f (%.0fx a 2 Mbaud line)\n", d / 1e6,
                    m / 1e6, d / m, d / 200000.0);
    benchmark::Shutdown();
    return 0;
}
