#pragma once
// The TEV sonar behind its topside unit: a state thread finds the unit, powers and connects
// the towfish, programs it and watches it; the user-interface thread only fills queues and,
// on a window timer, delivers reports and raises the message boxes the thread asks for.
#include "data/FileRotator.h"
#include "io/WorkerThread.h"
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"
#include "sonar/Announce.h"
#include "sonar/SoftSyncGen.h"
#include "sonar/SonarManager.h"
#include "sonar/TEVChannelConfig.h"
#include "sonar/TEVSonarReceiver.h"
#include "sonar/Topside.h"
#include "sonar/TransmitWaveform.h"
#include "sonar/MatchedFilter.h"

#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

constexpr int TEV_ERROR_NONE = 0;
constexpr int TEV_ERROR_LINK = 1;
constexpr int TEV_ERROR_CHECKSUM = 2;
constexpr int TEV_ERROR_COMMAND_TIMEOUT = 3;
constexpr int TEV_ERROR_NO_STREAM = 4;
constexpr int TEV_ERROR_POWER = 5;
constexpr int TEV_ERROR_CONNECT_TOPSIDE = 6;
constexpr int TEV_ERROR_CONNECT_SONAR = 7;

constexpr int TEV_STATE_STOP = -1;
constexpr int TEV_STATE_IDLE = 0;
constexpr int TEV_STATE_INITIALIZE = 1;
constexpr int TEV_STATE_CONNECT = 2;
constexpr int TEV_STATE_DISCOVER = 3;
constexpr int TEV_STATE_RUN = 4;
constexpr int TEV_STATE_ERROR = 5;
constexpr int TEV_STATE_RESTART = 6;
constexpr int TEV_STATE_SHUTDOWN = 7;

// A fixed ring between two threads. When full, the oldest entry gives way: the newest
// request is the one that must be applied.
template <class T>
class TTEVQueue {
public:
    explicit TTEVQueue(int capacity) : m_nCapacity(capacity), m_Slots(new T[capacity]) {}
    // False when an older entry had to be dropped to make room.
    bool Push(const T& item)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        bool kept = true;
        if (m_nCount == m_nCapacity) {
            m_nRead = (m_nRead + 1) % m_nCapacity;
            --m_nCount;
            kept = false;
        }
        m_Slots[m_nWrite] = item;
        m_nWrite = (m_nWrite + 1) % m_nCapacity;
        ++m_nCount;
        return kept;
    }
    bool Pop(T& item)
    {
        std::lock_guard<std::mutex> g(m_Lock);
        if (m_nCount < 1)
            return false;
        item = m_Slots[m_nRead];
        m_nRead = (m_nRead + 1) % m_nCapacity;
        --m_nCount;
        return true;
    }
    int GetCount() const
    {
        std::lock_guard<std::mutex> g(m_Lock);
        return m_nCount;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> g(m_Lock);
        m_nRead = m_nWrite = m_nCount = 0;
    }

private:
    mutable std::mutex m_Lock;
    int m_nCapacity;
    std::unique_ptr<T[]> m_Slots;
    int m_nWrite = 0, m_nRead = 0, m_nCount = 0;
};
using CSonarSettingsQueue = TTEVQueue<CSonarSettings>;
using CTEVChannelConfigQueue = TTEVQueue<CTEVChannelConfig>;

class CTEVSonarManager;

// What the manager needs of its configuration window; the window itself lives in the
// widget library, which registers the factory.
class ITEVConfigView {
public:
    virtual ~ITEVConfigView() = default;
    virtual void ShowView(bool show) = 0;
    virtual void RefreshFromManager() = 0;
    virtual void SetAdvancedMode(bool on) = 0;
    virtual void Detach() = 0;
};
using TEVConfigViewFactory = std::function<ITEVConfigView*(CTEVSonarManager*)>;

class CTEVLogFile : public CFileRotator {
public:
    CTEVLogFile();
    bool m_bEnabled = false;
    void Line(const std::string& text, bool always);

private:
    std::mutex m_Lock;
};

class CTEVSonarManager : public CSonarManager, public CWorkerThread {
public:
    static constexpr UINT_PTR kServiceTimer = 201;
    static constexpr UINT kServiceMs = 201;
    // Our own window's wake-up for queued reports.
    static constexpr UINT WM_TEV_REPORTS = 0x8000 + 201;
    static constexpr const char* kIniFile = "tev_sonar.ini";

    CTEVSonarManager();
    ~CTEVSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    BOOL Stop() override;
    int Run() override;

    static void SetConfigViewFactory(TEVConfigViewFactory factory);

    static const char* GetErrorName(int code);
    static const char* GetStateName(int state);

    // State steps (state thread).
    int MachineIdle();
    int MachineInitialize();
    int MachineConnect();
    // A connection cycle that did not reach application mode: power off, log, count.
    static constexpr int kModeReadFailed = 1, kModeSetFailed = 2, kModeFactory = 3;
    static const char* ModeFailureText(int reason);
    int ModeCycleFailed(int reason);
    int MachineDiscover();
    int MachineRun();
    int MachineError();
    int MachineShutdown();

    // What one apply sends, worked out from the settings in force and the request alone.
    struct SettingsPlan {
        bool force = false;
        bool manual = false, power = false;
        double portKHz = 0, stbdKHz = 0;            // the request's transducer frequencies
        double rangeTime = 0, delayTime = 0;        // seconds, the delay cut to the range
        double period = 0;                          // seconds between pings
        bool stopTransmit = false;                  // neither manual nor power
        bool periodOnly = false;                    // one immediate period and nothing else
        bool queuePeriod = false;                   // the period waits for the next flush
        double askedRange = 0;                      // metres, for the altimeter
        bool writeDelay = false;
        unsigned delayWord = 0;
        bool writeWindow = false;
        unsigned windowWord = 0, decimation = 0;
        int minSamples = 0;                         // for the receiver once the sonar took it
        bool writeFlags = false;
        unsigned portFlags = 0, stbdFlags = 0;
        bool writeWaveforms = false;
        bool portOn = false, stbdOn = false;
        double portMaxRange = 0, stbdMaxRange = 0;
        unsigned PeriodMicroseconds() const { return static_cast<unsigned>(period * 1000000.0); }
        // A group changed: the batch is framed and flushed as a reconfiguration.
        bool Reprograms() const { return writeDelay || writeWindow || writeFlags || writeWaveforms; }
    };
    SettingsPlan PlanSettings(const CSonarSettings& current, const CSonarSettings& request, bool force,
                              const CTEVChannelConfig& port, const CTEVChannelConfig& stbd) const;
    static bool OnlyPingRateChanged(const CSonarSettings& request, const CSonarSettings& current);

    // Settings programming (state thread).
    bool ApplySettings(CSonarSettings& request, bool force);
    bool ApplyInitialSettings();
    bool OnlyPingRateChanged(const CSonarSettings& request) const;
    double PortFrequency(int index) const;
    double StbdFrequency(int index) const;
    double PortMaxPingRate(int index) const;
    double StbdMaxPingRate(int index) const;
    double PortMaxRange(int index) const;
    double StbdMaxRange(int index) const;
    double MaxPingRate(const CSonarSettings& request) const;
    // The receiver's share (pulses, frequencies) goes to `receiver` when given, so that a
    // caller can hold it back until the sonar has taken the programme.
    void ProgramWaveforms(bool portOn, bool stbdOn, bool write,
                          std::vector<std::function<void()>>* receiver = nullptr);
    bool WriteWaveform(unsigned base, const CTransmitWaveform& pulse, const CMatchedFilter& filter);
    void WriteTransmitDuty(bool portOn, bool stbdOn, const CTransmitWaveform& port, const CTransmitWaveform& stbd);
    bool WriteDutyLevel(unsigned base, int percent, int halfPeriod, bool deferred);
    static int DutyLevel(int halfPeriod, int percent);
    bool WriteSystemRegisters(bool deferred);
    void DiscoverTransducers();
    void FillTransducerCaps(const CTEVTransducerInfo& port, const CTEVTransducerInfo& stbd);
    void SetupAuxPort();
    bool SendAuxSentence(const char* text, bool deferred);
    bool SendAuxBytes(const char* data, int length, bool deferred);
    bool SendAuxByte(char byte, bool deferred);
    bool QueryAuxSentence(const char* text);
    bool QueryAuxRaw(const char* text);
    void SetAltimeterRange(double range, bool deferred);
    void CopyAuxInfo();

    // For the configuration window (user-interface thread).
    void GetChannelConfigs(CTEVChannelConfig& port, CTEVChannelConfig& stbd) const;
    void QueueChannelConfigs(const CTEVChannelConfig& port, const CTEVChannelConfig& stbd);
    void SetAltimeterRangeFactor(double factor);
    double GetAltimeterRangeFactor() const { return m_dAltimeterRangeFactor.load(); }
    void ZeroPressure();
    bool GetAutoDutyCycle() const { return m_bAutoDutyCycle; }
    void SetAutoDutyCycle(bool on) { m_bAutoDutyCycle = on; }
    bool IsAdvancedMode() const { return m_bAdvancedMode; }
    // Identities as the state thread last read them.
    struct Identity {
        std::string tcuSerial;
        int tcuMajor = 0, tcuMinor = 0, tcuRevision = 0;
        int sonarMajor = 0, sonarMinor = 0;
        std::string portTransducer, stbdTransducer;
        std::string auxSerial;
        int auxMajor = 0, auxMinor = 0, auxRevision = 0;
        bool pressurePresent = false, altimeterPresent = false;
    };
    Identity GetIdentity() const;

    // Observers (tests, status).
    int GetState() const { return m_nCurrentState.load(); }
    int GetErrorCode() const { return m_nErrorCode.load(); }
    int GetPowerFault() const { return m_nPowerFault.load(); }
    bool IsPinging() const { return m_bPinging.load(); }
    bool IsMachineRunning() const { return m_bMachineRunning.load(); }
    CSonarSettings GetCurrentSettings() const;
    CSonarCaps GetCaps() const;
    bool IsOperatorWaiting() const { return m_bOperatorWait.load(); }
    // A unit has announced itself since the last initialisation.
    bool HasHeardUnit() const { return m_Announce.HasNewBox(); }
    int GetBatteryLowCount() const { return m_nBatteryLowCount.load(); }
    int GetLowCurrentCount() const { return m_nLowCurrentCount.load(); }
    int GetCommandErrorCount() const { return m_nCommandErrorCount.load(); }
    int GetRestartCount() const { return m_nRestarts.load(); }
    int GetApplyCount() const { return m_nApplies.load(); }
    int GetModeCycles() const { return m_nModeCyclesSeen.load(); }
    int GetMinSamplesGiven() const { return m_nMinSamplesGiven.load(); }
    int GetGrantedReceiveBuffer() const { return m_nGrantedReceiveBuffer.load(); }
    std::string GetUnitAddress() const;
    double GetMaxPingRateIni() const { return m_dMaxPingRate; }
    int GetMaxSamples() const { return m_nMaxSamples; }
    double GetBatteryLowThreshold() const { return m_dBatteryLow; }
    int GetReceiveBufferSize() const { return m_nReceiveBufferSize; }
    double GetDetectCurrent() const { return m_dDetectCurrent; }
    bool IsAuxEnabled() const { return m_bAuxEnabled; }
    int GetAuxBaudRate() const { return m_nAuxBaudRate; }
    bool IsImagingEnabled() const { return m_bImagingEnabled; }
    CTEVSonarReceiver& GetReceiver() { return m_Receiver; }
    CTopside& GetTopside() { return m_Topside; }
    const std::string& GetLogPath() const { return m_Log.GetFileName(); }

    // Tests reach the fake unit on its own port and read the ini file from their own folder;
    // nothing is stored. A listening port of 0 is chosen by the system at each bind, and
    // read back with the getters below (0 while not listening).
    void SetPorts(int announcePort, int commandPort, int dataPort);
    int GetAnnouncePort() const { return m_Announce.GetLocalPort(); }
    int GetDataPort() const { return m_Receiver.GetLocalPort(); }
    void SetReplyWaitMs(int ms) { m_nReplyWaitMs = ms; }
    void SetFragmentWaitMs(int ms) { m_nFragmentWaitMs = ms; }
    void SetIniFolder(const std::string& folder) { m_sIniFolder = folder; }

    void LoadIni();
    void SaveZeroOffset();
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void LogAlways(const char* format, ...) __attribute__((format(printf, 2, 3)));

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    // What a refused programme must leave as it was.
    struct ProgrammeInForce {
        double portKHz, stbdKHz;
        CTEVRangeModel portModel, stbdModel;
        bool pinging;
    };
    // Sends the plan; true when the sonar took it. The receiver's share waits in `receiver`.
    bool SendSettings(const SettingsPlan& plan, std::vector<std::function<void()>>& receiver);
    // Makes the request current when the sonar took it, else puts back what runs.
    bool CommitOrRollback(const SettingsPlan& plan, bool taken, const ProgrammeInForce& before,
                          const CSonarSettings& current, const std::vector<std::function<void()>>& receiver,
                          CSonarSettings& request);
    void SetError(int code, bool log = true);
    void SetLinkState(int state);
    void PushReport();
    void FlushSettingsReports();
    void ServiceUserInterface();
    void SetFaultFromStatus();
    bool IsBatteryLow();
    // A bounded, cancellable pause of the state thread; false once a stop is under way.
    bool Wait(unsigned ms);
    bool StopWanted() const { return m_bStopRequested.load() || !m_bRunning.load(); }
    CSonarSettings TakeMasterCopy();
    void ReportCaps();
    std::string IniPath() const;

    CTEVLogFile m_Log;
    std::atomic<bool> m_bAdvancedMode{false};
    int m_nReceiveBufferSize = 65536;
    double m_dMaxPingRate = 60.0;
    int m_nMaxSamples = 1000;
    double m_dTopsideVoltage = 35.0;
    double m_dBatteryLow = 11.5;
    CTEVSonarReceiver m_Receiver;
    CTEVChannelConfig m_PortConfig, m_StbdConfig;  // guarded by m_ConfigLock
    mutable std::mutex m_ConfigLock;
    ITEVConfigView* m_pConfigView = nullptr;
    CTEVRangeModel m_PortModel, m_StbdModel;
    std::atomic<int> m_nBatteryLowCount{0};
    std::atomic<bool> m_bPinging{false};
    CSonarSettings m_Current;  // state thread; copies under m_CurrentLock
    mutable std::mutex m_CurrentLock;
    CSonarSettingsQueue m_Requests{100};
    CSonarSettingsQueue m_Reports{100};
    CTEVChannelConfigQueue m_PortQueue{10}, m_StbdQueue{10};
    std::atomic<int> m_nPowerFault{0};
    CSonarCaps m_Caps;
    mutable std::mutex m_CapsLock;
    CTEVTransducerInfo m_PortInfo, m_StbdInfo;
    CTopside m_Topside;
    CAnnounce m_Announce;
    CSoftSyncGen m_SyncGen;
    bool m_bAuxEnabled = true;
    int m_nAuxBaudRate = 2000000;
    bool m_bImagingEnabled = false;
    int m_nAuxPacing = 1;
    std::atomic<double> m_dAltimeterRangeFactor{0.5};
    std::atomic<bool> m_bAltimeterRangePending{false};
    bool m_bAutoDutyCycle = false;
    double m_dPortFrequency = 900.0, m_dStbdFrequency = 900.0;
    std::atomic<unsigned> m_nPowerStatus{0};

    std::atomic<bool> m_bOperatorWait{false};
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bStartRequested{false};
    std::atomic<bool> m_bMachineRunning{false};
    std::atomic<bool> m_bErrorBoxPending{false};
    std::atomic<bool> m_bBatteryQuestionPending{false};
    std::atomic<bool> m_bCapsPending{false};
    std::atomic<bool> m_bRefreshPending{false};
    std::atomic<bool> m_bBindBoxPending{false};
    // Power cycles in a row that ended short of application mode, the reason of the last,
    // and whether the operator was told this start.
    int m_nModeCycles = 0;
    std::atomic<int> m_nModeCyclesSeen{0};
    std::atomic<int> m_nModeFailure{0};
    std::atomic<bool> m_bModeBoxPending{false};
    bool m_bModeBoxShown = false;
    std::atomic<bool> m_bMasterWanted{false};
    std::atomic<int> m_nCurrentState{TEV_STATE_IDLE};
    int m_nNextState = TEV_STATE_IDLE;
    DWORD m_dwNextAuxPoll = 0, m_dwNextPowerPoll = 0;
    std::atomic<int> m_nErrorCode{0};
    int m_nConnectAttempts = 0;
    std::atomic<int> m_nCommandErrorCount{0};
    std::atomic<int> m_nLowCurrentCount{0};
    std::atomic<int> m_nRestarts{0};
    std::atomic<int> m_nApplies{0};
    // A forced programme that failed leaves no known programme in force: the next apply is
    // forced too, so that the same request sent again is sent whole (state thread only).
    bool m_bForceNextApply = false;
    std::atomic<int> m_nMinSamplesGiven{0};
    std::atomic<int> m_nGrantedReceiveBuffer{0};
    double m_dDetectCurrent = 0.010;

    mutable std::mutex m_IdentityLock;
    Identity m_Identity;
    std::string m_sUnitAddress;

    // The master settings, taken on the user-interface thread.
    mutable std::mutex m_MasterLock;
    CSonarSettings m_Master;
    bool m_bHaveMaster = false;

    int m_nAnnouncePort = CAnnounce::DEFAULT_PORT;
    int m_nCommandPort = CTopside::DEFAULT_COMMAND_PORT;
    int m_nDataPort = CTEVSonarReceiver::DEFAULT_PORT;
    int m_nReplyWaitMs = 0;
    int m_nFragmentWaitMs = 0;
    std::string m_sIniFolder;
};
