#pragma once
// What the sonars commanded with "$PKVL" sentences share, whatever carries the sentences:
// reading the replies, discovering the sonar one query per pass, the MARCO/POLO watchdog,
// setting the sonar's clock, the SET and the order of the stop. A subclass brings the
// transport (how a sentence is written, how replies arrive, how the links open and close)
// and the few rules in which its kind differs, as the hooks below.
//
// The manager part (the settings reported to the main window, the capability record and its
// discovery flags, the start's first step, the common window messages) is also the whole of
// what the receive-only kind takes: it has no command link, so its sentences go nowhere.
#include "data/ReferenceTime.h"
#include "navigation/NMEAParser.h"
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"
#include "sonar/SonarManager.h"
#include "sonar/SonarSentences.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

class CNMEA_TCP;

class CSentenceSonarManager : public CSonarManager {
public:
    static constexpr std::uint64_t kPoloTimeoutMs = 5000;

    ~CSentenceSonarManager() override;

    // Off SET and GENERAL,RESET, the kind's timers and links, then the base's stop.
    BOOL Stop() override;
    // WM_VORN_SONARSETTINGSCHANGED with the current settings, to the main window.
    virtual void NotifySettings();
    // 0 for null; a request that differs from the last one is kept, and its SET is due.
    virtual BOOL ApplySettings(const CSonarSettings* request);

    const CSonarSettings& GetCurrentSettings() const { return m_current; }
    const CSonarSettings& GetRequestedSettings() const { return m_requested; }
    const CSonarCaps& GetCaps() const { return m_caps; }
    int GetVersionMajor() const { return m_versionMajor; }
    bool IsCapsComplete() const { return m_capsComplete; }

    // For the kinds whose replies come over a TCP sentence link: every reply the link's ring
    // holds past readSeq, oldest first; each that parses goes to onReply. Replies of an
    // earlier connection (or start) answer nothing asked on this one and are skipped; after a
    // flood that lapped the ring, reading goes on from the oldest entry it still holds. The
    // ring's lock is held only while a text is copied.
    static void ReadLinkReplies(CNMEA_TCP& link, int& readSeq, CNMEAParser& parser,
                                const std::function<void()>& onReply);
    // True when the link is connected and took the whole sentence.
    static bool SendWholeSentence(CNMEA_TCP& link, const std::string& sentence);

protected:
    // traceDiscovery: the kind writes its discovery steps and the sending of its capabilities
    // to the trace.
    explicit CSentenceSonarManager(bool traceDiscovery = false);

    // The start's first step: false without a parent window. Otherwise the hidden window
    // exists and the sink is held, but the manager counts as started only once the subclass
    // has opened its links and calls CSonarManager::Start again.
    bool OpenWindow(CWnd* parent, CSDSCallback* sink);

    // While started: WM_TIMER to OnTimer, the sonar settings' setter and getter, a new data
    // manager and a navigation time fix; then everything goes to the default procedure.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // A navigation time fix (seconds since 1970): SYNC for a second-generation sonar, and for
    // a first-generation one only when the fix is more than 1 s off the last SYNC packet's.
    virtual void OnSyncTime(WPARAM seconds);

    void SendCaps();
    // The capabilities back to their defaults, not complete, no discovery flag.
    void ResetDiscovery();
    // What discovery needs is all in: the version, then the frequency list (first
    // generation) or the five lists (second generation).
    bool CapabilitiesKnown() const;
    // A SONAR,SETTINGS reply that came in is reported.
    void ReportPendingSettings();

    // The protocol, one step each.
    void SuperviseLink();  // watchdog, MARCO, discovery, SYNC, initial settings
    bool DiscoverStep();   // true once the capabilities are complete
    void HandleReply();    // the reply m_parser holds
    // The reply's minimum and maximum, in metres, as the milliseconds the caps hold.
    void ReadMetreLimitsAsMs(double& minimum, double& maximum);
    // 0 unless the link state allows a SET and the transport took it.
    int SendSet();
    void SendSync();
    // After the watchdog or a lost link: the sonar is discovered and synchronised afresh.
    void ForgetSonar();

    // The transport. A sentence written as it is, without a look at the link; nowhere by
    // default (no command link).
    virtual int SendSentence(const char* /*text*/) { return 0; }
    // A command: true when it went out. By default written and counted as sent.
    virtual bool SendSonarCommand(const std::string& sentence);
    virtual void KillTimers() {}
    virtual void CloseLinks() {}

    // The kind's own rules.
    virtual void OnPoloLost() {}
    virtual void OnPoloAlive() {}
    virtual void SendInitialSettings() {}
    virtual bool CanSendSet() const { return m_current.LinkState == SONAR_CONNECTED; }
    virtual void OnSetSent() {}
    virtual void OnSettingsReply() { m_settingsReplyPending = true; }
    virtual void OnSonarSynced() {}
    // Before the off SET goes out, and after the links are closed.
    virtual void OnStopping() {}
    virtual void OnStopped() {}
    virtual sonarcmd::SetLayout GetSetLayout() const;
    virtual sonarcmd::SettingsLayout GetFirstGenerationSettingsLayout() const
    {
        return sonarcmd::SettingsLayout::FirstGenerationHz;
    }
    virtual const char* GetLeftTransducerWord() const { return "LEFT"; }
    virtual bool ReadSampleList(CNMEAParser& parser, std::vector<int>& out);

    CNMEAParser m_parser;
    CSonarSettings m_current;    // what the sonar reports, with the link state
    CSonarSettings m_requested;  // the last request
    CSonarCaps m_caps;
    bool m_capsComplete = false;
    bool m_haveVersion = false, m_haveTransducers = false, m_haveFrequencies = false, m_havePingRate = false,
         m_haveRange = false, m_haveRangeDelay = false, m_haveSamples = false;
    int m_versionMajor = 0, m_versionMinor = 0, m_versionBuild = 0;
    // The configured upper limit of the reported maximum ping rate; none by default.
    double m_maxPingRate = std::numeric_limits<double>::infinity();

    bool m_initialSent = false;
    bool m_setSent = false;
    bool m_settingsReplyPending = false;
    std::uint64_t m_lastPolo = 0;
    CReferenceTime m_clock;

    // Shared with the data link's thread.
    std::atomic<bool> m_sonarSynced{false};                // GENERAL,SYNCED since the last loss
    std::atomic<std::uint32_t> m_lastSyncReference{0};     // of the last SYNC packet

private:
    const bool m_traceDiscovery;
};
