#pragma once
// The program's only top-level window. It owns every settings group (through its router),
// every settings page, the docking bars and the dialogs they host, the survey data manager,
// the sonar manager table, the NMEA and magnetometer managers and view 1's display clock.
// Its window procedure is the program's message router.
#include "app/kit/DockingBar.h"
#include "app/MainViewLayout.h"
#include "app/MessageRouter.h"
#include "app/PlaybackClock.h"
#include "app/kit/StatusBarPanes.h"
#include "events/LineEventLog.h"
#include "io/DatagramLoss.h"
#include "plan/HelmWatch.h"
#include "plan/SurveyLinesKeeper.h"
#include "platform/Wnd.h"

#include <QMainWindow>

class CClipsPage;
class CPlaybackCommands;
class CSurveyCommandHost;
class CSurveyCommands;
class QMenu;

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAlarmsPage;
class CAltitudeSourcePage;
class CAModeView;
class CApplicationPage;
class CControlDlg;
class CZellControlDlg;
class CDockingBar;
class CContactsWindow;
class CEventControlBar;
class CExtStatusDlg;
class CFileControlDlg;
class CHelmWindow;
class CImageAdjustmentControlBar;
class CImageAdjustmentPage;
class CLaybackControlBar;
class CMagInputManager;
class CMagInputPage;
class CMainMenuBar;
class CMarkerLabelsPage;
class CNMEAManager;
class CNMEAPage;
class CPlotterControlBar;
class CPlotterPage;
class CRangeBearingControlBar;
class CRangeRulerView;
class CSettingsPage;
class CSignalStatisticsDlg;
class CSimpleSplashWnd;
class CSonarInterfaceTable;
class CSonarResolutionPage;
class CStatusDlg;
class CSurveyDataManager;
class IDocumentDestination;
class CSurveySettingsPage;
class CUnitsPage;
class CVORNPropSheet;
class CWaterfallControlBar;
class CWaterfallSettingsPage;
class CWaterfallToolbar;
class CWaterfallView;
class CZoomPage;
class FixedHeightSplitterWnd;
class QAction;
class QMenu;
class QLabel;
class cDataOutputSettingsPage;

class CMainFrame : public QMainWindow, public CWnd, private CRouterHost {
public:
    CMainFrame();
    // Survey documents go to `documents` (which outlives the frame) instead of the disk.
    explicit CMainFrame(IDocumentDestination& documents);
    ~CMainFrame() override;

    // Creates the window: the client area, then the creation sequence with its splash
    // window. False when creation failed; the half-made window is then destroyed.
    bool Create();
    // Shows the frame: a saved placement takes precedence over showCommand.
    void ActivateFrame(Qt::WindowState showCommand = Qt::WindowNoState);

    // The application's command line (a survey path to open once start-up completes).
    void SetCommandLine(const std::string& commandLine) { commandLine_ = commandLine; }
    // Whether destroying the window ends the application's event loop.
    void SetQuitOnDestroy(bool quit) { quitOnDestroy_ = quit; }

    // Docking bars.
    bool CreateDockingBar(CDockingBar* bar, const QString& caption, UINT barId, Qt::DockWidgetAreas sides,
                          Qt::DockWidgetArea side, bool autoHide, bool hidden);
    // Creates a dialog (a widget and window with Create(template id, parent)) inside the bar.
    template <class Dialog>
    bool CreateBarDialog(Dialog* dialog, UINT dialogId, CDockingBar* bar)
    {
        if (!dialog || !bar || !dialog->Create(dialogId, bar))
            return false;
        bar->SetHostedWindow(dialog, dialog);
        SetBarSizes(bar, dialog->sizeHint().expandedTo(QSize(150, 150)));
        return true;
    }
    void SetBarSizes(CDockingBar* bar, const QSize& size);
    template <class Dialog>
    bool CreateDialogBar(const QString& caption, Dialog* dialog, UINT dialogId, CDockingBar* bar, UINT barId,
                         Qt::DockWidgetAreas sides, Qt::DockWidgetArea side, bool autoHide, bool hidden)
    {
        return CreateDockingBar(bar, caption, barId, sides, side, autoHide, hidden) &&
               CreateBarDialog(dialog, dialogId, bar);
    }

    // View 1's channels: 1 port only, 2 starboard only, 3 otherwise; relayed as 1923.
    void SetChannels(bool port, bool starboard);
    int GetChannels() const { return channels_; }
    int GetPlaybackSpeed() const { return router_.GetPlaybackSpeed(); }
    // Queries on view 1's current element; outputs unchanged (frequencies) or 0 (ranges)
    // without one.
    void GetDisplayFrequencies(int* portKHz, int* starboardKHz);
    void GetPortRangeAndDelay(bool firstView, double* range, double* delay);
    void GetStarboardRangeAndDelay(bool firstView, double* range, double* delay);
    // Saves the frame's image as a JPEG file.
    bool CaptureWindowToFile(const std::string& fileName);

    // Settings (the settings window, recent files, the title).
    int CreateSettingsWindow() override;
    void AddToRecentFileList();
    void SetTitleText(const std::string& text);

    // The main view's rows.
    void LoadMainViewLayout();
    void SaveMainViewLayout();
    // Shows or hides the A-mode row (1) or the range ruler row (0); view 2 follows.
    void ToggleViewRow(int row);
    // The toolbar's Jump To: View 1 to a time since the start of the data.
    void JumpToTimeCommand();
    // View 1's position: clamped to the elements and relayed; false without data or element.
    bool SetPlaybackPosition(int index);
    bool JumpToTime(double time);
    // Home, Jump To, Fast Forward, Reverse and Stop.
    void OnPlaybackCommand(UINT id);
    // Tools: the waterfall capture (F10), the ping capture (F11) and the clip (F9).
    void OnWaterfallCapture();
    void OnPingCapture();
    void OnMakeClip();
    CClipsPage* GetClipsPage() const { return clipsPage_.get(); }

    // The display clock.
    bool StepPlayback(int step);
    void SetPlaybackSpeed(int speed);
    int AdjustPlaybackSpeed(int delta);
    void SetPlaybackRunning(bool running);
    void UpdateAltitudeAlarm();
    // The altitude used for an element, from the source the operator chose.
    CAltitudeUsed AltitudeUsed(const CSonarElement* element);
    void UpdateToolbarTime(const CSonarElement& element);

    // Shut-down: the close request (with the recording question) and the window's end.
    void OnClose();
    bool DestroyWindow();
    bool IsClosing() const { return router_.IsClosing(); }
    bool IsWindowDestroyed() const { return windowDestroyed_; }

    // Navigation inputs.
    void StartNmeaManager();
    void StartMagnetometerManager();

    // The sonar interface table.
    void CreateSonarManagers();
    // The open survey's folder (or the played file's), else the data root: where file dialogs start.
    std::string FileDialogStartFolder();
    void DestroySonarManagers();

    // The status bar.
    void CreateStatusBarPanes();
    void UpdateStatusBar();
    void SetStatusText(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // The status text, drawn before this thread goes on to wait for the disk.
    void ShowWaiting(const char* text);
    const std::string& GetStatusText() const { return statusText_; }
    QString GetPaneText(UINT id) const;
    // The pane's background colour (0x00BBGGRR), or -1 when it has the bar's own.
    long long GetPaneColour(UINT id) const;

    // Advanced mode and restart.
    void ApplyAdvancedMode() override;
    void RestartApplication() override;
    CExtStatusDlg* GetExtStatusDlg() const { return extStatusDlg_; }

    // Commands of the menus and toolbars.
    void OnCommand(UINT id);
    QAction* FindCommand(UINT id) const;

    // What the frame holds.
    CMessageRouter& Router() { return router_; }
    CSonarInterfaceTable& SonarInterfaces() { return *sonarTable_; }
    CSurveyDataManager& SurveyDataManager() { return *surveyDataManager_; }
    CPlaybackClock& PlaybackClock() { return clock_; }
    CSimpleSplashWnd* GetSplash() const { return splash_; }
    FixedHeightSplitterWnd* GetSplitter() const { return splitter_; }
    CWaterfallView* GetWaterfallView() const { return waterfallView_; }
    CAModeView* GetAModeView() const { return aModeView_; }
    CRangeRulerView* GetRangeRulerView() const { return rangeRulerView_; }
    CWaterfallToolbar* GetWaterfallToolbar() const { return waterfallToolbar_; }
    CMainMenuBar* GetMenuBar() const { return menuBar_; }
    CVORNPropSheet* GetSettingsWindow() const { return settingsWindow_; }
    CControlDlg* GetSonarControlWindow() const { return controlDlg_; }
    CStatusDlg* GetStatusWindow() const { return statusDlg_; }
    CHelmWindow* GetHelmWindow() const { return helmWindow_; }
    CContactsWindow* GetContactsWindow() const { return contactsWindow_; }
    CEventControlBar* GetEventBar() const { return eventBar_; }
    const CLineEventLog& LineEvents() const { return lineEvents_; }
    // The time of the fix the helm last took; -1 before any.
    double HelmFixTime() const { return lastHelmTime_; }
    CFileControlDlg* GetFileControlWindow() const { return fileControlDlg_; }
    CSignalStatisticsDlg* GetSignalStatisticsWindow() const { return signalStatisticsDlg_; }
    CNMEAManager* GetNMEAManager() const { return nmeaManager_; }
    CMagInputManager* GetMagInputManager() const { return magManager_; }
    CAlarmsPage* GetAlarmsPage() const { return alarmsPage_.get(); }
    // The docking bar with that id, or null.
    CDockingBar* FindBar(UINT barId) const;
    // The frame's subscribed windows in subscription order (the current sonar control window).
    std::vector<CWnd*> FrameSubscribers() const;
    const MainViewLayout& GetLayout() const { return layout_; }
    bool IsInitialising() const { return initialising_; }
    // "Survey to XTF", modal.
    void ShowSurveyToXtfDialog(CDataManager* dm);
    // "Survey to GeoTIFF", modal.
    void ShowSurveyToGeoTiffDialog(CDataManager* dm);
    void ShowExportTargetsDialog(CDataManager* dm);
    // "Survey Lines", modal.
    void ShowSurveyLinesDialog();
    bool IsLayoutRestored() const { return layoutRestored_; }

    // Replaceable for tests: whether Shift is held at start, and how the program's own
    // executable is started again (true when it started).
    static void SetShiftKeyQuery(std::function<bool()> query);
    // Replaceable for tests: the question put at the end of a line, which answers the line to
    // run next (offered: the one proposed; -1 none).
    using NextLineChooser = std::function<int(const TSurveyLines& lines, int finished, int offered)>;
    static void SetNextLineChooser(NextLineChooser chooser);
    static void SetRestartLauncher(std::function<bool(const QString& program)> launcher);

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QMenu* createPopupMenu() override;

private:
    void ShowFrame(Qt::WindowState showCommand);
    // False when the operator declines to quit while recording.
    bool ConfirmQuitWhileRecording();
    // The close after the recording question.
    void ShutDown();

    // CRouterHost
    LRESULT DefaultProcessing(UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT SelectSonarInterface(WPARAM index, LPARAM start) override;
    LRESULT SetSonarManagers(CSonarManagerSettings* table) override;
    void OnWheelSpeed(WPARAM wParam, LPARAM lParam) override;
    void ApplyLargeToolbarButtons(bool large) override;
    void PostToPaletteBar(WPARAM wParam, LPARAM lParam) override;
    void SetToolbarElapsedTime(double seconds, bool live) override;
    bool RefreshElementRows(WPARAM index, LRESULT* result) override;
    void CloseDataManager(CDataManager* dm) override;
    void ConnectDataOutput(CDataManager* dm, CDataOutputSettings* settings) override;
    void SaveSurveyDocument(CDataManager* dm) override;
    void StartReaderThread(CDataManager* dm) override;
    LRESULT GetReadFile(CDataManager* dm, int fileNumber) override;
    int GetSDSHeader(CDataManager* dm, int position, void* header) override;
    int GetSDSData(CDataManager* dm, int position, void* buffer, int size) override;
    // Survey events, answered by the data manager (MainFrameEvents.cpp).
    int AddMarker(CDataManager* dm, TMarker* marker) override;
    bool GetMarker(CDataManager* dm, int index, TMarker* marker) override;
    bool SetMarker(CDataManager* dm, int index, TMarker* marker) override;
    bool DeleteMarker(CDataManager* dm, int index) override;
    int GetMarkerCount(CDataManager* dm) override;
    int GetNextMarkerID(CDataManager* dm) override;
    int AddLaybackEvent(CDataManager* dm, CLaybackEvent* event) override;
    bool GetLaybackEvent(CDataManager* dm, int index, CLaybackEvent* event) override;
    bool GetLaybackEventAtTime(CDataManager* dm, double time, CLaybackEvent* event) override;
    bool SetLaybackEvent(CDataManager* dm, int index, CLaybackEvent* event) override;
    bool DeleteLaybackEvent(CDataManager* dm, int index) override;
    int GetLaybackEventCount(CDataManager* dm) override;
    int GetLaybackTimeIndexCount(CDataManager* dm) override;
    void JumpToMarker(int index) override;
    LRESULT CaptureMarkerImage(CDataManager* dm, int index) override;
    // Moves view 1 to the marker; false without one or for a waypoint.
    bool JumpToMarkerPosition(int index);
    // The survey lines (MainFrameHooks.cpp).
    void SurveyLinesFollow(const CSurvey* survey) override;
    bool GetSurveyLines(TSurveyLines* out) override;
    bool SetSurveyLines(const TSurveyLines* lines, std::string* why) override;
    void RelaySurveyLines();
    // The helm at a navigation update (MainFrameHelm.cpp): the figures of the active line to
    // the helm and Status windows, its start and end logged while recording, the next line
    // offered at its end.
    void OnNavigationUpdate();
    // The time of the fix the helm takes now (the newest recorded, else the ping shown) and the
    // ping it goes with; false without one.
    bool HelmTimeNow(double* time, int* ping);
    void ShowHelmFigures(const HelmFigures& figures);
    void LogLineEvent(const HelmFigures& figures, const HelmFix& fix, int ping, bool start, bool completed);
    void FinishLine(int line);
    // Posted by FinishLine to the frame itself (wParam: the line run), so that a wait holds it.
    static constexpr UINT kMsgOfferNextLine = WM_USER + 1;
    void OfferNextLine(int finished);
    void OpenLineEvents(const CSurvey* survey);

    // Creation steps.
    bool OnCreateClient();
    int OnCreate();
    void OnDestroy();
    void SetSplashText(const char* text);
    void CreateMenus();
    void FillRecentFileMenu(QMenu* file, QAction* before);
    void AddBarCommands();
    bool CreateBars();
    void SubscribeWindows();
    void RestoreBarLayout();
    void SaveBarLayout();
    void CompleteStartup();
    // The survey named on the command line; true when it was opened.
    bool OpenSurvey(const std::string& path);
    // The settings page of the sonar interfaces; null while there is none.
    CSettingsPage* CreateSonarInterfacePage();
    void OnAppAbout();

    // Before the router, so that it outlives every message the router hands on.
    CSurveyLinesKeeper surveyLines_;
    CHelmWatch helmWatch_;
    CLineEventLog lineEvents_;
    HelmFix lastHelmFix_;
    int lastHelmPing_ = -1;
    double lastHelmTime_ = -1;
    bool offeringNextLine_ = false;
    int nextLineFinished_ = 0;   // the line the posted question is about
    CMessageRouter router_;
    CPlaybackClock clock_;
    std::unique_ptr<CSonarInterfaceTable> sonarTable_;
    std::unique_ptr<CSurveyDataManager> surveyDataManager_;
    std::unique_ptr<CSurveyCommandHost> surveyCommandHost_;
    std::unique_ptr<CSurveyCommands> surveyCommands_;
    std::unique_ptr<CPlaybackCommands> playbackCommands_;
    std::unique_ptr<CClipsPage> clipsPage_;
    std::vector<QAction*> recentFileActions_;
    CStatusBarPanes panes_;
    io::CDatagramLossTicker lossTicker_;
    MainViewLayout layout_;

    std::string statusText_;
    std::string commandLine_;
    CVORNPropSheet* settingsWindow_ = nullptr;
    int channels_ = 3;
    bool initialising_ = true;
    bool creationComplete_ = false;
    bool windowDestroyed_ = false;
    bool quitOnDestroy_ = false;
    bool layoutRestored_ = false;
    bool showMaximized_ = false;
    QByteArray savedPlacement_;

    // Client area.
    FixedHeightSplitterWnd* splitter_ = nullptr;
    CRangeRulerView* rangeRulerView_ = nullptr;
    CAModeView* aModeView_ = nullptr;
    CWaterfallView* waterfallView_ = nullptr;

    // Bars and their windows.
    CSimpleSplashWnd* splash_ = nullptr;
    CMainMenuBar* menuBar_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    CWaterfallToolbar* waterfallToolbar_ = nullptr;
    std::vector<QLabel*> paneLabels_;
    QLabel* messagePane_ = nullptr;
    CDockingBar* sonarControlBar_ = nullptr;
    CControlDlg* controlDlg_ = nullptr;
    CZellControlDlg* zellControlDlg_ = nullptr;  // in place of controlDlg_ while the towfish runs
    CDockingBar* fileControlBar_ = nullptr;
    CFileControlDlg* fileControlDlg_ = nullptr;
    CDockingBar* statusBar_ = nullptr;
    CStatusDlg* statusDlg_ = nullptr;
    CDockingBar* signalStatisticsBar_ = nullptr;
    CDockingBar* helmBar_ = nullptr;
    CDockingBar* contactsBar_ = nullptr;
    CContactsWindow* contactsWindow_ = nullptr;
    CHelmWindow* helmWindow_ = nullptr;
    CSignalStatisticsDlg* signalStatisticsDlg_ = nullptr;
    CImageAdjustmentControlBar* imageAdjustmentBar_ = nullptr;
    CWaterfallControlBar* waterfallBar2_ = nullptr;
    CPlotterControlBar* plotterBar_ = nullptr;
    CRangeBearingControlBar* rangeBearingBar_ = nullptr;
    CLaybackControlBar* laybackBar_ = nullptr;
    CEventControlBar* eventBar_ = nullptr;
    CExtStatusDlg* extStatusDlg_ = nullptr;

    // Managers.
    CNMEAManager* nmeaManager_ = nullptr;
    CMagInputManager* magManager_ = nullptr;

    // Settings pages.
    std::unique_ptr<CImageAdjustmentPage> imageAdjustmentPage_[2];
    std::unique_ptr<CZoomPage> zoomPage_[2];
    std::unique_ptr<CWaterfallSettingsPage> waterfallSettingsPage_[2];
    std::unique_ptr<CSonarResolutionPage> sonarResolutionPage_;
    std::unique_ptr<CNMEAPage> nmeaPage_;
    std::unique_ptr<CSettingsPage> sonarInterfacePage_;
    std::unique_ptr<CUnitsPage> unitsPage_;
    std::unique_ptr<CPlotterPage> plotterPage_;
    std::unique_ptr<CSurveySettingsPage> surveySettingsPage_;
    std::unique_ptr<CMarkerLabelsPage> markerLabelsPage_;
    std::unique_ptr<CApplicationPage> applicationPage_;
    std::unique_ptr<CMagInputPage> magInputPage_;
    std::unique_ptr<cDataOutputSettingsPage> dataOutputPage_;
    std::unique_ptr<CAlarmsPage> alarmsPage_;
    std::unique_ptr<CAltitudeSourcePage> altitudeSourcePage_;
};
