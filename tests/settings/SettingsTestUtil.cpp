/*
 * Turns a settings object into a flat run of name=value; pairs, so a test can compare two objects
 * as strings and a mismatch shows which field differs. Each Dump overload pushes its fields
 * through an Out in a fixed order and returns the collected text; it reads the object through a
 * const reference and keeps nothing between calls. ClearRegistry stands apart from this: it
 * deletes stored keys and values, so a test that needs a clean start has to call it before it
 * loads or saves a group.
 */
#include "SettingsTestUtil.h"

#include "platform/Registry.h"

#include <sstream>

namespace settingstest {
namespace {

// Collects the pairs for one dump. Each call returns the same object, so calls chain, even on an
// unnamed Out() that lives only until the end of the return statement.
class Out {
public:
    // 17 significant digits are enough to tell any two different doubles apart. With the stream's
    // default of 6, 0.1234567 and 0.1234568 would both print as 0.123457 and a changed value would
    // go unnoticed.
    Out() { ss_.precision(17); }
    template <class T>
    Out& operator()(const char* name, const T& v)
    {
        // ("Left", 2)("Right", 3) gives "Left=2;Right=3;". A bool prints as 1 or 0, and an empty
        // string still leaves its label. Values are not escaped, so the text is meant for
        // comparing whole, not for splitting back into fields.
        ss_ << name << '=' << v << ';';
        return *this;
    }
    // Returns a copy of the text, which therefore outlives the temporary Out it came from.
    std::string str() const { return ss_.str(); }

private:
    // A string stream can't be copied, so neither can Out; this is why operator() hands back a
    // reference.
    std::ostringstream ss_;
};

} // namespace

// A member left out of this chain could change without a comparison noticing, so a new member
// needs its own pair here; the same goes for the other overloads. The two channel modes are read
// through getters, the rest directly.
std::string Dump(const CSonarSettings& s)
{
    return Out()("Mode", s.Mode)("Power", s.Power)("PingRate", s.PingRate)("Range", s.Range)
        ("RangeDelay", s.RangeDelay)("Samples", s.Samples)("SampleParam", s.SampleParam)
        ("Left", s.LeftTransducerIndex)("Right", s.RightTransducerIndex)("Link", s.LinkState)
        ("HFRange", s.HFRange)("LFRange", s.LFRange)("HFDelay", s.HFRangeDelay)("LFDelay", s.LFRangeDelay)
        ("LFStep", s.LFRangeStep)("LFMin", s.LFRangeMin)("LFMax", s.LFRangeMax)
        ("HFStep", s.HFRangeStep)("HFMin", s.HFRangeMin)("HFMax", s.HFRangeMax)
        ("SavedHF", s.SavedHFRangeDelay)("SavedLF", s.SavedLFRangeDelay)
        ("P1", s.Port1TransducerIndex)("P2", s.Port2TransducerIndex)
        ("S1", s.Stbd1TransducerIndex)("S2", s.Stbd2TransducerIndex)
        ("DataOn", s.DataOn)("TXOn", s.TXOn)("HFPing", s.HFPingRate)("LFPing", s.LFPingRate)
        ("HFMode", s.GetHFChannelMode())("LFMode", s.GetLFChannelMode()).str();
}

// Many labels match those of the CSonarSettings dump, but the order differs: this text starts with
// HFMode, the other with Mode. Compare dumps of the same type only.
std::string Dump(const CZellTowedSettings& s)
{
    return Out()("HFMode", s.HFChannelMode)("LFMode", s.LFChannelMode)("Mode", s.Mode)("Power", s.Power)
        ("HFPing", s.HFPingRate)("LFPing", s.LFPingRate)("HFRange", s.HFRange)("LFRange", s.LFRange)
        ("HFDelay", s.HFRangeDelay)("LFDelay", s.LFRangeDelay)("HFMin", s.HFRangeMin)("HFMax", s.HFRangeMax)
        ("LFMin", s.LFRangeMin)("LFMax", s.LFRangeMax)("SavedHF", s.SavedHFRangeDelay)
        ("SavedLF", s.SavedLFRangeDelay)("Samples", s.Samples)("SampleParam", s.SampleParam)
        ("DataOn", s.DataOn)("TXOn", s.TXOn)("Link", s.LinkState)
        ("P1", s.Port1TransducerIndex)("P2", s.Port2TransducerIndex)
        ("S1", s.Stbd1TransducerIndex)("S2", s.Stbd2TransducerIndex)
        ("Left", s.LeftTransducerIndex)("Right", s.RightTransducerIndex).str();
}

std::string Dump(const CSonarCaps& s)
{
    // A named Out is needed here because the loops add a varying number of pairs before the fixed
    // fields follow.
    Out o;
    // Each element repeats the label, so both count and order show: 512 and 1024 give
    // "sample=512;sample=1024;", while an empty list adds nothing.
    for (int v : s.SampleCounts)
        o("sample", v);
    for (int v : s.ExtraValues)
        o("extra", v);
    // The port and stbd labels keep the two lists apart, so a transducer that moves from one side
    // to the other changes the text. The f and id that follow belong to the index just before
    // them.
    for (const TTransducer& t : s.PortTransducers)
        o("port", t.Index)("f", t.Frequency)("id", t.Serial);
    for (const TTransducer& t : s.StbdTransducers)
        o("stbd", t.Index)("f", t.Frequency)("id", t.Serial);
    return o("MaxPing", s.MaxPingRate)("MinPing", s.MinPingRate)("C1", s.SoundSpeedLimit1)
        ("C2", s.SoundSpeedLimit2)("MaxRange", s.MaxRange)("MinRange", s.MinRange)
        ("MaxDelay", s.MaxRangeDelay)("MinDelay", s.MinRangeDelay).str();
}

std::string Dump(const CSonarResolutionSettings& s)
{
    return Out()("Across", s.AcrossTrackResolution)("UseMax", s.UseMaxAlongTrackResolution)
        ("Virtual", s.VirtualAcrossTrackResolution).str();
}

std::string Dump(const CSonarManagerSettings& s)
{
    Out o;
    // Writes the address, not the manager's contents, and never dereferences the pointer. Two
    // dumps match only if they list the same manager objects in the same order, so this text can't
    // serve as a fixed expected string.
    for (CSonarManager* m : s.Managers)
        o("m", static_cast<const void*>(m));
    return o("Index", s.CurrentIndex)("Name", s.CurrentName).str();
}

std::string Dump(const CUnitSettings& s)
{
    Out o;
    // The converters share the labels q, src and dst, so their place in this list helps to tell
    // them apart. Changing the order changes the text even when the units are the same.
    for (const CUnitConverter& c : {s.GetLengthConverter(), s.GetDistanceConverter(), s.GetDepthConverter(),
                                    s.GetSpeedConverter(), s.GetMagneticConverter()})
        o("q", c.GetQuantity())("src", c.GetSourceIndex())("dst", c.GetTargetIndex());
    return o("Digits", s.GetLocationDigits())("Type", s.GetLocationType()).str();
}

std::string Dump(const CImageAdjustmentSettings& s)
{
    return Out()("Raw", s.ViewRawData)("Sub", s.SubSampleType)("Fraction", s.Fraction)("TVG", s.ManualTVG)
        ("MVG", s.ManualVideoGain)("Extra", s.ExtraFlag)("Locked", s.ColorScalesLocked)
        ("Spread", s.ManualTVGSpreading)("Abs", s.ManualTVGAbsorption)("Off", s.ManualTVGOffset)
        ("LMin", s.LeftColorScaleMin)("LMax", s.LeftColorScaleMax)("LGain", s.LeftVideoGain)
        ("RMin", s.RightColorScaleMin)("RMax", s.RightColorScaleMax)("RGain", s.RightVideoGain).str();
}

std::string Dump(const CPaletteSettings& s)
{
    return Out()("Index", s.PaletteIndex)("Invert", s.InvertPalette).str();
}

std::string Dump(const CZoomSettings& s)
{
    return Out()("Shape", s.ZoomShape)("Size", s.ZoomSize)("Mag", s.ZoomMagnification)
        ("Smooth", s.SmoothingFactor).str();
}

std::string Dump(const CWaterfallFeatureSettings& s)
{
    return Out()("Percent", s.DrawPercentLines)("SOG", s.SpeedOverGroundCorrection)
        ("Slant", s.SlantRangeCorrection)("Events", s.DrawDataEvents)("Extra", s.ExtraFlag)
        ("Sync", s.SyncWithMaster)("Channels", s.ViewChannels)("Jump", s.JumpToNewMarkerEvent)
        ("Bottom", s.DrawBottomLine).str();
}

std::string Dump(const CAltitudeSourceSettings& s)
{
    return Out()("Source", s.Source)("Sensitivity", s.Sensitivity)("Blanking", s.Blanking)
        ("Least", s.LeastAltitude).str();
}

std::string Dump(const CSurveyLinesSettings& s)
{
    return Out()("Allowed", s.AllowedCrossTrack)("Coverage", s.Coverage)("FromRange", s.SpacingFromRange)
        ("Spacing", s.Spacing)("Heading", s.Heading)("RunIn", s.RunIn)("RunOut", s.RunOut)("Prefix", s.Prefix)
        ("FromFile", s.AreaFromFile)("Corners", s.AreaCorners)("File", s.AreaFile).str();
}

std::string Dump(const CPlotterSettings& s)
{
    // The center is taken once and split into position, digits and format. Two centers at the same
    // position but with different digits or format therefore give different text.
    CLocation c = s.GetCenter();
    return Out()("Lat", c.GetLatitude())("Lon", c.GetLongitude())("Digits", c.GetDigits())
        ("Format", c.GetFormat())("Simple", s.ShowSimplifiedChart)("Soundings", s.ShowDepthSoundings)
        ("Lights", s.ShowLights)("Important", s.ShowImportantText)("Other", s.ShowOtherText)
        ("SafetyDepth", s.SafetyDepth)("Shallow", s.ShallowContour)("SafetyContour", s.SafetyContour)
        ("Deep", s.DeepContour)("Chart", s.PlotterChart)("Range", s.Range)("History", s.CoverageHistory)
        ("Auto", s.AutoCenter)("Grid", s.DrawLatLongGrid)("Labels", s.DrawLatLongLabels)
        ("Boat", s.DrawBoatIcon)("Swath", s.DrawSwath)("Bearing", s.DrawMapBearingLine)
        ("Folder", s.ChartFolder).str();
}

std::string Dump(const CApplicationSettings& s)
{
    return Out()("Large", s.LargeToolbarButtons).str();
}

std::string Dump(const CAlarmsSettings& s)
{
    return Out()("Config", s.SystemConfiguration)("DW", s.DepthWarning)("DA", s.DepthAlarm)
        ("AW", s.AltitudeWarning)("AA", s.AltitudeAlarm)("Roll", s.RollAlarm)("Pitch", s.PitchAlarm)
        ("Defaults", s.AlarmDefaults).str();
}

// The parts are written as stored, without turning them into a total. A length of 1 minute 30
// seconds gives "LM=1;LS=30;" and would not match one held as 0 minutes 90 seconds, although both
// last equally long.
std::string Dump(const CClipSettings& s)
{
    return Out()("SH", s.StartHours)("SM", s.StartMinutes)("SS", s.StartSeconds)("EH", s.EndHours)
        ("EM", s.EndMinutes)("ES", s.EndSeconds)("LH", s.LengthHours)("LM", s.LengthMinutes)
        ("LS", s.LengthSeconds)("CS", s.CalculatedStart)("CE", s.CalculatedEnd).str();
}

std::string Dump(const CDataOutputSettings& s)
{
    return Out()("Enable", s.Enable)("Addr", s.DestIPAddr)("Port", s.DestPort)("Sonar", s.IncludeSonarData)
        ("Nav", s.IncludeNavData)("Fath", s.IncludeFathoData)("NMEA", s.IncludeNMEAData)
        ("Ornt", s.IncludeOrientationData)("Mag", s.IncludeMagData)("Custom", s.IncludeCustomData).str();
}

std::string Dump(const CMagnetometerSettings& s)
{
    return Out()("Baud", s.Baud)("Port", s.PortName)("Type", s.MagType).str();
}

// Works on the store that the whole process shares, so a test can't count on values saved before
// this call.
void ClearRegistry()
{
    // These names have to match the keys under which the groups store their values. A group that
    // starts using another key needs it added here, or what one test saves can reach the next.
    for (const char* key : {"Sonar Settings", "Zell Towed Sonar Settings", "Sonar Resolution Settings",
                            "Image Adjustment Settings", "Palette Settings", "Zoom Settings",
                            "Waterfall Feature Settings", "SlaveView", "Plotter Settings", "Unit Settings",
                            "Application Settings", "Alarm Settings", "DataOutput", "Magnetometer Settings",
                            "Tests", "Software"})
        platform::Registry::DeleteKey(key);
    // Values that sit directly at this path belong to none of the keys above, so they are deleted
    // one by one by name. ValueNames is called once, before the first deletion.
    for (const std::string& name : platform::Registry::ValueNames(""))
        platform::Registry::DeleteValue("", name);
}

} // namespace settingstest
