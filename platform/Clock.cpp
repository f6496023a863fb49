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

CPeriodicTimer::~CPeriodicTimer()
{
    Stop();
}

bool CPeriodicTimer::Start(unsigned periodMs, std::function<void()> callback)
{
    if (periodMs == 0 || !callback)
        return false;
    Stop();
    callback_ = std::move(callback);
    running_.store(true);
    thread_ = std::thread([this, periodMs] { Run(periodMs); });
    return true;
}

void CPeriodicTimer::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        running_.store(false);
    }
    wake_.notify_all();
    // A callback that stops its own timer cannot join itself; the thread ends after it.
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void CPeriodicTimer::Run(unsigned periodMs)
{
    using clock = std::chrono::steady_clock;
    auto next = clock::now() + std::chrono::milliseconds(periodMs);
    std::unique_lock<std::mutex> guard(lock_);
    while (running_.load()) {
        if (wake_.wait_until(guard, next, [this] { return !running_.load(); }))
            break;
        guard.unlock();
        callback_();
        guard.lock();
        next += std::chrono::milliseconds(periodMs);
        // After a long stall resume from now rather than firing a burst.
        auto now = clock::now();
        if (next < now - std::chrono::milliseconds(periodMs * 4))
            next = now + std::chrono::milliseconds(periodMs);
    }
}

} // namespace platform
