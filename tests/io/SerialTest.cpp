/*
 * Drives CSerial over pseudo-terminals, where the test holds the master side and plays the device.
 * Bytes written to the master reach the port's own thread, or a call of Poll when it has none, and
 * go from there through OnRxChar and OnReceive to Read, which TestSerial gathers in one string.
 * OpenDefault fixes the line at 8 data bits, no parity and one stop bit, so that a test chooses
 * only the event mask, the thread and the rate. Tests that open without a thread have to call Poll
 * or Read themselves, or nothing happens. Around this path the tests check opening, exclusive use,
 * error states, purging and closing.
 */
#include "IoTestSupport.h"

#include "io/Serial.h"
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <termios.h>
#include <thread>

using namespace std::chrono;
using namespace iotest;

namespace {

// A port that records its callbacks and reads what is waiting.
class TestSerial : public CSerial {
public:
    // Closing has to happen here and not only in the base class: the port's thread calls the
    // overrides below, and once this destructor is done the members they use are gone.
    ~TestSerial() override { Close(); }
    // Atomic because the callbacks run on the port's thread while the test reads the counts on its
    // own.
    std::atomic<int> rxChars{0}, txEmpty{0}, commErrors{0};
    // Guards the received text only; the counters need no lock.
    std::mutex lock;
    std::string received;
    // With false the bytes stay queued in the port. Set it before the port opens with a thread of
    // its own, since that thread reads this plain flag.
    bool readOnRx = true;

    void OnRxChar(int queued) override
    {
        rxChars.fetch_add(1);
        EXPECT_GT(queued, 0);
        if (readOnRx)
            OnReceive();
    }
    // Takes at most 4096 bytes per call, so a longer burst arrives over several calls. Read may
    // wait for data and is therefore called before the lock is taken; otherwise Received would
    // have to wait as well.
    int OnReceive() override
    {
        char buf[4096];
        int n = Read(buf, sizeof buf);
        if (n > 0) {
            std::lock_guard<std::mutex> g(lock);
            received.append(buf, static_cast<size_t>(n));
        }
        return n;
    }
    void OnTxEmpty() override { txEmpty.fetch_add(1); }
    // Counts first and then hands on to the base handler, so the port's own reaction to an error
    // still takes place.
    void OnCommError() override
    {
        commErrors.fetch_add(1);
        CSerial::OnCommError();
    }
    // Returns a copy made under the lock, so the caller can compare it while the port's thread
    // goes on appending.
    std::string Received()
    {
        std::lock_guard<std::mutex> g(lock);
        return received;
    }
    // Plays a device error on the caller's thread. The value is stored first so that the callback
    // finds it.
    void InjectError(DWORD value, bool d2xx)
    {
        StoreCommError(value, d2xx);
        OnCommError();
    }
};

BOOL OpenDefault(CSerial& port, const std::string& name, DWORD mask, bool ownThread, int baud = 115200)
{
    return port.Open(name.c_str(), baud, 8, NOPARITY, ONESTOPBIT, mask, false, false, false, ownThread);
}

} // namespace

TEST(Serial, TheLineRunsAtTheRequestedRate)
{
    // Read back from the line itself; a rate the line cannot run at is refused (see the open
    // failures below), never rounded to a neighbour.
    const struct { int baud; speed_t speed; } cases[] = {
        {4800, B4800}, {38400, B38400}, {115200, B115200}, {921600, B921600}, {2000000, B2000000},
    };
    for (const auto& c : cases) {
        Pty pty;
        ASSERT_TRUE(pty.ok());
        TestSerial port;
        ASSERT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR, false, c.baud), TRUE) << c.baud;
        // A pseudo-terminal's two sides share one set of line settings, so the master shows what
        // the port has set on its side.
        termios t{};
        ASSERT_EQ(::tcgetattr(pty.master(), &t), 0);
        EXPECT_EQ(::cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(::cfgetispeed(&t), c.speed) << c.baud;
        EXPECT_EQ(port.GetBaudRate(), c.baud);
    }
}

TEST(Serial, ComNamesMapThroughTheRegistryOrToTtyS)
{
    // The numbered defaults below hold only while no mapping exists for the name.
    platform::Registry::DeleteKey("Serial Ports");
    // COM names count from 1 and ttyS devices from 0, so COM12 becomes ttyS11. Small letters do as
    // well.
    EXPECT_EQ(ResolveSerialPortName("COM1"), "/dev/ttyS0");
    EXPECT_EQ(ResolveSerialPortName("com12"), "/dev/ttyS11");
    ASSERT_TRUE(platform::Registry::WriteString("Serial Ports", "COM3", "/dev/ttyUSB0"));
    EXPECT_EQ(ResolveSerialPortName("COM3"), "/dev/ttyUSB0");
    // The number counts and not its spelling: "COM03" finds the entry stored as "COM3".
    EXPECT_EQ(ResolveSerialPortName("COM03"), "/dev/ttyUSB0");
    // COM0 would need a device number of -1, and COMX and COM have no number at all. Like real
    // device paths they come back as they were given.
    for (const char* unchanged : {"/dev/ttyACM0", "COM0", "COMX", "COM", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"})
        EXPECT_EQ(ResolveSerialPortName(unchanged), unchanged);
    platform::Registry::DeleteKey("Serial Ports");
}

TEST(Serial, OpenFailuresLeaveThePortClosed)
{
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // One object goes through all the rows, so anything a failed open left behind would show up in
    // a later row or in the good open at the end.
    TestSerial port;
    EXPECT_EQ(port.Close(), TRUE);  // closing a closed port changes nothing
    struct Case { std::string name; int baud; int byteSize; int parity; int stopBits; };
    // The rows on the pty have just one bad setting each, on a terminal that opens otherwise. The
    // termios settings know 5 to 8 data bits and one or two stop bits, so 9 bits and one and a
    // half stop bits cannot be set.
    const Case cases[] = {
        {"/dev/does-not-exist", 9600, 8, NOPARITY, ONESTOPBIT},
        {"/dev/null", 9600, 8, NOPARITY, ONESTOPBIT},  // not a terminal
        {pty.name(), 0, 8, NOPARITY, ONESTOPBIT},      // never B0, which hangs up
        {pty.name(), 12345, 8, NOPARITY, ONESTOPBIT},
        {pty.name(), 9600, 9, NOPARITY, ONESTOPBIT},
        {pty.name(), 9600, 8, 7, ONESTOPBIT},
        {pty.name(), 9600, 8, NOPARITY, ONE5STOPBITS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.baud));
        // Asks for a thread of its own, so that the check below shows a failed open has left none
        // running.
        EXPECT_EQ(port.Open(c.name.c_str(), c.baud, c.byteSize, c.parity, c.stopBits, EV_RXCHAR, false, false, false, true), FALSE);
        EXPECT_EQ(port.GetState(), SERIAL_CLOSED);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_FALSE(port.IsThreadRunning());
    }
    // The port is still free for a good open afterwards.
    EXPECT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR, true), TRUE);
}

TEST(Serial, AnFtdiDeviceThatIsNotThereFailsToOpen)
{
    TestSerial port;
    // The fourth flag from the end of the list, counting the thread flag last, is not the one that
    // matters here: it is the true just before the last argument that asks for the FTDI back end.
    EXPECT_EQ(port.Open("No Such FTDI Device", 2000000, 8, NOPARITY, ONESTOPBIT, EV_RXCHAR | EV_ERR, false, false, true, true), FALSE);
    EXPECT_EQ(port.GetState(), SERIAL_CLOSED);
    EXPECT_FALSE(port.IsThreadRunning());
    // The name picks the back end: an FTDI description is never taken for a device path.
    Pty pty;
    EXPECT_EQ(port.Open(pty.name().c_str(), 9600, 8, NOPARITY, ONESTOPBIT, EV_RXCHAR, false, false, true, true), FALSE);
    EXPECT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR, true), TRUE);
    // The two failed FTDI opens leave no trace: the port now counts as a plain terminal.
    EXPECT_FALSE(port.IsFTDI());
    EXPECT_EQ(port.GetDevicePath(), pty.name());
}

TEST(Serial, ReceivesOnItsOwnThreadAndWrites)
{
    Pty pty;
    TestSerial port;
    ASSERT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR | EV_ERR, true, 2000000), TRUE);
    EXPECT_EQ(port.GetState(), SERIAL_OPEN);
    EXPECT_TRUE(port.IsThreadRunning());
    EXPECT_EQ(port.GetPortName(), pty.name());
    EXPECT_EQ(port.GetBaudRate(), 2000000);
    // Poll does nothing here and returns 0; without a thread it returns 1, as the event mask test
    // shows.
    EXPECT_EQ(port.Poll(), 0);  // the port has a thread of its own

    std::string sent;
    // Makes 18890 bytes, more than four times what one OnReceive can take, so the text has to come
    // together in the right order from at least five reads.
    for (int i = 0; i < 2000; ++i)
        sent += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(pty.Write(sent));
    // Waits for the length only and compares afterwards, so a wrong byte shows up as a difference
    // in the text and not as a timeout.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return port.Received().size() >= sent.size(); }));
    EXPECT_EQ(port.Received(), sent);

    EXPECT_EQ(port.Write("ping", 4), 4);
    EXPECT_EQ(pty.Read(4), "ping");

    auto start = steady_clock::now();
    EXPECT_EQ(port.Close(), TRUE);
    // Close has to end the port's thread and not just ask it to: it is no longer running when
    // Close returns, and that must not take long.
    EXPECT_LT(steady_clock::now() - start, milliseconds(200));
    EXPECT_FALSE(port.IsThreadRunning());
    EXPECT_EQ(port.GetState(), SERIAL_CLOSED);
    EXPECT_EQ(port.Close(), TRUE);
}

TEST(Serial, ReadWaitsAtMostTwentyMilliseconds)
{
    Pty pty;
    TestSerial port;
    // With no events and no thread, nothing but the Read below touches the input.
    ASSERT_EQ(OpenDefault(port, pty.name(), 0, false), TRUE);
    char buf[100];
    auto start = steady_clock::now();
    EXPECT_EQ(port.Read(buf, sizeof buf), 0);
    auto waited = steady_clock::now() - start;
    // The lower bound sits a little under 20 ms to leave room for timer rounding, the upper one
    // far above it for a busy machine.
    EXPECT_GE(waited, milliseconds(15));
    EXPECT_LT(waited, milliseconds(200));
    ASSERT_TRUE(pty.Write(std::string("abc")));
    std::this_thread::sleep_for(milliseconds(10));
    // Read returns what is there, 3 bytes, and does not wait for the 100 it was offered room for.
    EXPECT_EQ(port.Read(buf, sizeof buf), 3);
}

TEST(Serial, ThePortIsHeldExclusively)
{
    Pty pty;
    TestSerial first, second;
    ASSERT_EQ(OpenDefault(first, pty.name(), EV_RXCHAR, true), TRUE);
    // Refused although both objects live in the same process, so the hold belongs to the open port
    // and not to the program.
    EXPECT_EQ(OpenDefault(second, pty.name(), EV_RXCHAR, true), FALSE);
    // Opening again closes the first handle: one handle, still usable.
    ASSERT_EQ(OpenDefault(first, pty.name(), EV_RXCHAR, true), TRUE);
    EXPECT_EQ(OpenDefault(second, pty.name(), EV_RXCHAR, true), FALSE);
    ASSERT_TRUE(pty.Write(std::string("xyz")));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return first.Received() == "xyz"; }));
    first.Close();
    // Closing gives up the hold, so the second port gets the device without any other step.
    EXPECT_EQ(OpenDefault(second, pty.name(), EV_RXCHAR, true), TRUE);
}

TEST(Serial, TheEventMaskChoosesTheCallbacks)
{
    Pty pty;
    TestSerial port;
    port.readOnRx = false;
    // Opened without a thread, so the callbacks come only from the Poll calls below and can be
    // counted exactly.
    ASSERT_EQ(OpenDefault(port, pty.name(), EV_TXEMPTY, false), TRUE);
    ASSERT_TRUE(pty.Write(std::string("waiting bytes")));
    std::this_thread::sleep_for(milliseconds(20));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(port.Poll(), 1);
    EXPECT_EQ(port.rxChars.load(), 0);  // no EV_RXCHAR, however many bytes wait
    EXPECT_EQ(port.txEmpty.load(), 5);  // once per poll while nothing waits to go out

    ASSERT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR, false), TRUE);
    ASSERT_TRUE(pty.Write(std::string("abc")));
    // The bytes reach the line when the kernel gets to them: poll until they are seen.
    ASSERT_TRUE(testsupport::WaitUntil([&] { port.Poll(); return port.rxChars.load() > 0; }, 10000));
    // The wait stops after the first Poll that made a callback, so exactly 1 means that one Poll
    // calls OnRxChar at most once.
    EXPECT_EQ(port.rxChars.load(), 1);
    // Still the 5 from before: the new open replaced the old mask, and EV_TXEMPTY is not in the
    // new one.
    EXPECT_EQ(port.txEmpty.load(), 5);
}

TEST(Serial, AThreadWithUnreadBytesDoesNotSpin)
{
    Pty pty;
    TestSerial port;
    port.readOnRx = false;
    ASSERT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR, true), TRUE);
    ASSERT_TRUE(pty.Write(std::string("nobody reads these")));
    // Called again and again while the bytes wait...
    ASSERT_TRUE(testsupport::WaitUntil([&] { return port.rxChars.load() >= 5; }, 10000));
    // ...but paced: every turn of the loop pauses at least a millisecond, so a window of the
    // loop's life holds at most one call per millisecond (a spinning loop makes thousands).
    // A busy machine only makes fewer calls.
    const auto start = steady_clock::now();
    // Read after the start time, and the later count before the end time, so the measured time
    // covers the counted window fully. A pause between these lines can only loosen the bound.
    const int before = port.rxChars.load();
    std::this_thread::sleep_for(milliseconds(100));
    const int calls = port.rxChars.load() - before;
    const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
    // The 2 makes up for the fraction of a millisecond that the cast cuts off and for a call right
    // at the edge: 100 ms allow 102 calls.
    EXPECT_LE(calls, elapsed + 2);
    port.Close();
}

TEST(Serial, OpenAndCloseWhileDataFlows)
{
    Pty pty;
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        std::string chunk(256, 'd');
        while (writing.load()) {
            ::write(pty.master(), chunk.data(), chunk.size());
            std::this_thread::sleep_for(milliseconds(1));
        }
    });
    TestSerial port;
    // Twenty rounds with 5 ms of open time each let the close meet the port's thread at different
    // points of its work.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR | EV_ERR, true, 2000000), TRUE);
        std::this_thread::sleep_for(milliseconds(5));
        auto start = steady_clock::now();
        ASSERT_EQ(port.Close(), TRUE);
        // A close that hung would never return; the bound only has to tell that apart from
        // a busy machine.
        EXPECT_LT(steady_clock::now() - start, seconds(10));
    }
    // And the bytes do arrive on an open port.
    ASSERT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR | EV_ERR, true, 2000000), TRUE);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !port.Received().empty(); }, 10000));
    ASSERT_EQ(port.Close(), TRUE);
    // Stopped only after the last close, so every close above happened while data was still coming
    // in. The flag has to be cleared before the join, or the writer would never end.
    writing.store(false);
    writer.join();
}

TEST(Serial, DeviceErrorsAndTheirTexts)
{
    // 0x0012 is 0x0010 for the break plus 0x0002 for the overrun. The names come in alphabetical
    // order and not in the order of the bits, each followed by a blank.
    EXPECT_EQ(CSerial::FormatCommErrors(0x0012, false), "Errors -> CE_BREAK CE_OVERRUN ");
    // Eleven bits are set in 0x9F1F, and eleven names come out.
    EXPECT_EQ(CSerial::FormatCommErrors(0x9F1F, false),
              "Errors -> CE_BREAK CE_DNS CE_FRAME CE_IOE CE_MODE CE_OOP CE_OVERRUN CE_PTO CE_RXOVER CE_RXPARITY CE_TXFULL ");
    EXPECT_EQ(CSerial::FormatCommErrors(0, false), "Errors -> ");
    // A D2XX value is one status and not a set of bits, so the table is indexed by the value
    // itself. Both 0 and 6, the ends of the tried range, fall back to "Other Error".
    const char* d2xx[] = {"Error -> Other Error", "Error -> FT_INVALID_HANDLE", "Error -> FT_DEVICE_NOT_FOUND",
                          "Error -> FT_DEVICE_NOT_OPENED", "Error -> FT_IO_ERROR", "Error -> FT_INSUFFICIENT_RESOURCES",
                          "Error -> Other Error"};
    for (DWORD i = 0; i < 7; ++i)
        EXPECT_EQ(CSerial::FormatCommErrors(i, true), d2xx[i]);

    Pty pty;
    TestSerial port;
    // Without a thread the only errors are those the test injects.
    ASSERT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR | EV_ERR, false), TRUE);
    port.InjectError(CE_FRAME, false);  // a line error is reported and forgotten
    EXPECT_EQ(port.GetState(), SERIAL_OPEN);
    // Both start with values that differ from the expected ones, so the checks prove that the call
    // has written them.
    DWORD value = 1;
    bool isD2xx = true;
    port.GetLastCommError(&value, &isD2xx);
    EXPECT_EQ(value, 0u);
    EXPECT_FALSE(isD2xx);
    // Not every D2XX error ends the port: this one leaves it open, while the I/O error below does
    // not.
    port.InjectError(FT_DEVICE_NOT_FOUND, true);
    EXPECT_EQ(port.GetState(), SERIAL_OPEN);
    port.InjectError(FT_IO_ERROR, true);  // the device has gone
    EXPECT_EQ(port.GetState(), SERIAL_ERROR);
    // The error state keeps the handle; only Close gives it up and brings the state back to
    // closed.
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Close(), TRUE);
    EXPECT_EQ(port.GetState(), SERIAL_CLOSED);
}

TEST(Serial, PurgeDiscardsWaitingInput)
{
    Pty pty;
    TestSerial port;
    EXPECT_EQ(port.Purge(true, true), FALSE);  // no handle
    ASSERT_EQ(OpenDefault(port, pty.name(), 0, false), TRUE);
    ASSERT_TRUE(pty.Write(std::string("old bytes")));
    // Gives the old bytes time to reach the port's input queue. Any that came in after the purge
    // would survive it and spoil the comparison.
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(port.Purge(true, false), TRUE);
    ASSERT_TRUE(pty.Write(std::string("new")));
    std::this_thread::sleep_for(milliseconds(20));
    char buf[64];
    int n = port.Read(buf, sizeof buf);
    // A failed or empty read gives an empty string here, so it shows up as a mismatch and not as a
    // bad length.
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n > 0 ? n : 0)), "new");
}

TEST(Serial, AHungUpTerminalTurnsThePortToError)
{
    // Opened by hand rather than through Pty, because the test itself has to close the master in
    // the middle.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied into a string at once, since ptsname returns a buffer that a later call may
    // overwrite.
    const std::string slave = ::ptsname(master);
    TestSerial port;
    ASSERT_EQ(OpenDefault(port, slave, EV_RXCHAR | EV_ERR, true), TRUE);
    std::this_thread::sleep_for(milliseconds(30));
    // Shows that an idle line alone is no error, so the change below comes from the hang-up.
    EXPECT_EQ(port.GetState(), SERIAL_OPEN);
    ::close(master);
    // With the master closed the terminal is hung up. The port's own thread has to notice that, as
    // the test makes no call that would report it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return port.GetState() == SERIAL_ERROR; }, 5000));
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(port.Close(), TRUE);
    EXPECT_EQ(port.GetState(), SERIAL_CLOSED);
}

TEST(Serial, WhatWasWrittenBeforeACloseStillGoesOut)
{
    // A purge of the output at close used to drop a last command about one time in four.
    const std::string command = "$PKVL,GENERAL,RESET*3F\r\n";
    // The outcome depends on timing, so one round proves little. A loss in one of four closes
    // would pass all 50 rounds less than once in a million runs.
    for (int i = 0; i < 50; ++i) {
        Pty pty;
        TestSerial port;
        ASSERT_EQ(OpenDefault(port, pty.name(), EV_RXCHAR, true), TRUE);
        ASSERT_EQ(port.Write(command.data(), static_cast<int>(command.size())), static_cast<int>(command.size()));
        ASSERT_EQ(port.Close(), TRUE);
        // Read only after the port is closed, so the bytes must have outlived the handle they were
        // written through.
        EXPECT_EQ(pty.Read(command.size(), 2000), command) << "close " << i;
    }
}
