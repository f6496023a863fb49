/*
 * Runs a sonar whose data arrives as SDS packets over a serial link. Start opens the links, then
 * waits for the link's thread to see a synchronised stream before the manager counts as started.
 * From then on that thread counts packets, puts reply texts in the ring and passes packets to the
 * recorder, while window timers drain the ring, supervise the link and write statistics. The link
 * state in m_current decides whether a SET may go out, and a deadline turns an unanswered SET into
 * SONAR_ERROR.
 */
#include "sonar/SerialSonarManager.h"

#include "app/kit/MessageArgs.h"
#include "data/SDSPayloads.h"
#include "data/SyncRecord.h"
#include "io/Serial.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <vector>

using namespace sonarcmd;

namespace {

// The link timer runs at the short period while the sonar is being discovered, one query per pass,
// and at the long one once it is connected or its port is broken.
constexpr UINT kDiscoveryPeriodMs = 100;
constexpr UINT kConnectedPeriodMs = 1000;
constexpr WORD kReplyKind = 2;

} // namespace

CSerialSonarManager::CSerialSonarManager(const char* name, int replyTextSize, const char* logFileName,
                                         const char* unknownWord)
    : m_replyTextSize(replyTextSize), m_logFileName(logFileName), m_unknownWord(unknownWord)
{
    SetName(name);
    // The base sets no upper limit; this one equals the default of ReadMaxPingRate.
    m_maxPingRate = 30.0;
}

CSerialSonarManager::~CSerialSonarManager() = default;

std::string CSerialSonarManager::ReadPortName(const char* section, const char* defaultName,
                                              const std::string& path) const
{
    return GetPrivateProfileString(section, "PORT NAME", defaultName, kPortNameSize, path);
}

// Case does not matter, but the word must be TRUE: "true" is accepted, while "1" and "yes" count
// as false.
bool CSerialSonarManager::ReadFlag(const char* section, const char* key, const char* defaultText,
                                   const std::string& path)
{
    std::string text = GetPrivateProfileString(section, key, defaultText, 33, path);
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text == "TRUE";
}

double CSerialSonarManager::ReadMaxPingRate(const std::string& path)
{
    constexpr double kDefault = 30.0;
    const std::string text = GetPrivateProfileString("SONAR", "MAX PING RATE", "30.0", 33, path);
    // Text without a leading number gives 0 and so falls to the default; "12abc" gives 12, and
    // "inf" is parsed but stopped by the finite test.
    const double value = std::atof(text.c_str());
    if (std::isfinite(value) && value > 0)
        return value;
    // Zero would lower every offered ping rate to nothing.
    TRACE("MAX PING RATE \"%s\" is not a positive number; %.1f is used\n", text.c_str(), kDefault);
    return kDefault;
}

void CSerialSonarManager::ResetStatistics()
{
    for (auto* c : {&m_sync, &m_sonar, &m_nmea, &m_nav, &m_orient, &m_fat, &m_unknown, &m_dropped, &m_syncs,
                    &m_unsyncs})
        c->store(0);
}

// The counters are read one after another while the link's thread may be counting, so the copy
// need not belong to a single moment.
SerialLinkCounts CSerialSonarManager::GetCounts() const
{
    SerialLinkCounts c;
    c.sync = m_sync.load();
    c.sonar = m_sonar.load();
    c.nmea = m_nmea.load();
    c.nav = m_nav.load();
    c.orient = m_orient.load();
    c.fat = m_fat.load();
    c.unknown = m_unknown.load();
    c.dropped = m_dropped.load();
    c.syncs = m_syncs.load();
    c.unsyncs = m_unsyncs.load();
    return c;
}

int CSerialSonarManager::GetRepliesQueued()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The write index is that of the newest entry, so one more is the number of entries.
    return m_ring.GetWriteIndex() + 1;
}

void CSerialSonarManager::ShowFailure(const char* text)
{
    platform::AfxMessageBox(text, platform::MB_OK | platform::MB_ICONERROR);
}

void CSerialSonarManager::KillTimers()
{
    KillTimer(kStatisticsTimer);
    KillTimer(kLinkTimer);
    KillTimer(kReplyTimer);
}

BOOL CSerialSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    if (IsStarted())
        return 1;
    // Counts as started only once the stream is synchronised.
    if (!OpenWindow(parent, sink))
        return 0;
    ReadSettingsFromFile();
    if (m_logEnabled && !m_log.Open(m_logFileName))
        TRACE("%s - the log file \"%s\" could not be opened\n", GetName(), m_logFileName.c_str());
    ResetStatistics();
    m_lastPolo = 0;
    ResetDiscovery();
    // Cleared before the links open: from then on the link's thread may set the flag and fill the
    // ring, and a later reset would lose what it brought.
    m_streamSynced.store(false);
    m_sonarSynced.store(false);
    m_initialSent = false;
    m_ackAwaited = false;
    m_ackDeadline = 0;
    m_lastSyncReference.store(0);
    m_current.Reset();
    m_requested.Reset();
    m_versionMajor = m_versionMinor = m_versionBuild = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_ring.Allocate(kRingSlots, m_replyTextSize);
        m_readSeq = -1;
    }
    ResetLinkState();

    if (!OpenLinks()) {
        m_log.Close();
        SetSink(nullptr);
        return 0;
    }
    ResetDiscovery();
    // Set before the manager counts as started; until then the base's window procedure passes no
    // timer message on to OnTimer.
    SetTimer(kStatisticsTimer, 1001);
    SetTimer(kReplyTimer, 101);
    SetTimer(kLinkTimer, kDiscoveryPeriodMs);

    bool synced = false;
    {
        // Blocks the caller for at most kSyncWaitMs. The predicate covers a stream that
        // synchronised before the wait began, and wake-ups without cause.
        std::unique_lock<std::mutex> wait(m_syncWaitLock);
        synced = m_syncWait.wait_for(wait, std::chrono::milliseconds(kSyncWaitMs),
                                     [this] { return m_streamSynced.load(); });
    }
    if (!synced) {
        // The links close first, so no packet comes in while the timers, the log and the sink are
        // taken down.
        CloseLinks();
        KillTimers();
        m_log.Close();
        SetSink(nullptr);
        ShowFailure("Basic Deck Box Sonar Interface:  Failed to synchronize the data stream.");
        return 0;
    }
    // Packets counted during the wait are dropped from the statistics.
    ResetStatistics();
    CSonarManager::Start(parent, sink);
    return 1;
}

void CSerialSonarManager::OnStopping()
{
    // CanSendSet refuses in this state, which is what keeps the base's off SET from going out.
    m_current.LinkState = SONAR_NOT_CONNECTED;
    NotifySettings();
}

void CSerialSonarManager::NotifySettings()
{
    CSentenceSonarManager::NotifySettings();
    // Also reached from plain link state changes, so the values are compared: a report that still
    // differs from the request leaves the deadline running.
    if (m_requested.IsEqual(m_current)) {
        m_ackAwaited = false;
        m_ackDeadline = 0;
    }
}

// Returns 1 when nothing needs sending or the SET went out, and 0 when the request is only kept.
// SendInitialSettings relies on that 0 to try again.
BOOL CSerialSonarManager::ApplySettings(const CSonarSettings* settings)
{
    if (!settings)
        return 0;
    // Until the initial settings are out, even a request equal to the current settings goes on to
    // be sent.
    if (m_initialSent && settings->IsEqual(m_current))
        return 1;
    m_requested = *settings;
    // The deadline alone starts no wait: ReadReplies looks at it only while m_ackAwaited is set,
    // which OnSetSent does.
    m_ackDeadline = platform::GetTickCount64() + kAckTimeoutMs;
    if (m_current.LinkState == SONAR_CONNECTED)
        return SendSet();
    // The link state is the manager's own; a request never carries it in.
    const int link = m_current.LinkState;
    m_current = m_requested;
    m_current.LinkState = link;
    return 0;
}

void CSerialSonarManager::OnSetSent()
{
    m_ackAwaited = true;
    // Counted afresh from the sending. A SET sent at tick 10000 and not confirmed by a matching
    // report becomes SONAR_ERROR at the first reply pass after tick 12000.
    m_ackDeadline = platform::GetTickCount64() + kAckTimeoutMs;
}

void CSerialSonarManager::ReportBrokenLink()
{
    // Setting a timer id again replaces its period, so this overrides the short one OnPoloLost has
    // just set.
    SetTimer(kLinkTimer, kConnectedPeriodMs);
    m_current.LinkState = SONAR_LINK_ERROR;
    NotifySettings();
}

// Each text is copied under the lock but parsed outside it, so the link's thread can go on pushing
// while a reply is handled.
void CSerialSonarManager::ReadReplies()
{
    std::vector<char> text(static_cast<std::size_t>(m_replyTextSize) + 1, '\0');
    for (;;) {
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            // A flood that lapped the ring: go on from the oldest entry it still holds.
            m_readSeq = m_ring.SkipLost(std::max(m_readSeq, 0));
            if (m_ring.GetWriteIndex() < m_readSeq)
                break;
            const char* entry = m_ring.GetText(m_readSeq);
            // Emptied first because strncat appends; it also ends the text with a zero, for which
            // the buffer has one extra byte.
            text[0] = '\0';
            if (entry)
                std::strncat(text.data(), entry, static_cast<std::size_t>(m_replyTextSize));
            ++m_readSeq;
        }
        if (text[0])
            ParseReply(text.data());
    }
    // Tested after the ring is drained, so a reply already queued when the deadline passed still
    // counts. Clearing the flag makes the error reported once for each SET.
    if (m_ackAwaited && platform::GetTickCount64() > m_ackDeadline) {
        m_current.LinkState = SONAR_ERROR;
        NotifySettings();
        m_ackAwaited = false;
    }
}

void CSerialSonarManager::OnPoloLost()
{
    // Only the change of state is reported and restarts fast discovery; forgetting the sonar and
    // reopening the ports happen at every call, so a port that stays broken is tried again.
    if (m_current.LinkState != SONAR_NOT_CONNECTED) {
        m_current.LinkState = SONAR_NOT_CONNECTED;
        NotifySettings();
        SetTimer(kLinkTimer, kDiscoveryPeriodMs);
    }
    ForgetSonar();
    ReopenBrokenLinks();
}

void CSerialSonarManager::OnPoloAlive()
{
    if (m_current.LinkState == SONAR_CONNECTED)
        return;
    // Connected needs both the complete capabilities and the sonar's GENERAL,SYNCED. A sonar in
    // SONAR_ERROR that meets both goes back to connected here as well.
    if (m_capsComplete && m_sonarSynced.load()) {
        m_current.LinkState = SONAR_CONNECTED;
        NotifySettings();
        SetTimer(kLinkTimer, kConnectedPeriodMs);
    } else {
        m_current.LinkState = SONAR_DISCOVERY;
        NotifySettings();
    }
}

void CSerialSonarManager::SendInitialSettings()
{
    // Taken only once the link is connected: until then ApplySettings answers 0.
    if (m_initialSent)
        return;
    // A null answer or a SET that did not go out leaves the flag clear, and the next call asks the
    // main window again.
    if (LRESULT master = SendToParent(WM_VORN_GETSONARSETTINGS)) {
        if (ApplySettings(MsgResult<WM_VORN_GETSONARSETTINGS>(master)))
            m_initialSent = true;
    }
}

void CSerialSonarManager::ParseReply(const char* text)
{
    if (text && m_parser.Parse(text))
        HandleReply();
}

// Runs on the link's thread. A text of length 1 gives an empty entry, which ReadReplies reads past
// without parsing.
void CSerialSonarManager::PushReply(const SDSHeader* header, const void* payload)
{
    SDSNmeaPayload nmea;
    if (!SDSDecodePayload(header, payload, &nmea) || nmea.kind != kReplyKind || nmea.textLength < 1)
        return;
    // The text without its last character, cut to a ring slot.
    const std::size_t n = std::min<std::size_t>(nmea.textLength - 1u, static_cast<std::size_t>(m_replyTextSize - 1));
    char text[1024];
    // The smallest of three limits: the slot, the text really decoded and the local buffer. A
    // packet that declares 80 characters but holds 50 gives 50, so nothing is read past its end.
    const std::size_t take = std::min({n, nmea.text.size(), sizeof text - 1});
    std::memcpy(text, nmea.text.data(), take);
    text[take] = '\0';
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_ring.Push(text, header->timeStamp, 0, 0, 1, 1, SENTENCE_SOURCE_SERIAL);
}

// Returns 1 for a packet that was handled, also when the recorder did not get it, and 0 for null
// arguments or an unknown tag.
int CSerialSonarManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    if (!header || !payload)
        return 0;
    std::atomic<int>* counter = nullptr;
    switch (header->tag) {
    case SDS_TAG_NMEA:
        // Queued whether or not recording is possible, since discovery needs the replies before
        // the sonar is synchronised.
        PushReply(header, payload);
        counter = &m_nmea;
        break;
    case SDS_TAG_SYNC: {
        CSyncRecord sync;
        // Only a record that decodes sets the clock, but any SYNC packet shows that the stream
        // runs and ends the wait in Start.
        if (sync.FromPacket(header, payload)) {
            SetStreamClockFromSync(&sync);
            m_lastSyncReference.store(sync.GetReferenceTime());
        }
        {
            // Set under the waiter's mutex, so the change cannot fall between the waiter's test of
            // the flag and its sleep, where the notification would be lost.
            std::lock_guard<std::mutex> wait(m_syncWaitLock);
            m_streamSynced.store(true);
        }
        m_syncWait.notify_all();
        counter = &m_sync;
        break;
    }
    case SDS_TAG_SNR:
    case SDS_TAG_SNR2:
        if (TakeSinglePing(header, payload)) {
            ++m_sonar;
            return 1;
        }
        counter = &m_sonar;
        break;
    case SDS_TAG_NAV: counter = &m_nav; break;
    case SDS_TAG_ORNT: counter = &m_orient; break;
    case SDS_TAG_FAT: counter = &m_fat; break;
    default:
        ++m_unknown;
        return 0;
    }
    if (CanRecord())
        CSonarManager::AddSDSPacket(header, payload);
    // Counted once handled: whoever sees the count also finds the packet passed on.
    ++*counter;
    return 1;
}

// The second way out of the wait in Start, beside a SYNC packet.
void CSerialSonarManager::OnSDSSynced()
{
    {
        std::lock_guard<std::mutex> wait(m_syncWaitLock);
        m_streamSynced.store(true);
    }
    m_syncWait.notify_all();
    CSonarManager::OnSDSSynced();
    ++m_syncs;
}

void CSerialSonarManager::OnSDSSyncLost()
{
    // Cleared before the base is told, so CanRecord already holds packets back. No mutex is
    // needed, as nobody waits for the flag to become false.
    m_streamSynced.store(false);
    CSonarManager::OnSDSSyncLost();
    ++m_unsyncs;
}

void CSerialSonarManager::OnSDSError()
{
    ++m_dropped;
    CSonarManager::OnSDSError();
}

const char* CSerialSonarManager::LinkStateName(int state)
{
    switch (state) {
    case SONAR_NOT_CONNECTED: return "SONAR_NOT_CONNECTED";
    case SONAR_DISCOVERY: return "SONAR_DISCOVERY";
    case SONAR_CONNECTED: return "SONAR_CONNECTED";
    case SONAR_ERROR: return "SONAR_ERROR";
    case SONAR_LINK_ERROR: return "SONAR_LINK_ERROR";
    default: return "UNKNOWN";
    }
}

const char* CSerialSonarManager::PortStateName(int state)
{
    switch (state) {
    case SERIAL_CLOSED: return "CLOSED";
    case SERIAL_OPEN: return "OPEN";
    case SERIAL_ERROR: return "ERROR";
    default: return "UNKNOWN";
    }
}

// Added leaves NAV out, so the total can be less than the sum of the counts behind it: SYNC 2,
// SONAR 10 and NAV 5 give 12 added packets.
std::string CSerialSonarManager::UpperLinkStatusText(int linkState, const SerialLinkCounts& c, const char* unknownWord)
{
    return platform::Format("Upper Link Status: Status(%s) Added Packets(%d) Dropped Packets(%d) Syncs(%d) "
                            "UnSyncs(%d) = SYNC(%d) SONAR(%d) NMEA(%d) NAV(%d) ORIENT(%d) FAT(%d) %s(%d)",
                            LinkStateName(linkState), c.Added(), c.dropped, c.syncs, c.unsyncs, c.sync, c.sonar,
                            c.nmea, c.nav, c.orient, c.fat, unknownWord, c.unknown);
}

std::string CSerialSonarManager::LowerLinkStatusText(int portState, int good, int bad)
{
    const int total = good + bad;
    // Converted before dividing, as whole numbers would give 0 for anything below 100 percent. 95
    // good and 5 bad give 95.00; no traffic gives 0.
    const double quality = total > 0 ? static_cast<double>(good) / total * 100.0 : 0.0;
    return platform::Format("Lower Link Status: Driver(%s) Good(%d) Bad(%d) Total(%d) Quality(%0.2f)",
                            PortStateName(portState), good, bad, total, quality);
}

void CSerialSonarManager::LogLinkStatistics()
{
    if (!m_log.IsOpen())
        return;
    m_log.Line(UpperLinkStatusText(m_current.LinkState, GetCounts(), m_unknownWord));
    LogLowerLinkStatus();
}

void CSerialSonarManager::OnSyncTime(WPARAM /*seconds*/)
{
    SendSync();
}

LRESULT CSerialSonarManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Without a sink CanRecord is false, so packets stop going to the recorder while the link and
    // its statistics go on.
    if (IsStarted() && msg == WM_VORN_CLEARDATAMANAGER)
        SetSink(nullptr);
    return CSentenceSonarManager::WindowProc(msg, wParam, lParam);
}

void CSerialSonarManager::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kReplyTimer: ReadReplies(); break;
    case kLinkTimer: SuperviseLink(); break;
    case kStatisticsTimer: LogLinkStatistics(); break;
    default: break;
    }
}
