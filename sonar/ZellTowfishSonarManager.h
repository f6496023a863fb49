#pragma once
// The towed towfish: its topside streams SDS packets over UDP like the receive-only sonar and
// takes short text commands on TCP. On top of the receive-only manager this one learns the
// towfish's address from the stream, keeps the command connection, follows the towfish's own
// status packets, turns pressure into towfish depth for the fathometer packets and feeds the
// status dialog.
#include "io/TCPClient2.h"
#include "navigation/NMEAParser.h"
#include "settings/IniFile.h"
#include "sonar/ReceiveOnlyEthernetSonarManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CZellTowfishSonarManager : public CReceiveOnlyEthernetSonarManager {
public:
    static constexpr int kDefaultCommandPort = 23;
    static constexpr std::uint64_t kStatusTimeoutMs = 5000;
    static constexpr std::uint64_t kSyncLossMs = 5000;
    static constexpr std::uint32_t kExpiryMs = 10000;
    static constexpr int kAddressWaitMs = 1500;  // three tries 500 ms apart
    static constexpr const char* kDisplayName = "Rovant Zell";
    static constexpr const char* kIniFile = "Zell_Towed.ini";
    static constexpr const char* kPowerOn = "towfishpwron\n\r";
    static constexpr const char* kPowerOff = "towfishpwroff\n\r";
    // Readings beyond these cannot be the atmosphere at the surface.
    static constexpr float kZeroMin = 0.4111f;
    static constexpr float kZeroMax = 100.45f;

    // The status dialog is a window of the user interface; the program (or a test) says how
    // to make one. Without a factory the manager runs without it.
    using StatusDialogFactory = std::function<std::unique_ptr<CWnd>(CZellTowfishSonarManager* owner)>;
    static void SetStatusDialogFactory(StatusDialogFactory factory);

    CZellTowfishSonarManager();
    ~CZellTowfishSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    BOOL Stop() override;
    void CheckLink() override;
    void NotifySettings() override;
    int AddSDSPacket(const SDSHeader* header, const void* payload) override;

    // The text goes whole or the link is dropped (a part of a command would garble the next
    // one); the link is made again at a later check. Bytes sent, 0 while the link is down.
    int SendCommand(const std::string& text);
    bool IsCommandLinkUp() const { return m_command && m_command->IsConnected(); }
    // A connection attempt runs in the background; a later link check takes its result.
    bool IsReconnecting() const { return m_connector.Joinable() && !m_connectDone.load(); }
    // The status dialog's "Zero Pressure Reading".
    void RequestZero();

    // For tests and the demonstration: the command port for the coming starts, kept nowhere.
    void SetCommandPort(int port) { m_commandPort = port; }
    int GetCommandPort() const { return m_commandPort; }

    const std::string& GetTowfishAddress() const { return m_address; }
    float GetZeroOffset() const { return m_zeroOffset.load(); }
    float GetDepth() const { return m_depth.load(); }
    float GetAltitude() const { return m_altitude.load(); }
    CWnd* GetStatusDialog() const { return m_dialog.get(); }

    // "snr ,rng0=...\n\r" for a settings record.
    static std::string BuildSettingsCommand(const CSonarSettings& s);
    static std::string BuildTimeCommand(std::int64_t secondsSince1970);
    // Channel switches (first, second) of a pair's channel mode.
    static void ChannelSwitches(int mode, int* first, int* second);
    // "%u.%u.%u" of the INFO numbers packed as WM_VORN_ZELLVERSION carries them.
    static DWORD PackVersion(int major, int minor, int build);

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    void OnZeroReading(float pressure);  // user-interface thread
    void HandleStatus(const SDSHeader* header, const void* payload);
    // The rewritten packet, or empty when it passes as it came.
    std::vector<BYTE> HandlePressure(const SDSHeader* header, const void* payload);
    std::vector<BYTE> HandleFathometer(const SDSHeader* header, const void* payload);
    void HandleInfo(const SDSHeader* header, const void* payload);
    bool LearnAddress();
    bool ConnectCommandLink();
    // Discards what the towfish says and notices a connection it closed or reset.
    void PollCommandLink();
    void DropCommandLink();
    void StartReconnect();
    void CollectReconnect();
    void JoinReconnect();

    static StatusDialogFactory& Factory();

    std::atomic<bool> m_statusSeen{false};
    std::atomic<bool> m_subType4Seen{false};
    std::atomic<std::uint64_t> m_lastStatusTime{0};
    std::atomic<std::uint64_t> m_lastTowfishSync{0};

    // Used on the user-interface thread only; a reconnect builds its own client in the
    // background and hands it over at a later check.
    std::unique_ptr<CTCPClient2> m_command;
    std::unique_ptr<CTCPClient2> m_pending;
    CThread m_connector;
    std::atomic<bool> m_connectDone{false};

    std::string m_address = "169.254.86.213";
    int m_commandPort = kDefaultCommandPort;
    std::unique_ptr<CWnd> m_dialog;
    std::atomic<CWnd*> m_dialogWindow{nullptr};  // read by the dispatch thread

    std::atomic<bool> m_zeroRequest{false};
    std::atomic<float> m_zeroOffset{NO_VALUE};
    std::atomic<float> m_altitude{NO_VALUE};
    std::atomic<std::uint32_t> m_altitudeTime{0};
    std::atomic<float> m_depth{NO_VALUE};
    std::atomic<std::uint32_t> m_depthTime{0};
    CIniFile m_ini;
    CNMEAParser m_info;  // dispatch thread only
};
