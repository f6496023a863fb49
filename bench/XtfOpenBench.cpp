// Opening a folder of XTF files of another maker's program (0.5 GB and 2 GB, made in a temporary
// folder and removed after), read in place: the survey made of them and read to its end by the
// data manager, its first ping and its whole index, against reading the same bytes plainly in
// the same run (in reads of the recorder's size, the pings counted from the records' heads as
// they pass: the count the index must hold too). The disk the opening adds is given as a share
// of the XTF bytes, and memory per ping at each size: it must stay flat, not grow with the
// files. ONDRELL_XTF_BENCH_10GB=1 adds a folder of 10 GB.
//
// Then playing that survey at the fastest speed: the program's own tick (the playback clock
// steps the display position +50 pings through the router, the waterfall view follows on its
// timer and paints at 1920 x 1080) against reading the same pings' packets plainly, per tick.
//
// ONDRELL_XTF_BENCH_MB sets the tick's folder size (512 by default); run with
// --benchmark_repetitions=5 for min/median/max.
// The figures of every repetition are printed at the end as min/median/max, with the load.
#include "BenchMain.h"
#include "BenchProcess.h"
#include "app/MessageRouter.h"
#include "app/PlaybackClock.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "recording/XtfSurvey.h"
#include "support/XtfBuilder.h"
#include "waterfall/WaterfallView.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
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

struct Folder {
    fs::path root;
    std::vector<std::string> files;
    std::uint64_t bytes = 0;
    long long pings = 0;

    explicit Folder(std::uint64_t mb)
    {
        const std::uint64_t want = mb << 20;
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
            // On the disk before any round: the first round's flushes do not wait behind the
            // writeback of the folder just made, which no later round meets.
            if (const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
                ::fsync(fd);
                ::close(fd);
            }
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

// The folders of each size, made once for every benchmark of the run.
Folder& TheFolder(std::uint64_t mb)
{
    static std::map<std::uint64_t, std::unique_ptr<Folder>> folders;
    std::unique_ptr<Folder>& folder = folders[mb];
    if (!folder)
        folder = std::make_unique<Folder>(mb);
    return *folder;
}

Folder& TheTickFolder()
{
    const char* mb = std::getenv("ONDRELL_XTF_BENCH_MB");
    return TheFolder(mb ? std::strtoull(mb, nullptr, 10) : 512);
}

// Bytes of the files under a folder.
std::uint64_t BytesUnder(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.is_regular_file(ec))
            bytes += e.file_size(ec);
    return bytes;
}

// Waits for the reader as the export does, serving its sends to this thread.
void ReadToTheEnd(CDataManager& dm)
{
    while (!dm.IsReaderCaughtUp()) {
        ServePendingSends();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// The size of the recorder's reads of a file's packet stream.
constexpr std::size_t kReadBytes = 256 * 1024;

struct PlainRead {
    std::uint64_t bytes = 0;
    long long pings = 0;
};

// Counts the ping records of an XTF file from the bytes passing in order: each record's head
// gives its kind and size, and the size where the next one begins.
class CPlainPingCounter {
public:
    // The bytes at the file's start, of its header; false for none.
    bool Begin(const std::uint8_t* b, std::size_t n)
    {
        if (n < 1024 || b[0] != 123)
            return false;
        const int channels = (b[166] | b[167] << 8) + (b[168] | b[169] << 8);
        m_skip = 1024 * (1 + static_cast<std::uint64_t>(std::max(0, channels - 6) + 7) / 8);
        return true;
    }
    void Take(const std::uint8_t* b, std::size_t n)
    {
        for (std::size_t i = 0; i < n && !m_damaged;) {
            if (m_skip > 0) {
                const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(m_skip, n - i));
                m_skip -= k;
                i += k;
                continue;
            }
            const std::size_t k = std::min(sizeof m_head - m_have, n - i);
            std::memcpy(m_head + m_have, b + i, k);
            m_have += k;
            i += k;
            if (m_have < sizeof m_head)
                continue;
            std::uint32_t size = 0;
            std::memcpy(&size, m_head + 10, 4);
            m_damaged = m_head[0] != 0xCE || m_head[1] != 0xFA || size < sizeof m_head;
            pings += !m_damaged && m_head[2] == 0;
            m_skip = size - sizeof m_head;
            m_have = 0;
        }
    }
    long long pings = 0;

private:
    std::uint8_t m_head[14];
    std::size_t m_have = 0;
    std::uint64_t m_skip = 0;
    bool m_damaged = false;
};

// The baseline: every byte of the files read once, in reads of the recorder's size, and the
// pings counted from the records' heads as they pass.
PlainRead ReadPlainly(const std::vector<std::string>& files)
{
    std::vector<std::uint8_t> buffer(kReadBytes);
    PlainRead read;
    for (const std::string& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        CPlainPingCounter counter;
        bool first = true;
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer.data(), buffer.size())) > 0;) {
            const auto got = static_cast<std::size_t>(n);
            read.bytes += got;
            if (first && !counter.Begin(buffer.data(), got))
                break;
            counter.Take(buffer.data(), got);
            first = false;
        }
        read.pings += counter.pings;
        if (fd >= 0)
            ::close(fd);
    }
    return read;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

std::map<std::string, std::vector<double>>& Figures()
{
    static std::map<std::string, std::vector<double>> figures;
    return figures;
}

void BM_OpenXtfFolder(benchmark::State& state)
{
    Folder& folder = TheFolder(static_cast<std::uint64_t>(state.range(0)));
    double plain = 0, made = 0, first = 0, index = 0;
    std::size_t perPing = 0;
    std::uint64_t added = 0;
    long long indexed = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const PlainRead read = ReadPlainly(folder.files);
        plain = Seconds(t0, Clock::now());
        if (read.bytes != folder.bytes || read.pings != folder.pings)
            state.SkipWithError("the plain read did not read every byte and ping");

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
        // Its files' heads read and its lists and document flushed to the disk: the flushes wait
        // for the disk, which the other work on the machine shares.
        made = Seconds(t0, Clock::now());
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
        ReadToTheEnd(dm);
        index = Seconds(t0, Clock::now());
        indexed = dm.GetSonarElementCount();
        perPing = (Resident() - std::min(before, Resident())) / static_cast<std::size_t>(folder.pings);
        added = BytesUnder(out);
        dm.Close();
        if (indexed != folder.pings)
            state.SkipWithError("the index does not hold every ping");
        fs::remove_all(out, ec);
        const std::string size = std::to_string(state.range(0)) + " MB folder";
        Figures()[size + ", whole index / plain read of the same bytes"].push_back(index / plain);
        Figures()[size + ", survey made s"].push_back(made);
        Figures()[size + ", first ping s"].push_back(first);
        Figures()[size + ", resident bytes per ping"].push_back(static_cast<double>(perPing));
    }
    state.counters["plain_s"] = plain;
    state.counters["survey_made_s"] = made;
    state.counters["first_ping_s"] = first;
    state.counters["index_s"] = index;
    state.counters["index_ratio"] = index / plain;
    state.counters["resident_bytes_per_ping"] = static_cast<double>(perPing);
    state.counters["disk_added_share"] = static_cast<double>(added) / static_cast<double>(folder.bytes);
    state.counters["GB"] = static_cast<double>(folder.bytes) / 1e9;
    state.counters["pings"] = static_cast<double>(folder.pings);
    // Must equal pings: none lost.
    state.counters["pings_indexed"] = static_cast<double>(indexed);
}
BENCHMARK(BM_OpenXtfFolder)
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->Arg(512)->Arg(2048);
        if (const char* large = std::getenv("ONDRELL_XTF_BENCH_10GB"); large && std::string(large) == "1")
            b->Arg(10240);
    })
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The frame's part in a tick: every message to it goes through the router, as in the program.
class CTickFrame : public CWnd {
public:
    CMessageRouter* router = nullptr;

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router->WindowProc(msg, w, l); }
};

// The baseline: the XTF record of each ping from `from` (exclusive) to `to`, read plainly from
// the file it lies in (the survey reads the XTF in place); the pings whose record read whole.
class CPlainPings {
public:
    // Each ping record's place in the XTF files, in their order, from the records' heads.
    explicit CPlainPings(const std::vector<std::string>& files)
    {
        for (const std::string& f : files) {
            const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            m_fds.push_back(fd);
            std::uint8_t header[1024];
            if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) || header[0] != 123)
                continue;
            const int channels = (header[166] | header[167] << 8) + (header[168] | header[169] << 8);
            std::uint64_t at = 1024 * (1 + static_cast<std::uint64_t>(std::max(0, channels - 6) + 7) / 8);
            for (std::uint8_t head[14]; ::pread(fd, head, sizeof head, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof head);) {
                std::uint32_t size = 0;
                std::memcpy(&size, head + 10, 4);
                if (head[0] != 0xCE || head[1] != 0xFA || size < sizeof head)
                    break;
                if (head[2] == 0)
                    m_pings.push_back({fd, at, size});
                at += size;
            }
        }
    }
    ~CPlainPings()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }
    std::size_t Count() const { return m_pings.size(); }
    // The ping records of elements from + 1 to to read whole, each with one read as the view's
    // source reads a ping; the count read whole.
    int Read(int from, int to)
    {
        int whole = 0;
        for (int e = from + 1; e <= to; ++e) {
            if (e < 0 || static_cast<std::size_t>(e) >= m_pings.size())
                continue;
            const Record& r = m_pings[static_cast<std::size_t>(e)];
            if (m_buffer.size() < r.size)
                m_buffer.resize(r.size);
            if (::pread(r.fd, m_buffer.data(), r.size, static_cast<off_t>(r.at)) != static_cast<ssize_t>(r.size))
                continue;
            std::uint32_t size = 0;
            std::memcpy(&size, m_buffer.data() + 10, 4);
            whole += static_cast<std::uint8_t>(m_buffer[0]) == 0xCE && static_cast<std::uint8_t>(m_buffer[1]) == 0xFA &&
                     m_buffer[2] == 0 && size == r.size;
        }
        return whole;
    }

private:
    struct Record {
        int fd;
        std::uint64_t at;
        std::uint32_t size;
    };
    std::vector<int> m_fds;
    std::vector<Record> m_pings;
    std::vector<char> m_buffer;
};

void BM_PlaybackTickXtfFolder(benchmark::State& state)
{
    constexpr int kTicks = 100;
    constexpr int kSpeed = 50;   // the fastest the playback speed is set to
    // Made once, for every repetition; it goes with the folder.
    static const std::string document = [] {
        Folder& folder = TheTickFolder();
        std::vector<std::string> files;
        std::string why;
        CXtfSurveyBuilder builder;
        XtfSurveyResult result;
        if (!FindXtfFiles({(folder.root / "xtf").string()}, &files, &why) ||
            !builder.Build(files, (folder.root / "played").string(), "played", &result))
            return std::string();
        return result.documentPath;
    }();
    CDataManager dm;
    if (document.empty() || !dm.OpenSurvey(document, SurveyUse::Export)) {
        state.SkipWithError("the XTF folder did not open");
        return;
    }
    ReadToTheEnd(dm);

    CRouterHost host;
    CTickFrame frame;
    CMessageRouter router(&frame, &host);
    frame.router = &router;
    frame.CreateHandle();
    SetMainWindow(&frame);
    {
        CWaterfallView view;
        // The bench drives the view's timer, one tick of the frame's at a time.
        view.KillTimer(CWaterfallView::kFollowTimer);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(1920, 1080);
        view.show();
        QApplication::processEvents();
        frame.SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(&view), 0);
        frame.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
        router.SetPlaybackSpeed(kSpeed);
        router.SetPlaybackRunning(true);
        CPlaybackClock clock(router, &frame);
        CPlainPings plain(TheTickFolder().files);
        const int count = dm.GetSonarElementCount();
        if (plain.Count() != static_cast<std::size_t>(count)) {
            state.SkipWithError("the survey's pings are not the files' ping records");
            return;
        }
        // Each round plays a stretch of its own, a screen in from its start.
        const int stretch = kTicks * kSpeed + 2000;
        for (auto _ : state) {
            static int round = 0;
            ++round;
            const int start = 1500 + (round * stretch) % std::max(1, count - stretch - 1500);
            if (start + stretch >= count) {
                state.SkipWithError("the survey is too short for the ticks");
                break;
            }
            router.SetPlaybackPosition(0, start, dm.GetSonarElement(start));
            view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(start),
                             MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(start)));
            view.Redraw(start);
            view.repaint();
            // Both read from the page cache: the stretch once, untimed.
            plain.Read(start, start + kTicks * kSpeed);
            std::vector<double> ticks, baseline;
            for (int t = 1; t <= kTicks; ++t) {
                const int before = router.GetPlaybackPosition(0);
                auto t0 = Clock::now();
                clock.StepPlayback(router.GetPlaybackSpeed());
                view.SendMessage(WM_TIMER, CWaterfallView::kFollowTimer, 0);
                view.repaint();
                ticks.push_back(Seconds(t0, Clock::now()));
                const int after = router.GetPlaybackPosition(0);
                t0 = Clock::now();
                const int read = plain.Read(before, after);
                baseline.push_back(Seconds(t0, Clock::now()));
                if (after != before + kSpeed || view.GetTargetElement() != after ||
                    view.Raster().GetCurrentElement() != after || read != kSpeed) {
                    state.SkipWithError("the view and the plain read did not cover the same pings");
                    break;
                }
            }
            const double tick = Median(ticks), base = Median(baseline);
            state.SetIterationTime(tick);
            Figures()["XTF folder, tick of +50 pings at 1920 x 1080: median ms of 100 ticks"].push_back(1000 * tick);
            Figures()["XTF folder, plain read of the tick's 50 ping packets: median ms"].push_back(1000 * base);
            Figures()["XTF folder, tick / plain read of the same pings"].push_back(tick / base);
        }
        frame.SendMessage(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(&view), 0);
    }
    SetMainWindow(nullptr);
    dm.Close();
}
BENCHMARK(BM_PlaybackTickXtfFolder)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // The folder goes with the static's destructor.
    return RunBenchmarks(argc, argv, [] {
        std::printf("\nload average: %s\n", LoadAverage().c_str());
        for (const auto& [name, v] : Figures())
            if (!v.empty())
                std::printf("%s: %.3g / %.3g / %.3g (min / median / max of %zu)\n", name.c_str(),
                            *std::min_element(v.begin(), v.end()), Median(v), *std::max_element(v.begin(), v.end()),
                            v.size());
    });
}
