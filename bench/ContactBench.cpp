// What contact detection costs, on a line of 2 x 8,000 samples over objects, rippled sand and a
// gravel patch (the tests' own scene):
// - live: the detector's processor time for each ping (its sides decoded from the packet and
//   looked at) as a share of one core at 30 pings a second (goal: at most 2 %), beside the
//   same pings only decoded, the physical baseline of the same bytes;
// - batch: the search over a recorded survey (each ping read, placed, its altitude tracked, its
//   sides expanded from the packet and looked at) over reading and processing the same pings as
//   an export of them does (the same reads, position and tracking, each side processed as a
//   waterfall view processes it; goal: at most 1.5). The bottom track's memory is forgotten before
//   each, so that both track every ping once; the two alternate, five of each.
// Each prints min/median/max of 5 runs; the baseline checks that the search found the objects.
#include "BenchMain.h"
#include "contacts/ContactSearch.h"
#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "formats/XtfWriter.h"
#include "recording/DataManager.h"
#include "support/ContactScenes.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kPings = 3000;
constexpr int kRuns = 5;
constexpr double kPingRate = 30;

double ThreadSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

contactscene::CContactScene Scene()
{
    contactscene::CContactScene s = contactscene::Survey(15, 3);
    s.samples = 8000;
    s.pingRate = kPingRate;
    return s;
}

const std::vector<sdsbuild::Bytes>& Packets()
{
    static std::vector<sdsbuild::Bytes> packets;
    if (packets.empty()) {
        contactscene::CContactScene s = Scene();
        for (int p = 0; p < s.pings; ++p)
            packets.push_back(s.Ping(p));
    }
    return packets;
}

void Print(const char* what, std::vector<double> v, const char* unit)
{
    std::sort(v.begin(), v.end());
    std::printf("%s: min %.3f median %.3f max %.3f %s (load %s)\n", what, v.front(), v[v.size() / 2], v.back(), unit,
                LoadAverage().c_str());
}

void BM_LiveShare(benchmark::State& state)
{
    const std::vector<sdsbuild::Bytes>& packets = Packets();
    const contactscene::CContactScene s = Scene();
    std::vector<double> shares, baselines;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            CSonarRecord records[2];
            // The baseline: the same packets only decoded.
            double t0 = ThreadSeconds();
            for (const sdsbuild::Bytes& b : packets)
                for (int side = 0; side < 2; ++side)
                    records[side].FromPacket(reinterpret_cast<const SDSHeader*>(b.data()), static_cast<WORD>(side + 1));
            const double decoded = ThreadSeconds() - t0;
            CContactDetector detector;
            t0 = ThreadSeconds();
            for (int p = 0; p < kPings; ++p) {
                CContactPing ping;
                for (int side = 0; side < 2; ++side)
                    if (records[side].FromPacket(reinterpret_cast<const SDSHeader*>(packets[p].data()),
                                                 static_cast<WORD>(side + 1)) == 1)
                        ping.sides[side] = &records[side];
                ping.element = p;
                ping.along = s.Along(p);
                ping.altitude = s.AltitudeAt(p);
                detector.Add(ping);
            }
            detector.Finish();
            const double detected = ThreadSeconds() - t0;
            benchmark::DoNotOptimize(detector.Take());
            // Seconds of a core per second of pings at 30 a second.
            const double seconds = kPings / kPingRate;
            shares.push_back(100.0 * detected / seconds);
            baselines.push_back(100.0 * decoded / seconds);
        }
    }
    Print("live detection, share of a core at 30 pings/s", shares, "%");
    Print("decoding alone (baseline), share of a core", baselines, "%");
}
BENCHMARK(BM_LiveShare)->Iterations(1)->Unit(benchmark::kMillisecond);

// The survey recorded to a data file and opened for playback.
struct Survey {
    std::filesystem::path dir;
    CDataManager dm;
    bool open = false;
    ~Survey()
    {
        dm.Close();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    Survey()
    {
        char folder[] = "/tmp/ondrell-contact-bench-XXXXXX";
        if (!::mkdtemp(folder))
            return;
        dir = folder;
        contactscene::CContactScene s = Scene();
        const std::filesystem::path file = dir / "line.sds";
        const sdsbuild::Bytes bytes = s.Build();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        open = dm.OpenStreamFile(file.string());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (open && !(dm.GetSonarElementCount() >= kPings && dm.IsReaderCaughtUp()) &&
               std::chrono::steady_clock::now() < end) {
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
};

// Every ping read and processed as an export of the pings does it (its position, its altitude
// tracked, its sides decoded and processed as a waterfall view processes them: gain, TVG,
// normalisation, colour scale); the sum of what was read.
double ReadAlone(CXTFSource& source, CDataManager& dm)
{
    dm.GetBottomTrack().Reset();
    std::vector<unsigned char> packet(sizeof(SDSHeader) + 264172);
    CSonarRecord record;
    const CImageProcessing processing{};
    double sum = 0;
    for (int i = 0, n = source.GetSonarElementCount(); i < n; ++i) {
        CSonarElement e;
        if (!source.GetSonarElement(i, &e))
            continue;
        sum += source.GetAltitudeUsed(i, AltitudeSource::BottomTrack, {}).metres;
        CNavElement fish;
        if (source.GetTowfishPositionAtTime(e.pingTime, &fish))
            sum += fish.latitude;
        for (int side = 0; side < 2; ++side) {
            const int slot = SelectDisplayChannel(true, side == 0, 0, &e);
            const int entry = slot >= 0 ? e.GetChannelHeaderIndex(slot) : -1;
            if (entry >= 0 && source.GetSDSPacket(entry, packet.data(), packet.size()) &&
                record.FromPacket(reinterpret_cast<const SDSHeader*>(packet.data()),
                                  static_cast<WORD>(e.GetChannelId(slot)), true) == 1) {
                record.ApplyImageAdjustment(processing);
                sum += record.GetProcessedSample(record.GetSampleCount() / 2);
            }
        }
    }
    return sum;
}

void BM_BatchOverReading(benchmark::State& state)
{
    Survey survey;
    if (!survey.open) {
        state.SkipWithError("the survey could not be opened");
        return;
    }
    CDataManagerXTFSource source(&survey.dm);
    std::vector<double> ratios;
    std::size_t found = 0;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            double t0 = ThreadSeconds();
            benchmark::DoNotOptimize(ReadAlone(source, survey.dm));
            const double alone = ThreadSeconds() - t0;
            survey.dm.GetBottomTrack().Reset();
            t0 = ThreadSeconds();
            CContactSearch search(source, {});
            std::vector<TFoundContact> contacts;
            search.Run(source.GetSonarElementCount(), &contacts);
            search.Finish(&contacts);
            const double batch = ThreadSeconds() - t0;
            found = contacts.size();
            ratios.push_back(batch / alone);
        }
    }
    Print("batch search over reading the same pings", ratios, "x");
    const std::size_t objects = Scene().boxes.size();
    std::printf("contacts found: %zu (objects on the line: %zu)\n", found, objects);
    if (found < objects * 9 / 10)
        state.SkipWithError("the search did not find the objects");
}
BENCHMARK(BM_BatchOverReading)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return RunBenchmarks(argc, argv);
}
