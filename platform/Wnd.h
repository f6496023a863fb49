#pragma once
// The window-message layer: a CWnd is a message endpoint whose handle lives on the thread
// that created it. Posted messages and timers are delivered by that thread's Qt event loop;
// a message sent from another thread waits until the owner serves it (from its event loop,
// or while the owner itself waits in a cross-thread send or in WaitForThreadEnd).
#include "platform/Types.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Windows' numbers for the messages the program's windows receive.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_CREATE = 0x0001;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_MOVE = 0x0003;
constexpr UINT WM_SIZE = 0x0005;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_ENABLE = 0x000A;
constexpr UINT WM_SETTEXT = 0x000C;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_SHOWWINDOW = 0x0018;
constexpr UINT WM_NCDESTROY = 0x0082;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
constexpr UINT WM_RBUTTONDOWN = 0x0204;
constexpr UINT WM_RBUTTONUP = 0x0205;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT WM_SETMESSAGESTRING = 0x0362;  // the frame's status bar message pane: lParam const char*
constexpr UINT WM_USER = 0x0400;

namespace platform {
struct HandleState;
struct ThreadEnd;
}

class CWnd {
public:
    CWnd();
    virtual ~CWnd();  // destroys the handle: timers stop, queued posts are dropped
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    bool CreateHandle();  // from here the window "exists" (GetSafeHwnd() != nullptr)
    void DestroyHandle(); // sends WM_DESTROY first when called on the owner thread
    HWND GetSafeHwnd() const;

    LRESULT SendMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);  // synchronous
    bool PostMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);     // queued; false without a handle
    // Posted with what its parameters point into: keep lives until the message has been
    // handled, or dropped with it, so a worker can hand over data without waiting.
    bool PostMessageKeeping(UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<const void> keep);
    // Posts a copy of value; wParam points to the copy while the message is handled.
    template <class T>
    bool PostCopy(UINT msg, const T& value, LPARAM lParam = 0)
    {
        auto copy = std::make_shared<const T>(value);
        const WPARAM w = reinterpret_cast<WPARAM>(copy.get());
        return PostMessageKeeping(msg, w, lParam, std::move(copy));
    }
    UINT_PTR SetTimer(UINT_PTR id, UINT elapseMs);  // id on success, 0 on failure; the same id restarts
    bool KillTimer(UINT_PTR id);

    // The window of a handle, or null when the handle no longer exists.
    static CWnd* FromHandle(HWND hwnd);

protected:
    virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);   // WM_TIMER -> OnTimer, else DefWindowProc
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wParam, LPARAM lParam); // 0
    virtual void OnTimer(UINT_PTR id);

private:
    friend LRESULT DispatchToWindow(CWnd* wnd, UINT msg, WPARAM wParam, LPARAM lParam);
    std::shared_ptr<platform::HandleState> State() const;

    // Workers send and post through the object while its owner may destroy the handle.
    mutable std::mutex stateLock_;
    std::shared_ptr<platform::HandleState> state_;
};

// Calls a window's WindowProc; the layer's only way in from outside the class.
LRESULT DispatchToWindow(CWnd* wnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Free forms that address a window by handle; they do nothing for a handle that is gone.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
bool IsWindow(HWND hwnd);

// "The application's main window"; null in most tests.
CWnd* GetMainWindow();
void SetMainWindow(CWnd* wnd);

namespace platform {
// For tests: after the next `after` thread starts, which succeed, `count` fail as they do on a
// system out of threads; the order of the starts chooses which thread goes without.
void FailThreadStarts(int count, int after = 0);
} // namespace platform

// A worker thread that knows when its function has returned, so that a thread which owns
// windows can wait for it while still serving the messages it sends.
class CThread {
public:
    CThread() = default;
    ~CThread();  // joins a thread still running
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // False, with *error set when given, when the system gives no thread.
    bool Start(std::function<void()> body, int* error = nullptr);
    bool IsRunning() const;   // started and its function has not returned
    bool Joinable() const { return thread_.joinable(); }
    bool IsCurrent() const { return thread_.get_id() == std::this_thread::get_id(); }
    void Join();

private:
    friend bool WaitForThreadEnd(CThread& thread, DWORD timeoutMs);
    friend bool WaitForThreadEndDrawn(CThread& thread);
    std::thread thread_;
    std::shared_ptr<platform::ThreadEnd> end_;
};

// Waits for the thread's function to return and joins it. While waiting, the calling
// thread serves messages sent to its windows. False when the time ran out (not joined).
bool WaitForThreadEnd(CThread& thread, DWORD timeoutMs = INFINITE);

// As WaitForThreadEnd, for the thread that draws, its one wait for the program's own work: windows
// are drawn, timers fire, sends are served; posts wait for the outermost such wait's end (in their
// order), input reaches only a modal window, a closing is refused. Waits nest, each ending on its
// thread's end. Without an application on this thread, as WaitForThreadEnd.
bool WaitForThreadEndDrawn(CThread& thread);

// Serves messages sent to this thread's windows from other threads (for loops that must
// wait in some other way). Returns how many were served.
int ServePendingSends();
