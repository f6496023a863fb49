// The data output page against the frame's real message router: it shows the stored group,
// offers the adapters' broadcast addresses and the usual ports, and refuses a port that the
// link cannot use before anything is sent.
#include "app/MessageRouter.h"
#include "app/kit/VORNPropSheet.h"
#include "recording/DataOutput.h"
#include "settings/DataOutputSettingsPage.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// The router calls ConnectDataOutput() on this host when settings are applied, and the override
// just stores a copy. An empty connected vector is therefore how the tests show that nothing was
// sent, and its size counts the sends.
class Frame : public CWnd, public CRouterHost {
public:
    // CreateHandle() runs in the constructor body, when the member initialisers are done, so a
    // message that arrives while the window is being created finds router already built.
    Frame() { CreateHandle(); }
    void ConnectDataOutput(CDataManager*, CDataOutputSettings* settings) override { connected.push_back(*settings); }
    std::vector<CDataOutputSettings> connected;
    CMessageRouter router{this, this};

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override { return router.WindowProc(msg, wParam, lParam); }
};

struct PageRig {
    Frame frame;
    cDataOutputSettingsPage page;
    CVORNPropSheet sheet{"Settings"};
    // The order matters: the stored group is in the router and the frame is the main window before
    // Create() builds the page, which has to show those values straight away.
    PageRig(const CDataOutputSettings& stored)
    {
        testsupport::Dialogs().Clear();
        frame.router.DataOutputSettings().CopyFrom(&stored);
        SetMainWindow(&frame);
        sheet.AddPage(&page);
        EXPECT_TRUE(sheet.Create());
    }
    // The body runs before the members are destroyed, so the global main window pointer is cleared
    // while frame still exists.
    ~PageRig() { SetMainWindow(nullptr); }
    // Widgets are found by object name, which is the control id in decimal. findChild() returns
    // null when no check box has that name, and the callers use the result without a check.
    QCheckBox* Box(UINT id) { return page.findChild<QCheckBox*>(QString::number(id)); }
};

} // namespace

TEST(DataOutputPage, BroadcastAddressesOfAdapters)
{
    struct Case { const char* address; const char* mask; const char* broadcast; };
    const Case cases[] = {
        {"192.168.1.20", "255.255.255.0", "192.168.1.255"},
        {"10.1.2.3", "255.0.0.0", "10.255.255.255"},
        {"172.16.5.4", "255.255.240.0", "172.16.15.255"},
        {"127.0.0.1", "255.0.0.0", "127.255.255.255"},
        {"1.2", "255.255", "1.2.255.255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDottedAddress(BroadcastAddress(c.address, c.mask)), c.broadcast) << c.address;
    // The loopback interface is offered only as the local broadcast entry.
    for (const auto& a : ListNetworkAdapters()) {
        EXPECT_NE(a.address, "0.0.0.0");
        // rfind() with position 0 can match just at the start, so this tests for the prefix and
        // not for "127." further along.
        EXPECT_NE(a.address.rfind("127.", 0), 0u) << a.address;
    }

    // Stricter than BroadcastAddress() above, which takes "1.2": exactly four numbers from 0 to
    // 255, without blanks, trailing characters or a four-digit number such as 0004.
    const struct {
        const char* text;
        bool complete;
    } addresses[] = {{"192.168.1.255", true}, {"0.0.0.0", true},     {"255.255.255.255", true},
                     {"192.168.1", false},    {"192.168.1.", false}, {"192..1.2", false},
                     {"256.1.1.1", false},    {"1.2.3.4.5", false},  {"", false},
                     {"1.2.3.0004", false},   {" 1.2.3.4", false},   {"1.2.3.4x", false}};
    for (const auto& a : addresses)
        EXPECT_EQ(IsCompleteDottedAddress(a.text), a.complete) << a.text;
}

TEST(DataOutputPage, ShowsTheStoredGroupAndOffersShortcuts)
{
    CDataOutputSettings stored;
    stored.DestPort = 1410;
    stored.IncludeNMEAData = true;
    PageRig rig(stored);
    cDataOutputSettingsPage& page = rig.page;
    ASSERT_TRUE(page.IsCreated());
    EXPECT_EQ(page.AddressChoices()->currentText().toStdString(), "127.255.255.255 - Local Broadcast");
    EXPECT_EQ(page.AddressChoices()->count(), static_cast<int>(ListNetworkAdapters().size()) + 1);
    // A machine without adapters has the local broadcast entry alone, so the adapter text is
    // checked only when there is more than one entry.
    if (page.AddressChoices()->count() > 1) {
        EXPECT_NE(page.AddressChoices()->itemText(0).indexOf(" - Adapter #0"), -1);
    }
    for (int i = 0; i < page.AddressChoices()->count(); ++i)
        EXPECT_FALSE(page.AddressChoices()->itemText(i).startsWith("127.255.255.255 - Adapter")) << i;
    EXPECT_EQ(page.Address()->text().toStdString(), "127.255.255.255");
    EXPECT_EQ(page.Port()->text().toStdString(), "1410");
    EXPECT_EQ(page.PortChoices()->currentText().toStdString(), "1410 - Alternate TEV/WYN");
    EXPECT_TRUE(rig.Box(IDC_DATA_OUTPUT_NMEA)->isChecked());
    EXPECT_FALSE(rig.Box(IDC_DATA_OUTPUT_NAV)->isChecked());
    EXPECT_FALSE(page.IsModified());

    // Emits the signal that Qt sends when a user picks an entry; setCurrentIndex() would not emit
    // it, and the port box would not be filled.
    page.PortChoices()->activated(2);
    EXPECT_EQ(page.Port()->text().toStdString(), "6500");
    EXPECT_TRUE(page.IsModified());

    // Defaults keep the enable box as it stands.
    rig.Box(IDC_DATA_OUTPUT_ENABLE)->setChecked(true);
    page.findChild<QPushButton*>(QString::number(IDC_DATA_OUTPUT_DEFAULTS))->click();
    EXPECT_TRUE(rig.Box(IDC_DATA_OUTPUT_ENABLE)->isChecked());
    EXPECT_FALSE(rig.Box(IDC_DATA_OUTPUT_NMEA)->isChecked());
    EXPECT_EQ(page.Port()->text().toStdString(), "1409");
    // The picked port and the defaults have changed the page alone; without an Apply() the host
    // hears nothing.
    EXPECT_TRUE(rig.frame.connected.empty());
}

TEST(DataOutputPage, PortsOutsideTheRangeAreRefusedAndTheSheetStaysOpen)
{
    PageRig rig{CDataOutputSettings()};
    rig.Box(IDC_DATA_OUTPUT_ENABLE)->setChecked(true);
    for (const char* port : {"0", "65536", "99999999999", "-1", "abc", ""}) {
        // Cleared in each round, so that the count of one below belongs to this port and not to
        // the ones before.
        testsupport::Dialogs().Clear();
        rig.page.Port()->setText(port);
        EXPECT_FALSE(rig.sheet.Apply()) << port;
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u) << port;
        EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Please enter a destination port from 1 to 65535.");
        EXPECT_EQ(rig.sheet.GetActivePage(), &rig.page);
    }
    EXPECT_TRUE(rig.frame.connected.empty());
    EXPECT_EQ(rig.frame.router.DataOutputSettings().DestPort, 1409);

    // A partial address is refused, not sent with zeros for the missing numbers.
    rig.page.Port()->setText("65535");
    // The port is valid from here on, which leaves the address as the sole reason for a refusal.
    for (const char* partial : {"192.168.1", "192.168.1.", ""}) {
        testsupport::Dialogs().Clear();
        rig.page.Address()->setText(partial);
        EXPECT_FALSE(rig.sheet.Apply()) << partial;
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u) << partial;
        EXPECT_EQ(testsupport::Dialogs().messages[0].text,
                  "Please enter a destination address of four numbers from 0 to 255, such as 192.168.1.255.");
    }
    EXPECT_TRUE(rig.frame.connected.empty());

    testsupport::Dialogs().Clear();
    rig.page.Address()->setText("127.0.0.1");
    rig.Box(IDC_DATA_OUTPUT_NAV)->setChecked(true);
    EXPECT_TRUE(rig.sheet.Apply());
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
    // An assertion that ends the test, because the next line indexes the first element.
    ASSERT_EQ(rig.frame.connected.size(), 1u);
    const CDataOutputSettings& sent = rig.frame.connected[0];
    EXPECT_TRUE(sent.Enable);
    EXPECT_EQ(sent.DestIPAddr, "127.0.0.1");
    // 65535 was typed before the refused addresses, so it also shows that a refused apply leaves
    // the other boxes as typed.
    EXPECT_EQ(sent.DestPort, 65535);
    EXPECT_TRUE(sent.IncludeNavData);
    EXPECT_FALSE(sent.IncludeSonarData);
}
