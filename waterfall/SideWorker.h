#pragma once
// A second thread for the two sides of a ping: the caller runs one side while the worker runs
// the other. A side the worker has not taken up by the time the caller is done with its own
// runs on the caller's thread instead, so a busy machine never makes the pair slower than
// running both in turn.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

class CSideWorker {
public:
    CSideWorker() = default;
    ~CSideWorker();
    CSideWorker(const CSideWorker&) = delete;
    CSideWorker& operator=(const CSideWorker&) = delete;

    // A borrowed callable: no copy, no allocation.
    struct Job {
        void (*call)(void*) = nullptr;
        void* context = nullptr;
        void operator()() const { call(context); }
        template <typename F>
        static Job Of(F& f)
        {
            return {[](void* c) { (*static_cast<F*>(c))(); }, &f};
        }
    };

    // Runs here and there at the same time and returns when both are done. An exception
    // from either is passed on (the worker's after both ran).
    void Run(Job here, Job there);

private:
    void Loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    Job m_job;
    bool m_pending = false;
    bool m_taken = false;
    bool m_finished = false;
    bool m_running = true;
    std::exception_ptr m_error;
    std::thread m_thread;
};
