// The main frame on the offscreen platform: creation and its subscribers, the bars' first
// layout, the choice between stored settings and defaults, the saved layout, start-up
// completion, the timers, advanced mode, the view rows and shut-down.
#include "FrameFixture.h"
#include "io/IoTestSupport.h"

#include "app/kit/AdvancedModeDlg.h"
#include "app/kit/DockingBar.h"
#include "app/kit/FixedHeightSplitterWnd.h"
#include "app/MainFrame.h"
#include "app/MainMenuBar.h"
#include "contacts/ContactsWindow.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/kit/SettingsPage.h"
#include "app/SimpleSplashWnd.h"
#include "app/StatusDlg.h"
#include "app/kit/VORNPropSheet.h"
#include "events/EventControlBar.h"
#include "events/MarkerDlg.h"
#include "io/DatagramLoss.h"
#include "navigation/MagInputManager.h"
#include "navigation/NMEAManager.h"
#include "plan/HelmWindow.h"
#include "platform/Clock.h"
#include "recording/FileControlDlg.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/SonarManagerSettings.h"
#include "sonar/SonarManager.h"
#include "sonar/ControlDlg.h"
#include "sonar/ExtStatusDlg.h"
#include "waterfall/AModeView.h"
#include "waterfall/SignalStatisticsDlg.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/RangeRulerView.h"
#include "waterfall/WaterfallView.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <set>

using frametest::ClearFrameRegistry;
using frametest::CProbe;
using testsupport::Dialogs;
using testsupport::WaitUntil;

namespace {

// Drives the real main frame, without a display, through creation, start-up, use and close, and
// checks what an operator or a subscriber would notice. The fixture owns a single frame at a time:
// Make() creates it, MakeStarted() also activates it and waits until the splash window is gone.
// Tests then act through window messages, menu commands or clicks, and read back widgets, the
// registry, the recorded dialogs and the messages a subscribed probe received. The registry and
// the dialog script are shared by all tests, so stored values and answers must be in place before
// the frame that uses them is created, and the fixture clears both around each test. A second
// Make() inside one test plays the next program start on what the first run stored.
constexpr const char* kReady =
    "Ondrell Survey - Ready for action.  Use the File menu to Create a New Survey, Open a Survey, or Append Data";

// Records the splash window's progress text at each of its paints.
class CSplashRecorder : public QObject {
public:
    // Neighbouring entries always differ: a repaint with an unchanged text adds nothing, but a
    // text that returns after another one is recorded again.
    std::vector<std::string> texts;
    // The filter sits on the application because the splash window does not exist yet at this
    // point. The recorder must therefore be constructed before the frame is created, or the first
    // texts are missed.
    CSplashRecorder() { qApp->installEventFilter(this); }
    ~CSplashRecorder() override { qApp->removeEventFilter(this); }

protected:
    // Reads the text when a paint event is delivered, so a text that was set but replaced before
    // any paint is not recorded. That makes the list proof of what could be seen, not only of what
    // was set.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            if (auto* splash = dynamic_cast<CSimpleSplashWnd*>(watched))
                if (texts.empty() || texts.back() != splash->GetStatusText())
                    texts.push_back(splash->GetStatusText());
        // False lets the event go on to its widget; true would swallow it and the splash window
        // would never paint.
        return false;
    }
};

// A subscriber that notes its place in a broadcast.
class COrderProbe : public CWnd {
public:
    // Shared by all probes of a test and owned by the test; it must outlive them, since each
    // delivery appends to it.
    std::vector<int>* order;
    int index;
    COrderProbe(std::vector<int>* o, int i) : order(o), index(i) { CreateHandle(); }
    ~COrderProbe() override { DestroyHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM, LPARAM) override
    {
        // Only the test's own message number counts, so frame traffic that reaches the probe
        // meanwhile cannot disturb the recorded order.
        if (msg == WM_USER + 1)
            order->push_back(index);
        return 0;
    }
};

// Hands over the bare address of the data manager. A manager that does not belong to the frame has
// to be detached again with a zero wParam before it goes out of scope, because the fixture
// destroys the frame only after the test body has ended.
void Attach(CMainFrame& frame, CDataManager* dm)
{
    frame.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(dm), 0);
}

// Test bodies hold references into the frame, while the fixture keeps the frame itself. Locals of
// a test are gone before TearDown() runs, so a probe or data manager on the stack must be
// unsubscribed or detached by the test.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts from a known registry even if an earlier test left values behind; otherwise a
        // stored layout or setting would replace the defaults that many tests expect.
        ClearFrameRegistry();
        Dialogs().Clear();
    }
    void TearDown() override
    {
        // The frame goes first, while the hooks and the registry are still as the test set them,
        // so nothing it does on destruction can write to a registry that was already cleared.
        frame_.reset();
        // Both hooks are static and would stay in force for the next test; the restart launcher
        // captures locals of its test by reference, which no longer exist by now.
        CMainFrame::SetShiftKeyQuery({});
        CMainFrame::SetRestartLauncher({});
        Dialogs().Clear();
        ClearFrameRegistry();
    }

    // Destroys the previous frame and creates the next one, so every reference or pointer taken
    // from an earlier frame is invalid after the call. Creation is checked with EXPECT because the
    // ASSERT macros need a function that returns void.
    CMainFrame& Make()
    {
        // Without this the new frame would be constructed while the old one is still alive, since
        // an assignment to the pointer destroys the old object last.
        frame_.reset();
        frame_ = std::make_unique<CMainFrame>();
        // The frame is registered as main window before Create(), so that code run during creation
        // already finds it.
        SetMainWindow(frame_.get());
        EXPECT_TRUE(frame_->Create());
        return *frame_;
    }

    // A frame as the program shows it, through the end of start-up.
    CMainFrame& MakeStarted()
    {
        CMainFrame& f = Make();
        f.ActivateFrame();
        // Both conditions are needed: initialisation ends first and the splash window stays a
        // little longer. The wait runs for at most 5000 ms and then records a failure.
        EXPECT_TRUE(WaitUntil([&] { return !f.IsInitialising() && !f.GetSplash(); }, 5000));
        return f;
    }

    // Looks in the current frame, so a frame must have been made; after a second Make() the same
    // id gives the new frame's bar.
    CDockingBar* Bar(UINT id) const { return frame_->FindBar(id); }

    std::unique_ptr<CMainFrame> frame_;
};

} // namespace

TEST_F(FrameTest, CreationShowsItsProgressAndSubscribesFourteenWindowsInOrder)
{
    // Has to stand before Make(), because the progress texts are painted inside it.
    CSplashRecorder splash;
    CMainFrame& f = Make();
    const std::vector<std::string> expected = {
        "Creating Waterfall View 1 Menu Bar", "Creating Waterfall View 1 Tool Bar",
        "Creating Waterfall View 1 Status Bar", "Creating Waterfall View 2", "Creating Navigation Plotter",
        "Creating Range and Bearing Window", "Creating Layback Window", "Creating Event Window",
        "Creating Contacts Window", "Creating Helm Window", "Docking all windows and control bars",
        "Setup settings window", "Loading NMEA Manager",
        "Loading Magnetometer Manager", "Loading Data Output Manager", "Sending general messages",
        "Subscribing windows", "Initialization countdown..."};
    std::vector<std::string> progress = splash.texts;
    // The opening text is accepted but not required, as it depends on whether the splash window
    // was painted before the first progress step. Every later text must match exactly and in
    // order.
    if (!progress.empty() && progress.front() == "Initializing ...")
        progress.erase(progress.begin());
    EXPECT_EQ(progress, expected);

    EXPECT_EQ(f.windowTitle().toStdString(), kReady);
    EXPECT_TRUE(f.IsInitialising());
    ASSERT_NE(f.GetSettingsWindow(), nullptr);
    EXPECT_TRUE(f.GetSettingsWindow()->HasWindow());

    // Two managers, the frame's fourteen windows, then Waterfall View 1, its A-mode and its range
    // ruler (at their initial update).
    CSubscriberList& list = f.Router().Subscribers();
    // 2 managers + 14 frame windows + 3 views = 19. Code that adds or drops a subscriber has to
    // change this number and the one in the test of the unreadable layout.
    EXPECT_EQ(list.GetCount(), 19);
    EXPECT_TRUE(list.Contains(f.GetAModeView()));
    EXPECT_TRUE(list.Contains(f.GetRangeRulerView()));
    EXPECT_TRUE(list.Contains(f.GetWaterfallView()));
    EXPECT_TRUE(list.Contains(f.GetNMEAManager()));
    EXPECT_TRUE(list.Contains(f.GetMagInputManager()));
    const std::vector<CWnd*> windows = f.FrameSubscribers();
    ASSERT_EQ(windows.size(), 14u);
    const std::vector<CWnd*> named = {f.GetMenuBar(),
                                      f.GetSonarControlWindow(),
                                      f.GetStatusWindow(),
                                      Bar(ID_VIEW_IMAGE_ADJUSTMENT),
                                      f.GetSignalStatisticsWindow(),
                                      f.GetWaterfallToolbar(),
                                      f.GetFileControlWindow(),
                                      Bar(ID_VIEW_WATERFALL2),
                                      Bar(ID_VIEW_PLOTTER),
                                      Bar(ID_VIEW_RANGE_BEARING),
                                      Bar(ID_VIEW_LAYBACK),
                                      Bar(ID_VIEW_EVENTS),
                                      f.GetHelmWindow(),
                                      f.GetContactsWindow()};
    // Compares addresses position by position, so two windows that swap places fail even though
    // both are subscribed.
    EXPECT_EQ(windows, named);
    // Each window's slot, in the order subscribed: a probe takes each freed slot in turn and
    // the broadcast visits them in slot order.
    std::vector<int> order;
    // The probes are held by pointer because the subscriber list keeps their addresses; objects
    // stored directly in a growing vector would move.
    std::vector<std::unique_ptr<COrderProbe>> probes;
    for (int i = 0; i < 14; ++i) {
        ASSERT_NE(windows[static_cast<std::size_t>(i)], nullptr) << i;
        ASSERT_TRUE(list.Contains(windows[static_cast<std::size_t>(i)])) << i;
        probes.push_back(std::make_unique<COrderProbe>(&order, i));
    }
    // Windows leave from last to first while probes arrive from 0 upwards. At i = 13 probe 0 takes
    // the slot of window 13, and at i = 0 probe 13 takes the slot of window 0.
    for (int i = 13; i >= 0; --i) {
        list.Unsubscribe(windows[static_cast<std::size_t>(i)]);
        list.Subscribe(probes[static_cast<std::size_t>(13 - i)].get());
    }
    list.SendToAll(WM_USER + 1, 0, 0);
    // Slot order starts at window 0, which now holds probe 13, so the indices must fall from 13 to
    // 0. If the windows had been subscribed in another order, the freed slots would lie
    // differently and the sequence would break.
    EXPECT_EQ(order, (std::vector<int>{13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
    // The probes die with this test body while the list lives on in the frame until TearDown(), so
    // they must be taken out here.
    for (auto& p : probes)
        list.Unsubscribe(p.get());
}

// Walks one table twice: first through the edge buttons, then through the menu commands. Each pass
// leaves every bar closed, which the following pass relies on.
TEST_F(FrameTest, BarsStartInTheirFirstLayout)
{
    CMainFrame& f = Make();
    f.ActivateFrame();
    const struct {
        UINT id;
        const char* caption;
        Qt::DockWidgetArea area;
        // True for a bar that has a button at its edge of the frame, false for one that is simply
        // hidden.
        bool autoHide;
    } bars[] = {
        {ID_VIEW_WATERFALL2, "Waterfall View 2", Qt::RightDockWidgetArea, true},
        {ID_VIEW_PLOTTER, "Navigation Plotter", Qt::RightDockWidgetArea, true},
        {ID_VIEW_IMAGE_ADJUSTMENT, "Image Adjustment Window", Qt::BottomDockWidgetArea, true},
        {ID_VIEW_SONAR_CONTROL, "Sonar Control Window", Qt::LeftDockWidgetArea, true},
        {ID_VIEW_FILE_CONTROL, "File Control Window", Qt::LeftDockWidgetArea, false},
        {ID_VIEW_STATUS_WINDOW, "Status Window", Qt::LeftDockWidgetArea, false},
        {ID_VIEW_RANGE_BEARING, "Range And Bearing Window", Qt::TopDockWidgetArea, true},
        {ID_VIEW_LAYBACK, "Layback Window", Qt::LeftDockWidgetArea, true},
        {ID_VIEW_EVENTS, "Event Window", Qt::LeftDockWidgetArea, true},
        {ID_VIEW_SIGNAL_STATISTICS, "Signal Statistics Window", Qt::RightDockWidgetArea, false},
        {ID_VIEW_HELM, "Helm Window", Qt::RightDockWidgetArea, false},
        {ID_VIEW_CONTACTS, "Contacts Window", Qt::BottomDockWidgetArea, false},
    };
    for (const auto& b : bars) {
        SCOPED_TRACE(b.caption);
        CDockingBar* bar = Bar(b.id);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->windowTitle().toStdString(), b.caption);
        EXPECT_EQ(bar->GetBarId(), b.id);
        EXPECT_EQ(f.dockWidgetArea(bar), b.area);
        // Auto-hidden and hidden bars both start closed; only the first have a button.
        EXPECT_FALSE(bar->isVisible());
        CAutoHideArea* edge = CAutoHideArea::Find(&f, b.area);
        ASSERT_NE(edge, nullptr);
        QToolButton* button = edge->ButtonFor(bar);
        // One comparison covers both directions: a missing button on an auto-hidden bar fails, and
        // so does a button on a hidden one.
        EXPECT_EQ(button != nullptr, b.autoHide);
        if (button) {
            // The first click opens the bar and the second closes it again, so the bar is back in
            // its starting state for the menu pass.
            button->click();
            EXPECT_TRUE(bar->isVisible());
            button->click();
            EXPECT_FALSE(bar->isVisible());
        }
    }
    // The hosted windows have their captions and template ids.
    EXPECT_EQ(Bar(ID_VIEW_SONAR_CONTROL)->widget(), f.GetSonarControlWindow());
    EXPECT_EQ(Bar(ID_VIEW_STATUS_WINDOW)->widget(), f.GetStatusWindow());
    EXPECT_EQ(f.GetWaterfallToolbar()->windowTitle(), "Waterfall Toolbar");
    EXPECT_EQ(f.toolBarArea(f.GetWaterfallToolbar()), Qt::TopToolBarArea);
    EXPECT_TRUE(f.GetWaterfallToolbar()->isVisible());
    EXPECT_EQ(f.GetWaterfallView()->GetToolBar(), f.GetWaterfallToolbar());
    // A relayed message reaches the window a bar hosts.
    CMarkerDlg* marker = static_cast<CEventControlBar*>(Bar(ID_VIEW_EVENTS))->GetMarkerDlg();
    // A wParam of 1 switches advanced mode on. The marker dialog is a child of the event bar and
    // not in the frame's subscriber list checked above, so the bar has to pass the message on.
    f.SendMessage(WM_VORN_SETADVANCEDMODE, 1, 0);
    EXPECT_TRUE(marker->IsAdvancedMode());
    // The View menu shows and hides every bar by its id.
    for (const auto& b : bars) {
        QAction* toggle = f.FindCommand(b.id);
        ASSERT_NE(toggle, nullptr) << b.caption;
        EXPECT_TRUE(toggle->isEnabled());
        // The same command both shows and hides. The bar is closed at this point, so the first
        // call must open it and the second must close it.
        f.OnCommand(b.id);
        EXPECT_TRUE(Bar(b.id)->isVisible()) << b.caption;
        f.OnCommand(b.id);
        EXPECT_FALSE(Bar(b.id)->isVisible()) << b.caption;
    }
    // Unlike the bars, the toolbar starts visible, so a single command has to hide it.
    f.OnCommand(IDR_WATERFALL_TOOLBAR);
    EXPECT_FALSE(f.GetWaterfallToolbar()->isVisible());
}

// Uses three program runs: the first stores a layout and a setting, the second proves that both
// really come back, and only then does the third show that the flag overrides them. Without the
// second run, a frame that never restored anything would pass too.
TEST_F(FrameTest, ResetDefaultsAppliesTheFrameDefaultsAndSkipsTheSavedLayout)
{
    // A run that leaves a layout with the status window shown and stored settings.
    {
        CMainFrame& f = MakeStarted();
        Bar(ID_VIEW_STATUS_WINDOW)->show();
        // 444 is chosen because it differs from the default of 300 that the last run expects, so
        // the two sources cannot be confused.
        f.Router().ZoomSettings(0).ZoomSize = 444;
        f.Router().ZoomSettings(0).Save();
        // Closing writes the layout, so the status window must be shown before this call to be
        // part of what the next run restores.
        f.OnClose();
        ASSERT_TRUE(f.IsWindowDestroyed());
    }
    {
        CMainFrame& f = Make();
        EXPECT_TRUE(f.IsLayoutRestored());
        EXPECT_EQ(f.Router().ZoomSettings(0).ZoomSize, 444);
        f.ActivateFrame();
        EXPECT_TRUE(Bar(ID_VIEW_STATUS_WINDOW)->isVisible());
    }

    // Set after the second run has been made, so that only the third start sees it.
    platform::Registry::WriteDword("", "ResetDefaults", 1);
    CMainFrame& f = Make();
    f.ActivateFrame();
    EXPECT_FALSE(f.IsLayoutRestored());
    EXPECT_FALSE(Bar(ID_VIEW_STATUS_WINDOW)->isVisible());
    EXPECT_EQ(f.Router().ZoomSettings(0).ZoomSize, 300);
    EXPECT_DOUBLE_EQ(f.Router().ZellTowedSettings().HFRange, 30.0);
    EXPECT_EQ(f.Router().UnitSettings().GetDistanceDisplayUnit(), UNIT_METERS);
    // The flag works once: the start that honours it writes it back to 0. The fallback of 9 tells
    // a stored 0 from a value that is absent.
    EXPECT_EQ(platform::Registry::ReadDword("", "ResetDefaults", 9), 0u);
    EXPECT_TRUE(Dialogs().messages.empty());
}

TEST_F(FrameTest, FloatingBarsComeBackAboveTheFrame)
{
    {
        CMainFrame& f = MakeStarted();
        // The first run leaves the bar floating and visible in the saved layout; a docked or
        // hidden bar would not become a window of its own in the next run.
        Bar(ID_VIEW_SONAR_CONTROL)->setFloating(true);
        Bar(ID_VIEW_SONAR_CONTROL)->show();
        f.OnClose();
        ASSERT_TRUE(f.IsWindowDestroyed());
    }
    // Makes the next start create the extended status dialog, the second tool window whose
    // stacking is checked below.
    platform::Registry::WriteDword("", "Advanced Mode", 1);

    // The order in which the windows are shown decides their stacking: a tool window shown
    // before its frame ends up behind it.
    struct ShowOrder : QObject {
        // Holds one entry for each showing, so a window that was hidden and shown again appears
        // more than once.
        std::vector<QObject*> shown;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            // Only top-level windows count; child widgets get show events as well and would fill
            // the list with noise.
            if (e->type() == QEvent::Show && o->isWidgetType() && static_cast<QWidget*>(o)->isWindow())
                shown.push_back(o);
            return false;
        }
    } order;
    // Installed after the first run, so that its windows are not in the list, and before Make(),
    // so that a tool window shown early, while the frame is still being created, is.
    qApp->installEventFilter(&order);
    CMainFrame& f = Make();
    ASSERT_TRUE(f.IsLayoutRestored());
    f.ActivateFrame();
    qApp->removeEventFilter(&order);

    CDockingBar* control = Bar(ID_VIEW_SONAR_CONTROL);
    CExtStatusDlg* status = f.GetExtStatusDlg();
    ASSERT_NE(status, nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{control, status}) {
        SCOPED_TRACE(w->windowTitle().toStdString());
        EXPECT_TRUE(w->isWindow());
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->windowType(), Qt::Tool);
        // The frame must be the parent as well: a tool window without a parent would have no tie
        // to the frame in the stacking order.
        EXPECT_EQ(w->parentWidget(), &f);
        // Finds the frame's first showing; the search for the tool window then starts there. An
        // earlier showing of the tool window does no harm as long as another one follows the
        // frame's.
        const auto frameShown = std::find(order.shown.begin(), order.shown.end(), &f);
        ASSERT_NE(frameShown, order.shown.end());
        // Its last showing comes after the frame's.
        EXPECT_NE(std::find(frameShown, order.shown.end(), w), order.shown.end());
    }
}

TEST_F(FrameTest, ShiftAtStartAsksWhetherToLoadTheStoredSettings)
{
    platform::Registry::WriteDword("Zoom Settings", "Zoom Size", 444);
    platform::Registry::WriteDword("Magnetometer Settings", "Baud", 19200);
    // Stands in for the keyboard, so the test does not depend on a key being held down.
    CMainFrame::SetShiftKeyQuery([] { return true; });
    // Each pass creates a new frame on the same stored values. Answer No must give the default of
    // 300, answer Yes the stored 444.
    for (int answer : {platform::IDNO, platform::IDYES}) {
        Dialogs().Clear();
        // Queued before Make() because the question is asked during creation, before the caller
        // gets the frame back.
        Dialogs().answers.push_back(answer);
        CMainFrame& f = Make();
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text, "Load registry settings?");
        // The mask leaves only the button set, so an added icon or default button would not fail
        // the check.
        EXPECT_EQ(Dialogs().messages[0].type & platform::MB_TYPEMASK, platform::MB_YESNO);
        EXPECT_EQ(f.Router().ZoomSettings(0).ZoomSize, answer == platform::IDYES ? 444 : 300);
        // The magnetometer group comes from the registry either way.
        EXPECT_EQ(f.Router().MagnetometerSettings().Baud, 19200);
    }
}

TEST_F(FrameTest, ALayoutThatCannotBeRestoredGivesTheFirstLayoutMaximised)
{
    // A text that is no saved layout makes the restore fail, which is a different path from having
    // no stored layout.
    platform::Registry::WriteString("Bar State", "Layout", "not a layout at all");
    platform::Registry::WriteString("Bar State", "Placement", "");
    CMainFrame& f = Make();
    f.ActivateFrame();
    EXPECT_FALSE(f.IsLayoutRestored());
    EXPECT_TRUE(f.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_FALSE(Bar(ID_VIEW_STATUS_WINDOW)->isVisible());
    EXPECT_EQ(f.dockWidgetArea(Bar(ID_VIEW_PLOTTER)), Qt::RightDockWidgetArea);
    // The same number as after a normal creation: falling back to the first layout must neither
    // lose a subscriber nor add one twice.
    EXPECT_EQ(f.Router().Subscribers().GetCount(), 19);
}

TEST_F(FrameTest, StartupCompletesOnTheOneShotTimer)
{
    CMainFrame& f = Make();
    CProbe probe;
    // Subscribed before the frame is activated, so the broadcasts that end the start-up cannot be
    // missed.
    f.Router().Subscribers().Subscribe(&probe);
    f.ActivateFrame();
    ASSERT_TRUE(WaitUntil([&] { return !f.IsInitialising(); }, 3000));
    // The splash window may already have closed when the wait returns. Then there is no text left
    // to read and the expected one is put in its place, so the check cannot fail by timing alone.
    EXPECT_EQ(f.GetSplash() ? f.GetSplash()->GetStatusText() : "Done Initializing!", "Done Initializing!");
    ASSERT_TRUE(WaitUntil([&] { return probe.Count(WM_VORN_SETCHANNELS) == 1; }, 1000));
    ASSERT_NE(probe.Last(WM_VORN_SETUNITSETTINGS), nullptr);
    // The message carries an address, not a copy, so subscribers must be given the very settings
    // object the router holds.
    EXPECT_EQ(probe.Last(WM_VORN_SETUNITSETTINGS)->wParam,
              reinterpret_cast<WPARAM>(f.Router().UnitSettings().GetSettings()));
    EXPECT_EQ(probe.Last(WM_VORN_SETCHANNELS)->wParam, 3u);
    EXPECT_EQ(probe.Count(WM_VORN_SONARSETTINGSCHANGED), 1);
    // The splash window closes half a second later; the title stays without a command line.
    ASSERT_TRUE(WaitUntil([&] { return f.GetSplash() == nullptr; }, 2000));
    EXPECT_EQ(f.windowTitle().toStdString(), kReady);
    // The status and view timers run.
    EXPECT_TRUE(WaitUntil([&] { return f.GetPaneText(ID_INDICATOR_SONAR) == "Sonar NOT Connected"; }, 1000));
    EXPECT_EQ(f.GetPaneText(ID_INDICATOR_SPEED), "STOPPED");
    EXPECT_EQ(f.GetPaneColour(ID_INDICATOR_SONAR), static_cast<long long>(STATUS_RED));
    // A text posted by a worker, with its own copy, lands in the message pane.
    auto text = std::make_shared<const std::string>("Sonar data lost: SDS over UDP dropped datagrams.");
    // The message holds only a raw character pointer, so the shared owner travels with it to keep
    // the text alive until it is handled.
    ASSERT_TRUE(f.PostMessageKeeping(WM_SETMESSAGESTRING, 0, reinterpret_cast<LPARAM>(text->c_str()), text));
    // Drops the test's own reference before the message is handled; from here only the queued
    // message keeps the text alive, which is what the check below depends on.
    text.reset();
    EXPECT_TRUE(WaitUntil([&] { return f.GetPaneText(0) == "Sonar data lost: SDS over UDP dropped datagrams."; }, 1000));
    f.Router().Subscribers().Unsubscribe(&probe);
}

// Replaces the system tick with a manual one and delivers the status timer by hand, so that the
// limit of one second can be tested at its exact edge of 999 and 1000 ms.
TEST_F(FrameTest, LostSonarDataShowsItsRunningTotalsByCauseAtMostOnceASecond)
{
    CMainFrame& f = Make();
    platform::ManualTick::Set(5000000);
    platform::SetTickSource(&platform::ManualTick::Read);
    // Runs on every way out, including a failed ASSERT. Otherwise the loss watch and the frozen
    // clock would stay on for the tests that follow.
    struct Restore {
        ~Restore()
        {
            io::EndDatagramLossWatch();
            platform::SetTickSource(nullptr);
        }
    } restore;
    const auto pane = [&] { return f.GetPaneText(0).toStdString(); };
    // Moves the clock first and then calls the timer handler directly, so the handler sees the new
    // time. The time in a call is counted from the previous call, not from the start.
    const auto tick = [&](std::uint64_t ms) {
        platform::ManualTick::Advance(ms);
        DispatchToWindow(&f, WM_TIMER, ID_TIMER_STATUS_BAR, 0);
    };
    using io::DatagramLoss;
    io::BeginDatagramLossWatch();
    io::CountDatagramLoss("SDS over UDP", DatagramLoss::BrokenPacket, 1);
    const std::string notice = "Sonar data lost: SDS over UDP dropped datagrams (a packet lost a piece).";
    // The notice is waited for, not read at once, as it need not be in the pane when the counting
    // call returns.
    ASSERT_TRUE(WaitUntil([&] { return pane() == notice; }, 2000)) << pane();
    // Runs the handler without moving the clock, which fixes the start of the second that the next
    // steps measure.
    tick(0);
    io::CountDatagramLoss("SDS over UDP", DatagramLoss::SocketOverflow, 19817);
    tick(999);
    EXPECT_EQ(pane(), notice) << "the first loss's notice stays a second";
    // 999 + 1 = 1000 ms: the notice gives way to the totals, 1 broken packet + 19817 from the
    // queue = 19818.
    tick(1);
    EXPECT_EQ(pane(), "Sonar data lost: 19818 (queue 19817, ring 0, broken 1).");
    io::CountDatagramLoss("SDS over UDP", DatagramLoss::RingFull, 5);
    // Only 600 ms after the last update, so the pane must still show the old sum although 5 more
    // losses are already counted.
    tick(600);
    EXPECT_NE(pane().find(" 19818 "), std::string::npos) << pane();
    // 600 + 400 = 1000 ms since the last update, so the new sum appears: 19818 + 5 = 19823.
    tick(400);
    EXPECT_EQ(pane(), "Sonar data lost: 19823 (queue 19817, ring 5, broken 1).");
    // Totals that did not move are not put back over another message.
    f.SetStatusText("%s", "Ready");
    // Three times the limit has passed, so it is the unchanged totals, not the clock, that keep
    // the pane from being rewritten.
    tick(3000);
    EXPECT_EQ(pane(), "Ready");

    // A new recording starts from nothing: its first loss is told by its notice again.
    io::EndDatagramLossWatch();
    io::BeginDatagramLossWatch();
    io::CountDatagramLoss("TEV data", DatagramLoss::BrokenPacket, 2);
    ASSERT_TRUE(WaitUntil([&] { return pane().find("TEV data") != std::string::npos; }, 2000)) << pane();
    tick(0);
    tick(1000);
    // The sum is 2 and not 19825, which shows that beginning a new watch sets the counts of every
    // cause back to zero.
    EXPECT_EQ(pane(), "Sonar data lost: 2 (queue 0, ring 0, broken 2).");
}

// The window's first size on a 1920-pixel screen (four fifths of it): the running totals of a
// long loss, every cause with its count, are whole in the message pane beside the status
// panes, and whole in its tooltip where a wider font still cuts them.
TEST_F(FrameTest, LossTotalsAreWholeInTheMessagePaneAtTheDefaultWidth)
{
    CMainFrame& f = Make();
    f.resize(1536, 864);
    f.show();
    // Lets the pending resize and layout events run, so the pane has its final width before the
    // text is set and measured.
    QApplication::processEvents();
    auto* pane = f.findChild<QLabel*>("Pane0");
    ASSERT_NE(pane, nullptr);
    io::DatagramLossCounts counts;
    counts.socketOverflow = 1234567;
    counts.ringFull = 123456;
    counts.brokenPackets = 12345;
    f.SetStatusText("%s", io::DatagramLossTotals(counts).c_str());
    QApplication::processEvents();
    const QString text = pane->text();
    // The total is derived, not set: 1234567 + 123456 + 12345 = 1370368. Checking each part by
    // itself still catches a text that was cut at its end.
    for (const char* said : {"lost: 1370368", "queue 1234567", "ring 123456", "broken 12345"})
        EXPECT_TRUE(text.contains(said)) << text.toStdString();
    // Measures the text in the pane's own font against the area inside its margins. With a wider
    // font or more status panes beside it, this is the check that fails first.
    EXPECT_LE(pane->fontMetrics().horizontalAdvance(text), pane->contentsRect().width()) << text.toStdString();
    EXPECT_EQ(pane->toolTip().toStdString(), text.toStdString());
}

TEST_F(FrameTest, ACommandLineSurveyThatCannotBeOpenedNamesItInTheTitle)
{
    // Built by hand instead of through Make(), because the command line has to be set between
    // construction and Create().
    frame_ = std::make_unique<CMainFrame>();
    SetMainWindow(frame_.get());
    // The quotes keep the path together: both the folder and the file name contain a space. The
    // title must then show the file name alone, without its folder.
    frame_->SetCommandLine("\"/surveys/line one/line one.xvy\"");
    ASSERT_TRUE(frame_->Create());
    ASSERT_TRUE(WaitUntil([&] { return !frame_->IsInitialising(); }, 3000));
    EXPECT_EQ(frame_->windowTitle().toStdString(), "Ondrell Survey - failed to open \"line one.xvy\"");
}

TEST_F(FrameTest, ViewTimerStepsThroughTheAttachedSurvey)
{
    testsupport::TempDir dir;
    CDataManager dm;
    // 30 pings have the positions 0 to 29, so playback has reached the end when the position is
    // 29.
    ASSERT_TRUE(frametest::OpenPings(dm, dir / "pings.sds", 30));
    CMainFrame& f = MakeStarted();
    CProbe probe;
    f.Router().Subscribers().Subscribe(&probe);
    f.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    // The wParam is the speed factor, which the status pane shows as 10X FWD; 0 stops the clock.
    f.SendMessage(WM_VORN_SETPLAYBACKSPEED, 10, 0);
    ASSERT_TRUE(WaitUntil([&] { return f.Router().GetPlaybackPosition(0) == 29; }, 3000));
    // Several position messages are required, so a jump straight to the last ping would not pass
    // as playback.
    EXPECT_GE(probe.Count(WM_VORN_PLAYBACKPOSITION), 3);
    EXPECT_TRUE(WaitUntil([&] { return f.GetPaneText(ID_INDICATOR_SPEED) == "10X FWD"; }, 1000));
    EXPECT_TRUE(WaitUntil([&] { return f.GetPaneText(ID_INDICATOR_PORT_FREQ) == "PORT: 400 kHz"; }, 1000));
    // Up and down keys step one ping while the clock is stopped.
    f.SendMessage(WM_VORN_SETPLAYBACKSPEED, 0, 0);
    int port = 0;
    int stbd = 0;
    f.GetDisplayFrequencies(&port, &stbd);
    EXPECT_EQ(port, 400);
    EXPECT_EQ(stbd, 400);
    // Starts from values the call should never return, so an output that is left unwritten shows
    // up as -1.
    double range = -1;
    double delay = -1;
    f.GetStarboardRangeAndDelay(true, &range, &delay);
    EXPECT_DOUBLE_EQ(range, 75.0);
    EXPECT_DOUBLE_EQ(delay, 0.0);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // A real key press goes to the widget that has the focus, so the event is sent there, and to
    // the frame only when nothing has it. One step down from position 29 gives 28.
    QApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &f, &down);
    EXPECT_EQ(f.Router().GetPlaybackPosition(0), 28);
    f.Router().Subscribers().Unsubscribe(&probe);
    // The data manager is a local of this test and is destroyed before the frame, so the frame
    // must let go of it here.
    f.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
}

// Sends the same close message twice to one frame. The first answer is No and must leave
// everything untouched, so that the second, answered Yes, can still go through the whole
// shut-down.
TEST_F(FrameTest, ClosingWhileRecordingAsksAndNoKeepsEverything)
{
    testsupport::TempDir dir;
    CMainFrame& f = MakeStarted();
    CSurvey survey;
    survey.SetName("S1");
    survey.SetFolder(dir.path().string());
    CSurveyDataManager& recorder = f.SurveyDataManager();
    ASSERT_TRUE(recorder.NewSurvey(survey));
    ASSERT_TRUE(recorder.IsRecording());
    Attach(f, &recorder);
    CProbe probe;
    f.Router().Subscribers().Subscribe(&probe);

    Dialogs().answers.push_back(platform::IDNO);
    f.SendMessage(WM_CLOSE);
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "The application is recording data.  Do you really want to quit?");
    EXPECT_FALSE(f.IsClosing());
    EXPECT_FALSE(f.IsWindowDestroyed());
    EXPECT_TRUE(recorder.IsRecording());
    // The view's layout is written only once the close is certain, so its absence shows that the
    // refused close stopped before the saving began.
    EXPECT_FALSE(platform::Registry::ValueExists("MainView", "WaterfallHeight"));
    EXPECT_NE(f.GetNMEAManager(), nullptr);
    // The timers keep running.
    f.SendMessage(WM_VORN_SETPLAYBACKSPEED, 7, 0);
    EXPECT_TRUE(WaitUntil([&] { return f.GetPaneText(ID_INDICATOR_SPEED) == "7X FWD"; }, 1000));
    EXPECT_EQ(f.GetPaneText(ID_INDICATOR_GPS), "NAV NA");

    Dialogs().answers.push_back(platform::IDYES);
    // Forgets what arrived up to here, so that the sequence checked below belongs to the second
    // close alone.
    probe.received.clear();
    f.SendMessage(WM_CLOSE);
    // The list was not cleared in between: one question from the refused close and one from this
    // one make two.
    EXPECT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_TRUE(f.IsClosing());
    EXPECT_TRUE(f.IsWindowDestroyed());
    EXPECT_FALSE(recorder.IsRecording());
    // Every manager and window lost the data manager before anything was stopped.
    std::vector<std::pair<UINT, WPARAM>> detach;
    for (const auto& r : probe.received)
        if (r.msg == WM_VORN_SETDATAMANAGER || r.msg == WM_VORN_CLEARDATAMANAGER)
            detach.emplace_back(r.msg, r.wParam);
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_VORN_SETDATAMANAGER, 0}, {WM_VORN_SETDATAMANAGER, 0}, {WM_VORN_CLEARDATAMANAGER, 0}};
    // Order and number both matter: two messages that set a null data manager, then the one that
    // clears it. The probe keeps other messages too, so they are filtered out first.
    EXPECT_EQ(detach, expected);
    EXPECT_EQ(f.Router().GetDataManager(), nullptr);
    EXPECT_EQ(f.GetNMEAManager(), nullptr);
    EXPECT_EQ(f.GetMagInputManager(), nullptr);
    EXPECT_EQ(f.GetSettingsWindow(), nullptr);
    // Only the probe, which never unsubscribed, is left; from now on nothing is relayed.
    EXPECT_EQ(f.Router().Subscribers().GetCount(), 1);
    EXPECT_TRUE(platform::Registry::ValueExists("MainView", "WaterfallHeight"));
    EXPECT_TRUE(platform::Registry::ValueExists("Bar State", "Layout"));
    f.Router().Subscribers().Unsubscribe(&probe);
    // The closed router must refuse a late subscriber: it returns 0 and, as the last line shows,
    // the list stays empty.
    EXPECT_EQ(f.Router().WindowProc(WM_VORN_SUBSCRIBE, reinterpret_cast<WPARAM>(&probe), 0), 0);
    EXPECT_EQ(f.Router().WindowProc(WM_VORN_GETSONARSETTINGS, 0, 0), 0);
    EXPECT_EQ(f.Router().Subscribers().GetCount(), 0);
}

TEST_F(FrameTest, ClosingDuringPlaybackAsksNothing)
{
    testsupport::TempDir dir;
    CMainFrame& f = MakeStarted();
    // Plays from the frame's own data manager, which is not recording, so the question about
    // quitting during a recording must not come up.
    ASSERT_TRUE(frametest::OpenPings(f.SurveyDataManager(), dir / "p.sds", 5));
    Attach(f, &f.SurveyDataManager());
    // Goes through the widget's own close, the way a window manager closes a window, where the
    // recording test sends the close message.
    f.close();
    EXPECT_TRUE(Dialogs().messages.empty());
    EXPECT_TRUE(f.IsWindowDestroyed());
    EXPECT_EQ(f.SurveyDataManager().GetSonarElementCount(), 0);
}

TEST_F(FrameTest, RestartStartsTheProgramItselfThenClosesInOrder)
{
    std::vector<QString> started;
    bool launchResult = true;
    // Keeps the test from starting a real process. The result is read by reference, so one
    // launcher serves both the successful and the failing start.
    CMainFrame::SetRestartLauncher([&](const QString& program) {
        started.push_back(program);
        return launchResult;
    });
    {
        CMainFrame& f = MakeStarted();
        f.SendMessage(WM_VORN_RESTART);
        EXPECT_TRUE(f.IsWindowDestroyed());
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(started[0], QCoreApplication::applicationFilePath());
        EXPECT_TRUE(Dialogs().messages.empty());
        EXPECT_TRUE(platform::Registry::ValueExists("MainView", "AModeVisible"));
    }

    // The program cannot be started: the operator is told while the frame still runs (a box
    // raised after the last window went would never be seen), and the program stays.
    const bool quitOnLastWindow = QGuiApplication::quitOnLastWindowClosed();
    // With this on, the application would quit as soon as its last window closed, which is the
    // situation the message must come before. The former value is put back below.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    launchResult = false;
    CMainFrame& f = MakeStarted();
    f.SetQuitOnDestroy(true);
    std::vector<std::string> shown;
    bool runningWhileShown = false;
    platform::SetMessageBoxHandler([&](const std::string& text, const std::string&, unsigned) {
        shown.push_back(text);
        // Evaluated inside the handler, because the state at the moment the box is open is what
        // counts; after the call it could no longer be told.
        runningWhileShown = f.isVisible() && !f.IsWindowDestroyed() && !f.IsClosing();
        return static_cast<int>(platform::IDOK);
    });
    f.SendMessage(WM_VORN_RESTART);
    // The handler above refers to locals of this test, so the scripted one is put back before
    // anything else can open a box. That also makes the answer queued further down work again.
    testsupport::InstallScriptedDialogs();
    QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindow);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("by hand"), std::string::npos);
    EXPECT_TRUE(runningWhileShown);
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.IsWindowDestroyed());
    EXPECT_FALSE(f.IsClosing());
    // The next MakeStarted() destroys this frame, which with the flag still set would ask the
    // application to quit in the middle of the test.
    f.SetQuitOnDestroy(false);

    // Declining the recording question cancels the restart before anything is started.
    testsupport::TempDir dir;
    CMainFrame& g = MakeStarted();
    CSurvey survey;
    survey.SetName("S2");
    survey.SetFolder(dir.path().string());
    ASSERT_TRUE(g.SurveyDataManager().NewSurvey(survey));
    Attach(g, &g.SurveyDataManager());
    // Empties the record of the earlier starts. The launcher is still set to fail, which does not
    // matter here: the list must stay empty because it is never called.
    started.clear();
    Dialogs().answers.push_back(platform::IDNO);
    g.SendMessage(WM_VORN_RESTART);
    EXPECT_FALSE(g.IsWindowDestroyed());
    EXPECT_TRUE(started.empty());
}

TEST_F(FrameTest, AdvancedModeFollowsTheRegistryAndMessage1632)
{
    platform::Registry::WriteDword("", "Advanced Mode", 1);
    CSplashRecorder splash;
    CMainFrame& f = Make();
    ASSERT_GE(splash.texts.size(), 2u);
    // The advanced mode step comes just before the last text, so it is read by its distance from
    // the end and does not depend on how many steps come earlier.
    EXPECT_EQ(splash.texts[splash.texts.size() - 2], "Loading Advanced Mode Modules...");
    EXPECT_EQ(splash.texts.back(), "Initialization countdown...");
    ASSERT_NE(f.GetExtStatusDlg(), nullptr);
    EXPECT_EQ(f.GetExtStatusDlg()->windowTitle(), "Extended Sonar Status");
    EXPECT_EQ(f.SendMessage(WM_VORN_GETADVANCEDMODE), 1);
    EXPECT_TRUE(f.GetWaterfallView()->IsAdvancedMode());
    EXPECT_TRUE(f.GetAModeView()->IsAdvancedMode());

    CProbe probe;
    f.Router().Subscribers().Subscribe(&probe);
    // A wParam of 2 toggles. The mode was on, so it goes off, and subscribers receive the
    // resulting state, 0, not the 2 that was sent.
    EXPECT_EQ(f.SendMessage(WM_VORN_SETADVANCEDMODE, 2, 0), 1);
    EXPECT_EQ(f.GetExtStatusDlg(), nullptr);
    EXPECT_EQ(f.SendMessage(WM_VORN_GETADVANCEDMODE), 0);
    EXPECT_FALSE(f.GetWaterfallView()->IsAdvancedMode());
    EXPECT_EQ(probe.Count(WM_VORN_SETADVANCEDMODE), 1);
    EXPECT_EQ(probe.Last(WM_VORN_SETADVANCEDMODE)->wParam, 0u);

    f.SendMessage(WM_VORN_SETADVANCEDMODE, 1, 0);
    CExtStatusDlg* first = f.GetExtStatusDlg();
    ASSERT_NE(first, nullptr);
    f.SendMessage(WM_VORN_SETADVANCEDMODE, 1, 0);
    EXPECT_NE(f.GetExtStatusDlg(), nullptr);
    // One broadcast for the toggle and one for each of the two requests to switch on: 3. Asking
    // for the mode that is already set is therefore still passed on to subscribers.
    EXPECT_EQ(probe.Count(WM_VORN_SETADVANCEDMODE), 3);
    f.Router().Subscribers().Unsubscribe(&probe);
    // The frame never writes the value itself.
    EXPECT_EQ(platform::Registry::ReadDword("", "Advanced Mode", 9), 1u);
}

// The entry must match exactly: another letter case, an empty entry and a trailing space are all
// refused.
TEST_F(FrameTest, AdvancedModeDialogChecksThePassPhrase)
{
    const struct {
        const char* typed;
        bool valid;
    } cases[] = {
        {"Ondrell Engineering", true}, {"ondrell engineering", false}, {"", false}, {"Ondrell Engineering ", false}};
    for (const auto& c : cases) {
        CAdvancedModeDlg dlg;
        EXPECT_FALSE(dlg.IsValid());
        dlg.Edit()->setText(c.typed);
        dlg.OnOkButton();
        // The dialog closes as accepted even for a wrong entry, so its result says nothing about
        // the phrase; a caller has to ask IsValid().
        EXPECT_EQ(dlg.result(), QDialog::Accepted) << c.typed;
        EXPECT_EQ(dlg.IsValid(), c.valid) << c.typed;
        EXPECT_EQ(dlg.IsPassPhraseValid(), c.valid) << c.typed;
    }
    EXPECT_EQ(CAdvancedModeDlg().Edit()->echoMode(), QLineEdit::Password);
}

TEST_F(FrameTest, ViewRowsToggleKeepTheirHeightsAndTheRulerSnaps)
{
    CMainFrame& f = MakeStarted();
    f.resize(900, 700);
    FixedHeightSplitterWnd* splitter = f.GetSplitter();
    // The rows are laid out inside the splitter, so the test waits until the new frame size has
    // given it room for the heights set below.
    ASSERT_TRUE(WaitUntil([&] { return splitter->height() > 300; }, 1000));
    // A first start: both rows count as shown with height 0.
    EXPECT_EQ(splitter->GetRowHeight(0), 0);
    EXPECT_EQ(splitter->GetRowHeight(1), 0);

    splitter->SetRowInfo(0, 50);
    splitter->RecalcLayout();
    // Stands for the end of a drag. The ruler row was dragged to 50 pixels and jumps back to its
    // one fixed height, which is stored further down as 32.
    splitter->OnLButtonUp();
    EXPECT_EQ(splitter->GetRowHeight(0), FixedHeightSplitterWnd::kFixedRowHeight);

    // The A-mode row, 3 pixels high when hidden, comes back 5 pixels high.
    splitter->SetRowInfo(1, 3);
    splitter->RecalcLayout();
    // Makes sure the row really is 3 pixels high before it is hidden; otherwise the 5 below would
    // not prove the lower limit.
    ASSERT_EQ(splitter->GetRowHeight(1), 3);
    f.OnCommand(ID_VIEW_AMODE);
    EXPECT_EQ(splitter->GetRowHeight(1), 0);
    EXPECT_FALSE(f.GetLayout().aModeVisible);
    EXPECT_FALSE(f.FindCommand(ID_VIEW_AMODE)->isChecked());
    f.OnCommand(ID_VIEW_AMODE);
    // Hiding remembers the height and showing brings it back, but not below 5: 3 becomes 5, while
    // the 120 used later returns unchanged.
    EXPECT_EQ(splitter->GetRowHeight(1), 5);

    // Hidden at close: the flag 0 and the height it had before it was hidden.
    splitter->SetRowInfo(1, 120);
    splitter->RecalcLayout();
    f.OnCommand(ID_VIEW_AMODE);
    f.OnClose();
    EXPECT_EQ(platform::Registry::ReadDword("MainView", "AModeVisible", 9), 0u);
    EXPECT_EQ(platform::Registry::ReadDword("MainView", "AModeHeight", 9), 120u);
    EXPECT_EQ(platform::Registry::ReadDword("MainView", "RangeRulerHeight", 9), 32u);

    // Shown again at the next start, the row has that height.
    CMainFrame& g = MakeStarted();
    g.resize(900, 700);
    ASSERT_TRUE(WaitUntil([&] { return g.GetSplitter()->height() > 300; }, 1000));
    EXPECT_EQ(g.GetSplitter()->GetRowHeight(1), 0);
    g.OnCommand(ID_VIEW_AMODE);
    EXPECT_EQ(g.GetSplitter()->GetRowHeight(1), 120);
    EXPECT_EQ(g.GetSplitter()->GetRowHeight(0), 32);
}

TEST_F(FrameTest, NavigationInputsStartFromTheRegistry)
{
    // Five stored ports on pseudo-terminals: four open, the fifth finds no free slot.
    iotest::Pty ptys[5];
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ptys[i].ok());
        // Gives each COM name the path of a pseudo-terminal, so that the port list below can use
        // COM names on this platform.
        platform::Registry::WriteString("Serial Ports", "COM" + std::to_string(i + 1), ptys[i].name());
    }
    // The first entry is in lower case with spaces around the separator. It must still be found as
    // COM1 at 4800, so the parsing has to tolerate both.
    platform::Registry::WriteString("", "NMEA Ports", "com1 @ 4800;COM2@9600;COM3@4800;COM4@19200;COM5@4800");
    // This and the next values are out of range or unreadable on purpose: a time-out of 0 becomes
    // 1000, a variation that is no number becomes 0.0, and the automatic flag of 2 counts as off.
    platform::Registry::WriteDword("", "NMEA Data Timeout", 0);
    platform::Registry::WriteString("", "NMEA Magnetic Variation", "not a number");
    platform::Registry::WriteDword("", "NMEA Auto Magnetic Variation", 2);
    platform::Registry::WriteDword("Magnetometer Settings", "Mag Type", 0);
    CMainFrame& f = Make();
    CNMEAManager* nmea = f.GetNMEAManager();
    ASSERT_NE(nmea, nullptr);
    EXPECT_STREQ(nmea->GetPortName(0), "COM1");
    EXPECT_EQ(nmea->GetPortBaud("COM1"), 4800);
    EXPECT_STREQ(nmea->GetPortName(1), "COM2");
    EXPECT_EQ(nmea->GetPortBaud("COM2"), 9600);
    EXPECT_STREQ(nmea->GetPortName(3), "COM4");
    // The slots are numbered 0 to 3. The fifth port gets none, so its slot has no name and its
    // baud rate reads as 0.
    EXPECT_EQ(nmea->GetPortName(4), nullptr);
    EXPECT_EQ(nmea->GetPortBaud("COM5"), 0);
    EXPECT_EQ(nmea->GetDataTimeout(), 1000);
    // Positions after the last fix age out with the fix's values, by the one time-out the
    // navigation input owns.
    EXPECT_EQ(f.SurveyDataManager().GetFixAgeLimit(), 1000);
    // A change at run time must reach the data manager as well, not only the value read at start.
    nmea->SetDataTimeout(25000);
    EXPECT_EQ(f.SurveyDataManager().GetFixAgeLimit(), 25000);
    EXPECT_DOUBLE_EQ(nmea->GetMagneticVariation(), 0.0);
    EXPECT_FALSE(nmea->GetAutoMagneticVariation());
    EXPECT_TRUE(nmea->GetSyncTimeWithZDA());
    EXPECT_EQ(f.SendMessage(WM_VORN_GETNMEAMANAGER), reinterpret_cast<LRESULT>(nmea));
    ASSERT_NE(f.GetMagInputManager(), nullptr);
    EXPECT_FALSE(f.GetMagInputManager()->IsPortOpen());
    EXPECT_TRUE(f.Router().Subscribers().Contains(f.GetMagInputManager()));
}

// Mixes four saved entries: a plain file, a working terminal, a locked terminal and a named pipe.
// Only the working one may open, and a single box must name the file and the pipe but neither
// terminal.
TEST_F(FrameTest, ASavedNmeaPortThatIsNoTerminalIsNotOpenedAndTheOperatorIsToldOnceInSight)
{
    iotest::Pty pty;
    ASSERT_TRUE(pty.ok());
    testsupport::TempDir dir;
    const std::filesystem::path file = dir.path() / "ttyUSB0";
    testsupport::WriteFile(file, "");
    const std::filesystem::path fifo = dir.path() / "ttyUSB1";
    // A named pipe is no terminal either, and opening one can block until something opens its
    // other end, so the kind of a path matters before it is opened.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A terminal that refuses to open now is tried as any saved port, not called "no terminal".
    iotest::LockedPty locked;
    ASSERT_TRUE(locked.ok());
    platform::Registry::WriteString("", "NMEA Ports",
                                    file.string() + "@4800;" + pty.name() + "@4800;" + locked.name() + "@4800;" +
                                        fifo.string() + "@9600;");
    platform::Registry::WriteDword("Magnetometer Settings", "Mag Type", 0);
    testsupport::Dialogs().Clear();
    // The box opens while the frame is still being made: no splash may be in sight over it.
    std::vector<bool> splashInSight;
    // Replaces the scripted dialogs, so it has to record the messages itself for the checks below.
    // It looks at the top-level windows while the box would be open, as the splash window may be
    // back by the time creation ends.
    platform::SetMessageBoxHandler([&](const std::string& text, const std::string& caption, unsigned type) {
        bool shown = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown = shown || (dynamic_cast<CSimpleSplashWnd*>(w) && w->isVisible());
        splashInSight.push_back(shown);
        Dialogs().messages.push_back({text, caption, type});
        return static_cast<int>(platform::IDOK);
    });
    // The handler refers to locals of this test, so the scripted one must return even when an
    // ASSERT leaves early.
    struct Restore {
        ~Restore() { testsupport::InstallScriptedDialogs(); }
    } restore;
    CMainFrame& f = Make();
    ASSERT_NE(f.GetSplash(), nullptr);
    CNMEAManager* nmea = f.GetNMEAManager();
    ASSERT_NE(nmea, nullptr);
    ASSERT_NE(nmea->GetPortName(0), nullptr);
    // The working terminal stands second in the list but takes the first slot: entries that do not
    // open use up no slot.
    EXPECT_EQ(nmea->GetPortName(0), pty.name());
    EXPECT_EQ(nmea->GetPortName(1), nullptr);
    int told = 0;
    // Other boxes may come up during creation, so only those with this wording are counted.
    for (const auto& box : testsupport::Dialogs().messages) {
        if (box.text.find("not serial ports") == std::string::npos)
            continue;
        ++told;
        EXPECT_NE(box.text.find(file.string()), std::string::npos);
        EXPECT_NE(box.text.find(fifo.string()), std::string::npos);
        EXPECT_EQ(box.text.find(pty.name()), std::string::npos);
        EXPECT_EQ(box.text.find(locked.name()), std::string::npos);
    }
    EXPECT_EQ(told, 1);
    // One flag for each recorded box, so the loop below covers every box that was opened.
    ASSERT_EQ(splashInSight.size(), Dialogs().messages.size());
    for (bool shown : splashInSight)
        EXPECT_FALSE(shown);
    // Destroyed here and not in TearDown(), so that the frame lets go of the terminal before the
    // pseudo-terminals and the temporary folder go.
    frame_.reset();
    platform::Registry::DeleteValue("", "NMEA Ports");
}

TEST_F(FrameTest, SettingsWindowFromTheToolsMenu)
{
    CMainFrame& f = MakeStarted();
    CVORNPropSheet* sheet = f.GetSettingsWindow();
    ASSERT_NE(sheet, nullptr);
    const int pages = sheet->GetPageCount();
    EXPECT_GE(pages, 16);
    // The window already exists after creation. A second call must return 0 and leave the pages
    // alone, or each page would appear twice.
    EXPECT_EQ(f.CreateSettingsWindow(), 0);
    EXPECT_EQ(sheet->GetPageCount(), pages);
    EXPECT_EQ(sheet->windowTitle(), "Settings");

    QAction* settings = f.FindCommand(ID_TOOLS_SETTINGS);
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isEnabled());
    settings->trigger();
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_NE(sheet->GetActivePage(), nullptr);
    EXPECT_EQ(sheet->GetActivePage()->GetDialogId(), IDD_SURVEY_SETTINGS_PAGE);
    // The per-view pages sit under their view.
    EXPECT_EQ(sheet->Tree()->findItems("Waterfall View 2", Qt::MatchExactly).size(), 1);
    // The wParam names the page and the lParam the view, counted from 0, so 1 selects the page of
    // Waterfall View 2. The title carries the view before the double colon, which tells equal
    // pages apart.
    EXPECT_EQ(f.SendMessage(WM_VORN_SHOWSETTINGSPAGE, IDD_ZOOM_PAGE, 1), 1);
    EXPECT_EQ(sheet->GetActivePage()->GetTitle(), "Waterfall View 2::Zoom Settings");
    // Commands that are not available are disabled, never silent.
    EXPECT_FALSE(f.FindCommand(ID_TOOLS_CHART_MANAGEMENT)->isEnabled());
    for (UINT id : {ID_FILE_NEW, ID_FILE_OPEN, ID_FILE_CONTINUE_SURVEY, ID_FILE_CLOSE_SURVEY, ID_TOOLS_START_NEW_FILE,
                    ID_TOOLS_VIEW_LOG_FILES, ID_HELP_CONTENTS, ID_TOOLS_SURVEY_REPORT, ID_TOOLS_SURVEY_TO_XTF,
                    ID_TOOLS_WATERFALL_CAPTURE, ID_TOOLS_PING_CAPTURE, ID_TOOLS_MAKE_CLIP})
        EXPECT_TRUE(f.FindCommand(id)->isEnabled()) << id;
    EXPECT_TRUE(f.FindCommand(ID_APP_EXIT)->isEnabled());
    EXPECT_TRUE(f.FindCommand(ID_APP_ABOUT)->isEnabled());
}

TEST_F(FrameTest, CapturesAndNewFilesWithoutASurveySayWhy)
{
    CMainFrame& f = MakeStarted();
    const struct {
        UINT id;
        const char* text;
    } commands[] = {
        {ID_TOOLS_WATERFALL_CAPTURE, "Please load a survey or file first."},
        {ID_TOOLS_PING_CAPTURE, "Please load a survey or file first."},
        {ID_TOOLS_START_NEW_FILE, kStartNewFileWithoutSurvey},
    };
    for (const auto& c : commands) {
        Dialogs().Clear();
        f.OnCommand(c.id);
        ASSERT_EQ(Dialogs().messages.size(), 1u) << c.id;
        EXPECT_EQ(Dialogs().messages[0].text, c.text);
        // The check for a survey has to come before the file dialog, so no file request may have
        // been made.
        EXPECT_TRUE(Dialogs().fileRequests.empty()) << "no dialog for an empty picture";
    }
}

TEST_F(FrameTest, FileDialogsStartInTheOpenFilesFolderElseTheDataRoot)
{
    testsupport::TempDir root;
    testsupport::TempDir played;
    frametest::WritePingStream(played / "pings.sds", 5);
    // Must be stored before the frame is made, so that the start already finds it.
    platform::Registry::WriteString("", "DataRoot", root.path().string());
    CMainFrame& f = MakeStarted();
    Dialogs().Clear();
    // The answer is a list of paths, and an empty list means the operator cancelled. It has to be
    // queued before the command, which returns only after the dialog has been answered.
    Dialogs().fileAnswers.push_back({(played / "pings.sds").string()});
    f.OnCommand(ID_FILE_OPEN);
    ASSERT_EQ(Dialogs().fileRequests.size(), 1u);
    EXPECT_EQ(Dialogs().fileRequests[0].directory, root.path().string());
    ASSERT_EQ(f.Router().GetDataManager()->GetSourceType(), SourceType::StreamFile);

    // Open and Continue with a file open: the question to close it comes first, and the
    // dialog still starts beside the file the operator was looking at.
    for (UINT id : {ID_FILE_OPEN, ID_FILE_CONTINUE_SURVEY}) {
        Dialogs().Clear();
        // Answers the question to close the open file. The file is thus already closed when the
        // dialog opens, so its folder must have been noted before that.
        Dialogs().answers.push_back(platform::IDYES);
        Dialogs().fileAnswers.push_back({});  // cancelled
        f.OnCommand(id);
        ASSERT_EQ(Dialogs().fileRequests.size(), 1u) << id;
        EXPECT_EQ(Dialogs().fileRequests[0].directory, played.path().string()) << id;
        // Re-open it for the next command.
        Dialogs().fileAnswers.push_back({(played / "pings.sds").string()});
        f.OnCommand(ID_FILE_OPEN);
    }
    // A dialog that names its own folder keeps it.
    platform::FileDialogRequest named;
    named.directory = "/tmp";
    platform::ShowFileDialog(named);
    EXPECT_EQ(Dialogs().fileRequests.back().directory, "/tmp");
    platform::Registry::DeleteValue("", "DataRoot");
}

TEST_F(FrameTest, AutoHiddenBarsOpenOverTheViewWithoutGrowingTheFrame)
{
    CMainFrame& f = MakeStarted();
    // A frame may start maximised, and a maximised window would not keep the size set next.
    f.showNormal();
    f.resize(800, 600);
    QApplication::processEvents();
    const QSize before = f.size();
    // Both on the right edge, opened from their buttons.
    CAutoHideArea* right = CAutoHideArea::Find(&f, Qt::RightDockWidgetArea);
    ASSERT_NE(right, nullptr);
    for (UINT id : {ID_VIEW_WATERFALL2, ID_VIEW_PLOTTER}) {
        QToolButton* button = right->ButtonFor(Bar(id));
        ASSERT_NE(button, nullptr) << id;
        button->click();
        QApplication::processEvents();
        EXPECT_TRUE(Bar(id)->isVisible()) << id;
    }
    // Compared only after both bars are open on the same edge, where docking them side by side
    // would need the most room and push the frame wider.
    EXPECT_EQ(f.size(), before);
    EXPECT_EQ(f.dockWidgetArea(Bar(ID_VIEW_PLOTTER)), Qt::RightDockWidgetArea);
    // A click on the main view closes them.
    QTest::mouseClick(f.centralWidget(), Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(Bar(ID_VIEW_WATERFALL2)->isVisible());
    EXPECT_FALSE(Bar(ID_VIEW_PLOTTER)->isVisible());
    EXPECT_EQ(f.size(), before);
}

TEST_F(FrameTest, GrabbedFrameIsNotBlank)
{
    CMainFrame& f = MakeStarted();
    f.resize(1024, 700);
    Bar(ID_VIEW_STATUS_WINDOW)->show();
    ASSERT_TRUE(WaitUntil([&] { return f.GetPaneText(ID_INDICATOR_SONAR) == "Sonar NOT Connected"; }, 1000));
    testsupport::TempDir dir;
    const QString file = QString::fromStdString((dir / "frame.png").string());
    // Saves and reloads the picture, so the checks below see what reaches the file and not only
    // what is in memory.
    ASSERT_TRUE(f.grab().save(file, "PNG"));
    QImage image(file);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), f.width());
    std::set<QRgb> colours;
    // Samples every fourth pixel in both directions, one in sixteen, which is enough for large
    // areas of colour and keeps the set quick to build.
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8u);
    // The status bar's sonar pane is drawn red.
    EXPECT_TRUE(colours.count(qRgb(0xFF, 0, 0)) > 0);
    // The waterfall view fills most of the window with its own colour.
    EXPECT_TRUE(colours.count(qRgb(0, 0, 0)) > 0);
    EXPECT_TRUE(f.CaptureWindowToFile((dir / "frame.jpg").string()));
    EXPECT_FALSE(QImage(QString::fromStdString((dir / "frame.jpg").string())).isNull());
}

TEST_F(FrameTest, AFirstStartOffersTheSimulatorOnce)
{
    // The absence of this key is what makes it a first start; with a stored choice the simulator
    // would not be offered again.
    platform::Registry::DeleteKey("Sonar Managers");
    {
        CMainFrame& f = Make();
        auto* table = MsgResult<WM_VORN_GETSONARMANAGERS>(f.SendMessage(WM_VORN_GETSONARMANAGERS));
        ASSERT_NE(table, nullptr);
        ASSERT_NE(table->Managers[0], nullptr);
        EXPECT_STREQ(table->Managers[0]->GetName(), "Simulator");
        EXPECT_EQ(table->Managers[1], nullptr);
        // The offer is written down at once, so the next start finds a stored choice instead of
        // another first start.
        EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "Simulator"), 1u);
        EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "KEP"), 0u);
    }
    // The operator switched it off: the next start keeps that.
    platform::Registry::WriteDword("Sonar Managers", "Simulator", 0);
    CMainFrame& f = Make();
    auto* table = MsgResult<WM_VORN_GETSONARMANAGERS>(f.SendMessage(WM_VORN_GETSONARMANAGERS));
    ASSERT_NE(table, nullptr);
    // A stored 0 differs from a missing value: it is the operator's choice and must be neither
    // overruled nor rewritten.
    EXPECT_EQ(table->Managers[0], nullptr);
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "Simulator"), 0u);
}

TEST_F(FrameTest, SonarInterfacesStartAndStopThroughTheFrame)
{
    platform::Registry::WriteDword("Sonar Managers", "Simulator", 1);
    CMainFrame& f = MakeStarted();
    CSonarManagerSettings* table =
        MsgResult<WM_VORN_GETSONARMANAGERS>(f.SendMessage(WM_VORN_GETSONARMANAGERS));
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->Managers[0], nullptr);
    EXPECT_EQ(table->Managers[1], nullptr);
    EXPECT_EQ(f.GetSettingsWindow()->GetPageCount(), 18);

    CControlDlg* first = f.GetSonarControlWindow();
    ASSERT_NE(first, nullptr);
    CSubscriberList& list = f.Router().Subscribers();
    // Counted before any interface is active, so the checks can speak of one more or none more
    // instead of a fixed total.
    const int subscribers = list.GetCount();
    // The wParam is the position in the table of managers, here the simulator at 0.
    EXPECT_EQ(f.SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 1), 1);
    EXPECT_EQ(f.Router().GetActiveSonarManager(), static_cast<CWnd*>(table->Managers[0]));
    // The manager joins; the control window is replaced, the new one subscribed in its stead.
    EXPECT_EQ(list.GetCount(), subscribers + 1);
    ASSERT_NE(f.GetSonarControlWindow(), nullptr);
    EXPECT_TRUE(list.Contains(f.GetSonarControlWindow()));
    EXPECT_EQ(Bar(ID_VIEW_SONAR_CONTROL)->widget(), f.GetSonarControlWindow());
    EXPECT_EQ(platform::Registry::ReadString("", "Sonar Interface Name", ""), "Simulator");

    // No manager sits at 99, so this selects none: the running one stops and leaves the list. The
    // index is stored all the same, so the choice of no interface is kept.
    EXPECT_EQ(f.SendMessage(WM_VORN_SELECTSONARINTERFACE, 99, 0), 1);
    EXPECT_EQ(f.Router().GetActiveSonarManager(), nullptr);
    EXPECT_EQ(list.GetCount(), subscribers);
    EXPECT_EQ(platform::Registry::ReadDword("", "Sonar Interface Index", 0), 99u);

    // Started again and left running: the close stops it and unsubscribes every window.
    EXPECT_EQ(f.SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 1), 1);
    f.OnClose();
    EXPECT_TRUE(f.IsWindowDestroyed());
    EXPECT_EQ(table->Managers[0], nullptr);
    // No probe is subscribed here, so the list must be completely empty. The frame object still
    // exists after the close, which is why the list and the table can still be read.
    EXPECT_EQ(list.GetCount(), 0);
}
