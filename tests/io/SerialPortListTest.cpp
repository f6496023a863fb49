#include "IoTestSupport.h"

#include "io/Serial.h"
#include "io/SerialPortList.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace iotest;

namespace {

// A sysfs tree as the kernel lays it out for a few kinds of tty.
struct FakeSys {
    testsupport::TempDir dir;
    fs::path sys() const { return dir.path() / "sys"; }

    void Tty(const std::string& tty, const std::string& devicePath, const std::string& driver,
             const std::string& type = "", const std::string& product = "")
    {
        fs::path cls = sys() / "class" / "tty" / tty;
        fs::create_directories(cls);
        if (!type.empty())
            testsupport::WriteFile(cls / "type", type + "\n");
        if (devicePath.empty())
            return;
        fs::path dev = sys() / "devices" / devicePath;
        fs::create_directories(dev);
        fs::path drv = sys() / "bus" / "drivers" / driver;
        fs::create_directories(drv);
        fs::create_directory_symlink(drv, dev / "driver");
        fs::create_directory_symlink(dev, cls / "device");
        if (!product.empty())
            testsupport::WriteFile(dev.parent_path() / "product", product + "\n");
    }
};

} // namespace

TEST(SerialPortList, NumbersAndTypes)
{
    EXPECT_FALSE(IsNumeric("", false));
    EXPECT_FALSE(IsNumeric(nullptr, false));
    EXPECT_TRUE(IsNumeric("12", false));
    EXPECT_FALSE(IsNumeric("1:2", false));
    EXPECT_TRUE(IsNumeric("1:2", true));
    EXPECT_FALSE(IsNumeric("12a", true));
    struct Case { const char* description; const char* type; };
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
    platform::Registry::DeleteKey("Serial Ports");
    FakeSys fake;
    fake.Tty("ttyUSB0", "pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio", "", "FT232R USB UART");
    fake.Tty("ttyACM0", "pci0000:00/usb1/1-2/1-2:1.0", "cdc_acm");
    fake.Tty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250", "4");
    fake.Tty("ttyS10", "platform/serial8250/tty/ttyS10", "serial8250", "4");
    fake.Tty("ttyS2", "platform/serial8250/tty/ttyS2", "serial8250", "0");  // no UART answers there
    fake.Tty("ttyV0", "virtual/tty0tty/ttyV0", "tty0tty");
    fake.Tty("rfcomm0", "", "");
    fake.Tty("tty1", "", "");  // a console: no device behind it
    fake.Tty("ttyAMA0", "platform/fe201000.serial", "uart-pl011");

    std::vector<std::string> names, descriptions;
    ASSERT_EQ(EnumPortsUsingSetupAPI(names, descriptions, fake.sys().string(), "/devx"), TRUE);
    EXPECT_EQ(names, (std::vector<std::string>{"/devx/rfcomm0", "/devx/ttyACM0", "/devx/ttyAMA0", "/devx/ttyS0",
                                               "/devx/ttyS10", "/devx/ttyUSB0", "/devx/ttyV0"}));

    CSerialPortList list;
    list.SetRoots(fake.sys().string(), "/devx");
    ASSERT_EQ(list.Refresh(), 7);
    std::vector<std::string> shown;
    for (int i = 0; i < list.GetCount(); ++i)
        shown.push_back(list.GetDisplayName(i));
    EXPECT_EQ(shown, (std::vector<std::string>{"/devx/rfcomm0 <BLUETOOTH>", "/devx/ttyACM0 <USB>", "/devx/ttyAMA0",
                                               "/devx/ttyS0", "/devx/ttyS10", "/devx/ttyUSB0 <USB>", "/devx/ttyV0 <VIRTUAL>"}));
    EXPECT_EQ(descriptions[5], "USB Serial Port (FT232R USB UART)");
    // Device files that are not there are not "in use": they list as available.
    EXPECT_TRUE(list.IsAvailable(0));
    for (int bad : {-1, list.GetCount()}) {
        EXPECT_EQ(list.GetDisplayName(bad), "");
        EXPECT_EQ(list.GetPortName(bad), "");
        EXPECT_EQ(list.GetPortType(bad), "");
        EXPECT_FALSE(list.IsAvailable(bad));
    }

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
    ASSERT_EQ(list.Refresh(), 2);
    EXPECT_EQ(list.GetDisplayName(1), "COM3 <VIRTUAL>");
    EXPECT_EQ(list.GetPortName(1), "COM3");

    // With no tty class to read, the registry's names are the whole list.
    list.SetRoots((fake.dir.path() / "missing").string(), "/devx");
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
    ASSERT_EQ(port.Open(pty.name().c_str(), 9600, 8, NOPARITY, ONESTOPBIT, 0, false, false, false, false), TRUE);
    EXPECT_FALSE(IsSerialPortAvailable(pty.name()));
    CSerialPort entry(pty.name(), "");
    EXPECT_FALSE(entry.IsAvailable());
    port.Close();
    EXPECT_TRUE(IsSerialPortAvailable(pty.name()));
    // Probing leaves the port as it found it: it still opens.
    EXPECT_TRUE(IsSerialPortAvailable(pty.name()));
    ASSERT_EQ(port.Open(pty.name().c_str(), 9600, 8, NOPARITY, ONESTOPBIT, 0, false, false, false, false), TRUE);
    // A "COMn" name is probed through its mapping.
    platform::Registry::WriteString("Serial Ports", "COM9", pty.name());
    EXPECT_FALSE(IsSerialPortAvailable("COM9"));
    platform::Registry::DeleteKey("Serial Ports");
}
