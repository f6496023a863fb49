/*
 * Messages from WM_USER up are stored with the id of the thread that handled them, passed to an
 * optional callback and answered with a value the test sets; lower ones go to CWnd. Readers take
 * the same lock as the writer and return copies, so a test may read while another thread delivers.
 */
#pragma once
// A window that records the messages it receives, for the app tests.
#include "platform/Wnd.h"

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CRecorderWnd : public CWnd {
public:
    struct Got {
        UINT msg;
        WPARAM w;
        LPARAM l;
        std::thread::id thread;
    };

    explicit CRecorderWnd(bool create = true)
    {
        if (create)
            CreateHandle();
    }

    LRESULT answer = 0;
    std::function<void(UINT, WPARAM, LPARAM)> onMessage;

    std::vector<Got> Messages() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return got_;
    }
    std::vector<UINT> Numbers() const
    {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<UINT> n;
        for (const auto& m : got_)
            n.push_back(m.msg);
        return n;
    }
    int Count(UINT msg) const
    {
        std::lock_guard<std::mutex> g(lock_);
        int n = 0;
        for (const auto& m : got_)
            n += m.msg == msg;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(lock_);
        got_.clear();
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg < WM_USER)
            return CWnd::WindowProc(msg, w, l);
        {
            std::lock_guard<std::mutex> g(lock_);
            got_.push_back({msg, w, l, std::this_thread::get_id()});
        }
        // Called after the lock is released, so a callback may itself call Messages() or Clear();
        // a std::mutex must not be locked twice by one thread.
        if (onMessage)
            onMessage(msg, w, l);
        return answer;
    }

private:
    mutable std::mutex lock_;
    std::vector<Got> got_;
};
