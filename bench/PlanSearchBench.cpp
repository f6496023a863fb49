// The export commands given a big plan, against the same command without one in the same run,
// both run as the built program on the same recording (a line north-east, 10 pings a second):
//  - a block of 98,112 lines 0.1 m apart over 10 km square around it;
//  - a GPX track of 1,000,000 points (a lawnmower of 2 m steps);
//  - one line of 50,000 points running due north (on its plane's central meridian).
// `pings --plan` and `targets --coverage --plan` (the gaps of the plan's area): the ratio of the
// command's wall time with the plan to without it (the goal: 3 at most), and both must write
// the same pings. Run with --benchmark_repetitions=5 for min / median / max.
#include "plan/PlanBlock.h"
#include "plan/PlanFile.h"
#include "support/SceneGenerator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kLat = 52.1, kLon = 4.3, kPi = 3.14159265358979323846;

struct Setup {
    fs::path dir, program, sds;
    std::vector<std::pair<const char*, fs::path>> plans;
};

PlanPoint At(double east, double north)
{
    return {kLat + north / scene::MetresPerDegreeLat(kLat), kLon + east / scene::MetresPerDegreeLon(kLat)};
}

const Setup& Made()
{
    static const Setup setup = [] {
        Setup s;
        s.dir = fs::temp_directory_path() / ("ondrell-plansearch-bench-" + std::to_string(::getpid()));
        fs::create_directories(s.dir);
        s.program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "ondrell-export";
        s.sds = s.dir / "LINE.sds";
        const sdsbuild::Bytes bytes = scene::NorthEastLine(600).Build();
        std::ofstream(s.sds, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        std::string why;
        PlanBlockRequest block;
        block.area = {At(-5000, -5000), At(5000, -5000), At(5000, 5000), At(-5000, 5000)};
        block.heading = 30;
        // 98,112 lines across the square at 30 degrees.
        block.spacing = 10000.0 * (std::cos(kPi / 6) + std::sin(kPi / 6)) / 98112;
        CSurveyPlan plan;
        if (MakePlanBlock(block, &plan, &why) && WritePlanFile((s.dir / "block.geojson").string(), plan, PlanFormat::GeoJson, &why))
            s.plans.emplace_back("block", s.dir / "block.geojson");
        PlanLine track{"TRACK", 0, {}};
        for (int leg = 0; leg < 100; ++leg)
            for (int k = 0; k < 10000; ++k)
                track.points.push_back(At(-5000 + leg * 100.0, leg % 2 ? 5000 - 1.0 * k : -5000 + 1.0 * k));
        plan.SetLines({track});
        if (WritePlanFile((s.dir / "track.gpx").string(), plan, PlanFormat::GpxTracks, &why))
            s.plans.emplace_back("track", s.dir / "track.gpx");
        PlanLine north{"NORTH", 0, {}};
        for (int k = 0; k < 50000; ++k)
            north.points.push_back(At(0, -5000 + 0.2 * k));
        plan.SetLines({north});
        if (WritePlanFile((s.dir / "north.geojson").string(), plan, PlanFormat::GeoJson, &why))
            s.plans.emplace_back("north", s.dir / "north.geojson");
        return s;
    }();
    return setup;
}

// The program run to its end: its wall time in ms, or a negative number when it failed.
double Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::vector<std::string> words = args;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

std::size_t Rows(const fs::path& csv)
{
    std::ifstream in(csv);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

void BM_CommandWithABigPlan(benchmark::State& state)
{
    const Setup& s = Made();
    const int which = static_cast<int>(state.range(0)), command = static_cast<int>(state.range(1));
    if (static_cast<std::size_t>(which) >= s.plans.size()) {
        state.SkipWithError("the plan could not be made");
        return;
    }
    const auto& [name, plan] = s.plans[static_cast<std::size_t>(which)];
    state.SetLabel(std::string(name) + (command ? " targets --coverage" : " pings"));
    const fs::path with = s.dir / (command ? "with.geojson" : "with.csv"), without = s.dir / (command ? "without.geojson" : "without.csv");
    auto args = [&](const fs::path& out, bool planned) {
        std::vector<std::string> a = {s.program.string(), command ? "targets" : "pings", s.sds.string()};
        if (command)
            a.insert(a.end(), {"--format", "geojson", "--coverage"});
        if (planned)
            a.insert(a.end(), {"--plan", plan.string()});
        a.insert(a.end(), {"--quiet", "--force", "--out", out.string()});
        return a;
    };
    double oursMs = 0, baseMs = 0;
    for (auto _ : state) {
        const double base = Run(args(without, false));
        const double ours = Run(args(with, true));
        if (base < 0 || ours < 0) {
            state.SkipWithError("a command failed");
            return;
        }
        if (!command && Rows(with) != Rows(without)) {
            state.SkipWithError("the two commands wrote different pings");
            return;
        }
        oursMs += ours;
        baseMs += base;
        state.SetIterationTime(ours / 1000);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["plan_ms"] = oursMs / n;
    state.counters["without_ms"] = baseMs / n;
    state.counters["ratio"] = baseMs > 0 ? oursMs / baseMs : 0;
}
BENCHMARK(BM_CommandWithABigPlan)
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
