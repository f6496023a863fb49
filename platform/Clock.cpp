#include "platform/Clock.h"

#include <chrono>

namespace platform {
namespace {
std::atomic<TickSource> g_tickSource{nullptr};
} // namespace

std::atomic<std::uint64_t> ManualTick::now{0};

std::uint64_t GetTickCount64()
{
    if (TickSource source = g_tickSource.load())
        return source();
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetTickSource(TickSource source)
{
    g_tickSource.store(source);
}

struct CPeriodicTimer::State {
    std::function<void()> callback;
    std::atomic<bool> running{true};
    std::mutex lock;
    std::condition_variable wake;
};

namespace {

void RunPeriodic(const std::shared_ptr<CPeriodicTimer::State>& state, unsigned periodMs)
{
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(periodMs);
    auto next = clock::now() + period;
    std::unique_lock<std::mutex> guard(state->lock);
    while (state->running.load()) {
        if (state->wake.wait_until(guard, next, [&] { return !state->running.load(); }))
            break;
        guard.unlock();
        state->callback();
        guard.lock();
        next += period;
        // After a long stall resume from now rather than firing a burst.
        auto now = clock::now();
        if (next + 4 * period < now)
            next = now + period;
    }
}

} // namespace

namespace {

// Ends a timer's thread taken out of its object. A callback that stops its own timer
// cannot join itself; its thread ends after it, keeping the state it uses alive.
void EndTimerThread(std::shared_ptr<CPeriodicTimer::State> state, std::thread thread)
{
    if (!state)
        return;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->running.store(false);
    }
    state->wake.notify_all();
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach();
        else
            thread.join();
    }
}

} // namespace

CPeriodicTimer::~CPeriodicTimer()
{
    Stop();
}

bool CPeriodicTimer::Start(unsigned periodMs, std::function<void()> callback)
{
    if (periodMs == 0 || !callback)
        return false;
    auto state = std::make_shared<State>();
    state->callback = std::move(callback);
    for (;;) {
        Stop();
        std::lock_guard<std::mutex> control(control_);
        if (state_)
            continue;  // another Start came first: stop that one too
        state_ = state;
        thread_ = std::thread([state, periodMs] { RunPeriodic(state, periodMs); });
        return true;
    }
}

void CPeriodicTimer::Stop()
{
    std::shared_ptr<State> state;
    std::thread thread;
    {
        std::lock_guard<std::mutex> control(control_);
        state.swap(state_);
        thread.swap(thread_);
    }
    EndTimerThread(std::move(state), std::move(thread));
}

bool CPeriodicTimer::IsRunning() const
{
    std::lock_guard<std::mutex> control(control_);
    return state_ && state_->running.load();
}

} // namespace platform
