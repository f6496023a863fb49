#pragma once
// Threads that help the calling thread through one step: each is joined when the step ends, also
// when the caller leaves it by a throw (a thread still joinable when it goes ends the program).
// A thread the system cannot give is no failure: the caller does that share itself. A helper's
// throw (memory it could not have) is kept and thrown again by Join, where the caller meets it as
// it would its own: escaping the helper's thread it would end the program.
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

class CHelperThreads {
public:
    CHelperThreads() = default;
    CHelperThreads(const CHelperThreads&) = delete;
    CHelperThreads& operator=(const CHelperThreads&) = delete;
    ~CHelperThreads() { JoinAll(); }

    // Runs f on a thread of its own; false when no thread could be had.
    template <class F>
    bool Add(F&& f)
    {
        try {
            m_threads.emplace_back([this, f = std::forward<F>(f)]() mutable {
                try {
                    f();
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    if (!m_error)
                        m_error = std::current_exception();
                }
            });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    // Waits for every helper, then throws the first helper's throw, if one threw.
    void Join()
    {
        JoinAll();
        if (std::exception_ptr error = std::exchange(m_error, nullptr))
            std::rethrow_exception(error);
    }

private:
    void JoinAll()
    {
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::exception_ptr m_error;
};
