// The NMEA and magnetometer pages and their test dialogs, offscreen, on pseudo-terminals.
#include "NavTestSupport.h"

#include "app/FrameSettings.h"
#include "app/kit/MessageArgs.h"
#include "navigation/MagInputManager.h"
#include "navigation/MagInputPage.h"
#include "navigation/MagInputPageModel.h"
#include "navigation/NMEAManager.h"
#include "navigation/NMEAPage.h"
#include "navigation/TestCommunicationsDlg.h"
#include "navigation/TestMagComsDlg.h"
#include "platform/Registry.h"
#include "recording/DataManager.h"
#include "settings/MagnetometerSettings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

using testsupport::Dialogs;
using testsupport::WaitUntil;

namespace {

// The frame as the pages see it: the managers and the magnetometer settings.
class FrameStub : public CWnd {
public:
    // The handle is made and destroyed in this class's own constructor and destructor, while the
    // override of WindowProc below is in force; from a base constructor a virtual call would not
    // reach it.
    FrameStub() { CreateHandle(); }
    ~FrameStub() override { DestroyHandle(); }
    // Borrowed, not owned: a test points them at objects on its own stack. One left null is
    // answered as 0 for the NMEA and data managers.
    CNMEAManager* nmea = nullptr;
    CDataManager* dm = nullptr;
    CMagInputManager* mag = nullptr;
    CMagnetometerSettings magSettings;
    int magSettingsSent = 0;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case WM_VORN_GETNMEAMANAGER: return reinterpret_cast<LRESULT>(nmea);
        case WM_VORN_GETDATAMANAGER: return reinterpret_cast<LRESULT>(dm);
        // Unlike the two answers above, this is the address of the pointer, not the manager
        // itself. It is nonzero even while mag is null, so a receiver has to look through it once
        // more.
        case WM_VORN_GETMAGNETOMETERMANAGER: return reinterpret_cast<LRESULT>(&mag);
        // The address of the live member: what a test writes into magSettings is what the page
        // reads at its next activation.
        case WM_VORN_GETMAGNETOMETERSETTINGS: return reinterpret_cast<LRESULT>(&magSettings);
        case WM_VORN_SETMAGNETOMETERSETTINGS:
            // The sender passes a pointer in wParam. The group is copied here, so tests can
            // compare the stored values after the sender's object is gone.
            magSettings = *MsgW<WM_VORN_SETMAGNETOMETERSETTINGS>(wParam);
            ++magSettingsSent;
            return 1;
        default: return CWnd::WindowProc(msg, wParam, lParam);
        }
    }
};

// Stands in for the running program: five pseudo-terminals are registered as COM7 to COM11, and
// the stub frame is the main window through which pages and dialogs find their managers. A test
// sets the frame's pointer before it activates a page.
class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorded boxes outlive a single test; without this, LastBox could return a message
        // from the previous one.
        Dialogs().Clear();
        for (int i = 0; i < 5; ++i) {
            // A fatal failure here makes gtest skip the test body, but TearDown still runs.
            ASSERT_TRUE(ptys[i].ok());
            // i = 0 gives COM7 on ptys[0] and i = 4 gives COM11 on ptys[4]. The tests rely on this
            // pairing when they write to ptys[1] and expect it from COM8.
            platform::Registry::WriteString("Serial Ports", "COM" + std::to_string(7 + i), ptys[i].name());
        }
        SetMainWindow(&frame);
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the main window is unset
        // while the frame still exists.
        SetMainWindow(nullptr);
        platform::Registry::DeleteKey("Serial Ports");
    }
    // Only the registry's COM names are listed.
    template <class Page>
    void OnlyComPorts(Page& page)
    {
        // Nothing creates these two directories, so a scan of them finds no device of the host
        // machine. Must be called before OnSetActive fills the list, or counts such as the five
        // ports below would depend on the machine.
        page.PortList().SetRoots((dir.path() / "no-sys").string(), (dir.path() / "no-dev").string());
    }
    // Matches by prefix, since an entry may carry more than the port name, and returns the first
    // hit. With -1 for no match, setCurrentRow clears the selection.
    int Row(QListWidget* list, const QString& start)
    {
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->text().startsWith(start))
                return i;
        return -1;
    }
    // An empty string means no box was shown. Reading does not clear the record, so a test that
    // expects the same text twice, or none, has to call Clear first.
    std::string LastBox() const { return Dialogs().messages.empty() ? "" : Dialogs().messages.back().text; }

    testsupport::TempDir dir;
    // As fixture members the terminals outlive the test body, so a manager that closes its ports
    // in Destroy still has the other ends in place.
    iotest::Pty ptys[5];
    FrameStub frame;
};

} // namespace

TEST_F(PagesTest, NmeaPageOpensPortsAndStoresTheOptions)
{
    // Parent, manager and page are declared in this order so that they are destroyed in reverse:
    // the page goes before the manager it uses, and the manager before its parent window.
    navtest::ParentWnd parent;
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, nullptr));
    frame.nmea = &m;
    CNMEAPage page;
    OnlyComPorts(page);
    ASSERT_TRUE(page.OnSetActive());
    EXPECT_EQ(page.TimeoutEdit()->text(), "10");
    EXPECT_EQ(page.VariationEdit()->text(), "0.00");
    EXPECT_TRUE(page.AutoVariationBox()->isChecked());
    EXPECT_FALSE(page.VariationEdit()->isEnabled());
    EXPECT_EQ(page.BaudCombo()->currentText(), "4800");
    EXPECT_EQ(page.AvailableList()->count(), 5);

    // No row is selected and no device path is typed, so there is nothing to open.
    page.OnAdd();
    EXPECT_EQ(LastBox(), "Please select an item from the Available Ports list.");
    page.BaudCombo()->setCurrentText("9600");
    // The row is looked up again in each round, because an opened port leaves the available list
    // and shifts the rows behind it.
    for (int i = 0; i < 4; ++i) {
        page.AvailableList()->setCurrentRow(Row(page.AvailableList(), "COM" + QString::number(7 + i)));
        page.OnAdd();
    }
    ASSERT_EQ(page.OpenList()->count(), 4);
    EXPECT_EQ(page.OpenList()->item(0)->text(), "COM7 @ 9600");
    EXPECT_EQ(page.AvailableList()->count(), 1);  // ports in use are not offered
    // The one left is COM11, on a live terminal like the others. With four ports already open, the
    // fifth Add is expected to fail.
    page.AvailableList()->setCurrentRow(0);
    Dialogs().Clear();
    page.OnAdd();
    EXPECT_EQ(LastBox(), "Failed to open selected serial port!");

    // The time-out is clamped in seconds before it becomes milliseconds; the data manager
    // ages its last fix by the manager's own.
    CDataManager dm;
    // Called once, ahead of the loop: GetFixAgeLimit must then follow every later change of the
    // manager's time-out without another call.
    dm.ShareFixAgeLimit(m.ShareDataTimeout());
    struct Case {
        const char* text;
        int ms;
        const char* shown;
    };
    // 90 is cut to 60 s and stored as 60000 ms. 1e12 shows why the clamp comes first: multiplied
    // by 1000 it would be far beyond an int. Text that is no number ends at the lower bound, as 0
    // and -7 do.
    for (const Case& c : {Case{"0", 1000, "1"}, Case{"90", 60000, "60"}, Case{"1e12", 60000, "60"},
                          Case{"abc", 1000, "1"}, Case{"-7", 1000, "1"}, Case{"12", 12000, "12"}}) {
        page.TimeoutEdit()->setText(c.text);
        page.OnOK();
        EXPECT_EQ(m.GetDataTimeout(), c.ms) << c.text;
        EXPECT_EQ(dm.GetFixAgeLimit(), c.ms) << c.text;
        EXPECT_EQ(platform::Registry::QueryDword("", "NMEA Data Timeout").value_or(0), static_cast<DWORD>(c.ms));
        // Activating the page again reloads the edit from the manager, so the operator sees the
        // clamped seconds and not what was typed.
        page.OnSetActive();
        EXPECT_EQ(page.TimeoutEdit()->text(), c.shown);
    }
    page.AutoVariationBox()->setChecked(false);
    EXPECT_TRUE(page.VariationEdit()->isEnabled());
    page.VariationEdit()->setText("-3.456");
    page.SyncZdaBox()->setChecked(false);
    page.OnOK();
    // The manager keeps the value as typed; the registry text is rounded to two decimals, so
    // -3.456 is stored as -3.46.
    EXPECT_DOUBLE_EQ(m.GetMagneticVariation(), -3.456);
    EXPECT_EQ(platform::Registry::QueryString("", "NMEA Magnetic Variation").value_or(""), "-3.46");
    // The fallback 9 makes a missing value fail. With 0 as the fallback, an option that was never
    // written would pass as switched off.
    EXPECT_EQ(platform::Registry::QueryDword("", "NMEA Auto Magnetic Variation").value_or(9), 0u);
    EXPECT_EQ(platform::Registry::QueryDword("", "Sync PC Time With ZDA").value_or(9), 0u);
    EXPECT_FALSE(m.GetSyncTimeWithZDA());
    const std::string stored = platform::Registry::QueryString("", "NMEA Ports").value_or("");
    // Every entry ends in a semicolon, the last one too.
    EXPECT_EQ(stored, "COM7 @ 9600;COM8 @ 9600;COM9 @ 9600;COM10 @ 9600;");
    EXPECT_EQ(page.OpenList()->item(1)->text(), "COM8 @ 9600;");

    page.OnRemove();
    EXPECT_EQ(LastBox(), "Please select an item from the Open Ports list.");
    page.OpenList()->setCurrentRow(1);
    page.OnRemove();
    // A baud rate of 0 means the manager has no such port open, so this shows that the port was
    // closed and not merely taken off the list.
    EXPECT_EQ(m.GetPortBaud("COM8"), 0);
    EXPECT_EQ(page.OpenList()->count(), 3);
    m.Destroy();
}

TEST_F(PagesTest, NmeaPageOpensATypedTerminalPathAndRefusesAnythingElse)
{
    navtest::ParentWnd parent;
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, nullptr));
    frame.nmea = &m;
    CNMEAPage page;
    OnlyComPorts(page);
    ASSERT_TRUE(page.OnSetActive());
    const std::filesystem::path link = dir.path() / "gps-link";
    // The link leads to the terminal that is also listed as COM11.
    std::filesystem::create_symlink(ptys[4].name(), link);
    const std::filesystem::path file = dir.path() / "log.nmea";
    testsupport::WriteFile(file, "$GPGGA,1*00\r\n");
    // Opening this terminal fails with EIO, which gives the "Input/output error" text expected
    // below.
    iotest::LockedPty locked;
    ASSERT_TRUE(locked.ok());

    struct Case {
        std::string path;
        std::string box;
    };
    // Four ways to be refused, each with its own wording: a regular file, a device that opens but
    // is no terminal, a terminal that cannot be opened, and a path that does not exist.
    const Case refused[] = {
        {file.string(), "\"" + file.string() + "\" is not a serial port (a terminal device)."},
        {"/dev/null", "\"/dev/null\" is not a serial port (a terminal device)."},
        {locked.name(), "The device \"" + locked.name() + "\" cannot be opened: Input/output error."},
        {(dir.path() / "gone").string(), "The device \"" + (dir.path() / "gone").string() + "\" does not exist."},
    };
    for (const Case& c : refused) {
        Dialogs().Clear();
        page.DeviceEdit()->setText(QString::fromStdString(c.path));
        page.OnAdd();
        EXPECT_EQ(LastBox(), c.box);
        EXPECT_EQ(page.OpenList()->count(), 0);
    }

    // Typed, with the list's selection left empty: the link to a pseudo-terminal opens.
    Dialogs().Clear();
    // The surrounding spaces must be trimmed before the path is opened. The row then shows the
    // link's path as typed, not the terminal it leads to, with the baud box's initial 4800.
    page.DeviceEdit()->setText(" " + QString::fromStdString(link.string()) + " ");
    page.OnAdd();
    EXPECT_TRUE(Dialogs().messages.empty());
    ASSERT_EQ(page.OpenList()->count(), 1);
    EXPECT_EQ(page.OpenList()->item(0)->text().toStdString(), link.string() + " @ 4800");
    EXPECT_EQ(page.DeviceEdit()->text(), "");

    // Choosing a listed port shows its name in the box, and Add opens that one.
    const int row = Row(page.AvailableList(), "COM7");
    ASSERT_GE(row, 0);
    QListWidgetItem* item = page.AvailableList()->item(row);
    page.AvailableList()->setCurrentItem(item);
    // Selecting an item from code does not emit itemClicked in Qt, so the click that fills the
    // device box is raised by hand.
    emit page.AvailableList()->itemClicked(item);
    EXPECT_EQ(page.DeviceEdit()->text(), "COM7");
    page.OnAdd();
    EXPECT_EQ(page.OpenList()->count(), 2);
    EXPECT_EQ(m.GetPortBaud("COM7"), 4800);
    m.Destroy();
}

TEST_F(PagesTest, NmeaPageNamesWhyATerminalDidNotOpen)
{
    navtest::ParentWnd parent;
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, nullptr));
    frame.nmea = &m;
    CNMEAPage page;
    OnlyComPorts(page);
    ASSERT_TRUE(page.OnSetActive());
    // COM7 is opened first, so that the later cases can reach the same terminal under its device
    // path and through a link.
    page.AvailableList()->setCurrentRow(Row(page.AvailableList(), "COM7"));
    page.OnAdd();
    ASSERT_EQ(m.GetPortBaud("COM7"), 4800);
    // A terminal program's hold: a lock on the device, which passes the terminal check.
    const int held = ::open(ptys[1].name().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock lock belongs to the open file description, so this second descriptor conflicts with
    // the manager's own open just as another process would. LOCK_NB makes the call fail at once
    // instead of waiting.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const std::filesystem::path link = dir.path() / "gps";
    std::filesystem::create_symlink(ptys[0].name(), link);

    struct Case {
        std::string typed;
        std::string box;
    };
    const Case cases[] = {
        {ptys[1].name(), "Failed to open selected serial port!\n"
                         "The port is held by another program (gpsd or a terminal program, for one)."},
        // COM7 under two other names.
        {ptys[0].name(), "\nThe port is already open in this program as \"COM7\"."},
        {link.string(), "\nThe port is already open in this program as \"COM7\"."},
    };
    for (const Case& c : cases) {
        Dialogs().Clear();
        page.DeviceEdit()->setText(QString::fromStdString(c.typed));
        page.OnAdd();
        // Compared by its ending only. The length is checked first, since the subtraction of sizes
        // would wrap around for a box shorter than the expected text.
        const std::string box = LastBox();
        // The first line is "Failed to open ..." where the open itself failed, the terminal
        // check's where that one was already refused (a busy device, for a user without root).
        EXPECT_TRUE(box.size() >= c.box.size() && box.compare(box.size() - c.box.size(), c.box.size(), c.box) == 0)
            << c.typed << ": " << box;
        EXPECT_EQ(page.OpenList()->count(), 1);
    }
    ::close(held);
    m.Destroy();
}

TEST(SerialOpenFailure, ReasonsTheOperatorCanActOn)
{
    // 0 stands for no error and gives no reason, so nothing is added to the box.
    EXPECT_EQ(SerialOpenFailureReason(0), "");
    EXPECT_NE(SerialOpenFailureReason(EBUSY).find("held by another program"), std::string::npos);
    for (int error : {EACCES, EPERM})
        EXPECT_NE(SerialOpenFailureReason(error).find("dialout group"), std::string::npos) << error;
    // An error without advice of its own falls back to the system's description.
    EXPECT_NE(SerialOpenFailureReason(EIO).find(std::strerror(EIO)), std::string::npos);
}

TEST_F(PagesTest, NmeaTestDialogShowsLiveCounts)
{
    navtest::ParentWnd parent;
    CNMEAManager m;
    ASSERT_TRUE(m.Create(&parent, nullptr));
    // Opened by the device path directly, so neither the page nor the registry's COM names take
    // part in this test.
    ASSERT_EQ(m.OpenPort(ptys[0].name(), 4800), 0);
    frame.nmea = &m;

    CTestCommunicationsDlg dlg;
    dlg.show();  // asks the frame for the manager and starts its timer
    EXPECT_TRUE(dlg.Timer()->isActive());
    EXPECT_EQ(dlg.Timer()->interval(), 1000);
    EXPECT_EQ(dlg.Value(1116)->text(), "0");
    EXPECT_EQ(dlg.Value(1117)->text(), "None");

    std::string bad = navtest::Wire("$GPHDT,1.0,T");
    // The line ends in two hex digits, CR and LF, so size - 3 is the last checksum digit. Swapping
    // it for a different digit guarantees a mismatch.
    bad[bad.size() - 3] = bad[bad.size() - 3] == '0' ? '1' : '0';
    // What the port drops or cuts short shows beside the bad sentences: one without its
    // checksum and one too long for the port, twice.
    const std::string overlong = navtest::Wire("$GPTXT," + std::string(2000, 'x'));
    ASSERT_TRUE(ptys[0].Write(navtest::Wire("$GPRMC,1,V,,,,,,,010101") + navtest::Wire("$GPRMC,1,V,,,,,,,010102") +
                              navtest::Wire("$HCHDG,100.0,2.0,W,10.0,E") + navtest::Wire("$GPGSV,1,1,00") +
                              overlong + "$SDDPT,5.3,0.4\r\n" + overlong +
                              navtest::Wire("$SDDBT,7.7,f,2.3,M,1.3,F") + bad));
    // The sentences arrive some time after the write, so the condition is polled. Refresh is
    // called directly to avoid waiting for the one-second timer.
    ASSERT_TRUE(WaitUntil([&] {
        dlg.Refresh();
        return dlg.Value(1112)->text() == "2" && dlg.Value(1130)->text() == "1";
    }));
    EXPECT_EQ(dlg.Value(1113)->text(), "1");
    EXPECT_EQ(dlg.Value(1140)->text(), "2");
    EXPECT_EQ(dlg.Value(1116)->text(), "2");
    // The later of the two RMC sentences, 010102, replaces the first. The text kept ends at the
    // '*', without the checksum digits.
    EXPECT_EQ(dlg.Value(1117)->text(), "$GPRMC,1,V,,,,,,,010102*");
    EXPECT_EQ(dlg.Value(1114)->text(), "1");
    EXPECT_EQ(dlg.Value(1115)->text(), "$GPHDT,1.0,T*");
    EXPECT_EQ(dlg.Value(1138)->text(), "1");
    EXPECT_EQ(dlg.Value(1139)->text(), "$GPGSV,1,1,00*");
    EXPECT_EQ(dlg.Value(1136)->text(), "0");  // DBS keeps its initial texts
    EXPECT_EQ(dlg.Value(1137)->text(), "None");
    // The dialog polls the manager from its timer, so it is closed before the manager is shut
    // down.
    dlg.close();
    m.Destroy();
}

TEST_F(PagesTest, MagPageShowsStoredSettingsAndReopensThePort)
{
    SetMainWindow(&frame);
    CMagInputManager m;
    // Here the stub frame is itself the manager's parent.
    ASSERT_TRUE(m.Create(&frame));
    frame.mag = &m;
    frame.magSettings.Baud = 19200;
    // Lower case on purpose: the page must still find the listed COM8, and OnOK then stores the
    // name in the list's spelling.
    frame.magSettings.PortName = "com8";
    frame.magSettings.MagType = MAG_TYPE_SEASPY;

    CMagInputPage page;
    OnlyComPorts(page);
    ASSERT_TRUE(page.OnSetActive());
    EXPECT_EQ(page.TypeCombo()->currentText(), "SeaSPY");
    ASSERT_NE(page.PortListBox()->currentItem(), nullptr);
    EXPECT_TRUE(page.PortListBox()->currentItem()->text().startsWith("COM8"));
    EXPECT_EQ(page.BaudCombo()->currentText(), "19200");
    EXPECT_TRUE(page.TestButton()->isEnabled());

    // The settings are shown but not yet applied, so the manager has no port open to test.
    page.OnTest();
    EXPECT_EQ(LastBox(), "Please select a magnetometer type, COM port, and Baud Rate then click Apply before "
                         "running a test.");

    page.TypeCombo()->setCurrentIndex(MAG_TYPE_ASCII);
    page.OnOK();
    EXPECT_EQ(frame.magSettings.MagType, MAG_TYPE_ASCII);
    EXPECT_EQ(frame.magSettings.PortName, "COM8");
    EXPECT_EQ(frame.magSettings.Baud, 19200);
    EXPECT_TRUE(m.IsPortOpen());
    EXPECT_EQ(m.GetPortName(), "COM8");

    // The port the manager holds stays listed; the test dialog shows its lines.
    page.OnSetActive();
    EXPECT_NE(Row(page.PortListBox(), "COM8"), -1);
    CTestMagComsDlg dlg;
    dlg.SetManager(&m);
    ASSERT_TRUE(WaitUntil([&] {
        ptys[1].Write(std::string("ready\n"));
        TMagReading r;
        m.GetLastReading(&r);
        return r.rawLine.rfind("ready", 0) == 0;
    }));
    // Lines taken in one poll share a line time and the dialog shows only the last of them: let the
    // extra "ready" lines drain before each line below is written alone.
    ASSERT_TRUE(ptys[1].Write(std::string("drained\n")));
    ASSERT_TRUE(WaitUntil([&] {
        TMagReading r;
        m.GetLastReading(&r);
        return r.rawLine.rfind("drained", 0) == 0;
    }));
    for (int i = 1; i <= 12; ++i) {
        ASSERT_TRUE(ptys[1].Write(i % 4 == 0 ? std::string("no reading\n") : std::to_string(48000 + i) + ".5\n"));
        ASSERT_TRUE(WaitUntil([&] {
            dlg.Refresh();
            return dlg.Lines()->count() > 0 && dlg.Lines()->item(0)->text().startsWith(i % 4 == 0 ? "no reading" : QString::number(48000 + i));
        }));
    }
    // Twelve lines were seen at the top in turn, yet nine rows remain, so older rows have been
    // dropped.
    EXPECT_EQ(dlg.Lines()->count(), 9);
    EXPECT_EQ(dlg.ValueLabel()->text(), "48011.50");
    EXPECT_EQ(dlg.CountLabel()->text(), "9");
    EXPECT_EQ(dlg.PortLabel()->text(), "COM8");
    EXPECT_EQ(dlg.BaudLabel()->text(), "19200");

    // Type None: the controls go grey, the settings are stored and the port stays closed.
    page.TypeCombo()->setCurrentIndex(0);
    EXPECT_FALSE(page.BaudCombo()->isEnabled());
    EXPECT_FALSE(page.PortListBox()->isEnabled());
    EXPECT_FALSE(page.TestButton()->isEnabled());
    EXPECT_FALSE(page.RefreshButton()->isEnabled());
    // COM8 is still open from the earlier OnOK; applying type None has to close it.
    page.OnOK();
    EXPECT_EQ(frame.magSettings.MagType, 0);
    EXPECT_FALSE(m.IsPortOpen());

    // A stored baud rate not in the list shows the first; "No Port" stores an empty name.
    frame.magSettings.Baud = 4000;
    frame.magSettings.MagType = MAG_TYPE_PROTON4;
    page.OnSetActive();
    EXPECT_EQ(page.BaudCombo()->currentText(), "300");
    // The type chosen above does use a port, so it is the empty name alone that keeps the port
    // closed.
    page.PortListBox()->setCurrentRow(0);
    page.OnOK();
    EXPECT_EQ(frame.magSettings.PortName, "");
    EXPECT_FALSE(m.IsPortOpen());

    // A port that does not open is reported; the settings are stored all the same.
    platform::Registry::WriteString("Serial Ports", "COM9", "/dev/ondrell-no-such-port");
    page.OnSetActive();
    page.PortListBox()->setCurrentRow(Row(page.PortListBox(), "COM9"));
    page.OnOK();
    EXPECT_EQ(LastBox(), "Could not connect to the Magnetometer. Please verify all settings and connections and try again.");
    EXPECT_EQ(frame.magSettings.PortName, "COM9");
    m.Destroy();
}

TEST(MagInputPageModel, EntriesThatShowAGroupAndTheGroupAChoiceMakes)
{
    using M = CMagInputPageModel;
    // Stored type and baud rate, then the list entries expected for them. Types 6 and -1 fall back
    // to entry 0. A rate of 96 gives entry 4, the same as 9600, whose digits it begins.
    const struct {
        int type, baud;
        int typeEntry, baudEntry;
    } shown[] = {{MAG_TYPE_ASCII, 4800, 5, 3}, {0, 115200, 0, 10}, {2, 19200, 2, 6}, {6, 9600, 0, 4},
                 {-1, 0, 0, 0},                {1, 96, 1, 4},       {1, 57, 1, 9}};
    for (const auto& c : shown) {
        CMagnetometerSettings s;
        s.MagType = c.type;
        s.Baud = c.baud;
        EXPECT_EQ(M::TypeEntryOf(s), c.typeEntry) << c.type;
        EXPECT_EQ(M::BaudEntryOf(s), c.baudEntry) << c.baud;
        EXPECT_EQ(M::UsesPort(M::TypeEntryOf(s)), c.typeEntry != 0);
    }
    // The names are indexed by the type's own number, which is why the page test can use
    // MAG_TYPE_ASCII as the combo box's row.
    EXPECT_STREQ(M::GetTypes()[MAG_TYPE_ASCII], "ASCII");

    CMagnetometerSettings s;
    M::Apply(2, "38400", "/dev/ttyUSB1", &s);
    EXPECT_EQ(s.MagType, 2);
    EXPECT_EQ(s.Baud, 38400);
    EXPECT_EQ(s.PortName, "/dev/ttyUSB1");
    // Applied to the same group as before, so the empty name must overwrite the earlier port. The
    // baud rate is stored even though type 0 uses no port.
    M::Apply(0, "300", "", &s);
    EXPECT_EQ(s.PortName, "");
    EXPECT_EQ(s.Baud, 300);
}
