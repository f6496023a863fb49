// Throughput of the SDS parser and of the display processing of sonar pings:
//  - parser (AddData + GetNextPacket over a 256 MiB stream fed in 64 KiB chunks) as a ratio to
//    the plain walk of the same bytes in the same chunks: copied into a buffer of the parser's
//    own size, each packet's header checked, the packet copied out and its payload summed;
//    goal for sonar traffic: at least 0.8. Both count what they produced (packets, bytes) and
//    fail when it differs from what the stream holds;
//  - decoding plus gain processing of SNR2 pings of two channels (the full display processing of
//    the XTF export, ping captures and signal statistics: every sample decoded and adjusted), in
//    pings per second against the ceiling of 500 pings/s for 2 x 32000 samples (31999: a channel
//    of 32000 samples is not decodable); goal at least 4 x the ceiling, for each sample format
//    the devices send: 8-bit log-scaled, 16-bit log-scaled, 16-bit linear (the simulator) and
//    32-bit linear (the TEV receiver). Every ping's result is checked against the same ping
//    processed by a fresh record.
#include "data/SDS.h"
#include "data/SonarRecord.h"
#include "support/SdsBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kStreamBytes = 256u << 20;
constexpr unsigned kChunk = 64u << 10;

using sdsbuild::Bytes;

// A stream and the number of packets in it.
struct Stream {
    Bytes bytes;
    std::size_t packets = 0;
};

// Repeats a block of traffic until the stream holds kStreamBytes.
Stream Repeat(const Bytes& block, std::size_t blockPackets)
{
    Stream stream;
    stream.bytes.reserve(kStreamBytes + block.size());
    while (stream.bytes.size() + block.size() <= kStreamBytes) {
        stream.bytes.insert(stream.bytes.end(), block.begin(), block.end());
        stream.packets += blockPackets;
    }
    return stream;
}

// One second of a survey: a SYNC, 30 SNR2 pings of 2 x 4000 16-bit samples, 10 NAV fixes and
// 10 NMEA sentences.
const Stream& SonarStream()
{
    static const Stream stream = [] {
        std::mt19937 rng(1);
        Bytes second = sdsbuild::Sync(0, 1700000000);
        std::size_t packets = 1;
        for (int i = 0; i < 30; ++i) {
            sdsbuild::Snr2Channel port, stbd;
            port.id = 1;
            stbd.id = 2;
            port.flags = stbd.flags = 2;
            port.samples.resize(4000);
            stbd.samples.resize(4000);
            for (int k = 0; k < 4000; ++k) {
                port.samples[k] = rng() & 0xFFFF;
                stbd.samples[k] = rng() & 0xFFFF;
            }
            Bytes ping = sdsbuild::Snr2(i, 1500, {port, stbd}, 33 * i);
            second.insert(second.end(), ping.begin(), ping.end());
            ++packets;
            if (i % 3 == 0) {
                Bytes nav = sdsbuild::Nav(33 * i + 1, 59.9, 10.7, 45, 46, 2.5f);
                Bytes nmea = sdsbuild::Nmea(33 * i + 2, "$GPGGA,120000.00,5954.000,N,01042.000,E,1,08,0.9,10.0,M,40.0,M,,*47");
                second.insert(second.end(), nav.begin(), nav.end());
                second.insert(second.end(), nmea.begin(), nmea.end());
                packets += 2;
            }
        }
        return Repeat(second, packets);
    }();
    return stream;
}

// Small packets only: NAV, NMEA and FAT behind one SYNC.
const Stream& SmallStream()
{
    static const Stream stream = [] {
        Bytes block;
        for (int i = 0; i < 1000; ++i) {
            Bytes nav = sdsbuild::Nav(i, 59.9, 10.7, 45, 46, 2.5f);
            Bytes nmea = sdsbuild::Nmea(i, "$GPHDT,45.0,T*00");
            Bytes fat = sdsbuild::Fat(i, 2, 12.5f, 4.25f);
            block.insert(block.end(), nav.begin(), nav.end());
            block.insert(block.end(), nmea.begin(), nmea.end());
            block.insert(block.end(), fat.begin(), fat.end());
        }
        Stream s = Repeat(block, 3000);
        Bytes sync = sdsbuild::Sync(0, 1700000000);
        s.bytes.insert(s.bytes.begin(), sync.begin(), sync.end());
        ++s.packets;
        return s;
    }();
    return stream;
}

void Parse(benchmark::State& state, const Stream& in)
{
    const Bytes& stream = in.bytes;
    CSDS sds;
    std::vector<std::uint8_t> out(CSDS::BUFFER_SIZE);
    for (auto _ : state) {
        sds.Reset();
        std::size_t packets = 0, bytes = 0;
        std::size_t pos = 0;
        while (pos < stream.size()) {
            unsigned n = static_cast<unsigned>(std::min<std::size_t>(kChunk, stream.size() - pos));
            unsigned took = sds.AddData(stream.data() + pos, n);
            pos += took;
            std::uint64_t off;
            while (sds.GetNextPacket(out.data(), CSDS::BUFFER_SIZE, &off) == 1) {
                ++packets;
                bytes += reinterpret_cast<const SDSHeader*>(out.data())->length + 16u;
            }
        }
        // Every packet comes out, the last one too (the stream ends on a whole packet).
        if (packets != in.packets || bytes != stream.size()) {
            state.SkipWithError("the parser did not deliver every packet of the stream");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["packets"] = static_cast<double>(in.packets);
}

// The same work done the plainest way: each chunk copied behind what is left of the previous
// one in a buffer of the parser's size (the rest moved to the front only when the chunk would
// not fit), then every whole packet's header checked, the packet copied out as the parser
// delivers it and its payload summed. Both count what they produced.
void Plain(benchmark::State& state, const Stream& in)
{
    const Bytes& stream = in.bytes;
    std::vector<std::uint8_t> buffer(CSDS::BUFFER_SIZE);
    std::vector<std::uint8_t> out(CSDS::BUFFER_SIZE);
    for (auto _ : state) {
        std::size_t start = 0, end = 0, pos = 0, packets = 0, bytes = 0;
        bool bad = false;
        while (pos < stream.size() && !bad) {
            const std::size_t n = std::min<std::size_t>({kChunk, stream.size() - pos, CSDS::BUFFER_SIZE - (end - start)});
            if (end + n > CSDS::BUFFER_SIZE) {
                std::memmove(buffer.data(), buffer.data() + start, end - start);
                end -= start;
                start = 0;
            }
            std::memcpy(buffer.data() + end, stream.data() + pos, n);
            end += n;
            pos += n;
            while (end - start >= SDS_HEADER_SIZE) {
                SDSHeader h;
                std::memcpy(&h, buffer.data() + start, sizeof h);
                const std::size_t size = std::size_t(h.length) + SDS_HEADER_SIZE;
                if (!IsSDSHeaderValid(&h) || size > CSDS::BUFFER_SIZE) {
                    bad = true;
                    break;
                }
                if (size > end - start)
                    break;
                std::memcpy(out.data(), buffer.data() + start, size);
                if (!IsSDSPayloadValid(reinterpret_cast<const SDSHeader*>(out.data()))) {
                    bad = true;
                    break;
                }
                ++packets;
                bytes += size;
                start += size;
            }
            if (start == end)
                start = end = 0;
        }
        if (bad || packets != in.packets || bytes != stream.size()) {
            state.SkipWithError("the plain walk did not find every packet of the stream");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_ParseSonarTraffic(benchmark::State& s) { Parse(s, SonarStream()); }
void BM_PlainSonarTraffic(benchmark::State& s) { Plain(s, SonarStream()); }
void BM_ParseSmallPackets(benchmark::State& s) { Parse(s, SmallStream()); }
void BM_PlainSmallPackets(benchmark::State& s) { Plain(s, SmallStream()); }

// The sample formats of the display processing: format, flags and the values' bits.
struct SampleKind {
    const char* name;
    std::uint16_t format, flags;
    int bits;
};
constexpr SampleKind kKinds[] = {
    {"8-bit log", 1, 2, 8},
    {"16-bit log", 5, 2, 16},
    {"16-bit linear", 5, 1, 16},
    {"32-bit linear", 12, 1, 32},
};

// An SNR2 ping of two channels of a kind: 600 kHz, 133 ms (about 200 m, all samples within
// the band limit, so every sample gets its range gain).
Bytes Ping(int samples, const SampleKind& kind)
{
    std::mt19937 rng(2);
    sdsbuild::Snr2Channel port, stbd;
    port.id = 1;
    stbd.id = 2;
    const std::uint32_t mask = kind.bits == 32 ? 0xFFFFFFFFu : (1u << kind.bits) - 1;
    for (auto* c : {&port, &stbd}) {
        c->frequency = 600000;
        c->range = 133;
        c->flags = kind.flags;
        c->format = kind.format;
        c->samples.resize(samples);
        for (auto& v : c->samples)
            v = rng() & mask;
    }
    return sdsbuild::Snr2(1, 1500, {port, stbd});
}

// The sum of every processed sample of both sides.
double Checksum(const CSonarRecord& a, const CSonarRecord& b)
{
    const double* pa = a.GetProcessedData();
    const double* pb = b.GetProcessedData();
    return std::accumulate(pa, pa + a.GetSampleCount(), 0.0) + std::accumulate(pb, pb + b.GetSampleCount(), 0.0);
}

// Decoding and display processing of both sides of a ping, with the image adjustment values
// of a default view.
bool Process(const SDSHeader* h, CSonarRecord& port, CSonarRecord& stbd)
{
    if (port.FromPacket(h, 1) != 1 || stbd.FromPacket(h, 2) != 1)
        return false;
    const CImageProcessing processing{
        .gain = {.spreading = 50, .absorption = 50, .leftVideoGain = 50, .rightVideoGain = 50}};
    port.ApplyImageAdjustment(processing);
    stbd.ApplyImageAdjustment(processing);
    return true;
}

void Display(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const SampleKind& kind = kKinds[state.range(1)];
    const Bytes ping = Ping(n, kind);
    const auto* h = reinterpret_cast<const SDSHeader*>(ping.data());
    double expected;
    {
        CSonarRecord port, stbd;
        if (!Process(h, port, stbd)) {
            state.SkipWithError("the ping does not decode");
            return;
        }
        expected = Checksum(port, stbd);
    }
    CSonarRecord port, stbd;
    std::size_t processed = 0;
    for (auto _ : state) {
        processed += Process(h, port, stbd) ? 1 : 0;
        benchmark::DoNotOptimize(port.GetProcessedData()[n - 1] + stbd.GetProcessedData()[n - 1]);
    }
    if (processed != static_cast<std::size_t>(state.iterations()) || Checksum(port, stbd) != expected)
        state.SkipWithError("the processed samples differ from a fresh record's");
    state.SetItemsProcessed(state.iterations() * 2 * n);
    state.counters["pings/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ParseSonarTraffic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSonarTraffic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSmallPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSmallPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(Display)
    ->Name("BM_DisplayPing")
    ->ArgNames({"samples", "kind"})
    ->Args({4000, 1})
    ->Args({31999, 0})
    ->Args({31999, 1})
    ->Args({31999, 2})
    ->Args({31999, 3})
    ->Unit(benchmark::kMicrosecond);

// Keeps the processor time per iteration of every run, to print the ratios at the end (the
// processor time, as other work on the machine stretches the elapsed time of either side).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* ours, const char* base) {
        auto a = reporter.times.find(ours), b = reporter.times.find(base);
        return a != reporter.times.end() && b != reporter.times.end() && a->second > 0 ? b->second / a->second : -1.0;
    };
    std::printf("\nparser, sonar traffic / plain walk:   %.3f (goal at least 0.8)\n",
                ratio("BM_ParseSonarTraffic", "BM_PlainSonarTraffic"));
    std::printf("parser, small packets / plain walk:   %.3f\n", ratio("BM_ParseSmallPackets", "BM_PlainSmallPackets"));
    // Processor time per ping of both sides, in microseconds.
    auto display = [&](int samples, int kind) {
        const std::string name = "BM_DisplayPing/samples:" + std::to_string(samples) + "/kind:" + std::to_string(kind);
        auto it = reporter.times.find(name);
        const double pingsPerSecond = it != reporter.times.end() && it->second > 0 ? 1e6 / it->second : 0;
        std::printf("display 2 x %d samples, %s: %.0f pings/s = %.2f x the ceiling of 500 pings/s%s\n", samples,
                    kKinds[kind].name, pingsPerSecond, pingsPerSecond / 500, samples == 31999 ? " (goal at least 4)" : "");
    };
    display(4000, 1);
    for (int kind = 0; kind < 4; ++kind)
        display(31999, kind);
    benchmark::Shutdown();
    return 0;
}
