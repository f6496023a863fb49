#pragma once
// A sonar on the Ethernet: SDS packets arrive as UDP datagrams, commands go as "$PKVL"
// sentences to its TCP sentence server. The manager finds the sonar's address (configured
// or learnt from the data stream), keeps the link alive, discovers the sonar, sets its clock
// and sends the operator's settings. Everything but the packet path runs on the
// user-interface thread, from three window timers.
#include "data/ReferenceTime.h"
#include "io/NMEA_TCP.h"
#include "io/SDS_UDP.h"
#include "navigation/NMEAParser.h"
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"
#include "sonar/SonarManager.h"

#include <atomic>
#include <cstdint>
#include <string>

class CEthernetSonarManager : public CSonarManager {
public:
    static constexpr UINT_PTR kReplyTimer = 10;
    static constexpr UINT_PTR kSettingsTimer = 22;
    static constexpr UINT_PTR kLinkTimer = 1001;
    static constexpr std::uint64_t kWatchdogMs = 5000;
    static constexpr int kStopFlushMs = 500;
    static constexpr std::size_t kMaxAddressLength = 31;
    static constexpr const char* kIniFile = "ethernet_sonar.ini";

    CEthernetSonarManager();
    ~CEthernetSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    BOOL Stop() override;
    virtual void NotifySettings();
    virtual BOOL ApplySettings(const CSonarSettings* request);

    int AddSDSPacket(const SDSHeader* header, const void* payload) override;

    const CSonarSettings& GetCurrentSettings() const { return m_current; }
    const CSonarSettings& GetRequestedSettings() const { return m_requested; }
    const CSonarCaps& GetCaps() const { return m_caps; }
    const std::string& GetSonarAddress() const { return m_address; }
    bool IsLearningAddress() const { return m_learnAddress; }
    int GetVersionMajor() const { return m_versionMajor; }
    bool IsCapsComplete() const { return m_capsComplete; }
    const CSDS_UDP& GetDataLink() const { return m_data; }
    bool IsSentenceLinkConnected() const { return m_link.IsConnected(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void ReadSettingsFromFile();
    void ResetDiscovery();
    void CheckLink();        // timer 1001
    // After a loss of the link: packets wait for the next SYNC only when the stream itself
    // has gone quiet (no SYNC packet within the watchdog time).
    void ForgetSyncIfStreamQuiet();
    void SendSettingsIfChanged();  // timer 22
    void ReadReplies();      // timer 10
    void HandleReply();
    bool DiscoverStep();     // true once the capabilities are complete
    void SendCaps();
    void SendSync();
    void OnSyncTime(std::int64_t seconds);
    // 1 only while connected and when the transport took the whole sentence.
    int SendSet();
    // True when the transport took the whole sentence.
    bool SendCommand(const std::string& sentence);
    bool SendCommandText(const char* text);

    CNMEAParser m_parser;
    CNMEA_TCP m_link;
    int m_readSeq = -1;
    CSDS_UDP m_data;
    CSonarSettings m_current;
    CSonarSettings m_requested;
    CSonarCaps m_caps;
    int m_versionMajor = 0, m_versionMinor = 0, m_versionBuild = 0;

    // Shared with the data link's dispatch thread.
    std::atomic<bool> m_syncSeen{false};
    std::atomic<bool> m_sonarSynced{false};
    std::atomic<std::uint32_t> m_lastSyncReference{0};
    // Packets reach the sink once the sonar has answered SYNCED since the start: the command
    // link going down does not stop data that still comes behind its own SYNC packets.
    std::atomic<bool> m_syncedSinceStart{false};
    std::atomic<std::uint64_t> m_lastSyncArrival{0};  // tick of the last SYNC packet

    bool m_capsComplete = false;
    bool m_initialSent = false;
    bool m_setSent = false;
    bool m_settingsReplyPending = false;
    bool m_haveVersion = false, m_haveFrequencies = false, m_haveTransducers = false, m_havePingRate = false,
         m_haveRange = false, m_haveRangeDelay = false, m_haveSamples = false;

    std::uint64_t m_lastPolo = 0;
    std::string m_address = "20.20.20.161";
    int m_serverPort = 9999;
    int m_dataPort = 1409;
    bool m_learnAddress = true;
    bool m_addressLearnt = false;
    CReferenceTime m_clock;
};
