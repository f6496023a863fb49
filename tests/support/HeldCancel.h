#pragma once
// An export held at one of its progress asks while the interface thread, which must stay live,
// looks at the dialog and presses its Cancel from a timer. The hook goes to the dialog's
// progress hook; Press runs the export (the dialog's own nested wait) with the timer running.
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace testsupport {

class HeldCancel {
public:
    // hold: the ask (from 1) at which the work waits; look: what the timer finds of the dialog
    // while the work is held; cancel: presses the dialog's Cancel.
    HeldCancel(int hold, std::function<bool()> look, std::function<void()> cancel)
        : m_hold(hold), m_look(std::move(look)), m_cancel(std::move(cancel))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_held || m_released)
                return;
            m_live = m_look();
            m_cancel();
            m_released = true;
            m_changed.notify_all();
        });
    }

    // The progress hook: on the export's thread.
    void Ask()
    {
        std::unique_lock<std::mutex> guard(m_lock);
        if (m_released) {
            ++m_askedAfter;
            return;
        }
        if (++m_ask != m_hold)
            return;
        m_held = true;
        // Bounded, so that a window that never runs its timer fails rather than hangs.
        m_changed.wait_for(guard, std::chrono::seconds(10), [this] { return m_released; });
    }

    // Runs the export with the timer looking every 5 ms.
    void Run(const std::function<void()>& run)
    {
        m_timer.start(5);
        run();
        m_timer.stop();
    }

    bool Released() const { return m_released; }
    bool WasLive() const { return m_live; }
    int AskedAfter() const { return m_askedAfter; }

private:
    int m_hold;
    std::function<bool()> m_look;
    std::function<void()> m_cancel;
    QTimer m_timer;
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_ask = 0, m_askedAfter = 0;
    bool m_held = false, m_released = false, m_live = false;
};

} // namespace testsupport
