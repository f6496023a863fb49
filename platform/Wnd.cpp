#include "platform/Wnd.h"

#include "platform/Trace.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <QVariant>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <deque>
#include <map>
#include <unordered_map>

namespace platform {

struct ThreadQueue;

struct SendRequest {
    std::shared_ptr<HandleState> target;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;                     // guarded by sender->lock
    std::shared_ptr<ThreadQueue> sender;
};

struct HeldPost {
    std::shared_ptr<HandleState> target;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<const void> keep;
};

// Per-thread queue of messages other threads sent to this thread's windows.
struct ThreadQueue {
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<SendRequest>> pending;
    bool alive = true;
    QObject* pump = nullptr;               // wakes the event loop; lives on the owner thread
    bool pumpPosted = false;               // one wake-up event at a time serves every send
    std::thread::id owner = std::this_thread::get_id();
    // Inside WaitForThreadEndDrawn (how many are nested), posts to this thread's windows wait
    // here, in posting order, until the outermost ends.
    int holdDepth = 0;
    std::deque<HeldPost> held;
    // Posts that were in Qt's queue when the outermost wait began: they go before `held`.
    // Owner thread only.
    std::deque<HeldPost> early;
};

namespace {

const QEvent::Type kPostedMessage = static_cast<QEvent::Type>(QEvent::User + 601);
const QEvent::Type kServeSends = static_cast<QEvent::Type>(QEvent::User + 602);

// Wake-ups come after the unlock, so that the woken thread does not block on the lock again.
void Complete(const std::shared_ptr<SendRequest>& req, LRESULT result)
{
    {
        std::lock_guard<std::mutex> guard(req->sender->lock);
        req->result = result;
        req->done = true;
    }
    req->sender->wake.notify_all();
}

int ServeQueue(ThreadQueue& queue);

class SendPump : public QObject {
public:
    explicit SendPump(ThreadQueue* queue) : queue_(queue) {}
    bool event(QEvent* e) override
    {
        if (e->type() == kServeSends) {
            {
                std::lock_guard<std::mutex> guard(queue_->lock);
                queue_->pumpPosted = false;
            }
            ServeQueue(*queue_);
            return true;
        }
        return QObject::event(e);
    }
private:
    ThreadQueue* queue_;
};

// Ends with the thread: pending sends are answered 0 so that no sender waits for ever.
struct ThreadQueueHolder {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    ~ThreadQueueHolder()
    {
        std::deque<std::shared_ptr<SendRequest>> left;
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            queue->alive = false;
            left.swap(queue->pending);
        }
        for (auto& req : left)
            Complete(req, 0);
        delete queue->pump;
        queue->pump = nullptr;
    }
};

std::shared_ptr<ThreadQueue> CurrentQueue()
{
    thread_local ThreadQueueHolder holder;
    return holder.queue;
}

class PostedMessage : public QEvent {
public:
    PostedMessage(UINT m, WPARAM w, LPARAM l, std::shared_ptr<const void> k = nullptr)
        : QEvent(kPostedMessage), msg(m), wParam(w), lParam(l), keep(std::move(k))
    {
    }
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<const void> keep;  // what the parameters point into; goes with the event
};

std::mutex g_handlesLock;
std::unordered_map<std::uintptr_t, std::shared_ptr<HandleState>> g_handles;
std::uintptr_t g_nextHandle = 0x10000;

std::atomic<CWnd*> g_mainWindow{nullptr};

} // namespace

class HandleObject;

struct HandleState {
    std::mutex lock;
    CWnd* wnd = nullptr;                   // null once the handle is destroyed
    HandleObject* object = nullptr;
    std::shared_ptr<ThreadQueue> ownerQueue;
    std::thread::id owner;
    std::uintptr_t id = 0;
    std::map<UINT_PTR, int> timers;        // our id -> Qt timer id; owner thread only

    // The window to dispatch to, or null; only meaningful on the owner thread.
    CWnd* Target()
    {
        std::lock_guard<std::mutex> guard(lock);
        return wnd;
    }
    QObject* Object();
};

// Keeps its state alive: when the handle is destroyed from another thread this object is
// deleted later by its own thread and may still receive queued posts and timers until then.
class HandleObject : public QObject {
public:
    explicit HandleObject(std::shared_ptr<HandleState> state) : state_(std::move(state)) {}
    const std::shared_ptr<HandleState>& State() const { return state_; }
    bool event(QEvent* e) override
    {
        if (e->type() == kPostedMessage) {
            auto* m = static_cast<PostedMessage*>(e);
            if (CWnd* wnd = state_->Target())
                DispatchToWindow(wnd, m->msg, m->wParam, m->lParam);
            return true;
        }
        return QObject::event(e);
    }
protected:
    void timerEvent(QTimerEvent* e) override
    {
        UINT_PTR id = 0;
        bool found = false;
        for (const auto& [ours, qt] : state_->timers) {
            if (qt == e->timerId()) {
                id = ours;
                found = true;
                break;
            }
        }
        if (!found)
            return;
        if (CWnd* wnd = state_->Target())
            DispatchToWindow(wnd, WM_TIMER, id, 0);
    }
private:
    std::shared_ptr<HandleState> state_;
};

// Another thread may destroy the handle meanwhile; the object itself is deleted only
// by its own thread, so the owner may go on using it.
QObject* HandleState::Object()
{
    std::lock_guard<std::mutex> guard(lock);
    return object;
}

namespace {

int ServeQueue(ThreadQueue& queue)
{
    int served = 0;
    for (;;) {
        std::shared_ptr<SendRequest> req;
        {
            std::lock_guard<std::mutex> guard(queue.lock);
            if (queue.pending.empty())
                break;
            req = queue.pending.front();
            queue.pending.pop_front();
        }
        LRESULT result = 0;
        if (CWnd* wnd = req->target->Target())
            result = DispatchToWindow(wnd, req->msg, req->wParam, req->lParam);
        Complete(req, result);
        ++served;
    }
    return served;
}

LRESULT SendAcrossThreads(const std::shared_ptr<HandleState>& state, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto me = CurrentQueue();
    auto req = std::make_shared<SendRequest>();
    req->target = state;
    req->msg = msg;
    req->wParam = wParam;
    req->lParam = lParam;
    req->sender = me;

    ThreadQueue& owner = *state->ownerQueue;
    {
        std::lock_guard<std::mutex> guard(owner.lock);
        if (!owner.alive)
            return 0;
        owner.pending.push_back(req);
        // The pump goes with its thread, which first marks the queue dead under this lock.
        if (owner.pump && !owner.pumpPosted) {
            owner.pumpPosted = true;
            QCoreApplication::postEvent(owner.pump, new QEvent(kServeSends));
        }
    }
    owner.wake.notify_all();

    // Wait for the answer, serving what others send to this thread meanwhile.
    std::unique_lock<std::mutex> guard(me->lock);
    while (!req->done) {
        if (!me->pending.empty()) {
            guard.unlock();
            ServeQueue(*me);
            guard.lock();
            continue;
        }
        me->wake.wait(guard);
    }
    return req->result;
}

std::shared_ptr<HandleState> Lookup(HWND hwnd)
{
    std::lock_guard<std::mutex> guard(g_handlesLock);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(hwnd));
    return it == g_handles.end() ? nullptr : it->second;
}

LRESULT SendTo(const std::shared_ptr<HandleState>& state, UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!state)
        return 0;
    if (state->owner == std::this_thread::get_id()) {
        CWnd* wnd = state->Target();
        return wnd ? DispatchToWindow(wnd, msg, wParam, lParam) : 0;
    }
    return SendAcrossThreads(state, msg, wParam, lParam);
}

bool PostTo(const std::shared_ptr<HandleState>& state, UINT msg, WPARAM wParam, LPARAM lParam,
            std::shared_ptr<const void> keep = nullptr)
{
    if (!state)
        return false;
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->wnd || !state->object)
        return false;
    {
        ThreadQueue& owner = *state->ownerQueue;
        std::lock_guard<std::mutex> held(owner.lock);
        if (owner.holdDepth > 0) {
            owner.held.push_back({state, msg, wParam, lParam, std::move(keep)});
            return true;
        }
    }
    QCoreApplication::postEvent(state->object, new PostedMessage(msg, wParam, lParam, std::move(keep)));
    return true;
}

// Not under the queue's lock: a poster takes the window's lock before it.
void Repost(HeldPost& post)
{
    HandleState& state = *post.target;
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.wnd && state.object)
        QCoreApplication::postEvent(state.object,
                                    new PostedMessage(post.msg, post.wParam, post.lParam, std::move(post.keep)));
}

} // namespace
} // namespace platform

using platform::HandleState;

LRESULT DispatchToWindow(CWnd* wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return wnd->WindowProc(msg, wParam, lParam);
}

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    DestroyHandle();
    if (platform::g_mainWindow.load() == this)
        platform::g_mainWindow.store(nullptr);
}

std::shared_ptr<HandleState> CWnd::State() const
{
    std::lock_guard<std::mutex> guard(stateLock_);
    return state_;
}

bool CWnd::CreateHandle()
{
    if (State())
        return true;
    auto queue = platform::CurrentQueue();
    if (!queue->pump)
        queue->pump = new platform::SendPump(queue.get());
    auto state = std::make_shared<HandleState>();
    state->wnd = this;
    state->ownerQueue = queue;
    state->owner = std::this_thread::get_id();
    state->object = new platform::HandleObject(state);
    {
        std::lock_guard<std::mutex> guard(platform::g_handlesLock);
        state->id = platform::g_nextHandle;
        platform::g_nextHandle += 0x10;
        platform::g_handles[state->id] = state;
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    state_ = state;
    return true;
}

void CWnd::DestroyHandle()
{
    std::shared_ptr<HandleState> state = State();
    if (!state)
        return;
    bool onOwner = state->owner == std::this_thread::get_id();
    if (onOwner)
        DispatchToWindow(this, WM_DESTROY, 0, 0);
    {
        std::lock_guard<std::mutex> guard(platform::g_handlesLock);
        platform::g_handles.erase(state->id);
    }
    platform::HandleObject* object = nullptr;
    {
        std::lock_guard<std::mutex> guard(state->lock);
        state->wnd = nullptr;
        object = state->object;
        state->object = nullptr;
    }
    // Deleting the object drops its queued posts and stops its timers.
    if (object) {
        if (onOwner)
            delete object;
        else
            object->deleteLater();
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    if (state_ == state)
        state_.reset();
}

HWND CWnd::GetSafeHwnd() const
{
    auto state = State();
    return state ? reinterpret_cast<HWND>(state->id) : nullptr;
}

CWnd* CWnd::FromHandle(HWND hwnd)
{
    auto state = platform::Lookup(hwnd);
    return state ? state->Target() : nullptr;
}

LRESULT CWnd::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return platform::SendTo(State(), msg, wParam, lParam);
}

bool CWnd::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return platform::PostTo(State(), msg, wParam, lParam);
}

bool CWnd::PostMessageKeeping(UINT msg, WPARAM wParam, LPARAM lParam, std::shared_ptr<const void> keep)
{
    return platform::PostTo(State(), msg, wParam, lParam, std::move(keep));
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapseMs)
{
    auto state = State();
    QObject* object = state ? state->Object() : nullptr;
    if (!object || state->owner != std::this_thread::get_id()) {
        TRACE("CWnd::SetTimer - no handle on this thread for timer %lu", static_cast<unsigned long>(id));
        return 0;
    }
    auto it = state->timers.find(id);
    if (it != state->timers.end()) {
        object->killTimer(it->second);
        state->timers.erase(it);
    }
    int qtId = object->startTimer(static_cast<int>(elapseMs), Qt::PreciseTimer);
    if (qtId == 0)
        return 0;
    state->timers[id] = qtId;
    return id == 0 ? 1 : id;
}

bool CWnd::KillTimer(UINT_PTR id)
{
    auto state = State();
    QObject* object = state ? state->Object() : nullptr;
    if (!object || state->owner != std::this_thread::get_id())
        return false;
    auto it = state->timers.find(id);
    if (it == state->timers.end())
        return false;
    object->killTimer(it->second);
    state->timers.erase(it);
    return true;
}

LRESULT CWnd::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_TIMER) {
        OnTimer(static_cast<UINT_PTR>(wParam));
        return 0;
    }
    return DefWindowProc(msg, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM)
{
    return 0;
}

void CWnd::OnTimer(UINT_PTR)
{
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return platform::SendTo(platform::Lookup(hwnd), msg, wParam, lParam);
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return platform::PostTo(platform::Lookup(hwnd), msg, wParam, lParam);
}

bool IsWindow(HWND hwnd)
{
    return hwnd && platform::Lookup(hwnd) != nullptr;
}

CWnd* GetMainWindow()
{
    return platform::g_mainWindow.load();
}

void SetMainWindow(CWnd* wnd)
{
    platform::g_mainWindow.store(wnd);
}

namespace platform {

// Shared by a CThread and its thread: the thread's end wakes whoever waits for it.
struct ThreadEnd {
    std::atomic<bool> finished{false};
    std::mutex lock;
    std::shared_ptr<ThreadQueue> waiter;  // the thread inside WaitForThreadEnd, if any
    QAbstractEventDispatcher* loop = nullptr;  // the event loop inside WaitForThreadEndDrawn, if any
};

} // namespace platform

CThread::~CThread()
{
    if (thread_.joinable())
        Join();
}

namespace {
std::mutex g_failLock;
int g_startsBeforeFailing = 0;
std::atomic<int> g_failThreadStarts{0};
} // namespace

void platform::FailThreadStarts(int count, int after)
{
    std::lock_guard<std::mutex> guard(g_failLock);
    g_startsBeforeFailing = after;
    g_failThreadStarts.store(count);
}

bool CThread::Start(std::function<void()> body, int* error)
{
    int ignored = 0;
    int& err = error ? *error : ignored;
    err = 0;
    if (thread_.joinable()) {
        err = EBUSY;
        return false;
    }
    if (g_failThreadStarts.load() > 0) {
        std::lock_guard<std::mutex> guard(g_failLock);
        if (g_startsBeforeFailing > 0) {
            --g_startsBeforeFailing;
        } else if (g_failThreadStarts.load() > 0) {
            g_failThreadStarts.fetch_sub(1);
            err = EAGAIN;
            return false;
        }
    }
    end_ = std::make_shared<platform::ThreadEnd>();
    auto end = end_;
    try {
        thread_ = std::thread([body = std::move(body), end] {
            body();
            end->finished.store(true);
            std::shared_ptr<platform::ThreadQueue> waiter;
            {
                std::lock_guard<std::mutex> guard(end->lock);
                waiter = end->waiter;
                if (end->loop)
                    end->loop->wakeUp();
            }
            if (waiter) {
                // The waiter looks at the flag under its own lock before it sleeps.
                { std::lock_guard<std::mutex> guard(waiter->lock); }
                waiter->wake.notify_all();
            }
        });
    } catch (const std::system_error& e) {
        end_.reset();
        err = e.code().value();
        return false;
    }
    return true;
}

bool CThread::IsRunning() const
{
    return thread_.joinable() && end_ && !end_->finished.load();
}

void CThread::Join()
{
    if (!thread_.joinable())
        return;
    if (IsCurrent())
        thread_.detach();
    else
        thread_.join();
}

bool WaitForThreadEnd(CThread& thread, DWORD timeoutMs)
{
    if (!thread.thread_.joinable())
        return true;
    if (thread.IsCurrent())
        return false;
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeoutMs);
    auto me = platform::CurrentQueue();
    platform::ThreadEnd& end = *thread.end_;
    {
        std::lock_guard<std::mutex> guard(end.lock);
        end.waiter = me;
    }
    bool ended = false;
    for (;;) {
        platform::ServeQueue(*me);
        if (end.finished.load()) {
            ended = true;
            break;
        }
        if (timeoutMs != INFINITE && clock::now() >= deadline)
            break;
        // Woken by a send to this thread or by the thread's end; no polling.
        std::unique_lock<std::mutex> guard(me->lock);
        if (me->pending.empty() && !end.finished.load()) {
            if (timeoutMs == INFINITE)
                me->wake.wait(guard);
            else
                me->wake.wait_until(guard, deadline);
        }
    }
    {
        std::lock_guard<std::mutex> guard(end.lock);
        end.waiter.reset();
    }
    if (ended)
        thread.thread_.join();
    return ended;
}

namespace {

// A box that a timer or a send opened during the wait closes through its close event, and
// refused, neither the box nor the wait would ever end. A box's closing reaches its window
// before the box itself; neither names a type of QtGui here.
bool Modal(const QObject* target)
{
    return target->property("modal").toBool() || target->property("modality").toInt() != Qt::NonModal;
}

// A modal window, inside one, or a window over one (a list a box drops down).
bool InModal(const QObject* target)
{
    while (target) {
        if (Modal(target))
            return true;
        const QObject* up = target->parent();
        target = up ? up : qvariant_cast<QObject*>(target->property("transientParent"));
    }
    return false;
}

// Each wait's own, the innermost's first: the user's input reaches only a modal window, as if
// one were up over the rest; a closing is refused, but a modal window's inside a loop begun
// during the wait; posts that were queued before the outermost wait began are taken out, to go
// in their order before those held at the post.
class WaitFilter : public QObject {
public:
    WaitFilter(std::deque<platform::HeldPost>& early, int loopLevel) : early_(early), loopLevel_(loopLevel) {}

protected:
    bool eventFilter(QObject* target, QEvent* e) override
    {
        if (e->isInputEvent())
            return !InModal(target);
        if (e->type() == QEvent::Close) {
            if (QThread::currentThread()->loopLevel() > loopLevel_ && Modal(target))
                return false;
            e->ignore();
            return true;
        }
        if (e->type() != platform::kPostedMessage)
            return false;
        auto* handle = dynamic_cast<platform::HandleObject*>(target);
        if (!handle)
            return false;
        auto* m = static_cast<platform::PostedMessage*>(e);
        early_.push_back({handle->State(), m->msg, m->wParam, m->lParam, std::move(m->keep)});
        return true;
    }

private:
    std::deque<platform::HeldPost>& early_;
    int loopLevel_;
};

// The outermost wait's end: the posts taken out of Qt's queue, then those held, in their order.
void ReleaseHeld(platform::ThreadQueue& me)
{
    std::deque<platform::HeldPost> early;
    early.swap(me.early);
    for (platform::HeldPost& post : early)
        platform::Repost(post);
    // Posts made meanwhile are held still, so that none overtakes one held before it.
    for (;;) {
        std::deque<platform::HeldPost> batch;
        {
            std::lock_guard<std::mutex> guard(me.lock);
            if (me.held.empty()) {
                me.holdDepth = 0;
                break;
            }
            batch.swap(me.held);
        }
        for (platform::HeldPost& post : batch)
            platform::Repost(post);
    }
}

} // namespace

// Paint and timers go on, and sends come as the pump's events, so the loop serves them too.
// What waits for the end of the outermost wait: posted messages, which could start anything of
// the program's. Input goes only to a modal window (an export's dialog and its Cancel, a box);
// the rest of the program is as a modal window's owner. A window's closing, which would tear
// down what the wait is part of, is refused. The wait ends on the thread's end, never on a post,
// so that a wait begun inside another ends as well.
bool WaitForThreadEndDrawn(CThread& thread)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() != QThread::currentThread() || !thread.thread_.joinable() || thread.IsCurrent())
        return WaitForThreadEnd(thread);
    platform::ThreadEnd& end = *thread.end_;
    {
        std::lock_guard<std::mutex> guard(end.lock);
        end.loop = QAbstractEventDispatcher::instance();
    }
    std::shared_ptr<platform::ThreadQueue> me = platform::CurrentQueue();
    bool outermost = false;
    {
        std::lock_guard<std::mutex> guard(me->lock);
        outermost = me->holdDepth++ == 0;
    }
    {
        WaitFilter filter(me->early, QThread::currentThread()->loopLevel());
        app->installEventFilter(&filter);
        while (!end.finished.load())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Every one still queued is older than those held at the post.
        if (outermost)
            QCoreApplication::sendPostedEvents(nullptr, platform::kPostedMessage);
        app->removeEventFilter(&filter);
    }
    {
        std::lock_guard<std::mutex> guard(end.lock);
        end.loop = nullptr;
    }
    if (outermost) {
        ReleaseHeld(*me);
    } else {
        std::lock_guard<std::mutex> guard(me->lock);
        --me->holdDepth;
    }
    thread.thread_.join();
    return true;
}

int ServePendingSends()
{
    return platform::ServeQueue(*platform::CurrentQueue());
}
