#pragma once
// The mosaic's threads of one owner (the export's readers, the painters, the file's workers):
// started as far as the system gives them, so that a machine out of threads only makes the work
// slower, and stopped the one way: the owner's flag set under its lock, its sleepers woken, every
// thread joined before the owner goes.
#include "platform/Wnd.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class CWorkerPool {
public:
    CWorkerPool() = default;
    ~CWorkerPool() { Join(); }
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    // Starts up to count threads, the i-th running body(i); stops at the first the system
    // refuses. How many run.
    int Start(int count, const std::function<void(int)>& body)
    {
        for (int i = 0; i < count; ++i)
            if (!m_threads.emplace_back().Start([body, i] { body(i); })) {
                m_threads.pop_back();
                break;
            }
        return Size();
    }
    int Size() const { return static_cast<int>(m_threads.size()); }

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

private:
    void Join()
    {
        for (CThread& t : m_threads)
            t.Join();
        m_threads.clear();
    }
    std::deque<CThread> m_threads;
};
