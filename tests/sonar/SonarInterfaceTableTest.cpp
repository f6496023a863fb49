/*
 * Drives the table of sonar managers inside a CTableFrame and checks what it leaves in its slots,
 * in the router's subscriber list and in the registry. Flags under "Sonar Managers" decide which
 * managers CreateSonarManagers makes; a selection then comes by message or from the stored index
 * and name, and a start that succeeds is written back. Managers must exist before a selection can
 * start one, so the tests create them first. The last two tests cover the functions that write
 * those flags at installation. The registry is shared state, hence the clearing around each test.
 */
#include "SonarTestSupport.h"
#include "TableFrame.h"

#include "app/kit/MessageArgs.h"
#include "sonar/SimSonarManager.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

class InterfaceTableTest : public ::testing::Test {
protected:
    // As a fixture member the clock is built before the test body makes its frame and outlives it,
    // so timers run on manual time for the frame's whole life.
    ManualClock clock;
    void SetUp() override
    {
        ClearSonarRegistry();
        testsupport::Dialogs().Clear();
    }
    void TearDown() override
    {
        // The frame a test registered was a local of the test body and is already destroyed here,
        // so the global pointer must be dropped before the next test.
        SetMainWindow(nullptr);
        ClearSonarRegistry();
    }
    static void Flag(const char* kind, DWORD value) { platform::Registry::WriteDword("Sonar Managers", kind, value); }
    static std::string StoredName() { return platform::Registry::ReadString("", "Sonar Interface Name", "<none>"); }
    static DWORD StoredIndex() { return platform::Registry::ReadDword("", "Sonar Interface Index", 12345); }
};

// SetTraceSink is given the address of a plain function, which can carry no state, so the lines
// are collected at namespace level and cleared before each case.
std::vector<std::string> g_traced;
void Capture(const std::string& line)
{
    g_traced.push_back(line);
}

// Counts the occupied slots only: each comparison adds 1 or 0, so an empty slot does not end the
// count.
int ManagerCount(CSonarManagerSettings& t)
{
    int n = 0;
    for (auto* m : t.Managers)
        n += m != nullptr;
    return n;
}

} // namespace

TEST_F(InterfaceTableTest, OneManagerForEachKindWhoseFlagIsExactlyOne)
{
    struct Case {
        std::map<std::string, DWORD> flags;
        int managers;
        std::vector<std::string> missing;   // enabled kinds this build does not provide
    };
    const Case cases[] = {
        {{}, 0, {}},
        {{{"Simulator", 1}}, 1, {}},
        {{{"Simulator", 2}}, 0, {}},
        {{{"Simulator", 0}, {"Towfish", 1}}, 0, {}},
        // Every kind has its manager now; a disabled one (2) takes no slot.
        {{{"Ethernet", 1}, {"Simulator", 1}, {"TEVRovant", 1}}, 3, {}},
        {{{"Simulator", 1}, {"TEVRovant", 1}}, 2, {}},
        {{{"Ethernet", 1}, {"RXEthernet", 1}, {"KEP", 1}}, 3, {}},
        {{{"KEP", 2}, {"KRM", 1}, {"BDU", 1}}, 2, {}},
    };
    for (const Case& c : cases) {
        // All cases share one test, so SetUp does not run between them; without this the flags of
        // one case would add to the next.
        ClearSonarRegistry();
        for (const auto& [kind, value] : c.flags)
            Flag(kind.c_str(), value);
        CTableFrame frame;
        g_traced.clear();
        // The sink is set just around the creation call, so lines traced by the frame's
        // constructor or the checks below are not counted.
        platform::SetTraceSink(&Capture);
        frame.table.CreateSonarManagers();
        platform::SetTraceSink(nullptr);
        CSonarManagerSettings& t = frame.table.Table();
        EXPECT_EQ(ManagerCount(t), c.managers);
        // The sizes must agree before the loop indexes g_traced. With an empty list, a single
        // traced line already fails the case.
        ASSERT_EQ(g_traced.size(), c.missing.size());
        for (std::size_t i = 0; i < c.missing.size(); ++i)
            EXPECT_NE(g_traced[i].find("\"Sonar Managers\\" + c.missing[i] + "\""), std::string::npos) << g_traced[i];
        // Only the case with the simulator flag at 1 has exactly one manager, so its name and type
        // can be fixed here. Creating a manager must not start it.
        if (c.managers == 1) {
            ASSERT_NE(t.Managers[0], nullptr);
            EXPECT_STREQ(t.Managers[0]->GetName(), "Simulator");
            EXPECT_NE(dynamic_cast<CSimSonarManager*>(t.Managers[0]), nullptr);
            EXPECT_FALSE(t.Managers[0]->IsStarted());
        }
        if (c.flags.count("RXEthernet")) {
            // In creation order: the network kind, the topside, then the receive-only one.
            std::vector<std::string> names;
            for (int i = 0; i < c.managers; ++i)
                names.push_back(t.Managers[i] ? t.Managers[i]->GetName() : "");
            std::vector<std::string> expected{"WYN Embedded - Network", "Velkin System"};
            // Inserting at begin() + 1 puts "Topside" between the two network names, which gives
            // three names for the flags Ethernet, RXEthernet and KEP.
            if (c.flags.count("KEP"))
                expected.insert(expected.begin() + 1, "Topside");
            EXPECT_EQ(names, expected);
        }
        // KEP is 2 in this case and leaves no gap: the BDU manager moves up to slot 0 and the KRM
        // one to slot 1.
        if (c.flags.count("KRM")) {
            ASSERT_NE(t.Managers[1], nullptr);
            EXPECT_STREQ(t.Managers[0]->GetName(), "Basic Deck Unit");
            EXPECT_STREQ(t.Managers[1]->GetName(), "KRM Sonar");
        }
    }
}

TEST_F(InterfaceTableTest, SelectionLoadsWithDefaultsAndSelectRefusesEmptySlots)
{
    Flag("Simulator", 1);
    CTableFrame frame;
    frame.table.CreateSonarManagers();
    CSonarManagerSettings& t = frame.table.Table();
    // Nothing is stored yet, so the load falls back to index 99 with an empty name, the pair that
    // means no selection.
    frame.table.LoadSonarInterfaceSelection();
    EXPECT_EQ(t.CurrentIndex, 99);
    EXPECT_EQ(t.CurrentName, "");

    // Loading does not check the slot: only slot 0 is filled here, yet index 4 and its name are
    // taken over as stored.
    platform::Registry::WriteDword("", "Sonar Interface Index", 4);
    platform::Registry::WriteString("", "Sonar Interface Name", "KRM Sonar");
    frame.table.LoadSonarInterfaceSelection();
    EXPECT_EQ(t.CurrentIndex, 4);
    EXPECT_EQ(t.CurrentName, "KRM Sonar");

    // With one manager in slot 0, slot 1 is the first empty one; -1 is below the table. A refusal
    // leaves the loaded selection untouched, so the index is still 4 afterwards.
    for (int refused : {-1, 1, 16, 99})
        EXPECT_FALSE(frame.table.SelectSonarInterface(refused, &t)) << refused;
    EXPECT_FALSE(frame.table.SelectSonarInterface(0, nullptr));
    EXPECT_EQ(t.CurrentIndex, 4);
    // A successful selection takes the name from the manager in the slot, replacing the "KRM
    // Sonar" loaded above.
    EXPECT_TRUE(frame.table.SelectSonarInterface(0, &t));
    EXPECT_EQ(t.CurrentIndex, 0);
    EXPECT_EQ(t.CurrentName, "Simulator");
}

TEST_F(InterfaceTableTest, StartAndStopThroughTheFrame)
{
    Flag("Simulator", 1);
    CTableFrame frame;
    SetMainWindow(&frame);
    CFrameStub listener;  // any other subscriber sees the relayed request
    frame.router.Subscribers().Subscribe(&listener);
    CRecordingDataManager dataManager;
    // The data manager is attached before the start, because the frame hands it to the manager as
    // its sink when that starts.
    frame.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dataManager), 0);
    frame.table.CreateSonarManagers();
    CSonarManager* sim = frame.table.Table().Managers[0];
    auto* initial = new CWnd;  // the control window the frame made at start-up
    initial->CreateHandle();
    // SetControlWindow also subscribes the window to the router, so the count is 2 with the
    // listener.
    frame.table.SetControlWindow(initial);
    EXPECT_TRUE(frame.router.Subscribers().Contains(initial));
    EXPECT_EQ(frame.router.Subscribers().GetCount(), 2);

    // The first argument is the slot and the second says start (1) or stop (0); the answer is 1 on
    // success.
    EXPECT_EQ(frame.SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 1), 1);
    EXPECT_EQ(frame.router.Subscribers().GetCount(), 3);  // listener, simulator, the new control window
    EXPECT_TRUE(sim->IsStarted());
    EXPECT_EQ(frame.table.GetActiveSonarManager(), sim);
    EXPECT_EQ(frame.router.GetActiveSonarManager(), sim);
    EXPECT_TRUE(frame.router.Subscribers().Contains(sim));
    EXPECT_EQ(sim->GetSink(), &dataManager);
    EXPECT_EQ(StoredIndex(), 0u);
    EXPECT_EQ(StoredName(), "Simulator");
    // One name is recorded for each control window the frame makes itself; the initial window was
    // set by hand and adds none.
    EXPECT_EQ(frame.controlWindows, (std::vector<std::string>{"Simulator"}));
    EXPECT_TRUE(frame.router.Subscribers().Contains(frame.table.GetControlWindow()));
    EXPECT_EQ(listener.messages.back(), WM_VORN_SELECTSONARINTERFACE);

    // The simulator's stream reaches the attached data manager.
    clock.Advance(1000);
    EXPECT_EQ(dataManager.Count(SDS_TAG_SYNC), 1u);
    EXPECT_EQ(dataManager.Count(SDS_TAG_NAV), 1u);

    // A stop also drops the selection: the table goes to 99 and an empty name, and both are
    // stored, so a later load finds no selection.
    EXPECT_EQ(frame.SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 0), 1);
    EXPECT_FALSE(sim->IsStarted());
    EXPECT_FALSE(frame.router.Subscribers().Contains(sim));
    // The listener and the one control window, which was replaced.
    EXPECT_EQ(frame.router.Subscribers().GetCount(), 2);
    EXPECT_TRUE(frame.router.Subscribers().Contains(frame.table.GetControlWindow()));
    EXPECT_EQ(frame.table.GetActiveSonarManager(), nullptr);
    EXPECT_EQ(frame.table.Table().CurrentIndex, 99);
    EXPECT_EQ(StoredIndex(), 99u);
    EXPECT_EQ(StoredName(), "");
    EXPECT_EQ(frame.controlWindows.back(), "");
    // The listener is declared after the frame and so destroyed before it; left subscribed, the
    // router would hold a pointer to a dead object.
    frame.router.Subscribers().Unsubscribe(&listener);
}

TEST_F(InterfaceTableTest, FailedStartsLeaveNothingRunningAndTheRegistryAsItWas)
{
    Flag("Simulator", 1);
    // Slot 7 is never filled, so these values can serve as markers: if a failed start stored its
    // selection, the checks at the end would no longer find 7 and "Ghost".
    platform::Registry::WriteDword("", "Sonar Interface Index", 7);
    platform::Registry::WriteString("", "Sonar Interface Name", "Ghost");
    {
        CTableFrame frame;
        frame.table.CreateSonarManagers();
        frame.table.LoadSonarInterfaceSelection();
        // Slot 3 is empty: the previous selection (slot 7, empty too) stays in force.
        EXPECT_EQ(frame.SendMessage(WM_VORN_SELECTSONARINTERFACE, 3, 1), 0);
        EXPECT_FALSE(frame.table.Table().Managers[0]->IsStarted());
        EXPECT_EQ(frame.table.Table().CurrentIndex, 7);
        EXPECT_EQ(frame.controlWindows.size(), 1u);  // the control window is replaced all the same

        // A name that no longer matches its slot.
        frame.table.Table().CurrentIndex = 0;
        frame.table.Table().CurrentName = "Rovant Zell";
        // Slot 0 does hold a manager, but it is called "Simulator". The start compares both names
        // and refuses, so an index alone cannot start the wrong device.
        EXPECT_EQ(frame.table.StartSelectedSonarManager(), 0);
        EXPECT_FALSE(frame.table.Table().Managers[0]->IsStarted());
    }
    {
        // The manager refuses to start: its parent has no window.
        CWnd noWindow;
        // The CWnd was never given a handle, and a manager's Start answers 0 for such a parent.
        // The frame must then not subscribe the manager or make it active.
        CTableFrame frame(&noWindow);
        frame.table.CreateSonarManagers();
        EXPECT_EQ(frame.SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 1), 0);
        EXPECT_FALSE(frame.table.Table().Managers[0]->IsStarted());
        EXPECT_EQ(frame.table.GetActiveSonarManager(), nullptr);
        EXPECT_FALSE(frame.router.Subscribers().Contains(frame.table.Table().Managers[0]));
        // The table keeps the new selection.
        EXPECT_EQ(frame.table.Table().CurrentIndex, 0);
    }
    // The table moved on to slot 0, but the registry is written only after a start that worked, so
    // it still holds the old pair.
    EXPECT_EQ(StoredIndex(), 7u);
    EXPECT_EQ(StoredName(), "Ghost");
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
}

TEST_F(InterfaceTableTest, AnEmptySlotStartsThePreviousSelection)
{
    Flag("Simulator", 1);
    platform::Registry::WriteDword("", "Sonar Interface Index", 0);
    platform::Registry::WriteString("", "Sonar Interface Name", "Simulator");
    CTableFrame frame;
    frame.table.CreateSonarManagers();
    frame.table.LoadSonarInterfaceSelection();
    // Slot 3 is refused and the loaded selection, slot 0, is started instead. The answer is 1
    // because that start works; with an empty previous slot it would be 0.
    EXPECT_EQ(frame.SendMessage(WM_VORN_SELECTSONARINTERFACE, 3, 1), 1);
    EXPECT_TRUE(frame.table.Table().Managers[0]->IsStarted());

    // No selection at all is a valid choice: everything stops.
    frame.table.Table().CurrentIndex = 99;
    EXPECT_EQ(frame.table.StartSelectedSonarManager(), 1);
    EXPECT_FALSE(frame.table.Table().Managers[0]->IsStarted());
}

TEST_F(InterfaceTableTest, ReplacingTheTableStartsItsSelection)
{
    Flag("Simulator", 1);
    CTableFrame frame;
    frame.table.CreateSonarManagers();
    // A null table pointer is answered with 0 and changes nothing.
    EXPECT_EQ(frame.SendMessage(WM_VORN_SETSONARMANAGERS, 0, 0), 0);
    // The test fills in only a selection. The frame's table still has its manager in slot 0 after
    // the message, and that is the one started.
    CSonarManagerSettings other;
    other.CurrentIndex = 0;
    other.CurrentName = "Simulator";
    EXPECT_EQ(frame.SendMessage(WM_VORN_SETSONARMANAGERS, AsW(&other), 0), 1);
    EXPECT_TRUE(frame.table.Table().Managers[0]->IsStarted());
    EXPECT_EQ(StoredName(), "Simulator");
}

TEST_F(InterfaceTableTest, TearingDownStopsAndDeletesEveryManager)
{
    Flag("Simulator", 1);
    CTableFrame frame;
    SetMainWindow(&frame);
    frame.table.CreateSonarManagers();
    CRecordingDataManager dataManager;
    frame.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dataManager), 0);
    ASSERT_EQ(frame.SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 1), 1);
    // Kept only to compare addresses: the object is deleted by the next call, so the pointer must
    // not be followed after it.
    CSonarManager* sim = frame.table.Table().Managers[0];
    frame.table.DestroySonarManagers();
    EXPECT_EQ(ManagerCount(frame.table.Table()), 0);
    EXPECT_FALSE(frame.router.Subscribers().Contains(sim));
    EXPECT_EQ(frame.router.GetActiveSonarManager(), nullptr);
    // Its timers went with it.
    dataManager.Clear();
    // A running simulator sends a sync packet each second, so three seconds without one show that
    // its timers are gone.
    clock.Advance(3000);
    EXPECT_EQ(dataManager.Count(), 0u);
}

TEST_F(InterfaceTableTest, InstallerDefaultsOnlyWhereNoKindIsConfigured)
{
    // A machine without any value: the simulator on, every other kind listed off, once.
    EXPECT_TRUE(InstallSonarManagerDefaults());
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "Simulator"), 1u);
    for (const char* kind : {"Ethernet", "KEP", "BDU", "RXEthernet", "RovantZell", "KRM", "TEVRovant"})
        EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", kind), 0u) << kind;
    // The first call returned true because it wrote the flags; the zeros it listed count as
    // configured, so the second call has nothing to do.
    EXPECT_FALSE(InstallSonarManagerDefaults());
    CTableFrame frame;
    frame.table.CreateSonarManagers();
    EXPECT_EQ(ManagerCount(frame.table.Table()), 1);

    // Any value at all is a decision the defaults never change.
    ClearSonarRegistry();
    // A lone 0 is enough to block the defaults. The value count of 1 shows that the other kinds
    // were not listed either.
    Flag("Simulator", 0);
    EXPECT_FALSE(InstallSonarManagerDefaults());
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "Simulator"), 0u);
    EXPECT_EQ(platform::Registry::ValueNames("Sonar Managers").size(), 1u);
    ClearSonarRegistry();
    Flag("KRM", 1);
    EXPECT_FALSE(InstallSonarManagerDefaults());
    EXPECT_FALSE(platform::Registry::ValueExists("Sonar Managers", "Simulator"));
}

TEST_F(InterfaceTableTest, InstallerEnablesTheChosenKindsByEitherName)
{
    std::string error;
    // Registry name or display name, any case. On a fresh machine the installation's defaults
    // (the simulator) come with the kinds named; the other kinds are listed as 0.
    ASSERT_TRUE(EnableSonarManagers({"Ethernet", "topside", "TEV Rovant"}, &error)) << error;
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "Ethernet"), 1u);
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "KEP"), 1u);
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "TEVRovant"), 1u);
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "Simulator"), 1u);
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "BDU"), 0u);
    // The first start writes nothing over an installer's choice.
    EXPECT_FALSE(InstallSonarManagerDefaults());
    CTableFrame frame;
    frame.table.CreateSonarManagers();
    // Three kinds were named and the simulator came as a default, which makes four. The slots
    // follow the creation order, so the simulator takes slot 0 although the call never named it.
    ASSERT_EQ(ManagerCount(frame.table.Table()), 4);
    EXPECT_STREQ(frame.table.Table().Managers[0]->GetName(), "Simulator");
    EXPECT_STREQ(frame.table.Table().Managers[1]->GetName(), "WYN Embedded - Network");
    EXPECT_STREQ(frame.table.Table().Managers[2]->GetName(), "Topside");
    EXPECT_STREQ(frame.table.Table().Managers[3]->GetName(), "TEV Rovant");
    frame.table.DestroySonarManagers();

    // A later choice adds to what is there; the operator's 0 for a kind stays, the simulator's too.
    Flag("BDU", 0);
    Flag("Simulator", 0);
    ASSERT_TRUE(EnableSonarManagers({"KRM"}, &error)) << error;
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "KRM"), 1u);
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "Ethernet"), 1u);
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "BDU"), 0u);
    EXPECT_EQ(platform::Registry::QueryDword("Sonar Managers", "Simulator"), 0u);

    // An unknown name writes nothing at all.
    ClearSonarRegistry();
    // "Simulator" is a known name and comes first, yet it must not be written: one unknown name
    // refuses the whole list, and the error quotes that name.
    EXPECT_FALSE(EnableSonarManagers({"Simulator", "Sidescan 3000"}, &error));
    EXPECT_NE(error.find("Sidescan 3000"), std::string::npos);
    EXPECT_TRUE(platform::Registry::ValueNames("Sonar Managers").empty());
}
