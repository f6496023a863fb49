#include "io/WorkerThread.h"

#include "platform/Trace.h"

#include <chrono>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

bool StopDeviceThread(CThread& thread, std::atomic<bool>& running, DWORD waitMs, const char* who)
{
    running.store(false, std::memory_order_release);
    if (!thread.Joinable())
        return true;
    if (thread.IsCurrent())
        return false;
    if (WaitForThreadEnd(thread, waitMs))
        return true;
    TRACE("%s - thread did not end within %u ms, waiting for it\n", who, static_cast<unsigned>(waitMs));
    WaitForThreadEnd(thread, INFINITE);
    return false;
}

CWorkerThread::~CWorkerThread()
{
    Stop(1000);
}

void CWorkerThread::Start()
{
    if (m_bRunning.load())
        return;
    // A thread that returned by itself still has to be joined before the next one.
    if (m_Thread.Joinable() && !m_Thread.IsCurrent())
        m_Thread.Join();
    m_bRunning.store(true, std::memory_order_release);
    const int priority = m_nPriority;
    m_Thread.Start([this, priority] {
        if (priority != THREAD_PRIORITY_NORMAL) {
            // Niceness stands in for the Win32 priority; raising it needs privileges, and
            // without them the thread simply runs at normal priority.
            int nice = priority >= THREAD_PRIORITY_TIME_CRITICAL ? -15
                     : priority <= THREAD_PRIORITY_IDLE          ? 19
                                                                 : -5 * priority;
            setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
        }
        m_nExitCode.store(Run());
    });
}

void CWorkerThread::Stop(int timeoutMs)
{
    if (!m_bRunning.load() && !m_Thread.Joinable())
        return;
    StopDeviceThread(m_Thread, m_bRunning, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs), "CWorkerThread::Stop");
}

int CWorkerThread::Run()
{
    while (m_bRunning.load(std::memory_order_acquire)) {
        TRACE(".");
        // Sleep a second in short steps so that a stop is seen promptly.
        for (int i = 0; i < 100 && m_bRunning.load(std::memory_order_acquire); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}
