/*
 * Drives the sonar settings page through its own widgets, against a frame whose table may hold a
 * simulator, and checks button texts, message boxes, registry values and the messages a listener
 * receives from the frame's router. Tests call MakeFrame before Show, because the page joins the
 * router's subscriber list when its window is created. Clicks and messages run synchronously here,
 * so results are checked on the next line. The last test carries the chain on through the control
 * window to the data manager, with a manual clock setting the pace.
 */
#include "SonarTestSupport.h"
#include "TableFrame.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/VORNPropSheet.h"
#include "sonar/ControlDlg.h"
#include "sonar/SimSonarManager.h"
#include "sonar/SonarInterfacePage.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

class InterfacePageTest : public ::testing::Test {
protected:
    // Declared first, so it is destroyed last and outlives the frame and sheet.
    ManualClock clock;
    std::unique_ptr<CTableFrame> frame;
    CFrameStub listener;
    std::unique_ptr<CVORNPropSheet> sheet;

    void SetUp() override
    {
        ClearSonarRegistry();
        testsupport::Dialogs().Clear();
    }
    void TearDown() override
    {
        // A page local to the test body is already destroyed by now. The sheet goes next, then the
        // frame, while the listener whose address the router holds is still alive as a member.
        sheet.reset();
        frame.reset();
        SetMainWindow(nullptr);
        ClearSonarRegistry();
    }
    // The frame with the simulator in its table (or none), the page shown in the settings window.
    void MakeFrame(bool simulator, CWnd* parent = nullptr)
    {
        // This has to be written before CreateSonarManagers runs: with it the table gets one
        // manager, without it none.
        if (simulator)
            platform::Registry::WriteDword("Sonar Managers", "Simulator", 1);
        frame = std::make_unique<CTableFrame>(parent);
        frame->table.CreateSonarManagers();
        frame->table.LoadSonarInterfaceSelection();
        frame->router.Subscribers().Subscribe(&listener);
        SetMainWindow(frame.get());
    }
    // An ASSERT that fails in here leaves only this helper, and the calling test carries on. A
    // second call builds the new sheet before the old one is deleted.
    void Show(CSonarInterfacePage& page)
    {
        sheet = std::make_unique<CVORNPropSheet>("Settings");
        sheet->AddPage(&page);
        ASSERT_TRUE(sheet->Create());
        ASSERT_TRUE(page.IsCreated());
    }
    // Usable only after MakeFrame(true), since the first slot is read without a check.
    CSonarManager* Simulator() { return frame->table.Table().Managers[0]; }
    // Boxes are cleared in SetUp, not between steps, so this gives the latest box of the whole
    // test, or an empty string if there was none.
    std::string LastBox() const
    {
        auto& shown = testsupport::Dialogs().messages;
        return shown.empty() ? std::string() : shown.back().text;
    }
};

} // namespace

TEST_F(InterfacePageTest, StartsAndStopsTheSelectedInterfaceAndTheButtonFollows)
{
    MakeFrame(true);
    CSonarInterfacePage page;
    Show(page);
    EXPECT_TRUE(page.IsSubscribed());
    EXPECT_TRUE(frame->router.Subscribers().Contains(&page));
    EXPECT_EQ(sheet->windowTitle(), "Sonar Interface Settings");
    ASSERT_EQ(page.InterfaceList()->count(), 1);
    EXPECT_EQ(page.InterfaceList()->item(0)->text(), "Simulator");
    EXPECT_EQ(page.InterfaceList()->currentRow(), 0);
    EXPECT_EQ(page.StartButton()->text(), "Start");
    EXPECT_FALSE(page.InterfaceMessages()->isVisible());

    page.AdvancedButton()->click();
    EXPECT_EQ(LastBox(), "Please select a sonar device that has been started.");
    // With nothing started the click ends in the box, and no message reaches the subscribers.
    EXPECT_EQ(listener.messages.size(), 0u);

    page.StartButton()->click();
    EXPECT_TRUE(Simulator()->IsStarted());
    EXPECT_EQ(page.StartButton()->text(), "Stop");
    EXPECT_EQ(LastBox(), "Starting the Sonar Simulator.  Please be aware that it uses simulated data.");
    EXPECT_EQ(platform::Registry::ReadString("", "Sonar Interface Name", ""), "Simulator");

    page.AdvancedButton()->click();
    EXPECT_EQ(listener.messages.back(), WM_VORN_SHOWSONARADVANCEDSETTINGS);

    page.StartButton()->click();
    EXPECT_FALSE(Simulator()->IsStarted());
    EXPECT_EQ(page.StartButton()->text(), "Start");
    EXPECT_EQ(page.InterfaceList()->currentRow(), 0);
    // Stopping stores 99, the index that also goes with the stop request in the next test. The
    // default of 0 makes a missing value fail the check.
    EXPECT_EQ(platform::Registry::ReadDword("", "Sonar Interface Index", 0), 99u);
}

TEST_F(InterfacePageTest, FollowsStartsMadeElsewhere)
{
    MakeFrame(true);
    CSonarInterfacePage page;
    Show(page);
    // Sent straight to the frame, past the page's button, so the text can change only because the
    // page hears of the start as a subscriber.
    ASSERT_EQ(frame->SendMessage(WM_VORN_SELECTSONARINTERFACE, 0, 1), 1);
    EXPECT_EQ(page.StartButton()->text(), "Stop");
    frame->SendMessage(WM_VORN_SELECTSONARINTERFACE, 99, 0);
    EXPECT_EQ(page.StartButton()->text(), "Start");

    // Interface texts are appended to the (hidden) message box.
    const char* text = "link up\r\n";
    page.SendMessage(WM_VORN_SONARINTERFACEMESSAGE, reinterpret_cast<WPARAM>(text), 0);
    page.SendMessage(WM_VORN_SONARINTERFACEMESSAGE, 0, 0);
    // The "\r\n" arrives as a single line break, and the message with a null text adds nothing.
    EXPECT_EQ(page.InterfaceMessages()->toPlainText(), "link up\n");
}

TEST_F(InterfacePageTest, FailureBoxOnlyWhenTheFrameAnswersZero)
{
    {
        // No interfaces: Start says why it cannot run and asks the frame nothing.
        MakeFrame(false);
        CSonarInterfacePage page;
        Show(page);
        EXPECT_EQ(page.InterfaceList()->count(), 0);
        page.StartButton()->click();
        EXPECT_TRUE(listener.messages.empty());
        EXPECT_EQ(LastBox(), "No sonar interface is installed on this computer.  Enable one with "
                             "ondrell-install-defaults --enable KIND (see the README).");
        sheet.reset();
        frame.reset();
        SetMainWindow(nullptr);
    }
    for (bool ctrlClick : {false, true}) {
        // Interfaces listed, none selected: no current row, or a Ctrl-click that took the
        // selection away and left the current row where it was.
        MakeFrame(true);
        CSonarInterfacePage page;
        Show(page);
        QListWidget* list = page.InterfaceList();
        if (ctrlClick) {
            sheet->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
            ASSERT_TRUE(list->item(0)->isSelected());
            // The click goes to the viewport because visualItemRect gives viewport coordinates.
            // Ctrl toggles the row, which takes away its selection.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              list->visualItemRect(list->item(0)).center());
            ASSERT_FALSE(list->item(0)->isSelected());
            // Qt keeps the current row apart from the selection. Row 0 is still current here, so
            // Start has to go by the selection to refuse.
            EXPECT_EQ(list->currentRow(), 0);
        } else {
            list->setCurrentRow(-1);
        }
        page.StartButton()->click();
        EXPECT_TRUE(listener.messages.empty()) << ctrlClick;
        EXPECT_FALSE(Simulator()->IsStarted()) << ctrlClick;
        EXPECT_EQ(LastBox(), "Please select a sonar interface from the list.");
        sheet.reset();
        frame->router.Subscribers().Unsubscribe(&listener);
        frame.reset();
        SetMainWindow(nullptr);
        // SetUp runs once per test, not per round, so the registry and the listener's messages are
        // cleared by hand.
        ClearSonarRegistry();
        listener.messages.clear();
    }
    listener.messages.clear();
    {
        // This parent never gets a window, and under it the start fails after an interface was
        // properly selected, which gives a different box from the cases above.
        CWnd noWindow;
        MakeFrame(true, &noWindow);
        CSonarInterfacePage page;
        Show(page);
        page.StartButton()->click();
        EXPECT_FALSE(Simulator()->IsStarted());
        EXPECT_EQ(LastBox(), "Failed to start the selected sonar interface.");
        // The type also carries button flags, so the icon bits are masked out before comparing.
        EXPECT_EQ(testsupport::Dialogs().messages.back().type & platform::MB_ICONMASK, platform::MB_ICONEXCLAMATION);
        EXPECT_EQ(page.StartButton()->text(), "Start");
        sheet.reset();
    }
}

TEST_F(InterfacePageTest, LeavesTheSubscriberListWhenItsWindowGoes)
{
    MakeFrame(true);
    auto page = std::make_unique<CSonarInterfacePage>();
    Show(*page);
    const int subscribed = frame->router.Subscribers().GetCount();
    ASSERT_TRUE(frame->router.Subscribers().Contains(page.get()));
    page.reset();
    EXPECT_EQ(frame->router.Subscribers().GetCount(), subscribed - 1);

    CSonarInterfacePage closed;
    Show(closed);
    // Here the page object outlives its window, so leaving the list must not depend on the
    // destructor.
    closed.SendMessage(WM_CLOSE);
    EXPECT_FALSE(frame->router.Subscribers().Contains(&closed));
}

TEST_F(InterfacePageTest, SimulatorRunsEndToEndUnderTheControlWindow)
{
    MakeFrame(true);
    CControlDlg* control = nullptr;
    // The factory takes over the current window, deletes it and returns its replacement, or null
    // if creation fails. Assigning control on both paths keeps it from pointing at a deleted
    // window.
    frame->table.SetControlWindowFactory([&](CWnd* current, const std::string&) -> CWnd* {
        delete current;
        auto* dlg = new CControlDlg(nullptr, &frame->router.UnitSettings());
        if (!dlg->Create(CControlDlg::IDD, nullptr)) {
            delete dlg;
            return control = nullptr;
        }
        return control = dlg;
    });
    CRecordingDataManager dataManager;
    frame->SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dataManager), 0);

    CSonarInterfacePage page;
    Show(page);
    page.StartButton()->click();
    ASSERT_NE(control, nullptr);
    // The window exists as soon as the simulator starts, but On stays disabled until the
    // connection sequence is through.
    EXPECT_FALSE(control->OnButton()->isEnabled());

    // The connection sequence: discovery, capabilities, connected.
    for (int i = 0; i < 11; ++i)
        Simulator()->SendMessage(WM_TIMER, CSimSonarManager::kConnectionTimer, 0);
    EXPECT_TRUE(control->OnButton()->isEnabled());
    EXPECT_EQ(control->GetRequestedSettings().LinkState, SONAR_CONNECTED);
    ASSERT_EQ(control->PortList()->count(), 3);
    EXPECT_EQ(control->PortList()->itemText(2), "1800 kHz (0002)");

    // Range is changed before On is clicked, so the comparison below shows that the simulator
    // received the requested range along with the power.
    control->RangeUpButton()->click();
    control->OnButton()->click();
    auto* sim = static_cast<CSimSonarManager*>(Simulator());
    EXPECT_EQ(sim->GetSettings().Power, 1);
    EXPECT_EQ(sim->GetSettings().Range, control->GetRequestedSettings().Range);
    // The settings in force come back and are the frame's master copy.
    EXPECT_EQ(control->GetReportedSettings().Power, 1);
    EXPECT_EQ(frame->router.SonarSettings().Power, 1);

    // Packets so far are dropped. Any 2000 ms stretch holds exactly two starts of a second, so the
    // once-a-second tags are counted exactly, while SNR2 only has a lower bound.
    dataManager.Clear();
    clock.Advance(2000);
    EXPECT_GE(dataManager.Count(SDS_TAG_SNR2), 2u);
    EXPECT_EQ(dataManager.Count(SDS_TAG_SYNC), 2u);
    EXPECT_EQ(dataManager.Count(SDS_TAG_NAV), 2u);
    EXPECT_EQ(dataManager.Count(SDS_TAG_MAG), 2u);

    control->OffButton()->click();
    // Cleared after the click, so anything sent while switching off is not counted.
    dataManager.Clear();
    clock.Advance(1000);
    EXPECT_EQ(dataManager.Count(SDS_TAG_SNR2), 0u);

    // Stopping from the page ends the stream.
    page.StartButton()->click();
    EXPECT_FALSE(sim->IsStarted());
    EXPECT_FALSE(control->OnButton()->isEnabled());
    dataManager.Clear();
    clock.Advance(2000);
    // Off was checked for SNR2 alone; after Stop, packets of every tag must cease.
    EXPECT_EQ(dataManager.Count(), 0u);
}
