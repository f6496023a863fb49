#include "SonarTestSupport.h"

#include "data/NavRecord.h"
#include "platform/Registry.h"
#include "sonar/ControlDlg.h"
#include "sonar/SonarControl.h"
#include "sonar/SonarManager.h"
#include "support/TestSupport.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <memory>

namespace {

CSonarCaps Limits(double minRate, double maxRate)
{
    CSonarCaps caps;
    caps.MinPingRate = minRate;
    caps.MaxPingRate = maxRate;
    return caps;
}

// Sets the length unit only; speeds keep their default unit, which is why the speed box shows
// knots in the tests below.
CUnitSettings Metres()
{
    CUnitSettings u;
    u.SetLengthDisplayUnit(UNIT_METERS);
    return u;
}

} // namespace

TEST(SonarControl, PingRateFollowsSpeedWithinTravelAndSonarLimits)
{
    CSonarResolutionSettings res;
    // The rate wanted is speed divided by the range per pixel: 2.0 m/s at 50 m over 256 pixels
    // gives 2.0 / (50 / 256) = 10.24 Hz.
    res.VirtualAcrossTrackResolution = 256;
    struct Case {
        double range, speed, expectRate, expectSpeed;
    };
    const Case cases[] = {
        {50, 2.0, 10.24, 2.0},
        {50, 0.01, 1.0, kMinControlSpeed},                      // coverage 0.26 raised to the minimum
        {200, 4.0, 1.0 / (400.0 / 1500.0 + 0.005), 4.0},       // the travel limit
        {50, 20.0, 1.0 / (100.0 / 1500.0 + 0.005), kMaxControlSpeed},
    };
    for (const Case& c : cases) {
        // The function writes the limited speed back through the pointer, so it gets a copy and
        // the table stays as it is.
        double speed = c.speed;
        EXPECT_NEAR(ComputeSonarPingRate(c.range, 0, &speed, Limits(1, 30), res), c.expectRate, 1e-9) << c.range << " " << c.speed;
        EXPECT_DOUBLE_EQ(speed, c.expectSpeed);
    }
    // The sonar's own maximum caps it.
    double speed = 2.0;
    // The same 10.24 Hz as in the first case, now cut to the 5 Hz the sonar can do.
    EXPECT_DOUBLE_EQ(ComputeSonarPingRate(50, 0, &speed, Limits(1, 5), res), 5.0);

    const double rate200 = 1.0 / (400.0 / 1500.0 + 0.005);
    // At 200 m the travel limit is about 3.68 Hz, and with 200 / 256 m per pixel that covers about
    // 2.88 m/s. The alarm leaves some slack above this and starts between 2.97 and 2.99.
    EXPECT_FALSE(IsSpeedTooHigh(2.97, rate200, 200, 0, res));
    EXPECT_TRUE(IsSpeedTooHigh(2.99, rate200, 200, 0, res));
}

TEST(SonarControl, RangeStepsListEntriesAndTransducerTexts)
{
    const CUnitSettings m = Metres();
    EXPECT_DOUBLE_EQ(StepRange(30, true, m, 5, 5, 500), 35);
    EXPECT_DOUBLE_EQ(StepRange(30, false, m, 5, 5, 500), 25);
    // A range between two steps goes to the next multiple, 33 to 35 and not to 38.
    EXPECT_DOUBLE_EQ(StepRange(33, true, m, 5, 5, 500), 35);
    EXPECT_DOUBLE_EQ(StepRange(500, true, m, 5, 5, 500), 500);
    EXPECT_DOUBLE_EQ(StepRange(5, false, m, 5, 5, 500), 5);
    EXPECT_DOUBLE_EQ(StepRange(1e300, true, m, 5, 5, 500), 500);
    EXPECT_DOUBLE_EQ(RangeFromListEntry("900 m", m, 5, 500), 500);
    EXPECT_DOUBLE_EQ(RangeFromListEntry("45 m", m, 5, 500), 45);
    // Text without a number ends at the minimum, as no range below it is allowed.
    EXPECT_DOUBLE_EQ(RangeFromListEntry("junk", m, 5, 500), 5);

    const struct { int kHz; const char* text; } entries[] = {
        {600, "600 kHz (0042)"}, {301, "301 kHz (0042)"}, {300, "300 kHz (0042)"}, {270, "300 kHz (0042)"},
        {201, "300 kHz (0042)"}, {200, "None"}, {0, "None"},
    };
    // Heads from 201 to 300 kHz share the text for 300, those at 200 or below count as none, and
    // 301 is shown as it is. The number in brackets is padded to four digits.
    for (const auto& e : entries)
        EXPECT_EQ(TransducerEntryText(e.kHz, 42), e.text) << e.kHz;
}

namespace {

// The control window inside a frame stand-in that keeps every request it receives.
class ControlWindowTest : public ::testing::Test {
protected:
    CFrameStub frame;
    std::vector<CSonarSettings> sent;
    std::unique_ptr<CControlDlg> dlg;

    void SetUp() override
    {
        // The window reads these when it is created, so values left by an earlier test would
        // change its starting state.
        for (const char* name : {"Disable Transmit Power", "SOG", "Range Delay Disabled", "Last Range Delay",
                                 "Transducers Locked"})
            platform::Registry::DeleteValue("Sonar Control", name);
        platform::Registry::DeleteValue("", "SOG Auto");
        SetMainWindow(&frame);
        frame.onMessage = [this](UINT msg, WPARAM w) {
            if (msg == WM_VORN_SETSONARSETTINGS)
                sent.push_back(*reinterpret_cast<const CSonarSettings*>(w));
        };
        Make();
    }
    void TearDown() override
    {
        // The window goes first, while the main window pointer and the frame behind it are still
        // valid.
        dlg.reset();
        SetMainWindow(nullptr);
    }
    // Calling this again acts as a program restart: the old window is replaced and the registry
    // stays. The units object is gone on return, so the window must not keep its address.
    void Make()
    {
        const CUnitSettings units = Metres();
        dlg = std::make_unique<CControlDlg>(nullptr, &units);
        ASSERT_TRUE(dlg->Create(CControlDlg::IDD, nullptr));
    }
    void Report(int linkState, CSonarSettings s = CSonarSettings())
    {
        s.LinkState = linkState;
        dlg->SendMessage(WM_VORN_SONARSETTINGSCHANGED, AsW(&s), 0);
    }
    void Caps(const CSonarCaps& caps) { dlg->SendMessage(WM_VORN_SETSONARCAPS, AsW(&caps), 0); }
    // Entry 0 of both lists has frequency 0 and shows as None, so the real heads are at indexes 1
    // and 2.
    static CSonarCaps SimulatorCaps()
    {
        CSonarCaps caps;
        caps.MinPingRate = 0.1;
        caps.MaxPingRate = 60;
        caps.PortTransducers = {{0, 0, 0}, {0, 900, 1}, {0, 1800, 2}};
        caps.StbdTransducers = {{0, 0, 0}, {0, 900, 3}, {0, 1800, 4}};
        return caps;
    }
    void Connect(double range = 30)
    {
        // The window takes its settings from the frame's master when the link becomes connected,
        // so the master is filled in before the report. The capabilities also go first, to give
        // the transducer lists their entries.
        frame.master.Range = range;
        frame.master.LinkState = SONAR_CONNECTED;
        Caps(SimulatorCaps());
        Report(SONAR_CONNECTED, frame.master);
        sent.clear();
    }
};

} // namespace

TEST_F(ControlWindowTest, FollowsTheLinkStateAndShowsTheSettingsInForce)
{
    EXPECT_FALSE(dlg->OnButton()->isEnabled());
    EXPECT_FALSE(dlg->RangeBox()->isEnabled());
    EXPECT_TRUE(dlg->OffButton()->isChecked());

    Report(SONAR_DISCOVERY);
    EXPECT_TRUE(dlg->OnButton()->isEnabled());
    EXPECT_TRUE(dlg->PortList()->isEnabled());
    EXPECT_EQ(dlg->GetReportedSettings().LinkState, SONAR_DISCOVERY);

    Caps(SimulatorCaps());
    ASSERT_EQ(dlg->PortList()->count(), 3);
    EXPECT_EQ(dlg->PortList()->itemText(0), "None");
    EXPECT_EQ(dlg->PortList()->itemText(1), "900 kHz (0001)");
    EXPECT_EQ(dlg->StbdList()->itemText(2), "1800 kHz (0004)");

    // Connected: the frame's master settings (those in force) are shown.
    frame.master.Range = 40;
    frame.master.RangeDelay = 10;
    frame.master.LeftTransducerIndex = 2;
    frame.master.Power = 1;
    frame.master.Mode = 1;
    frame.master.LinkState = SONAR_CONNECTED;
    Report(SONAR_CONNECTED, frame.master);
    EXPECT_EQ(dlg->GetRequestedSettings().Range, 40);
    EXPECT_EQ(dlg->RangeBox()->currentText(), "40.0 m");
    EXPECT_EQ(dlg->DelayLabel()->text(), "10.0 m");
    // The slider shows the delay as a percentage of the range: 10 m of 40 m is 25.
    EXPECT_EQ(dlg->DelaySlider()->value(), 25);
    EXPECT_EQ(dlg->PortList()->currentText(), "1800 kHz (0002)");
    EXPECT_TRUE(dlg->OnButton()->isChecked());
    EXPECT_EQ(dlg->OnButton()->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    EXPECT_TRUE(sent.empty());

    // A report with the same state changes none of the operator's choices.
    CSonarSettings other = frame.master;
    other.Range = 90;
    Report(SONAR_CONNECTED, other);
    EXPECT_EQ(dlg->GetReportedSettings().Range, 90);
    EXPECT_EQ(dlg->GetRequestedSettings().Range, 40);
    EXPECT_TRUE(sent.empty());

    Report(SONAR_NOT_CONNECTED);
    EXPECT_FALSE(dlg->OnButton()->isEnabled());
}

TEST_F(ControlWindowTest, SendsWhatTheOperatorPicks)
{
    Connect(30);
    dlg->OnButton()->click();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back().Power, 1);
    EXPECT_EQ(sent.back().Mode, 1);

    dlg->RangeUpButton()->click();
    EXPECT_EQ(sent.back().Range, 35);
    dlg->RangeDownButton()->click();
    dlg->RangeDownButton()->click();
    EXPECT_EQ(sent.back().Range, 25);
    EXPECT_EQ(dlg->RangeBox()->currentText(), "25.0 m");

    const int entry900 = dlg->RangeBox()->findText("900 m");
    ASSERT_GE(entry900, 0);
    // The list offers 900 m whatever the sonar's limit is; the request is cut to 500.
    dlg->OnRangeSelected(entry900);
    EXPECT_EQ(sent.back().Range, 500);

    // 20 percent of the 500 m range gives a delay of 100 m.
    dlg->DelaySlider()->setValue(20);
    EXPECT_DOUBLE_EQ(sent.back().RangeDelay, 100);
    // 1.8 m/s (the stored speed) over 600 m at 256 pixels: slower than the travel limit.
    EXPECT_NEAR(sent.back().PingRate, 1.8 / (600.0 / 256.0), 1e-9);

    dlg->OffButton()->click();
    EXPECT_EQ(sent.back().Power, 0);
    EXPECT_EQ(sent.back().Mode, 0);
    EXPECT_TRUE(dlg->OffButton()->isChecked());
    EXPECT_EQ(dlg->OffButton()->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
}

TEST_F(ControlWindowTest, LockedTransducersFollowEachOther)
{
    Connect();
    ASSERT_TRUE(dlg->LockCheck()->isChecked());  // the registry default
    dlg->PortList()->setCurrentIndex(2);
    // Setting a combo box index from code does not emit Qt's activated signal, so the handler is
    // called directly.
    dlg->OnPortSelected(2);
    EXPECT_EQ(sent.back().LeftTransducerIndex, 2);
    EXPECT_EQ(sent.back().RightTransducerIndex, 2);
    EXPECT_EQ(dlg->StbdList()->currentIndex(), 2);

    // Stored only when a list begins with a head above 300 kHz, which the simulator's do not.
    dlg->LockCheck()->click();
    EXPECT_FALSE(platform::Registry::QueryDword("Sonar Control", "Transducers Locked").has_value());
    dlg->OnStbdSelected(1);
    EXPECT_EQ(sent.back().RightTransducerIndex, 1);
    EXPECT_EQ(sent.back().LeftTransducerIndex, 2);

    // A 300 kHz head anywhere in the lists cannot be locked.
    CSonarCaps caps = SimulatorCaps();
    caps.StbdTransducers[2].Frequency = 270;
    Caps(caps);
    EXPECT_FALSE(dlg->LockCheck()->isEnabled());
    EXPECT_EQ(dlg->StbdList()->itemText(2), "300 kHz (0004)");

    // Port now begins with a head above 300 kHz and the 270 kHz head is gone, so the box can be
    // used again and its state is stored.
    caps.PortTransducers[0].Frequency = 600;
    caps.StbdTransducers[2].Frequency = 1800;
    Caps(caps);
    EXPECT_TRUE(dlg->LockCheck()->isEnabled());
    dlg->LockCheck()->click();
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Control", "Transducers Locked"), 1u);
}

TEST_F(ControlWindowTest, DisabledRangeDelaySurvivesARestart)
{
    Connect();
    dlg->DelaySlider()->setValue(40);  // 12 m of 30 m
    EXPECT_DOUBLE_EQ(sent.back().RangeDelay, 12);
    dlg->DisableCheck()->click();
    EXPECT_EQ(sent.back().RangeDelay, 0);
    EXPECT_EQ(dlg->DelayLabel()->text(), "Disabled");
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Control", "Range Delay Disabled"), 1u);
    EXPECT_EQ(platform::Registry::QueryString("Sonar Control", "Last Range Delay"), "12.00");

    // The new window has only the registry to learn from: the disabled flag and the text "12.00"
    // bring the old delay back when the box is cleared.
    Make();
    EXPECT_TRUE(dlg->DisableCheck()->isChecked());
    EXPECT_EQ(dlg->DelayLabel()->text(), "Disabled");
    Connect();
    dlg->DisableCheck()->click();
    EXPECT_DOUBLE_EQ(sent.back().RangeDelay, 12);
    EXPECT_EQ(dlg->DelayLabel()->text(), "12.0 m");
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Control", "Range Delay Disabled"), 0u);
}

TEST_F(ControlWindowTest, SpeedFromNavigationIsAppliedOnALaterTurnInAutoOnly)
{
    Connect(50);
    ASSERT_TRUE(dlg->AutoRadio()->isChecked());
    CSonarResolutionSettings res;
    res.VirtualAcrossTrackResolution = 256;
    res.AcrossTrackResolution = 2048;
    dlg->SendMessage(WM_VORN_SETSONARRESOLUTIONSETTINGS, AsW(&res), 0);
    // The across-track resolution becomes the sample count, while the virtual one, 256, goes into
    // the ping rate.
    EXPECT_EQ(dlg->GetRequestedSettings().Samples, 2048);
    EXPECT_TRUE(sent.empty());

    CNavRecord fix;
    fix.SetSpeed(2.0f);
    EXPECT_EQ(dlg->SendMessage(WM_VORN_NAVRECORD, AsW(&fix), 0), 1);
    EXPECT_TRUE(sent.empty());  // nothing inside the recorder's call
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !sent.empty(); }, 2000));
    EXPECT_NEAR(sent.back().PingRate, 10.24, 1e-6);
    EXPECT_EQ(dlg->PingRateLabel()->text(), "10.2 Hz");
    EXPECT_EQ(dlg->SpeedBox()->text(), "3.9 kt");  // 2.0 m/s in the default speed unit

    sent.clear();
    fix.SetSpeed(NO_VALUE);
    dlg->SendMessage(WM_VORN_NAVRECORD, AsW(&fix), 0);
    // Gives deferred work time to run; without it the empty list would prove nothing.
    testsupport::PumpEvents(30);
    EXPECT_TRUE(sent.empty());

    dlg->ManualRadio()->click();
    EXPECT_EQ(platform::Registry::QueryDword("", "SOG Auto"), 0u);
    EXPECT_TRUE(dlg->SpeedSpin()->isEnabled());
    fix.SetSpeed(3.0f);
    dlg->SendMessage(WM_VORN_NAVRECORD, AsW(&fix), 0);
    testsupport::PumpEvents(30);
    EXPECT_TRUE(sent.empty());
    // In manual mode the fix at 3.0 is ignored and the last speed taken from navigation stays.
    EXPECT_DOUBLE_EQ(dlg->GetSpeedOverGround(), 2.0);

    // The spin's up arrow adds a tenth of a knot.
    dlg->SpeedSpin()->stepUp();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(dlg->GetSpeedOverGround(), 2.0 + kSpeedStep, 1e-12);
    dlg->SpeedSpin()->stepDown();
    EXPECT_NEAR(dlg->GetSpeedOverGround(), 2.0, 1e-12);
}

// Fixes come ten times a second: at the speed before they change nothing, and nothing is sent
// (each sending saves the settings); a new speed is sent at once.
TEST_F(ControlWindowTest, FixesAtTheSameSpeedSendTheSettingsOnlyOnce)
{
    Connect(50);
    CNavRecord fix;
    auto fixAt = [&](float speed) {
        fix.SetSpeed(speed);
        dlg->SendMessage(WM_VORN_NAVRECORD, AsW(&fix), 0);
        testsupport::PumpEvents(20);
    };
    for (int i = 0; i < 5; ++i)
        fixAt(2.0f);
    // The first fix differs from the stored 1.8 m/s and is sent; the four after it change nothing.
    ASSERT_EQ(sent.size(), 1u);
    const double rate = sent.back().PingRate;
    fixAt(2.6f);
    fixAt(2.6f);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(dlg->SpeedBox()->text(), "5.1 kt");
    // Compared with the last fix, 2.0 is new again, so it is sent and gives the same rate as at
    // first.
    fixAt(2.0f);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_DOUBLE_EQ(sent.back().PingRate, rate);
}

TEST_F(ControlWindowTest, SpeedBoxTurnsRedWhenTheVesselOutrunsThePings)
{
    dlg->ManualRadio()->click();
    Connect(200);
    // From 1.8 m/s a tenth of a knot is about 0.051 m/s, so 23 steps pass 2.98. The limit of 40
    // ends the loop if the speed stops moving.
    for (int i = 0; i < 40 && dlg->GetSpeedOverGround() <= 2.98; ++i)
        dlg->SpeedSpin()->stepUp();
    EXPECT_TRUE(dlg->IsSpeedAlarm());
    EXPECT_EQ(dlg->SpeedBox()->palette().color(QPalette::Base), QColor(255, 0, 0));
    for (int i = 0; i < 40 && dlg->GetSpeedOverGround() > 2.9; ++i)
        dlg->SpeedSpin()->stepDown();
    EXPECT_FALSE(dlg->IsSpeedAlarm());
    EXPECT_EQ(dlg->SpeedBox()->palette().color(QPalette::Base), QColor(Qt::white));
    // The alarm's colours are for a box in use; a disabled one keeps the disabled look.
    EXPECT_NE(dlg->SpeedBox()->palette().color(QPalette::Disabled, QPalette::Base), QColor(Qt::white));
}

TEST_F(ControlWindowTest, UnitChangeRebuildsTheListAndSends)
{
    Connect(30);
    CUnitSettings feet;
    feet.SetLengthDisplayUnit(UNIT_FEET);
    dlg->SendMessage(WM_VORN_SETUNITSETTINGS, AsW(&feet), 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(dlg->RangeBox()->itemText(0), "10 ft");
    EXPECT_EQ(dlg->RangeBox()->currentText(), "100.0 ft");  // 98.4 ft brought onto the list
    // A message with a null pointer is turned down with 0 instead of being read.
    EXPECT_EQ(dlg->SendMessage(WM_VORN_SETSONARCAPS, 0, 0), 0);
    EXPECT_EQ(dlg->SendMessage(WM_VORN_SONARSETTINGSCHANGED, 0, 0), 0);
}
