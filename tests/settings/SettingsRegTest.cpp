/*
 * Checks how groups of settings move between their objects and the registry: what Load yields from
 * an empty, hand-written or damaged store, and which names and forms Save leaves behind. A test
 * builds a group with Make, giving it a full path, calls Load or Save on it, and inspects or
 * prepares the other side through Registry, whose keys are relative to the product. The store is
 * shared by the whole process and backed by a file, so the fixture clears it around each test.
 * Whole groups are compared through their Dump text. Later tests cover the number locale and a
 * store that cannot be written.
 */
#include "SettingsTestUtil.h"

#include "data/SDSDefs.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "settings/RegistryDword.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>

using platform::Registry;
using settingstest::Dump;

namespace {

// Prefix for the paths given to group objects, which are absolute and end in a backslash. The
// Registry calls take the same key without this prefix and without the trailing backslash: a group
// at kRoot + "Sonar Settings\\" is inspected as "Sonar Settings".
const std::string kRoot = REGISTRY_ROOT;

// Clears the store on both sides of a test, so a test neither sees values left by an earlier run
// nor leaves its own behind. TearDown runs after a failed ASSERT as well, so tests need no cleanup
// of their own for the store or the trace sink.
class SettingsReg : public ::testing::Test {
protected:
    void SetUp() override { settingstest::ClearRegistry(); }
    void TearDown() override
    {
        // The sink outlives the test that installed it; without this reset, later trace output
        // would still go to that test's collector. It goes before the clearing so that lines
        // traced while clearing are not collected either.
        platform::SetTraceSink(nullptr);
        settingstest::ClearRegistry();
    }
};

// Builds a group of type R and points it at a key. With an empty subkey the path chosen by the
// group's own constructor stays, which is how the round trip runs the clip and data output groups.
// The subkey must end in a backslash, since it is appended to kRoot as it stands.
template <class R>
std::unique_ptr<R> Make(const std::string& subkey)
{
    auto r = std::make_unique<R>();
    if (!subkey.empty())
        r->SetRegistryPath(kRoot + subkey);
    return r;
}

// Every value the registry holds under a key (product-relative), by name.
std::set<std::string> Names(const std::string& key)
{
    // A set drops the order in which the store lists its values, so expectations can be written in
    // any order and compared whole.
    auto v = Registry::ValueNames(key);
    return std::set<std::string>(v.begin(), v.end());
}

// Looks for values directly under each listed key, "" being the product root. Nested keys are
// listed on their own, so a group that stores under a new key needs that key added here before a
// stray write there can be noticed.
bool RegistryEmpty()
{
    for (const char* key : {"", "Sonar Settings", "Zell Towed Sonar Settings", "Image Adjustment Settings",
                            "Palette Settings", "Zoom Settings", "Waterfall Feature Settings", "Plotter Settings",
                            "Plotter Settings\\ENC Chart Configuration", "Application Settings", "Alarm Settings",
                            "DataOutput", "Magnetometer Settings", "SlaveView\\Zoom Settings"})
        if (!Registry::ValueNames(key).empty())
            return false;
    return true;
}

// A new group already has a path before anyone sets one: the data output group starts in its own
// key, the sonar and clip groups at the bare root. Groups that share the root as a starting point
// therefore need SetRegistryPath before use if they belong elsewhere.
TEST_F(SettingsReg, PathsOfNewObjects)
{
    EXPECT_EQ(CDataOutputSettingsReg().GetRegistryPath(), kRoot + "DataOutput\\");
    EXPECT_EQ(CSonarSettingsReg().GetRegistryPath(), kRoot);
    EXPECT_EQ(CClipSettingsReg().GetRegistryPath(), kRoot);
    // Construction alone must not change any dumped value: the registry variant has to start with
    // the same contents as the plain settings type, and differences may appear only after Load.
    CDataOutputSettingsReg output;
    EXPECT_EQ(Dump(output), Dump(CDataOutputSettings()));
}

// On an empty registry every group takes the registry defaults (not its Reset values where
// the two differ) and nothing is written.
TEST_F(SettingsReg, EmptyRegistryGivesRegistryDefaults)
{
    // The members are first set to values that are not their defaults, so the checks can tell
    // "Load replaced it" from "Load never touched it". Range goes from 99 to 5.0 because it is
    // stored; Mode and Samples keep 2 and 2048 because they are not.
    auto sonar = Make<CSonarSettingsReg>("Sonar Settings\\");
    sonar->Mode = 2;  // not stored: stays
    sonar->Samples = 2048;
    sonar->Range = 99;
    sonar->HFRange = 99;
    sonar->Port1TransducerIndex = 7;
    sonar->Load();
    EXPECT_EQ(sonar->Mode, 2);
    EXPECT_EQ(sonar->Samples, 2048);
    EXPECT_EQ(sonar->Range, 5.0);
    EXPECT_EQ(sonar->RangeDelay, 0.0);
    EXPECT_EQ(sonar->PingRate, 1.0);
    EXPECT_EQ(sonar->HFRange, 5.0);
    EXPECT_EQ(sonar->LFRange, 5.0);
    EXPECT_EQ(sonar->HFPingRate, 1.0);
    EXPECT_EQ(sonar->LFRangeDelay, 0.0);
    for (int idx : {sonar->LeftTransducerIndex, sonar->RightTransducerIndex, sonar->Port1TransducerIndex,
                    sonar->Port2TransducerIndex, sonar->Stbd1TransducerIndex, sonar->Stbd2TransducerIndex})
        EXPECT_EQ(idx, 1);

    auto towed = Make<CZellTowedSettingsReg>("Zell Towed Sonar Settings\\");
    towed->Load();
    // A new towed group that is saved without changes writes 50.000000 for this value, as a later
    // test checks, so 5.0 here can only come from the default used by Load for a missing value.
    EXPECT_EQ(towed->HFRange, 5.0);
    EXPECT_EQ(towed->LFRange, 5.0);
    EXPECT_EQ(towed->Port1TransducerIndex, 1);
    EXPECT_EQ(towed->Stbd2TransducerIndex, 1);
    EXPECT_EQ(towed->LinkState, 2);

    auto resolution = Make<CSonarResolutionSettingsReg>("Sonar Resolution Settings\\");
    // For this group the registry defaults and the defaults of the plain type agree, so the whole
    // dump can be compared; the 5 set here must be gone after Load.
    resolution->AcrossTrackResolution = 5;
    resolution->Load();
    EXPECT_EQ(Dump(*resolution), Dump(CSonarResolutionSettings()));

    auto image = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\");
    image->Fraction = 0.5;  // not stored
    image->Load();
    EXPECT_FALSE(image->ColorScalesLocked);  // Reset says true
    EXPECT_EQ(image->Fraction, 0.5);
    EXPECT_EQ(image->LeftColorScaleMax, 1.0);
    EXPECT_EQ(image->ManualTVGOffset, 0);

    auto palette = Make<CPaletteSettingsReg>("Palette Settings\\");
    palette->PaletteIndex = 9;
    palette->Load();
    EXPECT_EQ(palette->PaletteIndex, 2);

    // Both views use the same type and the same defaults; only the key differs.
    for (const char* key : {"Zoom Settings\\", "SlaveView\\Zoom Settings\\"}) {
        auto zoom = Make<CZoomSettingsReg>(key);
        zoom->Load();
        EXPECT_EQ(zoom->ZoomShape, 1);
        EXPECT_EQ(zoom->ZoomSize, 300);
        EXPECT_EQ(zoom->ZoomMagnification, 25);
        EXPECT_EQ(zoom->SmoothingFactor, 1.5f);
    }

    auto features = Make<CWaterfallFeatureSettingsReg>("Waterfall Feature Settings\\");
    // Two members are moved off their defaults so that equal dumps prove Load put them back, not
    // merely that nothing happened.
    features->DrawPercentLines = false;
    features->ViewChannels = 4;
    features->Load();
    EXPECT_EQ(Dump(*features), Dump(CWaterfallFeatureSettings()));

    auto plotter = Make<CPlotterSettingsReg>("Plotter Settings\\");
    plotter->Load();
    // Differs from the value a new group holds: saving an untouched plotter group stores a Range
    // of 1.000000, while loading from an empty store gives 1609.344.
    EXPECT_EQ(plotter->Range, 1609.344);
    EXPECT_EQ(plotter->CoverageHistory, 600);
    EXPECT_EQ(plotter->PlotterChart, 2);
    EXPECT_TRUE(plotter->DrawMapBearingLine);
    EXPECT_TRUE(plotter->DrawSwath);
    EXPECT_EQ(plotter->GetCenter().GetLatitude(), 0.0);
    EXPECT_EQ(plotter->GetCenter().GetLongitude(), 0.0);
    EXPECT_EQ(plotter->SafetyContour, 20.0);
    EXPECT_FALSE(plotter->ShowSimplifiedChart);
    EXPECT_TRUE(plotter->ShowLights);

    auto units = Make<CUnitSettingsReg>("Unit Settings\\");
    units->SetDistanceDisplayUnit(UNIT_METERS);
    units->Load();
    EXPECT_EQ(Dump(*units), Dump(CUnitSettings()));

    auto application = Make<CApplicationSettingsReg>("Application Settings\\");
    application->LargeToolbarButtons = true;
    application->Load();
    EXPECT_FALSE(application->LargeToolbarButtons);

    auto alarms = Make<CAlarmsSettingsReg>("Alarm Settings\\");
    alarms->DepthAlarm = 3;
    alarms->Load();
    EXPECT_EQ(alarms->SystemConfiguration, 2.0);
    EXPECT_EQ(alarms->DepthAlarm, 0.0);

    CClipSettingsReg clips;
    clips.EndSeconds = 4;
    clips.Load();
    EXPECT_EQ(Dump(clips), Dump(CClipSettings()));

    CDataOutputSettingsReg output;
    output.Load();
    EXPECT_FALSE(output.Enable);
    EXPECT_EQ(output.DestIPAddr, "127.255.255.255");
    EXPECT_EQ(output.DestPort, 1409);
    EXPECT_FALSE(output.IncludeSonarData);
    EXPECT_TRUE(output.IncludeNavData && output.IncludeFathoData && output.IncludeNMEAData
                && output.IncludeOrientationData);
    EXPECT_FALSE(output.IncludeMagData || output.IncludeCustomData);

    auto mag = Make<CMagnetometerSettingsReg>("Magnetometer Settings\\");
    mag->Load();
    EXPECT_EQ(mag->Baud, 0);
    EXPECT_EQ(mag->MagType, 0);
    EXPECT_EQ(mag->PortName, "");

    // Checked once after all the loads above. Reading a missing value must not write its default
    // back, or a later change of a default would no longer reach users who never saved that
    // setting.
    EXPECT_TRUE(RegistryEmpty());
}

// Each group saved with every stored member off its defaults comes back equal. Members
// that are not stored keep their defaults in the source, so whole groups compare.
struct RoundTrip {
    // Printed beside a failed comparison, so that a group can be told from its second-view twin of
    // the same type.
    const char* name;
    std::function<std::string()> run;  // empty when equal, else the two dumps
};

// Packs one save and load cycle into a table row. Nothing touches the registry until run is
// called. The lambda captures copies, but of subkey only the pointer, so it has to be a string
// that outlives the table, such as a literal. R must be named at the call, because a generic
// lambda gives the compiler nothing to deduce it from.
template <class R>
RoundTrip Trip(const char* name, const char* subkey, std::function<void(R&)> change)
{
    return {name, [=] {
        auto src = Make<R>(subkey);
        change(*src);
        src->Save();
        // A second, new object is loaded, so a changed value can reach it only through the store.
        // Loading into src itself would hide a member that Save or Load forgets, since the old
        // value would still be there.
        auto dst = Make<R>(subkey);
        dst->Load();
        // The source is dumped after Save, and Save may clamp the source itself: a ZoomSize of 900
        // has become 500 by now. Values outside a range would thus compare equal in their clamped
        // form, so the rows below do not prove where the limits lie.
        std::string a = Dump(*src), b = Dump(*dst);
        return a == b ? std::string() : "saved " + a + "\nloaded " + b;
    }};
}

TEST_F(SettingsReg, SaveThenLoadGivesEqualGroups)
{
    // The rows run one after another in the same store without clearing in between. That also
    // shows that second views under SlaveView do not disturb the first ones, and that groups
    // writing straight to the root do not use each other's names.
    const RoundTrip trips[] = {
        Trip<CSonarSettingsReg>("sonar", "Sonar Settings\\", [](auto& s) {
            // Doubles are stored as text with six decimals, so the values here have few enough
            // decimals to come back exactly. The transducer indices differ from each other, so two
            // exchanged value names would show up in the dump.
            s.Range = 75.5; s.RangeDelay = 2.25; s.PingRate = 12.125; s.LeftTransducerIndex = 2;
            s.RightTransducerIndex = 0; s.HFRange = 40; s.LFRange = 120; s.HFPingRate = 7.5;
            s.LFPingRate = 3.5; s.Port1TransducerIndex = 3; s.Port2TransducerIndex = 4;
            // The negative index has to survive being stored as an unsigned DWORD: -6 goes out as
            // 0xFFFFFFFA and must be turned back into -6 on Load.
            s.Stbd1TransducerIndex = 5; s.Stbd2TransducerIndex = -6; s.HFRangeDelay = 1.5; s.LFRangeDelay = 2.5; }),
        Trip<CZellTowedSettingsReg>("towed", "Zell Towed Sonar Settings\\", [](auto& s) {
            s.HFRange = 60; s.LFRange = 70; s.HFPingRate = 3; s.LFPingRate = 4; s.Port1TransducerIndex = 325;
            s.Port2TransducerIndex = 2; s.Stbd1TransducerIndex = 3; s.Stbd2TransducerIndex = 4;
            s.HFRangeDelay = 1; s.LFRangeDelay = 2; }),
        Trip<CSonarResolutionSettingsReg>("resolution", "Sonar Resolution Settings\\", [](auto& s) {
            s.AcrossTrackResolution = 2048; s.UseMaxAlongTrackResolution = true; s.VirtualAcrossTrackResolution = 512; }),
        Trip<CImageAdjustmentSettingsReg>("image", "Image Adjustment Settings\\", [](auto& s) {
            s.ViewRawData = true; s.SubSampleType = 1; s.ManualTVG = true; s.ManualVideoGain = true;
            s.ColorScalesLocked = true; s.ManualTVGSpreading = 20; s.ManualTVGAbsorption = 30;
            // The offset is stored as text, so its minus sign is part of the stored value, unlike
            // a DWORD where the sign would be lost in the bit pattern.
            s.ManualTVGOffset = -40; s.LeftColorScaleMin = 0.125; s.LeftColorScaleMax = 0.875;
            s.LeftVideoGain = 50; s.RightColorScaleMin = 0.25; s.RightColorScaleMax = 0.75; s.RightVideoGain = 60; }),
        Trip<CImageAdjustmentSettingsReg>("image view 2", "SlaveView\\Image Adjustment Settings\\", [](auto& s) {
            s.ManualTVGOffset = 100; s.RightColorScaleMin = 0.5; s.ColorScalesLocked = true; }),
        Trip<CPaletteSettingsReg>("palette", "Palette Settings\\", [](auto& s) { s.PaletteIndex = 7; s.InvertPalette = true; }),
        Trip<CPaletteSettingsReg>("palette view 2", "SlaveView\\Palette Settings\\", [](auto& s) { s.PaletteIndex = 11; }),
        Trip<CZoomSettingsReg>("zoom", "Zoom Settings\\", [](auto& s) {
            // The smoothing factor is stored in hundredths, so 2.25 becomes 225 and returns
            // unchanged; a third decimal would be rounded away.
            s.ZoomShape = 0; s.ZoomSize = 250; s.ZoomMagnification = 40; s.SmoothingFactor = 2.25f; }),
        Trip<CZoomSettingsReg>("zoom view 2", "SlaveView\\Zoom Settings\\", [](auto& s) {
            // 500 is the largest zoom size, the value to which larger ones are clamped.
            s.ZoomSize = 500; s.ZoomMagnification = 1; s.SmoothingFactor = 0.0f; }),
        Trip<CWaterfallFeatureSettingsReg>("features", "Waterfall Feature Settings\\", [](auto& s) {
            // SlantRangeCorrection is left alone on purpose of the comparison: Load turns it off
            // whatever is stored, so a row that switched it on would come back different.
            s.DrawPercentLines = false; s.SpeedOverGroundCorrection = false; s.DrawDataEvents = false;
            s.SyncWithMaster = false; s.ViewChannels = 3; s.JumpToNewMarkerEvent = false; s.DrawBottomLine = true; }),
        Trip<CAltitudeSourceSettingsReg>("altitude source", "Altitude Source\\", [](auto& s) {
            s.Source = 2; s.Sensitivity = 35; s.Blanking = 0.75; s.LeastAltitude = 2.5; }),
        Trip<CSurveyLinesSettingsReg>("survey lines", "Survey Lines\\", [](auto& s) {
            s.AllowedCrossTrack = 4.5; s.Coverage = 200; s.SpacingFromRange = true; s.Spacing = 62.5;
            s.Heading = 37.25; s.RunIn = 120; s.RunOut = 80; s.Prefix = "XL"; s.AreaFromFile = true;
            // The corner list holds commas and semicolons and the file name a space and slashes;
            // the store must return such text unchanged and not split or trim it.
            s.AreaCorners = "52.1,4.2;52.2,4.2;52.2,4.3"; s.AreaFile = "/srv/areas/block A.gpkg"; }),
        Trip<CWaterfallFeatureSettingsReg>("features view 2", "SlaveView\\Waterfall Feature Settings\\",
                                           [](auto& s) { s.ViewChannels = 1; }),
        Trip<CPlotterSettingsReg>("plotter", "Plotter Settings\\", [](auto& s) {
            s.SetCenter(CLocation(37.2625, -76.5)); s.ShowSimplifiedChart = true; s.ShowDepthSoundings = false;
            s.ShowLights = false; s.ShowImportantText = false; s.ShowOtherText = true; s.SafetyDepth = 7.5;
            s.ShallowContour = 3; s.SafetyContour = 25; s.DeepContour = 40; s.PlotterChart = 1; s.Range = 500.25;
            s.CoverageHistory = 60; s.AutoCenter = false; s.DrawLatLongGrid = false; s.DrawLatLongLabels = false;
            s.DrawBoatIcon = false; s.DrawSwath = false; s.DrawMapBearingLine = false;
            s.ChartFolder = "/srv/charts/ENC_ROOT"; }),
        Trip<CUnitSettingsReg>("units", "Unit Settings\\", [](auto& s) {
            // Units are set through their setters, each with a unit that fits its quantity, as an
            // unsuitable one would be replaced on Load. Location type 3 and 0 digits are the ends
            // of their ranges: a stored 7 loads as 3, and a stored -1 loads as 0.
            s.SetDistanceDisplayUnit(UNIT_NAUTICAL_MILES); s.SetLengthDisplayUnit(UNIT_YARDS);
            s.SetDepthDisplayUnit(UNIT_METERS); s.SetSpeedDisplayUnit(UNIT_MILES_PER_HOUR);
            s.SetLocationType(3); s.SetLocationDigits(0); }),
        Trip<CApplicationSettingsReg>("application", "Application Settings\\", [](auto& s) { s.LargeToolbarButtons = true; }),
        Trip<CAlarmsSettingsReg>("alarms", "Alarm Settings\\", [](auto& s) {
            s.SystemConfiguration = 1; s.DepthWarning = 20; s.DepthAlarm = 25; s.AltitudeWarning = 5;
            // 4294967295 is the largest DWORD. A double holds it exactly, so it must come back
            // unchanged; a conversion through a signed 32-bit integer would break it.
            s.AltitudeAlarm = 3; s.RollAlarm = 10; s.PitchAlarm = 12; s.AlarmDefaults = 4294967295.0; }),
        Trip<CClipSettingsReg>("clips", "", [](auto& s) {
            // Gives the eleven members 7, 14, 21 and so on up to 77. Since no two are equal, a
            // pair of exchanged names cannot go unnoticed, and whole numbers are needed because
            // these members are stored as DWORDs.
            double v = 1;
            for (double* m : {&s.StartHours, &s.StartMinutes, &s.StartSeconds, &s.EndHours, &s.EndMinutes,
                              &s.EndSeconds, &s.LengthHours, &s.LengthMinutes, &s.LengthSeconds,
                              &s.CalculatedStart, &s.CalculatedEnd})
                *m = v++ * 7; }),
        Trip<CDataOutputSettingsReg>("output", "", [](auto& s) {
            // Each flag is the opposite of what Load gives on an empty store, so a flag that Save
            // leaves out returns as its default and the dumps differ.
            s.Enable = true; s.DestIPAddr = "192.168.1.255"; s.DestPort = 5000; s.IncludeSonarData = true;
            s.IncludeNavData = false; s.IncludeFathoData = false; s.IncludeNMEAData = false;
            s.IncludeOrientationData = false; s.IncludeMagData = true; s.IncludeCustomData = true; }),
        Trip<CMagnetometerSettingsReg>("magnetometer", "Magnetometer Settings\\", [](auto& s) {
            s.Baud = 19200; s.PortName = "COM4"; s.MagType = 2; }),
    };
    // EXPECT, not ASSERT, so one broken group does not hide the rows after it. The failure text
    // already carries both dumps.
    for (const RoundTrip& t : trips)
        EXPECT_EQ(t.run(), "") << t.name;
}

// Values written by hand with the names the stored settings of an operator hold,
// typos included, load into the expected members.
TEST_F(SettingsReg, HandWrittenRegistryLoads)
{
    // Stored text need not have the six decimals that Save writes: "25.000000" and "1.5" are both
    // read as plain numbers.
    Registry::WriteString("Sonar Settings", "Range", "25.000000");
    Registry::WriteString("Sonar Settings", "HF Range Delay", "1.5");
    Registry::WriteDword("Sonar Settings", "STBD 2 Transducer Index", 3);
    Registry::WriteDword("", "Across Track Resolution", 512);
    Registry::WriteDword("", "Use Maximum Along Track Resolution", 1);
    // The lower-case "gain" is part of the stored name and is the spelling Save uses too.
    Registry::WriteString("Image Adjustment Settings", "Right Video gain", "45");
    Registry::WriteDword("Image Adjustment Settings", "Color Scales Locked", 1);
    Registry::WriteDword("SlaveView\\Palette Settings", "Palette Index", 5);
    Registry::WriteDword("SlaveView\\Waterfall Feature Settings", "JumpToNewMarkerEvent", 0);
    // Hundredths again: 275 must load as 2.75.
    Registry::WriteDword("Zoom Settings", "Smoothing Factor", 275);
    Registry::WriteDword("Plotter Settings", "Draw Lat/Long Grid", 0);
    Registry::WriteString("Plotter Settings", "Center Latitude", "-33.856");
    Registry::WriteString("Plotter Settings", "Center Longitude", "151.215");
    // The chart options live one key below the plotter's own, yet a single Load of the plotter
    // group reads both keys.
    Registry::WriteDword("Plotter Settings\\ENC Chart Configuration", "Show Lights", 0);
    Registry::WriteString("Plotter Settings\\ENC Chart Configuration", "Deep Contour", "55.5");
    Registry::WriteDword("", "Long Range Units", UNIT_NAUTICAL_MILES);
    Registry::WriteDword("", "Velocity Units", UNIT_METERS_PER_SECOND);
    Registry::WriteDword("", "Location Significant Digits", 6);
    // Save writes this same spelling. Correcting it in one place would make the values already
    // stored under the old name look missing.
    Registry::WriteDword("Alarm Settings", "Alarm Defualts", 3);
    Registry::WriteDword("Alarm Settings", "Pitch Alarm", 15);
    Registry::WriteDword("", "Calculated End", 3600);
    Registry::WriteString("DataOutput", "Dest IP Addr", "10.0.0.255");
    Registry::WriteDword("DataOutput", "Include Fatho Data", 0);
    Registry::WriteDword("Magnetometer Settings", "Mag Type", 5);
    Registry::WriteDword("Magnetometer Settings", "Baud", 4800);

    auto sonar = Make<CSonarSettingsReg>("Sonar Settings\\");
    sonar->Load();
    EXPECT_EQ(sonar->Range, 25.0);
    EXPECT_EQ(sonar->HFRangeDelay, 1.5);
    EXPECT_EQ(sonar->Stbd2TransducerIndex, 3);
    // The path names a key of its own, but the values were written to the root above and must be
    // found there.
    auto resolution = Make<CSonarResolutionSettingsReg>("Sonar Resolution Settings\\");
    resolution->Load();
    EXPECT_EQ(resolution->AcrossTrackResolution, 512);
    EXPECT_TRUE(resolution->UseMaxAlongTrackResolution);
    auto image = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\");
    image->Load();
    EXPECT_EQ(image->RightVideoGain, 45);
    EXPECT_TRUE(image->ColorScalesLocked);
    auto palette2 = Make<CPaletteSettingsReg>("SlaveView\\Palette Settings\\");
    palette2->Load();
    EXPECT_EQ(palette2->PaletteIndex, 5);
    // The index 5 was written for the second view only, so the first view must still get its
    // default of 2.
    auto palette1 = Make<CPaletteSettingsReg>("Palette Settings\\");
    palette1->Load();
    EXPECT_EQ(palette1->PaletteIndex, 2);
    auto features2 = Make<CWaterfallFeatureSettingsReg>("SlaveView\\Waterfall Feature Settings\\");
    features2->Load();
    EXPECT_FALSE(features2->JumpToNewMarkerEvent);
    auto zoom = Make<CZoomSettingsReg>("Zoom Settings\\");
    zoom->Load();
    EXPECT_FLOAT_EQ(zoom->SmoothingFactor, 2.75f);
    auto plotter = Make<CPlotterSettingsReg>("Plotter Settings\\");
    plotter->Load();
    EXPECT_FALSE(plotter->DrawLatLongGrid);
    EXPECT_FALSE(plotter->ShowLights);
    EXPECT_EQ(plotter->DeepContour, 55.5);
    EXPECT_EQ(plotter->GetCenter().GetLatitude(), -33.856);
    EXPECT_EQ(plotter->GetCenter().GetLongitude(), 151.215);
    // The loaded centre has 4 digits and format 1 of its own. The stored "Location Significant
    // Digits" of 6 goes to the unit settings and does not reach this location.
    EXPECT_EQ(plotter->GetCenter().GetDigits(), 4);
    EXPECT_EQ(plotter->GetCenter().GetFormat(), 1);
    CUnitSettingsReg units;
    units.Load();
    // With true the short name is returned; with false the long one, such as "feet".
    EXPECT_EQ(units.GetDistanceUnitName(true), "nm");
    EXPECT_EQ(units.GetSpeedDisplayUnit(), UNIT_METERS_PER_SECOND);
    EXPECT_EQ(units.GetLocationDigits(), 6);
    auto alarms = Make<CAlarmsSettingsReg>("Alarm Settings\\");
    alarms->Load();
    EXPECT_EQ(alarms->AlarmDefaults, 3.0);
    EXPECT_EQ(alarms->PitchAlarm, 15.0);
    CClipSettingsReg clips;
    clips.Load();
    EXPECT_EQ(clips.CalculatedEnd, 3600.0);
    CDataOutputSettingsReg output;
    output.Load();
    EXPECT_EQ(output.DestIPAddr, "10.0.0.255");
    EXPECT_FALSE(output.IncludeFathoData);
    EXPECT_TRUE(output.IncludeNavData);
    auto mag = Make<CMagnetometerSettingsReg>("Magnetometer Settings\\");
    mag->Load();
    EXPECT_EQ(mag->MagType, 5);
    EXPECT_EQ(mag->Baud, 4800);
}

TEST_F(SettingsReg, SaveWritesTheDocumentedNamesAndForms)
{
    auto image = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\");
    // The three storage forms in one group: this integer is written as the text "-20", the double
    // 0.1 as text with six decimals, and a flag as a DWORD of 0 or 1.
    image->ManualTVGOffset = -20;
    image->LeftColorScaleMin = 0.1;
    image->Save();
    // Compares the complete set of names, so a renamed, missing or additional value fails the test
    // and not just a wrong one.
    EXPECT_EQ(Names("Image Adjustment Settings"),
              (std::set<std::string>{"View Raw Data", "Sub Sample Type", "Manual Video Gain", "Color Scales Locked",
                                     "Manual TVG", "Manual TVG Spreading", "Manual TVG Absorption",
                                     "Manual TVG Offset", "Left Color Scale Min", "Left Color Scale Max",
                                     "Left Video Gain", "Right Color Scale Min", "Right Color Scale Max",
                                     "Right Video gain"}));
    EXPECT_EQ(Registry::QueryString("Image Adjustment Settings", "Manual TVG Offset"), "-20");
    EXPECT_EQ(Registry::QueryString("Image Adjustment Settings", "Left Color Scale Min"), "0.100000");
    EXPECT_EQ(Registry::QueryDword("Image Adjustment Settings", "Color Scales Locked"), 1u);

    auto alarms = Make<CAlarmsSettingsReg>("Alarm Settings\\");
    alarms->Save();
    EXPECT_EQ(Names("Alarm Settings"),
              (std::set<std::string>{"System Configuration", "Depth Warning", "Depth Alarm", "Altitude Warning",
                                     "Altitude Alarm", "Roll Alarm", "Pitch Alarm", "Alarm Defualts"}));

    // Clips, units and resolution sit directly under the root, whatever path they hold.
    CClipSettingsReg clips;
    // The path is set to a key that must stay unused, so the empty check on "Clip Settings" below
    // has something to prove.
    clips.SetRegistryPath(kRoot + "Clip Settings\\");
    clips.Save();
    auto units = Make<CUnitSettingsReg>("Unit Settings\\");
    units->Save();
    auto resolution = Make<CSonarResolutionSettingsReg>("Sonar Resolution Settings\\");
    resolution->Save();
    // Eleven clip values, six unit values and three resolution values share the root. ValueNames
    // lists what lies directly under a key, so the image and alarm values saved before do not
    // appear, as they sit in keys below.
    EXPECT_EQ(Names(""), (std::set<std::string>{
                             "Start Hours", "Start Minutes", "Start Seconds", "End Hours", "End Minutes",
                             "End Seconds", "Length Hours", "Length Minutes", "Length Seconds",
                             "Calculated Start", "Calculated End", "Long Range Units", "Short Range Units",
                             "Depth Units", "Velocity Units", "Location Type", "Location Significant Digits",
                             "Across Track Resolution", "Use Maximum Along Track Resolution",
                             "Virtual Across Track Resolution"}));
    EXPECT_TRUE(Registry::ValueNames("Unit Settings").empty());
    EXPECT_TRUE(Registry::ValueNames("Clip Settings").empty());
    EXPECT_TRUE(Registry::ValueNames("Sonar Resolution Settings").empty());

    auto plotter = Make<CPlotterSettingsReg>("Plotter Settings\\");
    plotter->DrawMapBearingLine = true;
    plotter->Save();
    // The counts catch a value that is added or dropped without its name being spelled out here:
    // thirteen in the plotter's own key and nine in the chart key below it. Adding a stored
    // setting means raising the matching count.
    EXPECT_EQ(Names("Plotter Settings").size(), 13u);
    EXPECT_EQ(Registry::QueryDword("Plotter Settings", "Draw Mosaic"), 0u);
    EXPECT_EQ(Registry::QueryDword("Plotter Settings", "Mosaic Opacity"), 70u);
    EXPECT_EQ(Names("Plotter Settings\\ENC Chart Configuration").size(), 9u);
    // The test never sets Range, so this is the value a new object starts with, not the 1609.344
    // that Load gives for a missing value.
    EXPECT_EQ(Registry::QueryString("Plotter Settings", "Range"), "1.000000");

    auto sonar = Make<CSonarSettingsReg>("Sonar Settings\\");
    sonar->Range = 25;
    sonar->Save();
    // Fifteen values for the fifteen members that the round trip changes, and ten likewise for the
    // towed group below. Members such as Mode and Samples must not add to the count.
    EXPECT_EQ(Names("Sonar Settings").size(), 15u);
    EXPECT_EQ(Registry::QueryString("Sonar Settings", "Range"), "25.000000");
    auto towed = Make<CZellTowedSettingsReg>("Zell Towed Sonar Settings\\");
    towed->Save();
    EXPECT_EQ(Names("Zell Towed Sonar Settings").size(), 10u);
    // Both sonar groups use the value name "HF Range" but in separate keys, and they start from
    // different values, 30 and 50. Saving the towed group second must not overwrite the first.
    EXPECT_EQ(Registry::QueryString("Sonar Settings", "HF Range"), "30.000000");
    EXPECT_EQ(Registry::QueryString("Zell Towed Sonar Settings", "HF Range"), "50.000000");

    auto features = Make<CWaterfallFeatureSettingsReg>("Waterfall Feature Settings\\");
    features->Save();
    // The seven members changed in the round trip, plus the slant-range flag that is written but
    // not restored.
    EXPECT_EQ(Names("Waterfall Feature Settings").size(), 8u);
    CDataOutputSettingsReg output;
    output.Save();
    EXPECT_EQ(Names("DataOutput").size(), 10u);
    auto mag = Make<CMagnetometerSettingsReg>("Magnetometer Settings\\");
    mag->Save();
    // The older numeric "Port" value can be read on Load, but Save must not create it.
    EXPECT_EQ(Names("Magnetometer Settings"), (std::set<std::string>{"PortName", "Baud", "Mag Type"}));

    // Saving view 2's palette leaves view 1's alone.
    auto palette2 = Make<CPaletteSettingsReg>("SlaveView\\Palette Settings\\");
    palette2->PaletteIndex = 4;
    palette2->Save();
    EXPECT_EQ(Registry::QueryDword("SlaveView\\Palette Settings", "Palette Index"), 4u);
    EXPECT_TRUE(Registry::ValueNames("Palette Settings").empty());
}

TEST_F(SettingsReg, StorageFormsRoundAndClamp)
{
    auto sonar = Make<CSonarSettingsReg>("Sonar Settings\\");
    // Six decimals are kept, so 1.2345678 is stored as "1.234568". Reading that text gives the
    // same double as the literal below, which is why an exact comparison works.
    sonar->Range = 1.2345678;
    sonar->Save();
    sonar->Load();
    EXPECT_EQ(sonar->Range, 1.234568);

    auto alarms = Make<CAlarmsSettingsReg>("Alarm Settings\\");
    // Alarms are doubles in memory and DWORDs in the store. The fraction is cut off, so 12.7
    // becomes 12; negative values become 0 and 1e12 becomes the largest DWORD. The limiting has to
    // come before the conversion, because in C++ casting a double that does not fit the integer
    // type is undefined.
    alarms->DepthWarning = 12.7;
    alarms->DepthAlarm = -3.0;
    alarms->AltitudeWarning = 1e12;
    alarms->RollAlarm = -0.5;
    alarms->Save();
    EXPECT_EQ(Registry::QueryDword("Alarm Settings", "Depth Warning"), 12u);
    EXPECT_EQ(Registry::QueryDword("Alarm Settings", "Depth Alarm"), 0u);
    EXPECT_EQ(Registry::QueryDword("Alarm Settings", "Altitude Warning"), 0xFFFFFFFFu);
    EXPECT_EQ(Registry::QueryDword("Alarm Settings", "Roll Alarm"), 0u);
    alarms->Load();
    EXPECT_EQ(alarms->DepthWarning, 12.0);

    // Input, stored hundredths and value after Load. As floats, 1.15 and 0.29 lie slightly below
    // their decimal values, so simply cutting off 114.99999 or 28.99999 would store 114 and 28;
    // the expected 115 and 29 need rounding. 1.234 loses its third decimal and returns as 1.23.
    struct { float in; DWORD stored; float back; } smooth[] = {
        {1.234f, 123, 1.23f}, {1.15f, 115, 1.15f}, {0.29f, 29, 0.29f}, {5.0f, 500, 5.0f}};
    for (auto c : smooth) {
        auto zoom = Make<CZoomSettingsReg>("Zoom Settings\\");
        zoom->SmoothingFactor = c.in;
        zoom->Save();
        EXPECT_EQ(Registry::QueryDword("Zoom Settings", "Smoothing Factor"), c.stored) << c.in;
        zoom->Load();
        EXPECT_FLOAT_EQ(zoom->SmoothingFactor, c.back);
    }

    // Save validates the master copy itself, and stores the clamped values.
    auto zoom = Make<CZoomSettingsReg>("Zoom Settings\\");
    zoom->ZoomSize = 900;
    zoom->Save();
    EXPECT_EQ(zoom->ZoomSize, 500);
    EXPECT_EQ(Registry::QueryDword("Zoom Settings", "Zoom Size"), 500u);
    auto image = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\");
    // Limited to 100 in the object as well as in the store, so memory and registry agree after
    // Save.
    image->LeftVideoGain = 250;
    image->Save();
    EXPECT_EQ(image->LeftVideoGain, 100);
    EXPECT_EQ(Registry::QueryString("Image Adjustment Settings", "Left Video Gain"), "100");

    // Slant-range correction is written but always starts off.
    auto features = Make<CWaterfallFeatureSettingsReg>("Waterfall Feature Settings\\");
    features->SlantRangeCorrection = true;
    features->Save();
    EXPECT_EQ(Registry::QueryDword("Waterfall Feature Settings", "Slant Range Correction"), 1u);
    features->Load();
    EXPECT_FALSE(features->SlantRangeCorrection);
}

// Garbage in the registry (text where a number belongs, numbers out of range, unknown
// units) loads as defaults or clamped values, never as nonsense or a crash.
TEST_F(SettingsReg, StoredGarbageLoadsSafely)
{
    // One damaged value and what must come of it. store writes through Registry directly, as no
    // group would ever save such a value; check then builds its own group, loads it and makes the
    // assertions.
    struct Case {
        const char* what;
        std::function<void()> store;
        std::function<void()> check;
    };
    // A value of the wrong type counts as missing and gives the default: text for Zoom Size loads
    // as 300. Text of the right type is read as far as it is a number: " 12.5 m" gives 12.5, "42x"
    // gives 42, but "m" gives 0 and not the default 5. Flags are not uniform: a stored 2 means
    // false for Draw Data Events and for the resolution flag, but true for Invert Palette, so they
    // cannot share one conversion unnoticed.
    const Case cases[] = {
        {"text where a DWORD belongs", [] { Registry::WriteString("Zoom Settings", "Zoom Size", "450"); },
         [] { auto z = Make<CZoomSettingsReg>("Zoom Settings\\"); z->Load(); EXPECT_EQ(z->ZoomSize, 300); }},
        {"DWORD where text belongs", [] { Registry::WriteDword("Sonar Settings", "Range", 40); },
         [] { auto s = Make<CSonarSettingsReg>("Sonar Settings\\"); s->Load(); EXPECT_EQ(s->Range, 5.0); }},
        {"number with a unit", [] { Registry::WriteString("Sonar Settings", "Range", " 12.5 m"); },
         [] { auto s = Make<CSonarSettingsReg>("Sonar Settings\\"); s->Load(); EXPECT_EQ(s->Range, 12.5); }},
        {"letters only", [] { Registry::WriteString("Sonar Settings", "Range", "m"); },
         [] { auto s = Make<CSonarSettingsReg>("Sonar Settings\\"); s->Load(); EXPECT_EQ(s->Range, 0.0); }},
        {"integer text", [] { Registry::WriteString("Image Adjustment Settings", "Manual TVG Offset", "-20"); },
         [] { auto i = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\"); i->Load(); EXPECT_EQ(i->ManualTVGOffset, -20); }},
        {"integer text of letters", [] { Registry::WriteString("Image Adjustment Settings", "Manual TVG Offset", "abc"); },
         [] { auto i = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\"); i->Load(); EXPECT_EQ(i->ManualTVGOffset, 0); }},
        {"huge integer text", [] { Registry::WriteString("Image Adjustment Settings", "Left Video Gain", "99999999999999999999"); },
         [] { auto i = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\"); i->Load(); EXPECT_EQ(i->LeftVideoGain, 100); }},
        {"digits then letters", [] { Registry::WriteString("Image Adjustment Settings", "Manual TVG Spreading", "42x"); },
         [] { auto i = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\"); i->Load(); EXPECT_EQ(i->ManualTVGSpreading, 42); }},
        {"zoom size below the smallest", [] { Registry::WriteDword("Zoom Settings", "Zoom Size", 50); },
         [] { auto z = Make<CZoomSettingsReg>("Zoom Settings\\"); z->Load(); EXPECT_EQ(z->ZoomSize, 100);
              // Load corrects only the object; the stored 50 is replaced by 100 at the next Save.
              z->Save(); EXPECT_EQ(Registry::QueryDword("Zoom Settings", "Zoom Size"), 100u); }},
        {"zoom magnification of all ones", [] { Registry::WriteDword("Zoom Settings", "Zoom Magnification", 0xFFFFFFFF); },
         [] { auto z = Make<CZoomSettingsReg>("Zoom Settings\\"); z->Load(); EXPECT_EQ(z->ZoomMagnification, 15); }},
        {"flag stored as 2", [] { Registry::WriteDword("Waterfall Feature Settings", "Draw Data Events", 2); },
         [] { auto f = Make<CWaterfallFeatureSettingsReg>("Waterfall Feature Settings\\"); f->Load(); EXPECT_FALSE(f->DrawDataEvents); }},
        {"invert palette stored as 2", [] { Registry::WriteDword("Palette Settings", "Invert Palette", 2); },
         [] { auto p = Make<CPaletteSettingsReg>("Palette Settings\\"); p->Load(); EXPECT_TRUE(p->InvertPalette); }},
        {"resolution flag stored as 2", [] { Registry::WriteDword("", "Use Maximum Along Track Resolution", 2); },
         [] { CSonarResolutionSettingsReg r; r.Load(); EXPECT_FALSE(r.UseMaxAlongTrackResolution); }},
        {"slant range stored as 1", [] { Registry::WriteDword("Waterfall Feature Settings", "Slant Range Correction", 1); },
         [] { auto f = Make<CWaterfallFeatureSettingsReg>("Waterfall Feature Settings\\"); f->Load(); EXPECT_FALSE(f->SlantRangeCorrection); }},
        {"depth alarm of all ones", [] { Registry::WriteDword("Alarm Settings", "Depth Alarm", 4294967295u); },
         [] { auto a = Make<CAlarmsSettingsReg>("Alarm Settings\\"); a->Load(); EXPECT_EQ(a->DepthAlarm, 4294967295.0); }},
        {"location type 7", [] { Registry::WriteDword("", "Location Type", 7); },
         [] { CUnitSettingsReg u; u.Load(); EXPECT_EQ(u.GetLocationType(), 3); }},
        {"location digits -1", [] { Registry::WriteDword("", "Location Significant Digits", 0xFFFFFFFF); },
         [] { CUnitSettingsReg u; u.Load(); EXPECT_EQ(u.GetLocationDigits(), 0); }},
        {"speed unit of another quantity", [] { Registry::WriteDword("", "Velocity Units", UNIT_FEET); },
         [] { CUnitSettingsReg u; u.Load(); EXPECT_EQ(u.GetSpeedDisplayUnit(), UNIT_KNOTS);
              // The conversion must use the same fallback unit that the getter reports, not the
              // rejected one that is still in the registry: 1.0 becomes 1.94385 for knots.
              EXPECT_NEAR(u.SpeedToDisplay(1.0), 1.94385, 1e-12); }},
        {"unit ids past every table", [] {
             // The ids 1000 and 0xFFFFFFFF match no unit and must not be used to look anything up.
             // Fathoms is a real unit, but not one the short range accepts, so being known is not
             // enough.
             Registry::WriteDword("", "Depth Units", 1000); Registry::WriteDword("", "Long Range Units", 0xFFFFFFFF);
             Registry::WriteDword("", "Short Range Units", UNIT_FATHOMS); },
         [] { CUnitSettingsReg u; u.Load(); EXPECT_EQ(u.GetDepthDisplayUnit(), UNIT_FEET);
              // Each quantity falls back to a default of its own, feet, miles and feet, so one bad
              // id does not spread to the others.
              EXPECT_EQ(u.GetDistanceDisplayUnit(), UNIT_MILES); EXPECT_EQ(u.GetLengthDisplayUnit(), UNIT_FEET);
              // Looking up a name after the fallback must find the replacement unit.
              EXPECT_EQ(u.GetLengthUnitName(false), "feet"); }},
        {"old magnetometer port number", [] { Registry::WriteDword("Magnetometer Settings", "Port", 4); },
         [] { auto m = Make<CMagnetometerSettingsReg>("Magnetometer Settings\\"); m->Load(); EXPECT_EQ(m->PortName, "COM4");
              // Load turns the number 4 into the name "COM4", and Save then stores it in the newer
              // form. The old value is left in place, unchanged.
              m->Save(); EXPECT_EQ(Registry::QueryString("Magnetometer Settings", "PortName"), "COM4");
              EXPECT_EQ(Registry::QueryDword("Magnetometer Settings", "Port"), 4u); }},
        {"port name wins over the number", [] {
             // Both forms are present, as they are once a group loaded from the old number has
             // been saved; the number must then be ignored even though it disagrees.
             Registry::WriteDword("Magnetometer Settings", "Port", 4);
             Registry::WriteString("Magnetometer Settings", "PortName", "COM1"); },
         [] { auto m = Make<CMagnetometerSettingsReg>("Magnetometer Settings\\"); m->Load(); EXPECT_EQ(m->PortName, "COM1"); }},
    };
    for (const Case& c : cases) {
        // The cases share one loop, so the description is attached to any failure raised inside
        // check.
        SCOPED_TRACE(c.what);
        // SetUp ran just once for the whole table. Without clearing here, values would leak
        // between cases: the PortName saved by one magnetometer case, or a sonar Range, would
        // still be there for the next.
        settingstest::ClearRegistry();
        c.store();
        c.check();
    }
}

// The one unforced value: with the value missing, a switched-off line is stored too.
TEST_F(SettingsReg, MapBearingLineFollowsTheLastSave)
{
    auto plotter = Make<CPlotterSettingsReg>("Plotter Settings\\");
    plotter->DrawMapBearingLine = false;
    plotter->Save();
    EXPECT_EQ(Registry::QueryDword("Plotter Settings", "Draw Map Bearing Line"), 0u);
    // The member is set against the stored value, so only a real read can turn it off. As a
    // missing value loads as true, false also proves that the 0 was found.
    plotter->DrawMapBearingLine = true;
    plotter->Load();
    EXPECT_FALSE(plotter->DrawMapBearingLine);

    // Once the value exists, both directions must still overwrite it: on over a stored 0, then off
    // over a stored 1.
    plotter->DrawMapBearingLine = true;
    plotter->Save();
    EXPECT_EQ(Registry::QueryDword("Plotter Settings", "Draw Map Bearing Line"), 1u);
    plotter->DrawMapBearingLine = false;
    plotter->Save();
    EXPECT_EQ(Registry::QueryDword("Plotter Settings", "Draw Map Bearing Line"), 0u);
}

// A process whose locale writes decimal commas still stores and reads points.
TEST_F(SettingsReg, DecimalCommaLocaleKeepsPoints)
{
    // Systems list the same locale under different spellings, so two are tried, and the test is
    // skipped where neither is installed.
    const char* set = nullptr;
    for (const char* n : {"de_DE.UTF-8", "de_DE.utf8"})
        if ((set = std::setlocale(LC_NUMERIC, n)) != nullptr)
            break;
    if (!set)
        GTEST_SKIP() << "no decimal-comma locale installed";
    // The locale belongs to the whole process. The destructor puts it back on any way out,
    // including the early return of a failed ASSERT, so later tests do not run with decimal
    // commas. It is declared after the skip, when the locale really has been changed.
    struct Restore {
        ~Restore() { std::setlocale(LC_NUMERIC, "C"); }
    } restore;
    // Proves that the comma is in force for ordinary formatting. Without this check the test could
    // pass under a locale that uses points and show nothing.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    ASSERT_STREQ(probe, "2,5");

    auto sonar = Make<CSonarSettingsReg>("Sonar Settings\\");
    sonar->Range = 12.5;
    auto image = Make<CImageAdjustmentSettingsReg>("Image Adjustment Settings\\");
    image->LeftColorScaleMin = 0.25;
    auto plotter = Make<CPlotterSettingsReg>("Plotter Settings\\");
    plotter->SetCenter(CLocation(-33.5, 151.25));
    plotter->Range = 1609.344;
    auto towed = Make<CZellTowedSettingsReg>("Zell Towed Sonar Settings\\");
    towed->HFPingRate = 7.5;
    // Pointers to the common base, just to save the groups in a loop; the unique_ptrs above still
    // own them.
    CSettingsReg* all[] = {sonar.get(), image.get(), plotter.get(), towed.get()};
    for (CSettingsReg* g : all)
        g->Save();
    // Every other group as well: none of them may leave a comma.
    CSonarResolutionSettingsReg resolution;
    // These groups keep the path from their constructors. That is enough, because their output is
    // checked by searching the whole file and not by key.
    CPaletteSettingsReg palette;
    CZoomSettingsReg zoom;
    CWaterfallFeatureSettingsReg features;
    CUnitSettingsReg units;
    CApplicationSettingsReg application;
    CAlarmsSettingsReg alarms;
    CClipSettingsReg clips;
    CDataOutputSettingsReg output;
    CMagnetometerSettingsReg mag;
    for (CSettingsReg* g : std::initializer_list<CSettingsReg*>{&resolution, &palette, &zoom, &features, &units,
                                                                &application, &alarms, &clips, &output, &mag})
        g->Save();

    EXPECT_EQ(Registry::QueryString("Sonar Settings", "Range"), "12.500000");
    EXPECT_EQ(Registry::QueryString("Image Adjustment Settings", "Left Color Scale Min"), "0.250000");
    EXPECT_EQ(Registry::QueryString("Plotter Settings", "Center Latitude"), "-33.500000");
    EXPECT_EQ(Registry::QueryString("Plotter Settings", "Range"), "1609.344000");
    // Never set here, so this is the starting value; it shows that the numbers in the chart key
    // below the plotter's are written with points too.
    EXPECT_EQ(Registry::QueryString("Plotter Settings\\ENC Chart Configuration", "Safety Depth"), "5.000000");
    EXPECT_EQ(Registry::QueryString("Zell Towed Sonar Settings", "HF Ping Rate"), "7.500000");
    // Finds whole numbers written with a comma, such as "5,000000", from any group. Numbers with a
    // fraction would not match this pattern, so those are checked by name above.
    std::string file = testsupport::ReadFile(Registry::FilePath());
    EXPECT_EQ(file.find(",000000"), std::string::npos);

    // Loading takes place under the same locale. A reader that expected commas would stop at the
    // point and return 151 instead of 151.25, and 1609 instead of 1609.344.
    auto back = Make<CPlotterSettingsReg>("Plotter Settings\\");
    back->Load();
    EXPECT_EQ(back->GetCenter().GetLongitude(), 151.25);
    EXPECT_EQ(back->Range, 1609.344);
    auto sonarBack = Make<CSonarSettingsReg>("Sonar Settings\\");
    sonarBack->Load();
    EXPECT_EQ(sonarBack->Range, 12.5);
}

} // namespace

namespace {

// The sink is a plain function and can carry no state, so the lines it receives are gathered here.
// They pile up until someone clears them, which a test must do before it counts on the contents.
std::vector<std::string> g_lines;
void Collect(const std::string& line)
{
    g_lines.push_back(line);
}

// When the registry cannot be written, Save goes on, the group keeps its values and the
// failure leaves a trace line; once the store is writable again the next Save lands.
TEST_F(SettingsReg, FailedWriteIsTracedAndKeepsTheGroup)
{
    namespace fs = std::filesystem;
    auto sonar = Make<CSonarSettingsReg>("Sonar Settings\\");
    sonar->Save();  // the file exists from here
    const fs::path file = Registry::FilePath();
    ASSERT_TRUE(fs::exists(file));
    // Set aside, not deleted, so the store can later be put back as it was before the failed
    // writes.
    const fs::path moved = file.string() + ".away";
    fs::rename(file, moved);
    fs::create_directory(file);  // a folder where the file belongs: nothing can replace it

    // Installed after the first Save, which is meant to succeed, so that the lines gathered belong
    // to the writes that fail. TearDown removes the sink again.
    platform::SetTraceSink(&Collect);
    g_lines.clear();
    sonar->Range = 33.0;
    sonar->Save();
    EXPECT_EQ(sonar->Range, 33.0);
    // Looks for part of the message in any line, so other trace output does not matter, but
    // rewording that phrase breaks the test.
    bool traced = false;
    for (const std::string& l : g_lines)
        traced = traced || l.find("failed to write") != std::string::npos;
    EXPECT_TRUE(traced);
    // Assigning to the object writes the value at once. With the file blocked that write fails,
    // which shows as IsRead being false.
    CRegistryDword during("Tests\\During", 0);
    during = 9;
    EXPECT_FALSE(during.IsRead());

    // Writable again: a write succeeds and nothing set meanwhile is lost.
    fs::remove(file);
    // The folder has to be gone first, because a file cannot be renamed onto a directory. The file
    // that returns is the old one and knows neither the 33.0 nor the 9.
    fs::rename(moved, file);
    CRegistryDword after("Tests\\After", 0);
    // This single write brings the file up to date: it must carry along the values that were set
    // while the file was blocked, which the store has kept in memory.
    after = 5;
    EXPECT_TRUE(after.IsRead());
    std::string text = testsupport::ReadFile(file);
    // Neither value was written again after the file came back, so finding them proves they were
    // kept. The 9 appears as eight hexadecimal digits under the last part of its path.
    EXPECT_NE(text.find("33.000000"), std::string::npos);
    EXPECT_NE(text.find("During=dword:00000009"), std::string::npos);
}

} // namespace
