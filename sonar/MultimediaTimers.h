#pragma once
// One-shot millisecond timers served by one thread of their own, standing in for the
// multimedia timers the sonar generators run on. A callback may re-arm any timer of its
// queue. Stop waits until a callback already running has returned, serving messages sent
// to the calling thread meanwhile (a callback may be waiting on that thread), so no
// callback runs once Stop has returned.
//
// Tests can switch new queues to manual mode: they then have no thread, their clock is
// platform::ManualTick, and AdvanceManual runs their callbacks on the calling thread in
// the order they fall due.
#include "platform/Types.h"
#include "platform/Wnd.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class CMultimediaTimers {
public:
    using Callback = std::function<void(UINT id)>;

    CMultimediaTimers() = default;
    ~CMultimediaTimers();  // Stop; never destroy a queue from its own callback
    CMultimediaTimers(const CMultimediaTimers&) = delete;
    CMultimediaTimers& operator=(const CMultimediaTimers&) = delete;

    // Starts serving with no timer armed; false when already running or without a callback.
    bool Start(Callback callback);
    // Cancels every timer and ends the thread. Called from a callback, it returns at once
    // and the thread ends when that callback returns.
    void Stop();
    bool IsRunning() const;

    // Fires once, delayMs from now; replaces a pending timer of the same id. False when
    // the queue is not running.
    bool Arm(UINT id, unsigned delayMs);
    void Cancel(UINT id);
    bool IsArmed(UINT id) const;

    // Manual mode for queues started from now on (tests).
    static void SetManualMode(bool manual);
    // Moves platform::ManualTick forward by ms, firing every manual timer that falls due
    // on the way, at its due tick.
    static void AdvanceManual(std::uint64_t ms);

private:
    struct Pending {
        UINT id;
        std::int64_t due;       // ms of the queue's clock
        std::uint64_t order;    // arming order, for timers due at the same moment
    };

    std::int64_t Now() const;
    void Run();
    // Manual mode: the earliest pending timer, if any is due by `limit`.
    bool PeekDue(std::int64_t limit, std::int64_t* due) const;
    void FireManual();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::vector<Pending> m_pending;
    std::uint64_t m_order = 0;
    Callback m_callback;
    bool m_running = false;
    bool m_manual = false;
    CThread m_thread;
};
