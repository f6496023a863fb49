// What bottom tracking adds to a view's processing of a ping, at 2 x 31,999 samples over every
// seabed of the tracker's scene tables, lost tracks searched afresh among them, for each
// kind of samples the devices send (8-bit log, 16-bit log, 16-bit linear, 32-bit linear): the
// same pings decoded and processed as a waterfall view does (gain, TVG, normalisation and the
// colour scale of its image adjustment), once alone (the baseline) and once followed by the
// tracker, each ping timed both ways in turn so that both see the same machine, into the same
// records, the way that goes first alternating. The ratio (goal: at most 1.15; the tracker's
// own time at most 25 microseconds a ping) is printed per run; the baseline checks that tracking
// left the processed samples as they were and that the tracker found the seabed the pings were
// made with.
#include "data/SonarRecord.h"
#include "support/SeabedScenes.h"
#include "tracking/BottomTracker.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The thread's own CPU time: on a machine shared with other work, wall time would count theirs.
double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

constexpr int kPingsPerScene = 6;
constexpr int kSamples = 31999;

struct Pings {
    std::vector<seabed::Ping> pings;
};

const Pings& PingsOf(seabed::Format f)
{
    static std::map<int, Pings> made;
    Pings& p = made[static_cast<int>(f)];
    if (p.pings.empty()) {
        // Every row of the tracker's scene tables in turn, a few pings of each at the bench's
        // sample count, each row after pings without a seabed long enough that the track is
        // lost: its first ping is a lost track's search of the whole side.
        std::vector<seabed::Row> rows = seabed::Table();
        for (seabed::Row& row : seabed::SeasApart())
            rows.push_back(row);
        for (std::size_t k = 0; k < rows.size(); ++k) {
            seabed::Scene scene = rows[k].scene;
            scene.samples = kSamples;
            scene.format = f;
            scene.seed = static_cast<unsigned>(k + 1);
            seabed::Scene none = scene;
            none.dropouts = 1.0;
            seabed::Generator gone(none);
            for (int i = 0; i <= CBottomTracker::kHeldPings; ++i)
                p.pings.push_back(gone.Next());
            seabed::Generator gen(scene);
            for (int i = 0; i < kPingsPerScene; ++i)
                p.pings.push_back(gen.Next());
        }
    }
    return p;
}

const SDSHeader* H(const seabed::Ping& p) { return reinterpret_cast<const SDSHeader*>(p.packet.data()); }

// One ping as the view processes it.
void Process(const seabed::Ping& p, CSonarRecord* sides, const CImageProcessing& processing)
{
    for (int s = 0; s < 2; ++s) {
        if (!p.present[s])
            continue;
        sides[s].FromPacket(H(p), static_cast<WORD>(s == 0 ? 1 : 2), true);
        sides[s].ApplyImageAdjustment(processing);
    }
}

// The ping's sides as the tracker is handed them: a one-sided sonar's starboard is none.
CBottomPick Track(CBottomTracker& tracker, const seabed::Ping& p, CSonarRecord* sides)
{
    return tracker.Track(p.present[0] ? &sides[0] : nullptr, p.present[1] ? &sides[1] : nullptr);
}

// Picks within reach of the seabed the pings were made with: each bench's check that the
// tracker it timed did track.
struct Hits {
    int near = 0, picks = 0;
    void Count(const CBottomPick& pick, const seabed::Ping& p)
    {
        for (int s = 0; s < 2; ++s) {
            if (!p.present[s] || p.truth[s] < 0)
                continue;
            ++picks;
            near += seabed::Near(pick.sample[s], p.truth[s], p.truthSlant[s], p.metresPerSample[s]);
        }
    }
    bool Missed() const { return picks == 0 || near < picks * 98 / 100; }
};

std::map<int, std::vector<double>> g_ratios;

void BM_TrackingOverProcessing(benchmark::State& state)
{
    const auto format = static_cast<seabed::Format>(state.range(0));
    const Pings& data = PingsOf(format);
    const CImageProcessing processing{};
    // Both ways process into the same records, so that where their buffers lie in memory
    // favours neither; which way goes first alternates, so that neither finds the other's
    // samples in the caches more often.
    CSonarRecord sides[2];
    CBottomTracker tracker;
    // The baseline's check, before the timing: the same processed samples with the tracker as
    // without.
    {
        CSonarRecord off[2];
        for (const seabed::Ping& p : data.pings) {
            Process(p, off, processing);
            Process(p, sides, processing);
            Track(tracker, p, sides);
            for (int s = 0; s < 2; ++s)
                if (p.present[s] && std::memcmp(off[s].GetProcessedData(), sides[s].GetProcessedData(),
                                sizeof(double) * static_cast<std::size_t>(off[s].GetSampleCount())) != 0)
                    state.SkipWithError("tracking changed the processed samples");
        }
        tracker = CBottomTracker();
    }
    double offSeconds = 0, onSeconds = 0;
    Hits hits;
    std::size_t turn = 0;
    for (auto _ : state) {
        for (const seabed::Ping& p : data.pings) {
            CBottomPick pick;
            auto off = [&] {
                const double t0 = ThreadSeconds();
                Process(p, sides, processing);
                offSeconds += ThreadSeconds() - t0;
            };
            auto on = [&] {
                const double t0 = ThreadSeconds();
                Process(p, sides, processing);
                pick = Track(tracker, p, sides);
                onSeconds += ThreadSeconds() - t0;
            };
            if (turn++ % 2) {
                off();
                on();
            } else {
                on();
                off();
            }
            benchmark::DoNotOptimize(pick);
            hits.Count(pick, p);
        }
    }
    // And the seabed found.
    if (hits.Missed())
        state.SkipWithError("the tracker missed the seabed");
    const double ratio = onSeconds / offSeconds;
    state.counters["ratio"] = ratio;
    state.counters["us_per_ping_off"] = offSeconds * 1e6 / (static_cast<double>(state.iterations()) * data.pings.size());
    state.counters["us_per_ping_on"] = onSeconds * 1e6 / (static_cast<double>(state.iterations()) * data.pings.size());
    g_ratios[static_cast<int>(state.range(0))].push_back(ratio);
}

// The tracker's own time per ping, over pings processed beforehand: what the ratio above is
// made of, without the processing's cache traffic.
void BM_TrackingAlone(benchmark::State& state)
{
    const auto format = static_cast<seabed::Format>(state.range(0));
    const Pings& data = PingsOf(format);
    const CImageProcessing processing{};
    std::vector<CSonarRecord> records(2 * data.pings.size());
    for (std::size_t i = 0; i < data.pings.size(); ++i)
        Process(data.pings[i], &records[2 * i], processing);
    CBottomTracker tracker;
    Hits hits;
    double seconds = 0;
    for (auto _ : state) {
        const double t0 = ThreadSeconds();
        for (std::size_t i = 0; i < data.pings.size(); ++i) {
            const CBottomPick pick = Track(tracker, data.pings[i], &records[2 * i]);
            benchmark::DoNotOptimize(pick);
            hits.Count(pick, data.pings[i]);
        }
        seconds += ThreadSeconds() - t0;
    }
    if (hits.Missed())
        state.SkipWithError("the tracker missed the seabed");
    state.counters["us_per_ping"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * data.pings.size());
}
BENCHMARK(BM_TrackingAlone)->DenseRange(0, 3)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The tracker's own time per ping right after the view processed it, the caches as the view
// leaves them: the part of the ratio above that is the tracker's, without the noise of the
// processing's time.
void BM_TrackingAfterProcessing(benchmark::State& state)
{
    const auto format = static_cast<seabed::Format>(state.range(0));
    const Pings& data = PingsOf(format);
    const CImageProcessing processing{};
    CSonarRecord sides[2];
    CBottomTracker tracker;
    Hits hits;
    double seconds = 0;
    for (auto _ : state) {
        for (const seabed::Ping& p : data.pings) {
            Process(p, sides, processing);
            const double t0 = ThreadSeconds();
            const CBottomPick pick = Track(tracker, p, sides);
            seconds += ThreadSeconds() - t0;
            benchmark::DoNotOptimize(pick);
            hits.Count(pick, p);
        }
    }
    if (hits.Missed())
        state.SkipWithError("the tracker missed the seabed");
    state.counters["us_per_ping"] = seconds * 1e6 / (static_cast<double>(state.iterations()) * data.pings.size());
}
BENCHMARK(BM_TrackingAfterProcessing)->DenseRange(0, 3)->Iterations(100)->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_TrackingOverProcessing)
    ->DenseRange(0, 3)
    ->Iterations(20)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (auto& [format, ratios] : g_ratios) {
        std::sort(ratios.begin(), ratios.end());
        if (ratios.empty())
            continue;
        std::printf("tracking / processing, %-14s min %.3f median %.3f max %.3f (of %zu runs)\n",
                    seabed::FormatName(static_cast<seabed::Format>(format)), ratios.front(),
                    ratios[ratios.size() / 2], ratios.back(), ratios.size());
    }
    return 0;
}
