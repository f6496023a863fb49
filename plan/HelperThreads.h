#pragma once
// Threads that help the calling thread through one step: each is joined when the step ends, also
// when the caller leaves it by a throw (a thread still joinable when it goes ends the program).
// A thread the system cannot give is no failure: the caller does that share itself.
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

class CHelperThreads {
public:
    CHelperThreads() = default;
    CHelperThreads(const CHelperThreads&) = delete;
    CHelperThreads& operator=(const CHelperThreads&) = delete;
    ~CHelperThreads() { Join(); }

    // Runs f on a thread of its own; false when no thread could be had.
    template <class F>
    bool Add(F&& f)
    {
        try {
            m_threads.emplace_back(std::forward<F>(f));
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }
    void Join()
    {
        for (std::thread& t : m_threads)
            if (t.joinable())
                t.join();
    }

private:
    std::vector<std::thread> m_threads;
};
