// Which line each ping was on, for a block as big as users make them: 100,000 lines 2 m apart
// and 2 km long (200 km across), and 200,000 pings of a towfish crossing it east at 10 m/s.
//  - BM_PingsAlone: the pings CSV written without a plan (the baseline: reading the pings, their
//    towfish positions and altitudes, and writing their rows);
//  - BM_PingsWithPlan: the same with the plan's three columns (the figure: the ratio to
//    BM_PingsAlone in the same run); the rows it writes begin with the baseline's, each;
//  - BM_SetPlan: the plan taken (its plane, its index, the corridors between the lines).
// Run with --benchmark_repetitions=5 for min / median / max; the first repetition of
// BM_PingsAlone also makes the survey.
#include "plan/PingLines.h"
#include "recording/DataManager.h"
#include "recording/PingsExport.h"
#include "support/SceneGenerator.h"

#include "BenchMain.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>

namespace {

constexpr double kLat = 52.0, kLon = 4.0, kSpacing = 2, kLength = 2000, kSpeed = 10;
constexpr int kLines = 100000, kPings = 200000;

CSurveyPlan Plan()
{
    std::vector<PlanLine> lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        PlanLine line;
        char name[16];
        std::snprintf(name, sizeof name, "L%06d", i + 1);
        line.name = name;
        PlanPoint south, north;
        scene::Offset(kLat, kLon, (i + 0.5) * kSpacing, -kLength / 2, &south.lat, &south.lon);
        scene::Offset(kLat, kLon, (i + 0.5) * kSpacing, kLength / 2, &north.lat, &north.lon);
        line.points = {south, north};
        if (i % 2)
            std::swap(line.points[0], line.points[1]);
        lines.push_back(std::move(line));
    }
    CSurveyPlan plan;
    plan.SetLines(std::move(lines));
    return plan;
}

std::filesystem::path Folder()
{
    static const std::filesystem::path folder = [] {
        char name[] = "/tmp/pinglinesbenchXXXXXX";
        return std::filesystem::path(mkdtemp(name));
    }();
    return folder;
}

CDataManager& Survey()
{
    static std::unique_ptr<CDataManager> dm;
    if (dm)
        return *dm;
    dm = std::make_unique<CDataManager>();
    scene::CScene survey;
    survey.range = 40;
    survey.samples = 16;
    survey.lines.push_back({kLat, kLon, 90, kSpeed, kPings / survey.pingRate});
    if (!survey.Open(*dm, Folder() / "BENCH.sds"))
        std::fprintf(stderr, "the survey could not be made\n");
    return *dm;
}

const CPingLines& Lines()
{
    static const std::unique_ptr<CPingLines> lines = [] {
        auto made = std::make_unique<CPingLines>();
        std::string why;
        if (!made->SetPlan(Plan(), &why))
            std::fprintf(stderr, "the plan could not be taken: %s\n", why.c_str());
        made->TakeSurvey(Survey(), &why);
        return made;
    }();
    return *lines;
}

std::string Write(const CPingColumns* columns, int* rows)
{
    PingsExportOptions options;
    options.columns = columns;
    std::ostringstream out;
    PingsExportResult result;
    CPingsExport::Write(Survey(), options, out, &result);
    *rows = result.rows;
    return out.str();
}

void BM_PingsAlone(benchmark::State& state)
{
    int rows = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(Write(nullptr, &rows));
    state.counters["pings"] = rows;
}

void BM_PingsWithPlan(benchmark::State& state)
{
    const CPingLines& lines = Lines();
    int rows = 0, onLine = 0;
    std::string written;
    for (auto _ : state)
        written = Write(&lines, &rows);
    // The same rows as the baseline's, each followed by its line's cells.
    int baselineRows = 0;
    const std::string alone = Write(nullptr, &baselineRows);
    std::istringstream a(alone), w(written);
    std::string rowAlone, rowWith;
    bool same = rows == baselineRows && rows == kPings;
    for (std::getline(a, rowAlone), std::getline(w, rowWith); same && std::getline(a, rowAlone) && std::getline(w, rowWith);) {
        rowAlone.pop_back();
        same = rowWith.compare(0, rowAlone.size(), rowAlone) == 0;
        onLine += rowWith.compare(rowAlone.size(), 2, ",L") == 0 ? 1 : 0;
    }
    if (!same)
        state.SkipWithError("the rows are not the baseline's");
    state.counters["pings"] = rows;
    state.counters["on_a_line"] = onLine;
}

void BM_SetPlan(benchmark::State& state)
{
    const CSurveyPlan plan = Plan();
    for (auto _ : state) {
        CPingLines lines;
        std::string why;
        if (!lines.SetPlan(plan, &why))
            state.SkipWithError(why.c_str());
    }
}

BENCHMARK(BM_PingsAlone)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PingsWithPlan)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SetPlan)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv, [] { std::filesystem::remove_all(Folder()); });
}
