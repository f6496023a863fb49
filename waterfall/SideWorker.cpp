/*
 * Runs two jobs in parallel on the caller and one lasting worker thread. Run posts the second job
 * in a single slot and wakes Loop; m_taken, guarded by m_mutex, decides which thread executes it.
 * The one slot means that calls to Run must not overlap.
 */
#include "waterfall/SideWorker.h"

#include <system_error>

CSideWorker::~CSideWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Changed under the mutex so that the worker cannot miss it between testing its condition
        // and going to sleep.
        m_running = false;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void CSideWorker::Run(Job here, Job there)
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Started at the first pair, so that a picture that never loads a ping has no thread;
        // without one both run here.
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread(&CSideWorker::Loop, this);
            } catch (const std::system_error&) {
                lock.unlock();
                here();
                there();
                return;
            }
        }
        m_job = there;
        m_pending = true;
        m_taken = false;
        m_finished = false;
        m_error = nullptr;
    }
    m_wake.notify_one();
    std::exception_ptr error;
    try {
        here();
    } catch (...) {
        // Held back until the other job is done, since that job borrows its context from the
        // caller.
        error = std::current_exception();
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_taken) {
        // The worker has not got to it: it is done here.
        m_pending = false;
        m_taken = true;
        lock.unlock();
        there();
    } else {
        m_done.wait(lock, [this] { return m_finished; });
        // If both jobs threw, the caller's own exception wins.
        if (!error)
            error = m_error;
        m_error = nullptr;
        lock.unlock();
    }
    if (error)
        std::rethrow_exception(error);
}

void CSideWorker::Loop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_running || (m_pending && !m_taken); });
        if (!m_running)
            return;
        const Job job = m_job;
        m_taken = true;
        // The job runs unlocked, so that Run can meanwhile see m_taken and wait on m_done.
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        m_error = error;
        m_pending = false;
        m_finished = true;
        m_done.notify_one();
    }
}
