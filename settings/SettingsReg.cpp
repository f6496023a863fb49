#include "settings/SettingsReg.h"

#include "platform/Format.h"
#include "platform/Registry.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryString.h"

#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// ---- storage forms ------------------------------------------------------------------
// Every value goes through a forced registry value object made with the full key and the
// value's registry default. Numbers are written and read with the C locale's rules.

DWORD LoadDword(const std::string& key, DWORD def)
{
    CRegistryDword value(key, def, true);
    return value;
}

void SaveDword(const std::string& key, DWORD def, DWORD v)
{
    CRegistryDword value(key, def, true);
    value = v;
}

std::string LoadText(const std::string& key, const std::string& def)
{
    CRegistryString value(key, def, true);
    return value;
}

void SaveText(const std::string& key, const std::string& def, const std::string& v)
{
    CRegistryString value(key, def, true);
    value = v;
}

// Set only when the DWORD is exactly 1.
bool LoadFlag(const std::string& key, DWORD def)
{
    return LoadDword(key, def) == 1;
}

void SaveFlag(const std::string& key, DWORD def, bool v)
{
    SaveDword(key, def, v ? 1 : 0);
}

int LoadInt(const std::string& key, DWORD def)
{
    return static_cast<int>(LoadDword(key, def));
}

void SaveInt(const std::string& key, DWORD def, int v)
{
    SaveDword(key, def, static_cast<DWORD>(v));
}

// The text's leading decimal integer (optional blanks and sign first), 0 without one.
int LoadIntText(const std::string& key, const char* def)
{
    std::string text = LoadText(key, def);
    long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

void SaveIntText(const std::string& key, const char* def, int v)
{
    SaveText(key, def, platform::Format("%d", v));
}

// The text's leading number, 0.0 without one.
double LoadDoubleText(const std::string& key, const char* def)
{
    std::string text = LoadText(key, def);
    return platform::ParseDouble(text.c_str());
}

void SaveDoubleText(const std::string& key, const char* def, double v)
{
    SaveText(key, def, platform::Format("%f", v));
}

// Clamped into the DWORD's range, then truncated toward zero.
DWORD ToDword(double v)
{
    if (!(v > 0.0))
        return 0;
    if (v >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<DWORD>(v);
}

double LoadDoubleWhole(const std::string& key, DWORD def)
{
    return static_cast<double>(LoadDword(key, def));
}

void SaveDoubleWhole(const std::string& key, DWORD def, double v)
{
    SaveDword(key, def, ToDword(v));
}

float LoadHundredths(const std::string& key, DWORD def)
{
    return static_cast<float>(LoadDword(key, def) / 100.0);
}

// Rounded, so that 1.15 is kept as 115 and not 114.
void SaveHundredths(const std::string& key, DWORD def, float v)
{
    SaveDword(key, def, ToDword(std::round(static_cast<double>(v) * 100.0)));
}

std::string Root()
{
    return REGISTRY_ROOT;
}

} // namespace

// ---- mix-in ---------------------------------------------------------------------------

CSettingsReg::CSettingsReg() : m_registryPath(REGISTRY_ROOT) {}

CSettingsReg::~CSettingsReg() = default;

void CSettingsReg::Save() {}

void CSettingsReg::Load() {}

void CSettingsReg::SetRegistryPath(const std::string& path)
{
    m_registryPath = path;
}

// ---- sonar groups ---------------------------------------------------------------------

CSonarSettingsReg::~CSonarSettingsReg() = default;

void CSonarSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    Range = LoadDoubleText(p + "Range", "5.0");
    RangeDelay = LoadDoubleText(p + "Range Delay", "0.0");
    PingRate = LoadDoubleText(p + "Ping Rate", "1.0");
    LeftTransducerIndex = LoadInt(p + "Left Transducer Index", 1);
    RightTransducerIndex = LoadInt(p + "Right Transducer Index", 1);
    HFRange = LoadDoubleText(p + "HF Range", "5.0");
    LFRange = LoadDoubleText(p + "LF Range", "5.0");
    HFPingRate = LoadDoubleText(p + "HF Ping Rate", "1.0");
    LFPingRate = LoadDoubleText(p + "LF Ping Rate", "1.0");
    Port1TransducerIndex = LoadInt(p + "Port 1 Transducer Index", 1);
    Port2TransducerIndex = LoadInt(p + "Port 2 Transducer Index", 1);
    Stbd1TransducerIndex = LoadInt(p + "STBD 1 Transducer Index", 1);
    Stbd2TransducerIndex = LoadInt(p + "STBD 2 Transducer Index", 1);
    HFRangeDelay = LoadDoubleText(p + "HF Range Delay", "0.0");
    LFRangeDelay = LoadDoubleText(p + "LF Range Delay", "0.0");
}

void CSonarSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveDoubleText(p + "Range", "5.0", Range);
    SaveDoubleText(p + "Range Delay", "0.0", RangeDelay);
    SaveDoubleText(p + "Ping Rate", "1.0", PingRate);
    SaveInt(p + "Left Transducer Index", 1, LeftTransducerIndex);
    SaveInt(p + "Right Transducer Index", 1, RightTransducerIndex);
    SaveDoubleText(p + "HF Range", "5.0", HFRange);
    SaveDoubleText(p + "LF Range", "5.0", LFRange);
    SaveDoubleText(p + "HF Ping Rate", "1.0", HFPingRate);
    SaveDoubleText(p + "LF Ping Rate", "1.0", LFPingRate);
    SaveInt(p + "Port 1 Transducer Index", 1, Port1TransducerIndex);
    SaveInt(p + "Port 2 Transducer Index", 1, Port2TransducerIndex);
    SaveInt(p + "STBD 1 Transducer Index", 1, Stbd1TransducerIndex);
    SaveInt(p + "STBD 2 Transducer Index", 1, Stbd2TransducerIndex);
    SaveDoubleText(p + "HF Range Delay", "0.0", HFRangeDelay);
    SaveDoubleText(p + "LF Range Delay", "0.0", LFRangeDelay);
}

CZellTowedSettingsReg::~CZellTowedSettingsReg() = default;

void CZellTowedSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    HFRange = LoadDoubleText(p + "HF Range", "5.0");
    LFRange = LoadDoubleText(p + "LF Range", "5.0");
    HFPingRate = LoadDoubleText(p + "HF Ping Rate", "1.0");
    LFPingRate = LoadDoubleText(p + "LF Ping Rate", "1.0");
    Port1TransducerIndex = LoadInt(p + "Port 1 Transducer Index", 1);
    Port2TransducerIndex = LoadInt(p + "Port 2 Transducer Index", 1);
    Stbd1TransducerIndex = LoadInt(p + "STBD 1 Transducer Index", 1);
    Stbd2TransducerIndex = LoadInt(p + "STBD 2 Transducer Index", 1);
    HFRangeDelay = LoadDoubleText(p + "HF Range Delay", "0.0");
    LFRangeDelay = LoadDoubleText(p + "LF Range Delay", "0.0");
}

void CZellTowedSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveDoubleText(p + "HF Range", "5.0", HFRange);
    SaveDoubleText(p + "LF Range", "5.0", LFRange);
    SaveDoubleText(p + "HF Ping Rate", "1.0", HFPingRate);
    SaveDoubleText(p + "LF Ping Rate", "1.0", LFPingRate);
    SaveInt(p + "Port 1 Transducer Index", 1, Port1TransducerIndex);
    SaveInt(p + "Port 2 Transducer Index", 1, Port2TransducerIndex);
    SaveInt(p + "STBD 1 Transducer Index", 1, Stbd1TransducerIndex);
    SaveInt(p + "STBD 2 Transducer Index", 1, Stbd2TransducerIndex);
    SaveDoubleText(p + "HF Range Delay", "0.0", HFRangeDelay);
    SaveDoubleText(p + "LF Range Delay", "0.0", LFRangeDelay);
}

CSonarResolutionSettingsReg::~CSonarResolutionSettingsReg() = default;

void CSonarResolutionSettingsReg::Load()
{
    const std::string r = Root();
    AcrossTrackResolution = LoadInt(r + "Across Track Resolution", 1024);
    UseMaxAlongTrackResolution = LoadFlag(r + "Use Maximum Along Track Resolution", 0);
    VirtualAcrossTrackResolution = LoadInt(r + "Virtual Across Track Resolution", 256);
}

void CSonarResolutionSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string r = Root();
    SaveInt(r + "Across Track Resolution", 1024, AcrossTrackResolution);
    SaveFlag(r + "Use Maximum Along Track Resolution", 0, UseMaxAlongTrackResolution);
    SaveInt(r + "Virtual Across Track Resolution", 256, VirtualAcrossTrackResolution);
}

// ---- view groups ----------------------------------------------------------------------

CImageAdjustmentSettingsReg::~CImageAdjustmentSettingsReg() = default;

void CImageAdjustmentSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    ViewRawData = LoadFlag(p + "View Raw Data", 0);
    SubSampleType = LoadInt(p + "Sub Sample Type", 0);
    ManualVideoGain = LoadFlag(p + "Manual Video Gain", 0);
    ColorScalesLocked = LoadFlag(p + "Color Scales Locked", 0);
    ManualTVG = LoadFlag(p + "Manual TVG", 0);
    ManualTVGSpreading = LoadIntText(p + "Manual TVG Spreading", "0");
    ManualTVGAbsorption = LoadIntText(p + "Manual TVG Absorption", "0");
    ManualTVGOffset = LoadIntText(p + "Manual TVG Offset", "0");
    LeftColorScaleMin = LoadDoubleText(p + "Left Color Scale Min", "0.0");
    LeftColorScaleMax = LoadDoubleText(p + "Left Color Scale Max", "1.0");
    LeftVideoGain = LoadIntText(p + "Left Video Gain", "0");
    RightColorScaleMin = LoadDoubleText(p + "Right Color Scale Min", "0.0");
    RightColorScaleMax = LoadDoubleText(p + "Right Color Scale Max", "1.0");
    RightVideoGain = LoadIntText(p + "Right Video gain", "0");
    Validate();
}

void CImageAdjustmentSettingsReg::Save()
{
    Validate();
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveFlag(p + "View Raw Data", 0, ViewRawData);
    SaveInt(p + "Sub Sample Type", 0, SubSampleType);
    SaveFlag(p + "Manual Video Gain", 0, ManualVideoGain);
    SaveFlag(p + "Color Scales Locked", 0, ColorScalesLocked);
    SaveFlag(p + "Manual TVG", 0, ManualTVG);
    SaveIntText(p + "Manual TVG Spreading", "0", ManualTVGSpreading);
    SaveIntText(p + "Manual TVG Absorption", "0", ManualTVGAbsorption);
    SaveIntText(p + "Manual TVG Offset", "0", ManualTVGOffset);
    SaveDoubleText(p + "Left Color Scale Min", "0.0", LeftColorScaleMin);
    SaveDoubleText(p + "Left Color Scale Max", "1.0", LeftColorScaleMax);
    SaveIntText(p + "Left Video Gain", "0", LeftVideoGain);
    SaveDoubleText(p + "Right Color Scale Min", "0.0", RightColorScaleMin);
    SaveDoubleText(p + "Right Color Scale Max", "1.0", RightColorScaleMax);
    SaveIntText(p + "Right Video gain", "0", RightVideoGain);
}

CPaletteSettingsReg::~CPaletteSettingsReg() = default;

void CPaletteSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    PaletteIndex = LoadInt(p + "Palette Index", 2);
    // Unlike every other flag, any non-zero number sets it.
    InvertPalette = LoadDword(p + "Invert Palette", 0) != 0;
}

void CPaletteSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveInt(p + "Palette Index", 2, PaletteIndex);
    SaveFlag(p + "Invert Palette", 0, InvertPalette);
}

CZoomSettingsReg::~CZoomSettingsReg() = default;

void CZoomSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    ZoomShape = LoadInt(p + "Zoom Shape", 1);
    ZoomSize = LoadInt(p + "Zoom Size", 300);
    ZoomMagnification = LoadInt(p + "Zoom Magnification", 25);
    SmoothingFactor = LoadHundredths(p + "Smoothing Factor", 150);
    Validate();
}

void CZoomSettingsReg::Save()
{
    Validate();
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveInt(p + "Zoom Shape", 1, ZoomShape);
    SaveInt(p + "Zoom Size", 300, ZoomSize);
    SaveInt(p + "Zoom Magnification", 25, ZoomMagnification);
    SaveHundredths(p + "Smoothing Factor", 150, SmoothingFactor);
}

CWaterfallFeatureSettingsReg::~CWaterfallFeatureSettingsReg() = default;

void CWaterfallFeatureSettingsReg::Load()
{
    const CWaterfallFeatureSettings defaults;
    const std::string& p = m_registryPath;
    DrawPercentLines = LoadFlag(p + "Draw Percent Lines", defaults.DrawPercentLines ? 1 : 0);
    SpeedOverGroundCorrection = LoadFlag(p + "Speed Over Ground Correction", defaults.SpeedOverGroundCorrection ? 1 : 0);
    // Read like the others, but slant-range correction always starts off.
    LoadFlag(p + "Slant Range Correction", defaults.SlantRangeCorrection ? 1 : 0);
    SlantRangeCorrection = false;
    DrawDataEvents = LoadFlag(p + "Draw Data Events", defaults.DrawDataEvents ? 1 : 0);
    SyncWithMaster = LoadFlag(p + "Sync With Master", defaults.SyncWithMaster ? 1 : 0);
    ViewChannels = LoadInt(p + "View Channels", static_cast<DWORD>(defaults.ViewChannels));
    JumpToNewMarkerEvent = LoadFlag(p + "JumpToNewMarkerEvent", defaults.JumpToNewMarkerEvent ? 1 : 0);
}

void CWaterfallFeatureSettingsReg::Save()
{
    const CWaterfallFeatureSettings defaults;
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveFlag(p + "Draw Percent Lines", defaults.DrawPercentLines ? 1 : 0, DrawPercentLines);
    SaveFlag(p + "Speed Over Ground Correction", defaults.SpeedOverGroundCorrection ? 1 : 0, SpeedOverGroundCorrection);
    SaveFlag(p + "Slant Range Correction", defaults.SlantRangeCorrection ? 1 : 0, SlantRangeCorrection);
    SaveFlag(p + "Draw Data Events", defaults.DrawDataEvents ? 1 : 0, DrawDataEvents);
    SaveFlag(p + "Sync With Master", defaults.SyncWithMaster ? 1 : 0, SyncWithMaster);
    SaveInt(p + "View Channels", static_cast<DWORD>(defaults.ViewChannels), ViewChannels);
    SaveFlag(p + "JumpToNewMarkerEvent", defaults.JumpToNewMarkerEvent ? 1 : 0, JumpToNewMarkerEvent);
}

// ---- other groups ---------------------------------------------------------------------

CPlotterSettingsReg::~CPlotterSettingsReg() = default;

void CPlotterSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    const std::string enc = p + "ENC Chart Configuration\\";
    double latitude = LoadDoubleText(p + "Center Latitude", "0.00");
    double longitude = LoadDoubleText(p + "Center Longitude", "0.00");
    Range = LoadDoubleText(p + "Range", "1609.344");
    CoverageHistory = LoadInt(p + "Coverage History", 600);
    AutoCenter = LoadFlag(p + "Auto Center", 1);
    DrawLatLongGrid = LoadFlag(p + "Draw Lat/Long Grid", 1);
    DrawLatLongLabels = LoadFlag(p + "Draw Lat/Long Labels", 1);
    DrawBoatIcon = LoadFlag(p + "Draw Boat Icon", 1);
    PlotterChart = LoadInt(p + "Plotter Chart", 2);
    DrawSwath = LoadFlag(p + "Draw Swath", 1);
    {
        CRegistryDword bearing(p + "Draw Map Bearing Line", 1, false);
        DrawMapBearingLine = static_cast<DWORD>(bearing) == 1;
    }
    ShowSimplifiedChart = LoadFlag(enc + "Show Simplified Chart", 0);
    ShowDepthSoundings = LoadFlag(enc + "Show Depth Soundings", 1);
    ShowLights = LoadFlag(enc + "Show Lights", 1);
    ShowImportantText = LoadFlag(enc + "Show Important Text", 1);
    ShowOtherText = LoadFlag(enc + "Show Other Text", 0);
    SafetyDepth = LoadDoubleText(enc + "Safety Depth", "5.0");
    ShallowContour = LoadDoubleText(enc + "Shallow Contour", "2.0");
    SafetyContour = LoadDoubleText(enc + "Safety Contour", "20.0");
    DeepContour = LoadDoubleText(enc + "Deep Contour", "30.0");
    SetCenter(CLocation(latitude, longitude));
}

void CPlotterSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    const std::string enc = p + "ENC Chart Configuration\\";
    CLocation center = GetCenter();
    SaveDoubleText(p + "Center Latitude", "0.00", center.GetLatitude());
    SaveDoubleText(p + "Center Longitude", "0.00", center.GetLongitude());
    SaveDoubleText(p + "Range", "1609.344", Range);
    SaveInt(p + "Coverage History", 600, CoverageHistory);
    SaveFlag(p + "Auto Center", 1, AutoCenter);
    SaveFlag(p + "Draw Lat/Long Grid", 1, DrawLatLongGrid);
    SaveFlag(p + "Draw Lat/Long Labels", 1, DrawLatLongLabels);
    SaveFlag(p + "Draw Boat Icon", 1, DrawBoatIcon);
    SaveInt(p + "Plotter Chart", 2, PlotterChart);
    SaveFlag(p + "Draw Swath", 1, DrawSwath);
    {
        // The one unforced value: written when it differs from what is stored, or when
        // nothing is stored yet.
        CRegistryDword bearing(p + "Draw Map Bearing Line", 1, false);
        bearing = DrawMapBearingLine ? 1 : 0;
    }
    SaveFlag(enc + "Show Simplified Chart", 0, ShowSimplifiedChart);
    SaveFlag(enc + "Show Depth Soundings", 1, ShowDepthSoundings);
    SaveFlag(enc + "Show Lights", 1, ShowLights);
    SaveFlag(enc + "Show Important Text", 1, ShowImportantText);
    SaveFlag(enc + "Show Other Text", 0, ShowOtherText);
    SaveDoubleText(enc + "Safety Depth", "5.0", SafetyDepth);
    SaveDoubleText(enc + "Shallow Contour", "2.0", ShallowContour);
    SaveDoubleText(enc + "Safety Contour", "20.0", SafetyContour);
    SaveDoubleText(enc + "Deep Contour", "30.0", DeepContour);
}

CUnitSettingsReg::~CUnitSettingsReg() = default;

namespace {

// A stored display unit that its quantity does not know gives the registry default.
int LoadUnit(const std::string& key, int quantity, int def)
{
    DWORD stored = LoadDword(key, static_cast<DWORD>(def));
    if (stored > static_cast<DWORD>(INT_MAX) || !CUnitConverter::IsUnitOfQuantity(quantity, static_cast<int>(stored)))
        return def;
    return static_cast<int>(stored);
}

} // namespace

void CUnitSettingsReg::Load()
{
    const std::string r = Root();
    SetDistanceDisplayUnit(LoadUnit(r + "Long Range Units", UNIT_QUANTITY_DISTANCE, UNIT_MILES));
    SetLengthDisplayUnit(LoadUnit(r + "Short Range Units", UNIT_QUANTITY_LENGTH, UNIT_FEET));
    SetDepthDisplayUnit(LoadUnit(r + "Depth Units", UNIT_QUANTITY_DEPTH, UNIT_FEET));
    SetSpeedDisplayUnit(LoadUnit(r + "Velocity Units", UNIT_QUANTITY_SPEED, UNIT_KNOTS));
    SetLocationType(LoadInt(r + "Location Type", 1));
    SetLocationDigits(LoadInt(r + "Location Significant Digits", 4));
}

void CUnitSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string r = Root();
    SaveInt(r + "Long Range Units", UNIT_MILES, GetDistanceDisplayUnit());
    SaveInt(r + "Short Range Units", UNIT_FEET, GetLengthDisplayUnit());
    SaveInt(r + "Depth Units", UNIT_FEET, GetDepthDisplayUnit());
    SaveInt(r + "Velocity Units", UNIT_KNOTS, GetSpeedDisplayUnit());
    SaveInt(r + "Location Type", 1, GetLocationType());
    SaveInt(r + "Location Significant Digits", 4, GetLocationDigits());
}

CApplicationSettingsReg::~CApplicationSettingsReg() = default;

void CApplicationSettingsReg::Load()
{
    LargeToolbarButtons = LoadFlag(m_registryPath + "Large Toolbar Buttons", 0);
}

void CApplicationSettingsReg::Save()
{
    platform::RegistryBatch batch;
    SaveFlag(m_registryPath + "Large Toolbar Buttons", 0, LargeToolbarButtons);
}

CAlarmsSettingsReg::~CAlarmsSettingsReg() = default;

void CAlarmsSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    SystemConfiguration = LoadDoubleWhole(p + "System Configuration", 2);
    DepthWarning = LoadDoubleWhole(p + "Depth Warning", 0);
    DepthAlarm = LoadDoubleWhole(p + "Depth Alarm", 0);
    AltitudeWarning = LoadDoubleWhole(p + "Altitude Warning", 0);
    AltitudeAlarm = LoadDoubleWhole(p + "Altitude Alarm", 0);
    RollAlarm = LoadDoubleWhole(p + "Roll Alarm", 0);
    PitchAlarm = LoadDoubleWhole(p + "Pitch Alarm", 0);
    AlarmDefaults = LoadDoubleWhole(p + "Alarm Defualts", 0);
}

void CAlarmsSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveDoubleWhole(p + "System Configuration", 2, SystemConfiguration);
    SaveDoubleWhole(p + "Depth Warning", 0, DepthWarning);
    SaveDoubleWhole(p + "Depth Alarm", 0, DepthAlarm);
    SaveDoubleWhole(p + "Altitude Warning", 0, AltitudeWarning);
    SaveDoubleWhole(p + "Altitude Alarm", 0, AltitudeAlarm);
    SaveDoubleWhole(p + "Roll Alarm", 0, RollAlarm);
    SaveDoubleWhole(p + "Pitch Alarm", 0, PitchAlarm);
    SaveDoubleWhole(p + "Alarm Defualts", 0, AlarmDefaults);
}

CClipSettingsReg::~CClipSettingsReg() = default;

namespace {

struct ClipValue {
    const char* name;
    double CClipSettings::*member;
};

constexpr ClipValue kClipValues[] = {
    {"Start Hours", &CClipSettings::StartHours},
    {"Start Minutes", &CClipSettings::StartMinutes},
    {"Start Seconds", &CClipSettings::StartSeconds},
    {"End Hours", &CClipSettings::EndHours},
    {"End Minutes", &CClipSettings::EndMinutes},
    {"End Seconds", &CClipSettings::EndSeconds},
    {"Length Hours", &CClipSettings::LengthHours},
    {"Length Minutes", &CClipSettings::LengthMinutes},
    {"Length Seconds", &CClipSettings::LengthSeconds},
    {"Calculated Start", &CClipSettings::CalculatedStart},
    {"Calculated End", &CClipSettings::CalculatedEnd},
};

} // namespace

void CClipSettingsReg::Load()
{
    const std::string r = Root();
    for (const ClipValue& v : kClipValues)
        this->*v.member = LoadDoubleWhole(r + v.name, 0);
}

void CClipSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string r = Root();
    for (const ClipValue& v : kClipValues)
        SaveDoubleWhole(r + v.name, 0, this->*v.member);
}

CDataOutputSettingsReg::CDataOutputSettingsReg()
{
    m_registryPath += "DataOutput\\";
    Reset();
}

CDataOutputSettingsReg::~CDataOutputSettingsReg() = default;

void CDataOutputSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    Enable = LoadFlag(p + "Enable", 0);
    DestIPAddr = LoadText(p + "Dest IP Addr", "127.255.255.255");
    DestPort = LoadInt(p + "Dest Port", 1409);
    IncludeSonarData = LoadFlag(p + "Include Sonar Data", 0);
    IncludeNavData = LoadFlag(p + "Include Nav Data", 1);
    IncludeFathoData = LoadFlag(p + "Include Fatho Data", 1);
    IncludeNMEAData = LoadFlag(p + "Include NMEA Data", 1);
    IncludeOrientationData = LoadFlag(p + "Include Orientation Data", 1);
    IncludeMagData = LoadFlag(p + "Include Mag Data", 0);
    IncludeCustomData = LoadFlag(p + "Include Custom Data", 0);
}

void CDataOutputSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveFlag(p + "Enable", 0, Enable);
    SaveText(p + "Dest IP Addr", "127.255.255.255", DestIPAddr);
    SaveInt(p + "Dest Port", 1409, DestPort);
    SaveFlag(p + "Include Sonar Data", 0, IncludeSonarData);
    SaveFlag(p + "Include Nav Data", 1, IncludeNavData);
    SaveFlag(p + "Include Fatho Data", 1, IncludeFathoData);
    SaveFlag(p + "Include NMEA Data", 1, IncludeNMEAData);
    SaveFlag(p + "Include Orientation Data", 1, IncludeOrientationData);
    SaveFlag(p + "Include Mag Data", 0, IncludeMagData);
    SaveFlag(p + "Include Custom Data", 0, IncludeCustomData);
}

CMagnetometerSettingsReg::~CMagnetometerSettingsReg() = default;

void CMagnetometerSettingsReg::Load()
{
    const std::string& p = m_registryPath;
    std::string portName = LoadText(p + "PortName", "");
    DWORD port = LoadDword(p + "Port", 0);
    int baud = LoadInt(p + "Baud", 0);
    int type = LoadInt(p + "Mag Type", 0);
    // The older form stored only the port number.
    if (port != 0 && portName.empty())
        portName = platform::Format("COM%lu", static_cast<unsigned long>(port));
    PortName = portName;
    Baud = baud;
    MagType = type;
}

void CMagnetometerSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    SaveText(p + "PortName", "", PortName);
    SaveInt(p + "Baud", 0, Baud);
    SaveInt(p + "Mag Type", 0, MagType);
}
