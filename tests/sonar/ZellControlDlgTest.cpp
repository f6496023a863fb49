// The towfish's control and status windows on the offscreen platform, with the towfish
// manager started in a frame's interface table against the fake towfish.
#include "sonar/ZellControlDlg.h"

#include "SonarTestSupport.h"
#include "TableFrame.h"
#include "app/kit/ColorButton.h"
#include "app/kit/MessageArgs.h"
#include "data/NavRecord.h"
#include "data/UnitConverter.h"
#include "platform/Registry.h"
#include "sonar/ZellRovantConfigDlg.h"
#include "sonar/ZellTowfishSonarManager.h"
#include "support/FakeZellTowfish.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sys/socket.h>
#include <thread>

namespace fs = std::filesystem;
using Pair = CZellControlDlg::Pair;

namespace {

// Drives the control window from end to end: a click or a relayed report passes through the
// frame's router to the towfish manager, which sends text commands to a fake towfish, and the
// tests compare the widgets, the router's master record and the commands received. SetUp brings
// the manager's link up before it creates the window and subscribes it to the router, so the tests
// start with a live command link but a window that has not yet been told of a connection. Reports
// are made by hand through the same relay. The status window is tested separately, without this
// fixture, by sending it messages directly.
class ZellControlDlgTest : public ::testing::Test {
protected:
    fakes::CFakeTowfishCommands commands;
    fakes::CFakeSdsStreamer towfish{"127.0.0.1"};
    std::unique_ptr<CTableFrame> frame;
    std::unique_ptr<CZellControlDlg> dlg;
    // Points at the manager in slot 0 of the frame's table and is null until SetUp has found it.
    // The towfish's port function returns 0 in the meantime.
    CZellTowfishSonarManager* manager = nullptr;

    void SetUp() override
    {
        testsupport::Dialogs().Clear();
        ClearSonarRegistry();
        platform::Registry::DeleteKey("Zell Sonar Control");
        // Has to be written before CreateSonarManagers runs, since SetUp then expects the Zell
        // manager in the table's first slot.
        platform::Registry::WriteDword("Sonar Managers", "RovantZell", 1);
        // Port 0: the manager listens where the system lets it, and the towfish follows.
        testsupport::WriteFile(Ini(), "[SDS OVER UDP]\nSERVER PORT=0\n");
        ASSERT_TRUE(commands.Start());
        ASSERT_TRUE(towfish.Open([this] { return manager ? manager->GetDataPort() : 0; }));

        frame = std::make_unique<CTableFrame>();
        SetMainWindow(frame.get());
        frame->table.CreateSonarManagers();
        manager = dynamic_cast<CZellTowfishSonarManager*>(frame->table.Table().Managers[0]);
        ASSERT_NE(manager, nullptr);
        // Set before the interface is selected, so that the start connects to the fake's port.
        manager->SetCommandPort(commands.Port());

        std::atomic<bool> done{false};
        // Selecting the interface blocks this thread while the manager starts, so the towfish's
        // data must come from another one. The loop ends when the start returns, or after 300
        // packets, at least 1.5 s.
        std::thread teach([&] {
            for (std::uint32_t n = 0; !done.load() && n < 300; ++n) {
                towfish.Send(sdsbuild::Nav(n, 50, -4, 0, 0, 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const LRESULT started = frame->table.OnSelectSonarInterface(0, 1);
        done.store(true);
        // Joined before the result is asserted: a failed ASSERT returns from SetUp at once, and
        // destroying a thread that is still joinable ends the process.
        teach.join();
        ASSERT_EQ(started, 1);
        ASSERT_TRUE(manager->IsCommandLinkUp());

        // Metres and metres per second on screen, so that the steps read as the towfish takes them.
        frame->router.UnitSettings().SetLengthDisplayUnit(UNIT_METERS);
        frame->router.UnitSettings().SetSpeedDisplayUnit(UNIT_METERS_PER_SECOND);
        dlg = std::make_unique<CZellControlDlg>(nullptr, &frame->router.UnitSettings());
        ASSERT_TRUE(dlg->Create(CZellControlDlg::IDD, nullptr));
        // From here on the router passes its messages to the window, which is how Report reaches
        // it.
        frame->router.Subscribers().Subscribe(dlg.get());
    }
    void TearDown() override
    {
        EXPECT_EQ(commands.Rejected(), 0) << (commands.Refused().empty() ? "" : commands.Refused()[0]);
        // SetUp may have stopped early at a failed ASSERT, leaving either pointer empty.
        if (frame && dlg)
            frame->router.Subscribers().Unsubscribe(dlg.get());
        // The window holds a pointer to the unit settings inside the frame's router, so it must go
        // before the frame.
        dlg.reset();
        frame.reset();
        SetMainWindow(nullptr);
        ClearSonarRegistry();
        platform::Registry::DeleteKey("Zell Sonar Control");
        fs::remove(Ini());
    }
    static fs::path Ini() { return fs::current_path() / "ethernet_sonar.ini"; }

    // A report as the manager makes it, relayed by the router (which keeps it as the master).
    void Report(int linkState, double hfRange = 30, double hfDelay = 12.3)
    {
        // Starts from the master record, so fields not set here, such as the channel modes, keep
        // what earlier steps made of them.
        CSonarSettings s = frame->router.SonarSettings();
        s.LinkState = linkState;
        s.HFRange = hfRange;
        s.HFRangeDelay = hfDelay;
        s.LFRange = 60;
        s.LFRangeDelay = 0;
        frame->SendMessage(WM_VORN_SONARSETTINGSCHANGED, AsW(&s), 0);
    }
    // Every settings command the towfish has received, once a marker sent after them is in:
    // a time command with a time of its own, which the towfish takes.
    std::vector<std::string> SettingsCommands()
    {
        // Static, so that each call in the process uses a new time and a mark from an earlier call
        // cannot end the wait too soon.
        static int marks = 0;
        const long long mark = 9'000'000'000 + ++marks;
        EXPECT_GT(manager->SendCommand(CZellTowfishSonarManager::BuildTimeCommand(mark)), 0);
        EXPECT_TRUE(fakes::PollUntil([&] { return commands.Clock() == mark; }));
        // The prefix leaves the time commands out, the markers included, so the counts cover
        // settings only.
        return commands.Commands("snr ");
    }
    const CSonarSettings& Master() { return frame->router.SonarSettings(); }
};

} // namespace

TEST_F(ZellControlDlgTest, EnablesOnlyWhileTheTowfishIsConnected)
{
    // The command link is already up, but the window waits for a report of the connected state
    // before it enables.
    EXPECT_FALSE(dlg->isEnabled());
    EXPECT_FALSE(dlg->OnButton()->isEnabled());
    struct Step {
        int state;
        bool enabled;
    };
    // Discovery alone must not enable the window, a repeated connected report must leave it
    // enabled, and a lost link must be recoverable.
    for (const Step& s : {Step{SONAR_DISCOVERY, false}, Step{SONAR_CONNECTED, true}, Step{SONAR_CONNECTED, true},
                          Step{SONAR_NOT_CONNECTED, false}, Step{SONAR_CONNECTED, true}}) {
        Report(s.state);
        EXPECT_EQ(dlg->isEnabled(), s.enabled) << s.state;
        EXPECT_EQ(dlg->DelayUpButton(Pair::HF)->isEnabled(), s.enabled);
        EXPECT_EQ(dlg->RangeList(Pair::LF)->isEnabled(), s.enabled);
    }
}

TEST_F(ZellControlDlgTest, EveryRelayedSettingsRecordSendsExactlyOneCommand)
{
    Report(SONAR_CONNECTED);
    // This count is the base for the rest of the test. Each step raises it by one inside its
    // assertion, so a missing command and a doubled one both fail.
    std::size_t n = SettingsCommands().size();
    EXPECT_EQ(n, 1u);  // the report itself

    CSonarSettings s = Master();
    s.HFRange = 45;
    frame->SendMessage(WM_VORN_SETSONARSETTINGS, AsW(&s), 0);
    auto sent = SettingsCommands();
    ASSERT_EQ(sent.size(), ++n);
    EXPECT_NE(sent.back().find("rng0=45.0,"), std::string::npos) << sent.back();

    dlg->OnButton()->click();
    sent = SettingsCommands();
    ASSERT_EQ(sent.size(), ++n);
    EXPECT_NE(sent.back().find("dataon=1,txon=1,"), std::string::npos) << sent.back();
    EXPECT_TRUE(dlg->OnButton()->GetState());

    // Emits the signal that a user's choice would. The HF pair lands in ch2 and ch3 of the
    // command, as 0 and 1 for "Off / On", while ch0 and ch1 stay on; the ranges are numbered the
    // other way, with HF as rng0.
    dlg->ChannelList(Pair::HF)->activated(2);  // "Off / On"
    sent = SettingsCommands();
    ASSERT_EQ(sent.size(), ++n);
    EXPECT_NE(sent.back().find("ch0=1,ch1=1,ch2=0,ch3=1"), std::string::npos) << sent.back();

    dlg->OffButton()->click();
    sent = SettingsCommands();
    ASSERT_EQ(sent.size(), ++n);
    EXPECT_NE(sent.back().find("dataon=0,txon=0,"), std::string::npos) << sent.back();
    EXPECT_FALSE(dlg->OnButton()->GetState());
    // The manager keeps the request for its reports.
    EXPECT_EQ(manager->GetCurrentSettings().GetHFChannelMode(), 2);
}

TEST_F(ZellControlDlgTest, DelayButtonsStepInFivesWithinTheRange)
{
    struct Case {
        double range, delay;
        bool up;
        double expected;
    };
    // The results agree with moving by five and then cutting down to a multiple of five. 12.3 up
    // is 17.3 and gives 15; 12.3 down is 7.3 and gives 5, not 10. 29.9 up is 34.9 and gives 30,
    // which is also the range, and 2 down would be negative and gives 0.
    const Case cases[] = {{30, 12.3, true, 15}, {30, 12.3, false, 5}, {30, 29.9, true, 30}, {30, 2, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.delay << (c.up ? " up" : " down"));
        // Drops the link and brings it back, so that each case starts from a new connection and
        // not from the delay the previous click left. The assertion after it confirms that the
        // window took the reported delay.
        Report(SONAR_NOT_CONNECTED, c.range, c.delay);
        Report(SONAR_CONNECTED, c.range, c.delay);
        ASSERT_DOUBLE_EQ(dlg->GetWorkingSettings().HFRangeDelay, c.delay);
        (c.up ? dlg->DelayUpButton(Pair::HF) : dlg->DelayDownButton(Pair::HF))->click();
        EXPECT_DOUBLE_EQ(Master().HFRangeDelay, c.expected);
        EXPECT_EQ(dlg->DelayText(Pair::HF)->text().toStdString(), std::to_string(static_cast<int>(c.expected)) + " m");
        EXPECT_EQ(dlg->DelaySlider(Pair::HF)->value(), CZellControlDlg::DelayPosition(c.expected, c.range));
    }
}

TEST_F(ZellControlDlgTest, SliderPositionOfADelay)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        // The position is the delay as a whole percentage of the range, held within 0 to 100: 12.3
        // of 30 is 41, and 45 of 30 stops at 100. A range that is zero, negative or NaN gives 0,
        // because the quotient would mean nothing there.
        double delay, range;
        int position;
    } cases[] = {{12.3, 30, 41}, {30, 30, 100}, {45, 30, 100}, {-3, 30, 0}, {5, 0, 0}, {5, -10, 0}, {5, nan, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CZellControlDlg::DelayPosition(c.delay, c.range), c.position) << c.delay << " of " << c.range;
}

TEST_F(ZellControlDlgTest, RangeLockMakesTheLFPairFollow)
{
    Report(SONAR_CONNECTED, 30, 10);
    // Locking copies the HF values at once: the LF range goes from the reported 60 to 30 before
    // any other button is pressed.
    dlg->RangeLockCheck()->click();
    EXPECT_FALSE(dlg->RangeList(Pair::LF)->isEnabled());
    EXPECT_FALSE(dlg->RangeUpButton(Pair::LF)->isEnabled());
    EXPECT_FALSE(dlg->DelaySlider(Pair::LF)->isEnabled());
    EXPECT_DOUBLE_EQ(Master().LFRange, 30);
    EXPECT_DOUBLE_EQ(Master().LFRangeDelay, Master().HFRangeDelay);

    dlg->RangeUpButton(Pair::HF)->click();
    EXPECT_DOUBLE_EQ(Master().HFRange, 35);
    EXPECT_DOUBLE_EQ(Master().LFRange, 35);
    dlg->DelayUpButton(Pair::HF)->click();
    EXPECT_DOUBLE_EQ(Master().HFRangeDelay, 15);
    EXPECT_DOUBLE_EQ(Master().LFRangeDelay, 15);
    // Disabling the HF delay disables the LF one with it.
    dlg->DisableCheck(Pair::HF)->click();
    EXPECT_TRUE(dlg->DisableCheck(Pair::LF)->isChecked());
    EXPECT_DOUBLE_EQ(Master().LFRangeDelay, 0);
    EXPECT_EQ(dlg->DelayText(Pair::LF)->text(), "Disabled");

    dlg->RangeLockCheck()->click();
    EXPECT_TRUE(dlg->RangeList(Pair::LF)->isEnabled());
    // With the lock off, only HF moves, from 35 to 40. LF keeps the 35 it had while locked and
    // does not return to the 60 from before.
    dlg->RangeUpButton(Pair::HF)->click();
    EXPECT_DOUBLE_EQ(Master().HFRange, 40);
    EXPECT_DOUBLE_EQ(Master().LFRange, 35);
}

TEST_F(ZellControlDlgTest, DisableKeepsTheDelayInTheRegistryAndRestoresIt)
{
    Report(SONAR_CONNECTED, 30, 20);
    // Disabling sends a delay of zero, so the real value has to be kept elsewhere. It goes to the
    // registry as text with two decimals, and the next click reads back as 20.
    dlg->DisableCheck(Pair::HF)->click();
    EXPECT_DOUBLE_EQ(Master().HFRangeDelay, 0);
    EXPECT_EQ(dlg->DelayText(Pair::HF)->text(), "Disabled");
    EXPECT_FALSE(dlg->DelaySlider(Pair::HF)->isEnabled());
    EXPECT_EQ(platform::Registry::ReadString("Zell Sonar Control", "Last HF Range Delay", ""), "20.00");
    // The default of 7 is neither state of the flag, so a value that was never written fails the
    // check instead of passing for 0 or 1.
    EXPECT_EQ(platform::Registry::ReadDword("Zell Sonar Control", "HF Range Delay Disabled", 7), 1u);
    EXPECT_NE(SettingsCommands().back().find("rngd0=0.0,"), std::string::npos);

    dlg->DisableCheck(Pair::HF)->click();
    EXPECT_DOUBLE_EQ(Master().HFRangeDelay, 20);
    EXPECT_TRUE(dlg->DelaySlider(Pair::HF)->isEnabled());
    EXPECT_EQ(platform::Registry::ReadDword("Zell Sonar Control", "HF Range Delay Disabled", 7), 0u);
    EXPECT_NE(SettingsCommands().back().find("rngd0=20.0,"), std::string::npos);

    // A new window takes the state from the registry.
    dlg->DisableCheck(Pair::LF)->click();
    // HF is enabled and LF disabled at this point, so a window that mixed up the two stored flags
    // would fail.
    CZellControlDlg again(nullptr, &frame->router.UnitSettings());
    ASSERT_TRUE(again.Create(CZellControlDlg::IDD, nullptr));
    EXPECT_FALSE(again.IsDelayDisabled(Pair::HF));
    EXPECT_TRUE(again.IsDelayDisabled(Pair::LF));
}

TEST_F(ZellControlDlgTest, ChannelListsRefillToFourEntriesAndNavigationSpeedIsShownOnly)
{
    CSonarCaps caps;
    frame->SendMessage(WM_VORN_SETSONARCAPS, AsW(&caps), 0);
    // Sent twice because the lists must be refilled, not added to: a second set of entries would
    // make the count 8.
    frame->SendMessage(WM_VORN_SETSONARCAPS, AsW(&caps), 0);
    for (Pair pair : {Pair::HF, Pair::LF}) {
        QComboBox* list = dlg->ChannelList(pair);
        ASSERT_EQ(list->count(), 4);
        EXPECT_EQ(list->itemText(3), "Off / Off");
        EXPECT_EQ(list->itemData(3).toInt(), 3);
    }

    Report(SONAR_CONNECTED);
    // Taken after the report's own command, so that later differences come from the speed controls
    // alone.
    const std::size_t before = SettingsCommands().size();
    dlg->AutoRadio()->click();
    CNavRecord nav;
    nav.SetSpeed(2.5f);
    // In automatic mode the navigation speed changes the display but sends nothing to the towfish,
    // which the unchanged count below confirms.
    frame->SendMessage(WM_VORN_NAVRECORD, AsW(&nav), 0);
    EXPECT_DOUBLE_EQ(dlg->GetSpeedOverGround(), 2.5);
    EXPECT_EQ(dlg->SpeedBox()->text().left(4).toStdString(), "2.5 ");
    EXPECT_EQ(SettingsCommands().size(), before);
    // A record without a speed must leave the last good value standing, not show the marker as a
    // speed.
    nav.SetSpeed(NO_VALUE);
    frame->SendMessage(WM_VORN_NAVRECORD, AsW(&nav), 0);
    EXPECT_DOUBLE_EQ(dlg->GetSpeedOverGround(), 2.5);

    dlg->ManualRadio()->click();
    EXPECT_EQ(platform::Registry::ReadDword("Zell Sonar Control", "SOG Auto", 7), 0u);
    // A negative step raises the speed, as the up arrow of a Windows spin control reports it. The
    // change to manual and this step together send exactly one command.
    dlg->OnSpin(-1);
    EXPECT_NEAR(dlg->GetSpeedOverGround(), 2.5 + 0.051444444, 1e-9);
    EXPECT_EQ(SettingsCommands().size(), before + 1);
}

TEST(ZellStatusDlg, ShowsTheReportedVersions)
{
    // The owner is never started, which is enough for showing versions and gives the refusal
    // tested at the end.
    CZellTowfishSonarManager owner;
    // The returned pointer owns the window; the cast below only borrows it to reach the accessors
    // of the concrete type.
    auto made = ZellRovantConfigDlg::CreateFor(&owner);
    auto* dlg = dynamic_cast<ZellRovantConfigDlg*>(made.get());
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->windowTitle(), "Rovant Zell Advanced Settings");
    const UINT ids[] = {1926, 1928, 1943, 1944, 1945, 1946, 1947, 1948};
    for (UINT id : ids)
        EXPECT_EQ(dlg->ValueText(id), "Unknown") << id;

    auto send = [&](int subType, const TZellStatusBlock& block) {
        dlg->SendMessage(WM_VORN_ZELLSTATUS, MsgW<WM_VORN_ZELLSTATUS>(&block), subType);
    };
    // Subtype 5 is not one the window shows, so the nines must not appear in any field.
    send(5, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    for (UINT id : ids)
        EXPECT_EQ(dlg->ValueText(id), "Unknown") << id;
    // Subtype 4 carries four versions of three bytes each. In block order they belong to 1944,
    // 1947, 1945 and 1948, so the second triple is not the second field. The 255 shows that bytes
    // are read as unsigned.
    send(4, {1, 4, 2, 3, 0, 9, 1, 4, 3, 255, 0, 10});
    EXPECT_EQ(dlg->ValueText(1944), "1.4.2");
    EXPECT_EQ(dlg->ValueText(1947), "3.0.9");
    EXPECT_EQ(dlg->ValueText(1945), "1.4.3");
    EXPECT_EQ(dlg->ValueText(1948), "255.0.10");
    EXPECT_EQ(dlg->ValueText(1943), "Unknown");
    // Subtype 6 uses only the first two triples, for 1943 and 1946, and must leave the fields
    // filled by subtype 4 alone.
    send(6, {2, 1, 0, 5, 6, 7, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(dlg->ValueText(1943), "2.1.0");
    EXPECT_EQ(dlg->ValueText(1946), "5.6.7");
    EXPECT_EQ(dlg->ValueText(1944), "1.4.2");

    // The packed version travels in the first message parameter and a plain number in the second,
    // each with a field of its own.
    dlg->SendMessage(WM_VORN_ZELLVERSION, CZellTowfishSonarManager::PackVersion(1, 2, 3), 7);
    EXPECT_EQ(dlg->ValueText(1926), "1.2.3");
    EXPECT_EQ(dlg->ValueText(1928), "7");

    dlg->SendMessage(WM_VORN_SHOWSONARADVANCEDSETTINGS);
    EXPECT_TRUE(dlg->isVisible());
    // Closing only hides the window; the object stays usable, and its button is clicked below.
    dlg->SendMessage(WM_CLOSE);
    EXPECT_FALSE(dlg->isVisible());

    // The owner is not connected.
    testsupport::Dialogs().Clear();
    // With no connection, the click must end in a single message box.
    dlg->ZeroButton()->click();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Sonar is not connected.");
}
