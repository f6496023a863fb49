// Recording figures, each against the plain file operation on the same bytes in the same run:
//  - write path: AddSDSPacket with 1 and 4 producers, round for round, against a loop of one
//    plain write per packet with as many writers (goal: at least 0.9 of its rate), and against
//    the same loop waking a plain follower at each write, as the recorder wakes its reader
//    (goal: at least its rate); every side checks what it wrote, the follower that it read
//    every byte, and the readers' read() calls per packet are counted;
//  - reader: indexing a survey of ONDRELL_BENCH_GIB GiB (default 2) with a warm cache against
//    plain 256 KiB reads of the same files in the same process and round (goal: at most 1.5
//    times as long, and at most 1.5 times the processor time over all the reader's threads),
//    as the first open of a fresh process and as later opens, and the memory the open survey
//    holds per ping;
//  - live lag: AddSDSPacket returning to the packet being in the header index, at 30 pings a
//    second, against a plain write and a plain follower woken by a condition variable, round by
//    round in turns; both sides are watched through an atomic count from another processor
//    than the writer's, so that the watching neither takes a lock the follower needs nor holds
//    the processor it is woken on. A second plain follower, timed alike, shows how far apart
//    two runs of the same follower lie on this machine;
//  - rotation: hours of a survey recorded at a thousand times the pace, every AddSDSPacket
//    call timed; the worst call at a rotation of the data file against the worst between
//    rotations of the same run (goal: at most twice as long).
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/SdsBuilder.h"

#include "BenchProcess.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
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

// skip: bytes at the start of the first file that are not counted.
Content ContentOfFiles(const std::vector<fs::path>& files, off_t skip = 0)
{
    Content c;
    std::vector<BYTE> buf(1 << 20);
    for (auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        if (&f == &files.front())
            ::lseek(fd, skip, SEEK_SET);
        ssize_t n;
        while ((n = ::read(fd, buf.data(), buf.size())) > 0)
            c.Add(buf.data(), static_cast<std::size_t>(n));
        ::close(fd);
    }
    return c;
}

bool StartsWithSync(const std::vector<fs::path>& files)
{
    SDSHeader h {};
    const int fd = files.empty() ? -1 : ::open(files.front().c_str(), O_RDONLY);
    const bool read = fd >= 0 && ::read(fd, &h, sizeof h) == static_cast<ssize_t>(sizeof h);
    if (fd >= 0)
        ::close(fd);
    return read && h.tag == SDS_TAG_SYNC;
}

// The plainest follower of a growing file: a thread that sleeps on a condition variable, and
// at each signal reads what was added with plain reads and counts the whole packets in it.
class PlainFollower {
public:
    explicit PlainFollower(const fs::path& file) : m_fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC))
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~PlainFollower()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_running = false;
        }
        m_signal.notify_one();
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    void Written()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_pending = true;
        }
        m_signal.notify_one();
    }
    // Whether it has taken n bytes within ten seconds: on a shared machine a follower may wait
    // that long for a processor, and a round that gave up on it would prove nothing.
    bool AwaitBytes(std::size_t n) const
    {
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (bytes.load(std::memory_order_acquire) < n)
            if (Clock::now() > giveUp)
                return false;
            else
                std::this_thread::yield();
        return true;
    }
    std::atomic<std::size_t> packets{0};
    std::atomic<std::size_t> bytes{0};

private:
    void Run()
    {
        std::vector<std::uint8_t> held;
        std::vector<std::uint8_t> buf(256 * 1024);
        for (;;) {
            {
                std::unique_lock<std::mutex> l(m_lock);
                m_signal.wait(l, [&] { return m_pending || !m_running; });
                if (!m_running)
                    return;
                m_pending = false;
            }
            for (ssize_t n; (n = ::read(m_fd, buf.data(), buf.size())) > 0;)
                held.insert(held.end(), buf.begin(), buf.begin() + n);
            std::size_t at = 0;
            while (held.size() - at >= 16) {
                std::uint32_t length;
                std::memcpy(&length, held.data() + at, 4);
                if (held.size() - at < 16 + std::size_t{length})
                    break;
                at += 16 + length;
                bytes.fetch_add(16 + length, std::memory_order_relaxed);
                packets.fetch_add(1, std::memory_order_release);
            }
            held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    int m_fd;
    std::mutex m_lock;
    std::condition_variable m_signal;
    bool m_pending = false;
    bool m_running = true;
    std::thread m_thread;
};

std::uint64_t ReadCalls();

// Processor seconds of the calling thread: what a side cost its producers, whatever the
// machine's other work kept them waiting.
double ThreadSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The plainest recorder: one write per packet straight to a new file, as each recorder round
// begins a new survey's file (the system call is the flush; nothing is buffered), producers
// taking turns under a lock. Followed, it also wakes a
// plain follower after each write, as the recorder wakes its reader, and a round ends with the
// follower having read every byte.
class PlainWriter {
public:
    enum class Follow { No, Yes };
    PlainWriter(const std::vector<Bytes>& packets, int writers, Follow follow = Follow::No)
        : m_packets(packets), m_writers(writers), m_follow(follow == Follow::Yes)
    {
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
    ~PlainWriter() { ::close(m_fd); }

    // One round of the traffic into the new file; the seconds of its writes.
    double Round()
    {
        const std::uint64_t reads0 = ReadCalls();
        std::optional<PlainFollower> follower;
        if (m_follow)
            m_follower = &follower.emplace(m_path);
        const auto t0 = Clock::now();
        if (m_writers == 1) {
            const double cpu0 = ThreadSeconds();
            Write(0, 1);
            m_cpuSeconds += ThreadSeconds() - cpu0;
        } else {
            std::vector<std::thread> threads;
            for (int t = 0; t < m_writers; ++t)
                threads.emplace_back([this, t] { Write(static_cast<std::size_t>(t), static_cast<std::size_t>(m_writers)); });
            for (auto& t : threads)
                t.join();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        if (m_follower) {
            std::size_t written = 0;
            for (const auto& p : m_packets)
                written += p.size();
            if (!m_follower->AwaitBytes(written) || m_follower->bytes.load() != written)
                m_failed = true;
            m_follower = nullptr;
            follower.reset();
        }
        m_reads += ReadCalls() - reads0;
        return seconds;
    }
    // Whether the file holds the traffic (and the follower read all of it); a new file for the
    // next round. A file emptied and written again would be cheaper to write than the new one
    // the recorder must begin, and ext4 flushes a truncated file's data at its close.
    bool CheckAndRenew(const Content& expected)
    {
        const bool same = !m_failed && ContentOfFiles({m_path}).Matches(expected, m_writers == 1);
        ::close(m_fd);
        ::unlink(m_path.c_str());
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        return same && m_fd >= 0;
    }
    // read() calls during the rounds so far: the follower's.
    std::uint64_t Reads() const { return m_reads; }
    // Processor seconds of the writers' loops in the rounds so far.
    double CpuSeconds() const { return m_cpuSeconds; }

private:
    void Write(std::size_t first, std::size_t step)
    {
        const double cpu0 = step > 1 ? ThreadSeconds() : 0;
        for (std::size_t i = first; i < m_packets.size(); i += step) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                if (::write(m_fd, m_packets[i].data(), m_packets[i].size()) != static_cast<ssize_t>(m_packets[i].size()))
                    m_failed = true;
            }
            if (m_follower)
                m_follower->Written();
        }
        if (step > 1)
            AddCpu(ThreadSeconds() - cpu0);
    }
    void AddCpu(double seconds)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_cpuSeconds += seconds;
    }

    const std::vector<Bytes>& m_packets;
    const int m_writers;
    const bool m_follow;
    Scratch m_scratch;
    const fs::path m_path = m_scratch.dir / "plain.sds";
    int m_fd = -1;
    std::mutex m_lock;
    std::atomic<bool> m_failed{false};
    PlainFollower* m_follower = nullptr;
    std::uint64_t m_reads = 0;
    double m_cpuSeconds = 0;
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
        if (!plain.CheckAndRenew(expected)) {
            state.SkipWithError("the plain loop did not write the traffic");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(expected.size * state.iterations()));
    state.counters["packets/s"] = benchmark::Counter(static_cast<double>(packets.size() * state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// The recorder, a fresh survey per round (as the plain loops get a new file); its reader
// follows the writer as it does while recording. Every round is paired with a round of each
// baseline, the plain writes alone and the plain writes with their plain follower, run while no
// reader of the recorder runs and in an order that changes from round to round, so that the
// ratios compare them under the same load on a shared machine.
void BM_AddSDSPacket(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    const auto packets = Traffic(10);
    const Content expected = ContentOf(packets);
    Scratch scratch;
    PlainWriter plain(packets, producers);
    PlainWriter followed(packets, producers, PlainWriter::Follow::Yes);
    CDataManager dm;
    int refused = 0;
    int round = 0;
    double seconds = 0;
    double cpuSeconds = 0;
    double plainSeconds = 0;
    double followedSeconds = 0;
    std::uint64_t readerReads = 0;
    const char* failed = nullptr;
    auto baseline = [&](PlainWriter& writer, double& into, const char* error) {
        into += writer.Round();
        if (!writer.CheckAndRenew(expected) && !failed)
            failed = error;
    };
    auto recorderRound = [&] {
        const fs::path folder = scratch.dir / ("s" + std::to_string(round));
        dm.NewSurvey(Record(folder));
        const std::uint64_t reads0 = ReadCalls();
        state.ResumeTiming();
        const auto t0 = Clock::now();
        // Each producer counts its refusals alone, as each plain writer keeps its failure to
        // itself: a count shared by the producers would cost them a contended write per packet.
        if (producers == 1) {
            const double cpu0 = ThreadSeconds();
            for (auto& p : packets)
                refused += Add(dm, p) != 1;
            cpuSeconds += ThreadSeconds() - cpu0;
        } else {
            std::vector<std::thread> threads;
            std::vector<int> refusals(static_cast<std::size_t>(producers));
            std::vector<double> cpu(static_cast<std::size_t>(producers));
            for (int t = 0; t < producers; ++t)
                threads.emplace_back([&, t] {
                    const double cpu0 = ThreadSeconds();
                    int mine = 0;
                    for (std::size_t i = static_cast<std::size_t>(t); i < packets.size();
                         i += static_cast<std::size_t>(producers))
                        mine += Add(dm, packets[i]) != 1;
                    refusals[static_cast<std::size_t>(t)] = mine;
                    cpu[static_cast<std::size_t>(t)] = ThreadSeconds() - cpu0;
                });
            for (auto& t : threads)
                t.join();
            for (std::size_t t = 0; t < refusals.size(); ++t) {
                refused += refusals[t];
                cpuSeconds += cpu[t];
            }
        }
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        state.PauseTiming();
        std::vector<fs::path> files;
        for (int i = 0; i < dm.GetFileCount(); ++i)
            files.push_back(folder / dm.GetFileName(static_cast<unsigned>(i)));
        dm.Close();
        readerReads += ReadCalls() - reads0;
        // A producer other than the SYNC's may come first: the recorder then begins the file
        // with a SYNC of its own, so that what came before the first SYNC reads back.
        const bool same = refused == 0 && (ContentOfFiles(files).Matches(expected, producers == 1) ||
                                           (StartsWithSync(files) && ContentOfFiles(files, 22).Matches(expected, false)));
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (!same && !failed)
            failed = "the recorder did not write the traffic";
    };
    const std::function<void()> sides[] = {
        recorderRound,
        [&] { baseline(plain, plainSeconds, "the plain loop did not write the traffic"); },
        [&] { baseline(followed, followedSeconds, "the plain follower did not read what the plain loop wrote"); }};
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < 3; ++k)
            sides[(round + k) % 3]();
        ++round;
        if (failed) {
            state.SkipWithError(failed);
            break;
        }
        state.ResumeTiming();
    }
    const auto sent = static_cast<double>(packets.size() * state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(expected.size * state.iterations()));
    state.counters["packets/s"] = benchmark::Counter(sent, benchmark::Counter::kIsRate);
    // The same bytes on every side: the ratio of the times is the ratio of the rates.
    if (seconds > 0) {
        state.counters["ratio_to_plain"] = plainSeconds / seconds;
        state.counters["ratio_to_followed"] = followedSeconds / seconds;
    }
    // The same on the producers' processor time alone, which the machine's other work leaves
    // as it is: what the recorder's own work costs against a plain write.
    if (cpuSeconds > 0)
        state.counters["cpu_ratio_to_plain"] = plain.CpuSeconds() / cpuSeconds;
    // read() calls per packet recorded: the recorder's reader, and the plain follower.
    state.counters["reads_per_packet"] = static_cast<double>(readerReads) / sent;
    state.counters["followed_reads_per_packet"] = static_cast<double>(followed.Reads()) / sent;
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
    std::string Document() const { return (scratch.dir / "BENCH.xvy").string(); }
};

// What a process that opens the survey must know of it; the survey itself stays with the
// process that recorded it.
struct SurveyFacts {
    std::string document;
    std::size_t packets = 0;
    std::size_t pings = 0;
    std::size_t fixes = 0;
    std::size_t bytes = 0;
    std::vector<fs::path> files;
};

SurveyFacts FactsOf(const BigSurvey& s)
{
    return {s.Document(), s.packets, s.pings, s.fixes, s.bytes, s.files};
}

double CpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// read() calls of the whole process so far (every thread's).
std::uint64_t ReadCalls()
{
    unsigned long long calls = 0;
    if (FILE* f = std::fopen("/proc/self/io", "r")) {
        char line[128];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "syscr: %llu", &calls) == 1)
                break;
        std::fclose(f);
    }
    return calls;
}

double LoadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The baseline: every data file read with plain 256 KiB reads; the bytes read.
std::size_t PlainRead(const std::vector<fs::path>& files, std::vector<char>& buf)
{
    std::size_t total = 0;
    for (auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        ssize_t n;
        while (fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0)
            total += static_cast<std::size_t>(n);
        if (fd >= 0)
            ::close(fd);
    }
    return total;
}

// One open of the survey against one round of plain reads, both on a warm cache: wall-clock
// and processor time of each. The plain reads run on this thread alone; the reader's time is
// that of every thread of the process while the survey is opened and indexed, except this
// thread's waiting for it.
struct OpenFigures {
    double wall = 0, cpu = 0;
    double plainWall = 0, plainCpu = 0;
    double openCallCpu = 0;  // of the reader's time, the open call itself on this thread
    double load = 0;
    std::size_t residentGrowth = 0;
    const char* error = nullptr;
    double WallRatio() const { return wall / plainWall; }
    double CpuRatio() const { return cpu / plainCpu; }
};

OpenFigures OpenOnce(CDataManager& dm, const SurveyFacts& survey, bool plainFirst)
{
    OpenFigures f;
    f.load = LoadAverage();
    std::vector<char> buf(256 * 1024);
    std::size_t plainBytes = 0;
    const auto plainRound = [&] {
        const double c0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto t0 = Clock::now();
        plainBytes = PlainRead(survey.files, buf);
        f.plainWall = std::chrono::duration<double>(Clock::now() - t0).count();
        f.plainCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0;
    };
    if (plainFirst)
        plainRound();

    const std::size_t residentBefore = Resident();
    const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double opening0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto t1 = Clock::now();
    const bool opened = dm.OpenSurvey(survey.document, SurveyUse::Playback);
    const double waiting0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    f.openCallCpu = waiting0 - opening0;
    while (opened && (dm.GetHeaderIndexCount() < static_cast<int>(survey.packets) ||
                      dm.GetSonarElementCount() < static_cast<int>(survey.pings)))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    f.wall = std::chrono::duration<double>(Clock::now() - t1).count();
    // Everything the reader does up to its sleep at the end counts.
    while (opened && !dm.IsReaderCaughtUp())
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double waiting = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - waiting0;
    f.cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0 - waiting;
    const std::size_t residentAfter = Resident();
    f.residentGrowth = residentAfter - std::min(residentAfter, residentBefore);

    if (!plainFirst)
        plainRound();

    // What the reader produced must be what the plain reads saw.
    std::size_t indexed = 0;
    const int entries = dm.GetHeaderIndexCount();
    for (int i = 0; i < entries; ++i)
        indexed += dm.GetHeaderIndexEntry(i)->length + sizeof(SDSHeader);
    if (!opened)
        f.error = "the survey did not open";
    else if (plainBytes != survey.bytes || indexed != plainBytes || entries != static_cast<int>(survey.packets) ||
             dm.GetSonarElementCount() != static_cast<int>(survey.pings) ||
             dm.GetNavElementCount() != static_cast<int>(survey.fixes))
        f.error = "the reader did not index every packet, ping and fix of the survey";
    dm.Close();
    return f;
}

constexpr const char* kFirstOpenArg = "--reader-first-open";

// The first open of a fresh process: run by the benchmark in a child started on this same
// program, which prints one line of figures.
int FirstOpenChild(int argc, char** argv)
{
    if (argc < 8)
        return 2;
    SurveyFacts survey;
    survey.document = argv[2];
    survey.packets = std::strtoull(argv[3], nullptr, 10);
    survey.pings = std::strtoull(argv[4], nullptr, 10);
    survey.fixes = std::strtoull(argv[5], nullptr, 10);
    survey.bytes = std::strtoull(argv[6], nullptr, 10);
    const bool plainFirst = std::string(argv[7]) == "1";
    for (int i = 8; i < argc; ++i)
        survey.files.emplace_back(argv[i]);
    CDataManager dm;
    const OpenFigures f = OpenOnce(dm, survey, plainFirst);
    if (f.error) {
        std::printf("error %s\n", f.error);
        return 1;
    }
    std::printf("%.17g %.17g %.17g %.17g %.17g %zu %.17g\n", f.wall, f.cpu, f.plainWall, f.plainCpu, f.load,
                f.residentGrowth, f.openCallCpu);
    return 0;
}

// Starts this program as a child that opens the survey once; its figures, or an error.
OpenFigures OpenInFreshProcess(const SurveyFacts& survey, bool plainFirst)
{
    OpenFigures f;
    std::vector<std::string> args = {"/proc/self/exe",
                                     kFirstOpenArg,
                                     survey.document,
                                     std::to_string(survey.packets),
                                     std::to_string(survey.pings),
                                     std::to_string(survey.fixes),
                                     std::to_string(survey.bytes),
                                     plainFirst ? "1" : "0"};
    for (auto& file : survey.files)
        args.push_back(file.string());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        f.error = "no pipe to the child";
        return f;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char chunk[512];
    ssize_t n;
    while (spawned == 0 && ((n = ::read(out[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)))
        if (n > 0)
            text.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %zu %lf", &f.wall, &f.cpu, &f.plainWall, &f.plainCpu, &f.load,
                    &f.residentGrowth, &f.openCallCpu) != 7)
        f.error = "the child that opens the survey failed";
    return f;
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? Spread{} : Spread{v.front(), v[v.size() / 2], v.back()};
}

// Prints the wall-clock and processor-time ratios of a set of opens, with the load average
// at each.
void Report(const char* what, const std::vector<OpenFigures>& opens)
{
    std::vector<double> wall, cpu, load;
    for (auto& f : opens) {
        wall.push_back(f.WallRatio());
        cpu.push_back(f.CpuRatio());
        load.push_back(f.load);
    }
    const Spread w = SpreadOf(wall), c = SpreadOf(cpu), l = SpreadOf(load);
    std::printf("reader, %s, %zu runs, against plain 256 KiB reads (goal at most 1.5 each):\n"
                "  time       min %.2f median %.2f max %.2f\n"
                "  processor  min %.2f median %.2f max %.2f\n"
                "  load average min %.2f median %.2f max %.2f\n",
                what, opens.size(), w.min, w.median, w.max, c.min, c.median, c.max, l.min, l.median, l.max);
    for (std::size_t i = 0; i < opens.size(); ++i)
        std::printf("    run %zu: time %.2f (%.0f ms / %.0f ms)  processor %.2f (%.0f ms, of which the open call "
                    "%.0f ms / %.0f ms)  load %.2f\n",
                    i + 1, opens[i].WallRatio(), opens[i].wall * 1e3, opens[i].plainWall * 1e3, opens[i].CpuRatio(),
                    opens[i].cpu * 1e3, opens[i].openCallCpu * 1e3, opens[i].plainCpu * 1e3, opens[i].load);
}

// The first open of the survey in a fresh process, which fills fresh memory as the program
// does when it opens a survey after starting; each iteration is one child process. Also the
// memory the open survey holds per ping there.
void BM_ReaderFirstOpen(benchmark::State& state)
{
    BigSurvey& big = BigSurvey::Get();
    const SurveyFacts survey = FactsOf(big);
    std::vector<char> buf(256 * 1024);
    PlainRead(survey.files, buf);  // the files in the page cache for both sides
    std::vector<OpenFigures> opens;
    for (auto _ : state) {
        // Which side runs first alternates, so that the machine's state drifting during a run
        // weighs on both alike.
        const OpenFigures f = OpenInFreshProcess(survey, opens.size() % 2 == 0);
        if (f.error) {
            state.SkipWithError(f.error);
            return;
        }
        state.SetIterationTime(f.wall);
        opens.push_back(f);
    }
    std::vector<double> perPing;
    for (auto& f : opens)
        perPing.push_back(static_cast<double>(f.residentGrowth) / static_cast<double>(survey.pings));
    const Spread bytes = SpreadOf(perPing);
    state.SetBytesProcessed(static_cast<int64_t>(survey.bytes * opens.size()));
    state.counters["time_vs_plain_read_median"] = SpreadOf([&] {
        std::vector<double> v;
        for (auto& f : opens)
            v.push_back(f.WallRatio());
        return v;
    }()).median;
    state.counters["bytes_per_ping"] = bytes.median;
    std::printf("survey of %zu packets (%zu pings, %.2f GiB)\n", survey.packets, survey.pings,
                static_cast<double>(survey.bytes) / (1ull << 30));
    Report("first open in a fresh process", opens);
    const double pingsIn12Hours = 12 * 3600 * 30;
    std::printf("memory of the open survey (resident growth at the first open): %.0f bytes per ping (median); "
                "12 hours at 30 pings/s: %.2f GB\n",
                bytes.median, bytes.median * pingsIn12Hours / 1e9);
}

// Later opens: one data manager opens and closes the survey again and again, as the program
// does from survey to survey. The first open of this process is not counted: it fills fresh
// memory and is the fresh process's figure above.
void BM_ReaderLaterOpens(benchmark::State& state)
{
    const SurveyFacts survey = FactsOf(BigSurvey::Get());
    std::vector<char> buf(256 * 1024);
    PlainRead(survey.files, buf);
    CDataManager dm;
    if (const OpenFigures first = OpenOnce(dm, survey, true); first.error) {
        state.SkipWithError(first.error);
        return;
    }
    std::vector<OpenFigures> opens;
    for (auto _ : state) {
        const OpenFigures f = OpenOnce(dm, survey, opens.size() % 2 == 0);
        if (f.error) {
            state.SkipWithError(f.error);
            return;
        }
        state.SetIterationTime(f.wall);
        opens.push_back(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(survey.bytes * opens.size()));
    Report("later opens in one process", opens);
}

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The first two processors this process may run on (the same one twice where it has one).
struct Processors {
    int writer = 0;
    int watcher = 0;
};
Processors TwoProcessors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    Processors p;
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return p;
    std::vector<int> allowed;
    for (int c = 0; c < CPU_SETSIZE && allowed.size() < 2; ++c)
        if (CPU_ISSET(c, &set))
            allowed.push_back(c);
    if (allowed.empty())
        return p;
    p.writer = allowed.front();
    p.watcher = allowed.back();
    return p;
}

struct CpuMask {
    cpu_set_t set;
    bool valid = false;
};
// Pins the calling thread to one processor; returns the mask it had.
CpuMask PinTo(int cpu)
{
    CpuMask before;
    before.valid = pthread_getaffinity_np(pthread_self(), sizeof before.set, &before.set) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    return before;
}
void RestoreMask(const CpuMask& m)
{
    if (m.valid)
        pthread_setaffinity_np(pthread_self(), sizeof m.set, &m.set);
}

struct LagFigures {
    std::vector<double> lags;
    double P(double q) const
    {
        std::vector<double> v = lags;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * q))];
    }
};

// Live lag: AddSDSPacket returning to the packet being in the header index, against a plain
// write of the packet returning to a plain follower having read it. Rounds of each by turns,
// the order changing from round to round; both must take every packet written.
void BM_LiveLag(benchmark::State& state)
{
    Scratch scratch;
    LagFigures ours, plain;
    const auto packets = Traffic(5);
    const auto perSecond = static_cast<long long>(packets.size() / 5);
    std::size_t expectedBytes = 0;
    for (const auto& p : packets)
        expectedBytes += p.size();
    // Sends the traffic at its pace from one processor, as a device's thread that goes back to
    // waiting for its link after each packet; a watcher on another processor times each packet
    // from its hand-over to taken() counting it. Where wake-ups land on the waker's processor,
    // a writer that stayed to watch would hold the processor its follower was woken on, and the
    // figure would be the time until the follower let go of it, not until it had the packet.
    const Processors cpus = TwoProcessors();
    auto paced = [&](LagFigures& into, auto&& add, auto&& taken) {
        std::atomic<std::size_t> awaited{0}, seen{0};
        std::atomic<long long> handedOver{0};
        std::atomic<bool> finished{false};
        bool lost = false;
        std::thread watcher([&] {
            PinTo(cpus.watcher);
            while (!finished.load()) {
                const std::size_t want = awaited.load(std::memory_order_acquire);
                if (want == seen.load(std::memory_order_relaxed)) {
                    std::this_thread::yield();
                    continue;
                }
                // A packet not taken in a second is lost, and the round fails.
                const long long giveUp = handedOver.load() + 1'000'000'000;
                while (taken() < want && !lost)
                    if (NowNs() > giveUp)
                        lost = true;
                    else
                        std::this_thread::yield();
                const long long at = NowNs();
                into.lags.push_back(static_cast<double>(at - handedOver.load()) / 1e6);
                seen.store(want, std::memory_order_release);
            }
        });
        const CpuMask before = PinTo(cpus.writer);
        auto awaitSeen = [&](std::size_t n) {
            while (seen.load(std::memory_order_acquire) != n)
                std::this_thread::yield();
        };
        const auto start = Clock::now();
        for (std::size_t i = 0; i < packets.size(); ++i) {
            // 30 pings a second, each second's packets spread over the second.
            const auto due = start + std::chrono::microseconds(static_cast<long long>(i) * 1'000'000 / perSecond);
            std::this_thread::sleep_until(due);
            // The packet before is counted first (it was, long since, at this pace).
            awaitSeen(awaited.load());
            add(packets[i]);
            // The parser hands out a file's first SYNC only once more bytes follow it.
            if (i == 0)
                continue;
            handedOver.store(NowNs());
            awaited.store(i + 1, std::memory_order_release);
        }
        awaitSeen(awaited.load());
        finished = true;
        watcher.join();
        RestoreMask(before);
        return !lost;
    };
    // One data manager for every round, as the program has one for its life: a round is a
    // survey begun and closed, not a program started.
    CDataManager dm;
    auto oursRound = [&] {
        dm.NewSurvey(Record(scratch.dir / ("ours" + std::to_string(ours.lags.size()))));
        // The count the reader raises right after it added the entry to the index.
        const bool taken =
            paced(ours, [&](const Bytes& p) { Add(dm, p); },
                  [&] { return static_cast<std::size_t>(dm.GetPacketCounts().total.load(std::memory_order_acquire)); });
        const bool all = taken && dm.GetHeaderIndexCount() == static_cast<int>(packets.size());
        dm.Close();
        return all;
    };
    // Two plain followers timed alike: how far apart their figures lie is what the figures can
    // tell apart on this machine.
    LagFigures plainAgain;
    auto plainRound = [&](LagFigures& plain) {
        const fs::path file = scratch.dir / ("plain" + std::to_string(&plain == &plainAgain) + "-" +
                                             std::to_string(plain.lags.size()) + ".sds");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        bool wrote = true;
        {
            PlainFollower follower(file);
            const bool taken = paced(plain,
                                     [&](const Bytes& p) {
                                         wrote = ::write(fd, p.data(), p.size()) == static_cast<ssize_t>(p.size()) &&
                                                 wrote;
                                         follower.Written();
                                     },
                                     [&] { return follower.packets.load(std::memory_order_acquire); });
            wrote = wrote && taken && follower.bytes.load() == expectedBytes;
        }
        ::close(fd);
        return wrote;
    };
    // The three by turns, each round starting with the next one.
    const std::function<bool()> sides[] = {oursRound, [&] { return plainRound(plain); },
                                           [&] { return plainRound(plainAgain); }};
    int round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k)
            if (!sides[(round + k) % 3]()) {
                state.SkipWithError("a follower did not take every packet written");
                return;
            }
        ++round;
    }
    state.counters["p50_ms"] = ours.P(0.5);
    state.counters["p99_ms"] = ours.P(0.99);
    state.counters["max_ms"] = ours.P(1.0);
    state.counters["plain_p50_ms"] = plain.P(0.5);
    state.counters["plain_p99_ms"] = plain.P(0.99);
    state.counters["plain_max_ms"] = plain.P(1.0);
    state.counters["p99_vs_plain"] = plain.P(0.99) > 0 ? ours.P(0.99) / plain.P(0.99) : 0;
    state.counters["p50_vs_plain"] = plain.P(0.5) > 0 ? ours.P(0.5) / plain.P(0.5) : 0;
    state.counters["plain_p99_vs_plain"] = plainAgain.P(0.99) > 0 ? plain.P(0.99) / plainAgain.P(0.99) : 0;
}

// One run of the rotation bench.
struct RotationRun {
    std::vector<double> atRotations;  // the worst call at each rotation, ms
    double between = 0;               // the worst call between rotations, ms
    double load = 0;
    const char* error = nullptr;
    double AtRotation() const { return atRotations.empty() ? 0 : *std::max_element(atRotations.begin(), atRotations.end()); }
    double Ratio() const { return between > 0 ? AtRotation() / between : 0; }
};

// Records hours of a survey, a simulated second each millisecond (a SYNC, three pings, a fix
// and a sentence, spread over it), timing each call. The calls from the SYNC at which the
// writer makes the next file ahead up to the one after the file changed are at a rotation.
RotationRun RecordHours(const fs::path& folder, int hours)
{
    constexpr int kPerSecond = 6;
    RotationRun run;
    run.load = LoadAverage();
    // A data manager per run: the SYNC count is the writer's, not the survey's.
    CDataManager dm;
    if (!dm.NewSurvey(Record(folder))) {
        run.error = "no survey";
        return run;
    }
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[0].samples.assign(500, 1234);
    ch[1].samples.assign(500, 4321);
    Content sent;
    int files = dm.GetFileCount();
    unsigned syncsInFile = 0;  // as the writer counts them
    bool atRotation = false;
    bool switched = false;
    double worst = 0;
    const auto start = Clock::now();
    // A rotation may come later than its hour (the writer goes on in the old file until the
    // new one is ready): recorded until the last one, for an hour more at most.
    const auto rotations = static_cast<std::size_t>(hours);
    const auto seconds = static_cast<std::uint32_t>((hours + 1) * 3600);
    for (std::uint32_t sec = 0; sec < seconds && run.atRotations.size() < rotations && !run.error; ++sec) {
        std::vector<Bytes> packets;
        const std::uint32_t t = sec * 1000;
        packets.push_back(Sync(t, 1'700'000'000 + sec));
        for (std::uint32_t k = 0; k < 3; ++k)
            packets.push_back(Snr2(sec * 3 + k, 1500.f, ch, t + 1 + k * 333));
        packets.push_back(Nav(t + 5, 59.0, 10.0, 90.f, 90.f, 2.f));
        packets.push_back(Nmea(t + 7, "$GPHDT,90.0,T*0C"));
        for (std::size_t k = 0; k < packets.size(); ++k) {
            const auto due = start + std::chrono::microseconds((static_cast<long long>(sec) * kPerSecond +
                                                                static_cast<long long>(k)) * 1000 / kPerSecond);
            std::this_thread::sleep_until(due);
            const bool sync = k == 0;
            if (sync && ++syncsInFile + CDataWriter::SYNCS_AHEAD >= CDataWriter::SYNCS_PER_FILE)
                atRotation = true;
            const auto t0 = Clock::now();
            const int written = Add(dm, packets[k]);
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            if (written != 1)
                run.error = "a packet was not written";
            sent.Add(packets[k].data(), packets[k].size());
            if (!atRotation) {
                run.between = std::max(run.between, ms);
                continue;
            }
            worst = std::max(worst, ms);
            if (switched) {
                run.atRotations.push_back(worst);
                atRotation = switched = false;
                worst = 0;
            } else if (sync && dm.GetFileCount() != files) {
                files = dm.GetFileCount();
                syncsInFile = 0;
                switched = true;
            }
        }
    }
    std::vector<fs::path> paths;
    for (int i = 0; i < dm.GetFileCount(); ++i)
        paths.push_back(folder / dm.GetFileName(static_cast<unsigned>(i)));
    dm.Close();
    if (!run.error && (run.atRotations.size() != rotations || static_cast<int>(paths.size()) != hours + 1))
        run.error = "the survey did not rotate once an hour";
    if (!run.error && !ContentOfFiles(paths).Matches(sent, true))
        run.error = "the survey's files do not hold what was recorded";
    return run;
}

void BM_Rotation(benchmark::State& state)
{
    const int hours = static_cast<int>(state.range(0));
    Scratch scratch;
    std::vector<RotationRun> runs;
    for (auto _ : state) {
        const fs::path folder = scratch.dir / ("r" + std::to_string(runs.size()));
        RotationRun run = RecordHours(folder, hours);
        std::error_code ec;
        fs::remove_all(folder, ec);
        if (run.error) {
            state.SkipWithError(run.error);
            return;
        }
        runs.push_back(run);
    }
    std::vector<double> ratios, loads, at, between;
    for (auto& r : runs) {
        ratios.push_back(r.Ratio());
        loads.push_back(r.load);
        at.push_back(r.AtRotation());
        between.push_back(r.between);
    }
    const Spread q = SpreadOf(ratios), l = SpreadOf(loads), a = SpreadOf(at), b = SpreadOf(between);
    state.counters["ratio_median"] = q.median;
    std::printf("rotation, %zu runs of %d hours at a thousand times the pace, the worst AddSDSPacket call at a "
                "rotation against the worst between (goal at most 2):\n"
                "  ratio          min %.2f median %.2f max %.2f\n"
                "  at rotations   min %.2f median %.2f max %.2f ms\n"
                "  between        min %.2f median %.2f max %.2f ms\n"
                "  load average   min %.2f median %.2f max %.2f\n",
                runs.size(), hours, q.min, q.median, q.max, a.min, a.median, a.max, b.min, b.median, b.max, l.min,
                l.median, l.max);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::printf("    run %zu: ratio %.2f, between %.2f ms, at each rotation", i + 1, runs[i].Ratio(), runs[i].between);
        for (double ms : runs[i].atRotations)
            std::printf(" %.2f", ms);
        std::printf(" ms, load %.2f\n", runs[i].load);
    }
}

} // namespace

BENCHMARK(BM_PlainWriteAndFlush)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_AddSDSPacket)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ReaderFirstOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_ReaderLaterOpens)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);
BENCHMARK(BM_LiveLag)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_Rotation)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == kFirstOpenArg)
        return FirstOpenChild(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
