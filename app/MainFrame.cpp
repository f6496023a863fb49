/*
 * Runs the application's main window: it holds the message router, the settings pages, the bars
 * and the data managers, and connects them. The constructor makes what needs no window; Create
 * then builds the three stacked views and, through OnCreate, the settings, menus, bars, timers and
 * managers, each step relying on earlier ones. ActivateFrame shows the result. Menu commands,
 * playback shortcuts and recent-file entries meet in OnCommand, which handles its own ids and
 * offers the others to the survey commands and then to the bars. The destructor takes things down
 * by hand, because many windows read from members of the frame.
 */
#include "app/MainFrame.h"

#include "app/AboutDlg.h"
#include "app/kit/FixedHeightSplitterWnd.h"
#include "app/FrameSettings.h"
#include "app/MainMenuBar.h"
#include "app/kit/MessageArgs.h"
#include "app/PlaybackCommands.h"
#include "app/RecentFileList.h"
#include "app/SimpleSplashWnd.h"
#include "app/SonarInterfaceTable.h"
#include "app/StatusDlg.h"
#include "app/SurveyCommands.h"
#include "app/kit/VORNPropSheet.h"
#include "contacts/ContactsWindow.h"
#include "events/EventControlBar.h"
#include "events/MarkerDlg.h"
#include "events/MarkerLabelsPage.h"
#include "navigation/LaybackControlBar.h"
#include "navigation/MagInputManager.h"
#include "navigation/MagInputPage.h"
#include "navigation/NMEAManager.h"
#include "navigation/NMEAPage.h"
#include "plan/HelmWindow.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "plotter/PlotterControlBar.h"
#include "plotter/PlotterPage.h"
#include "plotter/RangeBearingControlBar.h"
#include "recording/DataManager.h"
#include "recording/FileControlDlg.h"
#include "recording/NewSurveyDlg.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/AlarmsPage.h"
#include "settings/AltitudeSourcePage.h"
#include "settings/ClipsPage.h"
#include "settings/ApplicationPage.h"
#include "settings/DataOutputSettingsPage.h"
#include "settings/SonarResolutionPage.h"
#include "settings/SurveySettingsPage.h"
#include "settings/UnitsPage.h"
#include "settings/WaterfallSettingsPage.h"
#include "settings/ZoomPage.h"
#include "sonar/ControlDlg.h"
#include "sonar/ExtStatusDlg.h"
#include "sonar/ZellControlDlg.h"
#include "recording/JumpToTimeDlg.h"
#include "waterfall/AModeView.h"
#include "waterfall/ImageAdjustmentControlBar.h"
#include "waterfall/ImageAdjustmentPage.h"
#include "waterfall/RangeRulerView.h"
#include "waterfall/SignalStatisticsDlg.h"
#include "waterfall/WaterfallControlBar.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/WaterfallView.h"

#include <algorithm>

#include <QPointer>
#include <QProgressDialog>
#include <QAction>
#include <QDockWidget>
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>

namespace {

// A function-local static, built on first use, so it is ready whenever SetShiftKeyQuery is called.
// While it is empty the real keyboard is asked.
std::function<bool()>& ShiftKeyQuery()
{
    static std::function<bool()> query;
    return query;
}

bool IsShiftHeld()
{
    if (ShiftKeyQuery())
        return ShiftKeyQuery()();
    // Asks the window system for the present key state. The modifiers Qt remembers come from
    // events already handled, and during creation the event loop may not have delivered any yet.
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

// Where the bar layout and the frame's placement are kept.
constexpr const char* kBarStateKey = "Bar State";
constexpr const char* kBarLayoutValue = "Layout";
constexpr const char* kPlacementValue = "Placement";
// Qt stores this number with the layout, and restoreState returns false when it differs. Changing
// it therefore discards every layout saved under the old number.
constexpr int kBarStateVersion = 1;

// One menu entry. The text may carry a tab and the shortcut's name for display, an empty key means
// no shortcut, and the prompt may be null. A prompt has two parts separated by a line break, of
// which the menu uses the first as its status tip.
struct MenuCommand {
    UINT id;
    const char* text;
    QKeySequence key;
    const char* prompt;
};

} // namespace

// Has an effect only when set before Create, since OnCreate asks about the key once. An empty
// function brings back the real keyboard.
void CMainFrame::SetShiftKeyQuery(std::function<bool()> query)
{
    ShiftKeyQuery() = std::move(query);
}

CMainFrame::CMainFrame() : CMainFrame(DiskDocuments()) {}

// clock_ and the sonar table are given router_, so router_ must be declared before them in the
// class: members are initialised in declaration order, not in the order of this list. Passing the
// documents in lets a caller replace the disk destination of the default constructor.
CMainFrame::CMainFrame(IDocumentDestination& documents)
    : router_(this, this),
      clock_(router_, this),
      sonarTable_(std::make_unique<CSonarInterfaceTable>(this, router_)),
      surveyDataManager_(std::make_unique<CSurveyDataManager>(documents))
{
    setObjectName("MainFrame");
    setWindowTitle("Ondrell Survey");
    setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks);
    router_.SetSurveyDataManager(surveyDataManager_.get());
    surveyDataManager_->SetNewSurveyDialog(RunNewSurveyDialog);
    // XTF files made into a survey: a window of their progress that hears Cancel.
    surveyDataManager_->SetConversionProgress([this, dialog = std::shared_ptr<QProgressDialog>()](double done, bool ended) mutable {
        // Dropping the pointer closes the window. The next conversion then makes a fresh one,
        // which does not remember an earlier Cancel.
        if (ended) {
            dialog.reset();
            return true;
        }
        if (!dialog) {
            dialog = std::make_shared<QProgressDialog>("Making the XTF files into a survey...", "Cancel", 0, 1000, this);
            dialog->setWindowTitle("Open XTF Files");
            dialog->setWindowModality(Qt::ApplicationModal);
            dialog->setMinimumDuration(0);
            dialog->show();
        }
        // A negative value leaves the bar where it is but still asks about Cancel. The fraction is
        // scaled to the dialog's range of 1000, so 0.25 becomes 250. For a modal dialog setValue
        // also processes events, which is how a click on Cancel gets through during the work.
        if (done >= 0)
            dialog->setValue(static_cast<int>(done * 1000));
        return !dialog->wasCanceled();
    });
    // The host comes first, because the survey commands are constructed with a reference to it.
    surveyCommandHost_ = std::make_unique<CFrameSurveyCommandHost<CMainFrame>>(*this);
    surveyCommands_ = std::make_unique<CSurveyCommands>(*surveyCommandHost_, *surveyDataManager_);
    playbackCommands_ = std::make_unique<CPlaybackCommands>(router_, this);

    CreateSonarManagers();
    // The callback holds this frame's pointer, so the destructor has to clear it.
    platform::SetFileDialogStartFolder([this] { return FileDialogStartFolder(); });

    // Data in metres and metres per second; shown in miles, feet, feet and knots.
    CUnitSettings& units = router_.UnitSettings();
    units.SetDistanceDataUnit(0);
    units.SetLengthDataUnit(0);
    units.SetDepthDataUnit(0);
    units.SetSpeedDataUnit(7);
    // These display units last only until OnCreate loads or resets the unit group.
    // SetDefaultSettings, for one, changes distance from 5 to 0 and leaves speed at 9.
    units.SetDistanceDisplayUnit(5);
    units.SetLengthDisplayUnit(1);
    units.SetDepthDisplayUnit(1);
    units.SetSpeedDisplayUnit(9);

    CReferenceTime().SyncToSystemTime();

    // The pages are only constructed here. CreateSettingsWindow later tells each page of a pair
    // which view it belongs to and adds it to the sheet.
    for (int view = 0; view < 2; ++view) {
        imageAdjustmentPage_[view] = std::make_unique<CImageAdjustmentPage>();
        zoomPage_[view] = std::make_unique<CZoomPage>();
        waterfallSettingsPage_[view] = std::make_unique<CWaterfallSettingsPage>();
    }
    sonarResolutionPage_ = std::make_unique<CSonarResolutionPage>();
    nmeaPage_ = std::make_unique<CNMEAPage>();
    sonarInterfacePage_.reset(CreateSonarInterfacePage());
    unitsPage_ = std::make_unique<CUnitsPage>();
    plotterPage_ = std::make_unique<CPlotterPage>();
    surveySettingsPage_ = std::make_unique<CSurveySettingsPage>();
    markerLabelsPage_ = std::make_unique<CMarkerLabelsPage>();
    applicationPage_ = std::make_unique<CApplicationPage>();
    magInputPage_ = std::make_unique<CMagInputPage>();
    dataOutputPage_ = std::make_unique<cDataOutputSettingsPage>();
    alarmsPage_ = std::make_unique<CAlarmsPage>();
    altitudeSourcePage_ = std::make_unique<CAltitudeSourcePage>();
}

// The order matters throughout. Callbacks and the event filter that point at the frame go first,
// then the window handle, then the windows that use the managers, and the managers after them.
CMainFrame::~CMainFrame()
{
    platform::SetFileDialogStartFolder({});
    qApp->removeEventFilter(this);
    // While the members still exist: the window's end detaches the data manager.
    DestroyHandle();
    // Cleared only if it is this frame, so a main window registered by someone else stays
    // registered.
    if (GetMainWindow() == this)
        SetMainWindow(nullptr);

    // Deleted by hand although Qt would delete child widgets itself: Qt does that in the base
    // class destructor, after the frame's own members, such as the router, are gone.
    delete imageAdjustmentBar_;
    delete waterfallBar2_;
    delete plotterBar_;
    delete rangeBearingBar_;
    delete laybackBar_;
    delete eventBar_;
    // Its search reads the survey data manager, which goes before the frame's other children.
    delete contactsBar_;
    delete extStatusDlg_;
    // The router lets go of the sheet before it is deleted, so it does not keep a pointer to a
    // dead window.
    router_.SetSettingsSheet(nullptr);
    delete settingsWindow_;
    delete controlDlg_;
    delete zellControlDlg_;
    delete splash_;
    delete nmeaManager_;
    delete magManager_;
    DestroySonarManagers();
    // The survey data manager's threads end before the windows that read from it go.
    if (surveyDataManager_)
        surveyDataManager_->Close();
}

// Builds the window once; with a handle already there it returns false and changes nothing. It
// does not show the frame, which is left to ActivateFrame.
bool CMainFrame::Create()
{
    if (GetSafeHwnd())
        return false;
    CreateHandle();
    // The views come before OnCreate, because OnCreateClient also loads the view layout from which
    // CreateMenus takes the check marks of the two view rows.
    if (!OnCreateClient() || OnCreate() != 0) {
        // Destroyed half made: the saved layout is not overwritten by it.
        TRACE("CMainFrame::Create - creation failed");
        DestroyWindow();
        return false;
    }
    // The toolbar exists only after OnCreate, so it is handed over here, and before the view's
    // first update.
    if (waterfallView_) {
        waterfallView_->SetToolBar(waterfallToolbar_);
        waterfallView_->OnInitialUpdate();
    }
    if (aModeView_)
        aModeView_->OnInitialUpdate();
    if (rangeRulerView_)
        rangeRulerView_->OnInitialUpdate();
    // Set as the last step, so it is still unset when a half-made frame is destroyed above.
    creationComplete_ = true;
    return true;
}

void CMainFrame::ActivateFrame(Qt::WindowState showCommand)
{
    // Floating bars and the extended status window are tool windows of the frame. Restored
    // before the frame is shown they would be mapped first and end up behind it: they are
    // shown again once the frame is up.
    std::vector<QWidget*> floating;
    // Only bars that are floating and not hidden are gathered. A bar the user had closed is left
    // out, since the loop at the end shows everything in the list.
    for (QDockWidget* dock : findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
        if (dock->isFloating() && !dock->isHidden())
            floating.push_back(dock);
    if (extStatusDlg_ && !extStatusDlg_->isHidden())
        floating.push_back(extStatusDlg_);
    for (QWidget* w : floating)
        w->hide();
    ShowFrame(showCommand);
    for (QWidget* w : floating) {
        w->show();
        w->raise();
    }
}

// Tries three ways in turn: maximised when a saved layout could not be restored, then the saved
// placement, then a computed size. showCommand counts only in the last case.
void CMainFrame::ShowFrame(Qt::WindowState showCommand)
{
    if (showMaximized_) {
        showMaximized();
        return;
    }
    // The geometry can carry a maximised state, which is why plain show follows it. If Qt refuses
    // the data, the first-start size below is used.
    if (!savedPlacement_.isEmpty() && restoreGeometry(savedPlacement_)) {
        savedPlacement_.clear();
        show();
        return;
    }
    // First start: a window of a working size, as the system would give one, not the
    // bare size of the empty views.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Four fifths of the area the desktop leaves free: 1920 by 1040 gives 1536 by 832. The
        // move uses the new size, so the resize has to come first. It is done even before
        // maximising, so that the window has a sensible size to return to.
        resize(area.width() * 4 / 5, area.height() * 4 / 5);
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    if (showCommand == Qt::WindowMaximized)
        showMaximized();
    else
        show();
}

bool CMainFrame::OnCreateClient()
{
    // The order of adding fixes the row numbers used elsewhere: 0 is the range ruler, 1 the A mode
    // view and 2 the waterfall. ToggleViewRow and the stored row heights depend on it.
    splitter_ = new FixedHeightSplitterWnd(this);
    rangeRulerView_ = new CRangeRulerView(splitter_);
    aModeView_ = new CAModeView(splitter_);
    waterfallView_ = new CWaterfallView(splitter_);
    splitter_->addWidget(rangeRulerView_);
    splitter_->addWidget(aModeView_);
    splitter_->addWidget(waterfallView_);
    // Only the waterfall row is given a stretch factor, so extra height goes to it.
    splitter_->setStretchFactor(2, 1);
    setCentralWidget(splitter_);
    LoadMainViewLayout();
    return true;
}

void CMainFrame::SetSplashText(const char* text)
{
    if (splash_)
        splash_->SetStatusText(text);
}

namespace {

// The splash stays on top of every window: a box of the start-up (a saved port that is gone, a
// timer refused) would open beneath it, out of sight and out of reach. The splash goes down
// before any box. The hook outlives the splash and the frame harmlessly, so that neither clears
// a hook someone else set after it.
CSimpleSplashWnd* ShowSplash(CMainFrame* frame)
{
    auto* splash = new CSimpleSplashWnd;
    // A splash that fails is only traced. The object is returned all the same, so later calls to
    // SetSplashText and the delete in the destructor need no special case.
    if (!splash->Create(frame, IDB_SPLASH))
        TRACE("CMainFrame::OnCreate - no splash window");
    // The QPointer turns null when the splash is deleted, so the hook then does nothing.
    platform::SetBeforeMessageBox([shown = QPointer<CSimpleSplashWnd>(splash)] {
        if (shown)
            shown->hide();
    });
    return splash;
}

} // namespace

// Returns 0 on success and -1 to make Create destroy the window. The steps depend on each other:
// paths before settings, settings before toolbar and bars, bars before the saved layout, managers
// before the subscriptions.
int CMainFrame::OnCreate()
{
    // Checked before any setting is read or written, so a missing name stops the start without
    // touching stored values.
    if (QCoreApplication::organizationName().isEmpty() || QCoreApplication::applicationName().isEmpty())
        return -1;

    SetRegistryPaths(router_);
    StartupChoice choice = ReadStartupChoice();
    router_.SetAdvancedMode(choice.advancedMode);
    // The answer replaces the stored choice in both directions: Yes loads the settings even when a
    // reset was requested, and No gives the defaults even when none was. Advanced mode is not
    // affected.
    if (IsShiftHeld())
        choice.loadSettings = platform::MessageBox("Load registry settings?", "Ondrell Survey",
                                                   platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
    if (choice.loadSettings)
        LoadSettings(router_, sonarTable_.get());
    else
        SetDefaultSettings(router_, sonarTable_.get());

    splash_ = ShowSplash(this);

    // Needed before CreateBars: a bar that starts auto-hidden looks for its edge strip while it is
    // being created, and without one it gets no button.
    if (!CAutoHideArea::Install(this))
        return -1;

    SetSplashText("Creating Waterfall View 1 Menu Bar");
    menuBar_ = new CMainMenuBar;
    if (!menuBar_->Create(this, ID_VIEW_MENUBAR))
        return -1;
    setMenuBar(menuBar_);
    CreateMenus();

    SetSplashText("Creating Waterfall View 1 Tool Bar");
    waterfallToolbar_ = new CWaterfallToolbar;
    if (!waterfallToolbar_->Create("Waterfall Toolbar", this, IDR_WATERFALL_TOOLBAR))
        return -1;
    // Waits for both the toolbar and the application settings, which were loaded or reset above.
    ApplyLargeToolbarButtons(router_.ApplicationSettings().LargeToolbarButtons);

    SetSplashText("Creating Waterfall View 1 Status Bar");
    CreateStatusBarPanes();

    if (!CreateBars())
        return -1;

    SetSplashText("Docking all windows and control bars");
    // The toolbar joins the frame before the layout is restored, because Qt restores only toolbars
    // and docks that are already in the window, matched by object name.
    addToolBar(Qt::TopToolBarArea, waterfallToolbar_);
    AddBarCommands();

    // Skipped when the defaults were chosen, so a reset also brings back the first arrangement of
    // the bars.
    if (choice.loadSettings)
        RestoreBarLayout();

    // A refused timer does not return -1. The quit is queued instead, because quit has no effect
    // before the event loop runs; creation carries on and the program ends once the loop starts.
    if (SetTimer(ID_TIMER_STATUS_BAR, 101) != ID_TIMER_STATUS_BAR) {
        platform::AfxMessageBox("Could not initialize the status bar timer properly.  Terminating application");
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    if (SetTimer(ID_TIMER_VIEW, 99) != ID_TIMER_VIEW) {
        platform::AfxMessageBox("Could not initialize the view timer properly.  Terminating application");
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }

    SetSplashText("Setup settings window");
    // Comes after the settings are in place and before the managers start.
    if (CreateSettingsWindow() < 0)
        return -1;

    SetSplashText("Loading NMEA Manager");
    // The router learns of the manager before it is started, so whatever the start sets off can
    // already reach it through the router. The magnetometer manager follows the same order.
    nmeaManager_ = new CNMEAManager;
    router_.SetNMEAManager(nmeaManager_);
    StartNmeaManager();

    SetSplashText("Loading Magnetometer Manager");
    magManager_ = new CMagInputManager;
    router_.SetMagnetometerManager(magManager_);
    StartMagnetometerManager();

    SetSplashText("Loading Data Output Manager");
    ConnectDataOutput(surveyDataManager_.get(), &router_.DataOutputSettings());

    SetSplashText("Sending general messages");
    // Posted and not sent: the windows subscribe only in the next step, and a posted message waits
    // for the message loop.
    PostMessage(WM_VORN_SETPALETTESETTINGS, MsgW<WM_VORN_SETPALETTESETTINGS>(router_.PaletteSettings(0).GetSettings()),
                0);

    SetSplashText("Subscribing windows");
    SubscribeWindows();

    if (router_.GetAdvancedMode())
        SetSplashText("Loading Advanced Mode Modules...");
    ApplyAdvancedMode();

    SetSplashText("Initialization countdown...");
    SetTimer(ID_TIMER_STARTUP, 1001);
    SetTitleText("Ready for action.  Use the File menu to Create a New Survey, Open a Survey, or Append Data");

    // The arrow keys step the display one ping, whichever of the frame's windows has focus.
    qApp->installEventFilter(this);
    return 0;
}

// Stops at the first bar that fails, and OnCreate then gives up. Bars made up to that point are
// left to the destructor.
bool CMainFrame::CreateBars()
{
    SetSplashText("Creating Waterfall View 2");
    waterfallBar2_ = new CWaterfallControlBar;
    if (!waterfallBar2_->Create(this))
        return false;

    SetSplashText("Creating Navigation Plotter");
    plotterBar_ = new CPlotterControlBar;
    if (!plotterBar_->Create(this))
        return false;

    imageAdjustmentBar_ = new CImageAdjustmentControlBar;
    if (!imageAdjustmentBar_->Create(this))
        return false;

    controlDlg_ = new CControlDlg(nullptr, &router_.UnitSettings());
    // Unlike the dialog bars further down, this one asks for auto-hide and not for hidden, so it
    // starts closed with a button on the left strip.
    sonarControlBar_ = new CDockingBar;
    // Without its bar the frame goes on; without its window it cannot.
    if (CreateDockingBar(sonarControlBar_, "Sonar Control Window", ID_VIEW_SONAR_CONTROL,
                         Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, Qt::LeftDockWidgetArea, true, false)) {
        if (!CreateBarDialog(controlDlg_, IDD_CONTROL_DLG, sonarControlBar_)) {
            TRACE("Failed to create the Sonar Control Window.\n");
            return false;
        }
    }

    fileControlDlg_ = new CFileControlDlg;
    fileControlBar_ = new CDockingBar;
    if (!CreateDialogBar("File Control Window", fileControlDlg_, IDD_FILE_CONTROL_DLG, fileControlBar_,
                         ID_VIEW_FILE_CONTROL, Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea,
                         Qt::LeftDockWidgetArea, false, true))
        return false;

    statusDlg_ = new CStatusDlg;
    statusBar_ = new CDockingBar;
    if (!CreateDialogBar("Status Window", statusDlg_, IDD_STATUS_DLG, statusBar_, ID_VIEW_STATUS_WINDOW,
                         Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, Qt::LeftDockWidgetArea, false, true))
        return false;

    SetSplashText("Creating Range and Bearing Window");
    rangeBearingBar_ = new CRangeBearingControlBar;
    if (!rangeBearingBar_->Create(this))
        return false;

    SetSplashText("Creating Layback Window");
    laybackBar_ = new CLaybackControlBar;
    if (!laybackBar_->Create(this))
        return false;

    SetSplashText("Creating Event Window");
    eventBar_ = new CEventControlBar;
    // The marker dialog learns the mode before the bar's window is created. The bar must therefore
    // make that dialog in its constructor, since it is used here ahead of Create.
    eventBar_->GetMarkerDlg()->SetAdvancedMode(router_.GetAdvancedMode());
    if (!eventBar_->Create(this))
        return false;

    signalStatisticsDlg_ = new CSignalStatisticsDlg;
    signalStatisticsBar_ = new CDockingBar;
    if (!CreateDialogBar("Signal Statistics Window", signalStatisticsDlg_, IDD_SIGNAL_STATISTICS_DLG,
                         signalStatisticsBar_, ID_VIEW_SIGNAL_STATISTICS,
                         Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, Qt::RightDockWidgetArea, false, true))
        return false;

    SetSplashText("Creating Contacts Window");
    contactsWindow_ = new CContactsWindow;
    contactsBar_ = new CDockingBar;
    if (!CreateDialogBar("Contacts Window", contactsWindow_, IDD_CONTACTS_DLG, contactsBar_, ID_VIEW_CONTACTS,
                         Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea | Qt::BottomDockWidgetArea,
                         Qt::BottomDockWidgetArea, false, true))
        return false;

    SetSplashText("Creating Helm Window");
    helmWindow_ = new CHelmWindow;
    helmBar_ = new CDockingBar;
    if (!CreateDialogBar("Helm Window", helmWindow_, IDD_HELM_DLG, helmBar_, ID_VIEW_HELM,
                         Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea, Qt::RightDockWidgetArea, false, true))
        return false;
    return true;
}

bool CMainFrame::CreateDockingBar(CDockingBar* bar, const QString& caption, UINT barId, Qt::DockWidgetAreas sides,
                                  Qt::DockWidgetArea side, bool autoHide, bool hidden)
{
    if (!bar)
        return false;
    return bar->CreateBar(this, caption, barId, sides, side, autoHide, hidden);
}

// Sizes the content as well as the bar. A default QSize is invalid (-1 by -1) and is ignored,
// while 0 by 0 counts as valid and is applied.
void CMainFrame::SetBarSizes(CDockingBar* bar, const QSize& size)
{
    if (!bar || !size.isValid())
        return;
    if (QWidget* content = bar->widget())
        content->resize(size);
    bar->resize(size);
}

void CMainFrame::SubscribeWindows()
{
    // The null test before the comparison matters: if there were no control window, a null entry
    // would otherwise compare equal to it and take the wrong branch.
    for (CWnd* wnd : FrameSubscribers()) {
        // The interface table keeps the control window subscribed as it replaces it.
        if (wnd && wnd == controlDlg_)
            sonarTable_->SetControlWindow(controlDlg_);
        else
            router_.Subscribers().Subscribe(wnd);
    }
}

// A new window that should hear the router's messages belongs in this list. The order is also the
// order in which SubscribeWindows works through them.
std::vector<CWnd*> CMainFrame::FrameSubscribers() const
{
    std::vector<CWnd*> windows = {menuBar_,          controlDlg_,      statusDlg_,     imageAdjustmentBar_,
                                  signalStatisticsDlg_, waterfallToolbar_, fileControlDlg_, waterfallBar2_,
                                  plotterBar_,       rangeBearingBar_, laybackBar_,    eventBar_,
                                  helmWindow_,       contactsWindow_};
    return windows;
}

// Relies on the name CreateBar gives: id 7 is looked up as "Bar7". A bar that is floating is still
// found, because it stays a child of the frame. Returns null for an id without a bar.
CDockingBar* CMainFrame::FindBar(UINT barId) const
{
    return findChild<CDockingBar*>(CDockingBar::ObjectNameForId(barId), Qt::FindDirectChildrenOnly);
}

void CMainFrame::RestoreBarLayout()
{
    const std::string layout = platform::Registry::ReadString(kBarStateKey, kBarLayoutValue, "");
    const std::string placement = platform::Registry::ReadString(kBarStateKey, kPlacementValue, "");
    // With nothing saved, as on a first start, the bars stay as created and ShowFrame picks a
    // size. A placement saved without a layout does not stop here; it counts as a failed restore
    // below.
    if (layout.empty() && placement.empty())
        return;
    const QByteArray state = QByteArray::fromBase64(QByteArray::fromStdString(layout));
    // A layout that cannot be restored leaves the first layout in place, maximised.
    if (layout.empty() || !restoreState(state, kBarStateVersion)) {
        TRACE("CMainFrame::RestoreBarLayout - the saved bar layout cannot be restored");
        showMaximized_ = true;
        return;
    }
    // A saved layout may have docked them; they stay over the view. One left open comes back
    // open, as a floating bar does.
    for (CDockingBar* bar : findChildren<CDockingBar*>(QString(), Qt::FindDirectChildrenOnly))
        bar->KeepAutoHidden(false);
    layoutRestored_ = true;
    // Only remembered here. ShowFrame applies it later, when the frame is about to appear.
    savedPlacement_ = QByteArray::fromBase64(QByteArray::fromStdString(placement));
}

// Layout and geometry are binary, so they are stored as base64 text, which RestoreBarLayout
// decodes. Both sides must use the same layout version number.
void CMainFrame::SaveBarLayout()
{
    platform::RegistryBatch batch;
    const std::string layout = saveState(kBarStateVersion).toBase64().toStdString();
    platform::Registry::WriteString(kBarStateKey, kBarLayoutValue, layout);
    platform::Registry::WriteString(kBarStateKey, kPlacementValue, saveGeometry().toBase64().toStdString());
}

// Runs after the bars exist, since an entry whose bar is not found is left out. Without a view
// menu it does nothing.
void CMainFrame::AddBarCommands()
{
    if (!viewMenu_)
        return;
    const struct {
        UINT id;
        const char* text;
    } bars[] = {
        {IDR_WATERFALL_TOOLBAR, "Waterfall Toolbar"},
        {ID_VIEW_SONAR_CONTROL, "Sonar Control Window"},
        {ID_VIEW_STATUS_WINDOW, "Status Window"},
        {ID_VIEW_FILE_CONTROL, "File Control Window"},
        {ID_VIEW_IMAGE_ADJUSTMENT, "Image Adjustment Window"},
        {ID_VIEW_SIGNAL_STATISTICS, "Signal Statistics Window"},
        {ID_VIEW_WATERFALL2, "Waterfall View 2 Window"},
        {ID_VIEW_PLOTTER, "Navigation Plotter Window"},
        {ID_VIEW_RANGE_BEARING, "Range And Bearing Window"},
        {ID_VIEW_LAYBACK, "Layback Window"},
        {ID_VIEW_EVENTS, "Event Window"},
        {ID_VIEW_HELM, "Helm Window"},
        {ID_VIEW_CONTACTS, "Contacts Window"},
    };
    for (const auto& b : bars) {
        // The waterfall toolbar is not a docking bar, so FindBar cannot find it and its member is
        // used instead.
        QWidget* bar = b.id == IDR_WATERFALL_TOOLBAR ? static_cast<QWidget*>(waterfallToolbar_) : FindBar(b.id);
        if (!bar)
            continue;
        QAction* a = viewMenu_->addAction(b.text);
        a->setData(b.id);
        a->setObjectName(QString("Command%1").arg(b.id));
        a->setCheckable(true);
        // The check mark follows the bar however it was shown or hidden.
        QObject::connect(viewMenu_, &QMenu::aboutToShow, a, [a, bar] { a->setChecked(bar->isVisible()); });
        // Uses triggered, which fires when the user picks the entry but not on setChecked. With
        // toggled, refreshing the check mark above would itself switch the bar.
        QObject::connect(a, &QAction::triggered, bar, [bar](bool on) { bar->setVisible(on); });
    }
}

// Builds the menus and the shortcuts that have no menu entry. It needs menuBar_ and the loaded
// view layout, and leaves viewMenu_ behind for AddBarCommands.
void CMainFrame::CreateMenus()
{
    // Gives every entry the name FindCommand searches for, "Command" plus the id, and sends its
    // trigger to OnCommand.
    auto add = [this](QMenu* menu, const MenuCommand& c, bool enabled) {
        QAction* a = menu->addAction(c.text);
        a->setData(c.id);
        a->setObjectName(QString("Command%1").arg(c.id));
        if (!c.key.isEmpty())
            a->setShortcut(c.key);
        if (c.prompt)
            a->setStatusTip(QString(c.prompt).section('\n', 0, 0));
        a->setEnabled(enabled);
        // The id is copied because c refers to a temporary that is gone after the call, while the
        // connection lives on.
        const UINT id = c.id;
        QObject::connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return a;
    };

    // Commands whose work is not available yet are shown disabled.
    QMenu* file = menuBar_->addMenu("&File");
    add(file, {ID_FILE_NEW, "&New\tCtrl+N", QKeySequence("Ctrl+N"), "Create a new document\nNew"}, true);
    add(file, {ID_FILE_OPEN, "&Open\tCtrl+O", QKeySequence("Ctrl+O"), "Open an existing document\nOpen"}, true);
    add(file, {ID_FILE_CONTINUE_SURVEY, "Continue &Survey", {}, nullptr}, true);
    add(file, {ID_FILE_CLOSE_SURVEY, "&Close", {}, "Close active files"}, true);
    file->addSeparator();
    // Marks the place where recent-file entries are inserted: they go in front of this separator,
    // and Exit stays below it.
    QAction* recentEnd = file->addSeparator();
    add(file, {ID_APP_EXIT, "E&xit", {}, nullptr}, true);
    // The recent-file entries are rebuilt from the stored list each time the menu opens.
    FillRecentFileMenu(file, recentEnd);
    QObject::connect(file, &QMenu::aboutToShow, this, [this, file, recentEnd] { FillRecentFileMenu(file, recentEnd); });

    QMenu* view = menuBar_->addMenu("&View");
    QAction* menuBarToggle = view->addAction("Menu Bar");
    menuBarToggle->setData(ID_VIEW_MENUBAR);
    menuBarToggle->setObjectName(QString("Command%1").arg(ID_VIEW_MENUBAR));
    menuBarToggle->setCheckable(true);
    menuBarToggle->setChecked(true);
    // Connected after the initial setChecked, so building the menu does not call setVisible. This
    // toggle works directly on the menu bar and does not pass through OnCommand.
    QObject::connect(menuBarToggle, &QAction::toggled, menuBar_, &QWidget::setVisible);
    view->addSeparator();
    // The check marks start from the layout loaded in OnCreateClient. Later ToggleViewRow sets
    // them from the real state of the row.
    for (UINT row : {ID_VIEW_AMODE, ID_VIEW_RANGE_RULER}) {
        QAction* a = add(view, {row, row == ID_VIEW_AMODE ? "A Mode Window" : "Range Ruler Window", {}, nullptr}, true);
        a->setCheckable(true);
        a->setChecked(row == ID_VIEW_AMODE ? layout_.aModeVisible : layout_.rangeRulerVisible);
    }
    view->addSeparator();
    // The bar toggles are added once the bars exist.
    view->setObjectName("ViewMenu");
    viewMenu_ = view;

    QMenu* tools = menuBar_->addMenu("&Tools");
    add(tools, {ID_TOOLS_SETTINGS, "&Settings", {}, "Show the Settings Window\nShow the Settings Window"}, true);
    add(tools, {ID_TOOLS_START_NEW_FILE, "Start a New File (Ins)", QKeySequence(Qt::Key_Insert),
                "Start A New File.\nStart A New File"}, true);
    tools->addSeparator();
    add(tools, {ID_TOOLS_WATERFALL_CAPTURE, "&Waterfall Capture (F10)", QKeySequence(Qt::Key_F10),
                "Capture the waterfall to a BMP File.\nWaterfall Capture"}, true);
    add(tools, {ID_TOOLS_PING_CAPTURE, "&Ping Capture (F11)", QKeySequence(Qt::Key_F11),
                "Capture a ping to a CSV File.\nPing Capture"}, true);
    add(tools, {ID_TOOLS_MAKE_CLIP, "&Make Clip Here (F9)", QKeySequence(Qt::Key_F9), nullptr}, true);

    // Playback keys without a menu item.
    const struct {
        UINT id;
        Qt::Key key;
    } keys[] = {{ID_PLAYBACK_FAST_FORWARD, Qt::Key_PageUp}, {ID_PLAYBACK_REVERSE, Qt::Key_PageDown},
                {ID_PLAYBACK_STOP, Qt::Key_End}};
    // These actions are added to the frame itself, because a shortcut works only while its action
    // belongs to a widget. The name starts with "Accelerator", so FindCommand, which looks for
    // menu entries, does not return them.
    for (const auto& k : keys) {
        auto* a = new QAction(this);
        a->setObjectName(QString("Accelerator%1").arg(k.id));
        a->setShortcut(QKeySequence(k.key));
        a->setShortcutContext(Qt::WindowShortcut);
        const UINT id = k.id;
        QObject::connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        addAction(a);
    }
    tools->addSeparator();
    add(tools, {ID_TOOLS_SURVEY_REPORT, "Survey &Report", {}, "Start A New File\n Start a new file"}, true);
    add(tools, {ID_TOOLS_SURVEY_TO_XTF, "Survey to &XTF", {}, nullptr}, true);
    add(tools, {ID_TOOLS_SURVEY_TO_GEOTIFF, "Survey to &GeoTIFF...", {}, nullptr}, true);
    add(tools, {ID_TOOLS_EXPORT_TARGETS, "Export &Targets...", {}, nullptr}, true);
    add(tools, {ID_TOOLS_SURVEY_LINES, "Survey &Lines...", {}, nullptr}, true);
    add(tools, {ID_TOOLS_CHART_MANAGEMENT, "&Chart Management", {}, nullptr}, false);
    add(tools, {ID_TOOLS_VIEW_LOG_FILES, "View Log Files", {}, nullptr}, true);

    QMenu* help = menuBar_->addMenu("&Help");
    add(help, {ID_HELP_CONTENTS, "Help", QKeySequence(Qt::Key_F1), "Display help for current task or command\nHelp"},
        true);
    help->addSeparator();
    add(help, {ID_APP_ABOUT, "&About Ondrell Survey...", {}, nullptr}, true);
}

// Rebuilds the entries in front of the given separator. Deleting an action also removes it from
// the menu, so the list of actions made last time is all that is needed to clear them.
void CMainFrame::FillRecentFileMenu(QMenu* file, QAction* before)
{
    for (QAction* a : recentFileActions_)
        delete a;
    recentFileActions_.clear();
    std::vector<std::string> texts = CSurveyCommands::RecentFileMenuTexts();
    if (texts.empty()) {
        QAction* none = new QAction("Recent File", file);
        none->setEnabled(false);
        file->insertAction(before, none);
        // The disabled placeholder is recorded as well, so the next rebuild removes it like any
        // other entry.
        recentFileActions_.push_back(none);
        return;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        // Ids are counted up from ID_FILE_MRU_FILE1, so the third file gets that id plus 2. The
        // ids following it must stay free for this list.
        const UINT id = ID_FILE_MRU_FILE1 + static_cast<UINT>(i);
        QAction* a = new QAction(QString::fromStdString(texts[i]), file);
        a->setData(id);
        a->setObjectName(QString("Command%1").arg(id));
        QObject::connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        file->insertAction(before, a);
        recentFileActions_.push_back(a);
    }
}

// Searches all levels, since the entries are children of their menus and not of the frame. Returns
// null when no entry carries the id.
QAction* CMainFrame::FindCommand(UINT id) const
{
    return findChild<QAction*>(QString("Command%1").arg(id));
}

// The common target of menu entries and shortcuts. An id that nobody knows is ignored without a
// message.
void CMainFrame::OnCommand(UINT id)
{
    switch (id) {
    case ID_APP_EXIT:
        SendMessage(WM_CLOSE);
        break;
    case ID_APP_ABOUT:
        OnAppAbout();
        break;
    case ID_TOOLS_SETTINGS:
        SendMessage(WM_VORN_SHOWSETTINGSPAGE, IDD_SURVEY_SETTINGS_PAGE, 0);
        break;
    case ID_VIEW_AMODE:
        ToggleViewRow(1);
        break;
    case ID_VIEW_RANGE_RULER:
        ToggleViewRow(0);
        break;
    case ID_PLAYBACK_HOME:
    case ID_PLAYBACK_JUMP_TO:
    case ID_PLAYBACK_FAST_FORWARD:
    case ID_PLAYBACK_REVERSE:
    case ID_PLAYBACK_STOP:
        OnPlaybackCommand(id);
        break;
    case ID_TOOLS_WATERFALL_CAPTURE:
        OnWaterfallCapture();
        break;
    case ID_TOOLS_PING_CAPTURE:
        OnPingCapture();
        break;
    case ID_TOOLS_MAKE_CLIP:
        OnMakeClip();
        break;
    case ID_TOOLS_SURVEY_LINES:
        ShowSurveyLinesDialog();
        break;
    case ID_CHANNEL_PORT:
    case ID_CHANNEL_STBD:
    case ID_CHANNEL_BOTH:
        // One expression serves three ids. For the port id the first test is true and the second
        // false, so only port is on; starboard is the reverse, and for both each test is true.
        SetChannels(id != ID_CHANNEL_STBD, id != ID_CHANNEL_PORT);
        break;
    default: {
        // The survey commands are asked first and report whether they took the id. Only then is it
        // tried as a bar id, which flips that bar's visibility.
        if (surveyCommands_ && surveyCommands_->OnCommand(id))
            break;
        QWidget* bar = id == IDR_WATERFALL_TOOLBAR ? static_cast<QWidget*>(waterfallToolbar_) : FindBar(id);
        if (bar) {
            bar->setVisible(!bar->isVisible());
            // The check mark is read back from the bar and not assumed, so it is right even if the
            // bar did not change.
            if (QAction* a = FindCommand(id))
                a->setChecked(bar->isVisible());
        }
        break;
    }
    }
}

void CMainFrame::OnAppAbout()
{
    CAboutDlg about(this);
    about.exec();
}

// Adds the menu bar to Qt's context menu of bars. Once the menu bar is hidden its own toggle goes
// with it, so this is a way to bring it back. Qt returns null when there are no bars to list,
// hence the empty menu made here.
QMenu* CMainFrame::createPopupMenu()
{
    QMenu* menu = QMainWindow::createPopupMenu();
    if (!menu)
        menu = new QMenu(this);
    if (menuBar_) {
        QAction* a = menu->addAction("Menu Bar");
        a->setCheckable(true);
        a->setChecked(menuBar_->isVisible());
        QObject::connect(a, &QAction::toggled, menuBar_, &QWidget::setVisible);
    }
    return menu;
}

// May be called more than once. The sheet is filled and registered the first time only, while its
// window is created whenever there is none. Returns 0, or -1 if the window cannot be made.
int CMainFrame::CreateSettingsWindow()
{
    if (!settingsWindow_) {
        settingsWindow_ = new CVORNPropSheet("Settings", this, 0);
        settingsWindow_->SetEmptyPageText("Please select a sub-category for this topic.");
        // Both pages of a pair are the same class, so each must be told its view before it is
        // used, or the two would work on the same one.
        imageAdjustmentPage_[0]->SetWaterfallView(0);
        waterfallSettingsPage_[0]->SetViewIndex(0);
        zoomPage_[0]->SetViewIndex(0);
        imageAdjustmentPage_[1]->SetWaterfallView(1);
        waterfallSettingsPage_[1]->SetViewIndex(1);
        zoomPage_[1]->SetViewIndex(1);
        CSettingsPage* pages[] = {
            applicationPage_.get(),       imageAdjustmentPage_[0].get(), waterfallSettingsPage_[0].get(),
            zoomPage_[0].get(),           imageAdjustmentPage_[1].get(), waterfallSettingsPage_[1].get(),
            zoomPage_[1].get(),           sonarResolutionPage_.get(),    sonarInterfacePage_.get(),
            nmeaPage_.get(),              unitsPage_.get(),              plotterPage_.get(),
            surveySettingsPage_.get(),    markerLabelsPage_.get(),       alarmsPage_.get(),
            magInputPage_.get(),          dataOutputPage_.get(),         altitudeSourcePage_.get()};
        for (CSettingsPage* page : pages)
            if (page)
                settingsWindow_->AddPage(page);

        // The router finds pages by resource id. For a kind that exists once per view, both pages
        // are registered under one id, with the first view's page first.
        router_.SetSettingsSheet(settingsWindow_);
        router_.SetSettingsPage(IDD_SURVEY_SETTINGS_PAGE, surveySettingsPage_.get());
        router_.SetSettingsPage(IDD_ALARMS_PAGE, alarmsPage_.get());
        router_.SetSettingsPage(IDD_NMEA_PAGE, nmeaPage_.get());
        router_.SetSettingsPage(IDD_SONAR_INTERFACE_PAGE, sonarInterfacePage_.get());
        router_.SetSettingsPage(IDD_UNITS_PAGE, unitsPage_.get());
        router_.SetSettingsPage(IDD_PLOTTER_PAGE, plotterPage_.get());
        router_.SetSettingsPage(IDD_IMAGE_ADJUSTMENT_PAGE, imageAdjustmentPage_[0].get(),
                                imageAdjustmentPage_[1].get());
        router_.SetSettingsPage(IDD_MAG_INPUT_PAGE, magInputPage_.get());
        router_.SetSettingsPage(IDD_WATERFALL_SETTINGS_PAGE, waterfallSettingsPage_[0].get(),
                                waterfallSettingsPage_[1].get());
        router_.SetSettingsPage(IDD_DATA_OUTPUT_PAGE, dataOutputPage_.get());
        router_.SetSettingsPage(IDD_ALTITUDE_SOURCE_PAGE, altitudeSourcePage_.get());
        router_.SetSettingsPage(IDD_ZOOM_PAGE, zoomPage_[0].get(), zoomPage_[1].get());
        router_.SetSettingsPage(IDD_SONAR_RESOLUTION_PAGE, sonarResolutionPage_.get());
        router_.SetAlarmsPage(alarmsPage_.get());
    }
    if (!settingsWindow_->HasWindow() && !settingsWindow_->Create())
        return -1;
    return 0;
}

// Reads the stored list, adds the survey's source and writes it back, so entries already stored
// are not lost. The menu picks up the change the next time it opens.
void CMainFrame::AddToRecentFileList()
{
    CRecentFileList list;
    list.ReadList();
    list.Add(surveyDataManager_->GetSourceName());
    list.WriteList();
}

void CMainFrame::SetTitleText(const std::string& text)
{
    setWindowTitle(QString::fromStdString(MakeFrameTitle(text)));
}

void CMainFrame::LoadMainViewLayout()
{
    // Loaded even without a splitter, because the menus and ToggleViewRow read the layout as well.
    layout_.Load();
    if (!splitter_)
        return;
    for (int row = 0; row < 3; ++row)
        splitter_->SetRowInfo(row, layout_.IdealHeight(row));
    splitter_->RecalcLayout();
}

void CMainFrame::SaveMainViewLayout()
{
    int current[3] = {0, 0, 0};
    // Takes the heights now on screen; without a splitter the heights held in the layout are saved
    // again.
    for (int row = 0; row < 3; ++row)
        current[row] = splitter_ ? splitter_->GetRowHeight(row) : layout_.rowHeights[row];
    layout_.Save(current);
}

// Shows or hides the range ruler (row 0) or the A mode view (row 1). The waterfall, row 2, cannot
// be hidden, so it is turned away with any other number.
void CMainFrame::ToggleViewRow(int row)
{
    if (!splitter_ || (row != 0 && row != 1))
        return;
    // A reference into the layout, so flipping it below also changes the state that is saved.
    bool& visible = row == 0 ? layout_.rangeRulerVisible : layout_.aModeVisible;
    if (visible) {
        const int height = splitter_->GetRowHeight(row);
        // Remembers the height before the row is closed: a row of 120 closes to 0 and opens at 120
        // again. A height of 0 is not stored, or the row would come back invisible.
        if (height > 0)
            layout_.rowHeights[row] = height;
        splitter_->SetRowInfo(row, 0);
    } else {
        // An A mode height that is too small is raised to the minimum, so that showing the row has
        // a visible effect.
        if (row == 1 && layout_.rowHeights[1] < MainViewLayout::kMinAModeHeight)
            layout_.rowHeights[1] = MainViewLayout::kMinAModeHeight;
        splitter_->SetRowInfo(row, layout_.rowHeights[row]);
    }
    visible = !visible;
    splitter_->RecalcLayout();
    // Passes the new state on to the second waterfall, so both views show the same rows. This has
    // to follow the flip above, as the message carries the new value.
    if (waterfallBar2_ && waterfallBar2_->GetSafeHwnd())
        waterfallBar2_->SendMessage(row == 1 ? WM_VORN_SHOWAMODE2 : WM_VORN_SHOWRANGERULER2, visible ? 1 : 0, 0);
    if (QAction* a = FindCommand(row == 1 ? ID_VIEW_AMODE : ID_VIEW_RANGE_RULER))
        a->setChecked(visible);
}

void CMainFrame::SetChannels(bool port, bool starboard)
{
    // Port alone gives 1, starboard alone 2 and both 3. Switching both off also gives 3, so the
    // display never ends up without a channel.
    channels_ = port && !starboard ? 1 : (!port && starboard ? 2 : 3);
    SendMessage(WM_VORN_SETCHANNELS, MsgW<WM_VORN_SETCHANNELS>(channels_), 0);
}

// Reports what the first view shows. Without a playback element the outputs are left as they were,
// so callers should set them beforehand. Either pointer may be null, and fractions of a kilohertz
// are cut off.
void CMainFrame::GetDisplayFrequencies(int* portKHz, int* starboardKHz)
{
    const CSonarElement* element = router_.GetPlaybackElement(0);
    if (!element)
        return;
    const int channels = router_.WaterfallFeatureSettings(0).ViewChannels;
    const int portSlot = SelectDisplayChannel(true, true, channels, element);
    const int starboardSlot = SelectDisplayChannel(true, false, channels, element);
    if (portKHz)
        *portKHz = static_cast<int>(GetChannelFrequencyKHz(element, portSlot));
    if (starboardKHz)
        *starboardKHz = static_cast<int>(GetChannelFrequencyKHz(element, starboardSlot));
}

namespace {

// Shared by the port and starboard queries. Both outputs are set to 0 first, so each early return
// leaves a defined result; either pointer may be null.
void RangeAndDelay(const CSonarElement* element, bool firstView, bool portSide, int channels, double* range,
                   double* delay)
{
    if (range)
        *range = 0.0;
    if (delay)
        *delay = 0.0;
    if (!element)
        return;
    const int slot = SelectDisplayChannel(firstView, portSide, channels, element);
    // A negative slot means there is no channel to display, and it must be caught before it is
    // used as an index into the element.
    if (slot < 0 || !element->IsChannelRangeValid(slot))
        return;
    if (range)
        *range = element->GetChannelRangeMetres(slot);
    if (delay)
        *delay = element->GetChannelRangeDelayMetres(slot);
}

} // namespace

// The channel selection comes from the first view's feature settings for either view; firstView
// only affects which slot is picked from it.
void CMainFrame::GetPortRangeAndDelay(bool firstView, double* range, double* delay)
{
    RangeAndDelay(router_.GetPlaybackElement(0), firstView, true, router_.WaterfallFeatureSettings(0).ViewChannels,
                  range, delay);
}

void CMainFrame::GetStarboardRangeAndDelay(bool firstView, double* range, double* delay)
{
    RangeAndDelay(router_.GetPlaybackElement(0), firstView, false, router_.WaterfallFeatureSettings(0).ViewChannels,
                  range, delay);
}

// Writes a JPEG whatever extension the name has. JPEG has no transparency, so the image is turned
// into plain RGB first. Returns false for an empty name or when saving fails.
bool CMainFrame::CaptureWindowToFile(const std::string& fileName)
{
    if (fileName.empty())
        return false;
    return grab().toImage().convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(fileName), "JPG");
}

// Installed on the application, so it sees events for every object. A key the focus widget does
// not accept travels on to its parents and would pass here again, so without the test for the
// first receiver one press could step several pings.
bool CMainFrame::eventFilter(QObject* watched, QEvent* event)
{
    // Once per key press: at its first receiver, the focus widget (or the frame without one).
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : this;
    if (event->type() == QEvent::KeyPress && watched == first && first->window() == this) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Up)
            StepPlayback(+1);
        else if (key->key() == Qt::Key_Down)
            StepPlayback(-1);
    }
    // The key is not consumed: the focus widget still receives the arrow after the step has been
    // made.
    return QMainWindow::eventFilter(watched, event);
}
