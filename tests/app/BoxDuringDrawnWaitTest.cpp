// A box that the interface thread opens while it waits for a disk thread (New and Close wait so
// for the survey's first and last document): the program's own Qt box, through the replaceable
// message-box function, answered by its button; the box closes and the wait ends. A box that
// could not close would hold the wait for ever: here it is taken down after a bound instead, and
// the test fails. Both alone and through the frame's own New and Close.
#include "app/MainFrame.h"
#include "app/kit/QtDialogs.h"
#include "platform/MessageBox.h"
#include "platform/Wnd.h"
#include "recording/DocumentKeeper.h"
#include "recording/NewSurveyDlg.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr UINT WM_OPEN_BOX = WM_USER + 77;

// Opens a box from a window timer or from a message sent by another thread, as the sonar
// managers' service timers and the helm's questions do. With `ready`, the timer ticks on until
// it says the box is due; `then` runs once the box is answered.
class CBoxOpener : public CWnd {
public:
    std::atomic<int> answer{0};
    std::atomic<bool> answered{false};
    std::atomic<int> opened{0};

    explicit CBoxOpener(std::function<bool()> ready = {}, std::function<void()> then = {})
        : ready_(std::move(ready)), then_(std::move(then))
    {
        CreateHandle();
    }
    ~CBoxOpener() override { DestroyHandle(); }

protected:
    void OnTimer(UINT_PTR id) override
    {
        if (ready_ && !ready_())
            return;
        KillTimer(id);
        Open();
    }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg != WM_OPEN_BOX)
            return CWnd::WindowProc(msg, wParam, lParam);
        Open();
        return 1;
    }

private:
    void Open()
    {
        ++opened;
        answer = platform::AfxMessageBox("The TCU was disconnected.", platform::MB_OKCANCEL | platform::MB_ICONWARNING);
        answered = true;
        if (then_)
            then_();
    }
    std::function<bool()> ready_;
    std::function<void()> then_;
};

QMessageBox* VisibleBox()
{
    QMessageBox* box = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
            box = b;
    return box;
}

// Takes down a box that stays up unanswered past the bound (nothing answers it: the operator's
// hook is gone), so that the test fails instead of hanging.
class CBoxBound : public QObject {
public:
    explicit CBoxBound(std::chrono::milliseconds bound) : m_bound(bound) { startTimer(100); }
    int takenDown = 0;

protected:
    void timerEvent(QTimerEvent*) override
    {
        QMessageBox* box = VisibleBox();
        const auto now = std::chrono::steady_clock::now();
        if (box != m_box) {
            m_box = box;
            m_since = now;
        } else if (box && now - m_since > m_bound) {
            ++takenDown;
            box->hide();
        }
    }

private:
    std::chrono::milliseconds m_bound;
    QPointer<QMessageBox> m_box;
    std::chrono::steady_clock::time_point m_since;
};

// The operator: Cancel on the sonar's box, Yes to Close's own question. A box still up long
// after its click is taken down by force, which only a refused closing needs.
class COperator {
public:
    std::atomic<bool> forced{false};
    std::vector<std::string> shown;

    void Install()
    {
        platform::SetBeforeMessageBox([this] { QTimer::singleShot(20, &m_scope, [this] { Answer(); }); });
    }

private:
    void Answer()
    {
        QMessageBox* box = VisibleBox();
        if (!box) {
            ADD_FAILURE() << "no box in sight";
            return;
        }
        shown.push_back(box->text().toStdString());
        const bool sonars = box->text().startsWith("The TCU");
        QAbstractButton* button = box->button(sonars ? QMessageBox::Cancel : QMessageBox::Yes);
        if (!button)
            button = box->buttons().value(0);
        QPointer<QMessageBox> clicked(box);
        if (button)
            button->click();
        QTimer::singleShot(3000, &m_scope, [clicked, this] {
            if (clicked && clicked->isVisible()) {
                forced = true;
                clicked->hide();
            }
        });
    }
    QObject m_scope;   // the answers to come go with it
};

struct QtBoxes {
    QtBoxes() { InstallQtDialogs(); }
    ~QtBoxes()
    {
        platform::SetBeforeMessageBox({});
        testsupport::InstallScriptedDialogs();
    }
};

} // namespace

TEST(BoxDuringDrawnWait, OpenedByATimerOrASendIsAnsweredAndTheWaitEnds)
{
    for (const bool bySend : {false, true}) {
        SCOPED_TRACE(bySend ? "opened by a send" : "opened by a timer");
        QtBoxes boxes;
        CBoxOpener opener;
        std::atomic<bool> forced{false};
        QObject scope;   // the answers below go with it
        // The operator presses Cancel once the box is up; if it is still up long after, it is
        // taken down by force, which only a refused closing needs.
        platform::SetBeforeMessageBox([&forced, &scope] {
            QTimer::singleShot(20, &scope, [] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                box->button(QMessageBox::Cancel)->click();
            });
            QTimer::singleShot(3000, &scope, [&forced] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    forced = true;
                    box->hide();
                }
            });
        });

        CThread disk;
        std::atomic<bool> sawAnswer{false};
        ASSERT_TRUE(disk.Start([&] {
            if (bySend) {
                opener.SendMessage(WM_OPEN_BOX, 0, 0);
            }
            // Bounded, so that a wait that never opens the box fails instead of hanging.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!opener.answered.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            sawAnswer = opener.answered.load();
        }));
        if (!bySend)
            opener.SetTimer(1, 1);

        ASSERT_TRUE(WaitForThreadEndDrawn(disk));
        EXPECT_TRUE(sawAnswer.load());
        EXPECT_FALSE(forced.load()) << "the box's own answer could not close it";
        EXPECT_EQ(opener.answer.load(), platform::IDCANCEL);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

namespace {

// The survey documents as the disk takes them, but for the one write armed, which the disk
// holds until the operator has answered the box opened meanwhile: a disk exactly as slow as
// the operator.
class CHeldDisk : public IDocumentDestination {
public:
    std::atomic<bool> armed{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> heldOut{false};   // released by the bound, not by the answer
    std::function<void()> onHold;       // on the disk's thread, as the hold begins

    void Release()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            released_ = true;
        }
        wake_.notify_all();
    }

    bool Write(CSurvey& document, const xmldoc::Landing& landing, int* error) override
    {
        if (armed.exchange(false)) {
            holding = true;
            if (onHold)
                onHold();
            std::unique_lock<std::mutex> guard(lock_);
            // Bounded, so that a box that cannot be answered fails the test rather than hangs it.
            if (!wake_.wait_for(guard, std::chrono::seconds(10), [this] { return released_; }))
                heldOut = true;
            released_ = false;
            holding = false;
        }
        return DiskDocuments().Write(document, landing, error);
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool released_ = false;
};

} // namespace

// The frame's own File > New and File > Close, their documents held on the disk: a box opened
// meanwhile by a window timer or by a message from another thread is answered by a click, and
// the command ends as it would have without the box.
TEST(BoxDuringDrawnWait, DuringNewAndCloseIsAnsweredAndTheCommandsEnd)
{
    testsupport::TempDir tmp;
    testsupport::Dialogs().Clear();
    const testsupport::FreshDocumentsFolder documents(tmp.path());
    CHeldDisk disk;
    auto frame = std::make_unique<CMainFrame>(disk);
    SetMainWindow(frame.get());
    // Cleared before the frame goes however the test ends, so that no later test finds it.
    struct ForgetMainWindow {
        ~ForgetMainWindow() { SetMainWindow(nullptr); }
    } forget;
    ASSERT_TRUE(frame->Create());
    frame->ActivateFrame();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));
    CSurveyDataManager& dm = frame->SurveyDataManager();

    QtBoxes boxes;
    QObject scope;
    COperator op;
    op.Install();
    // The hook is the test's own from here: the frame's start-up, its splash going half a second
    // after, leaves it as it is.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return frame->GetSplash() == nullptr; }, 5000));
    CBoxBound bound(std::chrono::seconds(5));
    auto command = [&](UINT id) {
        QAction* action = frame->FindCommand(id);
        ASSERT_TRUE(action && action->isEnabled());
        action->trigger();
    };

    for (const bool bySend : {false, true}) {
        SCOPED_TRACE(bySend ? "opened by a send" : "opened by a timer");
        // A sonar manager's service timer ticking all along, or a message from the disk's thread.
        CBoxOpener opener([&disk] { return disk.holding.load(); }, [&disk] { disk.Release(); });
        disk.onHold = bySend ? std::function<void()>([&opener] { opener.SendMessage(WM_OPEN_BOX, 0, 0); })
                             : std::function<void()>();
        const std::string name = bySend ? "SENT" : "TIMED";
        for (const UINT id : {UINT(ID_FILE_NEW), UINT(ID_FILE_CLOSE_SURVEY)}) {
            SCOPED_TRACE(id == ID_FILE_NEW ? "New" : "Close");
            op.shown.clear();
            opener.answer = 0;
            disk.armed = true;
            if (!bySend)
                opener.SetTimer(1, 5);
            if (id == ID_FILE_NEW) {
                QTimer::singleShot(0, &scope, [name] {
                    auto* dlg = dynamic_cast<CNewSurveyDlg*>(QApplication::activeModalWidget());
                    ASSERT_NE(dlg, nullptr);
                    dlg->findChild<QLineEdit*>(QString::number(IDC_NEW_SURVEY_SURVEYNAME))
                        ->setText(QString::fromStdString(name));
                    dlg->findChild<QPushButton*>("1")->click();
                });
            }
            command(id);

            ASSERT_EQ(bound.takenDown, 0) << "a box was left unanswered";
            EXPECT_FALSE(disk.armed.load()) << "the document was never written";
            ASSERT_FALSE(disk.heldOut.exchange(false)) << "the box was never answered";
            ASSERT_FALSE(op.forced.exchange(false)) << "the box's own answer could not close it";
            EXPECT_EQ(opener.answer.load(), platform::IDCANCEL);
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
            ASSERT_FALSE(op.shown.empty());
            EXPECT_EQ(op.shown.back(), "The TCU was disconnected.");
            if (id == ID_FILE_NEW) {
                EXPECT_EQ(frame->windowTitle().toStdString(), "Ondrell Survey - created \"" + name + ".xvy\"");
                EXPECT_TRUE(dm.IsRecording());
            }
            opener.KillTimer(1);
        }
        disk.onHold = nullptr;
        EXPECT_EQ(opener.opened.load(), 2);
        // Both documents landed, the last one the survey as closed.
        const fs::path folder = tmp / "Documents" / "My Sonar Data" / name;
        EXPECT_TRUE(fs::is_regular_file(folder / (name + ".xvy")));
        EXPECT_EQ(dm.GetSourceType(), SourceType::None);
        EXPECT_EQ(frame->windowTitle().toStdString(), "Ondrell Survey - no survey open");
    }

    frame->SendMessage(WM_CLOSE);
    EXPECT_TRUE(frame->IsWindowDestroyed());
    frame.reset();
    SetMainWindow(nullptr);
    testsupport::Dialogs().Clear();
}
