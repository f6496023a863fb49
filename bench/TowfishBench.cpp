// The towfish position at a time (navigation interpolation at the time and behind it, the
// layback event in force, the ping's cable and depth) on a survey of 100,000 navigation fixes,
// 100,000 pings and 1,000 layback events, against a plain binary search over the same fix
// times in the same run. Every answer is checked against the same position worked out from
// that binary search by hand.
#include "data/SDSDefs.h"
#include "events/LaybackEvent.h"
#include "recording/DataManager.h"
#include "support/SdsBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFixes = 100'000;
constexpr int kPings = 100'000;
constexpr int kEvents = 1'000;
constexpr double kStart = 100.0;
constexpr double kSpeed = 2.0;      // m/s due north
constexpr double kAstern = 20.0;    // m: the towfish is 10 s behind
constexpr double kMetresPerDegree = 111240.0;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void Decode(CDataManager& dm, const sdsbuild::Bytes& packet, double time, int index)
{
    SDSIndexEntry e{};
    std::memcpy(&e.length, packet.data(), 4);
    std::memcpy(&e.tag, packet.data() + 8, 4);
    e.time = time;
    e.referenceTime = time;
    if (e.tag == SDS_TAG_SNR2)
        e.subKey = packet[16];
    dm.DecodePacket(index, &e, packet.data() + 16);
}

struct Survey {
    CDataManager dm;
    std::vector<double> times;
    std::vector<double> latitudes;

    Survey()
    {
        using namespace sdsbuild;
        std::vector<Snr2Channel> ch(2);
        ch[0].id = 1;
        ch[1].id = 2;
        for (auto& c : ch)
            c.samples.assign(8, 100);
        const Bytes ping = Snr2(1, 1500.f, ch);
        // A fix a second, jittered, and a ping between each pair.
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> jitter(-0.2, 0.2);
        for (int i = 0; i < kFixes; ++i) {
            const double t = kStart + i + jitter(rng);
            const double lat = 52.0 + kSpeed * (t - kStart) / kMetresPerDegree;
            Decode(dm, Nav(0, lat, 4.0, 0.f, 0.f, static_cast<float>(kSpeed)), t, 2 * i);
            times.push_back(t);
            latitudes.push_back(lat);
            if (i < kPings)
                Decode(dm, ping, t + 0.5, 2 * i + 1);
        }
        for (int k = 0; k < kEvents; ++k) {
            CLaybackEvent e;
            e.Time = kStart + k * (static_cast<double>(kFixes) / kEvents);
            e.YOffset = kAstern;
            dm.AddLaybackEvent(&e);
        }
    }

    // The plain answer: binary search, then the straight line between the two fixes.
    double LatitudeAt(double t) const
    {
        const auto after = std::upper_bound(times.begin(), times.end(), t);
        const std::size_t i = static_cast<std::size_t>(std::clamp<long>(after - times.begin(), 1, kFixes - 1));
        const double f = (t - times[i - 1]) / (times[i] - times[i - 1]);
        return latitudes[i - 1] + f * (latitudes[i] - latitudes[i - 1]);
    }
};

void BM_TowfishPositionAtTime(benchmark::State& state)
{
    static Survey survey;
    const std::size_t queries = 200'000;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> when(kStart + 30.0, survey.times.back() - 1.0);
    std::vector<double> q(queries);
    for (double& x : q)
        x = when(rng);

    // Every answer first: the towfish is where the boat was 10 s before.
    for (double x : q) {
        CNavElement fish;
        if (!survey.dm.GetTowfishPositionAtTime(x, &fish) ||
            std::abs(fish.latitude - survey.LatitudeAt(x - kAstern / kSpeed)) > 1e-9) {
            state.SkipWithError("towfish position differs from the plain interpolation");
            return;
        }
    }

    for (auto _ : state) {
        double sumOurs = 0;
        long long sumBase = 0;
        const auto t0 = Clock::now();
        for (double x : q) {
            CNavElement fish;
            survey.dm.GetTowfishPositionAtTime(x, &fish);
            sumOurs += fish.latitude;
        }
        const auto t1 = Clock::now();
        for (double x : q)
            sumBase += std::upper_bound(survey.times.begin(), survey.times.end(), x) - survey.times.begin();
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize(sumOurs);
        benchmark::DoNotOptimize(sumBase);

        const double ours = Seconds(t0, t1), base = Seconds(t1, t2);
        state.SetIterationTime(ours);
        state.counters["ns_per_towfish"] = ours * 1e9 / queries;
        state.counters["ns_per_binary_search"] = base * 1e9 / queries;
        state.counters["ratio_to_binary_search"] = ours / base;
        std::printf("towfish %.1f ns, binary search %.1f ns, ratio %.2f\n", ours * 1e9 / queries,
                    base * 1e9 / queries, ours / base);
    }
}
BENCHMARK(BM_TowfishPositionAtTime)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
