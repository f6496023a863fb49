// Cross-thread SendMessage round trips against a plain mutex + condition-variable hand-off.
// A worker makes kBatch round trips per iteration to the benchmark's main thread, which
// serves them from its Qt event loop, or from WaitForThreadEnd, or (baseline) from a
// condition variable. Prints the ratio of the round-trip times.
#include "platform/Wnd.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBatch = 1000;
constexpr UINT WM_PING = WM_USER + 1;
constexpr UINT WM_BATCH_DONE = WM_USER + 2;

class PingWnd : public CWnd {
public:
    QEventLoop* loop = nullptr;
protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_PING)
            return static_cast<LRESULT>(w) + 1;
        if (msg == WM_BATCH_DONE && loop)
            loop->quit();
        return CWnd::WindowProc(msg, w, l);
    }
};

// Lets a long-lived worker start one batch at a time.
class BatchGate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> g(lock_);
        ++batches_;
        wake_.notify_one();
    }
    void Close()
    {
        std::lock_guard<std::mutex> g(lock_);
        closed_ = true;
        wake_.notify_one();
    }
    // False once closed.
    bool Wait()
    {
        std::unique_lock<std::mutex> g(lock_);
        wake_.wait(g, [&] { return batches_ > 0 || closed_; });
        if (batches_ == 0)
            return false;
        --batches_;
        return true;
    }
private:
    std::mutex lock_;
    std::condition_variable wake_;
    int batches_ = 0;
    bool closed_ = false;
};

void BM_SendMessage_EventLoop(benchmark::State& state)
{
    PingWnd wnd;
    wnd.CreateHandle();
    QEventLoop loop;
    wnd.loop = &loop;
    BatchGate gate;
    std::thread worker([&] {
        while (gate.Wait()) {
            LRESULT sum = 0;
            for (int i = 0; i < kBatch; ++i)
                sum += wnd.SendMessage(WM_PING, static_cast<WPARAM>(i), 0);
            benchmark::DoNotOptimize(sum);
            wnd.PostMessage(WM_BATCH_DONE);
        }
    });
    for (auto _ : state) {
        gate.Open();
        loop.exec();
    }
    gate.Close();
    worker.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_SendMessage_WaitForThreadEnd(benchmark::State& state)
{
    PingWnd wnd;
    wnd.CreateHandle();
    for (auto _ : state) {
        CThread worker;
        worker.Start([&] {
            LRESULT sum = 0;
            for (int i = 0; i < kBatch; ++i)
                sum += wnd.SendMessage(WM_PING, static_cast<WPARAM>(i), 0);
            benchmark::DoNotOptimize(sum);
        });
        WaitForThreadEnd(worker);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// The same round trips through one mutex and two condition variables.
void BM_MutexConditionHandOff(benchmark::State& state)
{
    std::mutex lock;
    std::condition_variable requested, answered;
    bool hasRequest = false, hasAnswer = false;
    WPARAM request = 0;
    LRESULT answer = 0;
    BatchGate gate;
    std::thread worker([&] {
        while (gate.Wait()) {
            LRESULT sum = 0;
            for (int i = 0; i < kBatch; ++i) {
                std::unique_lock<std::mutex> g(lock);
                request = static_cast<WPARAM>(i);
                hasRequest = true;
                requested.notify_one();
                answered.wait(g, [&] { return hasAnswer; });
                hasAnswer = false;
                sum += answer;
            }
            benchmark::DoNotOptimize(sum);
        }
    });
    for (auto _ : state) {
        gate.Open();
        for (int i = 0; i < kBatch; ++i) {
            std::unique_lock<std::mutex> g(lock);
            requested.wait(g, [&] { return hasRequest; });
            hasRequest = false;
            answer = static_cast<LRESULT>(request) + 1;
            hasAnswer = true;
            answered.notify_one();
        }
    }
    gate.Close();
    worker.join();
    state.SetItemsProcessed(state.iterations() * kBatch);
}

// Thread wake-ups dominate and vary with the machine's load: the ratio uses medians.
#define ROUND_TRIPS(fn) \
    BENCHMARK(fn)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(0.1)->Repetitions(9)->ReportAggregatesOnly(true)
ROUND_TRIPS(BM_MutexConditionHandOff);
ROUND_TRIPS(BM_SendMessage_EventLoop);
ROUND_TRIPS(BM_SendMessage_WaitForThreadEnd);

// Keeps each benchmark's median time per iteration for the ratio printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> perIteration;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median" && !r.error_occurred)
                perIteration[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Interleaved repetitions share the machine's changing load fairly among the three.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto find = [&](const std::string& name) {
        auto it = reporter.perIteration.find(name);
        return it == reporter.perIteration.end() ? 0.0 : it->second;
    };
    const double base = find("BM_MutexConditionHandOff");
    for (const char* name : {"BM_SendMessage_EventLoop", "BM_SendMessage_WaitForThreadEnd"}) {
        const double t = find(name);
        if (base > 0 && t > 0)
            std::printf("%s: %.0f ns per round trip, %.2f x the mutex + condition-variable hand-off (%.0f ns)\n",
                        name, t * 1000.0 / kBatch, t / base, base * 1000.0 / kBatch);
    }
    return 0;
}
