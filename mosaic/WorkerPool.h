#pragma once
// The mosaic's threads of one owner (the export's readers, the painters, the file's workers):
// started as far as the system gives them, so that a machine out of threads only makes the work
// slower, and stopped the one way: the owner's flag set under its lock, its sleepers woken, every
// thread joined before the owner goes.
//
// A thread whose body has returned waits, idle, for the next owner's body: starting one cost
// some 0.3 ms here (its stack mapped, the scheduler's say), and an export starts seven, a
// short export's fixed cost. A forked child, which has none of its parent's threads, starts
// its own.
#include "platform/Wnd.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class CWorkerPool {
public:
    CWorkerPool() = default;
    ~CWorkerPool() { Join(); }
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Starts up to count threads, the i-th running body(i); stops at the first the system
    // refuses. How many run.
    int Start(int count, const std::function<void(int)>& body);
    int Size() const { return m_size; }

    // Sets stop under lock, wakes whoever waits on wake, and joins every thread: their bodies
    // return once they see stop.
    void Stop(std::mutex& lock, bool& stop, std::condition_variable& wake)
    {
        {
            std::lock_guard<std::mutex> held(lock);
            stop = true;
        }
        wake.notify_all();
        Join();
    }

    // The idle threads end and are joined: the next start asks the system again.
    static void LetIdleGo();

    // The bodies of one owner still running, shared with the threads that run them.
    struct Running {
        std::mutex lock;
        std::condition_variable ended;
        int count = 0;
    };

private:
    void Join();

    std::shared_ptr<Running> m_running = std::make_shared<Running>();
    std::deque<CThread> m_own;   // a forked child's
    int m_size = 0;
};
