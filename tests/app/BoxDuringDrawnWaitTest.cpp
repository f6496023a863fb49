// A box that the interface thread opens while it waits for a disk thread (New and Close wait so
// for the survey's first and last document): the program's own Qt box, through the replaceable
// message-box function, answered by its button; the box closes and the wait ends. A box that
// could not close would hold the wait for ever: here it is taken down after a bound instead, and
// the test fails.
#include "app/kit/QtDialogs.h"
#include "platform/MessageBox.h"
#include "platform/Wnd.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr UINT WM_OPEN_BOX = WM_USER + 77;

// Opens a box from a window timer or from a message sent by another thread, as the sonar
// managers' service timers and the helm's questions do.
class CBoxOpener : public CWnd {
public:
    std::atomic<int> answer{0};
    std::atomic<bool> answered{false};

    CBoxOpener() { CreateHandle(); }
    ~CBoxOpener() override { DestroyHandle(); }

protected:
    void OnTimer(UINT_PTR id) override
    {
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
        answer = platform::AfxMessageBox("The TCU was disconnected.", platform::MB_OKCANCEL | platform::MB_ICONWARNING);
        answered = true;
    }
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
