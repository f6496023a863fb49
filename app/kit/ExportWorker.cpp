#include "app/kit/ExportWorker.h"

namespace {
constexpr UINT_PTR kTick = 1;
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
    if (!m_thread.Start([&work] { work(); }, error)) {
        m_shown = nullptr;
        return false;
    }
    m_running = true;
    SetTimer(kTick, kTickMs);
    // Its end is the thread's own, never a post, which a wait around this one would hold.
    WaitForThreadEndDrawn(m_thread);
    KillTimer(kTick);
    m_running = false;
    if (m_shown)
        m_shown(m_done.load());
    m_shown = nullptr;
    return true;
}

void CExportWorker::OnTimer(UINT_PTR id)
{
    if (id == kTick && m_shown)
        m_shown(m_done.load());
}
