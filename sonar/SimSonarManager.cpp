/*
 * Plays a sonar without hardware: port and starboard pings, navigation fixes and magnetometer
 * values are computed and handed to the sink as SDS packets. Start reads the INI file, places the
 * boat and arms the multimedia timers, whose callbacks each make a packet and arm themselves again
 * until m_stopping is set. A window timer meanwhile plays the link from discovery to connected.
 * Settings are stored under m_settingsLock, the helm under m_helmLock, and the ping period changes
 * together with its timer under m_pingArmLock. Stop ends the callbacks before it drops the helm.
 */
#include "sonar/SimSonarManager.h"

#include "app/kit/MessageArgs.h"
#include "data/NavElement.h"
#include "data/SDSPayloads.h"
#include "data/SyncRecord.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "recording/Survey.h"
#include "settings/IniFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr double kPi = 3.1415927410125732;     // pi as a single
constexpr double kDegreesPerMetre = 8.989572096368214e-6;  // 1 / 111240
constexpr double kKnotsPerMetrePerSecond = 1.94384449;
constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

constexpr const char* kIniFile = "sim_sonar.ini";
constexpr const char* kDefaultLatitude = "43.6500";
constexpr const char* kDefaultLongitude = "-70.2000";

// Created at first use, so SetHelmMaker works however early it is called. Those who use the maker
// test it first, as it may not have been set.
CSimSonarManager::HelmMaker& Maker()
{
    static CSimSonarManager::HelmMaker maker;
    return maker;
}

double Wrap360(double degrees)
{
    // fmod keeps the sign of its argument: -30 stays -30 and becomes 330, while 725 gives 5.
    const double d = std::fmod(degrees, 360.0);
    return d < 0 ? d + 360.0 : d;
}

int TransducerKHz(const std::vector<TTransducer>& list, int index)
{
    // An index outside the list gives 0, which GeneratePing takes as a side without a transducer.
    if (index < 0 || index >= static_cast<int>(list.size()))
        return 0;
    return list[static_cast<std::size_t>(index)].Frequency;
}

} // namespace

void CSimSonarManager::SetHelmMaker(HelmMaker maker)
{
    Maker() = std::move(maker);
}

CSimSonarManager::CSimSonarManager()
    : m_packet(SDS_HEADER_SIZE + kPayloadSize, 0), m_port(4096, 0), m_stbd(4096, 0), m_randomTable(2048, 0)
{
    SetName("Simulator");
    FillSonarCaps();
}

CSimSonarManager::~CSimSonarManager()
{
    // No timer callback may outlive the manager.
    StopTimers();
    KillTimer(kConnectionTimer);
}

void CSimSonarManager::FillSonarCaps()
{
    // The range limits are milliseconds of one-way travel at 1500 m/s, the unit BuildPingPacket
    // writes: 1 m is 0.667 and 100 m is 66.67.
    m_caps.MaxPingRate = 60.0;
    m_caps.MinPingRate = 0.1;
    m_caps.SoundSpeedLimit1 = 1600.0;
    m_caps.SoundSpeedLimit2 = 1400.0;
    m_caps.MaxRange = 66.66666666666667;
    m_caps.MinRange = 0.6666666666666666;
    m_caps.MaxRangeDelay = 66.66666666666667;
    m_caps.MinRangeDelay = 0.6666666666666666;
    m_caps.SampleCounts = {256, 512};
    // The settings hold indices into these lists. Index 0 switches the side off: BuildPingPacket
    // then leaves its channel out.
    m_caps.PortTransducers = {{0, 0, 0}, {0, 900, 1}, {0, 1800, 2}};
    m_caps.StbdTransducers = {{0, 0, 0}, {0, 900, 3}, {0, 1800, 4}};
}

CSonarSettings CSimSonarManager::GetSettings() const
{
    // A copy taken under the lock lets a ping work with one set of values from start to end, even
    // when a request comes in meanwhile.
    std::lock_guard<std::mutex> guard(m_settingsLock);
    return m_settings;
}

// A linear congruential generator that relies on 32-bit unsigned wrap-around; bits 16 to 30 give a
// value from 0 to 32767. From state 1 the new state is 2745024 and the result 41.
int CSimSonarManager::Random()
{
    m_randomState = m_randomState * 214013u + 2531011u;
    return static_cast<int>((m_randomState >> 16) & 0x7FFF);
}

BOOL CSimSonarManager::Start(CWnd* parent, CSDSCallback* sink)
{
    if (IsStarted())
        return 1;
    if (!CSonarManager::Start(parent, sink))
        return 0;

    // Shown once for each manager object; a later start of the same one is silent.
    if (!m_warned) {
        platform::MessageBox("Starting the Sonar Simulator.  Please be aware that it uses simulated data.",
                             "Ondrell Survey WARNING", platform::MB_ICONWARNING | platform::MB_OK);
        m_warned = true;
    }

    // The seed is the reference time, so starts at different times give different noise and
    // targets.
    m_randomState = static_cast<std::uint32_t>(m_referenceTime.GetTime());
    ReadSettingsFromFile();

    {
        // Values to begin with, power and mode off, until the main window's settings are applied
        // at the end of the start.
        std::lock_guard<std::mutex> guard(m_settingsLock);
        m_settings.LinkState = SONAR_NOT_CONNECTED;
        m_settings.PingRate = 1.0;
        m_settings.Power = 0;
        m_settings.Mode = 0;
        m_settings.SampleParam = 16;
        m_settings.Samples = 512;
        m_settings.Range = 5.0;
        m_settings.RangeDelay = 0.0;
        m_settings.LeftTransducerIndex = 1;
        m_settings.RightTransducerIndex = 1;
    }

    for (int& entry : m_randomTable)
        entry = Random();

    m_connectionStep = 0;
    SetTimer(kConnectionTimer, 1001);

    // Cleared before the timers start, because a callback arms itself again only while this is
    // false.
    m_stopping.store(false);
    InitNavigation();
    if (!m_plan.empty()) {
        std::string document;
        CWnd* main = GetMainWindow();
        // Remembered so that Stop unsubscribes only what was really subscribed.
        if (m_plan == kSurveyPlan && main) {
            // The kept plan of the survey open now, and of every survey opened while it runs.
            m_subscribed = main->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this), 0) == 1;
            if (CSurvey survey; main->SendMessage(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&survey), 0) == 1)
                document = survey.GetDocumentPath();
        }
        MakeHelm(document);
    }
    m_navPeriod = 1000;
    m_magPeriod = 1000;

    // The generator delivers to this manager, and a SYNC packet passing through AddSDSPacket sets
    // the stream clock on its way to the sink.
    m_syncGen.SetCallback(this);
    m_syncGen.Start();

    m_timers.Start([this](UINT id) { OnMultimediaTimer(id); });
    if (m_pingPeriod.load() > 0)
        RearmPing();
    m_timers.Arm(kNavTimer, static_cast<unsigned>(m_navPeriod));
    m_timers.Arm(kMagTimer, static_cast<unsigned>(m_magPeriod));

    // Asked for last, when the multimedia timers already run, as ApplySettings may arm the ping
    // timer.
    if (const CSonarSettings* master = MsgResult<WM_VORN_GETSONARSETTINGS>(SendToParent(WM_VORN_GETSONARSETTINGS)))
        ApplySettings(master);
    return 1;
}

void CSimSonarManager::StopTimers()
{
    // Set before the timers stop: a callback still running then sees it and does not arm itself
    // again.
    m_stopping.store(true);
    // Both wait for a callback already running: nothing touches the manager afterwards.
    m_timers.Stop();
    m_syncGen.Stop();
}

BOOL CSimSonarManager::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        m_settings.LinkState = SONAR_NOT_CONNECTED;
    }
    NotifySettings();

    // The callbacks must have ended before the helm is dropped below, since a navigation step
    // steers by it.
    StopTimers();
    KillTimer(kConnectionTimer);
    if (m_subscribed) {
        if (CWnd* main = GetMainWindow())
            main->SendMessage(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(this), 0);
        m_subscribed = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_helmLock);
        m_helm.reset();
        m_helmSurvey.clear();
    }

    // The copy carries the link state set above, which matters because ApplySettings stores the
    // state of the request. Mode 0 also clears the ping period, so the next start does not begin
    // with pings from this one.
    CSonarSettings off = GetSettings();
    off.Mode = 0;
    off.Power = 0;
    ApplySettings(&off);

    return CSonarManager::Stop();
}

void CSimSonarManager::NotifySettings()
{
    CWnd* main = GetMainWindow();
    if (!main)
        return;
    // SendMessage returns only when the main window has handled the report. The flag covers that
    // time, so a request sent back from the handler does not lead into ApplySettings again.
    // Callers release m_settingsLock first, as WindowProc may take it when the handler asks for
    // the settings.
    m_notifying = true;
    main->SendMessage(WM_VORN_SONARSETTINGSCHANGED, MsgW<WM_VORN_SONARSETTINGSCHANGED>(&m_settings), 0);
    m_notifying = false;
}

void CSimSonarManager::SendCaps()
{
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SETSONARCAPS, MsgW<WM_VORN_SETSONARCAPS>(&m_caps), 0);
}

double CSimSonarManager::GetPingInterval(double rate)
{
    // The lower limit also keeps a rate of 0 from dividing. A rate of 4 gives 250 ms, 60 counts as
    // 30 and gives 33.3 ms, and 0 gives 10000 ms.
    rate = std::clamp(rate, 0.1, 30.0);
    return std::clamp(1000.0 / rate, 16.0, 10000.0);
}

double CSimSonarManager::GetNearFieldRange(double frequencyKHz)
{
    // In metres, falling as the frequency rises: 900 kHz gives 0.318 and 1800 kHz gives 0.1.
    // GeneratePing saturates the samples nearer than this.
    return 0.5 - (frequencyKHz - 150.0) / 4125.0;
}

BOOL CSimSonarManager::ApplySettings(const CSonarSettings* s)
{
    if (!s)
        return 0;
    // Copied once, so the timer and the stored settings work from the same values even if the
    // request points at m_settings itself.
    const CSonarSettings requested = *s;
    {
        // RearmPing takes the same lock, so a ping that ends at this moment cannot arm the timer
        // with the old period after it was cancelled.
        std::lock_guard<std::mutex> arm(m_pingArmLock);
        if (requested.Mode != 0) {
            m_timers.Cancel(kPingTimer);
            m_pingPeriod.store(static_cast<int>(GetPingInterval(requested.PingRate)));
            m_timers.Arm(kPingTimer, static_cast<unsigned>(m_pingPeriod.load()));
        } else {
            m_pingPeriod.store(0);
            m_timers.Cancel(kPingTimer);
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_settingsLock);
        CSonarSettings& c = m_settings;
        c = requested;
        // GeneratePing takes only 1 as switched on, so any other value is stored as off.
        if (c.Power != 1)
            c.Power = 0;
        // The range is limited first because the delay's upper limit depends on it.
        c.Range = std::clamp(c.Range, 1.0, 200.0);
        c.RangeDelay = std::clamp(c.RangeDelay, 0.0, c.Range);
        c.LeftTransducerIndex = std::clamp(c.LeftTransducerIndex, 0, 2);
        c.RightTransducerIndex = std::clamp(c.RightTransducerIndex, 0, 2);
        c.PingRate = std::clamp(c.PingRate, 1.0, 60.0);
        // A ping must be back before the next one leaves: the two-way travel at 1500 m/s plus 5 ms
        // sets the limit. A range of 50 m without delay takes 0.0717 s, so at most 13.95 pings a
        // second. The longest range and delay, 200 m each, still allow 1.86.
        c.PingRate = std::min(c.PingRate, 1.0 / ((c.Range + c.RangeDelay) * 2.0 / 1500.0 + 0.005));
        c.Samples = 512;
    }
    NotifySettings();
    return 1;
}

void CSimSonarManager::ReadSettingsFromFile()
{
    const std::string path = (std::filesystem::path(GetCurrentFolder()) / kIniFile).string();
    auto read = [&path](const char* section, const char* key, const char* def) {
        return GetPrivateProfileString(section, key, def, 261, path);
    };
    // The comparison is exact, so "true" in small letters switches navigation off.
    m_navEnabled = read("NAVIGATION", "ENABLE", "TRUE") == "TRUE";
    m_startLatitude = platform::ParseDouble(read("NAVIGATION", "START_LAT", kDefaultLatitude).c_str());
    m_startLongitude = platform::ParseDouble(read("NAVIGATION", "START_LON", kDefaultLongitude).c_str());
    m_startCourse = platform::ParseDouble(read("NAVIGATION", "START_COG", "90.00").c_str());
    m_startSpeedKnots = platform::ParseDouble(read("NAVIGATION", "START_SOG", "3.5").c_str());
    m_magEnabled = read("MAGNETOMETER", "ENABLE", "TRUE") == "TRUE";
    m_altitude = platform::ParseDouble(read("SEABED", "ALTITUDE", "2.01").c_str());
    // Written as a negated comparison so that a value that is not a number is caught too.
    if (!(m_altitude > 0) || !std::isfinite(m_altitude))
        m_altitude = 2.01;
    m_slopeDegrees = platform::ParseDouble(read("SEABED", "SLOPE", "0").c_str());
    // The cosine of a steep slope would bring the starboard seabed close to the transducer, so 80
    // degrees and more count as level.
    if (!std::isfinite(m_slopeDegrees) || std::fabs(m_slopeDegrees) >= 80)
        m_slopeDegrees = 0;
    m_surfaceReturn = platform::ParseDouble(read("SEABED", "SURFACE_RETURN", "0").c_str());
    if (!(m_surfaceReturn > 0) || !std::isfinite(m_surfaceReturn))
        m_surfaceReturn = 0;
    // Text that is no number gives 0, and 0 or less means that no ping drops out.
    m_dropoutEvery = std::max(0, std::atoi(read("SEABED", "DROPOUT_EVERY", "0").c_str()));
    m_plan = read("NAVIGATION", "PLAN", "");
    // The file gives knots and the track works in metres per second: 2 knots become 1.029.
    m_currentSpeed = platform::ParseDouble(read("NAVIGATION", "CURRENT_SPEED", "0").c_str()) / kKnotsPerMetrePerSecond;
    m_currentSet = platform::ParseDouble(read("NAVIGATION", "CURRENT_SET", "0").c_str());
    // Speed and direction stand or fall together: if either is unusable there is no current.
    if (!(m_currentSpeed > 0) || !std::isfinite(m_currentSpeed) || !std::isfinite(m_currentSet))
        m_currentSpeed = m_currentSet = 0;
}

void CSimSonarManager::FollowKeptPlan()
{
    std::string document;
    {
        std::lock_guard<std::mutex> guard(m_helmLock);
        document = m_helmSurvey;
    }
    std::string why;
    // The maker runs without m_helmLock, so the navigation timer is not held up while a plan is
    // read.
    std::unique_ptr<ISimHelm> helm = Maker() && !document.empty() ? Maker()(m_plan, document, &why) : nullptr;
    // If the lines are the same, the present helm stays and the boat goes on from where it is.
    // Otherwise the new one begins at its start, and a plan that gives no helm ends the steering.
    std::lock_guard<std::mutex> guard(m_helmLock);
    // A plan that cannot be read is the frame's to tell; here it only ends the steering.
    if ((helm && m_helm && helm->SameLines(*m_helm)) || (!helm && !m_helm))
        return;
    m_helm = std::move(helm);
    m_helmBegins = m_helm != nullptr;
}

// Unlike FollowKeptPlan it tells the operator why a plan gives no helm, and it replaces the
// present helm even when the lines are the same.
void CSimSonarManager::MakeHelm(const std::string& surveyDocument)
{
    std::string why;
    std::unique_ptr<ISimHelm> helm = Maker() ? Maker()(m_plan, surveyDocument, &why) : nullptr;
    if (!helm && !why.empty())
        platform::MessageBox("The simulator cannot steer along the lines of \"" + m_plan + "\": " + why,
                             "Ondrell Survey WARNING", platform::MB_ICONWARNING | platform::MB_OK);
    std::lock_guard<std::mutex> guard(m_helmLock);
    m_helm = std::move(helm);
    m_helmBegins = m_helm != nullptr;
    // Kept even when no helm could be made, so that lines set later in the same survey can still
    // start the steering.
    m_helmSurvey = surveyDocument;
}

void CSimSonarManager::InitNavigation()
{
    m_track.Reset();
    m_track.SetLatitude(m_startLatitude);
    m_track.SetLongitude(m_startLongitude);
    m_track.SetCourse(static_cast<float>(m_startCourse));
    m_track.SetHeading(static_cast<float>(m_startCourse));
    m_track.SetSpeed(static_cast<float>(m_startSpeedKnots / kKnotsPerMetrePerSecond));
    // The first navigation step measures its time from here, so the boat does not jump.
    m_track.SetTimeStamp(platform::GetTickCount32());
    m_heading = m_startCourse;
    m_waterSpeed = m_startSpeedKnots / kKnotsPerMetrePerSecond;
    // Without a current the boat goes where it points, and the course and speed set above already
    // hold.
    if (m_currentSpeed > 0)
        SetGroundTrack();
}

// Adds the boat's way through the water and the current as vectors. Heading 90 at 3 m/s with a
// current of 4 m/s setting to 0 gives 4 north and 3 east, so the course is 36.9 degrees and the
// speed 5 m/s.
void CSimSonarManager::SetGroundTrack()
{
    const double h = m_heading * kRadiansPerDegree, set = m_currentSet * kRadiansPerDegree;
    const double north = m_waterSpeed * std::cos(h) + m_currentSpeed * std::cos(set);
    const double east = m_waterSpeed * std::sin(h) + m_currentSpeed * std::sin(set);
    m_track.SetHeading(static_cast<float>(m_heading));
    // East comes first in atan2 because a compass angle runs clockwise from north.
    m_track.SetCourse(static_cast<float>(Wrap360(std::atan2(east, north) / kRadiansPerDegree)));
    m_track.SetSpeed(static_cast<float>(std::hypot(north, east)));
}

LRESULT CSimSonarManager::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_TIMER:
        OnTimer(wParam);  // the timer id is the number itself
        return 0;
    case WM_VORN_SETSONARSETTINGS:
        // A request made while the simulator reports its own settings is not applied.
        if (IsStarted() && !m_notifying)
            return ApplySettings(MsgW<WM_VORN_SETSONARSETTINGS>(wParam));
        break;
    case WM_VORN_GETSONARSETTINGS:
        // Before a start and after a stop the answer must not show a link state left in the
        // settings.
        if (!IsStarted()) {
            std::lock_guard<std::mutex> guard(m_settingsLock);
            m_settings.LinkState = SONAR_NOT_CONNECTED;
        }
        return MsgResult<WM_VORN_GETSONARSETTINGS>(&m_settings);
    case WM_VORN_SETDATAMANAGER:
        SetSink(SinkFromMessage(wParam));
        break;
    case WM_VORN_SETSURVEYLINES:
        if (IsStarted() && m_plan == kSurveyPlan)
            FollowKeptPlan();
        break;
    case WM_VORN_SETSURVEY:
        // Another survey opened: its kept plan is steered along from its first line.
        if (const CSurvey* survey = MsgW<WM_VORN_SETSURVEY>(wParam); IsStarted() && m_plan == kSurveyPlan) {
            const std::string document = survey ? survey->GetDocumentPath() : std::string();
            std::string steered;
            {
                std::lock_guard<std::mutex> guard(m_helmLock);
                steered = m_helmSurvey;
            }
            // A message naming the survey already steered in changes nothing here; changes to its
            // lines come as WM_VORN_SETSURVEYLINES.
            if (document != steered)
                MakeHelm(document);
        }
        break;
    default:
        break;
    }
    return DefWindowProc(msg, wParam, lParam);
}

void CSimSonarManager::OnTimer(UINT_PTR id)
{
    if (id == kConnectionTimer)
        StepConnection();
}

// One step about every second: the third reports discovery, the fourth to ninth send the
// capabilities, the tenth reports connected and the eleventh ends the timer. The simulator is thus
// connected about 10 s after its start.
void CSimSonarManager::StepConnection()
{
    // A tick that was already queued when the manager stopped changes nothing.
    if (!IsStarted())
        return;
    ++m_connectionStep;
    if (m_connectionStep == 3) {
        {
            std::lock_guard<std::mutex> guard(m_settingsLock);
            m_settings.LinkState = SONAR_DISCOVERY;
        }
        NotifySettings();
    } else if (m_connectionStep >= 4 && m_connectionStep <= 9) {
        SendCaps();
    } else if (m_connectionStep == 10) {
        {
            std::lock_guard<std::mutex> guard(m_settingsLock);
            m_settings.LinkState = SONAR_CONNECTED;
        }
        NotifySettings();
    } else if (m_connectionStep == 11) {
        m_connectionStep = 0;
        KillTimer(kConnectionTimer);
    }
}

int CSimSonarManager::AddSDSPacket(const SDSHeader* header, const void* payload)
{
    if (!header || !payload)
        return 0;
    if (header->tag == SDS_TAG_SYNC) {
        CSyncRecord sync;
        if (sync.FromPacket(header, payload))
            SetStreamClockFromSync(&sync);
    }
    // Without a sink the packet is dropped, but it still counts as handled.
    if (CSDSCallback* sink = GetSink())
        sink->AddSDSPacket(header, payload);
    return 1;
}

void CSimSonarManager::OnMultimediaTimer(UINT id)
{
    switch (id) {
    case kPingTimer:
        GeneratePing();
        break;
    case kNavTimer:
        SendNavPacket();
        break;
    case kMagTimer:
        SendMagPacket();
        break;
    default:
        break;
    }
}

// The period is read anew under the lock, so a changed rate holds from the next ping. A period of
// 0 ends the chain until ApplySettings arms the timer again.
void CSimSonarManager::RearmPing()
{
    std::lock_guard<std::mutex> arm(m_pingArmLock);
    const int period = m_pingPeriod.load();
    if (!m_stopping.load() && period > 0)
        m_timers.Arm(kPingTimer, static_cast<unsigned>(period));
}

void CSimSonarManager::GeneratePing()
{
    const CSonarSettings s = GetSettings();
    if (s.Mode != 0 && s.Power == 1) {
        const DWORD t = platform::GetTickCount32();
        const int n = std::clamp(s.Samples, 1, kMaxSamples);
        const double total = s.Range + s.RangeDelay;
        const double step = total / n;
        const double scale = total / 30.0;
        // The samples that the delay covers, by which the port pattern is shifted: range 50, delay
        // 10 and 512 samples give 102.
        const int m = static_cast<int>(s.RangeDelay / s.Range * n);
        const int bottom = static_cast<int>((m_altitude - s.RangeDelay) / s.Range) * n;
        const double fP = TransducerKHz(m_caps.PortTransducers, s.LeftTransducerIndex);
        const double fS = TransducerKHz(m_caps.StbdTransducers, s.RightTransducerIndex);
        const double nearP = GetNearFieldRange(fP);
        const double nearS = GetNearFieldRange(fS);
        // A new offset into the random table for each ping changes the starboard texture without
        // drawing a number for every sample.
        const int r = Random() % 2048;
        const bool target = m_targetActive > 0 && s.Range >= m_altitude;
        const int targetEnd = static_cast<int>(m_targetStart + m_targetLength);
        const int shadowEnd = static_cast<int>(m_targetShadow + m_targetLength + m_targetStart);
        std::uint16_t* targetSide = m_targetSide == 0 ? m_port.data() : m_stbd.data();

        // Across a slope the rising side meets the seabed first, square to it.
        const double stbdAltitude = m_altitude * std::cos(m_slopeDegrees * kPi / 180.0);
        // BuildPingPacket gives this ping the stored number plus one, so with 5 it is the pings
        // numbered 5, 10, 15 that come back empty.
        const bool dropout = m_dropoutEvery > 0 && (m_pingNumber.load() + 1) % static_cast<unsigned>(m_dropoutEvery) == 0;
        // The sea surface echoes at its range whether the seabed came back before it or not;
        // over the seabed at full scale, so that it shows through the seabed's texture.
        auto surface = [&](double at) { return m_surfaceReturn > 0 && at >= m_surfaceReturn && at < m_surfaceReturn + 2 * step; };
        double slant = 0;
        for (int i = 0; i < n; ++i) {
            // Advanced before use, so the first sample lies one step away from the transducer and
            // the last at range plus delay.
            slant += step;
            std::uint16_t port = 0;
            std::uint16_t stbd = 0;
            if (dropout) {
                // Nothing came back.
            } else if (fP > 0) {
                // The order of the tests matters: the near field is saturated whatever lies there,
                // the surface echo goes over the seabed, and what is left before the seabed stays
                // 0 as water. The seabed is a ramp that wraps at 65536; at 30 m in total the scale
                // is 1 and it starts again after 256 samples. The 64-bit step is needed because a
                // double too large for 16 bits cannot be converted directly.
                if (slant < nearP)
                    port = 65535;
                else if (surface(slant))
                    port = slant < m_altitude ? 40000 : 65535;
                else if (slant >= m_altitude)
                    port = static_cast<std::uint16_t>(
                        static_cast<std::int64_t>(((i + m) % 2048) * 256.0 * scale + t / 1000.0) % 65536);
            }
            if (dropout) {
            } else if (fS > 0) {
                // The same order as on the port side, with the slope's own altitude and random
                // texture in place of the ramp.
                if (slant < nearS)
                    stbd = 65535;
                else if (surface(slant))
                    stbd = slant < stbdAltitude ? 40000 : 65535;
                else if (slant >= stbdAltitude)
                    stbd = static_cast<std::uint16_t>((m_randomTable[static_cast<std::size_t>((i + r) % 2048)] * 256) % 65536);
            }
            m_port[static_cast<std::size_t>(i)] = port;
            m_stbd[static_cast<std::size_t>(i)] = stbd;
            // Written over the seabed already there. Start 100, length 20 and shadow 30 make
            // samples 100 to 120 bright and 121 to 150 zero.
            if (target && !dropout && i >= m_targetStart && i > bottom) {
                if (i <= targetEnd)
                    targetSide[i] = static_cast<std::uint16_t>(m_targetAmplitude);
                else if (i <= shadowEnd)
                    targetSide[i] = 0;
            }
        }

        // Pings without a target are counted until they exceed the gap, then a new target is
        // drawn. It shows from the next ping on, as this one's samples are already written.
        if (m_targetActive < 1) {
            ++m_targetGapCounter;
            if (m_targetGapCounter > m_targetGap && m_targetActive < 1) {
                m_targetGapCounter = 0;
                m_targetActive = 1;
                RandomizeTarget(n);
            }
        }
        if (m_targetActive > 0) {
            // The ping that draws the target already counts it up to 2, so a duration of 10 shows
            // it on the next 9 pings.
            ++m_targetActive;
            if (m_targetActive > static_cast<int>(m_targetDuration))
                m_targetActive = 0;
        }

        // Every other ping carries a marker in its first samples.
        const std::uint16_t marker = (m_pingNumber.load() & 1) ? 65535 : 0;
        // Written last, over near field and target alike; the limit protects pings of fewer than 8
        // samples.
        for (int i = 0; i < std::min(n, 8); ++i) {
            m_port[static_cast<std::size_t>(i)] = marker;
            m_stbd[static_cast<std::size_t>(i)] = marker;
        }

        BuildPingPacket(t, n, fP, fS, s);
        const auto* header = reinterpret_cast<const SDSHeader*>(m_packet.data());
        AddSDSPacket(header, m_packet.data() + SDS_HEADER_SIZE);
    }
    // Also done when no ping was made, so the pings begin once the power comes on. The period runs
    // from the end of this work.
    RearmPing();
}

void CSimSonarManager::RandomizeTarget(int n)
{
    // A setting of 0 or more is the gap itself. A negative one gives a random gap from its
    // magnitude to just under twice that: -20 gives 20 to 39 pings.
    if (m_targetGapSetting >= 0) {
        m_targetGap = m_targetGapSetting;
    } else {
        const int magnitude = -m_targetGapSetting;
        m_targetGap = Random() % magnitude + magnitude;
    }
    // Between 1 and 10 percent of the samples, for 512 samples 5.12 to 51.2. Draws above the upper
    // limit are cut to it, so long targets are the most frequent.
    m_targetLength = std::clamp(static_cast<double>(Random() % n), n * 0.01, n * 0.1);
    const int gapDraw = Random();
    // Between 5 and 25 percent of the gap, for a gap of 40 from 2 to 10. The test for 0 avoids a
    // division by zero in the remainder.
    m_targetDuration = std::clamp(static_cast<double>(m_targetGap > 0 ? gapDraw % m_targetGap : 0),
                                  m_targetGap * 0.05, m_targetGap * 0.25);
    m_targetShadow = std::clamp(static_cast<double>(Random() % n), n * 0.01, n * 0.1);
    // Gives 16320 to 65025, which fits a 16-bit sample.
    m_targetAmplitude = (Random() % 192 + 64) * 255;
    // Any sample may be the start, so a target near the end is cut off by the end of the ping.
    m_targetStart = Random() % n;
    m_targetSide = Random() % 2;
}

void CSimSonarManager::BuildPingPacket(DWORD time, int n, double fP, double fS, const CSonarSettings& s)
{
    const bool hasPort = s.LeftTransducerIndex > 0;
    const bool hasStbd = s.RightTransducerIndex > 0;

    SDSChannelDescriptor descriptors[2]{};
    const BYTE* blocks[2]{};
    std::size_t channels = 0;
    auto add = [&](WORD id, double kHz, const std::vector<std::uint16_t>& samples) {
        SDSChannelDescriptor& d = descriptors[channels];
        d.channelId = id;
        d.frequency = static_cast<float>(kHz * 1000.0);
        // Metres become milliseconds of one-way travel at 1500 m/s: 50 m is written as 33.3.
        d.range = static_cast<float>(s.Range / 1500.0 * 1000.0);
        d.rangeDelay = static_cast<float>(s.RangeDelay / 1500.0 * 1000.0);
        d.sampleFlags = 1;
        d.sampleFormat = SDS_FORMAT_16BIT;
        d.sampleCount = static_cast<WORD>(n);
        // Only the address is kept, so the sample buffer must not change until the packet is built
        // below.
        blocks[channels++] = reinterpret_cast<const BYTE*>(samples.data());
    };
    if (hasPort)
        add(CHANNEL_PORT1, fP, m_port);
    if (hasStbd)
        add(CHANNEL_STBD1, fS, m_stbd);

    SDSSnr2Payload ping;
    ping.channelCount = static_cast<BYTE>(channels);
    // The only place where the number moves on; the dropout and the marker in GeneratePing have
    // used the old value by then.
    ping.pingNumber = m_pingNumber.fetch_add(1) + 1;
    ping.soundSpeed = 1500.0f;
    // Only the entries filled above are passed; with both sides off the ping goes out without
    // channels.
    ping.descriptors = std::span<const SDSChannelDescriptor>(descriptors, channels);
    ping.blocks = std::span<const BYTE* const>(blocks, channels);
    SDSBuildPacket(SDS_TAG_SNR2, time, ping, true, m_packet.data(), static_cast<DWORD>(m_packet.size()));
}

// Moves the boat with the course and speed of the previous step, and only then lets the helm set
// new ones for the next.
void CSimSonarManager::StepNavigation(DWORD now)
{
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 it
    // is 512 ms, so 0.512 s.
    const double dt = static_cast<DWORD>(now - m_track.GetTimeStamp()) / 1000.0;
    const double d = m_track.GetSpeed() * dt;
    // Turns the compass course into an angle counted anticlockwise from east, so that the sine
    // gives north and the cosine east: course 90 becomes 0, all of it east.
    double b = 90.0 - m_track.GetCourse();
    if (b < 0)
        b += 360.0;
    b = b / 180.0 * kPi;
    const double north = std::sin(b) * d;
    const double east = std::cos(b) * d;
    const double latitude = m_track.GetLatitude();
    m_track.SetTimeStamp(now);
    m_track.SetLatitude(latitude + north * kDegreesPerMetre);
    // A metre east spans more longitude the further from the equator.
    const double cosLatitude = std::cos(latitude / 180.0 * kPi);
    // At a pole the cosine is close to 0 and the division would blow up, so the longitude stays as
    // it is.
    if (cosLatitude > 1e-9)
        m_track.SetLongitude(m_track.GetLongitude() + east * kDegreesPerMetre / cosLatitude);

    // The window's messages may replace the helm while this timer callback runs.
    std::lock_guard<std::mutex> guard(m_helmLock);
    if (!m_helm)
        return;
    // The first step of a new helm puts the boat at the plan's starting point and heading instead
    // of sailing there.
    if (m_helmBegins) {
        double lat = 0, lon = 0;
        m_helm->Begin(&lat, &lon, &m_heading);
        m_track.SetLatitude(lat);
        m_track.SetLongitude(lon);
        m_helmBegins = false;
    } else {
        // The helm turns towards the course to steer as fast as the boat turns.
        const double wanted = m_helm->Steer(m_track.GetLatitude(), m_track.GetLongitude());
        // The remainder picks the shorter way round: from 350 to a wanted 10 the difference of
        // -340 becomes a turn of 20.
        const double turn = std::remainder(wanted - m_heading, 360.0);
        const double most = kTurnRate * std::max(dt, 0.0);
        m_heading = Wrap360(m_heading + std::clamp(turn, -most, most));
    }
    SetGroundTrack();
}

void CSimSonarManager::SendNavPacket()
{
    const DWORD now = platform::GetTickCount32();
    // The boat moves on even without a sink or with navigation switched off, so that its track and
    // steering continue.
    StepNavigation(now);
    CSDSCallback* sink = GetSink();
    if (sink && m_navEnabled) {
        SDSNavPayload fix;
        fix.kind = 1;
        fix.latitude = m_track.GetLatitude();
        fix.longitude = m_track.GetLongitude();
        fix.course = m_track.GetCourse();
        fix.heading = m_track.GetHeading();
        fix.speed = m_track.GetSpeed();
        BYTE packet[SDS_HEADER_SIZE + CNavElement::kNavPayloadSize];
        if (SDSBuildPacket(SDS_TAG_NAV, now, fix, false, packet, sizeof packet))
            sink->AddSDSPacket(reinterpret_cast<const SDSHeader*>(packet), packet + SDS_HEADER_SIZE);
    }
    // Armed again only after the work is done, so two navigation steps never overlap by way of
    // this chain.
    if (!m_stopping.load())
        m_timers.Arm(kNavTimer, static_cast<unsigned>(m_navPeriod));
}

void CSimSonarManager::SendMagPacket()
{
    CSDSCallback* sink = GetSink();
    if (sink && m_magEnabled) {
        BYTE packet[SDS_HEADER_SIZE + 14];
        // The reading is the same in each packet, 50000, and the two fields after it are marked as
        // having no value.
        if (SDSBuildPacket(SDS_TAG_MAG, platform::GetTickCount32(), SDSMagPayload{1, 50000.0f, NO_VALUE, NO_VALUE},
                           false, packet, sizeof packet))
            sink->AddSDSPacket(reinterpret_cast<const SDSHeader*>(packet), packet + SDS_HEADER_SIZE);
    }
    if (!m_stopping.load())
        m_timers.Arm(kMagTimer, static_cast<unsigned>(m_magPeriod));
}
