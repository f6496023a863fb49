// Waterfall View 2 in its docking bar on the offscreen platform: docked, undocked and restored
// from a saved layout with its row heights; following View 1 or playing on its own clock
// (timers driven by hand), its status panes, marker jumps and the Jump to Time dialog.
#include "waterfall/WaterfallControlBar.h"
#include "waterfall/WaterfallFrame.h"

#include "app/kit/FixedHeightSplitterWnd.h"
#include "data/SonarElement.h"
#include "events/Marker.h"
#include "platform/Registry.h"
#include "recording/DataManager.h"
#include "recording/JumpToTimeDlg.h"
#include "res/Resource.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"
#include "waterfall/AModeView.h"
#include "waterfall/RangeRulerView.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/WaterfallView.h"
#include "ViewFixture.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QLayout>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using surveybuild::CSyntheticSurvey;
using viewtest::CMainStub;

namespace {

// The settings stub that also answers View 1's displayed position and element.
class CMainWithPosition : public CMainStub {
public:
    int index = 1;
    CSonarElement* element = nullptr;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_VORN_GETPLAYBACKELEMENT)
            return reinterpret_cast<LRESULT>(element);
        if (msg == WM_VORN_GETPLAYBACKINDEX)
            return index;
        return CMainStub::WindowProc(msg, wParam, lParam);
    }
};

class WaterfallFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The layout the frame loads, as on a first start, whatever an earlier test stored.
        platform::Registry::DeleteKey("SlaveView");
        platform::Registry::DeleteKey("Test");
        platform::Registry::DeleteValue("MainView", "AModeVisible");
        platform::Registry::DeleteValue("MainView", "RangeRulerVisible");
        SetMainWindow(&main);
        main.features[1].SyncWithMaster = true;
    }
    void TearDown() override
    {
        CJumpToTimeDlg::SetRunner(nullptr);
        SetMainWindow(nullptr);
    }

    // A host frame with the bar docked and shown.
    struct Host {
        std::unique_ptr<QMainWindow> window = std::make_unique<QMainWindow>();
        CWaterfallControlBar* bar = nullptr;
    };
    Host MakeHost()
    {
        Host h;
        CAutoHideArea::Install(h.window.get());
        h.window->setCentralWidget(new QWidget);
        h.bar = new CWaterfallControlBar;
        EXPECT_TRUE(h.bar->Create(h.window.get()));
        h.bar->show();
        h.window->resize(900, 700);
        h.window->show();
        QApplication::processEvents();
        return h;
    }

    bool OpenSurvey()
    {
        CSyntheticSurvey survey;
        survey.Pings(40).Samples(100).Spacing(0.25);
        return survey.Open(dm, tmp / "view2.sds");
    }

    testsupport::TempDir tmp;
    CDataManager dm;
    CMainWithPosition main;
};

} // namespace

TEST_F(WaterfallFrameTest, DockedUndockedAndRestoredWithItsRowHeights)
{
    {
        Host h = MakeHost();
        CWaterfallFrame* frame = h.bar->GetFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(h.window->dockWidgetArea(h.bar), Qt::RightDockWidgetArea);
        EXPECT_TRUE(frame->GetToolBar()->IsSecondView());
        EXPECT_TRUE(frame->GetWaterfallView()->IsSecondView());
        EXPECT_TRUE(frame->GetAModeView()->IsSecondView());
        EXPECT_TRUE(frame->GetRangeRulerView()->IsSecondView());
        // The views hear the broadcasts through the bar, not by subscribing themselves.
        EXPECT_EQ(main.Count(WM_VORN_SUBSCRIBE), 0);
        // Nothing stored: both upper rows 0 pixels high, the waterfall fills the frame.
        EXPECT_EQ(frame->GetSplitter()->GetRowHeight(0), 0);
        EXPECT_EQ(frame->GetSplitter()->GetRowHeight(1), 0);
        EXPECT_GT(frame->GetSplitter()->GetRowHeight(2), 100);

        // Hidden rows first (View 1's frame hid them), then shown: the A-mode row gets at least 5.
        h.bar->SendMessage(WM_VORN_SHOWAMODE2, 0, 0);
        h.bar->SendMessage(WM_VORN_SHOWAMODE2, 1, 0);
        EXPECT_EQ(frame->GetSplitter()->GetRowHeight(1), 5);
        frame->GetSplitter()->SetRowInfo(1, 40);
        frame->GetSplitter()->RecalcLayout();
        h.bar->SendMessage(WM_VORN_SHOWAMODE2, 0, 0);
        EXPECT_EQ(frame->GetSplitter()->GetRowHeight(1), 0);
        EXPECT_EQ(frame->GetStoredHeight(1), 40);

        // Undocked it still relays.
        h.bar->setFloating(true);
        QApplication::processEvents();
        EXPECT_TRUE(h.bar->isFloating());
        EXPECT_EQ(h.bar->SendMessage(WM_VORN_SETCHANNELS2, 2, 0), 1);
        EXPECT_FALSE(frame->GetAModeView()->Trace().IsPortShown());
        h.bar->setFloating(false);
        h.window->addDockWidget(Qt::LeftDockWidgetArea, h.bar);
        platform::Registry::WriteString("Test", "State", h.window->saveState().toBase64().toStdString());
        // Leaving with the A-mode row hidden stores the height it had before.
    }
    EXPECT_EQ(platform::Registry::ReadDword("SlaveView", "AModeHeight", 0), 40u);
    EXPECT_GT(platform::Registry::ReadDword("SlaveView", "WaterfallHeight", 0), 100u);

    Host h = MakeHost();
    ASSERT_TRUE(h.window->restoreState(
        QByteArray::fromBase64(QByteArray::fromStdString(platform::Registry::ReadString("Test", "State", "")))));
    EXPECT_EQ(h.window->dockWidgetArea(h.bar), Qt::LeftDockWidgetArea);
    CWaterfallFrame* frame = h.bar->GetFrame();
    EXPECT_EQ(frame->GetStoredHeight(1), 40);
    EXPECT_TRUE(frame->IsAModeRowShown());   // View 1's visibility, shown by default
    EXPECT_EQ(frame->GetSplitter()->GetIdealHeight(1), 40);
}

TEST_F(WaterfallFrameTest, FollowsViewOneOrPlaysOnItsOwnClock)
{
    ASSERT_TRUE(OpenSurvey());
    Host h = MakeHost();
    CWaterfallFrame* frame = h.bar->GetFrame();
    h.bar->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);

    // Synced: View 1's position goes to the views and to the main frame as View 2's.
    CSonarElement* e = dm.GetSonarElement(7);
    h.bar->SendMessage(WM_VORN_PLAYBACKPOSITION, 7, reinterpret_cast<LPARAM>(e));
    EXPECT_EQ(frame->GetAModeView()->GetElement(), e);
    EXPECT_EQ(frame->GetRangeRulerView()->GetElement(), e);
    ASSERT_NE(main.Last(WM_VORN_PLAYBACKPOSITION2), nullptr);
    EXPECT_EQ(main.Last(WM_VORN_PLAYBACKPOSITION2)->wParam, 7u);
    EXPECT_EQ(frame->SendMessage(WM_VORN_GETPLAYBACKINDEX2, 0, 0), 7);
    frame->UpdateStatusBar();
    EXPECT_EQ(frame->Pane(59155)->text(), "Synced");
    EXPECT_EQ(frame->Pane(32899)->text(), "PORT: 400 kHz");
    EXPECT_EQ(frame->Pane(32901)->text(), "Range 50.0 m Delay: 0.0 m");
    // No pane runs into the next, also when their texts are wider than the bar.
    QFont large = frame->statusBar()->font();
    large.setPointSize(large.pointSize() * 2);
    for (UINT id : CWaterfallFrame::kPaneIds)
        frame->Pane(id)->setFont(large);
    frame->UpdateStatusBar();
    // The larger minimum reaches the bar's window level by level.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
    }
    const UINT paneOrder[5] = {59155, 32899, 32901, 32900, 32902};
    for (int i = 0; i < 5; ++i) {
        QLabel* pane = frame->Pane(paneOrder[i]);
        ASSERT_NE(pane, nullptr);
        if (i > 0) {
            EXPECT_LT(frame->Pane(paneOrder[i - 1])->geometry().right(), pane->geometry().left()) << i;
        }
    }
    EXPECT_FALSE(frame->GetToolBar()->FindAction(ID_PLAYBACK_FAST_FORWARD)->isEnabled());
    // The wheel and the playback commands do nothing while synced.
    h.bar->SendMessage(WM_VORN_WHEELSPEED, MAKEWPARAM(0, 120), 0);
    frame->SendMessage(WM_COMMAND, ID_PLAYBACK_FAST_FORWARD, 0);
    EXPECT_EQ(frame->Playback().GetPlaybackSpeed(), 0);

    // On its own clock: Fast Forward three times, then three 99 ms steps.
    CWaterfallFeatureSettings free = main.features[1];
    free.SyncWithMaster = false;
    h.bar->SendMessage(WM_VORN_SETWATERFALLFEATURESETTINGS2, reinterpret_cast<WPARAM>(&free), 0);
    EXPECT_TRUE(frame->GetToolBar()->FindAction(ID_PLAYBACK_FAST_FORWARD)->isEnabled());
    for (int i = 0; i < 3; ++i)
        frame->SendMessage(WM_COMMAND, ID_PLAYBACK_FAST_FORWARD, 0);
    for (int i = 0; i < 3; ++i)
        DispatchToWindow(frame, WM_TIMER, CWaterfallFrame::kStepTimer, 0);
    EXPECT_EQ(frame->Playback().GetPosition(), 16);
    EXPECT_EQ(main.Last(WM_VORN_PLAYBACKPOSITION2)->wParam, 16u);
    frame->UpdateStatusBar();
    EXPECT_EQ(frame->Pane(59155)->text(), "3X FORWARD");
    // View 1 moving no longer moves it; a pause stops the steps.
    h.bar->SendMessage(WM_VORN_PLAYBACKPOSITION, 2, reinterpret_cast<LPARAM>(dm.GetSonarElement(2)));
    EXPECT_EQ(frame->Playback().GetPosition(), 16);
    h.bar->SendMessage(WM_VORN_PAUSEPLAYBACK, 1, 1);
    DispatchToWindow(frame, WM_TIMER, CWaterfallFrame::kStepTimer, 0);
    EXPECT_EQ(frame->Playback().GetPosition(), 16);
    h.bar->SendMessage(WM_VORN_PAUSEPLAYBACK, 0, 1);

    // A wheel notch and its decay on the 250 ms timer.
    h.bar->SendMessage(WM_VORN_WHEELSPEED, MAKEWPARAM(0, 120), 0);
    EXPECT_EQ(frame->Playback().GetPlaybackSpeed(), 13);
    DispatchToWindow(frame, WM_TIMER, CWaterfallFrame::kDecayTimer, 0);
    DispatchToWindow(frame, WM_TIMER, CWaterfallFrame::kDecayTimer, 0);
    EXPECT_EQ(frame->Playback().GetPlaybackSpeed(), 3);
    EXPECT_FALSE(frame->Playback().IsWheelActive());

    // A new marker: 3 m wide on pings 0.25 m apart moves the view 12 pings past it.
    TMarker marker;
    marker.SonarElementIndex = 10;
    marker.Height = 0.5;
    marker.Width = 3.0;
    h.bar->SendMessage(WM_VORN_MARKEREVENT_ADD, reinterpret_cast<WPARAM>(&marker), 0);
    EXPECT_EQ(frame->Playback().GetPosition(), 22);
    EXPECT_EQ(frame->GetAModeView()->GetElement(), dm.GetSonarElement(22));

    // Jump To: the dialog starts at View 1's displayed ping; a time past the end goes to the first.
    main.element = dm.GetSonarElement(20);
    double shown = -1;
    CJumpToTimeDlg::SetRunner([&](CJumpToTimeDlg& dialog) {
        shown = dialog.GetTimeSeconds();
        dialog.SetTimeSeconds(dialog.GetTimeSeconds() + 1.0);
        return CJumpToTimeDlg::IDOK;
    });
    frame->SendMessage(WM_COMMAND, ID_PLAYBACK_JUMP_TO, 0);
    EXPECT_EQ(shown, std::floor(main.element->pingTime - dm.GetFirstSyncTime()));
    // One second on at ten pings a second.
    EXPECT_NEAR(frame->Playback().GetPosition(), 29, 1);
    EXPECT_TRUE(frame->JumpToTime(1e9));
    EXPECT_EQ(frame->Playback().GetPosition(), 0);

    // Home: View 1's position.
    frame->SendMessage(WM_COMMAND, ID_PLAYBACK_HOME, 0);
    EXPECT_EQ(frame->Playback().GetPosition(), 1);

    // A closed survey forgets the position.
    h.bar->SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    EXPECT_EQ(frame->Playback().GetPosition(), -1);
    EXPECT_FALSE(frame->SetPlaybackPosition(3));
}

TEST(JumpToTimeDlgTest, SplitsAndClampsTheTime)
{
    CJumpToTimeDlg dialog;
    dialog.SetTimeSeconds(3725.9);
    EXPECT_EQ(dialog.Edit(0)->text(), "01");
    EXPECT_EQ(dialog.Edit(1)->text(), "02");
    EXPECT_EQ(dialog.Edit(2)->text(), "05");
    EXPECT_EQ(dialog.GetTimeSeconds(), 3725.0);
    const struct {
        int edit;
        const char* text;
        double seconds;
    } typed[] = {{1, "75", 3600 + 59 * 60 + 5}, {2, "abc", 3600 + 59 * 60}, {0, "100", 360000 + 59 * 60},
                 {1, "-4", 360000}};
    for (const auto& t : typed) {
        dialog.Edit(t.edit)->setText(t.text);
        emit dialog.Edit(t.edit)->textEdited(t.text);
        EXPECT_EQ(dialog.GetTimeSeconds(), t.seconds) << t.text;
    }
    dialog.SetTimeSeconds(-5);
    EXPECT_EQ(dialog.GetTimeSeconds(), 0.0);
}
