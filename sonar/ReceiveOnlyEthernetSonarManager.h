#pragma once
// A sonar that only streams SDS packets over UDP: no command channel. The link state follows
// the stream's SYNC packets (or is "connected" throughout in simple mode); packets reach the
// sink once the stream is synchronised. Of the sentence sonar it keeps the manager part only.
#include "io/SDS_UDP.h"
#include "sonar/SentenceSonarManager.h"

#include <atomic>
#include <cstdint>

class CReceiveOnlyEthernetSonarManager : public CSentenceSonarManager {
public:
    static constexpr UINT_PTR kReplyTimer = 10;
    static constexpr UINT_PTR kSettingsTimer = 22;
    static constexpr UINT_PTR kLinkTimer = 1001;
    static constexpr std::uint64_t kSyncTimeoutMs = 2000;
    static constexpr const char* kIniFile = "ethernet_sonar.ini";

    CReceiveOnlyEthernetSonarManager();
    ~CReceiveOnlyEthernetSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    BOOL Stop() override;
    virtual void CheckLink();
    // The request is kept and reported; nothing is sent.
    BOOL ApplySettings(const CSonarSettings* request) override;

    int AddSDSPacket(const SDSHeader* header, const void* payload) override;

    bool IsSimpleMode() const { return m_simpleMode; }
    // The port the data link listens on: the file's, or the one the system chose for a
    // file's port 0 (tests); 0 while not listening.
    int GetDataPort() const { return m_data.GetLocalPort(); }
    const CSDS_UDP& GetDataLink() const { return m_data; }

protected:
    void OnTimer(UINT_PTR id) override;
    void KillTimers() override;
    // No command link: the sonar's clock is not set from here.
    void OnSyncTime(WPARAM /*seconds*/) override {}
    void ReadSettingsFromFile();
    void ResetCaps() { ResetDiscovery(); }

    CSDS_UDP m_data;

    // Shared with the data link's dispatch thread.
    std::atomic<bool> m_syncSeen{false};
    std::atomic<bool> m_synchronised{false};
    std::atomic<std::uint64_t> m_lastSyncTime{0};

    bool m_simpleMode = true;
    int m_dataPort = 1409;
};
