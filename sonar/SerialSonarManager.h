#pragma once
// What the serial deck unit and the dual-serial sonar share: the sonar's replies arrive as
// NMEA packets inside the SDS stream of a serial link and collect in a ring; three window
// timers read them, supervise the link with MARCO/POLO, discover the sonar one query per
// pass, set its clock, send the operator's settings and wait for their acknowledgement.
// Packets reach the recorder only while the stream and the sonar are synchronised.
#include "data/ReferenceTime.h"
#include "io/SentenceRingBuffer.h"
#include "navigation/NMEAParser.h"
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"
#include "sonar/SonarLogFile.h"
#include "sonar/SonarManager.h"
#include "sonar/SonarSentences.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// The link statistics, counted on the link's thread.
struct SerialLinkCounts {
    int sync = 0, sonar = 0, nmea = 0, nav = 0, orient = 0, fat = 0, unknown = 0;
    int dropped = 0, syncs = 0, unsyncs = 0;
    // NAV is left out, as the deck unit has always counted.
    int Added() const { return sync + sonar + nmea + orient + fat + unknown; }
};

class CSerialSonarManager : public CSonarManager {
public:
    static constexpr UINT_PTR kReplyTimer = 101;
    static constexpr UINT_PTR kLinkTimer = 1000;
    static constexpr UINT_PTR kStatisticsTimer = 1001;
    static constexpr int kRingSlots = 32;
    static constexpr std::uint64_t kPoloTimeoutMs = 5000;
    static constexpr std::uint64_t kAckTimeoutMs = 2000;
    static constexpr int kSyncWaitMs = 2000;
    // Port names are device paths; they are read whole.
    static constexpr std::size_t kPortNameSize = 4096;

    ~CSerialSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    BOOL Stop() override;
    virtual void NotifySettings();
    virtual BOOL ApplySettings(const CSonarSettings* settings);

    int AddSDSPacket(const SDSHeader* header, const void* payload) override;
    void OnSDSSynced() override;
    void OnSDSSyncLost() override;
    void OnSDSError() override;

    // One reply text as it came in the ring.
    void ParseReply(const char* text);

    const CSonarSettings& GetCurrentSettings() const { return m_current; }
    const CSonarSettings& GetRequestedSettings() const { return m_requested; }
    const CSonarCaps& GetCaps() const { return m_caps; }
    int GetVersionMajor() const { return m_versionMajor; }
    bool IsCapsComplete() const { return m_capsComplete; }
    bool IsStreamSynced() const { return m_streamSynced.load(); }
    bool IsSonarSynced() const { return m_sonarSynced.load(); }
    bool IsAckAwaited() const { return m_ackAwaited; }
    bool IsLogOpen() const { return m_log.IsOpen(); }
    // Reply entries the link's thread has put in the ring since the start.
    int GetRepliesQueued();
    SerialLinkCounts GetCounts() const;

    static const char* LinkStateName(int state);
    static const char* PortStateName(int state);
    // The first statistics line; unknownWord names the last count.
    static std::string UpperLinkStatusText(int linkState, const SerialLinkCounts& counts, const char* unknownWord);
    static std::string LowerLinkStatusText(int portState, int good, int bad);
    // "SONAR" / "MAX PING RATE" of the INI file; a value that is not a positive number gives
    // the default 30.0.
    static double ReadMaxPingRate(const std::string& path);

protected:
    CSerialSonarManager(const char* name, int replyTextSize, const char* logFileName, const char* unknownWord);

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

    // What each kind does its own way.
    virtual void ReadSettingsFromFile() = 0;
    // Opens the links with the manager as packet sink; false leaves them closed.
    virtual bool OpenLinks() = 0;
    virtual void CloseLinks() = 0;
    // After POLO stopped: every link whose port is no longer open is closed and reopened.
    virtual void ReopenBrokenLinks() = 0;
    virtual int SendSentence(const char* text) = 0;
    virtual void LogLowerLinkStatus() = 0;
    virtual void OnSyncTime(WPARAM seconds);
    virtual sonarcmd::SetLayout GetSetLayout() const = 0;
    virtual sonarcmd::SettingsLayout GetFirstGenerationSettingsLayout() const = 0;
    virtual const char* GetLeftTransducerWord() const = 0;
    virtual bool ReadSampleList(CNMEAParser& parser, std::vector<int>& out) = 0;
    // True when the packet was taken whole (a single-channel ping); it is then not forwarded.
    virtual bool TakeSinglePing(const SDSHeader* /*header*/, const void* /*payload*/) { return false; }
    // Called by Start before the links open.
    virtual void ResetLinkState() {}

    // The reopen step of one link, shared by the kinds.
    void ReportBrokenLink();
    void ResetStatistics();
    void ResetDiscovery();
    int SendSet();
    void SendSync();
    bool CanRecord() const { return m_streamSynced.load() && m_sonarSynced.load() && GetSink(); }
    void ShowFailure(const char* text);

    std::string ReadPortName(const char* section, const char* defaultName, const std::string& path) const;
    static bool ReadFlag(const char* section, const char* key, const char* defaultText, const std::string& path);

    CSonarLogFile m_log;
    std::atomic<std::uint32_t> m_lastSyncReference{0};
    double m_maxPingRate = 30.0;
    bool m_useFraming = true;
    bool m_logEnabled = false;

private:
    void ReadReplies();    // timer 101
    void CheckLink();      // timer 1000
    void LogLinkStatistics();  // timer 1001
    bool FillSonarCaps();  // true once complete
    void SendCaps();
    void KillTimers();
    void PushReply(const SDSHeader* header, const void* payload);

    std::recursive_mutex m_lock;  // the reply ring
    CSentenceRingBuffer m_ring;
    const int m_replyTextSize;
    int m_readSeq = -1;
    CNMEAParser m_parser;

    CSonarSettings m_current;
    CSonarSettings m_requested;
    CSonarCaps m_caps;
    std::uint64_t m_lastPolo = 0;
    bool m_ackAwaited = false;
    std::uint64_t m_ackDeadline = 0;

    const std::string m_logFileName;
    const char* const m_unknownWord;

    std::atomic<bool> m_streamSynced{false};
    std::atomic<bool> m_sonarSynced{false};
    std::mutex m_syncWaitLock;
    std::condition_variable m_syncWait;
    bool m_initialApplied = false;

    bool m_capsComplete = false;
    bool m_haveVersion = false, m_haveTransducers = false, m_haveFrequencies = false, m_havePingRate = false,
         m_haveRange = false, m_haveRangeDelay = false, m_haveSamples = false;
    int m_versionMajor = 0, m_versionMinor = 0, m_versionBuild = 0;
    CReferenceTime m_clock;

    std::atomic<int> m_sync{0}, m_sonar{0}, m_nmea{0}, m_nav{0}, m_orient{0}, m_fat{0}, m_unknown{0};
    std::atomic<int> m_dropped{0}, m_syncs{0}, m_unsyncs{0};
};
