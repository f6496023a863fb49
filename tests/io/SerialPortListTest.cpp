/*
 * Checks how serial ports are found, named, typed and probed, with a made-up sysfs tree,
 * pseudo-terminals and the "Serial Ports" registry key in place of real hardware. The listing
 * tests fill a FakeSys, hand its sys() folder and a device folder to EnumPortsUsingSetupAPI or
 * CSerialPortList::SetRoots, and compare what the enumeration or a following Refresh yields. The
 * other tests ask the probing functions about paths and then open the same paths with CSerial, so
 * that both views of a port have to agree. The registry key outlives a single test, so tests that
 * write to it delete it again at their end, and those that count entries also clear it first.
 */
#include "IoTestSupport.h"

#include "io/Serial.h"
#include "io/SerialPortList.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace iotest;

namespace {

// A sysfs tree as the kernel lays it out for a few kinds of tty.
struct FakeSys {
    // Every path the struct builds lies below this folder, so the machine's real /sys plays no
    // part in the result.
    testsupport::TempDir dir;
    fs::path sys() const { return dir.path() / "sys"; }

    // Builds the class entry and, when devicePath is given, the two links an enumeration follows:
    // class/tty/<tty>/device to the device folder, and driver from there to the driver folder. An
    // empty type or product means that the file does not exist, not that it is empty.
    void Tty(const std::string& tty, const std::string& devicePath, const std::string& driver,
             const std::string& type = "", const std::string& product = "")
    {
        fs::path cls = sys() / "class" / "tty" / tty;
        fs::create_directories(cls);
        if (!type.empty())
            testsupport::WriteFile(cls / "type", type + "\n");
        // Such an entry has no "device" link at all, and its driver and product arguments are
        // ignored.
        if (devicePath.empty())
            return;
        fs::path dev = sys() / "devices" / devicePath;
        fs::create_directories(dev);
        fs::path drv = sys() / "bus" / "drivers" / driver;
        // An existing folder is no error here, so several ttys can share one driver, as ttyS0,
        // ttyS10 and ttyS2 do with serial8250.
        fs::create_directories(drv);
        // Throws when the link exists already, so a device path can be used only once per tree.
        fs::create_directory_symlink(drv, dev / "driver");
        fs::create_directory_symlink(dev, cls / "device");
        // The product name goes one level above the device folder: for ".../1-1:1.0/ttyUSB0" it is
        // ".../1-1:1.0/product". The enumeration has to look upwards to find it.
        if (!product.empty())
            testsupport::WriteFile(dev.parent_path() / "product", product + "\n");
    }
};

} // namespace

TEST(SerialPortList, NumbersAndTypes)
{
    // Empty and null text are not numbers. The flag only decides whether a colon may stand in the
    // number: "1:2" passes with true and fails with false.
    EXPECT_FALSE(IsNumeric("", false));
    EXPECT_FALSE(IsNumeric(nullptr, false));
    EXPECT_TRUE(IsNumeric("12", false));
    EXPECT_FALSE(IsNumeric("1:2", false));
    EXPECT_TRUE(IsNumeric("1:2", true));
    EXPECT_FALSE(IsNumeric("12a", true));
    struct Case { const char* description; const char* type; };
    // The order of the rules matters where a text fits two of them: "USB Virtual COM" holds the
    // words of both the USB and the virtual rule. A text that fits no rule gives an empty type,
    // not an error.
    const Case cases[] = {
        {"USB Serial Port (FT232R USB UART)", "USB"},
        {"Virtual Serial Port", "VIRTUAL"},
        {"com0com - serial port emulator", "VIRTUAL"},
        {"Communications Port", ""},
        {"Standard Serial over Bluetooth link (BT Port)", "BLUETOOTH"},
        {"USB Virtual COM", "USB"},  // the first rule that matches wins
        {"Something else", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPortTypeFromDescription(c.description), c.type) << c.description;
}

TEST(SerialPortList, ListsTtysWithADeviceBehindThem)
{
    // Refresh also adds names from the registry, so one left over from elsewhere would raise the
    // count of 7 expected below.
    platform::Registry::DeleteKey("Serial Ports");
    FakeSys fake;
    fake.Tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio", "", "FT232R USB UART");
    fake.Tty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "cdc_acm");
    fake.Tty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250", "4");
    fake.Tty("ttyS10", "platform/serial8250/tty/ttyS10", "serial8250", "4");
    fake.Tty("ttyS2", "platform/serial8250/tty/ttyS2", "serial8250", "0");  // no UART answers there
    fake.Tty("ttyV0", "virtual/tty0tty/ttyV0", "tty0tty");
    // Looks exactly like tty1 below, with no device link, yet it has to be listed as a Bluetooth
    // port. Only the tty's name can tell the two apart.
    fake.Tty("rfcomm0", "", "");
    fake.Tty("tty1", "", "");  // a console: no device behind it
    fake.Tty("ttyAMA0", "platform/fe201000.serial", "uart-pl011");

    std::vector<std::string> names, descriptions;
    // Nine ttys were added; ttyS2 with its type "0" and tty1 without a device drop out, which
    // leaves seven.
    ASSERT_EQ(EnumPortsUsingSetupAPI(names, descriptions, fake.sys().string(), "/devx"), TRUE);
    // Sorted as plain text, not in the order of creation and not by number: capitals decide
    // between ttyACM0, ttyAMA0 and ttyS0, and a listed ttyS2 would come after ttyS10.
    EXPECT_EQ(names, (std::vector<std::string>{"/devx/rfcomm0", "/devx/ttyACM0", "/devx/ttyAMA0", "/devx/ttyS0",
                                               "/devx/ttyS10", "/devx/ttyUSB0", "/devx/ttyV0"}));

    CSerialPortList list;
    // The roots have to be set before Refresh, which reads the tree and returns the number of
    // ports.
    list.SetRoots(fake.sys().string(), "/devx");
    ASSERT_EQ(list.Refresh(), 7);
    std::vector<std::string> shown;
    for (int i = 0; i < list.GetCount(); ++i)
        shown.push_back(list.GetDisplayName(i));
    // A display name is the port name plus the type in angle brackets; with an empty type, as for
    // ttyAMA0, the brackets are left out too.
    EXPECT_EQ(shown, (std::vector<std::string>{"/devx/rfcomm0 <BLUETOOTH>", "/devx/ttyACM0 <USB>", "/devx/ttyAMA0",
                                               "/devx/ttyS0", "/devx/ttyS10", "/devx/ttyUSB0 <USB>", "/devx/ttyV0 <VIRTUAL>"}));
    // Names and descriptions run in parallel: index 5 is /devx/ttyUSB0 in the names above, and its
    // product text stands in the brackets.
    EXPECT_EQ(descriptions[5], "USB Serial Port (FT232R USB UART)");
    // Device files that are not there are not "in use": they list as available.
    EXPECT_TRUE(list.IsAvailable(0));
    // Both edges of the range: one below the first index and one past the last, here -1 and 7.
    // They give empty texts and false.
    for (int bad : {-1, list.GetCount()}) {
        EXPECT_EQ(list.GetDisplayName(bad), "");
        EXPECT_EQ(list.GetPortName(bad), "");
        EXPECT_EQ(list.GetPortType(bad), "");
        EXPECT_FALSE(list.IsAvailable(bad));
    }

    // A fresh vector, so that its emptiness proves the failed call added nothing.
    std::vector<std::string> none;
    EXPECT_EQ(EnumPortsUsingSetupAPI(none, descriptions, (fake.dir.path() / "missing").string()), FALSE);
    EXPECT_TRUE(none.empty());
}

TEST(SerialPortList, AddsRegistryNamesNotListedYet)
{
    FakeSys fake;
    fake.Tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    platform::Registry::DeleteKey("Serial Ports");
    platform::Registry::WriteString("Serial Ports", "COM3", "/dev/pts/99");
    platform::Registry::WriteString("Serial Ports", "COM4", "/devx/ttyUSB0");  // already listed by its device
    platform::Registry::WriteString("Serial Ports", "COM5", "");
    CSerialPortList list;
    list.SetRoots(fake.sys().string(), "/devx");
    // The tty and COM3 make 2. COM4 leads to a device that is listed already, and COM5 has no
    // target.
    ASSERT_EQ(list.Refresh(), 2);
    // An entry from the registry keeps its COM name instead of showing the path behind it, and
    // counts as virtual.
    EXPECT_EQ(list.GetDisplayName(1), "COM3 <VIRTUAL>");
    EXPECT_EQ(list.GetPortName(1), "COM3");

    // With no tty class to read, the registry's names are the whole list.
    list.SetRoots((fake.dir.path() / "missing").string(), "/devx");
    // Again 2, but a different pair: with ttyUSB0 no longer found in the tree, COM4 is not a
    // duplicate any more and joins COM3. COM5 still stays out.
    ASSERT_EQ(list.Refresh(), 2);
    EXPECT_EQ(list.GetPortName(0), "COM3");
    EXPECT_EQ(list.GetPortType(1), "VIRTUAL");
    platform::Registry::DeleteKey("Serial Ports");
}

TEST(SerialPortList, APortHeldOpenIsNotAvailable)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    EXPECT_TRUE(IsSerialPortAvailable(pty.name()));
    CSerial port;
    // Opened with an empty event mask and no thread, so it is the open handle alone that makes the
    // port unavailable.
    ASSERT_EQ(port.Open(pty.name().c_str(), 9600, 8, NOPARITY, ONESTOPBIT, 0, false, false, false, false), TRUE);
    EXPECT_FALSE(IsSerialPortAvailable(pty.name()));
    CSerialPort entry(pty.name(), "");
    EXPECT_FALSE(entry.IsAvailable());
    port.Close();
    EXPECT_TRUE(IsSerialPortAvailable(pty.name()));
    // Probing leaves the port as it found it: it still opens.
    EXPECT_TRUE(IsSerialPortAvailable(pty.name()));
    // The port stays open from here on, which the COM9 check needs. Without the mapping COM9 would
    // mean /dev/ttyS8, and a device file that does not exist counts as available.
    ASSERT_EQ(port.Open(pty.name().c_str(), 9600, 8, NOPARITY, ONESTOPBIT, 0, false, false, false, false), TRUE);
    // A "COMn" name is probed through its mapping.
    platform::Registry::WriteString("Serial Ports", "COM9", pty.name());
    EXPECT_FALSE(IsSerialPortAvailable("COM9"));
    platform::Registry::DeleteKey("Serial Ports");
}

TEST(SerialPortList, OnlyTerminalsPassTheCheckAndOnlyTheyOpen)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // A terminal whose open fails with EIO, which sets "cannot be opened" apart from "is no
    // terminal".
    LockedPty locked;
    ASSERT_TRUE(locked.ok());
    testsupport::TempDir dir;
    const fs::path link = dir.path() / "gps";
    fs::create_symlink(pty.name(), link);
    const fs::path file = dir.path() / "file";
    testsupport::WriteFile(file, "$GPGGA\r\n");
    const fs::path fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        TerminalCheck expected;
    };
    const Case cases[] = {
        {pty.name(), TerminalCheck::Terminal},
        {link.string(), TerminalCheck::Terminal},  // a by-id style link to a terminal
        {file.string(), TerminalCheck::NotTerminal},
        {fifo.string(), TerminalCheck::NotTerminal},  // never opened: an open of a FIFO can block
        {dir.path().string(), TerminalCheck::NotTerminal},
        {"/dev/null", TerminalCheck::NotTerminal},  // a character device, not a terminal
        {locked.name(), TerminalCheck::CannotOpen},  // a terminal that refuses to open is not called "no terminal"
        {(dir.path() / "gone").string(), TerminalCheck::Missing},
        {"", TerminalCheck::Missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        int error = 0;
        EXPECT_EQ(CheckTerminalDevice(c.path, &error), c.expected);
        // The error is filled in only for CannotOpen. Missing and NotTerminal are answers in
        // themselves and leave the 0 it started with.
        EXPECT_EQ(error, c.expected == TerminalCheck::CannotOpen ? EIO : 0);
        CSerial port;
        const BOOL opened = port.Open(c.path.c_str(), 4800, 8, NOPARITY, ONESTOPBIT, 0, false, false, false, false);
        // The check and the real open have to agree in every row: whatever is not called a
        // terminal must not open either.
        EXPECT_EQ(opened == TRUE, c.expected == TerminalCheck::Terminal);
        port.Close();
    }
}

TEST(SerialPortList, PrefersTheStableByIdName)
{
    FakeSys fake;
    fake.Tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio", "", "FT232R USB UART");
    fake.Tty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250", "4");
    const fs::path dev = fake.dir.path() / "dev";
    fs::create_directories(dev / "serial" / "by-id");
    // Empty plain files are enough, since the checks here are about names and not about terminals.
    testsupport::WriteFile(dev / "ttyUSB0", "");
    testsupport::WriteFile(dev / "ttyS0", "");
    const fs::path byId = dev / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    // The target is relative to the link's own folder: from dev/serial/by-id, two levels up is
    // dev, so the link ends at dev/ttyUSB0.
    fs::create_symlink("../../ttyUSB0", byId);

    // A device with a link gets the link's path. One without a link, or one that does not exist,
    // gets its own name back unchanged, so the result can be used in each case.
    EXPECT_EQ(StableSerialPortName((dev / "ttyUSB0").string(), dev.string()), byId.string());
    EXPECT_EQ(StableSerialPortName((dev / "ttyS0").string(), dev.string()), (dev / "ttyS0").string());
    EXPECT_EQ(StableSerialPortName("/nowhere/ttyUSB7", dev.string()), "/nowhere/ttyUSB7");

    platform::Registry::DeleteKey("Serial Ports");
    // A COM name mapped to the device that is listed by its by-id name is not listed twice.
    platform::Registry::WriteString("Serial Ports", "COM4", (dev / "ttyUSB0").string());
    CSerialPortList list;
    list.SetRoots(fake.sys().string(), dev.string());
    // COM4 holds the ttyUSB0 path while the list shows the by-id path, so comparing the two as
    // text would miss the duplicate and give 3.
    ASSERT_EQ(list.Refresh(), 2);
    // The order still follows the tty names. Sorted by the shown paths, ".../serial/by-id/..."
    // would come before ".../ttyS0".
    EXPECT_EQ(list.GetPortName(0), (dev / "ttyS0").string());
    EXPECT_EQ(list.GetPortName(1), byId.string());
    EXPECT_EQ(list.GetDisplayName(1), byId.string() + " <USB>");
    platform::Registry::DeleteKey("Serial Ports");
}
