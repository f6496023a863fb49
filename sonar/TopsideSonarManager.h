#pragma once
// A sonar behind a network topside unit. One TCP link carries the topside's own "$KVLC"
// commands (answered "TR") and the sonar's "$PKVL" commands (answered "KV"); the SDS data
// come as UDP datagrams. A worker thread runs the dialogue. The TCP link belongs to the
// user-interface thread (its notifications arrive there), so the worker queues what it sends
// and posts reports; the window sends both on that thread and never waits for the worker.
#include "data/ReferenceTime.h"
#include "io/NMEA_TCP.h"
#include "io/SDS_UDP.h"
#include "navigation/NMEAParser.h"
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"
#include "sonar/SonarManager.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class CTopsideSonarManager : public CSonarManager {
public:
    static constexpr std::uint64_t kStatusPeriodMs = 500;
    static constexpr std::uint64_t kConnectionPeriodMs = 100;
    static constexpr std::uint64_t kAliveMs = 2 * kStatusPeriodMs;
    static constexpr std::size_t kMaxAddressLength = 31;
    static constexpr std::size_t kMaxQueuedSentences = 256;
    static constexpr const char* kIniFile = "topside_sonar.ini";

    CTopsideSonarManager();
    ~CTopsideSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    BOOL Stop() override;
    virtual void NotifySettings();
    virtual BOOL ApplySettings(const CSonarSettings* request);

    int AddSDSPacket(const SDSHeader* header, const void* payload) override;

    // Copies taken under the lock.
    CSonarSettings GetCurrentSettings() const;
    CSonarSettings GetRequestedSettings() const;
    const CSonarCaps& GetCaps() const { return m_caps; }
    bool IsConnected() const { return m_connected.load(); }
    bool IsTopsideAlive() const { return m_topsideAlive.load(); }
    bool IsTopsideSynchronised() const { return m_topsideSynced.load(); }
    const std::string& GetServerAddress() const { return m_address; }
    const CSDS_UDP& GetDataLink() const { return m_data; }
    // The port the data link listens on: the file's, or the one the system chose for a
    // file's port 0 (tests); 0 while not listening.
    int GetDataPort() const { return m_data.GetLocalPort(); }

    // The topside's last STATE reply, as kept.
    struct TopsideState {
        std::uint64_t arrival = 0;
        bool sonarConnected = false;
        int field3 = 0, field4 = 0;
        bool powerOn = false;
        int field6 = 0;
        double field7 = 0, field8 = 0, field9 = 0, field10 = 0;
        bool secondConnected = false;
        double field12 = 0;
    };
    TopsideState GetTopsideState() const;
    // The tick of the worker's last finished pass.
    std::uint64_t GetLastPassTick() const { return m_lastPass.load(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    // Posted by the worker to the manager's own window.
    static constexpr UINT kMsgFlush = WM_USER + 0x7120;     // queued sentences to send
    static constexpr UINT kMsgNotify = WM_USER + 0x7121;    // the current settings changed
    static constexpr UINT kMsgCaps = WM_USER + 0x7122;      // the capabilities are complete
    static constexpr UINT kMsgMaster = WM_USER + 0x7123;    // fetch the master settings

    // The link to the topside, mirroring its state for the worker.
    class CLink : public CNMEA_TCP {
    public:
        std::atomic<bool> up{false};
        void OnConnect(int error) override;
        void OnClose(int error) override;
    };

    bool ReadSettingsFromFile();
    void CloseTransports();
    void ClearConnectionState();
    void Run();
    void Pass(std::uint64_t now);
    void StatusStep();
    void ConnectionStep();
    void ReadReplies();
    void HandleTopsideReply();
    void HandleSonarReply();
    void CheckSettings();
    void ApplyFrameSettings();
    bool SendSet();
    void SetConnected();
    void SetNotConnected();
    void DropDiscovery();
    void FillSonarCaps();
    void Queue(const std::string& sentence, bool isSet = false);
    void Post(UINT msg, std::atomic<bool>& pending);
    // User-interface thread.
    void Flush();
    void Report();
    void SendCaps();
    void FetchMaster();

    CLink m_link;
    CSDS_UDP m_data;
    CNMEAParser m_parser;  // worker only
    int m_readSeq = -1;    // worker only

    mutable std::mutex m_lock;  // current and requested settings, topside state, capabilities
    CSonarSettings m_current;
    CSonarSettings m_requested;
    CSonarSettings m_lastRequest;  // as the program sent it, before the ping-rate limit
    CSonarSettings m_reported;  // user-interface thread's copy, handed to the main window
    CSonarCaps m_caps;
    CSonarCaps m_capsReported;
    TopsideState m_state;

    std::mutex m_queueLock;
    struct Outgoing {
        std::string text;
        bool isSet;
    };
    std::deque<Outgoing> m_queue;

    std::atomic<bool> m_setPending{false};  // cleared by a new request on the user-interface thread
    // Worker only.
    bool m_frequenciesReceived = false;
    bool m_capsComplete = false;
    bool m_capsSent = false;
    bool m_settingsApplied = false;
    bool m_masterAsked = false;
    std::uint64_t m_nextStatus = 0;
    std::uint64_t m_nextConnection = 0;

    // Read by the data link's dispatch thread or set by the user-interface thread.
    std::atomic<bool> m_syncSeen{false};
    std::atomic<bool> m_topsideAlive{false};
    std::atomic<bool> m_topsideSynced{false};
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_setFailed{false};
    std::atomic<bool> m_masterReady{false};
    std::atomic<bool> m_flushPosted{false}, m_notifyPosted{false}, m_capsPosted{false}, m_masterPosted{false};

    std::atomic<std::uint64_t> m_lastPass{0};
    CThread m_worker;
    std::atomic<bool> m_running{false};

    std::string m_address = "20.20.20.161";
    int m_serverPort = 9999;
    int m_dataPort = 1409;
    CReferenceTime m_clock;
};
