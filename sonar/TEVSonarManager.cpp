/*
 * Runs the user-interface side of the sonar manager: start and stop, the ini settings, the log,
 * and the messages and boxes the operator sees. Requests arrive as window messages and wait in
 * queues, while status goes the other way through m_Current and a report queue that the window
 * empties. The state thread never raises a box itself: it sets a pending flag, and the service
 * timer acts on it and, for the battery question, releases the waiting thread. Settings,
 * capabilities, identities and channel configurations each have their own lock and are handed out
 * as copies. Start resets all of this before the thread runs, and Stop joins the thread before it
 * touches the topside.
 */
#include "sonar/TEVSonarManager.h"

#include "app/kit/MessageArgs.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <sys/socket.h>

namespace {

// The factory lives in a function so that it is built on first use. A registration that runs
// during static initialisation in another source file therefore finds it ready, whatever the
// order.
TEVConfigViewFactory& ViewFactory()
{
    static TEVConfigViewFactory factory;
    return factory;
}

// Reads a leading number and ignores what follows it, so "35.0V" gives 35. Text without a number
// gives the fallback, and so do "nan" and "inf": a NaN would pass straight through the std::clamp
// calls in LoadIni.
double ToDouble(const std::string& text, double fallback)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    return end == text.c_str() || !std::isfinite(v) ? fallback : v;
}

std::string Upper(std::string s)
{
    // The cast to unsigned char matters: toupper is undefined for the negative values a signed
    // char can hold.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

CTEVLogFile::CTEVLogFile()
{
    // The per-user data folder; without one the log goes to the trace only.
    const std::filesystem::path folder = platform::DataFolder();
    if (folder.empty())
        return;
    // If the file can't be opened the log object stays closed, and Line then drops its text
    // instead of failing.
    Init(65536, (folder / "ondrell_tev_rovant_log.txt").string(), 4);
    if (!Open())
        return;
    const std::time_t now = std::time(nullptr);
    std::string stamp = std::ctime(&now);
    // ctime ends its text with a newline, which would split the separator line written at each
    // construction.
    if (!stamp.empty() && stamp.back() == '\n')
        stamp.pop_back();
    Write("--- " + stamp + " " + std::string(78, '-') + "\n");
}

// The lock keeps lines from the user-interface and state threads from mixing. `always` overrides
// the ini switch, but not a log file that failed to open.
void CTEVLogFile::Line(const std::string& text, bool always)
{
    std::lock_guard<std::mutex> g(m_Lock);
    if ((always || m_bEnabled) && IsOpen())
        Write(text);
}

CTEVSonarManager::CTEVSonarManager()
{
    SetName("TEV Rovant");
    m_PortInfo.Image[16] = 1;
    m_StbdInfo.Image[16] = 1;
    m_Identity.portTransducer = "NONE-0000";
    m_Identity.stbdTransducer = "NONE-0000";
    // Matches the default baud rate until LoadIni reads another one; the pacing must be worked out
    // again whenever the rate changes.
    m_nAuxPacing = TevAuxPacingCount(m_nAuxBaudRate);
}

CTEVSonarManager::~CTEVSonarManager()
{
    // The state thread runs our code and uses the topside: it goes first.
    Stop();
    // Stop returns early when the manager isn't started and clears the topside's cancel when it
    // is, so the stop flag and the cancel are set again here. The join that follows also covers a
    // thread whose run ended by itself.
    m_bStopRequested.store(true);
    m_Topside.Cancel();
    CWorkerThread::Stop(10000);
    m_SyncGen.Stop();
    m_Receiver.StopListening();
    m_Announce.StopListening();
}

// The factory is shared by all managers and is consulted in Start, so it has to be registered
// before then for a configuration window to appear.
void CTEVSonarManager::SetConfigViewFactory(TEVConfigViewFactory factory)
{
    ViewFactory() = std::move(factory);
}

const char* CTEVSonarManager::GetErrorName(int code)
{
    switch (code) {
    case TEV_ERROR_NONE: return "None";
    case TEV_ERROR_LINK: return "Link";
    case TEV_ERROR_CHECKSUM: return "Checksum";
    case TEV_ERROR_COMMAND_TIMEOUT: return "Command Timeout";
    case TEV_ERROR_NO_STREAM: return "No Stream";
    case TEV_ERROR_POWER: return "Power Problem";
    case TEV_ERROR_CONNECT_TOPSIDE: return "Cannot Connect Topside";
    case TEV_ERROR_CONNECT_SONAR: return "Cannot Connect Sonar";
    default: return "Unknown";
    }
}

const char* CTEVSonarManager::GetStateName(int state)
{
    switch (state) {
    case TEV_STATE_STOP: return "TEV_STATE_STOP";
    case TEV_STATE_IDLE: return "TEV_STATE_IDLE";
    case TEV_STATE_INITIALIZE: return "TEV_STATE_INITIALIZE";
    case TEV_STATE_CONNECT: return "TEV_STATE_CONNECT";
    case TEV_STATE_DISCOVER: return "TEV_STATE_DISCOVER";
    case TEV_STATE_RUN: return "TEV_STATE_RUN";
    case TEV_STATE_ERROR: return "TEV_STATE_ERROR";
    case TEV_STATE_SHUTDOWN: return "TEV_STATE_SHUTDOWN";
    default: return "TEV_STATE_UNKNOWN";
    }
}

void CTEVSonarManager::Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = platform::FormatV(format, args);
    va_end(args);
    // Cuts the text to 1022 characters, so a line is at most 1023 with its newline.
    if (line.size() > 1022)
        line.resize(1022);
    line += "\n";
    m_Log.Line(line, false);
    TRACE("%s", line.c_str());
}

// Same as Log, except that the line reaches the file even when the ini file has logging switched
// off. Used for the texts shown to the operator.
void CTEVSonarManager::LogAlways(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = platform::FormatV(format, args);
    va_end(args);
    if (line.size() > 1022)
        line.resize(1022);
    line += "\n";
    m_Log.Line(line, true);
    TRACE("%s", line.c_str());
}

void CTEVSonarManager::SetPorts(int announcePort, int commandPort, int dataPort)
{
    m_nAnnouncePort = announcePort;
    m_nCommandPort = commandPort;
    m_nDataPort = dataPort;
    m_Announce.SetListenPort(announcePort);
    m_Topside.SetCommandPort(commandPort);
    m_Receiver.SetListenPort(dataPort);
}

// Without a folder set by SetIniFolder the file is looked for in the current folder. Reading and
// saving both go through here, so a saved zero offset is found again by the next LoadIni.
std::string CTEVSonarManager::IniPath() const
{
    return (std::filesystem::path(m_sIniFolder.empty() ? GetCurrentFolder() : m_sIniFolder) / kIniFile).string();
}

// Each setting has a default for a missing key, and most numbers are clamped: a topside voltage of
// 60 becomes 48. Bad text differs by type. A floating-point setting falls back to its default, but
// atoi gives 0, which the clamp raises to the minimum, so a receive buffer of "abc" becomes 8192
// and not 65535.
void CTEVSonarManager::LoadIni()
{
    const std::string path = IniPath();
    auto text = [&](const char* section, const char* key, const char* def) {
        return GetPrivateProfileString(section, key, def, 33, path);
    };
    m_Log.m_bEnabled = Upper(text("GENERAL", "ENABLE LOGFILE", "FALSE")) == "TRUE";
    m_nReceiveBufferSize = std::clamp(std::atoi(text("NETWORK", "RECEIVE BUFFER", "65535").c_str()), 8192, 1024000);
    m_dTopsideVoltage = std::clamp(ToDouble(text("TOPSIDE", "VOLTAGE", "35.0"), 35.0), 20.0, 48.0);
    m_dBatteryLow = std::clamp(ToDouble(text("TOPSIDE", "BATTERYLOW", "11.5"), 11.5), 9.0, 28.0);
    m_dMaxPingRate = std::clamp(ToDouble(text("SONAR", "MAX PING RATE", "30.0"), 30.0), 1.0, 60.0);
    m_nMaxSamples = std::clamp(std::atoi(text("SONAR", "MAX SAMPLES", "1000").c_str()), 100, 4000);
    m_dDetectCurrent = std::clamp(ToDouble(text("SONAR", "DETECT CURRENT", "0.010"), 0.010), 0.0, 1.0);
    m_bAuxEnabled = Upper(text("AUX1", "ENABLE", "TRUE")) == "TRUE";
    m_nAuxBaudRate = std::clamp(std::atoi(text("AUX1", "BAUD RATE", "2000000").c_str()), 2400, 6000000);
    m_nAuxPacing = TevAuxPacingCount(m_nAuxBaudRate);
    m_Receiver.SetZeroOffset(ToDouble(text("PRESSURE", "ZERO OFFSET", "1.0166"), 1.0166));
    m_bImagingEnabled = text("AUX1", "ENABLE IMAGING", "FALSE") == "TRUE";
}

void CTEVSonarManager::SaveZeroOffset()
{
    WritePrivateProfileString("PRESSURE", "ZERO OFFSET", platform::Format("%0.6f", m_Receiver.GetZeroOffset()),
                              IniPath());
}

// The order matters. The base class comes first, since a refusal there must leave the rest
// untouched. An old thread is joined before flags and queues are reset, as it could otherwise set
// them again. The new thread starts only once everything it reads is in place.
BOOL CTEVSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    if (!CSonarManager::Start(parent, sink))
        return 0;
    // A thread left from a run that ended by itself is joined before a new one.
    CWorkerThread::Stop(10000);
    LoadIni();
    m_bPinging.store(false);
    {
        std::lock_guard<std::mutex> g(m_CapsLock);
        m_Caps.Reset();
    }
    m_Topside.ClearCancel();
    // Zero means no wait was set, and the topside keeps its own; the fragment wait below works the
    // same way.
    if (m_nReplyWaitMs > 0)
        m_Topside.SetReplyWaitMs(m_nReplyWaitMs);
    if (m_nFragmentWaitMs > 0)
        m_Receiver.SetFragmentWaitMs(m_nFragmentWaitMs);

    m_SyncGen.SetCallback(this);
    m_SyncGen.Start();
    m_Receiver.Reset();
    m_Receiver.SetCallback(this);
    m_bAdvancedMode.store(SendToParent(WM_VORN_GETADVANCEDMODE, 0, 0) == 1);

    // The master settings are taken here, on our thread, never by the state thread.
    m_bMasterWanted.store(true);
    TakeMasterCopy();

    if (ViewFactory() && !m_pConfigView) {
        // The window is made once per run and starts hidden. The manager owns it from here until
        // Stop deletes it.
        m_pConfigView = ViewFactory()(this);
        if (m_pConfigView) {
            m_pConfigView->SetAdvancedMode(m_bAdvancedMode.load());
            m_pConfigView->ShowView(false);
            m_pConfigView->RefreshFromManager();
        }
    }

    m_bOperatorWait.store(false);
    m_bStopRequested.store(false);
    m_bStartRequested.store(false);
    m_bMachineRunning.store(false);
    m_bErrorBoxPending.store(false);
    m_bBatteryQuestionPending.store(false);
    m_bCapsPending.store(false);
    m_bRefreshPending.store(false);
    m_bBindBoxPending.store(false);
    m_bModeBoxPending.store(false);
    m_bModeBoxShown = false;
    m_nModeCycles = 0;
    m_nModeCyclesSeen.store(0);
    m_nCurrentState.store(TEV_STATE_IDLE);
    m_nNextState = TEV_STATE_IDLE;
    m_dwNextAuxPoll = m_dwNextPowerPoll = 0;
    m_nErrorCode.store(0);
    m_nConnectAttempts = 0;
    m_nCommandErrorCount.store(0);
    m_nLowCurrentCount.store(0);
    {
        std::lock_guard<std::mutex> g(m_IdentityLock);
        m_Identity.auxSerial.clear();
        m_Identity.auxMajor = m_Identity.auxMinor = m_Identity.auxRevision = 0;
        m_Identity.pressurePresent = m_Identity.altimeterPresent = false;
    }
    // Requests and reports left from an earlier run must not be applied or delivered in this one.
    m_Requests.Clear();
    m_Reports.Clear();

    // Raised only now, after the reset above cleared it, so that the thread finds the request as
    // soon as it runs.
    m_bStartRequested.store(true);
    CWorkerThread::Start();
    SetTimer(kServiceTimer, kServiceMs);
    return 1;
}

// Called again after a stop it does nothing and returns 1. It joins the state thread, so it must
// not be called from that thread.
BOOL CTEVSonarManager::Stop()
{
    if (!IsStarted())
        return 1;
    SetSink(nullptr);
    m_bStopRequested.store(true);
    // Every wait of the state thread ends on this, the operator's included.
    m_Topside.Cancel();
    KillTimer(kServiceTimer);
    CWorkerThread::Stop(10000);
    m_SyncGen.Stop();
    SetLinkState(SONAR_NOT_CONNECTED);

    if (m_pConfigView) {
        // Detach makes the window forget the manager before it is deleted, so nothing it does on
        // the way out comes back here.
        m_pConfigView->Detach();
        delete m_pConfigView;
        m_pConfigView = nullptr;
    }

    // The thread is joined: the topside is ours now, and its commands may go again.
    m_Topside.ClearCancel();
    if (m_Topside.IsConnected()) {
        // Power goes off while the link is still up, because the command travels over it;
        // disconnecting has to come last.
        m_Topside.SetRunEnable(false);
        if (m_Topside.IsPowerOn())
            m_Topside.PowerOff();
        m_Topside.Disconnect();
    }
    m_Receiver.StopListening();
    m_Announce.StopListening();
    KillTimer(kServiceTimer);
    // Delivers the "not connected" report queued by SetLinkState above. The service timer is gone,
    // so no later tick would do it, and it has to happen before the base class stops.
    FlushSettingsReports();
    m_bBatteryQuestionPending.store(false);
    m_bErrorBoxPending.store(false);
    return CSonarManager::Stop();
}

LRESULT CTEVSonarManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Before Start and after Stop our own messages get no special treatment and go to the base
    // class like the rest.
    if (!IsStarted())
        return CSonarManager::WindowProc(msg, wParam, lParam);
    switch (msg) {
    case WM_TEV_REPORTS:
        FlushSettingsReports();
        return 1;
    case WM_VORN_SETADVANCEDMODE:
        m_bAdvancedMode.store(wParam == 1);
        if (m_pConfigView)
            m_pConfigView->SetAdvancedMode(wParam == 1);
        break;
    case WM_VORN_SETSONARSETTINGS: {
        Log("CTEVSonarManager::WindowProc() WM_VORN_SETSONARSETTINGS");
        if (!wParam)
            return 0;
        // The request goes two ways: into the master copy, which TakeMasterCopy returns, and into
        // the queue for the state thread. The message's object is copied both times and isn't
        // kept.
        const CSonarSettings& request = *MsgW<WM_VORN_SETSONARSETTINGS>(wParam);
        {
            std::lock_guard<std::mutex> g(m_MasterLock);
            m_Master = request;
            m_bHaveMaster = true;
        }
        // False means that the oldest of 100 waiting requests was dropped. This request is queued
        // all the same, which is why the answer is still 1.
        if (!m_Requests.Push(request))
            Log("Failed to Set the Settings!!!!\n");
        return 1;
    }
    case WM_VORN_SETDATAMANAGER:
        SetSink(CSonarManager::SinkFromMessage(wParam));
        m_SyncGen.SetCallback(this);
        m_Receiver.SetCallback(this);
        break;
    case WM_VORN_CLEARDATAMANAGER:
        SetSink(nullptr);
        m_SyncGen.SetCallback(nullptr);
        break;
    case WM_VORN_SHOWSONARADVANCEDSETTINGS:
        if (m_pConfigView) {
            m_pConfigView->ShowView(true);
            m_pConfigView->RefreshFromManager();
        }
        break;
    default:
        break;
    }
    return CSonarManager::WindowProc(msg, wParam, lParam);
}

void CTEVSonarManager::OnTimer(UINT_PTR id)
{
    if (IsStarted() && id == kServiceTimer) {
        // The timer is off while the service runs, because a message box pumps messages and a
        // further tick would enter the service a second time. The parent may stop the manager
        // meanwhile, so the timer is set again only if it is still started.
        KillTimer(kServiceTimer);
        ServiceUserInterface();
        if (IsStarted())
            SetTimer(kServiceTimer, kServiceMs);
    }
    CSonarManager::OnTimer(id);
}

// Asks the parent only when a copy is wanted; otherwise it returns the last one. If the parent has
// nothing to give, the earlier master stays and the wish counts as served.
CSonarSettings CTEVSonarManager::TakeMasterCopy()
{
    // User-interface thread only.
    if (m_bMasterWanted.exchange(false)) {
        // The parent is asked before the lock is taken: if it answers by sending new settings,
        // WindowProc needs the same lock on this thread.
        const CSonarSettings* r = MsgResult<WM_VORN_GETSONARSETTINGS>(SendToParent(WM_VORN_GETSONARSETTINGS, 0, 0));
        std::lock_guard<std::mutex> g(m_MasterLock);
        if (r) {
            m_Master = *r;
            m_bHaveMaster = true;
        }
    }
    std::lock_guard<std::mutex> g(m_MasterLock);
    return m_Master;
}

void CTEVSonarManager::SetError(int code, bool log)
{
    m_nErrorCode.store(code);
    if (log)
        Log("Sonar Error #%d: %s", code, GetErrorName(code));
}

// Queues a snapshot of the current settings, so each report keeps the state of its moment even if
// m_Current changes before delivery. It takes m_CurrentLock, so a caller must not hold that lock.
void CTEVSonarManager::PushReport()
{
    CSonarSettings copy;
    {
        std::lock_guard<std::mutex> g(m_CurrentLock);
        copy = m_Current;
    }
    m_Reports.Push(copy);
    // Only a wake-up crosses: the copies wait in the queue.
    PostMessage(WM_TEV_REPORTS, 0, 0);
}

// Reports only a real change. The inner scope releases the lock before PushReport takes it again;
// holding it across the call would deadlock.
void CTEVSonarManager::SetLinkState(int state)
{
    {
        std::lock_guard<std::mutex> g(m_CurrentLock);
        if (m_Current.LinkState == state)
            return;
        m_Current.LinkState = state;
    }
    PushReport();
}

// Empties the whole queue, so several wake-ups may find nothing left to do, and the service timer
// picks up what a lost wake-up leaves. The parent gets a pointer to a local copy, valid only
// during the call.
void CTEVSonarManager::FlushSettingsReports()
{
    CSonarSettings report;
    while (m_Reports.Pop(report))
        SendToParent(WM_VORN_SONARSETTINGSCHANGED, MsgW<WM_VORN_SONARSETTINGSCHANGED>(&report), 0);
}

// May be called from the state thread: it only raises a flag, and the next service tick sends the
// capabilities from the window's thread.
void CTEVSonarManager::ReportCaps()
{
    m_bCapsPending.store(true);
}

// Runs on each timer tick, on the window's thread. Flags are cleared by exchange before the work
// is done, so one raised again in the meantime is kept for the next tick.
void CTEVSonarManager::ServiceUserInterface()
{
    FlushSettingsReports();
    if (m_bMasterWanted.load())
        TakeMasterCopy();
    if (m_bCapsPending.exchange(false)) {
        CSonarCaps caps = GetCaps();
        SendToParent(WM_VORN_SETSONARCAPS, MsgW<WM_VORN_SETSONARCAPS>(&caps), 0);
    }
    if (m_bRefreshPending.exchange(false) && m_pConfigView)
        m_pConfigView->RefreshFromManager();
    if (m_bBindBoxPending.exchange(false))
        platform::MessageBox("Failed to connect UDP receive.", GetName(), platform::MB_OK);
    if (m_bModeBoxPending.exchange(false)) {
        const std::string text =
            platform::Format("The sonar did not come up in application mode in 3 power cycles.\n%s\n"
                             "The system keeps trying.",
                             ModeFailureText(m_nModeFailure.load()));
        LogAlways("%s", text.c_str());
        platform::MessageBox(text, "Ondrell TEV Rovant WARNING", platform::MB_OK | platform::MB_ICONWARNING);
    }

    if (m_bBatteryQuestionPending.exchange(false)) {
        // The question is asked only while the low-battery count is still zero. Otherwise it is
        // skipped, but the waiting thread is released just the same.
        if (m_nBatteryLowCount.load() < 1) {
            const int answer = platform::MessageBox(
                "The TCU's Battery is Low (Less Than 11VDC).\nDo you want to continue without replacing the battery?",
                "Ondrell TEV Rovant WARNING", platform::MB_YESNO | platform::MB_ICONWARNING);
            if (answer == platform::IDNO) {
                // The stop flag is set before the wait is released below, so the state thread
                // finds it when it goes on. The message is posted, not sent, so that the parent
                // acts only after this function has finished.
                m_bStopRequested.store(true);
                PostToParent(WM_VORN_SELECTSONARINTERFACE, 99, 0);
            }
        }
        m_bOperatorWait.store(false);
        // A pending error box is left for a later tick, so two boxes never follow each other in
        // one pass.
        return;
    }
    if (m_bErrorBoxPending.exchange(false)) {
        // Done before the error code is read: a fault bit in the power status replaces whatever
        // code was set with the power error, and the operator gets the text for that fault.
        SetFaultFromStatus();
        const int code = m_nErrorCode.load();
        std::string text;
        if (code == TEV_ERROR_POWER) {
            switch (m_nPowerFault.load()) {
            case 1:
                text = "The system was not able to power up the sonar.\nPlease check your supply, then recycle the "
                       "TCU's power to clear the error.\nError: VOUT LOW";
                break;
            case 2:
                text = "Please check the connections to the TCU, then recycle the TCU's power.\nIf this problem "
                       "persists please contact Corvane for further assistance.\nError: VOUT HIGH";
                break;
            case 3:
                text = "The battery or power supply voltage is too low.\nPlease replace it and then try "
                       "again.\nError: VIN LOW";
                break;
            case 5:
                text = "The power supply or battery may be insufficient.\nPlease check your supply, then recycle the "
                       "TCU's power to clear the error.\nError: POWER UP TIMEOUT";
                break;
            case 6: text = "The power took a long time to turn off completely.\nError:POWER DOWN TIMEOUT"; break;
            case 7:
                text = "The TCU was disconnected. Please check your power supply and network cable.\nError: NETWORK "
                       "ERROR";
                break;
            default: text = "Check the power source, then repower the TCU.\nError: GENERAL"; break;
            }
        } else {
            text = platform::Format("The Sonar Had A Problem.\nPlease recycle the power to the TCU and try "
                                    "again.\nError: #%u = %s.",
                                    static_cast<unsigned>(code), GetErrorName(code));
        }
        LogAlways("%s", text.c_str());
        platform::MessageBox(text, "Ondrell TEV Rovant ERROR", platform::MB_OK | platform::MB_ICONSTOP);
        // Sent, so the parent may already have stopped this manager when the call returns. Nothing
        // after it may rely on a running manager.
        SendToParent(WM_VORN_SELECTSONARINTERFACE, 99, 0);
    }
}

const char* CTEVSonarManager::ModeFailureText(int reason)
{
    switch (reason) {
    case kModeReadFailed: return "Failed to Get the Mode.";
    case kModeSetFailed: return "Failed to set the Application mode.";
    default: return "Factory Mode! Please check to make sure the sonar is programmed properly.";
    }
}

// Turns the last power status into one fault. When several bits are set the first test wins: 0x14
// has both 0x10 and 0x04 and is reported as low input voltage. With none of the three bits set,
// the earlier fault and error code stay as they are.
void CTEVSonarManager::SetFaultFromStatus()
{
    const unsigned status = m_nPowerStatus.load();
    int fault = 0;
    if (status & 0x10)
        fault = CTopside::FAULT_VIN_LOW1;
    else if (status & 0x04)
        fault = CTopside::FAULT_VOUT_LOW;
    else if (status & 0x08)
        fault = CTopside::FAULT_VOUT_HIGH;
    if (!fault)
        return;
    // Kept here only: the topside belongs to the state thread, which may still be shutting
    // down while the box is raised.
    m_nPowerFault.store(fault);
    SetError(TEV_ERROR_POWER);
}

bool CTEVSonarManager::IsBatteryLow()
{
    return m_Topside.IsInputVoltageLow(m_dBatteryLow);
}

// The stop is tested before the pause, to skip it altogether, and again after it, since a stop may
// have come in while waiting. Callers should give up their step on false.
bool CTEVSonarManager::Wait(unsigned ms)
{
    if (StopWanted())
        return false;
    return m_Topside.Pause(ms) && !StopWanted();
}

// Returns a copy taken under the lock, so the caller can read it at leisure while the state thread
// changes the original. The getters below follow the same pattern.
CSonarSettings CTEVSonarManager::GetCurrentSettings() const
{
    std::lock_guard<std::mutex> g(m_CurrentLock);
    return m_Current;
}

CSonarCaps CTEVSonarManager::GetCaps() const
{
    std::lock_guard<std::mutex> g(m_CapsLock);
    return m_Caps;
}

std::string CTEVSonarManager::GetUnitAddress() const
{
    std::lock_guard<std::mutex> g(m_IdentityLock);
    return m_sUnitAddress;
}

CTEVSonarManager::Identity CTEVSonarManager::GetIdentity() const
{
    std::lock_guard<std::mutex> g(m_IdentityLock);
    return m_Identity;
}

// Both channels are read under one lock, so the caller gets a pair that belongs together.
void CTEVSonarManager::GetChannelConfigs(CTEVChannelConfig& port, CTEVChannelConfig& stbd) const
{
    std::lock_guard<std::mutex> g(m_ConfigLock);
    port = m_PortConfig;
    stbd = m_StbdConfig;
}

// Each call puts one entry into each queue, even if a channel didn't change, which keeps the two
// in step. A full queue drops its oldest entry and still takes the new one.
void CTEVSonarManager::QueueChannelConfigs(const CTEVChannelConfig& port, const CTEVChannelConfig& stbd)
{
    if (!m_PortQueue.Push(port))
        Log("Failed to Set the Settings!!!!\n");
    if (!m_StbdQueue.Push(stbd))
        Log("Failed to Set the Settings!!!!\n");
}

void CTEVSonarManager::SetAltimeterRangeFactor(double factor)
{
    // NaN has to be turned away here, because std::clamp would let it through. Other values are
    // forced into range: 0.02 is stored as 0.05, and 3 as 1.
    if (std::isnan(factor))
        return;
    m_dAltimeterRangeFactor.store(std::clamp(factor, 0.05, 1.0));
    // Set after the factor, so a thread that sees the flag also sees the new factor.
    m_bAltimeterRangePending.store(true);
}

// Makes the present average pressure the new zero, for the running receiver and for the next
// start. An average of 1.02 is written as "1.020000".
void CTEVSonarManager::ZeroPressure()
{
    if (GetCurrentSettings().LinkState != SONAR_CONNECTED) {
        platform::MessageBox("Sonar is not connected.", GetName(), platform::MB_OK);
        return;
    }
    const double average = m_Receiver.GetAveragePressure();
    // Without a reading there is no average; it would reach the file and every depth.
    if (!std::isfinite(average) || average <= 0) {
        platform::MessageBox("No pressure reading has been received yet.", GetName(), platform::MB_OK);
        return;
    }
    m_Receiver.SetZeroOffset(average);
    SaveZeroOffset();
}
