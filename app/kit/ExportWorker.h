#pragma once
// An export's work on a thread of its own while the interface thread waits for it in the drawn
// wait of the message layer (WaitForThreadEndDrawn), as every wait of that thread does: windows
// are drawn, timers fire, sent messages are served and the export's window takes its Cancel;
// posted messages wait for the end. The work tells how far it is and asks whether to go on
// through atomics, which the interface thread reads on a timer of the message layer.
#include "platform/Wnd.h"

#include <atomic>
#include <functional>

class CExportWorker : public CWnd {
public:
    CExportWorker();
    ~CExportWorker() override;
    CExportWorker(const CExportWorker&) = delete;
    CExportWorker& operator=(const CExportWorker&) = delete;

    // Runs work on its thread and returns once it has returned, calling shown with the fraction
    // reported (0..1; below 0 while none was) on this thread every tick and once at the end. False
    // (error set to the system's code) when no thread could be had: the work did not run.
    bool Run(const std::function<void()>& work, const std::function<void(double)>& shown, int* error = nullptr);
    bool IsRunning() const { return m_running; }

    // From the work's thread.
    void Report(double done) { m_done.store(done); }
    bool Cancelled() const { return m_cancel.load(); }

    // From the interface thread: the work hears it at its next report.
    void Cancel() { m_cancel.store(true); }

    static constexpr unsigned kTickMs = 50;

protected:
    void OnTimer(UINT_PTR id) override;

private:
    CThread m_thread;
    std::atomic<double> m_done{-1};
    std::atomic<bool> m_cancel{false};
    bool m_running = false;
    std::function<void(double)> m_shown;
};
