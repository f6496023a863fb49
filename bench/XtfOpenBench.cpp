// Opening a folder of XTF files of another maker's program (2 GB by default, made in a
// temporary folder and removed after): the survey made of them and read to its end by the data
// manager, its first ping and its whole index, against reading the same bytes plainly in the
// same run. Memory is reported per ping: it must stay flat, not grow with the files.
//
// ONDRELL_XTF_BENCH_MB sets the size; run with --benchmark_repetitions=5 for min/median/max.
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "recording/XtfSurvey.h"
#include "support/XtfBuilder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::size_t Resident()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

struct Folder {
    fs::path root;
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    long long pings = 0;

    Folder()
    {
        const char* mb = std::getenv("ONDRELL_XTF_BENCH_MB");
        const std::uint64_t want = (mb ? std::strtoull(mb, nullptr, 10) : 2048ull) << 20;
        std::string t = (fs::temp_directory_path() / "ondrell-xtf-bench-XXXXXX").string();
        if (!::mkdtemp(t.data()))
            std::abort();
        root = t;
        fs::create_directory(root / "xtf");
        constexpr std::uint64_t kFileBytes = 256ull << 20;
        const xtfbuild::File f = xtfbuild::TwoSides(2, 3);
        const std::vector<double> side = xtfbuild::Seabed(8000, 65535.0, 0.15, 1);
        double time = 1765900800.0;
        for (int n = 0; bytes < want; ++n) {
            const std::string path = (root / "xtf" / ("line" + std::to_string(1000 + n) + ".xtf")).string();
            xtfbuild::Bytes b = xtfbuild::Header(f);
            while (b.size() < kFileBytes && bytes + b.size() < want) {
                xtfbuild::Ping p;
                p.time = time;
                time += 0.1;
                p.sensorLat = 50.0;
                p.sensorLon = -4.0 + 1e-6 * static_cast<double>(pings);
                p.heading = 90.f;
                p.altitude = 12.f;
                for (int k = 0; k < 2; ++k) {
                    xtfbuild::PingChannel c;
                    c.number = k;
                    c.slantRange = 100.f;
                    c.samples = side;
                    p.channels.push_back(std::move(c));
                }
                xtfbuild::Append(b, xtfbuild::PingRecord(f, p));
                ++pings;
            }
            xtfbuild::Save(path, b);
            bytes += b.size();
            files.push_back(path);
        }
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Folder& TheFolder()
{
    static Folder folder;
    return folder;
}

// The baseline: every byte of the files read once.
std::uint64_t ReadPlainly(const std::vector<std::string>& files)
{
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (const std::string& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;)
            total += static_cast<std::uint64_t>(n);
        if (fd >= 0)
            ::close(fd);
    }
    return total;
}

void BM_OpenXtfFolder(benchmark::State& state)
{
    Folder& folder = TheFolder();
    double plain = 0, first = 0, index = 0;
    std::size_t perPing = 0;
    long long indexed = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (ReadPlainly(folder.files) != folder.bytes)
            state.SkipWithError("the plain read did not read every byte");
        plain = Seconds(t0, Clock::now());

        const fs::path out = folder.root / "survey";
        std::error_code ec;
        fs::remove_all(out, ec);
        const std::size_t before = Resident();
        t0 = Clock::now();
        std::vector<std::string> files;
        std::string why;
        CXtfSurveyBuilder builder;
        XtfSurveyResult result;
        if (!FindXtfFiles({(folder.root / "xtf").string()}, &files, &why) ||
            !builder.Build(files, out.string(), "bench", &result)) {
            state.SkipWithError("the XTF folder did not open");
            return;
        }
        CDataManager dm;
        if (!dm.OpenSurvey(result.documentPath, SurveyUse::Export)) {
            state.SkipWithError("the survey made of it did not open");
            return;
        }
        // The reader's sends to this thread are served while it waits, as the export's are.
        while (dm.GetSonarElementCount() == 0) {
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        first = Seconds(t0, Clock::now());
        while (!dm.IsReaderCaughtUp()) {
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        index = Seconds(t0, Clock::now());
        indexed = dm.GetSonarElementCount();
        perPing = (Resident() - std::min(before, Resident())) / static_cast<std::size_t>(folder.pings);
        dm.Close();
        fs::remove_all(out, ec);
    }
    state.counters["plain_s"] = plain;
    state.counters["first_ping_s"] = first;
    state.counters["index_s"] = index;
    state.counters["index_ratio"] = index / plain;
    state.counters["resident_bytes_per_ping"] = static_cast<double>(perPing);
    state.counters["GB"] = static_cast<double>(folder.bytes) / 1e9;
    state.counters["pings"] = static_cast<double>(folder.pings);
    // Must equal pings: none lost.
    state.counters["pings_indexed"] = static_cast<double>(indexed);
}
BENCHMARK(BM_OpenXtfFolder)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The folder goes with the static's destructor.
    return 0;
}
