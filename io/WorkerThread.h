#pragma once
// A device thread driven by a running flag, and the stop rule every device thread follows.
#include "platform/Types.h"
#include "platform/Wnd.h"

#include <atomic>

// Clears the flag and waits for the thread to end, serving messages sent to the calling
// thread meanwhile. A thread that overruns waitMs is still joined (after a trace line):
// no thread may outlive the object it works on. False when the thread overran or when
// called on that thread itself (which cannot join itself).
bool StopDeviceThread(CThread& thread, std::atomic<bool>& running, DWORD waitMs, const char* who);

// Win32 thread priorities as the device layer passes them.
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

class CWorkerThread {
public:
    CWorkerThread() = default;
    virtual ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    void Start();
    void Stop(int timeoutMs);
    void SetHighResolution(bool on) { m_bHighResolution = on; }
    void SetPriority(int priority) { m_nPriority = priority; }

    bool IsRunning() const { return m_bRunning.load(std::memory_order_acquire); }
    bool HasThread() const { return m_Thread.Joinable(); }
    bool IsHighResolution() const { return m_bHighResolution; }
    int GetExitCode() const { return m_nExitCode.load(); }

    // The thread's body; the default traces "." once a second until stopped.
    virtual int Run();

protected:
    // Derived destructors call Stop first: the thread runs virtual code of the derived part.
    std::atomic<bool> m_bRunning{false};

private:
    CThread m_Thread;
    // Linux sleeps and poll time-outs already keep millisecond precision; the flag is kept
    // for callers that ask for it.
    bool m_bHighResolution = false;
    int m_nPriority = THREAD_PRIORITY_NORMAL;
    std::atomic<int> m_nExitCode{0};
};
