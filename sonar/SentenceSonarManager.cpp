/*
 * Runs the conversation with a sonar that is commanded by text sentences. SuperviseLink is the
 * heartbeat: it judges the age of the last POLO, sends the next MARCO, advances capability
 * discovery by one step and repeats the time sync until it is answered. Replies come back through
 * HandleReply, which sets the flags that the next discovery step looks at, so queries and answers
 * meet only in member state. Settings requests are stored by ApplySettings and go out through
 * SendSet, while WindowProc ties timers and window messages to these methods. Derived classes
 * supply the links and hooks.
 */
#include "sonar/SentenceSonarManager.h"

#include "app/kit/MessageArgs.h"
#include "io/NMEA_TCP.h"
#include "io/SentenceAssembler.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cstdlib>

using namespace sonarcmd;

CSentenceSonarManager::CSentenceSonarManager(bool traceDiscovery) : m_traceDiscovery(traceDiscovery)
{
    m_caps.Reset();
}

CSentenceSonarManager::~CSentenceSonarManager() = default;

// Runs the base Start and takes it straight back, so the sonar does not yet count as started while
// the links are being opened. The sink is set after that Stop so that it is in place from here on.
bool CSentenceSonarManager::OpenWindow(CWnd* parent, CSDSCallback* sink)
{
    if (!CSonarManager::Start(parent, sink))
        return false;
    CSonarManager::Stop();
    SetSink(sink);
    return true;
}

BOOL CSentenceSonarManager::Stop()
{
    if (!IsStarted())
        return 1;
    OnStopping();
    // Mode and power go to 0 in a last SET while the links are still open; CloseLinks has to come
    // after both sentences.
    m_requested.Mode = 0;
    m_requested.Power = 0;
    SendSet();
    // Handed to the link whatever it reports.
    SendSentence(Command("GENERAL,RESET").c_str());
    KillTimers();
    CloseLinks();
    OnStopped();
    return CSonarManager::Stop();
}

void CSentenceSonarManager::NotifySettings()
{
    // Sends a pointer to m_current itself. Without a main window the report is dropped.
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SONARSETTINGSCHANGED, MsgW<WM_VORN_SONARSETTINGSCHANGED>(&m_current), 0);
}

BOOL CSentenceSonarManager::ApplySettings(const CSonarSettings* request)
{
    if (!request)
        return 0;
    if (m_requested.IsEqual(*request))
        return 1;
    // Nothing is sent here; clearing m_setSent marks the new request as not yet sent.
    m_requested = *request;
    m_setSent = false;
    return 1;
}

void CSentenceSonarManager::SendCaps()
{
    if (m_traceDiscovery)
        TRACE("Send Sonar CAPS!!!\n");
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SETSONARCAPS, MsgW<WM_VORN_SETSONARCAPS>(&m_caps), 0);
}

void CSentenceSonarManager::ResetDiscovery()
{
    m_caps.Reset();
    m_capsComplete = false;
    m_haveVersion = m_haveTransducers = m_haveFrequencies = m_havePingRate = false;
    m_haveRange = m_haveRangeDelay = m_haveSamples = false;
}

// The version comes first because it decides what else is needed: the frequency list for the first
// generation, five lists for the second.
bool CSentenceSonarManager::CapabilitiesKnown() const
{
    if (!m_haveVersion)
        return false;
    if (!IsSecondGeneration(m_versionMajor))
        return m_haveFrequencies;
    return m_haveTransducers && m_havePingRate && m_haveRange && m_haveRangeDelay && m_haveSamples;
}

void CSentenceSonarManager::ReportPendingSettings()
{
    // One flag for any number of replies, so several that arrive between two calls give a single
    // report.
    if (m_settingsReplyPending) {
        NotifySettings();
        m_settingsReplyPending = false;
    }
}

// Makes the next SuperviseLink begin again with the version query, the sync and the initial
// settings. The version numbers themselves stay; only the flag that says they are known is
// cleared.
void CSentenceSonarManager::ForgetSonar()
{
    m_sonarSynced.store(false);
    m_initialSent = false;
    ResetDiscovery();
}

// Returns true whatever SendSentence reports, so true means handed over, not delivered.
bool CSentenceSonarManager::SendSonarCommand(const std::string& sentence)
{
    SendSentence(sentence.c_str());
    return true;
}

void CSentenceSonarManager::SendSync()
{
    SendSonarCommand(BuildSync(static_cast<std::time_t>(m_clock.GetTime())));
}

void CSentenceSonarManager::OnSyncTime(WPARAM seconds)
{
    // Signed, so a clock that runs behind counts too. With a reference of 1000, a first-generation
    // sonar gets no sync at 999 to 1001 but gets one at 1002; the second generation gets one at
    // each call.
    const long long difference = static_cast<long long>(seconds) - static_cast<long long>(m_lastSyncReference.load());
    if (IsSecondGeneration(m_versionMajor) || std::llabs(difference) > 1)
        SendSync();
}

SetLayout CSentenceSonarManager::GetSetLayout() const
{
    return IsSecondGeneration(m_versionMajor) ? SetLayout::SecondGeneration : SetLayout::FirstGeneration;
}

bool CSentenceSonarManager::ReadSampleList(CNMEAParser& parser, std::vector<int>& out)
{
    return ReadSamples(parser, out);
}

int CSentenceSonarManager::SendSet()
{
    if (!CanSendSet())
        return 0;
    // Has to come before BuildSet, so that the sentence is built from the limited request.
    LimitPingRate(m_requested);
    if (!SendSonarCommand(BuildSet(GetSetLayout(), m_requested, m_caps)))
        return 0;
    OnSetSent();
    return 1;
}

void CSentenceSonarManager::SuperviseLink()
{
    // Checked before the next MARCO goes out, so the verdict rests on answers to earlier calls.
    if (platform::GetTickCount64() > m_lastPolo + kPoloTimeoutMs)
        OnPoloLost();
    else
        OnPoloAlive();
    SendSonarCommand(Command("GENERAL,MARCO"));
    // Once complete, discovery stays off and the capabilities are not sent again until
    // ResetDiscovery.
    if (!m_capsComplete && DiscoverStep()) {
        m_capsComplete = true;
        SendCaps();
    }
    if (!m_sonarSynced.load())
        SendSync();
    SendInitialSettings();
}

// Sends at most one query per call and returns true when nothing is left to ask. If each answer
// arrives before the next call, a second-generation sonar takes six calls for the version and the
// five lists, and the seventh returns true. A lost answer just means the same query again.
bool CSentenceSonarManager::DiscoverStep()
{
    if (!m_haveVersion) {
        SendSonarCommand(Command("GENERAL,VERSION"));
        return false;
    }
    if (m_traceDiscovery)
        TRACE("FillSonarCaps: Sonar Version Received\n");
    if (!IsSecondGeneration(m_versionMajor)) {
        if (!m_haveFrequencies) {
            SendSonarCommand(Command("SONAR,LIST,FREQUENCY"));
            return false;
        }
        // Only frequencies are asked of the first generation; its other limits are fixed here.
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
    // Built anew at each call from the present flags. The order of the rows is the order of the
    // queries.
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
            SendSonarCommand(Command(step.query));
            return false;
        }
        if (m_traceDiscovery && step.passed)
            TRACE("%s", step.passed);
        // From the ping-rate list on, the reported maximum keeps to the configured one.
        if (&step == &steps[1])
            m_caps.MaxPingRate = std::min(m_caps.MaxPingRate, m_maxPingRate);
    }
    m_caps.SoundSpeedLimit1 = 1600.0;
    m_caps.SoundSpeedLimit2 = 1400.0;
    if (m_traceDiscovery)
        TRACE("FillSonarCaps: Successfully retrieved sonar capabilities!\n");
    return true;
}

void CSentenceSonarManager::ReadMetreLimitsAsMs(double& minimum, double& maximum)
{
    double lo = 0, hi = 0;
    ReadMinMax(m_parser, lo, hi);
    minimum = MetresToMs(lo);
    maximum = MetresToMs(hi);
}

// Works on the sentence m_parser already holds, so it must have been parsed before the call.
void CSentenceSonarManager::HandleReply()
{
    switch (Classify(m_parser)) {
    case Reply::Settings:
        // The generation decides the field layout. The values go into m_current, what the sonar
        // reports, and leave m_requested untouched.
        ReadSettings(m_parser,
                     IsSecondGeneration(m_versionMajor) ? SettingsLayout::SecondGeneration
                                                        : GetFirstGenerationSettingsLayout(),
                     m_caps, m_current);
        OnSettingsReply();
        break;
    case Reply::ListFrequency:
        m_haveFrequencies = true;
        ReadFrequencyList(m_parser, m_caps);
        break;
    case Reply::ListTransducers:
        m_haveTransducers = true;
        ReadTransducerList(m_parser, m_caps, GetLeftTransducerWord());
        break;
    case Reply::ListPingRate:
        ReadMinMax(m_parser, m_caps.MinPingRate, m_caps.MaxPingRate);
        m_havePingRate = true;
        break;
    case Reply::ListRange:
        ReadMetreLimitsAsMs(m_caps.MinRange, m_caps.MaxRange);
        m_haveRange = true;
        break;
    case Reply::ListRangeDelay:
        ReadMetreLimitsAsMs(m_caps.MinRangeDelay, m_caps.MaxRangeDelay);
        m_haveRangeDelay = true;
        break;
    case Reply::ListSamples:
        // The flag waits for a readable list; otherwise DiscoverStep asks for the samples again.
        if (ReadSampleList(m_parser, m_caps.SampleCounts))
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
        OnSonarSynced();
        break;
    default:
        // COMM,SETTINGS and STATS,CHANAVG are taken and change nothing.
        break;
    }
}

// Hands the sentences not yet read to the parser, using readSeq as the caller's own position in
// the ring, kept from call to call.
void CSentenceSonarManager::ReadLinkReplies(CNMEA_TCP& link, int& readSeq, CNMEAParser& parser,
                                            const std::function<void()>& onReply)
{
    CSentenceRingBuffer& ring = link.GetRing();
    link.Lock();
    // A snapshot: sentences that arrive during the loop wait for the next call. The connection
    // start moves readSeq past what an earlier connection left behind.
    const int written = ring.GetWriteIndex();
    readSeq = std::max(readSeq, link.GetConnectionStart());
    link.Unlock();
    if (written < 0)
        return;
    // The oldest sentence the ring can still hold. With 130 as the last index and a capacity of
    // 100 that is 31, so a reader left at 10 jumps to 31 and the ones between are lost.
    const int oldest = written - ring.GetCapacity() + 1;
    if (readSeq < oldest)
        readSeq = std::max(oldest, 0);
    std::string text;
    while (readSeq <= written) {
        bool have = false;
        // The text is copied under the lock because the ring may reuse its slot; parsing and
        // onReply run unlocked so they do not hold up the link.
        link.Lock();
        if (const char* s = ring.GetText(readSeq)) {
            text.assign(s);
            have = true;
        }
        link.Unlock();
        // Advanced before onReply and also past sentences that cannot be read, so none is handled
        // twice.
        ++readSeq;
        if (have && parser.Parse(text.c_str()))
            onReply();
    }
}

bool CSentenceSonarManager::SendWholeSentence(CNMEA_TCP& link, const std::string& sentence)
{
    if (!link.IsConnected())
        return false;
    // The link is compared against the length of the formatted sentence, not of the bare text, so
    // a partial send gives false.
    const std::size_t whole = io::FormatSentence(sentence.c_str()).size();
    return link.SendSentence(sentence.c_str()) == static_cast<int>(whole);
}

LRESULT CSentenceSonarManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Before the start and after the stop, messages get default handling only. Once started, a new
    // sink or a time sync is acted on and then still passed to DefWindowProc.
    if (IsStarted()) {
        switch (msg) {
        case WM_TIMER:
            OnTimer(wParam);  // the timer id is the number itself
            return 0;
        case WM_VORN_SETSONARSETTINGS:
            return ApplySettings(MsgW<WM_VORN_SETSONARSETTINGS>(wParam));
        case WM_VORN_GETSONARSETTINGS:
            return MsgResult<WM_VORN_GETSONARSETTINGS>(&m_current);
        case WM_VORN_SETDATAMANAGER:
            SetSink(SinkFromMessage(wParam));
            break;
        case WM_VORN_SYNCTIME:
            OnSyncTime(wParam);
            break;
        default:
            break;
        }
    }
    return DefWindowProc(msg, wParam, lParam);
}
