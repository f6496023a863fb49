#include "sonar/EthernetSonarManager.h"

#include "app/MessageArgs.h"
#include "data/SyncRecord.h"
#include "io/SentenceAssembler.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "settings/IniFile.h"
#include "sonar/SonarSentences.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

using namespace sonarcmd;

namespace {

// The host-order value of a dotted IPv4 address, or 0 for one that is not.
std::uint32_t ParseAddress(const std::string& text)
{
    in_addr a{};
    if (text.size() > CEthernetSonarManager::kMaxAddressLength || ::inet_pton(AF_INET, text.c_str(), &a) != 1)
        return 0;
    return ntohl(a.s_addr);
}

std::string FormatAddress(std::uint32_t a)
{
    return platform::Format("%u.%u.%u.%u", (a >> 24) & 255u, (a >> 16) & 255u, (a >> 8) & 255u, a & 255u);
}

} // namespace

CEthernetSonarManager::CEthernetSonarManager()
{
    m_caps.Reset();
    SetName("WYN Embedded - Network");
}

CEthernetSonarManager::~CEthernetSonarManager()
{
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
    m_learnAddress = value == 0;
    m_address = value == 0 ? "0.0.0.0" : address;
}

void CEthernetSonarManager::ResetDiscovery()
{
    m_caps.Reset();
    m_capsComplete = false;
    m_haveVersion = m_haveFrequencies = m_haveTransducers = m_havePingRate = false;
    m_haveRange = m_haveRangeDelay = m_haveSamples = false;
}

BOOL CEthernetSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    if (IsStarted())
        return 1;
    if (!CSonarManager::Start(parent, sink))
        return 0;
    // Counts as started only once the data link listens.
    CSonarManager::Stop();
    SetSink(sink);
    m_haveFrequencies = m_haveVersion = m_haveTransducers = false;
    m_syncSeen.store(false);
    m_sonarSynced.store(false);
    m_syncedSinceStart.store(false);
    m_lastSyncArrival.store(0);
    m_initialSent = false;
    m_lastSyncReference.store(0);
    m_addressLearnt = false;
    ReadSettingsFromFile();

    m_data.SetSourceFilter(m_learnAddress ? 0 : ParseAddress(m_address));
    if (!m_data.Listen(m_dataPort)) {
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

BOOL CEthernetSonarManager::Stop()
{
    if (!IsStarted())
        return 1;
    m_requested.Mode = 0;
    m_requested.Power = 0;
    SendSet();
    m_link.SendSentence(Command("GENERAL,RESET").c_str());
    KillTimer(kReplyTimer);
    KillTimer(kLinkTimer);
    KillTimer(kSettingsTimer);
    m_data.Close();  // joins its threads
    // The OFF SET and the reset still go out when the link is slow to take them.
    m_link.CloseAfterSending(kStopFlushMs);
    m_current.LinkState = SONAR_NOT_CONNECTED;
    NotifySettings();
    return CSonarManager::Stop();
}

bool CEthernetSonarManager::SendCommand(const std::string& sentence)
{
    if (!m_link.IsConnected())
        return false;
    const std::size_t whole = io::FormatSentence(sentence.c_str()).size();
    return m_link.SendSentence(sentence.c_str()) == static_cast<int>(whole);
}

bool CEthernetSonarManager::SendCommandText(const char* text)
{
    return SendCommand(Command(text));
}

int CEthernetSonarManager::SendSet()
{
    if (m_current.LinkState != SONAR_CONNECTED)
        return 0;
    LimitPingRate(m_requested);
    const SetLayout layout = IsSecondGeneration(m_versionMajor) ? SetLayout::SecondGeneration
                                                                : SetLayout::FirstGeneration;
    // Counts as sent only when the transport took all of it; otherwise the next pass retries.
    return SendCommand(BuildSet(layout, m_requested, m_caps)) ? 1 : 0;
}

void CEthernetSonarManager::SendSync()
{
    SendCommand(BuildSync(static_cast<std::time_t>(m_clock.GetTime())));
}

void CEthernetSonarManager::SendCaps()
{
    TRACE("Send Sonar CAPS!!!\n");
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SETSONARCAPS, MsgW<WM_VORN_SETSONARCAPS>(&m_caps), 0);
}

void CEthernetSonarManager::NotifySettings()
{
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SONARSETTINGSCHANGED, MsgW<WM_VORN_SONARSETTINGSCHANGED>(&m_current), 0);
}

BOOL CEthernetSonarManager::ApplySettings(const CSonarSettings* request)
{
    if (!request)
        return 0;
    if (m_requested.IsEqual(*request))
        return 1;
    m_requested = *request;
    m_setSent = false;
    return 1;
}

bool CEthernetSonarManager::DiscoverStep()
{
    if (!m_haveVersion) {
        SendCommandText("GENERAL,VERSION");
        return false;
    }
    TRACE("FillSonarCaps: Sonar Version Received\n");
    if (!IsSecondGeneration(m_versionMajor)) {
        if (!m_haveFrequencies) {
            SendCommandText("SONAR,LIST,FREQUENCY");
            return false;
        }
        m_caps.MaxPingRate = 30.0;
        m_caps.MinPingRate = 0.1;
        m_caps.SoundSpeedLimit1 = 1600.0;
        m_caps.SoundSpeedLimit2 = 1400.0;
        m_caps.MaxRange = MetresToMs(500);
        m_caps.MinRange = MetresToMs(1);
        m_caps.MaxRangeDelay = 20.0;
        m_caps.MinRangeDelay = MetresToMs(1);
        m_caps.SampleCounts = {256, 512, 768, 1024};
        return true;
    }
    const struct {
        bool have;
        const char* query;
        const char* passed;
    } steps[] = {
        {m_haveTransducers, "SONAR,LIST,TRANSDUCERS", "FillSonarCaps: Transducer or Frequency List Received\n"},
        {m_havePingRate, "SONAR,LIST,PINGRATE", "FillSonarCaps: Ping Rate List Received\n"},
        {m_haveRange, "SONAR,LIST,RANGE", "FillSonarCaps: Range List Received\n"},
        {m_haveRangeDelay, "SONAR,LIST,RANGEDELAY", "FillSonarCaps: Range Delay List Received\n"},
        {m_haveSamples, "SONAR,LIST,SAMPLES", nullptr},
    };
    for (const auto& step : steps) {
        if (!step.have) {
            SendCommandText(step.query);
            return false;
        }
        if (step.passed)
            TRACE("%s", step.passed);
    }
    m_caps.SoundSpeedLimit1 = 1600.0;
    m_caps.SoundSpeedLimit2 = 1400.0;
    TRACE("FillSonarCaps: Successfully retrieved sonar capabilities!\n");
    return true;
}

void CEthernetSonarManager::CheckLink()
{
    if (platform::GetTickCount64() > m_lastPolo + kWatchdogMs) {
        m_current.LinkState = SONAR_NOT_CONNECTED;
        NotifySettings();
        m_sonarSynced.store(false);
        m_initialSent = false;
        m_setSent = false;
        ForgetSyncIfStreamQuiet();
        ResetDiscovery();
    } else if (m_sonarSynced.load()) {
        m_current.LinkState = SONAR_CONNECTED;
    }
    SendCommandText("GENERAL,MARCO");
    if (!m_capsComplete && DiscoverStep()) {
        m_capsComplete = true;
        SendCaps();
    }
    if (!m_sonarSynced.load())
        SendSync();
    if (m_capsComplete && !m_initialSent) {
        if (LRESULT master = SendToParent(WM_VORN_GETSONARSETTINGS)) {
            ApplySettings(MsgResult<WM_VORN_GETSONARSETTINGS>(master));
            if (SendSet() == 1) {
                m_initialSent = true;
                m_setSent = true;
            }
        }
    }
    if (m_link.IsConnected())
        return;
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
    if (m_address != "0.0.0.0")
        m_link.Connect(m_address.c_str(), m_serverPort);
    if (!m_link.IsConnected()) {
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
    if (platform::GetTickCount64() > m_lastSyncArrival.load() + kWatchdogMs)
        m_syncSeen.store(false);
}

void CEthernetSonarManager::SendSettingsIfChanged()
{
    // Before the initial settings have gone out the link step sends them, after discovery.
    if (m_initialSent && m_requested.HasChanged(m_current) && !m_setSent && SendSet() == 1)
        m_setSent = true;
    if (m_settingsReplyPending) {
        NotifySettings();
        m_settingsReplyPending = false;
    }
}

void CEthernetSonarManager::ReadReplies()
{
    m_link.Lock();
    CSentenceRingBuffer& ring = m_link.GetRing();
    const int written = ring.GetWriteIndex();
    // Replies of an earlier connection (or start) answer nothing asked on this one.
    m_readSeq = std::max(m_readSeq, m_link.GetConnectionStart());
    if (written >= 0) {
        // A flood that overran the ring: read only what it still holds.
        const int oldest = written - ring.GetCapacity() + 1;
        if (m_readSeq < oldest)
            m_readSeq = std::max(oldest, 0);
        while (written >= m_readSeq) {
            if (const char* text = ring.GetText(m_readSeq)) {
                if (m_parser.Parse(text))
                    HandleReply();
            }
            ++m_readSeq;
        }
    }
    m_link.Unlock();
}

void CEthernetSonarManager::HandleReply()
{
    switch (Classify(m_parser)) {
    case Reply::Settings: {
        const int link = m_current.LinkState;
        ReadSettings(m_parser,
                     IsSecondGeneration(m_versionMajor) ? SettingsLayout::SecondGeneration
                                                        : SettingsLayout::FirstGenerationHz,
                     m_caps, m_current);
        m_current.LinkState = link;
        m_settingsReplyPending = true;
        break;
    }
    case Reply::ListFrequency:
        m_haveFrequencies = true;
        ReadFrequencyList(m_parser, m_caps);
        break;
    case Reply::ListTransducers:
        m_haveTransducers = true;
        ReadTransducerList(m_parser, m_caps);
        break;
    case Reply::ListPingRate:
        m_havePingRate = true;
        ReadMinMax(m_parser, m_caps.MinPingRate, m_caps.MaxPingRate);
        break;
    case Reply::ListRange: {
        double lo = 0, hi = 0;
        ReadMinMax(m_parser, lo, hi);
        m_caps.MinRange = MetresToMs(lo);
        m_caps.MaxRange = MetresToMs(hi);
        m_haveRange = true;
        break;
    }
    case Reply::ListRangeDelay: {
        double lo = 0, hi = 0;
        ReadMinMax(m_parser, lo, hi);
        m_caps.MinRangeDelay = MetresToMs(lo);
        m_caps.MaxRangeDelay = MetresToMs(hi);
        m_haveRangeDelay = true;
        break;
    }
    case Reply::ListSamples:
        if (ReadSamples(m_parser, m_caps.SampleCounts))
            m_haveSamples = true;
        break;
    case Reply::Polo:
        m_lastPolo = platform::GetTickCount64();
        break;
    case Reply::Version:
        ReadVersion(m_parser, m_versionMajor, m_versionMinor, m_versionBuild);
        m_haveVersion = true;
        break;
    case Reply::Synced:
        m_sonarSynced.store(true);
        m_syncedSinceStart.store(true);
        break;
    default:
        break;
    }
}

void CEthernetSonarManager::OnSyncTime(std::int64_t seconds)
{
    const std::int64_t last = m_lastSyncReference.load();
    if (IsSecondGeneration(m_versionMajor) || std::llabs(last - seconds) > 1)
        SendSync();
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
        m_lastSyncArrival.store(platform::GetTickCount64());
        m_syncSeen.store(true);
    }
    // Not the link's synchronised flag: the link may drop while the data keeps coming.
    if (m_syncSeen.load() && m_syncedSinceStart.load())
        CSonarManager::AddSDSPacket(header, payload);
    return 1;
}

LRESULT CEthernetSonarManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (IsStarted()) {
        switch (msg) {
        case WM_TIMER:
            OnTimer(static_cast<UINT_PTR>(wParam));
            return 0;
        case WM_VORN_SETSONARSETTINGS:
            return ApplySettings(MsgW<WM_VORN_SETSONARSETTINGS>(wParam));
        case WM_VORN_GETSONARSETTINGS:
            return reinterpret_cast<LRESULT>(&m_current);
        case WM_VORN_SETDATAMANAGER:
            SetSink(SinkFromMessage(wParam));
            break;
        case WM_VORN_SYNCTIME:
            OnSyncTime(static_cast<std::int64_t>(wParam));
            break;
        default:
            break;
        }
    }
    return DefWindowProc(msg, wParam, lParam);
}

void CEthernetSonarManager::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kReplyTimer: ReadReplies(); break;
    case kSettingsTimer: SendSettingsIfChanged(); break;
    case kLinkTimer: CheckLink(); break;
    default: break;
    }
}
