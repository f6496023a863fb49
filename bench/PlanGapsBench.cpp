// The plan's gaps on a block of 200 lines 100 m apart and 2 km long under a lawnmower's
// coverage: swaths of 60 m a side that wander 5 m off their lines, every fifth line not run.
// Once whole (the export) and as the plotter takes the swath, a tick's pieces at a time.
#include "plan/PlanGaps.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr double kLat = 52.0, kLon = 4.0, kSpacing = 100, kLength = 2000, kRange = 60;
constexpr int kLines = 200;

PlanPoint At(double east, double north)
{
    const double p = kLat * M_PI / 180;
    return {kLat + north / (111132.954 - 559.822 * std::cos(2 * p)), kLon + east / (111412.84 * std::cos(p))};
}

CSurveyPlan Block()
{
    std::vector<PlanLine> lines;
    for (int i = 0; i < kLines; ++i)
        lines.push_back({"L" + std::to_string(i + 1), 0, {At(i * kSpacing, 0), At(i * kSpacing, kLength)}});
    CSurveyPlan plan;
    plan.SetLines(lines);
    return plan;
}

// A swath as pieces 2 m along, as the mosaic keeps them, its track wandering off the line.
std::vector<TargetCoveragePolygon> Swath(int line)
{
    std::vector<TargetCoveragePolygon> pieces;
    auto off = [&](double north) { return line * kSpacing + 5 * std::sin(north / 150 + line); };
    for (double north = -20; north < kLength + 20; north += 2) {
        const double a = off(north), b = off(north + 2);
        TargetCoverageRing ring;
        for (const PlanPoint& p : {At(a - kRange, north), At(a + kRange, north), At(b + kRange, north + 2),
                                   At(b - kRange, north + 2), At(a - kRange, north)})
            ring.emplace_back(p.lon, p.lat);
        pieces.push_back({ring});
    }
    return pieces;
}

// One polygon per swath, its outline as the coverage's simplified edge (a point every 10 m).
std::vector<TargetCoveragePolygon> Coverage()
{
    std::vector<TargetCoveragePolygon> areas;
    for (int line = 0; line < kLines; ++line) {
        if (line % 5 == 2)
            continue;
        auto off = [&](double north) { return line * kSpacing + 5 * std::sin(north / 150 + line); };
        TargetCoverageRing ring;
        for (double north = -20; north <= kLength + 20; north += 10) {
            const PlanPoint p = At(off(north) + kRange, north);
            ring.emplace_back(p.lon, p.lat);
        }
        for (double north = kLength + 20; north >= -20; north -= 10) {
            const PlanPoint p = At(off(north) - kRange, north);
            ring.emplace_back(p.lon, p.lat);
        }
        ring.push_back(ring.front());
        areas.push_back({ring});
    }
    return areas;
}

void BM_GapsOfTheWholeCoverage(benchmark::State& state)
{
    const CSurveyPlan plan = Block();
    const std::vector<TargetCoveragePolygon> covered = Coverage();
    std::size_t gaps = 0;
    for (auto _ : state) {
        std::vector<TargetCoveragePolygon> out;
        std::string why;
        FindPlanGaps(plan, kRange, covered, 1.0, &out, &why);
        gaps = out.size();
    }
    state.counters["gaps"] = static_cast<double>(gaps);
}
BENCHMARK(BM_GapsOfTheWholeCoverage)->Unit(benchmark::kMillisecond);

// A tick's worth of pieces (40 of them, 80 m of swath) taken out of a block half run.
void BM_GapsOfATicksPieces(benchmark::State& state)
{
    CPlanGaps gaps;
    gaps.SetPlan(Block(), kRange, nullptr);
    for (int line = 0; line < kLines / 2; ++line)
        gaps.Subtract(Swath(line));
    const std::vector<TargetCoveragePolygon> next = Swath(kLines / 2);
    std::size_t at = 0;
    for (auto _ : state) {
        std::vector<TargetCoveragePolygon> tick(next.begin() + static_cast<long>(at),
                                                next.begin() + static_cast<long>(std::min(at + 40, next.size())));
        at = at + 40 >= next.size() ? 0 : at + 40;
        gaps.Subtract(tick);
        benchmark::DoNotOptimize(gaps.Gaps(1.0));
    }
}
BENCHMARK(BM_GapsOfATicksPieces)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
