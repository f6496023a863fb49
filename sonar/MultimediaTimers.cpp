/*
 * Keeps a list of pending one-shot timers per queue and calls the queue's callback with the id of
 * each one that falls due. Normally Run does this on the queue's own thread, sleeping on m_wake
 * until the earliest due time or until Arm or Stop changes the state. In manual mode the queue is
 * listed in ManualQueues instead, and AdvanceManual fires it from the caller's thread. m_lock
 * guards the list and the running flag, and is released around the callback.
 */
#include "sonar/MultimediaTimers.h"

#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// Read once, in Start: a queue already running keeps the mode it started with.
std::atomic<bool> g_manualMode{false};

// Queues in manual mode, in the order they started.
std::mutex g_manualLock;
// Callers hold g_manualLock while they use the list.
std::vector<CMultimediaTimers*>& ManualQueues()
{
    static std::vector<CMultimediaTimers*> queues;
    return queues;
}

std::int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

CMultimediaTimers::~CMultimediaTimers()
{
    Stop();
}

std::int64_t CMultimediaTimers::Now() const
{
    return m_manual ? static_cast<std::int64_t>(platform::GetTickCount64()) : SteadyMs();
}

bool CMultimediaTimers::Start(Callback callback)
{
    if (!callback)
        return false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_running)
            return false;
    }
    // A thread whose queue was stopped from its own callback still has to be joined.
    if (m_thread.Joinable() && !m_thread.IsCurrent())
        WaitForThreadEnd(m_thread, INFINITE);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_callback = std::move(callback);
        // Timers left from an earlier run must not fire into the new callback.
        m_pending.clear();
        m_running = true;
        m_manual = g_manualMode.load();
    }
    if (m_manual) {
        std::lock_guard<std::mutex> guard(g_manualLock);
        ManualQueues().push_back(this);
        return true;
    }
    // m_running is already true here, because Run leaves its loop at once when it finds it false.
    if (!m_thread.Start([this] { Run(); })) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
        return false;
    }
    return true;
}

void CMultimediaTimers::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_running = false;
        m_pending.clear();
    }
    m_wake.notify_all();
    if (m_manual) {
        std::lock_guard<std::mutex> guard(g_manualLock);
        auto& queues = ManualQueues();
        queues.erase(std::remove(queues.begin(), queues.end(), this), queues.end());
        return;
    }
    // A callback that stops its own queue must not wait for the thread it runs on; the next Start
    // joins that thread.
    if (m_thread.Joinable() && !m_thread.IsCurrent())
        WaitForThreadEnd(m_thread, INFINITE);
}

bool CMultimediaTimers::IsRunning() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_running;
}

bool CMultimediaTimers::Arm(UINT id, unsigned delayMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_running)
            return false;
        // One entry per id: a timer armed at 1000 for 50 ms and again at 1020 for 50 ms fires
        // once, at 1070.
        m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                       [id](const Pending& p) { return p.id == id; }),
                        m_pending.end());
        m_pending.push_back({id, Now() + static_cast<std::int64_t>(delayMs), m_order++});
    }
    // The new timer may be due before the one Run is sleeping for.
    m_wake.notify_all();
    return true;
}

// Has no effect on a timer already taken off the list, whose callback may still be running.
void CMultimediaTimers::Cancel(UINT id)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pending.erase(std::remove_if(m_pending.begin(), m_pending.end(),
                                   [id](const Pending& p) { return p.id == id; }),
                    m_pending.end());
}

bool CMultimediaTimers::IsArmed(UINT id) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::any_of(m_pending.begin(), m_pending.end(), [id](const Pending& p) { return p.id == id; });
}

namespace {

// The pending timer that fires first: the earliest due, then the earliest armed.
template <class Vector>
auto Earliest(Vector& pending)
{
    return std::min_element(pending.begin(), pending.end(), [](const auto& a, const auto& b) {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    });
}

} // namespace

void CMultimediaTimers::Run()
{
    std::unique_lock<std::mutex> guard(m_lock);
    while (m_running) {
        if (m_pending.empty()) {
            m_wake.wait(guard);
            continue;
        }
        auto first = Earliest(m_pending);
        const std::int64_t due = first->due;
        // After a wait the loop starts again instead of firing, since the list or m_running may
        // have changed meanwhile.
        if (due > SteadyMs()) {
            m_wake.wait_until(guard, std::chrono::steady_clock::time_point(std::chrono::milliseconds(due)));
            continue;
        }
        const UINT id = first->id;
        // Taken off before the callback, so a callback that arms the same id again keeps its new
        // entry. The lock is dropped for the call because Arm, Cancel and Stop take it themselves.
        m_pending.erase(first);
        Callback callback = m_callback;
        guard.unlock();
        callback(id);
        guard.lock();
    }
}

void CMultimediaTimers::SetManualMode(bool manual)
{
    g_manualMode.store(manual);
}

bool CMultimediaTimers::PeekDue(std::int64_t limit, std::int64_t* due) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_running || m_pending.empty())
        return false;
    auto first = Earliest(m_pending);
    if (first->due > limit)
        return false;
    *due = first->due;
    return true;
}

void CMultimediaTimers::FireManual()
{
    Callback callback;
    UINT id = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The queue may have been stopped or emptied since PeekDue looked at it.
        if (!m_running || m_pending.empty())
            return;
        auto first = Earliest(m_pending);
        id = first->id;
        m_pending.erase(first);
        callback = m_callback;
    }
    callback(id);
}

void CMultimediaTimers::AdvanceManual(std::uint64_t ms)
{
    // The target is fixed up front. With the tick at 100 and ms 50, a timer due at 120 that
    // re-arms itself for 20 ms fires at 120 and 140, and the tick ends at 150.
    const std::int64_t target = static_cast<std::int64_t>(platform::ManualTick::Read() + ms);
    for (;;) {
        CMultimediaTimers* next = nullptr;
        std::int64_t nextDue = 0;
        {
            std::lock_guard<std::mutex> guard(g_manualLock);
            for (CMultimediaTimers* queue : ManualQueues()) {
                std::int64_t due;
                // The strict comparison lets the queue that started first win when two are due at
                // the same tick.
                if (queue->PeekDue(target, &due) && (!next || due < nextDue)) {
                    next = queue;
                    nextDue = due;
                }
            }
        }
        if (!next)
            break;
        // An overdue timer fires at the present tick; the clock is not turned back for it.
        if (nextDue > static_cast<std::int64_t>(platform::ManualTick::Read()))
            platform::ManualTick::Set(static_cast<std::uint64_t>(nextDue));
        // Called without g_manualLock, so the callback may start or stop queues.
        next->FireManual();
    }
    platform::ManualTick::Set(static_cast<std::uint64_t>(target));
}
