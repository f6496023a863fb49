// The export commands given a big plan, against the same command without one in the same run,
// both run as the built program on the same recording (a line north-east, 10 pings a second):
//  - a block of 98,112 lines 0.1 m apart over 10 km square around it;
//  - a GPX track of 1,000,000 points (a lawnmower of 2 m steps);
//  - one line of 50,000 points running due north (on its plane's central meridian).
// `pings --plan`, `xtf --plan` and `targets --coverage --plan` (the gaps of the plan's area):
// the ratio of the command's wall time with the plan to without it (the goal: 3 at most), and
// of its peak resident memory, min / median / max over 5 runs of each; both must write the same
// pings (the same XTF files). The recording is an hour long, so that the command without a plan
// takes about 0.8 s, as a survey's day file does on a quiet machine: the commands got faster,
// and the minute it was takes 0.12-0.14 s, which made the ratio one of reading the plan alone.
// PLAN_BENCH_SECONDS sets another length (60 for the old one, to compare).
#include "plan/PlanBlock.h"
#include "plan/PlanFile.h"
#include "support/SceneGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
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

// The bench's folder goes when the bench ends: each run makes one of about 200 MB.
struct RemovedAtExit {
    fs::path dir;
    ~RemovedAtExit()
    {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

const Setup& Made()
{
    static const Setup setup = [] {
        Setup s;
        s.dir = fs::temp_directory_path() / ("ondrell-plansearch-bench-" + std::to_string(::getpid()));
        fs::create_directories(s.dir);
        s.program = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools" / "ondrell-export";
        s.sds = s.dir / "LINE.sds";
        const char* seconds = std::getenv("PLAN_BENCH_SECONDS");
        const sdsbuild::Bytes bytes = scene::NorthEastLine(seconds ? std::atof(seconds) : 3600).Build();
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
    static const RemovedAtExit removed{setup.dir};
    return setup;
}

std::size_t Rows(const fs::path& csv)
{
    std::ifstream in(csv);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// A process's peak resident memory so far (VmHWM), kB; 0 once it is gone.
long PeakKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

struct Ran {
    double ms = -1;    // negative when it failed
    double peakMb = 0;
};

// The program run to its end: its wall time and its peak resident memory.
Ran Run(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::vector<std::string> words = args;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    // The child's own peak, read as it runs: the peak the kernel keeps for a child spawned from
    // here counts this process's memory, which it shared until it ran the program.
    int status = 0;
    long peakKb = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        peakKb = std::max(peakKb, PeakKb(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {ms, static_cast<double>(peakKb) / 1024};
}

// What a run wrote, to tell the two runs' outputs apart: a CSV's rows, a folder's files.
std::size_t Count(const fs::path& out)
{
    if (fs::is_directory(out))
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(out), fs::directory_iterator()));
    return Rows(out);
}

void SetSpread(benchmark::State& state, const std::string& name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    if (v.empty())
        return;
    state.counters[name + "_min"] = v.front();
    state.counters[name + "_median"] = v[v.size() / 2];
    state.counters[name + "_max"] = v.back();
}

const char* const kCommands[] = {"pings", "xtf", "targets --coverage"};

void BM_CommandWithABigPlan(benchmark::State& state)
{
    const Setup& s = Made();
    const int which = static_cast<int>(state.range(0)), command = static_cast<int>(state.range(1));
    if (static_cast<std::size_t>(which) >= s.plans.size()) {
        state.SkipWithError("the plan could not be made");
        return;
    }
    const auto& [name, plan] = s.plans[static_cast<std::size_t>(which)];
    state.SetLabel(std::string(name) + " " + kCommands[command]);
    const char* suffix = command == 0 ? ".csv" : command == 1 ? "" : ".geojson";
    const fs::path with = s.dir / (std::string("with") + suffix), without = s.dir / (std::string("without") + suffix);
    auto args = [&](const fs::path& out, bool planned) {
        std::vector<std::string> a = {s.program.string(), command == 0 ? "pings" : command == 1 ? "xtf" : "targets",
                                      s.sds.string()};
        if (command == 2)
            a.insert(a.end(), {"--format", "geojson", "--coverage"});
        if (planned)
            a.insert(a.end(), {"--plan", plan.string()});
        a.insert(a.end(), {"--quiet", "--force", "--out", out.string()});
        return a;
    };
    std::vector<double> ratios, memory, planMs, withoutMs;
    for (auto _ : state) {
        const Ran base = Run(args(without, false));
        const Ran ours = Run(args(with, true));
        if (base.ms < 0 || ours.ms < 0) {
            state.SkipWithError("a command failed");
            return;
        }
        if (command < 2 && Count(with) != Count(without)) {
            state.SkipWithError("the two commands wrote different pings");
            return;
        }
        ratios.push_back(ours.ms / base.ms);
        memory.push_back(ours.peakMb / base.peakMb);
        planMs.push_back(ours.ms);
        withoutMs.push_back(base.ms);
        state.SetIterationTime(ours.ms / 1000);
    }
    SetSpread(state, "ratio", ratios);
    SetSpread(state, "rss_ratio", memory);
    SetSpread(state, "plan_ms", planMs);
    SetSpread(state, "without_ms", withoutMs);
}
BENCHMARK(BM_CommandWithABigPlan)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
