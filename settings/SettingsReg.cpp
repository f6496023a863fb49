/*
 * Loads settings groups from the registry and saves them back. Load and Save mostly hand the group
 * and a key prefix to LoadGroup or SaveGroup, which run the group's Exchange function with a
 * Loader or a Saver; these call the storage helpers, which put a value through a short-lived
 * CRegistryDword or CRegistryString. Plotter and unit settings travel through local numbers, while
 * the application, clip and magnetometer groups call the helpers directly. The prefix is
 * m_registryPath or the product key itself, so a path of its own must be set before Load.
 */
#include "settings/SettingsReg.h"

#include "platform/Format.h"
#include "platform/Registry.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryString.h"

#include <climits>
#include <cmath>
#include <cstdlib>

// View 0 has its subkey directly below the product key; other numbers share the one below
// SlaveView. The trailing backslash is needed because value names are appended as they are.
std::string PaletteRegistryPath(int view)
{
    return RegistryPath(view ? "SlaveView\\Palette Settings\\" : "Palette Settings\\");
}

std::string ImageAdjustmentRegistryPath(int view)
{
    return RegistryPath(view ? "SlaveView\\Image Adjustment Settings\\" : "Image Adjustment Settings\\");
}

std::string AltitudeSourceRegistryPath()
{
    return RegistryPath("Altitude Source\\");
}

namespace {

// ---- storage forms ------------------------------------------------------------------
// Every value goes through a forced registry value object made with the full key and the
// value's registry default. Numbers are written and read with the C locale's rules.

DWORD LoadDword(const std::string& key, DWORD def)
{
    // The constructor reads once and the forced conversion reads again; def comes back when
    // nothing is stored.
    CRegistryDword value(key, def, true);
    return value;
}

void SaveDword(const std::string& key, DWORD def, DWORD v)
{
    // Being forced, the object writes even when v equals the stored number, so saving a default
    // puts it into the registry too.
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
    // A negative number survives the round trip: -1 is stored as 4294967295 and comes back as -1.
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
    // Where long is wider than int, a text such as "3000000000" would not fit the cast; it gives
    // INT_MAX instead. Where both have 32 bits, strtol has already stopped at the same limits.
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
    // Six decimals are kept: 1609.344 is stored as "1609.344000", and 0.0000001 comes back as 0.
    SaveText(key, def, platform::Format("%f", v));
}

// Clamped into the DWORD's range, then truncated toward zero.
DWORD ToDword(double v)
{
    // Written as a negated test so that NaN, which fails each comparison, also gives 0 and never
    // reaches the cast.
    if (!(v > 0.0))
        return 0;
    // Converting a double beyond the target's range is undefined, so large values stop at the
    // DWORD's maximum.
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
    // Fractions and signs are lost: 2.75 is stored as 2 and -3 as 0.
    SaveDword(key, def, ToDword(v));
}

float LoadHundredths(const std::string& key, DWORD def)
{
    // A stored 150 gives 1.5.
    return static_cast<float>(LoadDword(key, def) / 100.0);
}

// Rounded, so that 1.15 is kept as 115 and not 114.
void SaveHundredths(const std::string& key, DWORD def, float v)
{
    // As a float 1.15 is slightly less than 1.15, so the product falls just short of 115 and
    // truncation alone would give 114. Negative values are stored as 0.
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

// Load and Save do nothing here, so a group that overrides neither can still be called.
void CSettingsReg::Save() {}

void CSettingsReg::Load() {}

void CSettingsReg::SetRegistryPath(const std::string& path)
{
    // Taken as given, and nothing is reloaded. The path must end in a backslash: "X\" with "Range"
    // names the value Range in X, but "X" would give a value called "XRange".
    m_registryPath = path;
}

// ---- exchange -------------------------------------------------------------------------
// Each group names its values once, in one exchange function; Load walks it with a Loader
// and Save with a Saver, so the two can never disagree on a name, default, form or order.

namespace {

// Has the same method names and argument order as Saver, because the Exchange templates are
// compiled against both. Here v is a reference to the member, which is overwritten even when the
// value is missing, then with the default.
struct Loader {
    void DoubleText(const std::string& key, const char* def, double& v) { v = LoadDoubleText(key, def); }
    void IntText(const std::string& key, const char* def, int& v) { v = LoadIntText(key, def); }
    void Int(const std::string& key, DWORD def, int& v) { v = LoadInt(key, def); }
    void Flag(const std::string& key, DWORD def, bool& v) { v = LoadFlag(key, def); }
    // Any non-zero number sets it; written as a plain flag.
    void NonZeroFlag(const std::string& key, DWORD def, bool& v) { v = LoadDword(key, def) != 0; }
    void DoubleWhole(const std::string& key, DWORD def, double& v) { v = LoadDoubleWhole(key, def); }
    void Hundredths(const std::string& key, DWORD def, float& v) { v = LoadHundredths(key, def); }
    void Text(const std::string& key, const std::string& def, std::string& v) { v = LoadText(key, def); }
    // A display unit its quantity does not know gives the registry default.
    void Unit(const std::string& key, int quantity, int def, int& v)
    {
        // Checked while still unsigned: a number above INT_MAX would turn negative in the cast
        // before IsUnitOfQuantity saw it.
        DWORD stored = LoadDword(key, static_cast<DWORD>(def));
        if (stored > static_cast<DWORD>(INT_MAX) || !CUnitConverter::IsUnitOfQuantity(quantity, static_cast<int>(stored)))
            v = def;
        else
            v = static_cast<int>(stored);
    }
    // Unforced: written only when it differs from what is stored, or nothing is stored yet.
    void UnforcedFlag(const std::string& key, DWORD def, bool& v)
    {
        // The object is new on each call, so the value still comes from the registry; unforced, it
        // just spares the second read when a value was found.
        CRegistryDword value(key, def, false);
        v = static_cast<DWORD>(value) == 1;
    }
};

// Takes its values by copy or const reference, so walking a group with a Saver leaves the group
// unchanged.
struct Saver {
    void DoubleText(const std::string& key, const char* def, double v) { SaveDoubleText(key, def, v); }
    void IntText(const std::string& key, const char* def, int v) { SaveIntText(key, def, v); }
    void Int(const std::string& key, DWORD def, int v) { SaveInt(key, def, v); }
    void Flag(const std::string& key, DWORD def, bool v) { SaveFlag(key, def, v); }
    void NonZeroFlag(const std::string& key, DWORD def, bool v) { SaveFlag(key, def, v); }
    void DoubleWhole(const std::string& key, DWORD def, double v) { SaveDoubleWhole(key, def, v); }
    void Hundredths(const std::string& key, DWORD def, float v) { SaveHundredths(key, def, v); }
    void Text(const std::string& key, const std::string& def, const std::string& v) { SaveText(key, def, v); }
    // The quantity is not needed for writing. The unit is stored unchecked, and Loader::Unit does
    // the checking on the way back.
    void Unit(const std::string& key, int, int def, int v) { SaveInt(key, static_cast<DWORD>(def), v); }
    void UnforcedFlag(const std::string& key, DWORD def, bool v)
    {
        CRegistryDword value(key, def, false);
        // The comparison is with the raw DWORD, not with the flag it was read as: a stored 2 loads
        // as false, and saving false still replaces it with 0.
        value = v ? 1 : 0;
    }
};

// The dual-frequency values both sonar groups store, in this order.
template <class Io, class Group>
void ExchangeDualFrequency(Io& io, Group& s, const std::string& p)
{
    // Only the prefix p separates the two groups: given the same registry path, they would read
    // and write the same values.
    io.DoubleText(p + "HF Range", "5.0", s.HFRange);
    io.DoubleText(p + "LF Range", "5.0", s.LFRange);
    io.DoubleText(p + "HF Ping Rate", "1.0", s.HFPingRate);
    io.DoubleText(p + "LF Ping Rate", "1.0", s.LFPingRate);
    io.Int(p + "Port 1 Transducer Index", 1, s.Port1TransducerIndex);
    io.Int(p + "Port 2 Transducer Index", 1, s.Port2TransducerIndex);
    io.Int(p + "STBD 1 Transducer Index", 1, s.Stbd1TransducerIndex);
    io.Int(p + "STBD 2 Transducer Index", 1, s.Stbd2TransducerIndex);
    io.DoubleText(p + "HF Range Delay", "0.0", s.HFRangeDelay);
    io.DoubleText(p + "LF Range Delay", "0.0", s.LFRangeDelay);
}

// In the Exchange functions, the value name and the storage form together are the stored format.
// Renaming a value, or moving it from text to DWORD, cuts it off from what earlier runs saved.
template <class Io>
void Exchange(Io& io, CSonarSettings& s, const std::string& p)
{
    io.DoubleText(p + "Range", "5.0", s.Range);
    io.DoubleText(p + "Range Delay", "0.0", s.RangeDelay);
    io.DoubleText(p + "Ping Rate", "1.0", s.PingRate);
    io.Int(p + "Left Transducer Index", 1, s.LeftTransducerIndex);
    io.Int(p + "Right Transducer Index", 1, s.RightTransducerIndex);
    // Shared with CZellTowedSettings, so a value added there appears in both groups.
    ExchangeDualFrequency(io, s, p);
}

template <class Io>
void Exchange(Io& io, CZellTowedSettings& s, const std::string& p)
{
    ExchangeDualFrequency(io, s, p);
}

template <class Io>
void Exchange(Io& io, CSonarResolutionSettings& s, const std::string& r)
{
    // r is the product key itself, so these names lie beside its subkeys and must differ from the
    // other values kept there, such as the units and clip times.
    io.Int(r + "Across Track Resolution", 1024, s.AcrossTrackResolution);
    io.Flag(r + "Use Maximum Along Track Resolution", 0, s.UseMaxAlongTrackResolution);
    io.Int(r + "Virtual Across Track Resolution", 256, s.VirtualAcrossTrackResolution);
}

template <class Io>
void Exchange(Io& io, CImageAdjustmentSettings& s, const std::string& p)
{
    io.Flag(p + "View Raw Data", 0, s.ViewRawData);
    io.Int(p + "Sub Sample Type", 0, s.SubSampleType);
    io.Flag(p + "Manual Video Gain", 0, s.ManualVideoGain);
    io.Flag(p + "Color Scales Locked", 0, s.ColorScalesLocked);
    io.Flag(p + "Manual TVG", 0, s.ManualTVG);
    // Whole numbers, but kept as decimal text, unlike the sub-sample type above: -6 is stored as
    // "-6".
    io.IntText(p + "Manual TVG Spreading", "0", s.ManualTVGSpreading);
    io.IntText(p + "Manual TVG Absorption", "0", s.ManualTVGAbsorption);
    io.IntText(p + "Manual TVG Offset", "0", s.ManualTVGOffset);
    io.DoubleText(p + "Left Color Scale Min", "0.0", s.LeftColorScaleMin);
    io.DoubleText(p + "Left Color Scale Max", "1.0", s.LeftColorScaleMax);
    io.IntText(p + "Left Video Gain", "0", s.LeftVideoGain);
    io.DoubleText(p + "Right Color Scale Min", "0.0", s.RightColorScaleMin);
    io.DoubleText(p + "Right Color Scale Max", "1.0", s.RightColorScaleMax);
    io.IntText(p + "Right Video gain", "0", s.RightVideoGain);
}

template <class Io>
void Exchange(Io& io, CPaletteSettings& s, const std::string& p)
{
    // The registry default repeats the 2 that CPaletteSettings::Reset sets; a change to one needs
    // the same change in the other.
    io.Int(p + "Palette Index", 2, s.PaletteIndex);
    // Unlike every other flag, any non-zero number sets it.
    io.NonZeroFlag(p + "Invert Palette", 0, s.InvertPalette);
}

template <class Io>
void Exchange(Io& io, CZoomSettings& s, const std::string& p)
{
    io.Int(p + "Zoom Shape", 1, s.ZoomShape);
    io.Int(p + "Zoom Size", 300, s.ZoomSize);
    io.Int(p + "Zoom Magnification", 25, s.ZoomMagnification);
    // The default is in hundredths too: 150 means a factor of 1.5.
    io.Hundredths(p + "Smoothing Factor", 150, s.SmoothingFactor);
}

template <class Io>
void Exchange(Io& io, CAltitudeSourceSettings& s, const std::string& p)
{
    io.Int(p + "Altitude Source", 0, s.Source);
    io.Int(p + "Bottom Track Sensitivity", 50, s.Sensitivity);
    // Kept as text so that the fraction survives; the whole-number form would store 0.5 as 0.
    io.DoubleText(p + "Bottom Track Blanking", "0.5", s.Blanking);
    io.DoubleText(p + "Bottom Track Least Altitude", "1.0", s.LeastAltitude);
}

template <class Io>
void Exchange(Io& io, CSurveyLinesSettings& s, const std::string& p)
{
    // Lengths and the heading are texts with six decimals, while Coverage is a plain DWORD.
    io.DoubleText(p + "Allowed Cross Track", "10.0", s.AllowedCrossTrack);
    io.Int(p + "Coverage", 100, s.Coverage);
    io.Flag(p + "Spacing From Range", 0, s.SpacingFromRange);
    io.DoubleText(p + "Spacing", "50.0", s.Spacing);
    io.DoubleText(p + "Heading", "0.0", s.Heading);
    io.DoubleText(p + "Run In", "0.0", s.RunIn);
    io.DoubleText(p + "Run Out", "0.0", s.RunOut);
    io.Text(p + "Prefix", "L", s.Prefix);
    io.Flag(p + "Area From File", 0, s.AreaFromFile);
    io.Text(p + "Area Corners", "", s.AreaCorners);
    io.Text(p + "Area File", "", s.AreaFile);
}

template <class Io>
void Exchange(Io& io, CWaterfallFeatureSettings& s, const std::string& p)
{
    // The registry defaults come from a freshly built group, so a default changed in its
    // constructor applies here without a second edit. Only the value names are fixed in this
    // function.
    const CWaterfallFeatureSettings defaults;
    io.Flag(p + "Draw Percent Lines", defaults.DrawPercentLines ? 1 : 0, s.DrawPercentLines);
    io.Flag(p + "Speed Over Ground Correction", defaults.SpeedOverGroundCorrection ? 1 : 0, s.SpeedOverGroundCorrection);
    io.Flag(p + "Slant Range Correction", defaults.SlantRangeCorrection ? 1 : 0, s.SlantRangeCorrection);
    io.Flag(p + "Draw Data Events", defaults.DrawDataEvents ? 1 : 0, s.DrawDataEvents);
    io.Flag(p + "Sync With Master", defaults.SyncWithMaster ? 1 : 0, s.SyncWithMaster);
    io.Int(p + "View Channels", static_cast<DWORD>(defaults.ViewChannels), s.ViewChannels);
    io.Flag(p + "JumpToNewMarkerEvent", defaults.JumpToNewMarkerEvent ? 1 : 0, s.JumpToNewMarkerEvent);
    io.Flag(p + "Draw Bottom Line", defaults.DrawBottomLine ? 1 : 0, s.DrawBottomLine);
}

// The centre goes through its own pair of numbers: the group keeps it as a location.
template <class Io>
void Exchange(Io& io, CPlotterSettings& s, const std::string& p, double& latitude, double& longitude)
{
    // The chart display values go one subkey deeper, and the trailing backslash lets names be
    // appended as with p.
    const std::string enc = p + "ENC Chart Configuration\\";
    io.DoubleText(p + "Center Latitude", "0.00", latitude);
    io.DoubleText(p + "Center Longitude", "0.00", longitude);
    // These defaults apply on Load when a value is missing, replacing what Reset set: Range
    // becomes 1609.344 instead of 1.0, and Coverage History 600 instead of 3600.
    io.DoubleText(p + "Range", "1609.344", s.Range);
    io.Int(p + "Coverage History", 600, s.CoverageHistory);
    io.Flag(p + "Auto Center", 1, s.AutoCenter);
    // Only a backslash splits a key, so the slash stays part of the value name.
    io.Flag(p + "Draw Lat/Long Grid", 1, s.DrawLatLongGrid);
    io.Flag(p + "Draw Lat/Long Labels", 1, s.DrawLatLongLabels);
    io.Flag(p + "Draw Boat Icon", 1, s.DrawBoatIcon);
    // 2 is PLOTTER_CHART_STANDARD, so a registry without this value selects that chart although
    // Reset sets PLOTTER_CHART_NONE.
    io.Int(p + "Plotter Chart", 2, s.PlotterChart);
    io.Flag(p + "Draw Swath", 1, s.DrawSwath);
    // Goes through an unforced object: saving an unchanged flag leaves the registry untouched,
    // while the other flags are rewritten each time.
    io.UnforcedFlag(p + "Draw Map Bearing Line", 1, s.DrawMapBearingLine);
    io.Flag(p + "Draw Mosaic", 0, s.DrawMosaic);
    io.Int(p + "Mosaic Opacity", 70, s.MosaicOpacity);
    io.Flag(enc + "Show Simplified Chart", 0, s.ShowSimplifiedChart);
    io.Flag(enc + "Show Depth Soundings", 1, s.ShowDepthSoundings);
    io.Flag(enc + "Show Lights", 1, s.ShowLights);
    io.Flag(enc + "Show Important Text", 1, s.ShowImportantText);
    io.Flag(enc + "Show Other Text", 0, s.ShowOtherText);
    io.DoubleText(enc + "Safety Depth", "5.0", s.SafetyDepth);
    io.DoubleText(enc + "Shallow Contour", "2.0", s.ShallowContour);
    io.DoubleText(enc + "Safety Contour", "20.0", s.SafetyContour);
    io.DoubleText(enc + "Deep Contour", "30.0", s.DeepContour);
    // Not one of the chart engine's values: kept in a key of its own beside them.
    io.Text(p + "Charts\\Chart Folder", "", s.ChartFolder);
}

// The unit group keeps its values behind setters that clamp, so they travel as plain numbers.
struct UnitValues {
    // Plain ints in the order that CUnitSettingsReg::Save fills them.
    int distance;
    int length;
    int depth;
    int speed;
    int locationType;
    int locationDigits;
};

template <class Io>
void Exchange(Io& io, UnitValues& u, const std::string& r)
{
    // The default serves twice: for a missing value and for a stored unit that does not belong to
    // the quantity, such as a speed unit under this name.
    io.Unit(r + "Long Range Units", UNIT_QUANTITY_DISTANCE, UNIT_MILES, u.distance);
    io.Unit(r + "Short Range Units", UNIT_QUANTITY_LENGTH, UNIT_FEET, u.length);
    io.Unit(r + "Depth Units", UNIT_QUANTITY_DEPTH, UNIT_FEET, u.depth);
    io.Unit(r + "Velocity Units", UNIT_QUANTITY_SPEED, UNIT_KNOTS, u.speed);
    // Not units, so they are loaded without a check; the setters in CUnitSettingsReg::Load clamp
    // them.
    io.Int(r + "Location Type", 1, u.locationType);
    io.Int(r + "Location Significant Digits", 4, u.locationDigits);
}

template <class Io>
void Exchange(Io& io, CAlarmsSettings& s, const std::string& p)
{
    // Doubles in the group but whole numbers in the registry: a depth alarm of 7.9 comes back as
    // 7, and a negative one as 0.
    io.DoubleWhole(p + "System Configuration", 2, s.SystemConfiguration);
    io.DoubleWhole(p + "Depth Warning", 0, s.DepthWarning);
    io.DoubleWhole(p + "Depth Alarm", 0, s.DepthAlarm);
    io.DoubleWhole(p + "Altitude Warning", 0, s.AltitudeWarning);
    io.DoubleWhole(p + "Altitude Alarm", 0, s.AltitudeAlarm);
    io.DoubleWhole(p + "Roll Alarm", 0, s.RollAlarm);
    io.DoubleWhole(p + "Pitch Alarm", 0, s.PitchAlarm);
    io.DoubleWhole(p + "Alarm Defualts", 0, s.AlarmDefaults);
}

template <class Io>
void Exchange(Io& io, CDataOutputSettings& s, const std::string& p)
{
    // With nothing stored, Enable is off while the nav, fatho, NMEA and orientation flags are
    // already on.
    io.Flag(p + "Enable", 0, s.Enable);
    io.Text(p + "Dest IP Addr", "127.255.255.255", s.DestIPAddr);
    io.Int(p + "Dest Port", 1409, s.DestPort);
    io.Flag(p + "Include Sonar Data", 0, s.IncludeSonarData);
    io.Flag(p + "Include Nav Data", 1, s.IncludeNavData);
    io.Flag(p + "Include Fatho Data", 1, s.IncludeFathoData);
    io.Flag(p + "Include NMEA Data", 1, s.IncludeNMEAData);
    io.Flag(p + "Include Orientation Data", 1, s.IncludeOrientationData);
    io.Flag(p + "Include Mag Data", 0, s.IncludeMagData);
    io.Flag(p + "Include Custom Data", 0, s.IncludeCustomData);
}

// The overload of Exchange is chosen by Group. Callers name the plain settings class, so the
// derived registry class is passed as its base.
template <class Group>
void LoadGroup(Group& s, const std::string& p)
{
    Loader io;
    Exchange(io, s, p);
}

// s is not const because Exchange takes a plain reference that also serves the Loader.
template <class Group>
void SaveGroup(Group& s, const std::string& p)
{
    // Declared first and so destroyed last: the batch spans the writes of the whole group.
    platform::RegistryBatch batch;
    Saver io;
    Exchange(io, s, p);
}

} // namespace

// ---- sonar groups ---------------------------------------------------------------------

CSonarSettingsReg::~CSonarSettingsReg() = default;

void CSonarSettingsReg::Load()
{
    LoadGroup<CSonarSettings>(*this, m_registryPath);
}

void CSonarSettingsReg::Save()
{
    SaveGroup<CSonarSettings>(*this, m_registryPath);
}

CZellTowedSettingsReg::~CZellTowedSettingsReg() = default;

void CZellTowedSettingsReg::Load()
{
    LoadGroup<CZellTowedSettings>(*this, m_registryPath);
}

void CZellTowedSettingsReg::Save()
{
    SaveGroup<CZellTowedSettings>(*this, m_registryPath);
}

CSonarResolutionSettingsReg::~CSonarResolutionSettingsReg() = default;

void CSonarResolutionSettingsReg::Load()
{
    // Uses the product key whatever m_registryPath says, so SetRegistryPath does not move these
    // values. Save has to use the same root.
    LoadGroup<CSonarResolutionSettings>(*this, Root());
}

void CSonarResolutionSettingsReg::Save()
{
    SaveGroup<CSonarResolutionSettings>(*this, Root());
}

// ---- view groups ----------------------------------------------------------------------

CImageAdjustmentSettingsReg::~CImageAdjustmentSettingsReg() = default;

void CImageAdjustmentSettingsReg::Load()
{
    LoadGroup<CImageAdjustmentSettings>(*this, m_registryPath);
    // The registry can hold numbers the program never wrote, so Validate runs once the members are
    // filled; before that it would look at values about to be replaced.
    Validate();
}

void CImageAdjustmentSettingsReg::Save()
{
    // Comes before the write, so that the registry receives the members as Validate leaves them.
    Validate();
    SaveGroup<CImageAdjustmentSettings>(*this, m_registryPath);
}

CPaletteSettingsReg::~CPaletteSettingsReg() = default;

void CPaletteSettingsReg::Load()
{
    LoadGroup<CPaletteSettings>(*this, m_registryPath);
}

void CPaletteSettingsReg::Save()
{
    SaveGroup<CPaletteSettings>(*this, m_registryPath);
}

CZoomSettingsReg::~CZoomSettingsReg() = default;

void CZoomSettingsReg::Load()
{
    LoadGroup<CZoomSettings>(*this, m_registryPath);
    // Runs last, on the zoom numbers just read, since Exchange stores them unchecked.
    Validate();
}

void CZoomSettingsReg::Save()
{
    Validate();
    SaveGroup<CZoomSettings>(*this, m_registryPath);
}

CWaterfallFeatureSettingsReg::~CWaterfallFeatureSettingsReg() = default;

void CWaterfallFeatureSettingsReg::Load()
{
    LoadGroup<CWaterfallFeatureSettings>(*this, m_registryPath);
    // Read like the others, but slant-range correction always starts off.
    SlantRangeCorrection = false;
}

void CWaterfallFeatureSettingsReg::Save()
{
    // Slant-range correction is written with its current state, though Load sets the member to
    // false whatever is stored.
    SaveGroup<CWaterfallFeatureSettings>(*this, m_registryPath);
}

// ---- other groups ---------------------------------------------------------------------

CPlotterSettingsReg::~CPlotterSettingsReg() = default;

void CPlotterSettingsReg::Load()
{
    // The centre is a private location without references to its parts, so Exchange fills these
    // two numbers and SetCenter takes them together afterwards.
    double latitude = 0.0;
    double longitude = 0.0;
    Loader io;
    Exchange(io, *this, m_registryPath, latitude, longitude);
    SetCenter(CLocation(latitude, longitude));
}

void CPlotterSettingsReg::Save()
{
    platform::RegistryBatch batch;
    CLocation center = GetCenter();
    // Copies in named variables, as Exchange takes double references, which cannot bind to a
    // getter's result.
    double latitude = center.GetLatitude();
    double longitude = center.GetLongitude();
    Saver io;
    Exchange(io, *this, m_registryPath, latitude, longitude);
}

CUnitSettingsReg::~CUnitSettingsReg() = default;

void CUnitSettingsReg::Load()
{
    // LoadGroup overwrites the six zeros; the setters then pass the numbers on to the group.
    UnitValues u{};
    LoadGroup(u, Root());
    SetDistanceDisplayUnit(u.distance);
    SetLengthDisplayUnit(u.length);
    SetDepthDisplayUnit(u.depth);
    SetSpeedDisplayUnit(u.speed);
    SetLocationType(u.locationType);
    SetLocationDigits(u.locationDigits);
}

void CUnitSettingsReg::Save()
{
    // The initialisers must follow the field order of UnitValues. The fields are ints, so two
    // swapped getters would compile and store, say, a depth unit as a speed unit.
    UnitValues u{GetDistanceDisplayUnit(), GetLengthDisplayUnit(), GetDepthDisplayUnit(),
                 GetSpeedDisplayUnit(), GetLocationType(), GetLocationDigits()};
    SaveGroup(u, Root());
}

CApplicationSettingsReg::~CApplicationSettingsReg() = default;

void CApplicationSettingsReg::Load()
{
    // The name and default are written out here and again in Save, with no Exchange function to
    // keep them equal; change both together.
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
    LoadGroup<CAlarmsSettings>(*this, m_registryPath);
}

void CAlarmsSettingsReg::Save()
{
    SaveGroup<CAlarmsSettings>(*this, m_registryPath);
}

CClipSettingsReg::~CClipSettingsReg() = default;

namespace {

// Pairs a value name with the member it fills, so that one table drives both Load and Save.
struct ClipValue {
    const char* name;
    double CClipSettings::*member;
};

// A new clip value needs just one line here, provided its member is a double and whole numbers are
// enough.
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
    // Clip values lie directly in the product key, not below m_registryPath.
    const std::string r = Root();
    for (const ClipValue& v : kClipValues)
        this->*v.member = LoadDoubleWhole(r + v.name, 0);
}

void CClipSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string r = Root();
    // Whole numbers only: 12.7 seconds are stored as 12, and a negative value as 0.
    for (const ClipValue& v : kClipValues)
        SaveDoubleWhole(r + v.name, 0, this->*v.member);
}

CDataOutputSettingsReg::CDataOutputSettingsReg()
{
    // The base constructor has already set the product key, so this appends a subkey to it. A
    // later SetRegistryPath replaces the whole path, including this part.
    m_registryPath += "DataOutput\\";
    Reset();
}

CDataOutputSettingsReg::~CDataOutputSettingsReg() = default;

void CDataOutputSettingsReg::Load()
{
    LoadGroup<CDataOutputSettings>(*this, m_registryPath);
}

void CDataOutputSettingsReg::Save()
{
    SaveGroup<CDataOutputSettings>(*this, m_registryPath);
}

CMagnetometerSettingsReg::~CMagnetometerSettingsReg() = default;

void CMagnetometerSettingsReg::Load()
{
    // The values are gathered in locals first, because the port name depends on two of them.
    // Missing numbers give 0, so Baud becomes 0 rather than the 9600 of Reset.
    const std::string& p = m_registryPath;
    std::string portName = LoadText(p + "PortName", "");
    DWORD port = LoadDword(p + "Port", 0);
    int baud = LoadInt(p + "Baud", 0);
    int type = LoadInt(p + "Mag Type", 0);
    // The older form stored only the port number.
    if (port != 0 && portName.empty())
        portName = platform::Format("COM%lu", static_cast<unsigned long>(port));
    // A stored name wins over the number; with no name and port 3 this is "COM3", and with neither
    // it stays empty.
    PortName = portName;
    Baud = baud;
    MagType = type;
}

void CMagnetometerSettingsReg::Save()
{
    platform::RegistryBatch batch;
    const std::string& p = m_registryPath;
    // Only the name form is written. An older Port number stays in the registry, and Load passes
    // over it while PortName holds text.
    SaveText(p + "PortName", "", PortName);
    SaveInt(p + "Baud", 0, Baud);
    SaveInt(p + "Mag Type", 0, MagType);
}

CAltitudeSourceSettingsReg::~CAltitudeSourceSettingsReg() = default;

void CAltitudeSourceSettingsReg::Load()
{
    LoadGroup<CAltitudeSourceSettings>(*this, m_registryPath);
    // Runs after the group is complete, so Validate sees the loaded source, sensitivity, blanking
    // and least altitude together.
    Validate();
}

void CAltitudeSourceSettingsReg::Save()
{
    // Members are public settings that code may have changed since Load, so they are validated
    // again before being stored.
    Validate();
    SaveGroup<CAltitudeSourceSettings>(*this, m_registryPath);
}

CSurveyLinesSettingsReg::~CSurveyLinesSettingsReg() = default;

void CSurveyLinesSettingsReg::Load()
{
    LoadGroup<CSurveyLinesSettings>(*this, m_registryPath);
    // Texts such as the prefix and the area corners arrive exactly as stored, so Validate has to
    // follow the load.
    Validate();
}

void CSurveyLinesSettingsReg::Save()
{
    // Must stay ahead of SaveGroup, which writes the members as it finds them.
    Validate();
    SaveGroup<CSurveyLinesSettings>(*this, m_registryPath);
}
