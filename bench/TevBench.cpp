// TEV fragment reassembly over loopback, at the worst case (two sides of 3999 samples with
// sensor words, 23 fragments a message), against a plain recvfrom loop on the same traffic:
//  - throughput: datagrams/s into a counting sink, the sender keeping a bounded window;
//  - a sonar's pace: 60 messages/s with the default receive buffer, nothing may be lost;
//  - latency: from the last fragment's send to the sink's return, p50 and p99.
#include "data/SDSCallback.h"
#include "sonar/TEVSonarReceiver.h"
#include "support/FakeTevUnit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using fakes::Bytes;

// Every message sent is this same list, built once. Its size also converts between messages and
// datagrams in Target and in the loss figures.
const std::vector<Bytes>& WorstMessage()
{
    static const std::vector<Bytes> fragments = [] {
        namespace w = fakes::tevwords;
        auto words = w::Samples(3999, 3999);
        words.push_back(w::Word(0x05, 0x0320));
        const auto aux = w::Aux("$AAALT,DATA,1.0,12.5*00\r\n$AAALT,PRESS,2033.2,15.0*00\r\n");
        words.insert(words.end(), aux.begin(), aux.end());
        const auto att = w::Attitude("$C123.4P1.5R-2.0*00\r\n");
        words.insert(words.end(), att.begin(), att.end());
        return fakes::MakeTevFragments(words, fakes::TevFragmentOptions{1000, 357});
    }();
    return fragments;
}

// Counts the pings; the status packet is the last of a message, so its return ends one.
class CountingSink : public CSDSCallback {
public:
    // Atomic because the benchmark thread reads them while packets are still being delivered.
    std::atomic<std::uint64_t> pings{0}, messages{0}, bytes{0};
    std::atomic<std::int64_t> lastReturnNs{0};
    int AddSDSPacket(const SDSHeader* h, const void*) override
    {
        bytes.fetch_add(h->length + 16, std::memory_order_relaxed);
        if (h->tag == SDS_TAG_SNR2)
            pings.fetch_add(1, std::memory_order_relaxed);
        if (h->tag == SDS_TAG_TEV) {
            // Stored before the release increment of messages, so a thread that sees the new count
            // through Taken also sees this message's time.
            lastReturnNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            messages.fetch_add(1, std::memory_order_release);
        }
        return 1;
    }
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}
};

// The plain receiver: default buffer, the same poll and non-blocking recvfrom loop into a
// buffer of the largest fragment, counting datagrams.
struct PlainReceiver {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    int port = 0;  // the system's choice, read back once bound
    std::atomic<std::uint64_t> datagrams{0};
    std::atomic<std::int64_t> lastReturnNs{0};
    std::atomic<bool> running{true};
    // Declared last and started only at the end of the constructor, so the socket, port and
    // counters are ready before the loop uses them.
    std::thread thread;
    PlainReceiver()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            std::uint8_t buf[CTEVSonarReceiver::MAX_DATAGRAM];
            while (running.load()) {
                pollfd p{fd, POLLIN, 0};
                // The 10 ms limit bounds how long the thread takes to notice that running was
                // cleared when no traffic comes.
                if (::poll(&p, 1, 10) <= 0)
                    continue;
                // Empties the socket before polling again: MSG_DONTWAIT makes recvfrom return -1
                // once nothing is queued.
                for (;;) {
                    sockaddr_in from{};
                    socklen_t len = sizeof from;
                    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &len);
                    if (n < 0)
                        break;
                    // Time first, then the release increment, the same order as in CountingSink.
                    lastReturnNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
                    datagrams.fetch_add(1, std::memory_order_release);
                }
            }
        });
    }
    ~PlainReceiver()
    {
        // The thread must have ended before the socket is closed; otherwise it could poll a
        // descriptor already closed or given to something else.
        running.store(false);
        thread.join();
        ::close(fd);
    }
};

// One receiver under test behind a common face: either rx feeding sink, or plain. The receiver
// holds a pointer to sink, so a Target must stay where it was built.
struct Target {
    std::unique_ptr<CTEVSonarReceiver> rx;
    CountingSink sink;
    std::unique_ptr<PlainReceiver> plain;
    int port = 0;
    explicit Target(bool ours)
    {
        if (ours) {
            rx = std::make_unique<CTEVSonarReceiver>();
            // Set before Listen so that no packet can arrive without a sink.
            rx->SetCallback(&sink);
            rx->SetListenPort(0);
            rx->Listen();
            // Port 0 leaves the choice to the system, so the number can be read only after Listen.
            port = rx->GetLocalPort();
        } else {
            plain = std::make_unique<PlainReceiver>();
            port = plain->port;
        }
    }
    // Members are destroyed in reverse order, sink before rx, so the receiver has to stop here
    // while its callback still exists.
    ~Target()
    {
        if (rx)
            rx->StopListening();
    }
    // Datagrams taken: the plain loop counts them, ours counts whole messages.
    std::uint64_t Taken() const
    {
        // With 23 fragments a message, our count moves in steps of 23, and a message still in
        // progress counts as nothing. The acquire loads pair with the release increments in the
        // receivers.
        return rx ? sink.messages.load(std::memory_order_acquire) * WorstMessage().size()
                  : plain->datagrams.load(std::memory_order_acquire);
    }
    std::int64_t LastReturnNs() const { return rx ? sink.lastReturnNs.load() : plain->lastReturnNs.load(); }
};

struct Sender {
    fakes::CFakeTevFragmentSender tx;
    std::uint64_t sent = 0;
    explicit Sender(int port) { tx.Open(port); }
    // Sends one message, waiting before each fragment while window datagrams are outstanding. With
    // a window of 69, the sender stops at 69 sent and none taken, and goes on once the first
    // message brings Taken to 23. For our receiver the window must hold at least one whole
    // message, or the fragment that completes it would never be sent.
    void SendMessage(const Target& t, std::uint64_t window)
    {
        for (const Bytes& f : WorstMessage()) {
            while (sent - t.Taken() >= window)
                std::this_thread::yield();
            tx.Send(f);
            ++sent;
        }
    }
    // Waits at least two seconds in 1 ms steps before giving up; false means the count taken does
    // not match the count sent.
    bool Drain(const Target& t)
    {
        for (int i = 0; i < 2000 && t.Taken() < sent; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return t.Taken() == sent;
    }
};

// Three messages in flight: a sonar never waits, and the default buffer still holds them.
constexpr std::uint64_t kWindowMessages = 3;

void BM_TevThroughput(benchmark::State& st)
{
    const bool ours = st.range(0) == 1;
    Target t(ours);
    Sender s(t.port);
    const std::uint64_t window = kWindowMessages * WorstMessage().size();
    // Twenty messages of warm-up, drained before the starting counts are read, so the timed part
    // begins with nothing in flight.
    for (int i = 0; i < 20; ++i)
        s.SendMessage(t, window);
    s.Drain(t);
    const std::uint64_t sent0 = s.sent, taken0 = t.Taken();
    for (auto _ : st)
        s.SendMessage(t, window);
    // The loop can end with up to 69 datagrams in flight; they must be taken before the counts can
    // be compared exactly.
    const bool all = s.Drain(t);
    const std::uint64_t taken = t.Taken() - taken0;
    // Our side must also report no dropped message and exactly one ping for each status packet, so
    // a message that lost its ping does not pass as complete.
    if (!all || taken != s.sent - sent0 || (ours && (t.rx->GetDroppedMessages() != 0 ||
                                                     t.sink.pings.load() != t.sink.messages.load()))) {
        st.SkipWithError("not every datagram made its message");
        return;
    }
    // Items are datagrams, which makes items_per_second the datagram rate that main prints.
    st.SetItemsProcessed(static_cast<std::int64_t>(taken));
    st.counters["fragments_per_message"] = static_cast<double>(WorstMessage().size());
}

// A sonar's pace with the default receive buffer: every message must arrive.
void BM_TevSixtyPerSecond(benchmark::State& st)
{
    const bool ours = st.range(0) == 1;
    constexpr int kMessages = 180;  // three seconds
    std::uint64_t lost = 0, sent = 0;
    for (auto _ : st) {
        Target t(ours);
        Sender s(t.port);
        const auto start = Clock::now();
        for (int i = 0; i < kMessages; ++i) {
            // Each send time is worked out from start, so a late wake-up does not push back the
            // rest: message 1 is due at 16,666 us, message 179 at 2,983,333 us.
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / 60));
            s.SendMessage(t, ~0ull);  // no window: the sonar does not wait
        }
        s.Drain(t);
        sent += s.sent;
        lost += s.sent - t.Taken();
        // The total is kept in datagrams, so dropped messages are scaled by the fragments in each.
        if (ours)
            lost += t.rx->GetDroppedMessages() * WorstMessage().size();
    }
    st.counters["messages_lost"] = static_cast<double>(lost / WorstMessage().size());
    st.counters["datagrams"] = static_cast<double>(sent);
    // Tests the datagrams, not the rounded counter: 22 lost datagrams show as 0 messages but still
    // fail the run.
    if (lost)
        st.SkipWithError("messages were lost at 60 messages/s");
}

// From the last fragment's send to the sink's return (ours) or to the recvfrom of the last
// fragment (plain), one message at a time.
void BM_TevLatency(benchmark::State& st)
{
    const bool ours = st.range(0) == 1;
    Target t(ours);
    Sender s(t.port);
    std::vector<double> us;
    for (auto _ : st) {
        for (int i = 0; i < 200; ++i) {
            const auto& m = WorstMessage();
            // All fragments but the last go out before the clock is read, so the time covers only
            // the step that completes the message.
            for (std::size_t k = 0; k + 1 < m.size(); ++k) {
                s.tx.Send(m[k]);
                ++s.sent;
            }
            const auto sentAt = Clock::now();
            s.tx.Send(m.back());
            ++s.sent;
            // Draining keeps one message in flight at a time and makes sure the time read below
            // belongs to this one. Its 1 ms sleeps do not enter the result, because the receiving
            // side takes the end time.
            if (!s.Drain(t)) {
                st.SkipWithError("a message did not arrive");
                return;
            }
            us.push_back(static_cast<double>(t.LastReturnNs() - sentAt.time_since_epoch().count()) / 1000.0);
        }
    }
    std::sort(us.begin(), us.end());
    // With 200 samples, p50 is the sorted value at index 100 and p99 the one at index 198.
    st.counters["p50_us"] = us[us.size() / 2];
    st.counters["p99_us"] = us[us.size() * 99 / 100];
}

// Argument 1 is our receiver, 0 the plain loop. Wall time is used because the receiving runs on
// other threads and the sender often waits. These options also add a suffix to each run's name,
// which the prefixes ending in a slash in main depend on.
BENCHMARK(BM_TevThroughput)->Arg(1)->Arg(0)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TevSixtyPerSecond)->Arg(1)->Arg(0)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TevLatency)->Arg(1)->Arg(0)->UseRealTime()->Iterations(1);

// Keeps a copy of each finished run by name, so main can set ours against the plain loop, and
// still passes the runs on for the usual console table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, Run> runs;
    void ReportRuns(const std::vector<Run>& reports) override
    {
        for (const auto& r : reports)
            runs[r.benchmark_name()] = r;
        ConsoleReporter::ReportRuns(reports);
    }
    // Returns the counter from the first run, in name order, whose name starts with prefix. It
    // gives 0 both when no run matches and when the run lacks that counter.
    double Counter(const std::string& prefix, const char* name)
    {
        for (const auto& [key, run] : runs) {
            if (key.rfind(prefix, 0) != 0)
                continue;
            auto c = run.counters.find(name);
            return c == run.counters.end() ? 0 : double(c->second);
        }
        return 0;
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Counter("BM_TevThroughput/1/", "items_per_second");
    const double plain = reporter.Counter("BM_TevThroughput/0/", "items_per_second");
    std::printf("\nTEV reassembly, %zu fragments a message (ours / plain recvfrom, same run):\n", WorstMessage().size());
    // Either rate is 0 if its run was filtered out or failed, so the ratio is printed only when
    // both exist.
    if (ours > 0 && plain > 0)
        std::printf("  throughput: %.0f datagrams/s vs %.0f/s: ratio %.2f\n", ours, plain, ours / plain);
    std::printf("  60 messages/s, default buffer: %.0f lost (plain %.0f)\n",
                reporter.Counter("BM_TevSixtyPerSecond/1/", "messages_lost"),
                reporter.Counter("BM_TevSixtyPerSecond/0/", "messages_lost"));
    std::printf("  last fragment to sink return: p50 %.0f us, p99 %.0f us (plain recvfrom p50 %.0f us, p99 %.0f us)\n",
                reporter.Counter("BM_TevLatency/1/", "p50_us"), reporter.Counter("BM_TevLatency/1/", "p99_us"),
                reporter.Counter("BM_TevLatency/0/", "p50_us"), reporter.Counter("BM_TevLatency/0/", "p99_us"));
    benchmark::Shutdown();
    return 0;
}
