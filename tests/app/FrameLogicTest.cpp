// The main frame's logic that needs no window: the status bar panes, the settings choice at
// start, the view-row layout, the NMEA port list, the advanced-mode lock and the recent files.
#include "FrameFixture.h"

#include "app/kit/AdvancedModeLock.h"
#include "app/FrameSettings.h"
#include "app/MainViewLayout.h"
#include "app/MessageRouter.h"
#include "app/NmeaPortList.h"
#include "app/RecentFileList.h"
#include "app/SonarInterfaceTable.h"
#include "app/kit/StatusBarPanes.h"
#include "app/Version.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "res/Resource.h"
#include "settings/AlarmsSettings.h"
#include "settings/UnitSettings.h"
#include "waterfall/WaterfallAlerts.h"
#include "settings/ZoomSettings.h"

#include <cmath>
#include <optional>

using frametest::ClearFrameRegistry;

namespace {

// A ping whose port (slot 1) and starboard (slot 0) channels are valid.
CWorkingPing Ping(double portKHz, double stbdKHz, float rangeMs = 0.f, float delayMs = 0.f)
{
    // Slots other than 0 and 1 stay as the constructor leaves them. Ranges are one-way times in
    // milliseconds: at 1500 m/s each millisecond is 1.5 m, so 20 ms stand for 30 m.
    CWorkingPing e;
    for (int slot : {0, 1}) {
        CSonarChannelInfo& c = e.channelValues[slot];
        c.valid = true;
        c.frequency = static_cast<float>((slot == 1 ? portKHz : stbdKHz) * 1000.0);
        c.soundSpeed = 1500.f;
        c.range = rangeMs;
        c.rangeDelay = delayMs;
    }
    return e;
}

// One row of the table below: setup changes the inputs and the ping before the update, and an
// empty setup leaves both at their defaults. A row without a colour makes no statement about the
// pane's colour.
struct PaneCase {
    const char* name;
    std::function<void(StatusBarInputs&, CWorkingPing&)> setup;
    UINT pane;
    std::string text;
    std::optional<COLORREF> colour;
};

} // namespace

TEST(StatusBarPanes, TextsAndColoursFollowTheInputs)
{
    // The units are set one by one because a default settings object does not show metres; the one
    // named feet below relies on that.
    CUnitSettings metres;
    metres.SetLengthDisplayUnit(UNIT_METERS);
    metres.SetDepthDisplayUnit(UNIT_METERS);
    metres.SetSpeedDisplayUnit(UNIT_METERS_PER_SECOND);

    // The frequency panes need both the element and the attached flag; one row further down sets
    // the element alone and expects the first text to stay.
    auto withData = [](StatusBarInputs& in, CWorkingPing& e) {
        in.element = &e;
        in.dataManagerAttached = true;
    };
    // "Bare Towfish" (altitude warning 6 m, alarm 3 m) as applied on the alarms page with
    // metres shown, and as applied with feet shown (the unit in force at every start).
    CUnitSettings feet;
    // The third and fourth numbers are the altitude warning and alarm. The feet row is the metres
    // row times 3.2808: 6 becomes 19.6848 and 3 becomes 9.8424. The last two numbers are the same
    // in both rows, as they are not lengths to convert. Both objects must therefore end up with
    // the same limits.
    CAlarmsSettings appliedInMetres, appliedInFeet;
    appliedInMetres.SetLimitsFromDisplay({200, 250, 6, 3, 20, 18.5}, metres);
    appliedInFeet.SetLimitsFromDisplay({656.16, 820.2, 19.6848, 9.8424, 20, 18.5}, feet);
    // Sets all that the altitude pane asks for: a ping, link state 2, the waterfall view and the
    // limits. Later rows take one of these away again to get the grey text. The returned function
    // keeps a pointer to the limits, so they must live as long as the table. No data manager is
    // attached, which this pane does not need.
    auto connectedAltitude = [&](double altitude, const CAlarmsSettings* limits = nullptr) {
        return [altitude, limits = limits ? limits : &appliedInMetres](StatusBarInputs& in, CWorkingPing& e) {
            in.element = &e;
            in.linkState = 2;
            in.waterfallViewExists = true;
            in.alarms = limits;
            e.sensorValues.altitude = altitude;
        };
    };
    // R = 75 m (50 ms at 1500 m/s), N = 256: the limit is about 2.79 m/s.
    auto sog = [](double speed) {
        // The ping is replaced as a whole, so its speed has to be set after that. The rows using
        // this try 2.85, which is still green, and 2.95, which is red: the colour changes between
        // the two, slightly above the computed limit.
        return [speed](StatusBarInputs& in, CWorkingPing& e) {
            e = Ping(400, 400, 50.f);
            e.navigationValues.speed = speed;
            in.element = &e;
        };
    };

    // Each row gives a name, the setup, the pane looked at, its text and, where it matters, its
    // colour. The limits themselves are tried too: an altitude of exactly 3 m is already red.
    // Hours do not wrap at a day: 90061 s is 25 * 3600 + 61, shown as 25:01:01.
    const PaneCase cases[] = {
        {"no survey: port frequency", {}, ID_INDICATOR_PORT_FREQ, "PORT: Freq", std::nullopt},
        {"no survey: starboard frequency", {}, ID_INDICATOR_STBD_FREQ, "STBD: Freq", std::nullopt},
        {"no survey: port range", {}, ID_INDICATOR_PORT_RANGE, "PORT: Range / Range Delay", std::nullopt},
        {"no survey: starboard range", {}, ID_INDICATOR_STBD_RANGE, "STBD: Range / Range Delay", std::nullopt},
        {"no survey: recording time", {}, ID_INDICATOR_ODO, "00:00:00", std::nullopt},
        {"no survey: SOG", {}, ID_INDICATOR_SOG, "SOG NA", STATUS_GREY},
        {"no survey: altitude", {}, ID_INDICATOR_ALT, "ALT: NA", STATUS_GREY},
        {"no survey: navigation", {}, ID_INDICATOR_GPS, "GPS Status", std::nullopt},
        {"stopped", {}, ID_INDICATOR_SPEED, "STOPPED", std::nullopt},
        {"287 kHz is announced as 300",
         [&](StatusBarInputs& in, CWorkingPing& e) { e = Ping(287, 900); withData(in, e); }, ID_INDICATOR_PORT_FREQ,
         "PORT: 300 kHz", std::nullopt},
        {"900 kHz", [&](StatusBarInputs& in, CWorkingPing& e) { e = Ping(287, 900); withData(in, e); },
         ID_INDICATOR_STBD_FREQ, "STBD: 900 kHz", std::nullopt},
        {"75 kHz has three digits", [&](StatusBarInputs& in, CWorkingPing& e) { e = Ping(75, 0); withData(in, e); },
         ID_INDICATOR_PORT_FREQ, "PORT: 075 kHz", std::nullopt},
        {"a side of 0 kHz keeps its first text",
         [&](StatusBarInputs& in, CWorkingPing& e) { e = Ping(75, 0); withData(in, e); }, ID_INDICATOR_STBD_FREQ,
         "STBD: Freq", std::nullopt},
        {"frequencies need an attached data manager",
         [&](StatusBarInputs& in, CWorkingPing& e) { e = Ping(400, 400); in.element = &e; },
         ID_INDICATOR_PORT_FREQ, "PORT: Freq", std::nullopt},
        // 49.6 m and 0.4 m at 1500 m/s are 33.0667 ms and 0.2667 ms one way.
        {"ranges are rounded to whole display units",
         [&](StatusBarInputs& in, CWorkingPing& e) {
             // Metres divided by 1.5 give the one-way milliseconds. Rounding comes before
             // formatting, so 49.6 m reads 50.0 and 0.4 m reads 0.0; the decimal shown is always a
             // zero here.
             e = Ping(400, 400, static_cast<float>(49.6 / 1.5), static_cast<float>(0.4 / 1.5));
             withData(in, e);
         },
         ID_INDICATOR_PORT_RANGE, "Range 50.0 m Delay: 0.0 m", std::nullopt},
        {"a side without a valid slot shows zero ranges",
         [&](StatusBarInputs& in, CWorkingPing& e) {
             e = Ping(400, 400, 20.f);
             // Slots 0 and 2 are both made invalid, so that the starboard side has no valid slot
             // left. The port side keeps its range, which must not appear in the starboard pane.
             e.channelValues[0].valid = false;
             e.channelValues[2].valid = false;
             withData(in, e);
         },
         ID_INDICATOR_STBD_RANGE, "Range 0.0 m Delay: 0.0 m", std::nullopt},
        {"reverse", [](StatusBarInputs& in, CWorkingPing&) { in.playbackSpeed = -3; }, ID_INDICATOR_SPEED, "3X REV",
         std::nullopt},
        {"forward", [](StatusBarInputs& in, CWorkingPing&) { in.playbackSpeed = 30; }, ID_INDICATOR_SPEED, "30X FWD",
         std::nullopt},
        {"altitude above the warning", connectedAltitude(7), ID_INDICATOR_ALT, "ALT:   7.00 m", STATUS_GREEN},
        {"altitude between warning and alarm", connectedAltitude(5), ID_INDICATOR_ALT, "ALT:   5.00 m",
         STATUS_YELLOW},
        {"altitude at the alarm", connectedAltitude(3), ID_INDICATOR_ALT, "ALT:   3.00 m", STATUS_RED},
        {"limits applied in feet compare in metres", connectedAltitude(5, &appliedInFeet), ID_INDICATOR_ALT,
         "ALT:   5.00 m", STATUS_YELLOW},
        {"limits applied in feet, altitude below the alarm", connectedAltitude(2, &appliedInFeet), ID_INDICATOR_ALT,
         "ALT:   2.00 m", STATUS_RED},
        {"feet shown, limits applied in metres",
         [&](StatusBarInputs& in, CWorkingPing& e) { connectedAltitude(5)(in, e); in.units = &feet; },
         ID_INDICATOR_ALT, "ALT:  16.40 ft", STATUS_YELLOW},
        {"altitude needs a connected sonar",
         [&](StatusBarInputs& in, CWorkingPing& e) { connectedAltitude(7)(in, e); in.linkState = 1; },
         ID_INDICATOR_ALT, "ALT: NA", STATUS_GREY},
        {"the altitude used, the altimeter silent",
         [&](StatusBarInputs& in, CWorkingPing& e) {
             // The altimeter has no value, so the 4.50 shown can come only from the altitude used.
             // It lies between the alarm at 3 m and the warning at 6 m, hence yellow.
             connectedAltitude(NO_VALUE_D)(in, e);
             in.altitude = CAltitudeUsed{true, 4.5, "bottom track"};
         },
         ID_INDICATOR_ALT, "ALT:   4.50 m", STATUS_YELLOW},
        {"no altitude used, the altimeter reading",
         [&](StatusBarInputs& in, CWorkingPing& e) {
             // Here the altitude used is given but holds nothing. The pane must not fall back to
             // the altimeter's 7 m; that reading counts only in the rows that leave in.altitude
             // unset.
             connectedAltitude(7)(in, e);
             in.altitude = CAltitudeUsed{};
         },
         ID_INDICATOR_ALT, "ALT: NA", STATUS_GREY},
        {"altitude needs the waterfall view",
         [&](StatusBarInputs& in, CWorkingPing& e) { connectedAltitude(7)(in, e); in.waterfallViewExists = false; },
         ID_INDICATOR_ALT, "ALT: NA", STATUS_GREY},
        {"speed within the coverage limit", sog(2.85), ID_INDICATOR_SOG, "2.9 m/s", STATUS_GREEN},
        {"speed beyond the coverage limit", sog(2.95), ID_INDICATOR_SOG, "3.0 m/s", STATUS_RED},
        {"recording without a navigation estimate",
         [](StatusBarInputs& in, CWorkingPing&) { in.dataManagerAttached = in.attachedRecording = true; },
         ID_INDICATOR_GPS, "NAV NA", STATUS_RED},
        {"recording with a good estimate",
         [](StatusBarInputs& in, CWorkingPing&) {
             in.dataManagerAttached = in.attachedRecording = true;
             // An estimate of 15.0 is still good and 15.5 is not. With no estimate set, as in the
             // row before, the pane turns red and changes its text as well.
             in.positionErrorEstimate = 15.0;
         },
         ID_INDICATOR_GPS, "GPS Status", STATUS_GREEN},
        {"recording with a poor estimate",
         [](StatusBarInputs& in, CWorkingPing&) {
             in.dataManagerAttached = in.attachedRecording = true;
             in.positionErrorEstimate = 15.5;
         },
         ID_INDICATOR_GPS, "GPS Status", STATUS_YELLOW},
        {"a recording longer than a day", [](StatusBarInputs& in, CWorkingPing&) { in.recordingDuration = 90061.0; },
         ID_INDICATOR_ODO, "25:01:01", std::nullopt},
    };
    for (const PaneCase& c : cases) {
        SCOPED_TRACE(c.name);
        // New panes for each row, because a pane can keep its colour from one update to the next,
        // as the navigation pane does in a later test; with shared panes a row could pass on what
        // an earlier one left behind.
        CStatusBarPanes panes;
        CWorkingPing element;
        StatusBarInputs in;
        // Set before the setup runs, so that a row can put feet in its place.
        in.units = &metres;
        if (c.setup)
            c.setup(in, element);
        panes.Update(in);
        const StatusPane* pane = panes.FindPane(c.pane);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->text, c.text);
        if (c.colour) {
            EXPECT_EQ(pane->colour, c.colour);
        }
    }
}

TEST(StatusBarPanes, SonarLinkStates)
{
    // State -1 has the same text as state 2 and differs by colour alone, so both are compared.
    // State 7 stands for any number without a text of its own.
    const struct {
        int state;
        const char* text;
        COLORREF colour;
    } cases[] = {
        {2, "Sonar Connected", STATUS_GREEN}, {-1, "Sonar Connected", STATUS_YELLOW},
        {0, "Sonar NOT Connected", STATUS_RED}, {1, "Sonar Discovery", STATUS_YELLOW},
        {-2, "Link Error!", STATUS_GREY},     {7, "Sonar UNKNOWN", STATUS_RED},
    };
    CUnitSettings units;
    for (const auto& c : cases) {
        CStatusBarPanes panes;
        StatusBarInputs in;
        in.units = &units;
        in.linkState = c.state;
        panes.Update(in);
        EXPECT_EQ(panes.FindPane(ID_INDICATOR_SONAR)->text, c.text) << c.state;
        EXPECT_EQ(panes.FindPane(ID_INDICATOR_SONAR)->colour, c.colour) << c.state;
    }
}

TEST(StatusBarPanes, CreatedPanesAndNavigationColourKeptWhileNotRecording)
{
    CStatusBarPanes panes;
    // The panes are checked as constructed, before any update. The loop runs to kPaneCount and
    // indexes both arrays, so a new pane needs an entry in each, at the same place, or the loop
    // reads past their ends.
    const UINT order[] = {ID_INDICATOR_PORT_FREQ, ID_INDICATOR_PORT_RANGE, ID_INDICATOR_STBD_FREQ,
                          ID_INDICATOR_STBD_RANGE, ID_INDICATOR_SOG,       ID_INDICATOR_ALT,
                          ID_INDICATOR_GPS,        ID_INDICATOR_SPEED,     ID_INDICATOR_ODO,
                          ID_INDICATOR_SONAR};
    const int widths[] = {90, 140, 90, 140, 50, 80, 80, 50, 60, 120};
    for (int i = 0; i < CStatusBarPanes::kPaneCount; ++i) {
        EXPECT_EQ(panes.Pane(i).id, order[i]);
        EXPECT_EQ(panes.Pane(i).width, widths[i]);
    }
    EXPECT_EQ(panes.FindPane(ID_INDICATOR_SOG)->colour, STATUS_GREY);
    // The bare text exists only until the first update; without data that turns it into "ALT: NA".
    EXPECT_EQ(panes.FindPane(ID_INDICATOR_ALT)->text, "ALT");
    EXPECT_EQ(panes.FindPane(ID_INDICATOR_ODO)->tooltip, "00:00:00");

    CUnitSettings units;
    StatusBarInputs in;
    in.units = &units;
    // Recording with no position estimate makes the pane red, which gives the next update a colour
    // to keep.
    in.dataManagerAttached = in.attachedRecording = true;
    panes.Update(in);
    EXPECT_EQ(panes.FindPane(ID_INDICATOR_GPS)->colour, STATUS_RED);
    // Once recording stops, an update restores the text but leaves the colour alone, so the pane
    // stays red beside its ordinary text.
    in.attachedRecording = false;
    panes.Update(in);
    EXPECT_EQ(panes.FindPane(ID_INDICATOR_GPS)->text, "GPS Status");
    EXPECT_EQ(panes.FindPane(ID_INDICATOR_GPS)->colour, STATUS_RED);
}

TEST(StatusBarPanes, MaximumSurveySpeed)
{
    // 75 m over 256 gives 0.29296875 m. Sound needs 0.1 s for 75 m and back at 1500 m/s, and the
    // formula works with 0.105 s, about 9.52 pings a second; the product is about 2.79 m/s.
    EXPECT_NEAR(ComputeMaxSurveySpeed(256, 75.0, 1500.0), 1.0 / 0.105 * 0.29296875, 1e-12);
    EXPECT_NEAR(ComputeMaxSurveySpeed(256, 75.0, 1500.0), 2.79, 0.005);
}

TEST(WaterfallAlerts, AltitudeAlarmComparesMetresWhateverUnitIsShown)
{
    CUnitSettings metres, feet;
    metres.SetDepthDisplayUnit(UNIT_METERS);
    // Applied with feet shown: 3 m alarm.
    CAlarmsSettings limits;
    // The fourth number, 9.8424 ft, is the alarm at 3 m.
    limits.SetLimitsFromDisplay({656.16, 820.2, 19.6848, 9.8424, 20, 18.5}, feet);

    CWaterfallAlerts alerts;
    // 5 m is below the warning at 6 m but above the alarm at 3 m, and only the alarm is reported
    // here.
    alerts.SetAltitude(5.0, &limits, metres);
    EXPECT_FALSE(alerts.IsAltitudeAlarm());
    EXPECT_DOUBLE_EQ(alerts.GetAltitude(), 5.0);
    EXPECT_EQ(alerts.GetAltitudeUnit(), "m");

    alerts.SetAltitude(2.0, &limits, metres);
    EXPECT_TRUE(alerts.IsAltitudeAlarm());

    // The depth is shown as 6.56 ft, a number well above 3. Comparing the shown number with the
    // limit in metres would miss the alarm, so the comparison has to use the 2 m passed in.
    alerts.SetAltitude(2.0, &limits, feet);
    EXPECT_TRUE(alerts.IsAltitudeAlarm());
    EXPECT_NEAR(alerts.GetAltitude(), 2 * 3.2808, 1e-9);
    EXPECT_EQ(alerts.GetAltitudeUnit(), "ft");

    // No page, or alarms off: nothing is raised.
    alerts.SetAltitude(0.5, nullptr, metres);
    EXPECT_FALSE(alerts.IsAltitudeAlarm());
    // With every limit at 0 even an altitude of 0.5 m raises nothing.
    limits.SetLimitsFromDisplay({0, 0, 0, 0, 0, 0}, metres);
    alerts.SetAltitude(0.5, &limits, metres);
    EXPECT_FALSE(alerts.IsAltitudeAlarm());
}

TEST(NmeaPortList, EntriesUpToTheFirstMalformedOne)
{
    // Parsing stops at the first entry it cannot read and keeps those before it: an entry without
    // a number or without the @ also hides the good ones behind it. Blanks around a name go, the
    // one inside "COM 3" stays. A number too large for an int becomes the largest int.
    const struct {
        const char* list;
        std::vector<std::pair<std::string, int>> ports;
    } cases[] = {
        {"COM1@4800;com 3 @ 9600", {{"COM1", 4800}, {"COM 3", 9600}}},
        {"NULL", {}},
        {"nUlL", {}},
        {"C@12", {}},
        {"", {}},
        {"COM1@;COM2@4800", {}},
        // Device paths are case-sensitive; only COM names are upper-cased.
        {"/dev/ttyUSB0@38400;/dev/serial/by-id/usb-FTDI_A1@4800",
         {{"/dev/ttyUSB0", 38400}, {"/dev/serial/by-id/usb-FTDI_A1", 4800}}},
        {"com2@4800;Com 3@9600", {{"COM2", 4800}, {"COM 3", 9600}}},
        // A rest of four characters or fewer is not read.
        {"A1@1;A2@2;A3@3;A4@4;A5@5", {{"A1", 1}, {"A2", 2}, {"A3", 3}, {"A4", 4}}},
        {"COM1@1;COM2@2;COM3@3;COM4@4;COM5@5", {{"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4}, {"COM5", 5}}},
        {"COM1@4800;COM2 4800;COM3@9600", {{"COM1", 4800}}},
        {"COM1@4800;", {{"COM1", 4800}}},
        {"COM1@99999999999999", {{"COM1", 2147483647}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, int>> got;
        for (const NmeaPortEntry& e : ParseNmeaPortList(c.list))
            got.emplace_back(e.name, e.baud);
        EXPECT_EQ(got, c.ports) << c.list;
    }

    std::string name;
    int baud = 0;
    // The result is how many characters the entry took, without the semicolon: "COM7 @4800" is 10
    // long, although the blank is not part of the name. At the end of the text it equals the
    // length passed in, and 0 means the entry could not be read.
    EXPECT_EQ(ParseNmeaPortEntry("COM7 @4800;X@1", 14, &name, &baud), 10);
    EXPECT_EQ(name, "COM7");
    EXPECT_EQ(baud, 4800);
    EXPECT_EQ(ParseNmeaPortEntry("COM7@4800", 9, &name, &baud), 9);
    EXPECT_EQ(ParseNmeaPortEntry("COM7 4800", 9, &name, &baud), 0);
    // The name never loses its first character.
    EXPECT_EQ(ParseNmeaPortEntry("#@1", 3, &name, &baud), 3);
    EXPECT_EQ(name, "#");
}

TEST(AdvancedModeLock, DigestSettingAndPhrases)
{
    // The registry must hold no digest of its own, or the comparison with the built-in default
    // would fail.
    ClearFrameRegistry();
    MD5Digest expected{};
    ASSERT_TRUE(ParseDigest(DEFAULT_ADVANCED_MODE_DIGEST, &expected));
    EXPECT_EQ(ReadAdvancedModeDigest(), expected);
    EXPECT_EQ(DigestPassPhrase("Ondrell Engineering"), expected);
    EXPECT_TRUE(IsAdvancedModePassPhrase("Ondrell Engineering"));
    // The phrase is hashed as typed, so a change of case gives another digest.
    EXPECT_FALSE(IsAdvancedModePassPhrase("ondrell engineering"));
    EXPECT_FALSE(IsAdvancedModePassPhrase(""));

    // The reference is a setting: the digest of the empty text unlocks with an empty phrase.
    platform::Registry::WriteString("", ADVANCED_MODE_DIGEST_VALUE, "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_TRUE(IsAdvancedModePassPhrase(""));
    EXPECT_FALSE(IsAdvancedModePassPhrase("Ondrell Engineering"));
    // Anything that is not a digest falls back to the default.
    for (const char* bad : {"", "d41d8cd98f00b204e9800998ecf8427", "zz1d8cd98f00b204e9800998ecf8427e"}) {
        platform::Registry::WriteString("", ADVANCED_MODE_DIGEST_VALUE, bad);
        EXPECT_EQ(ReadAdvancedModeDigest(), expected) << bad;
    }
    ClearFrameRegistry();
}

TEST(MainViewLayout, DefaultsAndTheValuesWrittenAtClose)
{
    ClearFrameRegistry();
    MainViewLayout layout;
    layout.Load();
    EXPECT_TRUE(layout.rangeRulerVisible);
    EXPECT_TRUE(layout.aModeVisible);
    // Rows 0 and 1 have no height of their own yet although they are visible; the waterfall row
    // starts at 100.
    EXPECT_EQ(layout.IdealHeight(0), 0);
    EXPECT_EQ(layout.IdealHeight(1), 0);
    EXPECT_EQ(layout.IdealHeight(2), 100);

    // The odd fallback tells a value that was not written from one stored as 0, which the last
    // case needs.
    auto read = [](const char* name) { return platform::Registry::ReadDword("MainView", name, 12345); };
    // Rows 0, 1 and 2 are the ruler, the A-mode and the waterfall. For the first two a current
    // height of 0 means there is nothing worth storing, so the kept one is written: 80 in the
    // second case, 60 in the third. The waterfall stores its current height even when that is 0,
    // and its kept 30 is ignored.
    const struct {
        const char* name;
        bool rulerVisible, aModeVisible;
        int kept[3];
        int current[3];
        DWORD rulerHeight, aModeHeight, waterfallHeight;
    } cases[] = {
        {"shown rows store their heights", true, true, {10, 20, 30}, {32, 120, 400}, 32, 120, 400},
        {"a hidden row keeps its last height", true, false, {10, 80, 30}, {32, 0, 400}, 32, 80, 400},
        {"a shown row dragged to 0 stores its kept height", true, true, {32, 60, 30}, {32, 0, 400}, 32, 60, 400},
        {"the waterfall stores 0", false, false, {32, 60, 30}, {0, 0, 0}, 32, 60, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainViewLayout l;
        l.rangeRulerVisible = c.rulerVisible;
        l.aModeVisible = c.aModeVisible;
        std::copy(std::begin(c.kept), std::end(c.kept), l.rowHeights);
        l.Save(c.current);
        EXPECT_EQ(read("RangeRulerVisible"), c.rulerVisible ? 1u : 0u);
        EXPECT_EQ(read("AModeVisible"), c.aModeVisible ? 1u : 0u);
        EXPECT_EQ(read("RangeRulerHeight"), c.rulerHeight);
        EXPECT_EQ(read("AModeHeight"), c.aModeHeight);
        EXPECT_EQ(read("WaterfallHeight"), c.waterfallHeight);
        // Saving does not change the kept heights.
        EXPECT_EQ(l.rowHeights[1], c.kept[1]);

        MainViewLayout back;
        back.Load();
        EXPECT_EQ(back.aModeVisible, c.aModeVisible);
        // A hidden row asks for no height while its stored one stays in the registry: in the
        // second case 80 is written, yet the loaded layout answers 0.
        EXPECT_EQ(back.IdealHeight(1), c.aModeVisible ? static_cast<int>(c.aModeHeight) : 0);
    }
    ClearFrameRegistry();
}

TEST(FrameSettings, ResetDefaultsLastsOneRunAndAdvancedModeOnlyForOne)
{
    ClearFrameRegistry();
    // Reading the choice also writes: on an empty registry it leaves ResetDefaults behind as 0.
    StartupChoice plain = ReadStartupChoice();
    EXPECT_TRUE(plain.loadSettings);
    EXPECT_FALSE(plain.advancedMode);
    EXPECT_EQ(platform::Registry::QueryDword("", "ResetDefaults"), std::optional<DWORD>(0));

    platform::Registry::WriteDword("", "ResetDefaults", 1);
    platform::Registry::WriteDword("", "Advanced Mode", 1);
    // The request is used up by this call, which sets the value back to 0, so the very next read
    // loads the settings again.
    StartupChoice reset = ReadStartupChoice();
    EXPECT_FALSE(reset.loadSettings);
    EXPECT_TRUE(reset.advancedMode);
    EXPECT_EQ(platform::Registry::ReadDword("", "ResetDefaults", 9), 0u);
    EXPECT_TRUE(ReadStartupChoice().loadSettings);

    // Both values count only when they are exactly 1; 2 is neither a request for the defaults nor
    // advanced mode.
    platform::Registry::WriteDword("", "ResetDefaults", 2);
    platform::Registry::WriteDword("", "Advanced Mode", 2);
    StartupChoice two = ReadStartupChoice();
    EXPECT_TRUE(two.loadSettings);
    EXPECT_FALSE(two.advancedMode);
    ClearFrameRegistry();
}

TEST(FrameSettings, DefaultsDifferFromTheStoredDefaultsWhereTheFrameSaysSo)
{
    ClearFrameRegistry();
    CMessageRouter loaded(nullptr, nullptr);
    // The paths come first, as they tell each settings group where in the registry it is read
    // from.
    SetRegistryPaths(loaded);
    // A marker value: it must survive the load, which shows that this group is left alone.
    loaded.MagnetometerSettings().Baud = 777;
    CSonarInterfaceTable loadedTable(nullptr, loaded);
    LoadSettings(loaded, &loadedTable);

    CMessageRouter defaults(nullptr, nullptr);
    SetRegistryPaths(defaults);
    // Written after the first router has loaded, so that one found no selection and has index 99,
    // while the router with the defaults finds the name and index stored here.
    platform::Registry::WriteString("", "Sonar Interface Name", "Simulator");
    platform::Registry::WriteDword("", "Sonar Interface Index", 0);
    CSonarInterfaceTable defaultsTable(nullptr, defaults);
    SetDefaultSettings(defaults, &defaultsTable);

    // The constructor's own value is shown first to make the difference plain: the frame's
    // defaults replace 400 with 300.
    EXPECT_EQ(CZoomSettings().ZoomSize, 400);
    EXPECT_EQ(defaults.ZoomSettings(0).ZoomSize, 300);
    EXPECT_EQ(defaults.ZoomSettings(1).ZoomMagnification, 25);
    EXPECT_EQ(loaded.UnitSettings().GetDistanceDisplayUnit(), UNIT_MILES);
    EXPECT_EQ(defaults.UnitSettings().GetDistanceDisplayUnit(), UNIT_METERS);
    EXPECT_DOUBLE_EQ(loaded.ZellTowedSettings().HFRange, 5.0);
    EXPECT_DOUBLE_EQ(defaults.ZellTowedSettings().HFRange, 30.0);
    EXPECT_DOUBLE_EQ(defaults.ImageAdjustmentSettings(1).Fraction, 0.125);
    // The range is held in metres; 1609.344 m is one mile.
    EXPECT_DOUBLE_EQ(defaults.PlotterSettings().Range, 1609.344);
    EXPECT_EQ(defaults.PlotterSettings().PlotterChart, 2);
    EXPECT_TRUE(defaults.PlotterSettings().GetCenter().IsLatitudeValid());
    // View 2's waterfall features are never touched by the defaults.
    EXPECT_FALSE(defaults.WaterfallFeatureSettings(0).SpeedOverGroundCorrection);
    EXPECT_TRUE(defaults.WaterfallFeatureSettings(1).SpeedOverGroundCorrection);
    // The selection is read either way; the magnetometer group is not loaded here.
    EXPECT_EQ(defaults.SonarManagers().CurrentName, "Simulator");
    EXPECT_EQ(defaults.SonarManagers().CurrentIndex, 0);
    EXPECT_EQ(loaded.SonarManagers().CurrentIndex, 99);
    EXPECT_EQ(loaded.MagnetometerSettings().Baud, 777);
    // Choosing the defaults writes nothing.
    EXPECT_FALSE(platform::Registry::ValueExists("Zoom Settings", "Zoom Size"));
    // Not one value may appear in the group, neither from the load nor from choosing the defaults.
    EXPECT_EQ(platform::Registry::ValueNames("Zoom Settings").size(), 0u);
    ClearFrameRegistry();
}

TEST(FrameSettings, PathsTitleAndVersionTexts)
{
    CMessageRouter router(nullptr, nullptr);
    SetRegistryPaths(router);
    // The second view's groups lie one level deeper, under SlaveView, so the two views do not
    // overwrite each other; the alarm settings exist once and lie directly under the program's
    // key.
    EXPECT_EQ(router.ZoomSettings(1).GetRegistryPath(), "Software\\VORN\\Ondrell Survey\\SlaveView\\Zoom Settings\\");
    EXPECT_EQ(router.AlarmsSettings().GetRegistryPath(), "Software\\VORN\\Ondrell Survey\\Alarm Settings\\");
    // The text is appended as it is. A percent sign in it must not be taken as a format directive,
    // which would read an argument that was not passed.
    EXPECT_EQ(MakeFrameTitle("x %s y"), "Ondrell Survey - x %s y");

    // The first member says whether a version was found. Without one the numbers are zeros and the
    // leading "v" is missing.
    EXPECT_EQ(FormatSplashVersion(FileVersion{}), "0.0.0");
    EXPECT_EQ(FormatSplashVersion(FileVersion{true, 3, 4, 5}), "v3.4.5");
    // These two times are one second apart at a turn of the year. The year must be taken in UTC,
    // or the result would depend on the time zone of the machine.
    EXPECT_EQ(FormatNotice(1735689599), "Copyright VORN 2024");   // 2024-12-31 23:59:59 UTC
    EXPECT_EQ(FormatNotice(1735689600), "Copyright VORN 2025");
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the rest, which varies with the build, open.
    EXPECT_EQ(BuildStamp().rfind("Built On ", 0), 0u);
}

TEST(RecentFileList, NewestFirstFourAtMostKeptInTheRegistry)
{
    ClearFrameRegistry();
    CRecentFileList list;
    // After five files the list is e, d, c, b, as the fifth pushes out a. Adding c again moves it
    // to the front without a second entry, giving c, e, d, b, and the empty path is ignored.
    for (const char* p : {"/a.xvy", "/b.xvy", "/c.xvy", "/d.xvy", "/e.xvy", "/c.xvy", ""})
        list.Add(p);
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.Get(0), "/c.xvy");
    EXPECT_EQ(list.Get(1), "/e.xvy");
    EXPECT_EQ(list.Get(3), "/b.xvy");
    list.WriteList();

    CRecentFileList next;
    next.ReadList();
    ASSERT_EQ(next.GetCount(), 4);
    EXPECT_EQ(next.Get(0), "/c.xvy");
    next.Remove(0);
    // An index past the end removes nothing, so just one entry is gone.
    next.Remove(9);
    next.WriteList();
    // The earlier write stored four entries. Writing three must also delete the fourth value, or
    // the next read would bring back a file that is no longer in the list.
    EXPECT_FALSE(platform::Registry::ValueExists("Recent File List", "File4"));
    CRecentFileList last;
    last.ReadList();
    EXPECT_EQ(last.GetCount(), 3);
    EXPECT_EQ(last.Get(0), "/e.xvy");
    ClearFrameRegistry();
}
