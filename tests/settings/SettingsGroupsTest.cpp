/*
 * Verifies the plain settings groups of the program: their default values, how they copy, reset,
 * validate and compare, and how units are converted for display. A table holds one entry for each
 * group that can be copied, with functions to create it, move it off its defaults and dump it as
 * text. The copy and reset tests walk that table through the common base class, so a group added
 * to it is covered by both. The remaining tests deal with rules of single groups, such as
 * clamping, comparison tolerances and values held in metres.
 */
#include "SettingsTestUtil.h"

#include "data/SDSDefs.h"
#include "settings/AlarmsSettings.h"
#include "settings/SonarCaps.h"
#include "settings/UnitSettings.h"
#include "settings/SonarManagerSettings.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using settingstest::Dump;

namespace {

TEST(SettingsGroups, ResetDefaults)
{
    // No setter or Reset is called on these objects, so the values come from the constructors. The
    // doubles are compared exactly, so a default that is merely close fails.
    CSonarSettings sonar;
    EXPECT_EQ(sonar.Mode, 0);
    EXPECT_EQ(sonar.Power, 0);
    EXPECT_EQ(sonar.PingRate, 1.0);
    EXPECT_EQ(sonar.Range, 5.0);
    EXPECT_EQ(sonar.RangeDelay, 0.0);
    EXPECT_EQ(sonar.Samples, 1024);
    EXPECT_EQ(sonar.SampleParam, 12);
    EXPECT_EQ(sonar.LeftTransducerIndex, 1);
    EXPECT_EQ(sonar.RightTransducerIndex, 1);
    EXPECT_EQ(sonar.LinkState, 0);
    EXPECT_EQ(sonar.HFRange, 30.0);
    EXPECT_EQ(sonar.LFRange, 30.0);
    EXPECT_EQ(sonar.LFRangeStep, 10.0);
    EXPECT_EQ(sonar.LFRangeMax, 500.0);
    EXPECT_EQ(sonar.HFRangeStep, 10.0);
    EXPECT_EQ(sonar.HFRangeMax, 500.0);
    EXPECT_EQ(sonar.Port1TransducerIndex, 1);
    EXPECT_EQ(sonar.Stbd2TransducerIndex, 1);
    EXPECT_EQ(sonar.HFPingRate, 1.0);
    EXPECT_EQ(sonar.GetHFChannelMode(), 0);

    // A group of its own and not a kind of CSonarSettings. Its channel modes are plain members
    // without the clamping setters, and several defaults differ, such as 50 instead of 30 for
    // HFRange.
    CZellTowedSettings zell;
    EXPECT_EQ(zell.LinkState, 2);
    EXPECT_EQ(zell.HFChannelMode, 3);
    EXPECT_EQ(zell.LFChannelMode, 3);
    EXPECT_EQ(zell.HFRange, 50.0);
    EXPECT_EQ(zell.HFRangeMax, 500.0);
    EXPECT_EQ(zell.Port1TransducerIndex, 1800);
    EXPECT_EQ(zell.Port2TransducerIndex, 900);
    EXPECT_EQ(zell.Stbd1TransducerIndex, 1800);
    EXPECT_EQ(zell.Stbd2TransducerIndex, 900);

    CSonarCaps caps;
    EXPECT_TRUE(caps.SampleCounts.empty());
    EXPECT_TRUE(caps.PortTransducers.empty());
    EXPECT_EQ(caps.MaxPingRate, 30.0);
    EXPECT_EQ(caps.MinPingRate, 1.0);
    EXPECT_EQ(caps.SoundSpeedLimit1, 1400.0);
    EXPECT_EQ(caps.SoundSpeedLimit2, 1600.0);
    EXPECT_EQ(caps.MaxRange, 333.33);
    EXPECT_EQ(caps.MinRange, 0.667);
    EXPECT_EQ(caps.MaxRangeDelay, 333.33);
    EXPECT_EQ(caps.MinRangeDelay, 0.0);

    CSonarResolutionSettings resolution;
    EXPECT_EQ(resolution.AcrossTrackResolution, 1024);
    EXPECT_FALSE(resolution.UseMaxAlongTrackResolution);
    EXPECT_EQ(resolution.VirtualAcrossTrackResolution, 256);

    // The table starts out with null pointers. An index of -1 and an empty name mean that no
    // manager is selected, because 0 is a valid index.
    CSonarManagerSettings managers;
    for (CSonarManager* m : managers.Managers)
        EXPECT_EQ(m, nullptr);
    EXPECT_EQ(managers.CurrentIndex, -1);
    EXPECT_EQ(managers.CurrentName, "");

    CImageAdjustmentSettings image;
    EXPECT_EQ(image.Fraction, 0.12);
    EXPECT_TRUE(image.ExtraFlag);
    EXPECT_TRUE(image.ColorScalesLocked);
    EXPECT_EQ(image.LeftColorScaleMax, 1.0);
    EXPECT_EQ(image.RightVideoGain, 0);

    CPaletteSettings palette;
    EXPECT_EQ(palette.PaletteIndex, 2);
    EXPECT_FALSE(palette.InvertPalette);

    CZoomSettings zoom;
    EXPECT_EQ(zoom.ZoomShape, 1);
    EXPECT_EQ(zoom.ZoomSize, 400);
    EXPECT_EQ(zoom.ZoomMagnification, 15);
    EXPECT_EQ(zoom.SmoothingFactor, 1.5f);

    CWaterfallFeatureSettings features;
    EXPECT_TRUE(features.DrawPercentLines);
    EXPECT_TRUE(features.SpeedOverGroundCorrection);
    EXPECT_FALSE(features.SlantRangeCorrection);
    EXPECT_TRUE(features.DrawDataEvents);
    EXPECT_TRUE(features.SyncWithMaster);
    EXPECT_EQ(features.ViewChannels, 0);
    EXPECT_TRUE(features.JumpToNewMarkerEvent);

    // A new plotter has no centre yet. Both coordinates report invalid and the latitude holds the
    // NO_VALUE_D marker, while the display digits are already usable.
    CPlotterSettings plotter;
    EXPECT_FALSE(plotter.GetCenter().IsLatitudeValid());
    EXPECT_FALSE(plotter.GetCenter().IsLongitudeValid());
    EXPECT_EQ(plotter.GetCenter().GetLatitude(), NO_VALUE_D);
    EXPECT_EQ(plotter.GetCenter().GetDigits(), 4);
    EXPECT_EQ(plotter.Range, 1.0);
    EXPECT_EQ(plotter.CoverageHistory, 3600);
    EXPECT_EQ(plotter.PlotterChart, 0);
    EXPECT_EQ(plotter.SafetyDepth, 5.0);
    EXPECT_EQ(plotter.DeepContour, 30.0);
    EXPECT_FALSE(plotter.DrawMapBearingLine);
    EXPECT_TRUE(plotter.ShowDepthSoundings);
    EXPECT_FALSE(plotter.ShowOtherText);

    EXPECT_FALSE(CApplicationSettings().LargeToolbarButtons);
    // Dump writes the members into one string, so a single comparison covers the group and a
    // failure shows which member is off.
    EXPECT_EQ(Dump(CAlarmsSettings()),
              "Config=0;DW=0;DA=0;AW=0;AA=0;Roll=0;Pitch=0;Defaults=0;");
    EXPECT_EQ(Dump(CClipSettings()), "SH=0;SM=0;SS=0;EH=0;EM=0;ES=0;LH=0;LM=0;LS=0;CS=0;CE=0;");

    CDataOutputSettings output;
    EXPECT_FALSE(output.Enable);
    EXPECT_EQ(output.DestIPAddr, "127.255.255.255");
    EXPECT_EQ(output.DestPort, 1409);
    EXPECT_FALSE(output.IncludeSonarData || output.IncludeNavData || output.IncludeFathoData
                 || output.IncludeNMEAData || output.IncludeOrientationData || output.IncludeMagData
                 || output.IncludeCustomData);

    CMagnetometerSettings mag;
    EXPECT_EQ(mag.Baud, 9600);
    EXPECT_EQ(mag.PortName, "");
    EXPECT_EQ(mag.MagType, 0);
}

// Every group through the base pointer: the generic copy takes every member (also the
// unsaved ones), refuses null and foreign groups without touching the target, and a group
// copied onto itself stays as it was. A registry object serves as a source like its group.
struct GroupCase {
    // Given to SCOPED_TRACE, since the loops run the same checks for each group and a failure
    // would not tell which one it was.
    const char* name;
    std::function<std::unique_ptr<CSettings>()> make;      // a default group
    std::function<void(CSettings&)> change;                // sets every member off its default
    // Compares two groups as text, so the loops need no knowledge of the members. A member that
    // Dump leaves out goes unchecked.
    std::function<std::string(const CSettings&)> dump;
};

// Wraps functions for one concrete group so that they accept the base class. The casts are to
// references, which makes dynamic_cast throw std::bad_cast if an object of another group is passed
// in. The change function is captured by value because the returned entry outlives this call.
template <class G>
GroupCase Case(const char* name, std::function<void(G&)> change)
{
    return GroupCase{name, [] { return std::unique_ptr<CSettings>(new G); },
                     [change](CSettings& s) { change(dynamic_cast<G&>(s)); },
                     [](const CSettings& s) { return Dump(dynamic_cast<const G&>(s)); }};
}

// Neighbouring entries must be of unrelated types, because the copy test takes the next entry as
// the foreign group. A new member needs a value here that differs from its default: the copy test
// notices when nothing at all changed, but not when a single member was forgotten.
// CSonarManagerSettings is absent because it refuses to be copied and has its own test.
std::vector<GroupCase> AllGroups()
{
    return {
        Case<CSonarSettings>("sonar", [](CSonarSettings& s) {
            s.Mode = 2; s.Power = 1; s.PingRate = 7.5; s.Range = 75; s.RangeDelay = 3; s.Samples = 2048;
            s.SampleParam = 9; s.LeftTransducerIndex = 2; s.RightTransducerIndex = 3; s.LinkState = -2;
            s.HFRange = 40; s.LFRange = 120; s.HFRangeDelay = 1; s.LFRangeDelay = 2; s.LFRangeStep = 5;
            s.LFRangeMin = 1; s.LFRangeMax = 300; s.HFRangeStep = 6; s.HFRangeMin = 2; s.HFRangeMax = 250;
            s.SavedHFRangeDelay = 4; s.SavedLFRangeDelay = 5; s.Port1TransducerIndex = 7;
            s.Port2TransducerIndex = 8; s.Stbd1TransducerIndex = 9; s.Stbd2TransducerIndex = 10;
            s.DataOn = 1; s.TXOn = 1; s.HFPingRate = 12; s.LFPingRate = 6;
            // These two go through setters that clamp to 0 to 3, so only values in that range
            // arrive as written.
            s.SetHFChannelMode(1); s.SetLFChannelMode(2); }),
        Case<CZellTowedSettings>("towed", [](CZellTowedSettings& s) {
            s.HFChannelMode = 0; s.LFChannelMode = 1; s.Mode = 1; s.Power = 1; s.HFPingRate = 3;
            s.LFPingRate = 4; s.HFRange = 60; s.LFRange = 70; s.HFRangeDelay = 1; s.LFRangeDelay = 2;
            s.HFRangeMin = 1; s.HFRangeMax = 2; s.LFRangeMin = 3; s.LFRangeMax = 4; s.SavedHFRangeDelay = 5;
            s.SavedLFRangeDelay = 6; s.Samples = 512; s.SampleParam = 3; s.DataOn = 1; s.TXOn = 1;
            s.LinkState = 0; s.Port1TransducerIndex = 1; s.Port2TransducerIndex = 2;
            s.Stbd1TransducerIndex = 3; s.Stbd2TransducerIndex = 4; s.LeftTransducerIndex = 5;
            s.RightTransducerIndex = 6; }),
        Case<CSonarCaps>("caps", [](CSonarCaps& s) {
            // Lists of different lengths and with distinct entries, so a copy that mixes up two
            // lists or drops an element changes the dump.
            s.SampleCounts = {256, 512, 1024}; s.ExtraValues = {7};
            s.PortTransducers = {{0, 325, 0}, {1, 900, 1234}}; s.StbdTransducers = {{3, 1800, 42}};
            // The sound speed limits are the defaults of 1400 and 1600 exchanged, so a copy that
            // confused the two would be noticed.
            s.MaxPingRate = 60; s.MinPingRate = 2; s.SoundSpeedLimit1 = 1600; s.SoundSpeedLimit2 = 1400;
            s.MaxRange = 100; s.MinRange = 1; s.MaxRangeDelay = 50; s.MinRangeDelay = 0.5; }),
        Case<CSonarResolutionSettings>("resolution", [](CSonarResolutionSettings& s) {
            s.AcrossTrackResolution = 2048; s.UseMaxAlongTrackResolution = true;
            s.VirtualAcrossTrackResolution = 512; }),
        Case<CUnitSettings>("units", [](CUnitSettings& s) {
            // Units are set through setters, which also have to bring the matching converter up to
            // date. Location digits and type are clamped, and 6 and 3 are within their ranges.
            s.SetLengthDataUnit(UNIT_FEET); s.SetLengthDisplayUnit(UNIT_YARDS);
            s.SetDistanceDisplayUnit(UNIT_NAUTICAL_MILES); s.SetDepthDisplayUnit(UNIT_METERS);
            s.SetSpeedDisplayUnit(UNIT_MILES_PER_HOUR); s.SetLocationDigits(6); s.SetLocationType(3); }),
        Case<CImageAdjustmentSettings>("image", [](CImageAdjustmentSettings& s) {
            s.ViewRawData = true; s.SubSampleType = 1; s.Fraction = 0.5; s.ManualTVG = true;
            s.ManualVideoGain = true; s.ExtraFlag = false; s.ColorScalesLocked = false;
            s.ManualTVGSpreading = 20; s.ManualTVGAbsorption = 30; s.ManualTVGOffset = -40;
            s.LeftColorScaleMin = 0.1; s.LeftColorScaleMax = 0.9; s.LeftVideoGain = 50;
            s.RightColorScaleMin = 0.2; s.RightColorScaleMax = 0.8; s.RightVideoGain = 60; }),
        Case<CPaletteSettings>("palette", [](CPaletteSettings& s) { s.PaletteIndex = 7; s.InvertPalette = true; }),
        Case<CZoomSettings>("zoom", [](CZoomSettings& s) {
            // These values must stay inside the ranges that Validate accepts, because the generic
            // copy of this group validates its result. A size of 900 would arrive as 500 and the
            // dumps of source and target would differ.
            s.ZoomShape = 0; s.ZoomSize = 250; s.ZoomMagnification = 40; s.SmoothingFactor = 2.25f; }),
        Case<CWaterfallFeatureSettings>("features", [](CWaterfallFeatureSettings& s) {
            s.DrawPercentLines = false; s.SpeedOverGroundCorrection = false; s.SlantRangeCorrection = true;
            s.DrawDataEvents = false; s.ExtraFlag = true; s.SyncWithMaster = false; s.ViewChannels = 3;
            s.JumpToNewMarkerEvent = false; s.DrawBottomLine = true; }),
        Case<CPlotterSettings>("plotter", [](CPlotterSettings& s) {
            // The location takes latitude, longitude, digits and format in that order. The 6
            // digits differ from the default 4, so a copy that carried only the position would
            // show.
            s.SetCenter(CLocation(37.5, -76.25, 6, 2)); s.ShowSimplifiedChart = true;
            s.ShowDepthSoundings = false; s.ShowLights = false; s.ShowImportantText = false;
            s.ShowOtherText = true; s.SafetyDepth = 7; s.ShallowContour = 3; s.SafetyContour = 25;
            s.DeepContour = 40; s.PlotterChart = 1; s.Range = 500; s.CoverageHistory = 60;
            s.AutoCenter = false; s.DrawLatLongGrid = false; s.DrawLatLongLabels = false;
            s.DrawBoatIcon = false; s.DrawSwath = false; s.DrawMapBearingLine = true; }),
        Case<CApplicationSettings>("application", [](CApplicationSettings& s) { s.LargeToolbarButtons = true; }),
        Case<CAlarmsSettings>("alarms", [](CAlarmsSettings& s) {
            s.SystemConfiguration = 1; s.DepthWarning = 20; s.DepthAlarm = 25; s.AltitudeWarning = 5;
            s.AltitudeAlarm = 3; s.RollAlarm = 10; s.PitchAlarm = 12; s.AlarmDefaults = 1; }),
        Case<CClipSettings>("clips", [](CClipSettings& s) {
            // Hands out 1 to 11 in turn. Since no two members are equal, exchanged members change
            // the dump as well as missing ones.
            double v = 1;
            for (double* m : {&s.StartHours, &s.StartMinutes, &s.StartSeconds, &s.EndHours, &s.EndMinutes,
                              &s.EndSeconds, &s.LengthHours, &s.LengthMinutes, &s.LengthSeconds,
                              &s.CalculatedStart, &s.CalculatedEnd})
                *m = v++; }),
        Case<CDataOutputSettings>("output", [](CDataOutputSettings& s) {
            s.Enable = true; s.DestIPAddr = "192.168.1.255"; s.DestPort = 5000; s.IncludeSonarData = true;
            s.IncludeNavData = true; s.IncludeFathoData = true; s.IncludeNMEAData = true;
            s.IncludeOrientationData = true; s.IncludeMagData = true; s.IncludeCustomData = true; }),
        Case<CMagnetometerSettings>("magnetometer", [](CMagnetometerSettings& s) {
            s.Baud = 19200; s.PortName = "COM4"; s.MagType = 2; }),
    };
}

TEST(SettingsGroups, GenericCopyProtocol)
{
    std::vector<GroupCase> groups = AllGroups();
    // Counts by index instead of by element because the next group in the table is needed as well.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const GroupCase& g = groups[i];
        SCOPED_TRACE(g.name);
        auto source = g.make();
        g.change(*source);
        auto target = g.make();
        const std::string defaults = g.dump(*target);
        // Guards the checks below: with source and target equal from the start, a copy that does
        // nothing would pass. ASSERT leaves the test, as going on would prove nothing.
        ASSERT_NE(g.dump(*source), defaults) << "the change must touch the group";

        // Returns false even for a source of the right group. The dump after the null copy also
        // shows that this call left the target alone.
        EXPECT_FALSE(target->CopyFromBase(source.get()));
        EXPECT_EQ(target->GetSettings(), target.get());

        EXPECT_FALSE(target->CopyFrom(static_cast<const CSettings*>(nullptr)));
        EXPECT_EQ(g.dump(*target), defaults);

        // Another group's object is refused.
        auto foreign = groups[(i + 1) % groups.size()].make();
        EXPECT_FALSE(target->CopyFrom(foreign.get()));
        EXPECT_EQ(g.dump(*target), defaults);

        EXPECT_TRUE(target->CopyFrom(source.get()));
        EXPECT_EQ(g.dump(*target), g.dump(*source));

        // Comes after the real copy, when the target no longer holds defaults. A copy that cleared
        // its target before reading the source would lose the values here.
        EXPECT_TRUE(target->CopyFrom(target.get()));
        EXPECT_EQ(g.dump(*target), g.dump(*source));
    }
}

TEST(SettingsGroups, RegistryObjectsServeAsTheirGroup)
{
    // A registry object is also a CSonarSettings, so the generic copy has to accept it by its
    // group and not insist on the exact same class.
    CSonarSettingsReg reg;
    reg.Range = 42.0;
    reg.SetRegistryPath("elsewhere\\");
    CSonarSettings plain;
    // The call goes through the base pointer to reach the generic copy instead of the typed one.
    CSettings* base = &plain;
    EXPECT_TRUE(base->CopyFrom(&reg));
    EXPECT_EQ(plain.Range, 42.0);

    // The typed copy into a registry object leaves its path alone.
    CSonarSettingsReg other;
    EXPECT_TRUE(other.CopyFrom(&plain));
    EXPECT_EQ(other.Range, 42.0);
    EXPECT_EQ(other.GetRegistryPath(), REGISTRY_ROOT);
    // The cast picks the typed overload, since a bare nullptr would not say which kind of source
    // is meant. A null source is refused there as well.
    EXPECT_FALSE(other.CopyFrom(static_cast<const CSonarSettings*>(nullptr)));
}

TEST(SettingsGroups, ManagerTableRefusesEveryCopy)
{
    CSonarManagerSettings table;
    // Any non-null address will do, as it only has to appear in the table. It does not point to a
    // manager, so Dump must not follow it and Reset must drop it without deleting it.
    table.Managers[3] = reinterpret_cast<CSonarManager*>(&table);
    table.CurrentIndex = 3;
    table.CurrentName = "Simulator";
    const std::string before = Dump(table);
    CSonarManagerSettings other;
    // Refused although the source has the very same type. The two calls after it take the generic
    // route, with a real source and with null, and the dump shows that none of the three changed
    // anything.
    EXPECT_FALSE(table.CopyFrom(&other));
    EXPECT_FALSE(table.CopyFrom(static_cast<const CSettings*>(&other)));
    EXPECT_FALSE(table.CopyFrom(static_cast<const CSettings*>(nullptr)));
    EXPECT_EQ(Dump(table), before);
    EXPECT_EQ(table.GetSettings(), &table);
    table.Reset();
    // Reset is the way to empty the table: pointers, index and name are back to those of a new
    // object.
    EXPECT_EQ(Dump(table), Dump(other));
}

TEST(SettingsGroups, ResetRestoresConstructorState)
{
    // The temporary vector lives until the loop ends, so the references into it stay valid.
    for (const GroupCase& g : AllGroups()) {
        SCOPED_TRACE(g.name);
        auto fresh = g.make();
        auto changed = g.make();
        g.change(*changed);
        // Reset leaves a few members alone: set them back by hand before comparing.
        if (auto* s = dynamic_cast<CSonarSettings*>(changed.get())) {
            s->Reset();
            // Reset does not touch these four indexes, so they still hold the 7 to 10 of the table
            // entry. The constructor sets them to 1.
            s->Port1TransducerIndex = s->Port2TransducerIndex = s->Stbd1TransducerIndex = s->Stbd2TransducerIndex = 1;
        } else if (auto* f = dynamic_cast<CWaterfallFeatureSettings*>(changed.get())) {
            f->Reset();
            // The table entry set this flag to true and it has to survive Reset, while a new
            // object has false.
            EXPECT_TRUE(f->ExtraFlag);
            f->ExtraFlag = false;
        } else if (auto* p = dynamic_cast<CPlotterSettings*>(changed.get())) {
            p->Reset();
            // Reset keeps this one too: the table entry turned it off, and a new object starts
            // with it on.
            EXPECT_FALSE(p->DrawSwath);
            p->DrawSwath = true;
        } else if (auto* z = dynamic_cast<CZellTowedSettings*>(changed.get())) {
            z->Reset();
        } else if (auto* c = dynamic_cast<CSonarCaps*>(changed.get())) {
            c->Reset();
            // Empty lists are not enough: Reset has to give the memory back too, which a plain
            // clear() would not do.
            EXPECT_EQ(c->PortTransducers.capacity(), 0u);
        } else {
            // Every other group: Reset through a fresh object of the same kind.
            changed = g.make();
        }
        EXPECT_EQ(g.dump(*changed), g.dump(*fresh));
    }
    // Changes one unit and the location digits, so that Reset has to restore a converter as well
    // as a plain number.
    CUnitSettings units;
    units.SetSpeedDisplayUnit(UNIT_KILOMETERS_PER_HOUR);
    units.SetLocationDigits(2);
    units.Reset();
    EXPECT_EQ(Dump(units), Dump(CUnitSettings()));
    CImageAdjustmentSettings image;
    // A single changed member is enough to make the dump differ from a new object's if Reset
    // skipped it.
    image.ManualTVGOffset = 9;
    image.Reset();
    EXPECT_EQ(Dump(image), Dump(CImageAdjustmentSettings()));
}

TEST(AlarmsSettings, DepthLimitsAreHeldInMetresWhicheverUnitIsShown)
{
    CUnitSettings feet, metres;   // depth shown in feet by default
    metres.SetDepthDisplayUnit(UNIT_METERS);
    CAlarmsSettings alarms;
    // The order is depth warning, depth alarm, altitude warning, altitude alarm, roll and pitch.
    // One metre is 3.2808 feet here, so 656.16 becomes 200 m and 9.8424 becomes 3 m.
    alarms.SetLimitsFromDisplay({656.16, 820.2, 19.6848, 9.8424, 20, 18.5}, feet);
    EXPECT_NEAR(alarms.DepthWarning, 200.0, 1e-3);
    EXPECT_NEAR(alarms.DepthAlarm, 250.0, 1e-3);
    EXPECT_NEAR(alarms.AltitudeWarning, 6.0, 1e-4);
    EXPECT_NEAR(alarms.AltitudeAlarm, 3.0, 1e-4);
    // Degrees are never converted.
    EXPECT_EQ(alarms.RollAlarm, 20.0);
    EXPECT_EQ(alarms.PitchAlarm, 18.5);

    // The stored limits are shown through a different unit object. With metres as the display unit
    // they come out as stored, whichever unit they were entered in.
    const CAlarmsSettings::Limits shown = alarms.GetLimitsForDisplay(metres);
    EXPECT_NEAR(shown[2], 6.0, 1e-4);
    EXPECT_NEAR(shown[3], 3.0, 1e-4);
    EXPECT_EQ(shown[4], 20.0);
    const CAlarmsSettings::Limits again = alarms.GetLimitsForDisplay(feet);
    // Converting there and back uses the same factor twice, so the entered number returns almost
    // exactly and the tolerance can be much tighter than above.
    EXPECT_NEAR(again[3], 9.8424, 1e-9);
}

TEST(SonarSettings, ChannelModesClamp)
{
    // Values outside 0 to 3 move to the nearer end: -1 becomes 0 and 7 becomes 3.
    struct { int in, out; } cases[] = {{-1, 0}, {0, 0}, {2, 2}, {3, 3}, {7, 3}};
    for (auto c : cases) {
        CSonarSettings s;
        s.SetHFChannelMode(c.in);
        s.SetLFChannelMode(c.in);
        EXPECT_EQ(s.GetHFChannelMode(), c.out) << c.in;
        EXPECT_EQ(s.GetLFChannelMode(), c.out) << c.in;
    }
}

TEST(SonarSettings, IsEqualAndHasChangedTolerances)
{
    struct Case {
        const char* what;
        std::function<void(CSonarSettings&)> change;
        // Expected results of IsEqual and HasChanged. They are kept apart because the two are not
        // opposites: some changes count as equal and as changed at once.
        bool equal, changed;
    };
    // IsEqual ignores the link state and accepts small differences in ranges, delays and ping
    // rates: 0.05 and even exactly 0.1 pass, 0.2 does not. HasChanged is stricter. It reports a
    // changed link state, and it reports 0.05 on the ping rates and on RangeDelay, while Range,
    // HFRange and LFRangeDelay keep the tolerance. Steps and saved delays have none in either
    // function, so 0.01 already counts.
    const Case cases[] = {
        {"nothing", [](CSonarSettings&) {}, true, false},
        {"link state", [](CSonarSettings& s) { s.LinkState = 2; }, true, true},
        {"range +0.05", [](CSonarSettings& s) { s.Range = 30.05; }, true, false},
        {"range +0.2", [](CSonarSettings& s) { s.Range = 30.2; }, false, true},
        {"ping rate +0.05", [](CSonarSettings& s) { s.PingRate = 10.05; }, true, true},
        {"ping rate +0.5", [](CSonarSettings& s) { s.PingRate = 10.5; }, false, true},
        {"range delay +0.05", [](CSonarSettings& s) { s.RangeDelay = 0.05; }, true, true},
        {"HF ping rate +0.05", [](CSonarSettings& s) { s.HFPingRate = 1.05; }, true, true},
        {"LF ping rate +0.05", [](CSonarSettings& s) { s.LFPingRate = 1.05; }, true, true},
        {"HF range +0.05", [](CSonarSettings& s) { s.HFRange = 30.05; }, true, false},
        {"LF range delay +0.1 exactly", [](CSonarSettings& s) { s.LFRangeDelay = 0.1; }, true, false},
        {"HF range delay +0.3", [](CSonarSettings& s) { s.HFRangeDelay = 0.3; }, false, true},
        {"samples", [](CSonarSettings& s) { s.Samples = 2048; }, false, true},
        {"mode", [](CSonarSettings& s) { s.Mode = 1; }, false, true},
        {"power", [](CSonarSettings& s) { s.Power = 1; }, false, true},
        {"sample parameter", [](CSonarSettings& s) { s.SampleParam = 13; }, false, true},
        {"left transducer", [](CSonarSettings& s) { s.LeftTransducerIndex = 0; }, false, true},
        {"STBD 2 transducer", [](CSonarSettings& s) { s.Stbd2TransducerIndex = 4; }, false, true},
        {"HF channel mode", [](CSonarSettings& s) { s.SetHFChannelMode(3); }, false, true},
        {"LF range step", [](CSonarSettings& s) { s.LFRangeStep = 10.01; }, false, true},
        {"saved LF range delay", [](CSonarSettings& s) { s.SavedLFRangeDelay = 0.01; }, false, true},
        {"data on", [](CSonarSettings& s) { s.DataOn = 1; }, false, true},
        {"TX on", [](CSonarSettings& s) { s.TXOn = 1; }, false, true},
    };
    for (const Case& c : cases) {
        CSonarSettings a;
        // The Range and PingRate rows are written relative to these two values, so 30.05 is a
        // difference of 0.05. The other rows start from the constructor defaults.
        a.Range = 30.0;
        a.PingRate = 10.0;
        // Made as a copy so that the two objects differ in nothing but the change under test.
        CSonarSettings b = a;
        c.change(b);
        EXPECT_EQ(a.IsEqual(b), c.equal) << c.what;
        // The comparison has to give the same answer in both directions, so the sign of a
        // difference must not matter.
        EXPECT_EQ(b.IsEqual(a), c.equal) << c.what;
        EXPECT_EQ(a.HasChanged(b), c.changed) << c.what;
    }
}

TEST(SonarCaps, AssignmentCopiesListsIndependently)
{
    CSonarCaps source;
    source.SampleCounts = {256, 512};
    source.PortTransducers = {{0, 325, 0}, {1, 900, 0}};
    CSonarCaps target;
    // The target is filled beforehand to show that assignment replaces lists instead of appending,
    // and that an empty source list empties the target's.
    target.SampleCounts = {1000, 2000};
    target.StbdTransducers = {{5, 5, 5}};
    target = source;
    EXPECT_EQ(target.SampleCounts, (std::vector<int>{256, 512}));
    EXPECT_EQ(target.PortTransducers.size(), 2u);
    EXPECT_TRUE(target.StbdTransducers.empty());

    // Created on the heap so that it can be destroyed while the source lives on. If the two shared
    // list memory, changing the source would show in the copy, and destroying the copy would leave
    // the source with freed memory.
    auto copy = std::make_unique<CSonarCaps>(source);
    source.SampleCounts[0] = 1;
    source.PortTransducers.clear();
    EXPECT_EQ(copy->SampleCounts[0], 256);
    EXPECT_EQ(copy->PortTransducers[1].Frequency, 900);
    copy.reset();
    EXPECT_EQ(source.SampleCounts[1], 512);

    // Assigning a new object empties lists that were in use. The temporary is gone after this
    // line, so nothing may still refer to it.
    target = CSonarCaps();
    EXPECT_TRUE(target.SampleCounts.empty());
    EXPECT_TRUE(target.PortTransducers.empty());
}

TEST(ImageAdjustmentSettings, Validate)
{
    // The set function puts values out of range and the check function looks at the result after
    // Validate. Each row names only the members it cares about.
    struct Case {
        const char* what;
        std::function<void(CImageAdjustmentSettings&)> set;
        std::function<void(const CImageAdjustmentSettings&)> check;
    };
    // The order of the steps in Validate matters. The maximum is limited first, so 1.7 becomes 1.0
    // and a minimum of 0.95 may stay. A minimum above its maximum then drops to the maximum less
    // 0.1: 0.8 against 0.5 gives 0.4. That result is not limited again, so a maximum of 0.02 gives
    // -0.08, while a minimum that is negative from the start becomes 0.
    const Case cases[] = {
        {"offset -150", [](auto& s) { s.ManualTVGOffset = -150; s.ManualTVGAbsorption = 40; },
         [](const auto& s) { EXPECT_EQ(s.ManualTVGOffset, -100); EXPECT_EQ(s.ManualTVGAbsorption, 40); }},
        {"offset 150", [](auto& s) { s.ManualTVGOffset = 150; }, [](const auto& s) { EXPECT_EQ(s.ManualTVGOffset, 100); }},
        {"min above max", [](auto& s) { s.LeftColorScaleMin = 0.8; s.LeftColorScaleMax = 0.5; },
         [](const auto& s) { EXPECT_DOUBLE_EQ(s.LeftColorScaleMin, 0.4); EXPECT_EQ(s.LeftColorScaleMax, 0.5); }},
        {"min may end below 0", [](auto& s) { s.RightColorScaleMin = 0.05; s.RightColorScaleMax = 0.02; },
         [](const auto& s) { EXPECT_DOUBLE_EQ(s.RightColorScaleMin, -0.08); }},
        {"max clamped first", [](auto& s) { s.LeftColorScaleMin = 0.95; s.LeftColorScaleMax = 1.7; },
         [](const auto& s) { EXPECT_EQ(s.LeftColorScaleMax, 1.0); EXPECT_EQ(s.LeftColorScaleMin, 0.95); }},
        {"negative min", [](auto& s) { s.LeftColorScaleMin = -0.5; }, [](const auto& s) { EXPECT_EQ(s.LeftColorScaleMin, 0.0); }},
        {"fraction", [](auto& s) { s.Fraction = 1.5; }, [](const auto& s) { EXPECT_EQ(s.Fraction, 1.0); }},
        {"negative fraction", [](auto& s) { s.Fraction = -1; }, [](const auto& s) { EXPECT_EQ(s.Fraction, 0.0); }},
        {"sub-sample", [](auto& s) { s.SubSampleType = 5; }, [](const auto& s) { EXPECT_EQ(s.SubSampleType, 1); }},
        {"spreading", [](auto& s) { s.ManualTVGSpreading = -3; s.ManualTVGAbsorption = 300; },
         [](const auto& s) { EXPECT_EQ(s.ManualTVGSpreading, 0); EXPECT_EQ(s.ManualTVGAbsorption, 100); }},
        {"gains", [](auto& s) { s.LeftVideoGain = 101; s.RightVideoGain = -1; },
         [](const auto& s) { EXPECT_EQ(s.LeftVideoGain, 100); EXPECT_EQ(s.RightVideoGain, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CImageAdjustmentSettings s;
        c.set(s);
        CImageAdjustmentSettings copy;
        EXPECT_TRUE(copy.CopyFrom(&s));
        // Compared before Validate runs, so the out-of-range values must have been copied
        // unchanged.
        EXPECT_EQ(Dump(copy), Dump(s)) << "the typed copy does not validate";
        s.Validate();
        c.check(s);
    }
}

TEST(ZoomSettings, ValidateAndValidatingCopy)
{
    // A magnification below 1 falls back to the default 15 rather than to the lower limit, while
    // 101 is cut to 100. Size is held to 100 to 500, shape to 0 or 1 and smoothing to 0 to 5. The
    // last row lies on the limits, which are themselves allowed.
    struct { int magIn, magOut, sizeIn, sizeOut, shapeIn, shapeOut; float smoothIn, smoothOut; } cases[] = {
        {0, 15, 50, 100, -1, 0, 7.5f, 5.0f},
        {-3, 15, 900, 500, 2, 1, -1.0f, 0.0f},
        {101, 100, 300, 300, 0, 0, 2.5f, 2.5f},
        {1, 1, 100, 100, 1, 1, 5.0f, 5.0f},
    };
    for (auto c : cases) {
        CZoomSettings source;
        source.ZoomMagnification = c.magIn;
        source.ZoomSize = c.sizeIn;
        source.ZoomShape = c.shapeIn;
        source.SmoothingFactor = c.smoothIn;

        CZoomSettings assigned;
        // Plain assignment keeps the raw values, in contrast to the generic copy below.
        assigned = source;
        EXPECT_EQ(assigned.ZoomSize, c.sizeIn);

        CZoomSettings copied;
        // The source itself stays out of range; it is the receiving object that is corrected after
        // copying.
        EXPECT_TRUE(copied.CopyFrom(static_cast<const CSettings*>(&source)));
        EXPECT_EQ(copied.ZoomMagnification, c.magOut);
        EXPECT_EQ(copied.ZoomSize, c.sizeOut);
        EXPECT_EQ(copied.ZoomShape, c.shapeOut);
        EXPECT_EQ(copied.SmoothingFactor, c.smoothOut);
    }
    // Copied onto itself a group stays as it is, also out of range.
    CZoomSettings self;
    // Above the limit of 500, so a validation during self-copy would show up as a changed size.
    self.ZoomSize = 900;
    EXPECT_TRUE(self.CopyFrom(&self));
    EXPECT_EQ(self.ZoomSize, 900);
}

TEST(UnitSettings, ConversionsNamesAndClamps)
{
    // Without any setup the data units are metres, kilometres and metres per second, and the
    // display units are feet, miles and knots. One kilometre therefore shows as 0.6213712 miles.
    CUnitSettings u;
    EXPECT_NEAR(u.DepthToDisplay(1.0), 3.2808, 1e-12);
    EXPECT_NEAR(u.DepthFromDisplay(u.DepthToDisplay(1.0)), 1.0, 1e-12);
    EXPECT_NEAR(u.LengthToDisplay(10.0), 32.808, 1e-9);
    EXPECT_NEAR(u.DistanceToDisplay(1.0), 0.6213712, 1e-12);
    EXPECT_NEAR(u.SpeedToDisplay(1.0), 1.94385, 1e-12);
    // Magnetic values use gammas on both sides and must pass through unchanged, hence the exact
    // comparison.
    EXPECT_EQ(u.MagneticToDisplay(51234.5), 51234.5);
    // The argument selects the short form of the name: false gives knots, true gives kt.
    EXPECT_EQ(u.GetSpeedUnitName(false), "knots");
    EXPECT_EQ(u.GetSpeedUnitName(true), "kt");
    EXPECT_EQ(u.GetLengthUnitName(true), "ft");
    EXPECT_EQ(u.GetDistanceUnitName(false), "miles");
    EXPECT_EQ(u.GetMagneticUnitName(true), "G");
    EXPECT_EQ(u.GetDepthDisplayUnit(), UNIT_FEET);
    EXPECT_EQ(u.GetDistanceDisplayUnit(), UNIT_MILES);
    EXPECT_EQ(u.GetMagneticDisplayUnit(), UNIT_GAMMAS);
    EXPECT_EQ(u.GetLocationDigits(), 4);
    EXPECT_EQ(u.GetLocationType(), 1);
    EXPECT_EQ(u.GetSpeedConverter().GetSourceUnit(), UNIT_METERS_PER_SECOND);
    EXPECT_EQ(u.GetDistanceConverter().GetSourceUnit(), UNIT_KILOMETERS);

    // Digits are held to 0 to 8 and the location type to 0 to 3. Values outside are moved to the
    // nearer limit, not ignored.
    u.SetLocationDigits(9);
    EXPECT_EQ(u.GetLocationDigits(), 8);
    u.SetLocationDigits(-2);
    EXPECT_EQ(u.GetLocationDigits(), 0);
    u.SetLocationType(4);
    EXPECT_EQ(u.GetLocationType(), 3);
    u.SetLocationType(-1);
    EXPECT_EQ(u.GetLocationType(), 0);

    // From here on distances arrive in metres instead of kilometres, so the converter needs a new
    // factor for the data side as well as for the display side.
    u.SetDistanceDataUnit(UNIT_METERS);
    u.SetDistanceDisplayUnit(UNIT_NAUTICAL_MILES);
    u.SetSpeedDisplayUnit(UNIT_KILOMETERS_PER_HOUR);
    CUnitSettings copy(u);
    for (double v : {0.0, 1.0, 1852.0, -7.25}) {
        // Exact equality is right here: a copy that took over the same units computes with the
        // same factors.
        EXPECT_EQ(copy.DistanceToDisplay(v), u.DistanceToDisplay(v));
        EXPECT_EQ(copy.SpeedFromDisplay(v), u.SpeedFromDisplay(v));
    }
    // The factor is rounded, so 1852 m give about 1.000006 nautical miles and not 1. The expected
    // value is therefore written as the product.
    EXPECT_NEAR(copy.DistanceToDisplay(1852.0), 1852.0 * 0.00053996, 1e-12);
}

TEST(PlotterSettings, CenterKeepsPositionDigitsAndFormat)
{
    CPlotterSettings p;
    // Digits and format travel with the position, and 7 digits differ from the default 4. Both
    // coordinates are exact in binary, which allows the comparisons without a tolerance.
    p.SetCenter(CLocation(12.5, -45.25, 7, 3));
    CLocation c = p.GetCenter();
    EXPECT_EQ(c.GetLatitude(), 12.5);
    EXPECT_EQ(c.GetLongitude(), -45.25);
    EXPECT_EQ(c.GetDigits(), 7);
    EXPECT_EQ(c.GetFormat(), 3);
    CPlotterSettings assigned;
    // Assignment has to carry the whole location as well, not just latitude and longitude.
    assigned = p;
    EXPECT_EQ(assigned.GetCenter().GetDigits(), 7);
    EXPECT_EQ(assigned.GetCenter().GetFormat(), 3);
    EXPECT_EQ(assigned.GetCenter().GetLongitude(), -45.25);
}

} // namespace
