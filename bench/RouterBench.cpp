// One relayed message (the display clock's 1839) through the frame's router to subscribers
// that do nothing, against a loop of 256 plain virtual calls measured in the same run.
#include "app/kit/MessageArgs.h"
#include "app/MessageRouter.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Answers 0 to whatever it receives, so the time measured is the relay's and not the subscribers'
// work.
class CIdleWnd : public CWnd {
protected:
    LRESULT WindowProc(UINT, WPARAM, LPARAM) override { return 0; }
};

// Hands each message to the router without a null check, so `router` has to be set before the
// first message arrives.
class CBenchFrame : public CWnd {
public:
    CMessageRouter* router = nullptr;

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router->WindowProc(msg, w, l); }
};

struct Callee {
    virtual ~Callee() = default;
    virtual LRESULT Call(UINT msg, WPARAM w, LPARAM l) = 0;
};

struct IdleCallee : Callee {
    LRESULT Call(UINT, WPARAM, LPARAM) override { return 0; }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

void BM_RelayToSubscribers(benchmark::State& state)
{
    const int subscribers = static_cast<int>(state.range(0));
    constexpr int kMessages = 20000;

    CBenchFrame frame;
    CMessageRouter router(&frame, nullptr);
    // Set ahead of CreateHandle, since from then on WindowProc may run and dereference the
    // pointer.
    frame.router = &router;
    frame.CreateHandle();
    // Held by unique_ptr so that each window keeps its address while the vector grows; the router
    // is given the raw pointers.
    std::vector<std::unique_ptr<CIdleWnd>> windows;
    for (int i = 0; i < subscribers; ++i) {
        windows.push_back(std::make_unique<CIdleWnd>());
        windows.back()->CreateHandle();
        router.Subscribers().Subscribe(windows.back().get());
    }

    // The baseline: 256 virtual calls through pointers the compiler cannot see through.
    std::vector<std::unique_ptr<Callee>> callees;
    for (int i = 0; i < 256; ++i)
        callees.push_back(std::make_unique<IdleCallee>());
    std::vector<Callee*> table;
    for (auto& c : callees)
        table.push_back(c.get());
    benchmark::DoNotOptimize(table.data());

    // Overwritten in each iteration, so the counters and the printed line show the last one only.
    double ours = 0, base = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kMessages; ++i)
            benchmark::DoNotOptimize(frame.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(i), 0));
        auto t1 = Clock::now();
        for (int i = 0; i < kMessages; ++i) {
            LRESULT sum = 0;
            for (Callee* c : table) {
                benchmark::DoNotOptimize(c);  // the callee's type stays unknown
                sum += c->Call(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(i), 0);
            }
            // Using the sum keeps the calls from being optimised away.
            benchmark::DoNotOptimize(sum);
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        // Seconds per message: 0.04 s for the 20000 sends gives 2e-6 s, shown as 2000 ns. The
        // baseline's unit is one pass over all 256 callees.
        ours = Seconds(t0, t1) / kMessages;
        base = Seconds(t1, t2) / kMessages;
        state.SetIterationTime(ours);
    }
    state.counters["relay_ns"] = ours * 1e9;
    state.counters["virtual256_ns"] = base * 1e9;
    // The divisor stays at 256 calls for the run with 12 subscribers too.
    state.counters["ratio_to_256_virtual_calls"] = ours / base;
    std::printf("relay to %d subscribers: %.0f ns, 256 virtual calls: %.0f ns, ratio %.2f\n", subscribers,
                ours * 1e9, base * 1e9, ours / base);
}
// The count is fixed because the manual time is that of one message: left to reach its minimum
// time, the library would repeat the 20000 sends far too often.
BENCHMARK(BM_RelayToSubscribers)->Arg(256)->Arg(12)->Iterations(5)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Outlives every frame and window the benchmarks create.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
