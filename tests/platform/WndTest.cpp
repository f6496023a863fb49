/*
 * Checks the message contract of windows: posts queue up and arrive in order on the thread that
 * created the handle, sends run there and return a result, timers fire there, and nothing queued
 * reaches a window that has gone. RecordingWnd logs what arrives, and the tests pump events until
 * the expected count is there. Worker threads supply the calls from outside. While waiting for
 * them the owner either pumps events, or uses WaitForThreadEnd, which serves sends, or
 * WaitForThreadEndDrawn, which also runs timers but holds posts back. An owner that simply joined
 * a thread blocked in a send to it would wait forever.
 */
#include "platform/Wnd.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Numbers from WM_USER up are left to the application, so this one cannot be confused with
// WM_TIMER, WM_CLOSE or WM_DESTROY.
constexpr UINT WM_TEST = WM_USER + 1;

// Logs messages in got and timer ids in timers. The mutex guards got alone, so timers is to be
// read on the thread where the timers fire.
class RecordingWnd : public CWnd {
public:
    struct Got { UINT msg; WPARAM w; LPARAM l; std::thread::id thread; };
    std::vector<Got> got;
    std::vector<UINT_PTR> timers;
    std::mutex lock;
    LRESULT answer = 0;

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        // Timer messages are left to the base class and stay out of got, so a running timer does
        // not disturb the sizes that tests compare.
        if (msg == WM_TIMER)
            return CWnd::WindowProc(msg, w, l);
        std::lock_guard<std::mutex> g(lock);
        got.push_back({msg, w, l, std::this_thread::get_id()});
        // The result depends on both the message and the window: with w 20 and answer 5 it is 45.
        // Other messages give 0.
        return msg == WM_TEST ? static_cast<LRESULT>(w) * 2 + answer : 0;
    }
    void OnTimer(UINT_PTR id) override { timers.push_back(id); }
};

size_t CountOf(RecordingWnd& w, UINT msg)
{
    std::lock_guard<std::mutex> g(w.lock);
    size_t n = 0;
    for (auto& m : w.got)
        n += m.msg == msg;
    return n;
}

TEST(Wnd, PostsArriveInOrderOnOwnerThread)
{
    RecordingWnd w;
    ASSERT_TRUE(w.CreateHandle());
    ASSERT_NE(w.GetSafeHwnd(), nullptr);
    std::thread t([&] {
        // An ASSERT that fails here leaves only the thread's function, not the test; the count
        // awaited below then never reaches 100.
        for (int i = 0; i < 100; ++i)
            ASSERT_TRUE(w.PostMessage(WM_TEST, static_cast<WPARAM>(i), -i));
    });
    t.join();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CountOf(w, WM_TEST) == 100; }));
    // The log is read without its mutex here because the posting thread has been joined.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(w.got[static_cast<size_t>(i)].w, static_cast<WPARAM>(i));
        EXPECT_EQ(w.got[static_cast<size_t>(i)].l, -i);
        EXPECT_EQ(w.got[static_cast<size_t>(i)].thread, std::this_thread::get_id());
    }
}

TEST(Wnd, PostWithoutHandleFails)
{
    RecordingWnd w;
    EXPECT_EQ(w.GetSafeHwnd(), nullptr);
    EXPECT_FALSE(w.PostMessage(WM_TEST, 1, 2));
    EXPECT_EQ(w.SendMessage(WM_TEST, 1, 2), 0);
    EXPECT_EQ(w.SetTimer(5, 10), 0u);
    w.CreateHandle();
    // The bare handle is kept so that the free functions can be tried with it after the window has
    // given it up.
    HWND h = w.GetSafeHwnd();
    EXPECT_TRUE(IsWindow(h));
    w.DestroyHandle();
    EXPECT_FALSE(w.PostMessage(WM_TEST, 1, 2));
    EXPECT_FALSE(PostMessage(h, WM_TEST, 1, 2));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(CWnd::FromHandle(h), nullptr);
}

TEST(Wnd, DestroyedWindowGetsNoQueuedPosts)
{
    auto* w = new RecordingWnd;
    w->CreateHandle();
    HWND h = w->GetSafeHwnd();
    // No events are served between these posts and DestroyHandle, so all ten are still queued when
    // the handle goes.
    for (int i = 0; i < 10; ++i)
        w->PostMessage(WM_TEST, static_cast<WPARAM>(i), 0);
    w->DestroyHandle();
    size_t before = w->got.size();  // WM_DESTROY only
    testsupport::PumpEvents(50);
    EXPECT_EQ(CountOf(*w, WM_TEST), 0u);
    EXPECT_EQ(w->got.size(), before);
    delete w;
    // A handle kept by someone else after the window went is harmless.
    EXPECT_FALSE(PostMessage(h, WM_TEST, 0, 0));
    testsupport::PumpEvents(20);
}

TEST(Wnd, SendFromWorkerRunsOnOwnerAndReturnsResult)
{
    RecordingWnd w;
    w.answer = 5;
    w.CreateHandle();
    // The marker -1 means no answer yet; the expected result is 45, so the two cannot be confused.
    std::atomic<LRESULT> result{-1};
    std::thread::id worker;
    std::thread t([&] {
        worker = std::this_thread::get_id();
        result = w.SendMessage(WM_TEST, 20, 0);
    });
    // The wait has to come before the join: the worker is blocked until this thread serves its
    // send, and joining first would block both.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return result.load() != -1; }));
    t.join();
    EXPECT_EQ(result.load(), 45);
    ASSERT_EQ(w.got.size(), 1u);
    EXPECT_EQ(w.got[0].thread, std::this_thread::get_id());
    EXPECT_NE(w.got[0].thread, worker);
    // Same thread: called directly.
    EXPECT_EQ(w.SendMessage(WM_TEST, 1, 0), 7);
    // With answer still 5, w 1 gives 7 and w 2 gives 9, so the member and the free function take
    // the same path to the handler.
    EXPECT_EQ(SendMessage(w.GetSafeHwnd(), WM_TEST, 2, 0), 9);
}

TEST(Wnd, OwnerWaitingForWorkerStillServesItsSends)
{
    RecordingWnd w;
    w.CreateHandle();
    CThread worker;
    std::atomic<int> sum{0};
    worker.Start([&] {
        for (int i = 0; i < 50; ++i)
            sum += static_cast<int>(w.SendMessage(WM_TEST, static_cast<WPARAM>(i), 0));
    });
    // No event loop runs here: only the wait serves the sends.
    ASSERT_TRUE(WaitForThreadEnd(worker, 10000));
    // The wait has already joined the thread, so nothing is left for the owner to join.
    EXPECT_FALSE(worker.Joinable());
    // answer is 0, so each send returns 2 * i, and 0 to 49 add up to 1225, doubled 2450.
    EXPECT_EQ(sum.load(), 2 * (49 * 50 / 2));
    EXPECT_EQ(CountOf(w, WM_TEST), 50u);
}

TEST(Wnd, WaitForThreadEndTimesOut)
{
    CThread worker;
    std::atomic<bool> stop{false};
    worker.Start([&] { while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    // The thread loops until stop is set, so the 30 ms must run out. The timeout leaves it
    // running, and a later wait can still end it.
    EXPECT_FALSE(WaitForThreadEnd(worker, 30));
    EXPECT_TRUE(worker.IsRunning());
    stop = true;
    EXPECT_TRUE(WaitForThreadEnd(worker));
}

// The wait of the thread that draws: timers fire and sends are served while the thread works,
// posts (queued before the wait and made during it) arrive after it in posting order, and a
// closing is refused. The work goes on only once a timer fired during it.
TEST(Wnd, WaitForThreadEndDrawnKeepsTimersAndHoldsPostsAndClosing)
{
    // Counts close events and passes them on; a plain QObject is enough, since the event is posted
    // straight to it.
    class Closable : public QObject {
    public:
        int closes = 0;
        bool event(QEvent* e) override
        {
            closes += e->type() == QEvent::Close;
            return QObject::event(e);
        }
    };
    class Ticker : public CWnd {
    public:
        std::mutex gate;
        std::condition_variable ticked;
        int ticks = 0;   // under gate
    protected:
        void OnTimer(UINT_PTR) override
        {
            {
                std::lock_guard<std::mutex> g(gate);
                ++ticks;
            }
            // The notice goes out after the mutex is released, so the woken worker does not run
            // straight into a held gate.
            ticked.notify_all();
        }
    };
    RecordingWnd w;
    w.CreateHandle();
    Ticker ticker;
    ticker.CreateHandle();
    Closable closable;
    ASSERT_TRUE(w.PostMessage(WM_TEST, 0, 0));
    QCoreApplication::postEvent(&closable, new QEvent(QEvent::Close));
    std::atomic<bool> timerSeen{false};
    std::atomic<LRESULT> answer{0};
    CThread worker;
    ASSERT_TRUE(worker.Start([&] {
        w.PostMessage(WM_TEST, 1, 0);
        answer = w.SendMessage(WM_TEST, 21, 0);
        std::unique_lock<std::mutex> l(ticker.gate);
        // Read after the send has returned and under gate, so only a tick later than that
        // satisfies the wait.
        const int before = ticker.ticks;
        // Bounded, so that a wait that runs no timer fails instead of hanging.
        timerSeen = ticker.ticked.wait_for(l, std::chrono::seconds(5), [&] { return ticker.ticks > before; });
        l.unlock();
        w.PostMessage(WM_TEST, 2, 0);
    }));
    ticker.SetTimer(2, 5);

    ASSERT_TRUE(WaitForThreadEndDrawn(worker));
    ticker.KillTimer(2);
    EXPECT_FALSE(worker.Joinable());
    EXPECT_TRUE(timerSeen.load());
    EXPECT_EQ(answer.load(), 42);
    EXPECT_EQ(closable.closes, 0);
    {
        std::lock_guard<std::mutex> g(w.lock);
        // The posts 0, 1 and 2 have all been made by now, yet none has been delivered.
        ASSERT_EQ(w.got.size(), 1u);   // only the send, served during the wait
        EXPECT_EQ(w.got[0].w, 21u);
    }
    // Four messages: the send with 21, already logged as the first, and the three held posts.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CountOf(w, WM_TEST) == 4; }));
    std::lock_guard<std::mutex> g(w.lock);
    EXPECT_EQ(w.got[1].w, 0u);
    EXPECT_EQ(w.got[2].w, 1u);
    EXPECT_EQ(w.got[3].w, 2u);
}

// A drawn wait begun inside another, from a timer, ends on its own thread's end; the posts made
// before and inside either stay held until the outer one ends, then go in posting order.
TEST(Wnd, ADrawnWaitInsideAnotherEndsAndPostsWaitForTheOuter)
{
    // Starts the inner wait from its timer once the outer thread has posted.
    class Starter : public CWnd {
    public:
        std::atomic<bool> ready{false};
        std::function<void()> once;
    protected:
        void OnTimer(UINT_PTR id) override
        {
            // The timer keeps ticking without effect until the outer thread has made its first
            // post.
            if (!ready)
                return;
            // The timer stops before run() because run() waits in a way that lets timers fire, and
            // this handler would be entered again.
            KillTimer(id);
            // Emptying once before the call means that it can run one time only; the local copy
            // keeps the function alive while it runs.
            if (auto run = std::exchange(once, nullptr))
                run();
        }
    };
    RecordingWnd w;
    w.CreateHandle();
    Starter starter;
    starter.CreateHandle();
    ASSERT_TRUE(w.PostMessage(WM_TEST, 0, 0));
    std::atomic<bool> innerEnded{false};
    // 99 differs from the expected 0, so a check that never ran cannot pass.
    std::size_t gotAfterInner = 99;
    starter.once = [&] {
        CThread inner;
        ASSERT_TRUE(inner.Start([&] { w.PostMessage(WM_TEST, 2, 0); }));
        EXPECT_TRUE(WaitForThreadEndDrawn(inner));
        // Posted by the owner itself, after the inner wait has ended but still inside the outer
        // one.
        w.PostMessage(WM_TEST, 3, 0);
        std::lock_guard<std::mutex> g(w.lock);
        gotAfterInner = w.got.size();
        // Set last: it releases the outer thread to send 21, which must not be counted in
        // gotAfterInner.
        innerEnded = true;
    };
    CThread outer;
    ASSERT_TRUE(outer.Start([&] {
        w.PostMessage(WM_TEST, 1, 0);
        // Raised after post 1, so that the inner thread's post 2 is certain to follow it.
        starter.ready = true;
        // Bounded, so that an inner wait that never ends fails instead of hanging.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!innerEnded && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        w.SendMessage(WM_TEST, 21, 0);
    }));
    starter.SetTimer(1, 1);
    ASSERT_TRUE(WaitForThreadEndDrawn(outer));
    EXPECT_TRUE(innerEnded.load());
    EXPECT_EQ(gotAfterInner, 0u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return CountOf(w, WM_TEST) == 5; }));
    std::lock_guard<std::mutex> g(w.lock);
    std::vector<WPARAM> order;
    for (const auto& m : w.got)
        order.push_back(m.w);
    // The send is served during the outer wait and so comes first; the four posts follow only when
    // that wait is over.
    EXPECT_EQ(order, (std::vector<WPARAM>{21, 0, 1, 2, 3}));
}

TEST(Wnd, SendToWindowDestroyedWhileQueuedAnswersZero)
{
    auto w = std::make_unique<RecordingWnd>();
    w->CreateHandle();
    std::atomic<LRESULT> result{-1};
    std::thread t([&] { result = w->SendMessage(WM_TEST, 3, 0); });
    // Let the request reach the queue, then destroy the window before serving it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The sleep above served no events, so the request is still waiting. Should the worker be
    // slower than that, its send meets a window without a handle, which also answers 0.
    w->DestroyHandle();
    // The sender must be released although its window has gone; otherwise result stays at -1 and
    // this fails.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return result.load() != -1; }));
    t.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(CountOf(*w, WM_TEST), 0u);
}

TEST(Wnd, TimerFiresRepeatedlyAndStops)
{
    RecordingWnd w;
    w.CreateHandle();
    EXPECT_EQ(w.SetTimer(1000, 5), 1000u);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w.timers.size() >= 3; }));
    for (auto id : w.timers)
        EXPECT_EQ(id, 1000u);
    EXPECT_TRUE(w.KillTimer(1000));
    EXPECT_FALSE(w.KillTimer(1000));
    testsupport::PumpEvents(20);
    // Counted after a first pump, so that a tick already on its way when the timer was killed does
    // not upset the comparison.
    size_t n = w.timers.size();
    testsupport::PumpEvents(40);
    EXPECT_EQ(w.timers.size(), n);

    // Restarting an id replaces it; destroying the handle stops every timer.
    w.SetTimer(7, 5);
    w.SetTimer(7, 5);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return w.timers.size() >= n + 2; }));
    w.DestroyHandle();
    n = w.timers.size();
    testsupport::PumpEvents(40);
    EXPECT_EQ(w.timers.size(), n);
}

TEST(Wnd, MainWindowIsClearedWhenItGoes)
{
    {
        // The window never gets a handle, so it is the end of the object itself that must clear
        // the main window.
        RecordingWnd w;
        SetMainWindow(&w);
        EXPECT_EQ(GetMainWindow(), &w);
    }
    EXPECT_EQ(GetMainWindow(), nullptr);
}

// A window that ends itself from its own handler, as a window closing on a message does.
class SelfEndingWnd : public CWnd {
public:
    enum Mode { DestroyOnPost, DeleteOnPost, DestroyOnTimer } mode;
    // The counter lives outside the window, so it can still be read after the window has deleted
    // itself.
    std::atomic<int>* handled;
    SelfEndingWnd(Mode m, std::atomic<int>* h) : mode(m), handled(h) {}
protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_CLOSE) {
            // Counted before the window ends itself, because after delete this no member may be
            // touched.
            ++*handled;
            if (mode == DeleteOnPost) {
                delete this;
                return 0;
            }
            DestroyHandle();
            return 0;
        }
        return CWnd::WindowProc(msg, w, l);
    }
    void OnTimer(UINT_PTR) override
    {
        ++*handled;
        DestroyHandle();
    }
};

TEST(Wnd, WindowMayEndItselfInsideItsHandler)
{
    for (auto mode : {SelfEndingWnd::DestroyOnPost, SelfEndingWnd::DeleteOnPost, SelfEndingWnd::DestroyOnTimer}) {
        std::atomic<int> handled{0};
        auto* w = new SelfEndingWnd(mode, &handled);
        w->CreateHandle();
        // Afterwards the test asks the handle, not w, whether the window is there, since w may
        // already be deleted.
        HWND h = w->GetSafeHwnd();
        if (mode == SelfEndingWnd::DestroyOnTimer) {
            w->SetTimer(1, 1);
        } else {
            w->PostMessage(WM_CLOSE);
            w->PostMessage(WM_CLOSE);  // queued behind: must not arrive
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !IsWindow(h); }));
        testsupport::PumpEvents(20);
        EXPECT_EQ(handled.load(), 1) << mode;
        // In DeleteOnPost the handler has already freed the object; a second delete would be
        // undefined behaviour.
        if (mode != SelfEndingWnd::DeleteOnPost)
            delete w;
    }
}

TEST(Wnd, HandleDestroyedFromAnotherThreadDropsPostsAndTimers)
{
    for (int round = 0; round < 5; ++round) {
        RecordingWnd w;
        w.CreateHandle();
        w.SetTimer(3, 1);
        for (int i = 0; i < 20; ++i)
            w.PostMessage(WM_TEST, static_cast<WPARAM>(i), 0);
        // The owner serves no events between the posts and this call, so all 20 posts are still
        // queued when the other thread takes the handle away.
        std::thread([&] { w.DestroyHandle(); }).join();
        EXPECT_EQ(w.GetSafeHwnd(), nullptr);
        testsupport::PumpEvents(20);
        EXPECT_EQ(CountOf(w, WM_TEST), 0u);
        EXPECT_TRUE(w.timers.empty());
    }
}

namespace {
// Declaring the copy constructor suppresses the implicit move constructor, so moves are counted as
// copies and alive equals the number of existing objects. It is shared by all rounds and must be
// back at 0 after each.
struct Counted {
    static inline std::atomic<int> alive{0};
    Counted() { ++alive; }
    Counted(const Counted&) { ++alive; }
    ~Counted() { --alive; }
};
} // namespace

// What a post carries (a copy, or a block kept with it) is freed whether the message is
// handled or dropped with its window, however the window goes.
TEST(Wnd, PostsFreeWhatTheyCarryAlsoWhenDroppedWithTheirWindow)
{
    enum Way { Handled, DestroyedByOwner, DeletedByOwner, DestroyedFromAnotherThread };
    for (Way way : {Handled, DestroyedByOwner, DeletedByOwner, DestroyedFromAnotherThread}) {
        SCOPED_TRACE(way);
        auto w = std::make_unique<RecordingWnd>();
        ASSERT_TRUE(w->CreateHandle());
        auto block = std::make_shared<std::vector<char>>(12, 'x');
        // Watches the block without keeping it alive, so expired() tells when the post has let go
        // of it.
        const std::weak_ptr<std::vector<char>> watch = block;
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(w->PostCopy(WM_TEST, Counted{}, i));
        // Taken in a statement of its own: block is moved from in the call below, and the order in
        // which arguments are evaluated is not fixed.
        const WPARAM into = reinterpret_cast<WPARAM>(block->data());
        ASSERT_TRUE(w->PostMessageKeeping(WM_TEST, into, 0, std::move(block)));
        // Each temporary ends with its statement, which leaves the ten copies that the posts
        // carry.
        EXPECT_EQ(Counted::alive.load(), 10);
        EXPECT_FALSE(watch.expired());
        switch (way) {
        case Handled:
            // Eleven messages: ten with a copy and one with the kept block.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return CountOf(*w, WM_TEST) == 11; }));
            break;
        case DestroyedByOwner:
            w->DestroyHandle();
            break;
        case DeletedByOwner:
            w.reset();
            break;
        case DestroyedFromAnotherThread:
            std::thread([&] { w->DestroyHandle(); }).join();
            // The handle's object goes on its own thread, when that thread next serves its events.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            break;
        }
        EXPECT_EQ(Counted::alive.load(), 0);
        EXPECT_TRUE(watch.expired());
        // w is null after DeletedByOwner, where there is no log left to look at.
        if (w && way != Handled) {
            EXPECT_EQ(CountOf(*w, WM_TEST), 0u);
        }
    }
}

TEST(Wnd, SendsBetweenTwoWindowOwningThreadsBothWays)
{
    // Each thread sends to the other's window while the other is itself waiting in a send.
    RecordingWnd mine;
    mine.CreateHandle();
    std::atomic<RecordingWnd*> theirs{nullptr};
    std::atomic<bool> done{false};
    std::atomic<LRESULT> sum{0};
    CThread worker;
    worker.Start([&] {
        RecordingWnd w;
        w.CreateHandle();
        // Published only once the handle exists, so the main thread can send as soon as it sees
        // the pointer.
        theirs = &w;
        for (int i = 0; i < 200; ++i)
            sum += mine.SendMessage(WM_TEST, 1, 0);
        // The worker's own sends are finished, but the main thread may still be sending; leaving
        // now would take the window from under it.
        while (!done)
            ServePendingSends();
        w.DestroyHandle();
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return theirs.load() != nullptr; }));
    LRESULT got = 0;
    for (int i = 0; i < 200; ++i)
        got += theirs.load()->SendMessage(WM_TEST, 2, 0);  // serves the worker's sends meanwhile
    // Set only after the last use of theirs, which points to a window on the worker's stack.
    done = true;
    ASSERT_TRUE(WaitForThreadEnd(worker, 10000));
    // Each send to the worker's window returns 2 * 2, 800 in all, and each one back returns 2 * 1,
    // 400 in all; a lost or unanswered send would lower a sum.
    EXPECT_EQ(got, 200 * 4);
    EXPECT_EQ(sum.load(), 200 * 2);
}

} // namespace
