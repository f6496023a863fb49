#pragma once
// A sonar on the Ethernet: SDS packets arrive as UDP datagrams, commands go as "$PKVL"
// sentences to its TCP sentence server. The manager finds the sonar's address (configured
// or learnt from the data stream), keeps the link alive, discovers the sonar, sets its clock
// and sends the operator's settings. Everything but the packet path runs on the
// user-interface thread, from three window timers.
#include "io/NMEA_TCP.h"
#include "io/SDS_UDP.h"
#include "sonar/SentenceSonarManager.h"

#include <atomic>
#include <cstdint>
#include <string>

class CEthernetSonarManager : public CSentenceSonarManager {
public:
    static constexpr UINT_PTR kReplyTimer = 10;
    static constexpr UINT_PTR kSettingsTimer = 22;
    static constexpr UINT_PTR kLinkTimer = 1001;
    static constexpr std::uint64_t kWatchdogMs = kPoloTimeoutMs;
    static constexpr int kStopFlushMs = 500;
    static constexpr std::size_t kMaxAddressLength = 31;
    static constexpr const char* kIniFile = "ethernet_sonar.ini";

    CEthernetSonarManager();
    ~CEthernetSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    int AddSDSPacket(const SDSHeader* header, const void* payload) override;

    const std::string& GetSonarAddress() const { return m_address; }
    bool IsLearningAddress() const { return m_learnAddress; }
    const CSDS_UDP& GetDataLink() const { return m_data; }
    // The port the data link listens on: the file's, or the one the system chose for a
    // file's port 0 (tests); 0 while not listening.
    int GetDataPort() const { return m_data.GetLocalPort(); }
    CNMEA_TCP& GetSentenceLink() { return m_link; }
    bool IsSentenceLinkConnected() const { return m_link.IsConnected(); }

protected:
    void OnTimer(UINT_PTR id) override;

    // Commands go only over a connected sentence link; a SET counts as sent only when the
    // link took all of it, otherwise the next pass retries.
    int SendSentence(const char* text) override { return m_link.SendSentence(text); }
    bool SendSonarCommand(const std::string& sentence) override { return SendWholeSentence(m_link, sentence); }
    void KillTimers() override;
    void CloseLinks() override;
    void OnPoloLost() override;
    void OnPoloAlive() override;
    void SendInitialSettings() override;
    void OnSonarSynced() override { m_syncedSinceStart.store(true); }
    void OnStopped() override;

private:
    void ReadSettingsFromFile();
    void CheckLink();        // timer 1001
    void Connect();          // the connection step of timer 1001
    // After a loss of the link: packets wait for the next SYNC only when the stream itself
    // has gone quiet (no SYNC packet within the watchdog time).
    void ForgetSyncIfStreamQuiet();
    void SendSettingsIfChanged();  // timer 22

    CNMEA_TCP m_link;
    int m_readSeq = -1;
    CSDS_UDP m_data;

    // Shared with the data link's dispatch thread.
    std::atomic<bool> m_syncSeen{false};
    // Packets reach the sink once the sonar has answered SYNCED since the start: the command
    // link going down does not stop data that still comes behind its own SYNC packets.
    std::atomic<bool> m_syncedSinceStart{false};
    std::atomic<std::uint64_t> m_lastSyncArrival{0};  // tick of the last SYNC packet

    std::string m_address = "20.20.20.161";
    int m_serverPort = 9999;
    int m_dataPort = 1409;
    bool m_learnAddress = true;
    bool m_addressLearnt = false;
};
