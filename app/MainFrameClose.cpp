// The main frame's navigation inputs, advanced mode, shut-down and restart.
#include "app/MainFrame.h"

#include "app/MainMenuBar.h"
#include "app/NmeaPortList.h"
#include "app/kit/VORNPropSheet.h"
#include "data/DataAge.h"
#include "io/Serial.h"
#include "io/SerialPortList.h"
#include "navigation/MagInputManager.h"
#include "navigation/NMEAManager.h"
#include "platform/MessageBox.h"
#include "platform/Format.h"
#include "platform/Trace.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"
#include "settings/RegistryString.h"
#include "sonar/ExtStatusDlg.h"
#include "waterfall/AModeView.h"
#include "waterfall/RangeRulerView.h"
#include "waterfall/WaterfallView.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QProcess>

namespace {

std::function<bool(const QString&)>& RestartLauncher()
{
    static std::function<bool(const QString&)> launcher;
    return launcher;
}

bool StartProgram(const QString& program)
{
    if (RestartLauncher())
        return RestartLauncher()(program);
    // The executable itself, never through a shell.
    return QProcess::startDetached(program, {});
}

} // namespace

void CMainFrame::SetRestartLauncher(std::function<bool(const QString& program)> launcher)
{
    RestartLauncher() = std::move(launcher);
}

void CMainFrame::StartNmeaManager()
{
    if (!nmeaManager_)
        return;
    nmeaManager_->Create(this, nullptr);
    router_.Subscribers().Subscribe(nmeaManager_);

    CRegistryString ports(RegistryPath("NMEA Ports"), "NULL", true);
    std::string refused;
    for (const NmeaPortEntry& entry : ParseNmeaPortList(ports)) {
        // A saved device that has become something other than a terminal is not opened.
        if (CheckTerminalDevice(ResolveSerialPortName(entry.name)) == TerminalCheck::NotTerminal) {
            refused += "\n" + entry.name;
            continue;
        }
        nmeaManager_->OpenPort(entry.name, entry.baud);
    }
    if (!refused.empty())
        platform::AfxMessageBox("These saved NMEA ports are not serial ports (terminal devices) and were not opened:" +
                                    refused,
                                platform::MB_OK | platform::MB_ICONEXCLAMATION);

    CRegistryDword timeout(RegistryPath("NMEA Data Timeout"), dataage::kDefaultTimeoutMs, true);
    nmeaManager_->SetDataTimeout(static_cast<int>(static_cast<DWORD>(timeout)));
    // A fix older than the time-out gives the newest pings no position either.
    SurveyDataManager().ShareFixAgeLimit(nmeaManager_->ShareDataTimeout());
    CRegistryString variation(RegistryPath("NMEA Magnetic Variation"), "0.0", true);
    nmeaManager_->SetMagneticVariation(platform::ParseDouble(static_cast<std::string>(variation).c_str()));
    CRegistryDword autoVariation(RegistryPath("NMEA Auto Magnetic Variation"), 1, true);
    nmeaManager_->SetAutoMagneticVariation(static_cast<DWORD>(autoVariation) == 1);
    CRegistryDword syncTime(RegistryPath("Sync PC Time With ZDA"), 1, true);
    nmeaManager_->SetSyncTimeWithZDA(static_cast<DWORD>(syncTime) == 1);
}

void CMainFrame::StartMagnetometerManager()
{
    if (!magManager_)
        return;
    magManager_->Create(this);
    router_.Subscribers().Subscribe(magManager_);
    // Loaded in every case, also when the frame's defaults were chosen.
    CMagnetometerSettingsReg& settings = router_.MagnetometerSettings();
    settings.Load();
    if (settings.MagType > 0)
        magManager_->OpenPort(settings.PortName, settings.Baud, settings.MagType);
}

void CMainFrame::ApplyAdvancedMode()
{
    const bool on = router_.GetAdvancedMode();
    if (on) {
        if (extStatusDlg_) {
            extStatusDlg_->DestroyHandle();
            delete extStatusDlg_;
        }
        extStatusDlg_ = new CExtStatusDlg;
        if (!extStatusDlg_->Create(IDD_EXT_STATUS_DLG, this))
            TRACE("CMainFrame::ApplyAdvancedMode - the extended status window cannot be created");
    } else if (extStatusDlg_) {
        extStatusDlg_->SendMessage(WM_CLOSE);
        delete extStatusDlg_;
        extStatusDlg_ = nullptr;
    }

    router_.Subscribers().SendToAll(WM_VORN_SETADVANCEDMODE, on ? 1 : 0, 0);
    if (aModeView_ && aModeView_->GetSafeHwnd())
        aModeView_->SendMessage(WM_VORN_SETADVANCEDMODE, on ? 1 : 0, 0);
    if (waterfallView_ && waterfallView_->GetSafeHwnd())
        waterfallView_->SendMessage(WM_VORN_SETADVANCEDMODE, on ? 1 : 0, 0);
}

bool CMainFrame::ConfirmQuitWhileRecording()
{
    CDataManager* dm = router_.GetDataManager();
    return !(dm && dm->IsRecording()) ||
           platform::MessageBox("The application is recording data.  Do you really want to quit?", "Ondrell Survey",
                                platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
}

void CMainFrame::OnClose()
{
    if (router_.IsClosing() || windowDestroyed_)
        return;
    if (!ConfirmQuitWhileRecording())
        return;
    ShutDown();
}

void CMainFrame::ShutDown()
{
    SaveMainViewLayout();
    KillTimer(ID_TIMER_STATUS_BAR);
    KillTimer(ID_TIMER_VIEW);
    // Every manager loses its sink before it is stopped.
    SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);

    if (nmeaManager_) {
        router_.Subscribers().Unsubscribe(nmeaManager_);
        nmeaManager_->Destroy();
        router_.SetNMEAManager(nullptr);
        delete nmeaManager_;
        nmeaManager_ = nullptr;
    }
    if (magManager_) {
        magManager_->Destroy();
        router_.Subscribers().Unsubscribe(magManager_);
        router_.SetMagnetometerManager(nullptr);
        delete magManager_;
        magManager_ = nullptr;
    }
    if (settingsWindow_) {
        router_.SetSettingsSheet(nullptr);
        delete settingsWindow_;
        settingsWindow_ = nullptr;
    }
    DestroySonarManagers();
    for (CWnd* wnd : FrameSubscribers())
        router_.Subscribers().Unsubscribe(wnd);
    // The views of the splitter subscribed themselves at their initial update.
    router_.Subscribers().Unsubscribe(waterfallView_);
    router_.Subscribers().Unsubscribe(aModeView_);
    router_.Subscribers().Unsubscribe(rangeRulerView_);
    router_.SetClosing(true);
    DestroyWindow();
}

bool CMainFrame::DestroyWindow()
{
    if (windowDestroyed_)
        return false;
    if (QCoreApplication::organizationName().isEmpty() || QCoreApplication::applicationName().isEmpty())
        return false;
    // A frame that never finished its creation has no layout worth keeping.
    if (creationComplete_)
        SaveBarLayout();
    windowDestroyed_ = true;
    KillTimer(ID_TIMER_STARTUP);
    KillTimer(ID_TIMER_WHEEL_RAMP);
    hide();
    DestroyHandle();
    if (quitOnDestroy_)
        QCoreApplication::quit();
    return true;
}

void CMainFrame::OnDestroy()
{
    // After a normal close the router ignores it; after a failed creation it detaches the
    // data manager.
    SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // The close box takes the same way as File > Exit; the window goes only through OnClose.
    event->ignore();
    if (!windowDestroyed_)
        SendMessage(WM_CLOSE);
}

void CMainFrame::RestartApplication()
{
    if (router_.IsClosing() || windowDestroyed_)
        return;
    // The recording question first; declined, nothing happens.
    if (!ConfirmQuitWhileRecording())
        return;
    // The new process is started while this frame still runs: once the frame is gone the
    // application quits and a box raised then is never seen. On failure the program stays.
    const QString program = QCoreApplication::applicationFilePath();
    if (program.isEmpty() || !StartProgram(program)) {
        platform::AfxMessageBox("Ondrell Survey could not be started again.  Please start it by hand.",
                                platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    // The orderly close follows at once, so that ports and files are free for the new process.
    ShutDown();
}
