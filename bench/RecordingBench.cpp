// Recording figures, each against the plain file operation on the same bytes in the same run:
//  - write path: AddSDSPacket with 1 and 4 producers against a loop of one plain write per
//    packet with as many writers, round for round (goal: at least 0.8 of its rate); both
//    check what they wrote;
//  - reader: indexing a survey of ONDRELL_BENCH_GIB GiB (default 2) with a warm cache against
//    plain 256 KiB reads of the same files in the same iteration (goal: at most 1.5 times as
//    long), and the memory the open survey holds per ping;
//  - live lag: AddSDSPacket returning to the packet being in the header index, at 30 pings a
//    second.
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/SdsBuilder.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sdsbuild;
using Clock = std::chrono::steady_clock;

namespace {

// Ten seconds of a towed sonar: 30 pings of 2 x 4000 samples a second, 10 fixes, 20
// sentences and a SYNC a second.
std::vector<Bytes> Traffic(int seconds, std::uint32_t firstSecond = 0)
{
    std::vector<Bytes> out;
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[0].samples.assign(4000, 1234);
    ch[1].samples.assign(4000, 4321);
    for (int s = 0; s < seconds; ++s) {
        const std::uint32_t sec = firstSecond + static_cast<std::uint32_t>(s);
        out.push_back(Sync(sec * 1000, 1'700'000'000 + sec));
        for (int k = 0; k < 30; ++k) {
            const std::uint32_t t = sec * 1000 + static_cast<std::uint32_t>(k) * 33 + 1;
            out.push_back(Snr2(sec * 30 + static_cast<std::uint32_t>(k), 1500.f, ch, t));
            if (k % 3 == 0)
                out.push_back(Nav(t + 5, 59.0, 10.0, 90.f, 90.f, 2.f));
            if (k % 3 != 2)
                out.push_back(Nmea(t + 7, "$GPHDT,90.0,T*0C"));
        }
    }
    return out;
}

struct Scratch {
    fs::path dir;
    Scratch()
    {
        std::string tmpl = (fs::temp_directory_path() / "ondrell-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

CSurvey Record(const fs::path& folder)
{
    fs::create_directories(folder);
    CSurvey s;
    s.SetName("BENCH");
    s.SetFolder(folder.string());
    return s;
}

int Add(CDataManager& dm, const Bytes& p)
{
    return dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16);
}

// What a file or a survey must hold after one round of the traffic: its size, the sum of its
// bytes (order-free, as several producers interleave) and, for one producer, a hash of the
// bytes in order.
struct Content {
    std::uint64_t size = 0;
    std::uint64_t sum = 0;
    std::uint64_t hash = 14695981039346656037ull;
    bool Matches(const Content& other, bool inOrder) const
    {
        return size == other.size && sum == other.sum && (!inOrder || hash == other.hash);
    }
    void Add(const BYTE* p, std::size_t n)
    {
        size += n;
        for (std::size_t i = 0; i < n; ++i) {
            sum += p[i];
            hash = (hash ^ p[i]) * 1099511628211ull;
        }
    }
};

Content ContentOf(const std::vector<Bytes>& packets)
{
    Content c;
    for (auto& p : packets)
        c.Add(p.data(), p.size());
    return c;
}

Content ContentOfFiles(const std::vector<fs::path>& files)
{
    Content c;
    std::vector<BYTE> buf(1 << 20);
    for (auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            c.Add(buf.data(), static_cast<std::size_t>(n));
        ::close(fd);
    }
    return c;
}

// The plainest recorder: one write per packet straight to the file (the system call is the
// flush; nothing is buffered), producers taking turns under a lock.
class PlainWriter {
public:
    PlainWriter(const std::vector<Bytes>& packets, int writers) : m_packets(packets), m_writers(writers)
    {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~PlainWriter() { ::close(m_fd); }

    // One round of the traffic into the emptied file; its seconds.
    double Round()
    {
        const auto t0 = Clock::now();
        if (m_writers == 1) {
            Write(0, 1);
        } else {
            std::vector<std::thread> threads;
            for (int t = 0; t < m_writers; ++t)
                threads.emplace_back([this, t] { Write(static_cast<std::size_t>(t), static_cast<std::size_t>(m_writers)); });
            for (auto& t : threads)
                t.join();
        }
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // Whether the file holds the traffic; empties it for the next round.
    bool CheckAndEmpty(const Content& expected)
    {
        const bool same = !m_failed && ContentOfFiles({m_path}).Matches(expected, m_writers == 1);
        ::ftruncate(m_fd, 0);
        ::lseek(m_fd, 0, SEEK_SET);
        return same;
    }

private:
    void Write(std::size_t first, std::size_t step)
    {
        for (std::size_t i = first; i < m_packets.size(); i += step) {
            std::lock_guard<std::mutex> guard(m_lock);
            if (::write(m_fd, m_packets[i].data(), m_packets[i].size()) != static_cast<ssize_t>(m_packets[i].size()))
                m_failed = true;
        }
    }

    const std::vector<Bytes>& m_packets;
    const int m_writers;
    Scratch m_scratch;
    const fs::path m_path = m_scratch.dir / "plain.sds";
    int m_fd = -1;
    std::mutex m_lock;
    std::atomic<bool> m_failed{false};
};

void BM_PlainWriteAndFlush(benchmark::State& state)
{
    const int writers = static_cast<int>(state.range(0));
    const auto packets = Traffic(10);
    const Content expected = ContentOf(packets);
    PlainWriter plain(packets, writers);
    for (auto _ : state) {
        plain.Round();
        state.PauseTiming();
        if (!plain.CheckAndEmpty(expected)) {
            state.SkipWithError("the plain loop did not write the traffic");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(expected.size * state.iterations()));
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets.size() * state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// The recorder, a fresh survey per round (as the plain loop gets an emptied file); its reader
// follows the writer as it does while recording. Every round is paired with a round of the
// plain loop, run before or after it by turns while no reader runs, so that the ratio compares
// the two under the same load on a shared machine.
void BM_AddSDSPacket(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    const auto packets = Traffic(10);
    const Content expected = ContentOf(packets);
    Scratch scratch;
    PlainWriter plain(packets, producers);
    CDataManager dm;
    std::atomic<int> refused{0};
    int round = 0;
    double seconds = 0;
    double plainSeconds = 0;
    bool plainFailed = false;
    auto plainRound = [&] {
        plainSeconds += plain.Round();
        plainFailed = plainFailed || !plain.CheckAndEmpty(expected);
    };
    for (auto _ : state) {
        state.PauseTiming();
        const bool plainFirst = round % 2 == 0;
        if (plainFirst)
            plainRound();
        const fs::path folder = scratch.dir / ("s" + std::to_string(round++));
        dm.NewSurvey(Record(folder));
        state.ResumeTiming();
        const auto t0 = Clock::now();
        if (producers == 1) {
            for (auto& p : packets)
                refused += Add(dm, p) != 1;
        } else {
            std::vector<std::thread> threads;
            for (int t = 0; t < producers; ++t)
                threads.emplace_back([&, t] {
                    for (std::size_t i = static_cast<std::size_t>(t); i < packets.size();
                         i += static_cast<std::size_t>(producers))
                        refused += Add(dm, packets[i]) != 1;
                });
            for (auto& t : threads)
                t.join();
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        state.PauseTiming();
        std::vector<fs::path> files;
        for (int i = 0; i < dm.GetFileCount(); ++i)
            files.push_back(folder / dm.GetFileName(static_cast<unsigned>(i)));
        dm.Close();
        const bool same = refused == 0 && ContentOfFiles(files).Matches(expected, producers == 1);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!plainFirst)
            plainRound();
        if (!same || plainFailed) {
            state.SkipWithError(same ? "the plain loop did not write the traffic" : "the recorder did not write the traffic");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(expected.size * state.iterations()));
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets.size() * state.iterations()),
                                                     benchmark::Counter::kIsRate);
    // The same bytes on both sides: the ratio of the times is the ratio of the rates.
    if (seconds > 0)
        state.counters["ratio_to_plain"] = plainSeconds / seconds;
}

// One survey of the requested size, written once for the reader figures.
struct BigSurvey {
    Scratch scratch;
    std::size_t packets = 0;
    std::size_t pings = 0;
    std::size_t fixes = 0;
    std::size_t bytes = 0;
    std::vector<fs::path> files;
    BigSurvey()
    {
        const char* env = std::getenv("ONDRELL_BENCH_GIB");
        const double gib = env ? std::atof(env) : 2.0;
        const auto target = static_cast<std::size_t>(gib * (1ull << 30));
        CDataManager dm;
        dm.NewSurvey(Record(scratch.dir));
        for (std::uint32_t second = 0; bytes < target; second += 10) {
            for (auto& p : Traffic(10, second)) {
                Add(dm, p);
                bytes += p.size();
                ++packets;
                const auto* h = reinterpret_cast<const SDSHeader*>(p.data());
                pings += h->tag == SDS_TAG_SNR2;
                fixes += h->tag == SDS_TAG_NAV;
            }
        }
        for (int i = 0; i < dm.GetFileCount(); ++i)
            files.push_back(scratch.dir / dm.GetFileName(static_cast<unsigned>(i)));
        dm.Close();
    }
    static BigSurvey& Get()
    {
        static BigSurvey survey;
        return survey;
    }
};

// Resident bytes of the process.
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

// The baseline: every data file read with plain 256 KiB reads; the bytes read.
std::size_t PlainRead(const BigSurvey& survey, std::vector<char>& buf)
{
    std::size_t total = 0;
    for (auto& f : survey.files) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0)
            total += static_cast<std::size_t>(n);
        if (fd >= 0)
            ::close(fd);
    }
    return total;
}

// The reader indexing the whole survey (warm cache) against the plain reads of the same files
// in the same iteration. One data manager opens and closes the survey again and again, as the
// program does from survey to survey; the first open in the process fills fresh memory and is
// printed apart from the later ones, with the memory the open survey holds per ping and the
// figure for 12 hours at 30 pings a second.
void BM_ReaderIndexesSurvey(benchmark::State& state)
{
    BigSurvey& survey = BigSurvey::Get();
    const std::string doc = (survey.scratch.dir / "BENCH.xvy").string();
    std::vector<char> buf(256 * 1024);
    std::vector<double> ratios;
    double firstRatio = 0, firstBytesPerPing = 0;
    double readerSeconds = 0;
    PlainRead(survey, buf);  // the files in the page cache for both sides
    auto dm = std::make_unique<CDataManager>();
    // Which side runs first alternates, so that the machine's state drifting during an
    // iteration weighs on both alike; the first open comes after plain reads.
    bool plainFirst = true;
    for (auto _ : state) {
        std::size_t plainBytes = 0;
        double plain = 0;
        const auto plainRound = [&] {
            const auto t0 = Clock::now();
            plainBytes = PlainRead(survey, buf);
            plain = std::chrono::duration<double>(Clock::now() - t0).count();
        };
        if (plainFirst)
            plainRound();

        const std::size_t residentBefore = Resident();
        const auto t1 = Clock::now();
        dm->OpenSurvey(doc, true);
        while (dm->GetHeaderIndexCount() < static_cast<int>(survey.packets) ||
               dm->GetSonarElementCount() < static_cast<int>(survey.pings))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        const double ours = std::chrono::duration<double>(Clock::now() - t1).count();
        const std::size_t residentAfter = Resident();

        if (!plainFirst)
            plainRound();
        plainFirst = !plainFirst;

        // What the reader produced must be what the plain reads saw.
        std::size_t indexed = 0;
        const int entries = dm->GetHeaderIndexCount();
        for (int i = 0; i < entries; ++i)
            indexed += dm->GetHeaderIndexEntry(i)->length + sizeof(SDSHeader);
        if (plainBytes != survey.bytes || indexed != plainBytes ||
            entries != static_cast<int>(survey.packets) ||
            dm->GetSonarElementCount() != static_cast<int>(survey.pings) ||
            dm->GetNavElementCount() != static_cast<int>(survey.fixes)) {
            state.SkipWithError("the reader did not index every packet, ping and fix of the survey");
            break;
        }
        readerSeconds += ours;
        if (firstRatio == 0) {
            firstRatio = ours / plain;
            firstBytesPerPing = static_cast<double>(residentAfter - std::min(residentAfter, residentBefore)) /
                                static_cast<double>(survey.pings);
        } else {
            ratios.push_back(ours / plain);
        }
        state.PauseTiming();
        dm->Close();
        state.ResumeTiming();
    }
    if (ratios.empty())
        return;
    std::sort(ratios.begin(), ratios.end());
    state.SetIterationTime(readerSeconds / static_cast<double>(ratios.size()));
    state.SetBytesProcessed(static_cast<int64_t>(survey.bytes * ratios.size()));
    state.counters["entries"] = static_cast<double>(survey.packets);
    state.counters["pings"] = static_cast<double>(survey.pings);
    state.counters["time_vs_plain_read_median"] = ratios[ratios.size() / 2];
    state.counters["bytes_per_ping"] = firstBytesPerPing;
    const double pingsIn12Hours = 12 * 3600 * 30;
    std::printf("reader indexing %zu packets (%zu pings), time / plain 256 KiB reads (goal at most 1.5): "
                "first open %.2f; later opens min %.2f median %.2f max %.2f of %zu\n",
                survey.packets, survey.pings, firstRatio, ratios.front(), ratios[ratios.size() / 2], ratios.back(),
                ratios.size());
    std::printf("memory of the open survey (resident growth at the first open): %.0f bytes per ping; "
                "12 hours at 30 pings/s: %.2f GB\n",
                firstBytesPerPing, firstBytesPerPing * pingsIn12Hours / 1e9);
}

void BM_LiveLag(benchmark::State& state)
{
    Scratch scratch;
    std::vector<double> lags;
    const auto packets = Traffic(5);
    for (auto _ : state) {
        CDataManager dm;
        dm.NewSurvey(Record(scratch.dir / std::to_string(lags.size())));
        const auto start = Clock::now();
        std::size_t sent = 0;
        const auto perSecond = static_cast<long long>(packets.size() / 5);
        for (std::size_t i = 0; i < packets.size(); ++i) {
            // 30 pings a second, each second's packets spread over the second.
            const auto due = start + std::chrono::microseconds(static_cast<long long>(i) * 1'000'000 / perSecond);
            std::this_thread::sleep_until(due);
            Add(dm, packets[i]);
            const auto t0 = Clock::now();
            ++sent;
            // The parser hands out a file's first SYNC only once more bytes follow it.
            if (i == 0)
                continue;
            while (dm.GetHeaderIndexCount() < static_cast<int>(sent))
                std::this_thread::yield();
            lags.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        dm.Close();
    }
    std::sort(lags.begin(), lags.end());
    state.counters["p50_ms"] = lags[lags.size() / 2];
    state.counters["p99_ms"] = lags[lags.size() * 99 / 100];
    state.counters["max_ms"] = lags.back();
}

} // namespace

BENCHMARK(BM_PlainWriteAndFlush)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AddSDSPacket)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ReaderIndexesSurvey)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(11);
BENCHMARK(BM_LiveLag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
