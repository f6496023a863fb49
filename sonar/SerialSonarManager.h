#pragma once
// What the serial deck unit and the dual-serial sonar share: the sonar's replies arrive as
// NMEA packets inside the SDS stream of a serial link and collect in a ring; three window
// timers read them, supervise the link with MARCO/POLO, discover the sonar one query per
// pass, set its clock, send the operator's settings and wait for their acknowledgement.
// Packets reach the recorder only while the stream and the sonar are synchronised.
#include "io/SentenceRingBuffer.h"
#include "sonar/SentenceSonarManager.h"
#include "sonar/SonarLogFile.h"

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

class CSerialSonarManager : public CSentenceSonarManager {
public:
    static constexpr UINT_PTR kReplyTimer = 101;
    static constexpr UINT_PTR kLinkTimer = 1000;
    static constexpr UINT_PTR kStatisticsTimer = 1001;
    static constexpr int kRingSlots = 32;
    static constexpr std::uint64_t kAckTimeoutMs = 2000;
    static constexpr int kSyncWaitMs = 2000;
    // Port names are device paths; they are read whole.
    static constexpr std::size_t kPortNameSize = 4096;

    ~CSerialSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    // Then the SET's acknowledgement ends when the report equals the request.
    void NotifySettings() override;
    BOOL ApplySettings(const CSonarSettings* settings) override;

    int AddSDSPacket(const SDSHeader* header, const void* payload) override;
    void OnSDSSynced() override;
    void OnSDSSyncLost() override;
    void OnSDSError() override;

    // One reply text as it came in the ring.
    void ParseReply(const char* text);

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

    void OnTimer(UINT_PTR id) override;

    // What each kind does its own way.
    virtual void ReadSettingsFromFile() = 0;
    // Opens the links with the manager as packet sink; false leaves them closed.
    virtual bool OpenLinks() = 0;
    void CloseLinks() override = 0;
    // After POLO stopped: every link whose port is no longer open is closed and reopened.
    virtual void ReopenBrokenLinks() = 0;
    // A serial write cannot tell more: every command counts as sent.
    int SendSentence(const char* text) override = 0;
    virtual void LogLowerLinkStatus() = 0;
    // The deck unit sets the sonar's clock at every time fix.
    void OnSyncTime(WPARAM seconds) override;
    sonarcmd::SetLayout GetSetLayout() const override = 0;
    sonarcmd::SettingsLayout GetFirstGenerationSettingsLayout() const override = 0;
    // True when the packet was taken whole (a single-channel ping); it is then not forwarded.
    virtual bool TakeSinglePing(const SDSHeader* /*header*/, const void* /*payload*/) { return false; }
    // Called by Start before the links open.
    virtual void ResetLinkState() {}

    // WM_VORN_CLEARDATAMANAGER too.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void KillTimers() override;
    void OnPoloLost() override;
    void OnPoloAlive() override;
    void SendInitialSettings() override;
    // A SET goes out while discovering too, and waits for its acknowledgement.
    bool CanSendSet() const override
    {
        return m_current.LinkState == SONAR_DISCOVERY || m_current.LinkState == SONAR_CONNECTED;
    }
    void OnSetSent() override;
    void OnSettingsReply() override { NotifySettings(); }
    // The report goes first, so the off SET stays back.
    void OnStopping() override;
    void OnStopped() override { m_log.Close(); }

    // The reopen step of one link, shared by the kinds.
    void ReportBrokenLink();
    void ResetStatistics();
    bool CanRecord() const { return m_streamSynced.load() && m_sonarSynced.load() && GetSink(); }
    void ShowFailure(const char* text);

    std::string ReadPortName(const char* section, const char* defaultName, const std::string& path) const;
    static bool ReadFlag(const char* section, const char* key, const char* defaultText, const std::string& path);

    CSonarLogFile m_log;
    bool m_useFraming = true;
    bool m_logEnabled = false;

private:
    void ReadReplies();    // timer 101
    void LogLinkStatistics();  // timer 1001
    void PushReply(const SDSHeader* header, const void* payload);

    std::recursive_mutex m_lock;  // the reply ring
    CSentenceRingBuffer m_ring;
    const int m_replyTextSize;
    int m_readSeq = -1;

    bool m_ackAwaited = false;
    std::uint64_t m_ackDeadline = 0;

    const std::string m_logFileName;
    const char* const m_unknownWord;

    std::atomic<bool> m_streamSynced{false};
    std::mutex m_syncWaitLock;
    std::condition_variable m_syncWait;

    std::atomic<int> m_sync{0}, m_sonar{0}, m_nmea{0}, m_nav{0}, m_orient{0}, m_fat{0}, m_unknown{0};
    std::atomic<int> m_dropped{0}, m_syncs{0}, m_unsyncs{0};
};
