// Throughput of the SDS parser and of the display processing of sonar pings, each printed as
// a ratio to the physical baseline measured in the same run:
//  - parser (AddData + GetNextPacket over a 256 MiB stream fed in 64 KiB chunks) against
//    memcpy of the same bytes in the same chunks; goal for sonar traffic: at least 0.25;
//  - decoding plus gain processing of SNR2 pings of two channels against a plain loop that
//    converts the same 16-bit samples to double; the pings per second must exceed 500 for
//    2 x 32000 samples (31999: a channel of 32000 samples is not decodable).
#include "data/SDS.h"
#include "data/SonarRecord.h"
#include "support/SdsBuilder.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kStreamBytes = 256u << 20;
constexpr unsigned kChunk = 64u << 10;

using sdsbuild::Bytes;

// Repeats one second of traffic until the stream holds kStreamBytes.
Bytes Repeat(const Bytes& second)
{
    Bytes stream;
    stream.reserve(kStreamBytes + second.size());
    while (stream.size() + second.size() <= kStreamBytes)
        stream.insert(stream.end(), second.begin(), second.end());
    return stream;
}

// One second of a survey: a SYNC, 30 SNR2 pings of 2 x 4000 16-bit samples, 10 NAV fixes and
// 10 NMEA sentences.
const Bytes& SonarStream()
{
    static const Bytes stream = [] {
        std::mt19937 rng(1);
        Bytes second = sdsbuild::Sync(0, 1700000000);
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
            if (i % 3 == 0) {
                Bytes nav = sdsbuild::Nav(33 * i + 1, 59.9, 10.7, 45, 46, 2.5f);
                Bytes nmea = sdsbuild::Nmea(33 * i + 2, "$GPGGA,120000.00,5954.000,N,01042.000,E,1,08,0.9,10.0,M,40.0,M,,*47");
                second.insert(second.end(), nav.begin(), nav.end());
                second.insert(second.end(), nmea.begin(), nmea.end());
            }
        }
        return Repeat(second);
    }();
    return stream;
}

// Small packets only: NAV, NMEA and FAT behind one SYNC.
const Bytes& SmallStream()
{
    static const Bytes stream = [] {
        Bytes block;
        for (int i = 0; i < 1000; ++i) {
            Bytes nav = sdsbuild::Nav(i, 59.9, 10.7, 45, 46, 2.5f);
            Bytes nmea = sdsbuild::Nmea(i, "$GPHDT,45.0,T*00");
            Bytes fat = sdsbuild::Fat(i, 2, 12.5f, 4.25f);
            block.insert(block.end(), nav.begin(), nav.end());
            block.insert(block.end(), nmea.begin(), nmea.end());
            block.insert(block.end(), fat.begin(), fat.end());
        }
        Bytes s = Repeat(block);
        Bytes sync = sdsbuild::Sync(0, 1700000000);
        s.insert(s.begin(), sync.begin(), sync.end());
        return s;
    }();
    return stream;
}

void Parse(benchmark::State& state, const Bytes& stream)
{
    CSDS sds;
    std::vector<std::uint8_t> out(CSDS::BUFFER_SIZE);
    std::size_t packets = 0;
    for (auto _ : state) {
        sds.Reset();
        std::size_t pos = 0;
        while (pos < stream.size()) {
            unsigned n = static_cast<unsigned>(std::min<std::size_t>(kChunk, stream.size() - pos));
            unsigned took = sds.AddData(stream.data() + pos, n);
            pos += took;
            std::uint64_t off;
            while (sds.GetNextPacket(out.data(), CSDS::BUFFER_SIZE, &off) == 1)
                ++packets;
        }
        benchmark::DoNotOptimize(packets);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
    state.counters["packets"] = static_cast<double>(packets) / static_cast<double>(state.iterations());
}

void Memcpy(benchmark::State& state, const Bytes& stream)
{
    std::vector<std::uint8_t> dst(stream.size());
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < stream.size(); pos += kChunk)
            std::memcpy(dst.data() + pos, stream.data() + pos, std::min<std::size_t>(kChunk, stream.size() - pos));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}

void BM_ParseSonarTraffic(benchmark::State& s) { Parse(s, SonarStream()); }
void BM_MemcpySonarTraffic(benchmark::State& s) { Memcpy(s, SonarStream()); }
void BM_ParseSmallPackets(benchmark::State& s) { Parse(s, SmallStream()); }
void BM_MemcpySmallPackets(benchmark::State& s) { Memcpy(s, SmallStream()); }

// An SNR2 ping of two log-scaled 16-bit channels: 600 kHz, 133 ms (about 200 m, all samples
// within the band limit, so every sample gets its range gain).
Bytes Ping(int samples)
{
    std::mt19937 rng(2);
    sdsbuild::Snr2Channel port, stbd;
    port.id = 1;
    stbd.id = 2;
    for (auto* c : {&port, &stbd}) {
        c->frequency = 600000;
        c->range = 133;
        c->flags = 2;
        c->samples.resize(samples);
        for (auto& v : c->samples)
            v = rng() & 0xFFFF;
    }
    return sdsbuild::Snr2(1, 1500, {port, stbd});
}

void Display(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Bytes ping = Ping(n);
    const auto* h = reinterpret_cast<const SDSHeader*>(ping.data());
    CSonarRecord port, stbd;
    for (auto _ : state) {
        port.FromPacket(h, 1);
        port.ApplyImageAdjustment(false, false, 50, 50, 0, false, 50, 50, 1.0, 0.0, 1.0, 0.0);
        stbd.FromPacket(h, 2);
        stbd.ApplyImageAdjustment(false, false, 50, 50, 0, false, 50, 50, 1.0, 0.0, 1.0, 0.0);
        benchmark::DoNotOptimize(port.GetProcessedData()[n - 1] + stbd.GetProcessedData()[n - 1]);
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
    state.counters["pings/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void Convert(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Bytes ping = Ping(n);
    const std::uint8_t* blocks = ping.data() + 16 + 16 + 44;
    std::vector<double> out(2 * static_cast<std::size_t>(n));
    for (auto _ : state) {
        for (int i = 0; i < 2 * n; ++i) {
            std::uint16_t v;
            std::memcpy(&v, blocks + 2 * i, 2);
            out[i] = v;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
}

BENCHMARK(BM_ParseSonarTraffic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySonarTraffic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSmallPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpySmallPackets)->Unit(benchmark::kMillisecond);
BENCHMARK(Display)->Name("BM_DisplayPing")->Arg(4000)->Arg(31999)->Unit(benchmark::kMicrosecond);
BENCHMARK(Convert)->Name("BM_ConvertPing")->Arg(4000)->Arg(31999)->Unit(benchmark::kMicrosecond);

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
    std::printf("\nparser, sonar traffic / memcpy:   %.3f (goal at least 0.25)\n",
                ratio("BM_ParseSonarTraffic", "BM_MemcpySonarTraffic"));
    std::printf("parser, small packets / memcpy:   %.3f\n", ratio("BM_ParseSmallPackets", "BM_MemcpySmallPackets"));
    for (const char* n : {"4000", "31999"}) {
        std::string d = std::string("BM_DisplayPing/") + n, c = std::string("BM_ConvertPing/") + n;
        auto it = reporter.times.find(d);
        double pingsPerSecond = it != reporter.times.end() ? 1e6 / it->second : 0;  // time in us
        std::printf("display 2 x %s samples / plain conversion: %.3f; %.0f pings/s (%.1f x 500)\n", n,
                    ratio(d.c_str(), c.c_str()), pingsPerSecond, pingsPerSecond / 500);
    }
    benchmark::Shutdown();
    return 0;
}
