#pragma once
// A sonar that only streams SDS packets over UDP: no command channel. The link state follows
// the stream's SYNC packets (or is "connected" throughout in simple mode); packets reach the
// sink once the stream is synchronised.
#include "io/SDS_UDP.h"
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"
#include "sonar/SonarManager.h"

#include <atomic>
#include <cstdint>

class CReceiveOnlyEthernetSonarManager : public CSonarManager {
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
    virtual void NotifySettings();
    virtual BOOL ApplySettings(const CSonarSettings* request);

    int AddSDSPacket(const SDSHeader* header, const void* payload) override;

    const CSonarSettings& GetCurrentSettings() const { return m_current; }
    const CSonarSettings& GetRequestedSettings() const { return m_requested; }
    bool IsSimpleMode() const { return m_simpleMode; }
    int GetDataPort() const { return m_dataPort; }
    const CSDS_UDP& GetDataLink() const { return m_data; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void ReadSettingsFromFile();
    void ResetCaps();

    CSDS_UDP m_data;
    CSonarSettings m_current;    // the operator's settings with the link state
    CSonarSettings m_requested;
    CSonarCaps m_caps;
    bool m_capsComplete = false;
    bool m_haveVersion = false, m_haveTransducers = false, m_haveFrequencies = false, m_havePingRate = false,
         m_haveRange = false, m_haveRangeDelay = false, m_haveSamples = false;
    int m_versionMajor = 0, m_versionMinor = 0, m_versionBuild = 0;

    // Shared with the data link's dispatch thread.
    std::atomic<bool> m_syncSeen{false};
    std::atomic<bool> m_synchronised{false};
    std::atomic<std::uint64_t> m_lastSyncTime{0};

    bool m_setSent = false;
    bool m_settingsReplyPending = false;
    bool m_simpleMode = true;
    int m_dataPort = 1409;
};
