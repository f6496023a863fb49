/*
 * Manages a sonar reached over two network links: sentences travel over TCP through m_link, and
 * the SDS stream arrives over UDP through m_data. Start opens the data side first; timers then
 * read replies, supervise and reconnect the TCP link, and send changed settings. The sonar's
 * address comes from the ini file or, failing that, from the first sender of data. Sync packets
 * decide whether stream data is passed on, and they are tracked apart from the TCP link so that
 * data can outlast it. State touched by both the packet path and the timers is held in atomics.
 */
#include "sonar/EthernetSonarManager.h"

#include "app/kit/MessageArgs.h"
#include "data/SyncRecord.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "settings/IniFile.h"

#include <arpa/inet.h>

#include <cerrno>
#include <filesystem>

namespace {

// The host-order value of a dotted IPv4 address, or 0 for one that is not.
std::uint32_t ParseAddress(const std::string& text)
{
    in_addr a{};
    // The length is checked before parsing. The all-zero address also gives 0, so a caller that
    // must tell it from a bad one has to compare the text.
    if (text.size() > CEthernetSonarManager::kMaxAddressLength || ::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

std::string FormatAddress(std::uint32_t a)
{
    return platform::Format("%u.%u.%u.%u", (a >> 24) & 255u, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
}

} // namespace

CEthernetSonarManager::CEthernetSonarManager() : CSentenceSonarManager(true)
{
    SetName("WYN Embedded - Network");
}

CEthernetSonarManager::~CEthernetSonarManager()
{
    // Stopping comes first, while the overrides of this class can still be reached; the closes
    // then cover links that were never started.
    Stop();
    m_data.Close();
    m_link.Close();
}

void CEthernetSonarManager::ReadSettingsFromFile()
{
    const std::string path = (std::filesystem::path(GetCurrentFolder()) / kIniFile).string();
    // Read with room to spare, so that an over-long value is seen and refused, not cut.
    const std::string address = GetPrivateProfileString("NMEA OVER TCP", "SERVER IP ADDRESS", "0.0.0.0", 261, path);
    m_serverPort = GetPrivateProfileInt("NMEA OVER TCP", "SERVER PORT", 9999, path);
    m_dataPort = GetPrivateProfileInt("SDS OVER UDP", "SERVER PORT", 1409, path);
    TRACE("ReadSettingsFromFile: NMEA OVER TCP > SERVER IP ADDRESS = %s\n", address.c_str());
    TRACE("ReadSettingsFromFile: NMEA OVER TCP > SERVER PORT = %d\n", m_serverPort);
    TRACE("ReadSettingsFromFile: SDS OVER UDP > SERVER PORT = %d\n", m_dataPort);
    const std::uint32_t value = ParseAddress(address);
    if (value == 0 && address != "0.0.0.0")
        TRACE("ReadSettingsFromFile: SERVER IP ADDRESS \"%.64s\" refused: not a dotted IPv4 address of at most %zu "
              "characters; learning the address from the data stream\n",
              address.c_str(), kMaxAddressLength);
    // An all-zero address and a refused one both end in learning mode; only the refused one is
    // traced.
    m_learnAddress = value == 0;
    m_address = value == 0 ? "0.0.0.0" : address;
}

BOOL CEthernetSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    if (IsStarted())
        return 1;
    // Counts as started only once the data link listens.
    if (!OpenWindow(parent, sink))
        return 0;
    // Everything left from an earlier run is cleared before the callback is set below, so no new
    // packet meets old sync state.
    m_haveFrequencies = m_haveVersion = m_haveTransducers = false;
    m_syncSeen.store(false);
    m_sonarSynced.store(false);
    m_syncedSinceStart.store(false);
    m_lastSyncArrival.store(0);
    m_initialSent = false;
    m_lastSyncReference.store(0);
    m_addressLearnt = false;
    ReadSettingsFromFile();

    // In learning mode the filter starts at 0, and Connect narrows it to the first sender.
    m_data.SetSourceFilter(m_learnAddress ? 0 : ParseAddress(m_address));
    if (!m_data.Listen(m_dataPort)) {
        // Taken at once, because later calls may overwrite errno.
        const unsigned error = static_cast<unsigned>(errno);
        platform::MessageBox(platform::Format("SDS UDP create failed.  Error: %u", error).c_str(), GetName(),
                             platform::MB_OK | platform::MB_ICONERROR);
        SetSink(nullptr);
        return 0;
    }
    m_data.SetCallback(this);
    // The first watchdog expiry comes 10 s after the start.
    m_lastPolo = platform::GetTickCount64() + kWatchdogMs;
    SetTimer(kReplyTimer, 10);
    SetTimer(kLinkTimer, 1001);
    SetTimer(kSettingsTimer, 22);
    CSonarManager::Start(parent, sink);
    ResetDiscovery();
    if (LRESULT master = SendToParent(WM_VORN_GETSONARSETTINGS))
        ApplySettings(MsgResult<WM_VORN_GETSONARSETTINGS>(master));
    m_requested.LinkState = SONAR_NOT_CONNECTED;
    m_current.LinkState = SONAR_NOT_CONNECTED;
    SendSet();
    return 1;
}

void CEthernetSonarManager::KillTimers()
{
    KillTimer(kReplyTimer);
    KillTimer(kLinkTimer);
    KillTimer(kSettingsTimer);
}

void CEthernetSonarManager::CloseLinks()
{
    // The data side closes first: with its threads joined, no packet can arrive while the TCP link
    // spends its time sending what is left.
    m_data.Close();  // joins its threads
    // The OFF SET and the reset still go out when the link is slow to take them.
    m_link.CloseAfterSending(kStopFlushMs);
}

void CEthernetSonarManager::OnStopped()
{
    m_current.LinkState = SONAR_NOT_CONNECTED;
    NotifySettings();
}

void CEthernetSonarManager::OnPoloLost()
{
    m_current.LinkState = SONAR_NOT_CONNECTED;
    NotifySettings();
    // Lets SendSettingsIfChanged send again once the sonar answers.
    m_setSent = false;
    ForgetSyncIfStreamQuiet();
    ForgetSonar();
}

void CEthernetSonarManager::OnPoloAlive()
{
    // An answer alone is not enough; the sonar must also be synchronised before it is shown as
    // connected.
    if (m_sonarSynced.load())
        m_current.LinkState = SONAR_CONNECTED;
}

void CEthernetSonarManager::SendInitialSettings()
{
    if (!m_capsComplete || m_initialSent)
        return;
    if (LRESULT master = SendToParent(WM_VORN_GETSONARSETTINGS)) {
        ApplySettings(MsgResult<WM_VORN_GETSONARSETTINGS>(master));
        // The flags are set only when the sending succeeds, so a failure is tried again at the
        // next call.
        if (SendSet() == 1) {
            m_initialSent = true;
            m_setSent = true;
        }
    }
}

void CEthernetSonarManager::CheckLink()
{
    // Supervision runs first because it may change the link's state; the test below then sees the
    // result.
    SuperviseLink();
    if (!m_link.IsConnected())
        Connect();
}

void CEthernetSonarManager::Connect()
{
    if (m_learnAddress && !m_addressLearnt) {
        if (m_data.HasSenderAddress()) {
            const std::uint32_t sender = m_data.GetSenderAddress();
            m_address = FormatAddress(sender);
            m_addressLearnt = true;
            // The first address holds until the stop; every other sender is dropped.
            m_data.SetSourceFilter(sender);
            TRACE("CEthernetSonarManager - sonar address %s learnt from the data stream\n", m_address.c_str());
        } else {
            TRACE("CEthernetSonarManager - SDS Over UDP has not received a valid IP address yet.\n");
        }
    }
    // While no address is known there is no attempt to connect, but the reset below still runs.
    if (m_address != "0.0.0.0")
        m_link.Connect(m_address.c_str(), m_serverPort);
    if (!m_link.IsConnected()) {
        // The lists of ping rate, range, range delay and samples stay: the same sonar is
        // likely to come back.
        m_sonarSynced.store(false);
        m_initialSent = false;
        m_setSent = false;
        m_capsComplete = false;
        ForgetSyncIfStreamQuiet();
        m_haveVersion = m_haveFrequencies = m_haveTransducers = false;
        m_current.LinkState = SONAR_NOT_CONNECTED;
        NotifySettings();
    }
}

void CEthernetSonarManager::ForgetSyncIfStreamQuiet()
{
    // Sync is forgotten only after a full watchdog time without a sync packet. With 10 s and a
    // last arrival at tick 50000, that is from tick 60001 on.
    if (platform::GetTickCount64() > m_lastSyncArrival.load() + kWatchdogMs)
        m_syncSeen.store(false);
}

void CEthernetSonarManager::SendSettingsIfChanged()
{
    // Before the initial settings have gone out the link step sends them, after discovery.
    if (m_initialSent && m_requested.HasChanged(m_current) && !m_setSent && SendSet() == 1)
        m_setSent = true;
    ReportPendingSettings();
}

int CEthernetSonarManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    if (!header || !payload)
        return 0;
    if (header->tag == SDS_TAG_SYNC) {
        CSyncRecord sync;
        if (sync.FromPacket(header, payload)) {
            SetStreamClockFromSync(&sync);
            m_lastSyncReference.store(sync.GetReferenceTime());
        }
        // Stored before m_syncSeen is raised, so a timer check that falls between the two sees a
        // fresh arrival. It is stored even when the packet could not be decoded.
        m_lastSyncArrival.store(platform::GetTickCount64());
        m_syncSeen.store(true);
    }
    // Not the link's synchronised flag: the link may drop while the data keeps coming.
    if (m_syncSeen.load() && m_syncedSinceStart.load())
        CSonarManager::AddSDSPacket(header, payload);
    // Also 1 for a packet held back for want of sync; 0 means a null header or payload.
    return 1;
}

void CEthernetSonarManager::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kReplyTimer: ReadLinkReplies(m_link, m_readSeq, m_parser, [this] { HandleReply(); }); break;
    case kSettingsTimer: SendSettingsIfChanged(); break;
    case kLinkTimer: CheckLink(); break;
    default: break;
    }
}
