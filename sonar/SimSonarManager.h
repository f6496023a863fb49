#pragma once
// The sonar interface that needs no hardware: it plays a connection sequence, reports
// capabilities and settings, clamps the settings it is given, and feeds its sink with a
// synthetic stream: two-channel pings at the ping rate, a navigation fix and a magnetometer
// reading once a second, and a SYNC packet once a second from its own generator.
#include "data/NavRecord.h"
#include "data/ReferenceTime.h"
#include "settings/SonarCaps.h"
#include "settings/SonarSettings.h"
#include "sonar/MultimediaTimers.h"
#include "sonar/SoftSyncGen.h"
#include "sonar/SonarManager.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Steers the simulated boat along survey lines. The plan library makes one from a plan and
// installs its maker when the program starts (CSimSonarManager::SetHelmMaker).
class ISimHelm {
public:
    virtual ~ISimHelm() = default;
    // Where the run begins: the first line's first point, on the line's bearing.
    virtual void Begin(double* lat, double* lon, double* course) = 0;
    // Degrees true to steer from a position: back onto the line being run, and onto the next
    // once that one is run to its end; past the last line's end, along it.
    virtual double Steer(double lat, double lon) = 0;
    // Whether another helm steers along the same lines: a plan kept again unchanged (another
    // line made active, a line marked run) does not start the run again.
    virtual bool SameLines(const ISimHelm& other) const = 0;
};

class CSimSonarManager : public CSonarManager {
public:
    // sim_sonar.ini's PLAN for the plan kept beside the open survey.
    static constexpr const char* kSurveyPlan = "SURVEY";
    // Degrees a second the simulated boat turns at most.
    static constexpr double kTurnRate = 6.0;
    // plan: PLAN's value, a plan file or kSurveyPlan; surveyDocument: the open survey's
    // document ("" none). Null when there is nothing to steer along: why says why when the
    // plan could not be read.
    using HelmMaker = std::function<std::unique_ptr<ISimHelm>(const std::string& plan,
                                                              const std::string& surveyDocument, std::string* why)>;
    static void SetHelmMaker(HelmMaker maker);

    static constexpr UINT_PTR kConnectionTimer = 1001;
    static constexpr UINT kPingTimer = 1;
    static constexpr UINT kNavTimer = 2;
    static constexpr UINT kMagTimer = 3;
    static constexpr int kMaxSamples = 2048;
    static constexpr std::uint32_t kPayloadSize = 18432;

    CSimSonarManager();
    ~CSimSonarManager() override;

    BOOL Start(CWnd* parent, CSDSCallback* sink) override;
    BOOL Stop() override;
    virtual void NotifySettings();
    virtual BOOL ApplySettings(const CSonarSettings* settings);
    void SendCaps();

    int AddSDSPacket(const SDSHeader* header, const void* payload) override;

    // The timer period that follows a requested ping rate (at most 30 a second).
    static double GetPingInterval(double rate);
    // Metres next to the transducer that ring at full scale.
    static double GetNearFieldRange(double frequencyKHz);

    // A copy of the settings the simulator reports.
    CSonarSettings GetSettings() const;
    const CSonarCaps& GetCaps() const { return m_caps; }
    int GetPingPeriod() const { return m_pingPeriod.load(); }
    std::uint32_t GetPingNumber() const { return m_pingNumber.load(); }
    bool IsNavigationEnabled() const { return m_navEnabled; }
    bool IsMagnetometerEnabled() const { return m_magEnabled; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void FillSonarCaps();
    void ReadSettingsFromFile();
    void InitNavigation();
    void StepConnection();
    void OnMultimediaTimer(UINT id);
    void GeneratePing();
    void RandomizeTarget(int n);
    void BuildPingPacket(DWORD time, int n, double fP, double fS, const CSonarSettings& s);
    void StepNavigation(DWORD now);
    // The helm for PLAN with the survey whose document is given; told when the plan cannot be
    // read. A new helm starts the run again at its first line.
    void MakeHelm(const std::string& surveyDocument);
    // The survey's kept plan changed while it stays open: its lines are steered from the first.
    void FollowKeptPlan();
    // Course and speed over ground from the heading and speed through the water and the current.
    void SetGroundTrack();
    void SendNavPacket();
    void SendMagPacket();
    // Re-arms the ping timer with the current period; serialised with ApplySettings.
    void RearmPing();
    void StopTimers();
    int Random();

    mutable std::mutex m_settingsLock;  // the settings, between the window and the timers
    CSonarSettings m_settings;
    CSonarCaps m_caps;
    CSoftSyncGen m_syncGen;
    CReferenceTime m_referenceTime;
    CMultimediaTimers m_timers;

    std::mutex m_pingArmLock;
    std::atomic<int> m_pingPeriod{0};
    int m_navPeriod = 1000;
    int m_magPeriod = 1000;
    std::atomic<bool> m_stopping{false};
    bool m_notifying = false;
    bool m_warned = false;
    int m_connectionStep = 0;
    double m_altitude = 2.01;
    // The seabed and what else comes back, from sim_sonar.ini's [SEABED]: the seabed sloping
    // across the track (degrees, rising to starboard), the sea surface's return (slant m, 0
    // none) and a ping with no returns every so many (0 none).
    double m_slopeDegrees = 0;
    double m_surfaceReturn = 0;
    int m_dropoutEvery = 0;

    // Target drawn into the pings.
    int m_targetActive = 0;
    int m_targetGapCounter = 0;
    int m_targetGapSetting = 75;
    int m_targetGap = 24;
    double m_targetLength = 0;
    double m_targetDuration = 0;
    double m_targetShadow = 0;
    int m_targetAmplitude = 0;
    int m_targetStart = 0;
    int m_targetSide = 0;

    double m_startLatitude = 0;
    double m_startLongitude = 0;
    double m_startCourse = 0;
    double m_startSpeedKnots = 3.5;
    bool m_navEnabled = true;
    bool m_magEnabled = false;
    CNavRecord m_track;
    // [NAVIGATION]'s PLAN and the current (m/s, and degrees true it sets towards).
    std::string m_plan;
    double m_currentSpeed = 0;
    double m_currentSet = 0;
    bool m_subscribed = false;
    // The helm, made on the window's thread and steered on the timers'.
    std::mutex m_helmLock;
    std::unique_ptr<ISimHelm> m_helm;
    bool m_helmBegins = false;        // the run starts again at the helm's first line
    std::string m_helmSurvey;         // the survey document whose kept plan it steers along
    double m_heading = 0;             // through the water, degrees true
    double m_waterSpeed = 0;          // m/s

    std::atomic<std::uint32_t> m_pingNumber{0};
    std::vector<BYTE> m_packet;          // header and payload of the ping being built
    std::vector<std::uint16_t> m_port;
    std::vector<std::uint16_t> m_stbd;
    std::vector<int> m_randomTable;
    std::uint32_t m_randomState = 1;
};
