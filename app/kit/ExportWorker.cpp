#include "app/kit/ExportWorker.h"

#include <QEventLoop>

namespace {
constexpr UINT_PTR kTick = 1;
// Posted by the work's thread as its last act; never a timer of the layer's own.
constexpr UINT_PTR kEnded = 2;
} // namespace

CExportWorker::CExportWorker()
{
    CreateHandle();
}

CExportWorker::~CExportWorker()
{
    // Run returns only once its thread is joined; nothing of it is left to wait for here.
    DestroyHandle();
}

bool CExportWorker::Run(const std::function<void()>& work, const std::function<void(double)>& shown, int* error)
{
    if (m_running)
        return false;
    m_done.store(-1);
    m_cancel.store(false);
    m_shown = shown;
    QEventLoop loop;
    m_loop = &loop;
    const bool started = m_thread.Start(
        [this, &work] {
            work();
            PostMessage(WM_TIMER, kEnded, 0);
        },
        error);
    if (!started) {
        m_loop = nullptr;
        return false;
    }
    m_running = true;
    SetTimer(kTick, kTickMs);
    loop.exec();
    KillTimer(kTick);
    // The work has returned: this wait only joins it.
    WaitForThreadEnd(m_thread);
    m_loop = nullptr;
    m_running = false;
    if (m_shown)
        m_shown(m_done.load());
    m_shown = nullptr;
    return true;
}

void CExportWorker::OnTimer(UINT_PTR id)
{
    if (id == kEnded) {
        if (m_loop)
            m_loop->quit();
        return;
    }
    if (id == kTick && m_shown)
        m_shown(m_done.load());
}
