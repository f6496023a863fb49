#pragma once
// The millisecond tick (timeGetTime / GetTickCount) and a periodic timer thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <condition_variable>

namespace platform {

// Milliseconds of a steady clock; the 32-bit form wraps as the design expects.
std::uint64_t GetTickCount64();
inline std::uint32_t GetTickCount32() { return static_cast<std::uint32_t>(GetTickCount64()); }

// Tests drive the tick: while a source is set every tick reads it instead of the clock.
using TickSource = std::uint64_t (*)();
void SetTickSource(TickSource source);

// A manually driven tick for tests: SetTickSource(&ManualTick::Read) after Set.
struct ManualTick {
    static std::atomic<std::uint64_t> now;
    static std::uint64_t Read() { return now.load(); }
    static void Set(std::uint64_t ms) { now.store(ms); }
    static void Advance(std::uint64_t ms) { now.fetch_add(ms); }
};

// Calls a function every period milliseconds on its own thread, on a steady schedule.
// Stop waits until a callback already running has finished; no callback runs after it.
// A callback may stop or restart its own timer; the timer may then be destroyed at once.
class CPeriodicTimer {
public:
    CPeriodicTimer() = default;
    ~CPeriodicTimer();
    CPeriodicTimer(const CPeriodicTimer&) = delete;
    CPeriodicTimer& operator=(const CPeriodicTimer&) = delete;

    bool Start(unsigned periodMs, std::function<void()> callback);
    void Stop();
    bool IsRunning() const;

    struct State;  // shared with the thread, so that a thread left running owns what it uses

private:
    std::shared_ptr<State> state_;
    std::thread thread_;
    mutable std::mutex control_;  // guards state_ and thread_, never held while joining
};

} // namespace platform

inline std::uint32_t timeGetTime() { return platform::GetTickCount32(); }
inline std::uint32_t GetTickCount() { return platform::GetTickCount32(); }
