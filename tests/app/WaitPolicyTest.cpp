// The interface thread's waits for its own work follow one policy: an export's wait is the drawn
// wait of New and Close (sends served, timers fired, posts and closings held), and a wait begun
// inside another ends on its thread's end, so that an export or an opening started while New or
// Close wait for their documents returns. A wait that would not end is broken after a bound, so
// that the test fails instead of hanging.
#include "app/FrameFixture.h"
#include "app/MainFrame.h"
#include "app/kit/ExportWorker.h"
#include "app/kit/MessageArgs.h"
#include "data/NavElement.h"
#include "platform/Wnd.h"
#include "recording/DocumentKeeper.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "settings/SurveyLinesSettings.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <QCoreApplication>
#include <QEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr UINT WM_NOTE = WM_USER + 5;
constexpr UINT WM_BREAK_WAIT = WM_USER + 6;

// Notes what it is sent or posted, in order; a send of WM_BREAK_WAIT ends every event loop of
// the thread, which is how a wait that never ends is broken.
class CNotes : public CWnd {
public:
    std::vector<WPARAM> got;
    std::function<void()> onTick;
    std::function<void(WPARAM)> onNote;

    CNotes() { CreateHandle(); }
    ~CNotes() override { DestroyHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_NOTE) {
            got.push_back(wParam);
            if (onNote)
                onNote(wParam);
            return 1;
        }
        if (msg == WM_BREAK_WAIT) {
            QCoreApplication::exit(1);
            return 1;
        }
        return CWnd::WindowProc(msg, wParam, lParam);
    }
    void OnTimer(UINT_PTR id) override
    {
        if (onTick)
            onTick();
        CWnd::OnTimer(id);
    }
};

// Breaks the waits of `window`'s thread when `done` is not set within the bound.
class CWatchdog {
public:
    CWatchdog(CNotes& window, std::chrono::seconds bound)
        : m_thread([this, &window, bound] {
              std::unique_lock<std::mutex> l(m_lock);
              if (!m_wake.wait_for(l, bound, [this] { return m_done; })) {
                  m_fired = true;
                  l.unlock();
                  window.SendMessage(WM_BREAK_WAIT);
              }
          })
    {
    }
    ~CWatchdog() { Done(); }
    void Done()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_done = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    bool Fired() const { return m_fired.load(); }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

class Closable : public QObject {
public:
    int closes = 0;
    bool event(QEvent* e) override
    {
        closes += e->type() == QEvent::Close;
        return QObject::event(e);
    }
};

} // namespace

// While an export runs, the interface thread draws and serves sends, but a post (one queued
// before, one made by the work) and a closing wait for its end, as in New's and Close's wait.
TEST(WaitPolicy, AnExportWaitsAsNewAndCloseDo)
{
    CNotes notes;
    Closable closable;
    ASSERT_TRUE(notes.PostMessage(WM_NOTE, 1));
    QCoreApplication::postEvent(&closable, new QEvent(QEvent::Close));
    CExportWorker worker;
    std::atomic<int> ticksSeen{0};
    std::vector<std::size_t> notedWhileRunning;
    std::atomic<LRESULT> sent{0};
    const bool ran = worker.Run(
        [&] {
            notes.PostMessage(WM_NOTE, 2);
            sent = notes.SendMessage(WM_NOTE, 3);
            // Goes on once the interface thread has shown two ticks (bounded).
            for (int i = 0; i < 500 && ticksSeen.load() < 2; ++i) {
                worker.Report(i / 500.0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        },
        [&](double) {
            if (worker.IsRunning()) {
                ++ticksSeen;
                notedWhileRunning.push_back(notes.got.size());
            }
        });
    ASSERT_TRUE(ran);
    EXPECT_GE(ticksSeen.load(), 2) << "no timer fired while the export ran";
    EXPECT_EQ(sent.load(), 1);
    EXPECT_EQ(closable.closes, 0);
    for (std::size_t noted : notedWhileRunning)
        EXPECT_LE(noted, 1u) << "a post ran inside the export's wait";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return notes.got.size() == 3; }));
    EXPECT_EQ(notes.got, (std::vector<WPARAM>{3, 1, 2}));
}

namespace {

// The survey documents as the disk takes them, but for the one write armed, which the disk holds
// until released (or a bound passed).
class CHeldDisk : public IDocumentDestination {
public:
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};

    void Release()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_released = true;
        }
        m_wake.notify_all();
    }
    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        if (armed.exchange(false)) {
            std::unique_lock<std::mutex> l(m_lock);
            holding = true;
            m_wake.wait_for(l, std::chrono::seconds(20), [this] { return m_released; });
            m_released = false;
            holding = false;
        }
        return DiskDocuments().Write(document, landing, error);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_released = false;
};

// Two XTF files of a few pings each: a survey to open.
fs::path WriteXtfFolder(const fs::path& folder)
{
    return xtfbuild::SaveCruise(folder.string(), {.pings = 10, .samples = 200});
}

} // namespace

// A window timer that fires while New or Close wait for their document (as the start-up's
// opening of the command line's survey, or a sonar's service timer, may) starts an export or
// an XTF opening: each returns, and only then does the disk let the document through.
TEST(WaitPolicy, AnExportOrAnOpeningStartedInsideNewOrCloseEnds)
{
    testsupport::TempDir tmp;
    testsupport::Dialogs().Clear();
    CHeldDisk disk;
    CSurveyDataManager dm(disk);
    NewSurveyAnswers answers;
    answers.dataRoot = (tmp / "data").string();
    answers.surveyName = "W1";
    answers.filePrefix = "LINE_";
    fs::create_directories(answers.dataRoot);
    dm.SetNewSurveyDialog([&](NewSurveyAnswers& a) {
        a = answers;
        return true;
    });
    CNotes main;
    SetMainWindow(&main);
    struct ForgetMainWindow {
        ~ForgetMainWindow() { SetMainWindow(nullptr); }
    } forget;

    enum class Inside { Export, Opening };
    struct Case {
        const char* name;
        bool closing;
        Inside inside;
    };
    const Case cases[] = {
        {"an export inside New", false, Inside::Export},
        {"an opening inside Close", true, Inside::Opening},
        {"an opening inside New", false, Inside::Opening},
        {"an export inside Close", true, Inside::Export},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder of its own each time: one opened before opens as it stands, with no making.
        const fs::path xtf = WriteXtfFolder(tmp / ("xtf" + std::to_string(++folder)));
        bool started = false, returned = false, done = false;
        main.onTick = [&] {
            if (started || !disk.holding.load())
                return;
            started = true;
            if (c.inside == Inside::Export) {
                CExportWorker worker;
                returned = worker.Run([&] { worker.Report(1.0); }, [](double) {});
                done = returned;
            } else {
                CSurveyDataManager other;
                returned = other.OpenForPlayback(xtf.string());
                done = returned && other.GetSourceType() != SourceType::None;
                other.CloseSurvey();
            }
            disk.Release();
        };
        main.SetTimer(1, 5);
        CWatchdog watchdog(main, std::chrono::seconds(10));
        disk.armed = true;
        ASSERT_TRUE(c.closing ? dm.CloseSurvey() : dm.NewSurvey());
        watchdog.Done();
        main.KillTimer(1);
        EXPECT_TRUE(started) << "no timer fired during the wait";
        EXPECT_FALSE(watchdog.Fired()) << "the work begun inside the wait never returned";
        EXPECT_TRUE(returned);
        EXPECT_TRUE(done);
        EXPECT_EQ(dm.IsRecording(), !c.closing);
        if (watchdog.Fired())
            break;   // the thread's event loops are ended for good: nothing more can run here
    }
    main.onTick = nullptr;
    testsupport::Dialogs().Clear();
}

namespace {

// Metres north of a point at 52 N, 4 E, as the helm measures them.
double North(double metres)
{
    return 52.0 + metres / 111250.0;
}

} // namespace

// A line run to its end while the interface thread waits for its work, as New, Close and an
// export do (the fix reaching the helm on the frame's own view timer, which fires inside the
// wait): the question of the next line is asked only once the wait has ended, never inside it.
TEST(WaitPolicy, TheNextLineQuestionWaitsForTheWaitsEnd)
{
    frametest::ClearFrameRegistry();
    testsupport::Dialogs().Clear();
    testsupport::TempDir dir;
    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    struct Forget {
        ~Forget()
        {
            CMainFrame::SetNextLineChooser({});
            SetMainWindow(nullptr);
            frametest::ClearFrameRegistry();
        }
    } forget;
    ASSERT_TRUE(frame->Create());
    int offers = 0;
    CMainFrame::SetNextLineChooser([&](const TSurveyLines&, int, int offered) {
        ++offers;
        return offered;
    });

    // Recording with one line 60 m north from the origin, and fixes every 2 m up to 59 m.
    CDataManager& dm = frame->SurveyDataManager();
    CSurvey survey;
    survey.SetName("H1");
    survey.SetFolder((dir / "H1").string());
    fs::create_directories(dir / "H1");
    ASSERT_TRUE(dm.NewSurvey(survey));
    CDataManager* attached = &dm;
    frame->SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(attached));
    auto add = [&](const sdsbuild::Bytes& b) { dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(b.data()), b.data() + 16); };
    add(sdsbuild::Sync(0, 1700000000));
    TSurveyLines lines;
    lines.plan.Add({"L1", 0, {{North(0), 4.0}, {North(60), 4.0}}});
    lines.run = {false};
    lines.activeLine = 0;
    std::string why;
    ASSERT_EQ(frame->SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines),
                                 MsgL<WM_VORN_SETSURVEYLINES>(&why)),
              1)
        << why;
    int fixes = 0;
    auto fix = [&](double metres) {
        const auto ms = static_cast<std::uint32_t>(1000 * ++fixes);
        add(sdsbuild::Nav(ms, North(metres), 4.0, 0.f, 0.f, 2.f));
        sdsbuild::Snr2Channel port;
        port.id = 1;
        port.range = 50.f;
        port.samples = {1, 2, 3, 4};
        sdsbuild::Snr2Channel stbd = port;
        stbd.id = 2;
        add(sdsbuild::Snr2(static_cast<std::uint32_t>(fixes), 1500.f, {port, stbd}, ms + 10));
    };
    for (int k = 0; k <= 31; ++k) {
        fix(-3.0 + 2.0 * k);
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            const CNavElement* newest = dm.GetNavElementCount() == fixes ? dm.GetNavElement(fixes - 1) : nullptr;
            return newest && frame->HelmFixTime() == newest->time;
        }));
    }
    ASSERT_EQ(offers, 0);

    // Inside the wait: the fix past the line's end, then how far the helm is, asked on the
    // interface thread by sends, which the wait serves; the last send comes after whatever the
    // helm left to run next.
    CNotes probe;
    bool helmTookIt = false;
    int offersInside = -1;
    CThread worker;
    std::atomic<bool> ended{false};
    ASSERT_TRUE(worker.Start([&] {
        fix(61);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!ended && std::chrono::steady_clock::now() < until) {
            probe.SendMessage(WM_NOTE, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        probe.SendMessage(WM_NOTE, 1);
    }));
    probe.onNote = [&](WPARAM last) {
        if (last) {
            offersInside = offers;
            return;
        }
        const CNavElement* newest = dm.GetNavElementCount() == fixes ? dm.GetNavElement(fixes - 1) : nullptr;
        helmTookIt = newest && frame->HelmFixTime() == newest->time;
        ended = helmTookIt;
    };
    ASSERT_TRUE(WaitForThreadEndDrawn(worker));
    probe.onNote = nullptr;
    EXPECT_TRUE(helmTookIt) << "the helm never took the last fix during the wait";
    EXPECT_EQ(offersInside, 0) << "the question was asked inside the wait";
    ASSERT_TRUE(testsupport::WaitUntil([&] { return offers == 1; }));
    dm.Close();
    frame.reset();
}
