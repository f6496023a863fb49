/*
 * Takes a topside unit from first contact to a configured sonar, and lets SDS packets through once
 * that is done. Start opens both links and starts the worker, whose passes ask for status, advance
 * discovery a step at a time, read replies and send a SET when the requested settings differ from
 * the current ones. Posted messages hand sending and reporting to the user-interface thread.
 * m_lock guards the settings and topside state, m_queueLock the outgoing sentences, and atomics
 * carry flags between threads. Stop joins the worker first and then sends the closing commands
 * itself.
 */
#include "sonar/TopsideSonarManager.h"

#include "app/kit/MessageArgs.h"
#include "data/SyncRecord.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "settings/IniFile.h"
#include "sonar/SentenceSonarManager.h"

#include <arpa/inet.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>

using namespace sonarcmd;

namespace {

// The time is broken down as UTC, with the month counted from 1: 14:05:30 on 7 March gives
// "140530.00,07,03" followed by the four-digit year.
std::string TopsideSync(std::time_t secondsSince1970)
{
    std::tm t{};
    gmtime_r(&secondsSince1970, &t);
    return platform::Format("$KVLC,SYNC,%02d%02d%02.02f,%02d,%02d,%04d*", t.tm_hour, t.tm_min,
                            static_cast<double>(t.tm_sec), t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
}

} // namespace

// The flag follows the socket's state after the base class has handled the event, not the error
// code. StatusStep reads it on the worker thread.
void CTopsideSonarManager::CLink::OnConnect(int error)
{
    CNMEA_TCP::OnConnect(error);
    up.store(IsConnected());
}

void CTopsideSonarManager::CLink::OnClose(int error)
{
    CNMEA_TCP::OnClose(error);
    up.store(false);
}

CTopsideSonarManager::CTopsideSonarManager()
{
    m_caps.Reset();
    SetName("Topside");
}

// Stop returns early on a manager that is not started, so the transports are closed here as well.
CTopsideSonarManager::~CTopsideSonarManager()
{
    Stop();
    CloseTransports();
}

CSonarSettings CTopsideSonarManager::GetCurrentSettings() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_current;
}

CSonarSettings CTopsideSonarManager::GetRequestedSettings() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requested;
}

CTopsideSonarManager::TopsideState CTopsideSonarManager::GetTopsideState() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_state;
}

// A refused address leaves the default in m_address and gives false, but both ports still come
// from the file. Start goes on either way, so it then tries the default address.
bool CTopsideSonarManager::ReadSettingsFromFile()
{
    const std::string path = (std::filesystem::path(GetCurrentFolder()) / kIniFile).string();
    // Read with room to spare, so that an over-long value is seen and refused, not cut.
    m_address = "20.20.20.161";
    const std::string address = GetPrivateProfileString("NMEA OVER TCP", "SERVER IP ADDRESS", "20.20.20.161", 261, path);
    m_serverPort = GetPrivateProfileInt("NMEA OVER TCP", "SERVER PORT", 9999, path);
    m_dataPort = GetPrivateProfileInt("SDS OVER UDP", "SERVER PORT", 1409, path);
    TRACE("ReadSettingsFromFile: NMEA OVER TCP > SERVER IP ADDRESS = %.64s\n", address.c_str());
    TRACE("ReadSettingsFromFile: NMEA OVER TCP > SERVER PORT = %d\n", m_serverPort);
    TRACE("ReadSettingsFromFile: SDS OVER UDP > SERVER PORT = %d\n", m_dataPort);
    // inet_pton takes four decimal numbers and nothing else, so a host name is refused too.
    in_addr a{};
    if (address.size() > kMaxAddressLength || ::inet_pton(AF_INET, address.c_str(), &a) != 1) {
        TRACE("ReadSettingsFromFile: SERVER IP ADDRESS \"%.64s\" refused: not a dotted IPv4 address of at most %zu "
              "characters; using %s\n",
              address.c_str(), kMaxAddressLength, m_address.c_str());
        return false;
    }
    m_address = address;
    return true;
}

// Start calls this before the worker exists, so the members the worker owns can be written here
// without a lock.
void CTopsideSonarManager::ClearConnectionState()
{
    m_syncSeen.store(false);
    m_topsideAlive.store(false);
    m_topsideSynced.store(false);
    m_connected.store(false);
    m_setFailed.store(false);
    m_masterReady.store(false);
    m_setPending.store(false);
    m_frequenciesReceived = m_capsComplete = m_capsSent = m_settingsApplied = false;
    m_masterAsked = false;
    m_readSeq = -1;
    std::lock_guard<std::mutex> g(m_lock);
    m_state = TopsideState{};
    // These two are cleared together. With m_lastRequest left over, the same master settings would
    // compare equal in ApplySettings and never reach the emptied m_requested.
    m_lastRequest = CSonarSettings{};
    m_requested = CSonarSettings{};
}

// Also the way out when Start fails half-way. The data link goes first, so its thread can no
// longer call AddSDSPacket, and waiting sentences are dropped so that they cannot reach the next
// connection.
void CTopsideSonarManager::CloseTransports()
{
    m_data.Close();  // joins its threads
    m_link.Close();
    m_link.up.store(false);
    std::lock_guard<std::mutex> g(m_queueLock);
    m_queue.clear();
}

// The base class is started once as a check, stopped, and started for good just before the worker.
// A failure after the first link attempt closes both transports and leaves the manager not
// started.
BOOL CTopsideSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    if (IsStarted())
        return 1;
    if (!CSonarManager::Start(parent, sink))
        return 0;
    // Counts as started only once the worker runs.
    CSonarManager::Stop();
    ClearConnectionState();
    ReadSettingsFromFile();
    // Cleared so that an old error is not shown; a failed connect that sets no errno is reported
    // as EINVAL.
    errno = 0;
    if (!m_link.Connect(m_address.c_str(), m_serverPort)) {
        const unsigned error = static_cast<unsigned>(errno ? errno : EINVAL);
        platform::MessageBox(platform::Format("NMEA TCP Connect failed.  Error %u", error).c_str(), GetName(),
                             platform::MB_OK | platform::MB_ICONERROR);
        CloseTransports();
        return 0;
    }
    if (!m_data.Listen(m_dataPort)) {
        const unsigned error = static_cast<unsigned>(errno);
        platform::MessageBox(platform::Format("SDS UDP create failed.  Error: %u", error).c_str(), GetName(),
                             platform::MB_OK | platform::MB_ICONERROR);
        CloseTransports();
        return 0;
    }
    m_data.SetCallback(this);
    if (!GetMainWindow()) {
        CloseTransports();
        return 0;
    }
    // The master settings before the worker runs, so its first SET has them.
    if (LRESULT master = SendToParent(WM_VORN_GETSONARSETTINGS))
        ApplySettings(MsgResult<WM_VORN_GETSONARSETTINGS>(master));
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_requested.LinkState = SONAR_NOT_CONNECTED;
        m_current.LinkState = SONAR_NOT_CONNECTED;
        m_reported = m_current;
    }
    SetSink(sink);
    CSonarManager::Start(parent, sink);
    // Zero deadlines make the first pass run both steps at once. m_running must be true before the
    // thread starts, or Run would leave its loop immediately.
    m_nextStatus = m_nextConnection = 0;
    m_running.store(true);
    if (!m_worker.Start([this] { Run(); })) {
        m_running.store(false);
        CloseTransports();
        CSonarManager::Stop();
        return 0;
    }
    return 1;
}

BOOL CTopsideSonarManager::Stop()
{
    if (!IsStarted())
        return 1;
    // Joined as every worker is joined from this thread: serving what is sent to it meanwhile.
    m_running.store(false);
    if (m_worker.Joinable())
        WaitForThreadEnd(m_worker);
    {
        // The last SET carries mode and power as 0. SendSet queues nothing if the topside is
        // silent or the sonar is not connected; the reset and the OFF command are queued
        // regardless.
        std::lock_guard<std::mutex> g(m_lock);
        m_requested.Mode = 0;
        m_requested.Power = 0;
    }
    SendSet();
    Queue(Command("GENERAL,RESET"));
    Queue("$KVLC,SET,OFF*");
    // Called directly, because a posted flush would be served after the link is closed.
    Flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    CloseTransports();
    SetNotConnected();
    Report();
    m_connected.store(false);
    // Messages still waiting are ignored once the manager is stopped. A flag left set would then
    // keep Post from ever posting that message after the next Start.
    m_flushPosted.store(false);
    m_notifyPosted.store(false);
    m_capsPosted.store(false);
    m_masterPosted.store(false);
    // The base class stops last: WindowProc serves messages only while IsStarted holds, and the
    // join above relies on that.
    return CSonarManager::Stop();
}

void CTopsideSonarManager::Run()
{
    while (m_running.load()) {
        Pass(platform::GetTickCount64());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The status step refreshes m_topsideAlive before the connection step reads it, and replies are
// read before the settings are compared. Deadlines count from now, so a long pass is followed by
// one step, not by a burst of missed ones.
void CTopsideSonarManager::Pass(std::uint64_t now)
{
    if (m_setFailed.exchange(false)) {
        // The transport did not take a SET: the next pass sends it again.
        m_setPending = false;
        m_settingsApplied = false;
        m_masterAsked = false;
        m_masterReady.store(false);
    }
    if (now >= m_nextStatus) {
        StatusStep();
        m_nextStatus = now + kStatusPeriodMs;
    }
    if (now >= m_nextConnection) {
        ConnectionStep();
        m_nextConnection = now + kConnectionPeriodMs;
    }
    ReadReplies();
    CheckSettings();
    // One flush message sends the whole queue, so none is posted while another is waiting.
    if (!m_flushPosted.load()) {
        std::lock_guard<std::mutex> g(m_queueLock);
        if (!m_queue.empty())
            Post(kMsgFlush, m_flushPosted);
    }
    m_lastPass.store(now);
}

void CTopsideSonarManager::StatusStep()
{
    // This is still the previous step's answer. A silent topside loses its synced mark, so the
    // time is sent again when it returns, and repeated each step until it replies SYNCED.
    if (!m_topsideAlive.load())
        m_topsideSynced.store(false);
    if (!m_link.up.load())
        return;
    Queue("$KVLC,QUERY*");
    std::uint64_t arrival;
    {
        std::lock_guard<std::mutex> g(m_lock);
        arrival = m_state.arrival;
    }
    const std::uint64_t now = platform::GetTickCount64();
    // An arrival of 0 means no STATE reply yet. With a limit of 1000 ms, a reply 999 ms old counts
    // as alive and one 1000 ms old does not.
    const bool alive = arrival != 0 && now - arrival < kAliveMs;
    m_topsideAlive.store(alive);
    if (alive && !m_topsideSynced.load())
        Queue(TopsideSync(static_cast<std::time_t>(m_clock.GetTime())));
}

// Forgets what discovery has reached, so a returning sonar goes through frequencies, capabilities
// and the first SET again. Clearing m_connected also stops SDS packets. Repeated calls are
// harmless: a report is posted only when the link state changes.
void CTopsideSonarManager::DropDiscovery()
{
    SetNotConnected();
    m_connected.store(false);
    m_frequenciesReceived = m_capsComplete = m_capsSent = m_settingsApplied = false;
    m_masterAsked = false;
    m_masterReady.store(false);
}

// Each call takes the first step not yet done: power, sonar, frequencies, capabilities, then
// settings. Requests are repeated every 100 ms until a reply moves the state on.
void CTopsideSonarManager::ConnectionStep()
{
    bool powerOn, sonarConnected;
    {
        std::lock_guard<std::mutex> g(m_lock);
        powerOn = m_state.powerOn;
        sonarConnected = m_state.sonarConnected;
    }
    if (!m_topsideAlive.load()) {
        DropDiscovery();
    } else if (!powerOn) {
        Queue("$KVLC,SET,ON*");
    } else if (!sonarConnected) {
        DropDiscovery();
    } else if (!m_frequenciesReceived) {
        Queue(Command("SONAR,LIST,FREQUENCY"));
    } else if (!m_capsComplete) {
        FillSonarCaps();
    } else {
        if (!m_capsSent) {
            Post(kMsgCaps, m_capsPosted);
            m_capsSent = true;
        }
        if (m_settingsApplied) {
            SetConnected();
            m_connected.store(true);
        } else {
            ApplyFrameSettings();
        }
    }
}

// Takes at least two calls: the first asks for the master settings, a later one sends the SET once
// they are in. If SendSet refuses, m_settingsApplied stays false and the next step tries again.
void CTopsideSonarManager::ApplyFrameSettings()
{
    // The master settings are fetched on the user-interface thread; the SET follows here.
    if (!m_masterAsked) {
        m_masterReady.store(false);
        Post(kMsgMaster, m_masterPosted);
        m_masterAsked = true;
        return;
    }
    if (m_masterReady.load() && SendSet()) {
        m_settingsApplied = true;
        m_setPending = true;  // this SET answers the request; no second one in the same pass
    }
}

// These are fixed values, not answers from the sonar, so this step finishes in one call.
void CTopsideSonarManager::FillSonarCaps()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_caps.MaxPingRate = 30.0;
    m_caps.MinPingRate = 0.1;
    m_caps.SoundSpeedLimit1 = 1600.0;
    m_caps.SoundSpeedLimit2 = 1400.0;
    m_caps.MaxRange = 66.66666666666667;
    m_caps.MinRange = 0.6666666666666666;
    m_caps.MaxRangeDelay = 20.0;
    m_caps.MinRangeDelay = 0.6666666666666666;
    m_caps.SampleCounts = {256, 512, 768, 1024};
    m_capsComplete = true;
}

void CTopsideSonarManager::ReadReplies()
{
    CSentenceSonarManager::ReadLinkReplies(m_link, m_readSeq, m_parser, [this] {
        HandleTopsideReply();
        HandleSonarReply();
    });
}

// The arrival time stored here is what StatusStep judges the topside by.
void CTopsideSonarManager::HandleTopsideReply()
{
    if (m_parser.GetFieldCount() < 2 || !m_parser.IsField("TR", 0))
        return;
    if (m_parser.IsField("STATE", 1)) {
        TopsideState s;
        s.arrival = platform::GetTickCount64();
        s.sonarConnected = m_parser.IsField("CONNECTED", 2);
        s.field3 = FieldInt(m_parser, 3);
        s.field4 = FieldInt(m_parser, 4);
        s.powerOn = m_parser.IsField("ON", 5);
        s.field6 = FieldInt(m_parser, 6);
        s.field7 = FieldDouble(m_parser, 7);
        s.field8 = FieldDouble(m_parser, 8);
        s.field9 = FieldDouble(m_parser, 9);
        s.field10 = FieldDouble(m_parser, 10);
        s.secondConnected = m_parser.IsField("CONNECTED", 11);
        s.field12 = FieldDouble(m_parser, 12);
        // The reply is parsed into a local and copied in one go, so other threads never see a
        // half-filled state.
        std::lock_guard<std::mutex> g(m_lock);
        m_state = s;
    } else if (m_parser.IsField("SYNCED", 1)) {
        m_topsideSynced.store(true);
    }
}

void CTopsideSonarManager::HandleSonarReply()
{
    switch (Classify(m_parser)) {
    case Reply::Settings: {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // The connection steps own LinkState, so it is put back after the reply is read into
            // m_current.
            const int link = m_current.LinkState;
            ReadSettings(m_parser, SettingsLayout::Topside, m_caps, m_current);
            m_current.LinkState = link;
        }
        Post(kMsgNotify, m_notifyPosted);
        break;
    }
    case Reply::ListFrequency:
        // Only the arrival of the list matters here; it lets discovery go on.
        m_frequenciesReceived = true;
        break;
    default:
        break;
    }
}

// After a SET goes out, m_setPending holds back further ones even while the settings still differ.
// A new request or a failed send clears it.
void CTopsideSonarManager::CheckSettings()
{
    // The first SET of a connection comes from the connection step, after discovery.
    if (!m_settingsApplied)
        return;
    bool changed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        changed = m_requested.HasChanged(m_current);
    }
    if (changed && !m_setPending && SendSet())
        m_setPending = true;
}

// True means queued, not sent; a failed send comes back later through m_setFailed. The settings
// lock is released before Queue takes its own.
bool CTopsideSonarManager::SendSet()
{
    if (!m_topsideAlive.load())
        return false;
    std::string set;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_state.sonarConnected)
            return false;
        LimitPingRate(m_requested);
        set = BuildSet(SetLayout::Topside, m_requested, m_caps);
    }
    Queue(set, true);
    return true;
}

void CTopsideSonarManager::SetConnected()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_current.LinkState != SONAR_CONNECTED) {
            m_current.LinkState = SONAR_CONNECTED;
            changed = true;
        }
    }
    if (changed)
        Post(kMsgNotify, m_notifyPosted);
}

void CTopsideSonarManager::SetNotConnected()
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_current.LinkState != SONAR_NOT_CONNECTED) {
            m_current.LinkState = SONAR_NOT_CONNECTED;
            changed = true;
        }
    }
    if (changed)
        Post(kMsgNotify, m_notifyPosted);
}

// With 256 sentences waiting, the oldest is removed first, so the queue never grows beyond that.
void CTopsideSonarManager::Queue(const std::string& sentence, bool isSet)
{
    std::lock_guard<std::mutex> g(m_queueLock);
    // A link that cannot keep up loses the oldest commands; status and discovery repeat them.
    if (m_queue.size() >= kMaxQueuedSentences)
        m_queue.pop_front();
    m_queue.push_back({sentence, isSet});
}

// Keeps at most one message of a kind waiting. If posting fails the flag is taken back, so a later
// call can try again.
void CTopsideSonarManager::Post(UINT msg, std::atomic<bool>& pending)
{
    if (!pending.exchange(true) && !PostMessage(msg))
        pending.store(false);
}

// The flag is cleared before the queue is taken, so a sentence added afterwards gets a new
// message. Swapping the queue out keeps the worker from waiting on the lock while the link sends.
void CTopsideSonarManager::Flush()
{
    m_flushPosted.store(false);
    std::deque<Outgoing> out;
    {
        std::lock_guard<std::mutex> g(m_queueLock);
        out.swap(m_queue);
    }
    for (const Outgoing& o : out) {
        const bool whole = CSentenceSonarManager::SendWholeSentence(m_link, o.text);
        if (o.isSet && !whole)
            m_setFailed.store(true);
    }
}

// The main window gets a pointer to m_reported, which the worker does not write, so it can read
// the settings without the lock.
void CTopsideSonarManager::Report()
{
    m_notifyPosted.store(false);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_reported = m_current;
    }
    NotifySettings();
}

void CTopsideSonarManager::SendCaps()
{
    m_capsPosted.store(false);
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_capsReported = m_caps;
    }
    TRACE("Send Sonar CAPS!!!\n");
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SETSONARCAPS, MsgW<WM_VORN_SETSONARCAPS>(&m_capsReported), 0);
}

void CTopsideSonarManager::FetchMaster()
{
    m_masterPosted.store(false);
    if (!IsStarted())
        return;
    if (CWnd* main = GetMainWindow())
        if (LRESULT master = main->SendMessage(WM_VORN_GETSONARSETTINGS))
            ApplySettings(MsgResult<WM_VORN_GETSONARSETTINGS>(master));
    // Set last, so the worker sees it after the request is stored. It is set even when no settings
    // came back, and the SET then uses the request as it stands.
    m_masterReady.store(true);
}

void CTopsideSonarManager::NotifySettings()
{
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SONARSETTINGSCHANGED, MsgW<WM_VORN_SONARSETTINGSCHANGED>(&m_reported), 0);
}

BOOL CTopsideSonarManager::ApplySettings(const CSonarSettings* request)
{
    if (!request)
        return 0;
    std::lock_guard<std::mutex> g(m_lock);
    // Compared with the request as it came: the SET limits the ping rate in place, and the
    // same master settings fetched again are no new request.
    if (!m_lastRequest.IsEqual(*request)) {
        m_lastRequest = *request;
        m_requested = *request;
        // Read by the worker only after it sees the lock released; a new request may go out.
        m_setPending = false;
    }
    return 1;
}

// Runs on the data link's thread, hence the atomic flags. Packets are dropped until a sync packet
// has come, the topside answers and the sonar is configured, yet 1 is returned for them too; 0
// means a null argument.
int CTopsideSonarManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    if (!header || !payload)
        return 0;
    if (header->tag == SDS_TAG_SYNC) {
        CSyncRecord sync;
        if (sync.FromPacket(header, payload))
            SetStreamClockFromSync(&sync);
        m_syncSeen.store(true);
    }
    if (m_syncSeen.load() && m_topsideAlive.load() && m_connected.load())
        CSonarManager::AddSDSPacket(header, payload);
    return 1;
}

// While the manager is not started, every message goes to the default handler, including its own
// late ones.
LRESULT CTopsideSonarManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (IsStarted()) {
        switch (msg) {
        case WM_VORN_SETSONARSETTINGS:
            return ApplySettings(MsgW<WM_VORN_SETSONARSETTINGS>(wParam));
        case WM_VORN_GETSONARSETTINGS: {
            std::lock_guard<std::mutex> g(m_lock);
            // The caller gets a pointer to this copy, which the next report or query overwrites.
            m_reported = m_current;
            return MsgResult<WM_VORN_GETSONARSETTINGS>(&m_reported);
        }
        case WM_VORN_SETDATAMANAGER:
            SetSink(SinkFromMessage(wParam));
            break;
        case kMsgFlush:
            Flush();
            return 0;
        case kMsgNotify:
            Report();
            return 0;
        case kMsgCaps:
            SendCaps();
            return 0;
        case kMsgMaster:
            FetchMaster();
            return 0;
        default:
            break;
        }
    }
    return DefWindowProc(msg, wParam, lParam);
}
