// The NMEA input against its physical baselines in the same run:
//  - sentence dispatch (parse, handler, NMEA/NAV/FAT packet build) of a real receiver's log
//    against a plain split of the same text on its commas;
//  - sentences lost with four pseudo-terminal ports at 115200 baud of short sentences while
//    the sink blocks 5, 20 or 50 ms per NAV packet (a busy user-interface thread); the
//    baseline is the same four ports read by plain read() loops.
#include "data/ReferenceTime.h"
#include "data/SDSCallback.h"
#include "io/SentenceRingBuffer.h"
#include "navigation/NMEAManager.h"
#include "navigation/NMEAParser.h"
#include "navigation/SystemClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Owns one log sentence and the slot that describes it. slot.text points into this object's own
// string, so the pair must stay where it is once LoadLog has set that pointer.
struct Sentence {
    std::string text;  // '$' to '*'
    SentenceSlot slot;
};

std::vector<Sentence> LoadLog()
{
    std::vector<Sentence> out;
    std::ifstream in(std::string(ONDRELL_TESTDATA_DIR) + "/nmea/gpsd_bundg_zeus_9.log");
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t star = line.find('*');
        // Lines that do not start with '$' or have no '*' are passed over, so every kept text has
        // both ends that SplitOnCommas relies on.
        if (line.empty() || line[0] != '$' || star == std::string::npos)
            continue;
        Sentence s;
        s.text = line.substr(0, star + 1);
        // The checksum is the exclusive or of the characters between '$' and '*', both left out.
        // It goes into received and computed alike, so the digits after the star in the log are
        // not compared with anything.
        BYTE sum = 0;
        for (std::size_t i = 1; i < star; ++i)
            sum = static_cast<BYTE>(sum ^ static_cast<BYTE>(line[i]));
        s.slot.received = s.slot.computed = sum;
        s.slot.flagA = s.slot.flagB = 1;
        s.slot.source = SENTENCE_SOURCE_SERIAL;
        out.push_back(std::move(s));
    }
    // The pointers are set only when the vector has stopped growing. A push_back can move the
    // elements, and a short string keeps its characters inside the object, so a pointer taken in
    // the loop above could be left dangling. Returning the vector does not move its elements.
    for (Sentence& s : out)
        s.slot.text = s.text.data();
    return out;
}

const std::vector<Sentence>& Log()
{
    // Loaded on first use and constant afterwards, which keeps the slots' text pointers valid for
    // every benchmark and the file reading out of later passes.
    static const std::vector<Sentence> log = LoadLog();
    return log;
}

// Sums what it is handed, so no packet can be skipped unseen.
class SummingSink : public CSDSCallback {
public:
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
    int AddSDSPacket(const SDSHeader* h, const void* payload) override
    {
        ++packets;
        // Reading the first payload byte makes the sink touch the payload as well as the header,
        // so a packet must come with at least one byte.
        bytes += h->length + static_cast<const BYTE*>(payload)[0];
        return 1;
    }
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}
};

// The plainest split: every field between '$'+3 and '*', cut at its commas, copied out.
std::size_t SplitOnCommas(const char* text, char* out)
{
    // One field more than there are commas: "$GPHDT,12,T*" is read from "HDT" on and gives HDT, 12
    // and T, three fields for two commas. The output needs room for those characters and a closing
    // zero.
    std::size_t fields = 1;
    const char* p = text + 3;
    for (; *p && *p != '*'; ++p) {
        if (*p == ',') {
            *out++ = '\0';
            ++fields;
        } else {
            *out++ = *p;
        }
    }
    *out = '\0';
    return fields;
}

// The parser's own field total for one pass over the log. The benchmarks compare it with the
// split's total outside their timed loops, to show that both cut the same text alike.
std::size_t ParserFields(const std::vector<Sentence>& log)
{
    CNMEAParser parser;
    std::size_t fields = 0;
    for (const Sentence& s : log) {
        parser.Parse(s.slot.text);
        fields += static_cast<std::size_t>(parser.GetFieldCount());
    }
    return fields;
}

void BM_SplitOnCommas(benchmark::State& state)
{
    const auto& log = Log();
    char buffer[2048];
    std::size_t fields = 0;
    for (auto _ : state) {
        // Started again each pass, so that the value left after the loop is one pass's total and
        // can be compared with ParserFields.
        fields = 0;
        for (const Sentence& s : log)
            fields += SplitOnCommas(s.slot.text, buffer);
        // Nothing reads the split fields, so without this the compiler could drop the copying that
        // is being timed.
        benchmark::DoNotOptimize(buffer);
    }
    if (fields != ParserFields(log))
        state.SkipWithError("the split and the parser disagree on the fields");
    // An item is one sentence, here and in BM_DispatchSentence, so the two rates can be compared
    // directly.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * log.size()));
}

void BM_DispatchSentence(benchmark::State& state)
{
    const auto& log = Log();
    // This setter only reports success, so time sentences in the log cannot change the machine's
    // clock through it. The empty function after the loop takes it out again.
    navigation::SetClockSetter([](std::int64_t) { return true; });
    CNMEAManager m;  // no window, no thread: dispatched here
    SummingSink sink;
    m.SetSink(&sink);
    for (auto _ : state) {
        sink.packets = 0;
        for (const Sentence& s : log)
            m.DispatchAndRecord(&s.slot, s.text.size());
        // The NAV and FAT packets of a visit.
        m.VisitSlot(0, 0);
    }
    if (sink.packets != log.size())
        state.SkipWithError("not every sentence became an NMEA packet");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * log.size()));
    navigation::SetClockSetter({});
}

// The two above alternate pass by pass here, so that a change in the machine's load falls
// on both sides of each ratio alike.
void BM_DispatchAgainstSplit(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const auto& log = Log();
    navigation::SetClockSetter([](std::int64_t) { return true; });
    CNMEAManager m;
    SummingSink sink;
    m.SetSink(&sink);
    char buffer[2048];
    std::vector<double> ratios;
    std::size_t fields = 0;
    bool allPackets = true;
    for (auto _ : state) {
        for (int round = 0; round < 41; ++round) {
            // Sixteen passes lie between two clock readings, which spreads the cost of reading the
            // clock over many sentences.
            constexpr int kPasses = 16;
            const auto t0 = Clock::now();
            for (int pass = 0; pass < kPasses; ++pass) {
                fields = 0;
                for (const Sentence& s : log)
                    fields += SplitOnCommas(s.slot.text, buffer);
                benchmark::DoNotOptimize(buffer);
            }
            const auto t1 = Clock::now();
            for (int pass = 0; pass < kPasses; ++pass) {
                sink.packets = 0;
                for (const Sentence& s : log)
                    m.DispatchAndRecord(&s.slot, s.text.size());
                m.VisitSlot(0, 0);
                // Gathered over every pass, so one pass with a wrong packet count fails the whole
                // run even if the last pass is right.
                allPackets = allPackets && sink.packets == log.size();
            }
            const auto t2 = Clock::now();
            // Split time over dispatch time, so higher is better for the dispatch: 3 ms of
            // splitting against 10 ms of dispatching gives 0.3, the goal printed below.
            ratios.push_back(std::chrono::duration<double>(t1 - t0).count() /
                             std::chrono::duration<double>(t2 - t1).count());
        }
    }
    navigation::SetClockSetter({});
    if (fields != ParserFields(log) || !allPackets) {
        state.SkipWithError("the split and the dispatch did not do the same work");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio_min"] = ratios.front();
    // With 41 rounds and one iteration the index is 20, the true middle: 20 ratios lie on either
    // side.
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    state.counters["ratio_max"] = ratios.back();
    std::printf("dispatch / plain split, %zu alternating rounds (goal at least 0.3): min %.3f median %.3f max %.3f\n",
                ratios.size(), ratios.front(), ratios[ratios.size() / 2], ratios.back());
}

BENCHMARK(BM_SplitOnCommas)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_DispatchSentence)->Repetitions(5)->ReportAggregatesOnly(false);
BENCHMARK(BM_DispatchAgainstSplit)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- drops ----

struct PtyPair {
    // The master end is what Feed writes to. The slave is read directly by the plain baseline,
    // while the manager opens its port by name.
    int master = -1, slave = -1;
    std::string name;
    PtyPair()
    {
        char n[128] = {};
        if (::openpty(&master, &slave, n, nullptr, nullptr) == 0) {
            name = n;
            // Raw mode passes the bytes through unchanged. With carriage returns translated to
            // newlines, each "\r\n" would count as two lines in BM_DropsPlainRead, and with echo
            // on, the input would come back to the master.
            termios t{};
            ::tcgetattr(slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(slave, TCSANOW, &t);
        }
    }
    ~PtyPair()
    {
        ::close(master);
        ::close(slave);
    }
};

// The body must start with '$' and carry no '*'; the sum skips the '$'. "$GPHDT,0,T" sums to 2B,
// so "*2B" and the line end are added, 15 bytes in all.
std::string Wire(const std::string& body)
{
    BYTE sum = 0;
    for (std::size_t i = 1; i < body.size(); ++i)
        sum = static_cast<BYTE>(sum ^ static_cast<BYTE>(body[i]));
    char hex[8];
    std::snprintf(hex, sizeof hex, "*%02X\r\n", sum);
    return body + hex;
}

// Writes numbered short sentences at 115200 baud for the given time; the count written.
int Feed(int fd, int port, std::chrono::milliseconds duration)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    int n = 0;
    double due = 0;  // microseconds of line time used
    while (clock::now() - start < duration) {
        // The port is coded into the number, so BlockingSink can tell the ports apart: sentence 12
        // of port 3 is 3000012, and dividing by 1000000 gives 3. This holds while a port sends
        // fewer than a million sentences.
        const std::string line = Wire("$GPHDT," + std::to_string(port * 1000000 + n) + ",T");
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            break;
        ++n;
        // Ten bits on the line per byte make 11520 bytes a second, so a 21-byte sentence takes
        // about 1823 microseconds. Sleeping until a time counted from the start, not for a length,
        // lets a late wake-up be made good by the next sentences.
        due += line.size() * 1e6 / 11520.0;
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long long>(due)));
    }
    return n;
}

// Counts the NMEA packets per port; NAV packets wait as long as a busy interface thread.
class BlockingSink : public CSDSCallback {
public:
    explicit BlockingSink(int blockMs) : m_blockMs(blockMs) {}
    std::mutex lock;
    std::vector<int> perPort = std::vector<int>(4, 0);
    int AddSDSPacket(const SDSHeader* h, const void* payload) override
    {
        if (h->tag == SDS_TAG_NAV) {
            // Slept before the lock is touched, so a NAV packet holds up the thread that delivers
            // it but not the counts.
            std::this_thread::sleep_for(std::chrono::milliseconds(m_blockMs));
        } else if (h->tag == SDS_TAG_NMEA) {
            // The sentence starts four bytes into the payload, and seven more skip "$GPHDT,".
            // strtol then stops at the comma before the T.
            const char* text = static_cast<const char*>(payload) + 4;
            const long v = std::strtol(text + 7, nullptr, 10);
            std::lock_guard<std::mutex> g(lock);
            ++perPort[static_cast<std::size_t>(v / 1000000) % 4];
        }
        return 1;
    }
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}

private:
    int m_blockMs;
};

class ParentWnd : public CWnd {
public:
    ParentWnd() { CreateHandle(); }
    ~ParentWnd() override { DestroyHandle(); }
};

void BM_DropsWithBlockingSink(benchmark::State& state)
{
    const int blockMs = static_cast<int>(state.range(0));
    const auto duration = std::chrono::milliseconds(2000);
    int sent = 0, received = 0;
    std::uint64_t ringLost = 0;
    for (auto _ : state) {
        // Destruction runs in reverse order: the manager goes first, while its sink, parent window
        // and terminals still exist. Keep it declared last of these.
        PtyPair ptys[4];
        ParentWnd parent;
        BlockingSink sink(blockMs);
        CNMEAManager m;
        m.Create(&parent, &sink);
        for (int i = 0; i < 4; ++i)
            m.OpenPort(ptys[i].name, 115200);
        std::vector<std::thread> writers;
        int counts[4] = {};
        // Each writer stores into its own element, and the elements are read only after the joins,
        // so they need no lock.
        for (int i = 0; i < 4; ++i)
            writers.emplace_back([&, i] { counts[i] = Feed(ptys[i].master, i, duration); });
        for (auto& w : writers)
            w.join();
        // Whatever is still queued is let through before counting.
        const int total = counts[0] + counts[1] + counts[2] + counts[3];
        for (int wait = 0; wait < 300; ++wait) {
            std::lock_guard<std::mutex> g(sink.lock);
            if (sink.perPort[0] + sink.perPort[1] + sink.perPort[2] + sink.perPort[3] >= total)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m.Destroy();
        ringLost = m.GetLostSentenceCount();
        sent = total;
        received = sink.perPort[0] + sink.perPort[1] + sink.perPort[2] + sink.perPort[3];
    }
    state.counters["sent"] = sent;
    state.counters["lost"] = sent - received;
    // If no sentence could be written, the share is reported as zero instead of dividing by zero.
    state.counters["lost_pct"] = sent ? 100.0 * (sent - received) / sent : 0.0;
    // Of those, overwritten in a port's ring before they could be taken.
    state.counters["ring_lost"] = static_cast<double>(ringLost);
}

// Baseline: the same four lines read by plain read() loops; nothing may be lost.
void BM_DropsPlainRead(benchmark::State& state)
{
    const auto duration = std::chrono::milliseconds(2000);
    int sent = 0, received = 0;
    for (auto _ : state) {
        PtyPair ptys[4];
        std::atomic<bool> run{true};
        std::atomic<int> lines{0};
        std::vector<std::thread> readers;
        for (int i = 0; i < 4; ++i)
            readers.emplace_back([&, i] {
                char buf[1920];
                while (run.load()) {
                    pollfd pf{ptys[i].slave, POLLIN, 0};
                    // The 10 ms limit brings a quiet reader back to look at the run flag. A plain
                    // blocking read could wait forever once the writers are done, and the join
                    // below would never return.
                    if (::poll(&pf, 1, 10) <= 0)
                        continue;
                    const ssize_t r = ::read(ptys[i].slave, buf, sizeof buf);
                    for (ssize_t k = 0; k < r; ++k)
                        lines += buf[k] == '\n';
                }
            });
        std::vector<std::thread> writers;
        int counts[4] = {};
        for (int i = 0; i < 4; ++i)
            writers.emplace_back([&, i] { counts[i] = Feed(ptys[i].master, i, duration); });
        for (auto& w : writers)
            w.join();
        const int total = counts[0] + counts[1] + counts[2] + counts[3];
        // Waits at most 300 times 10 ms, 3 seconds, for bytes still in the terminals, and ends as
        // soon as all have arrived. Only then are the readers told to stop, or late lines would
        // count as lost.
        for (int wait = 0; wait < 300 && lines.load() < total; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        run = false;
        for (auto& r : readers)
            r.join();
        sent = total;
        received = lines.load();
    }
    state.counters["sent"] = sent;
    state.counters["lost"] = sent - received;
}

// Real time is used because the work runs on other threads while the benchmark's own thread mostly
// waits. One iteration already takes the two seconds of feeding.
BENCHMARK(BM_DropsPlainRead)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DropsWithBlockingSink)
    ->Arg(5)
    ->Arg(20)
    ->Arg(50)
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The stream clock runs from a SYNC as it does while recording.
    SetStreamClock(1600000000, 1000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
