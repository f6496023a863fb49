// A marker click while recording: how long the user-interface thread is held by the data
// manager's add of a marker with its snapshot (the picture written without replacing and
// flushed, the marker file rewritten and flushed), against a plain write and flush of the same
// picture bytes to a new file, in turns in the same run; and, to tell the picture's share, the
// add of a marker without one (the marker file's rewrite alone). A producer thread records a towed
// sonar's traffic (30 pings of 2 x 4000 samples a second) into the same survey meanwhile, and
// the survey already holds 200 markers. The picture is a 400-pixel square of sonar-like
// noise, the default snapshot size, encoded as the view encodes it (that time is shown apart).
#include "platform/Image.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/SdsBuilder.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace sdsbuild;
using Clock = std::chrono::steady_clock;

constexpr int kClicks = 15;
constexpr int kSide = 400;

double Ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

double Max(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end());
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string line;
    std::getline(in, line);
    return line;
}

int Add(CDataManager& dm, const Bytes& p)
{
    return dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16);
}

// One second of the towed sonar's traffic.
std::vector<Bytes> OneSecond(std::uint32_t sec)
{
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[0].samples.assign(4000, 1234);
    ch[1].samples.assign(4000, 4321);
    std::vector<Bytes> out{Sync(sec * 1000, 1'700'000'000 + sec)};
    for (int k = 0; k < 30; ++k) {
        const std::uint32_t t = sec * 1000 + static_cast<std::uint32_t>(k) * 33 + 1;
        out.push_back(Snr2(sec * 30 + static_cast<std::uint32_t>(k), 1500.f, ch, t));
        if (k % 3 == 0)
            out.push_back(Nav(t + 5, 59.0, 10.0, 90.f, 90.f, 2.f));
    }
    return out;
}

// The plain way: the bytes to a new file, flushed, as the picture alone would be.
bool PlainWrite(const std::string& path, const std::vector<BYTE>& bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    return ok;
}

void BM_MarkerClickWhileRecording(benchmark::State& state)
{
    std::string pattern = (fs::temp_directory_path() / "ondrell-marker-bench-XXXXXX").string();
    const fs::path folder = ::mkdtemp(pattern.data());
    const fs::path plain = folder / "plain";
    fs::create_directories(plain);
    CDataManager dm;
    CSurvey record;
    record.SetName("BENCH");
    record.SetFolder(folder.string());
    if (!dm.NewSurvey(record)) {
        state.SkipWithError("no survey");
        return;
    }
    for (int i = 0; i < 200; ++i) {
        TMarker m;
        m.Name = "Earlier";
        m.Description = "A contact on the port side, about 2 m high";
        m.SonarElementIndex = i;
        dm.AddMarker(&m);
    }

    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (std::uint32_t sec = 0; !stop.load(); ++sec) {
            const auto start = Clock::now();
            for (const Bytes& p : OneSecond(sec))
                Add(dm, p);
            std::this_thread::sleep_until(start + std::chrono::seconds(1));
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));

    std::mt19937 noise(7);
    std::vector<double> encode, ours, base, bare;
    int done = 0;
    for (auto _ : state) {
        for (int click = 0; click < kClicks; ++click) {
            platform::CImage image;
            image.Create(kSide, kSide, 8);
            for (int row = 0; row < kSide; ++row)
                for (int x = 0; x < kSide; ++x)
                    image.GetRow(row)[x] = static_cast<BYTE>(noise() % 64 + (row * 192) / kSide);
            const auto t0 = Clock::now();
            std::vector<BYTE> gif;
            image.Encode(platform::ImageFormat::Gif, gif);
            const auto t1 = Clock::now();
            TMarker m;
            m.SonarElementIndex = 1000 + done;
            const MarkerAddResult added = dm.AddMarkerWithSnapshot(&m, gif, "");
            const auto t2 = Clock::now();
            const bool plainDone = PlainWrite((plain / ("P" + std::to_string(done) + ".gif")).string(), gif);
            const auto t3 = Clock::now();
            TMarker without;
            without.SonarElementIndex = 1000 + done;
            const int withoutId = dm.AddMarker(&without);
            const auto t4 = Clock::now();
            if (added.kind != MarkerAddResult::Added || !plainDone || withoutId < 0) {
                state.SkipWithError(("the marker or the plain file was not written: " + added.reason).c_str());
                break;
            }
            encode.push_back(Ms(t0, t1));
            ours.push_back(Ms(t1, t2));
            base.push_back(Ms(t2, t3));
            bare.push_back(Ms(t3, t4));
            ++done;
        }
        state.SetIterationTime(Median(ours) / 1e3);
    }
    stop = true;
    producer.join();
    const std::size_t gifBytes = fs::file_size(folder / "MARK0000.gif");
    std::printf("%d clicks, picture %zu bytes; load %s\n", done, gifBytes, LoadAverage().c_str());
    std::printf("add with snapshot: median %.2f ms, max %.2f ms; plain write+fsync: median %.2f ms, max %.2f ms; "
                "add without a picture: median %.2f ms; encode: median %.2f ms\n",
                Median(ours), Max(ours), Median(base), Max(base), Median(bare), Median(encode));
    state.counters["add_median_ms"] = Median(ours);
    state.counters["add_max_ms"] = Max(ours);
    state.counters["add_without_picture_median_ms"] = Median(bare);
    state.counters["plain_median_ms"] = Median(base);
    state.counters["encode_median_ms"] = Median(encode);
    dm.Close();
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_MarkerClickWhileRecording)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
