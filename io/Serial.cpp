/*
 * Opens a serial port on a termios or FTDI device and turns the device's status into virtual
 * callbacks. Open configures the device, then either starts a thread that runs ThreadLoop or
 * leaves the polling to the owner, who calls Poll; both go through PollCycle. A cycle reads the
 * status, stores errors and calls OnCommError, OnRxChar or OnTxEmpty as the event mask allows;
 * OnRxChar leads to OnReceive, where a derived class can fetch the bytes with Read. Close stops
 * the thread before it destroys the device, since a cycle uses m_pDevice without a lock.
 */
#include "io/Serial.h"

#include "io/WorkerThread.h"
#include "platform/Registry.h"
#include "platform/Trace.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <termios.h>
#include <thread>

namespace {

struct BaudEntry {
    int baud;
    speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
    {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
    {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
    {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// A null running means that there is no stop flag to watch, so the full time is slept. 25 ms are
// slept as 10, 10 and 5.
void SleepWhile(const std::atomic<bool>* running, int ms)
{
    // In 10 ms steps, so that a stop request is seen promptly.
    for (int left = ms; left > 0; left -= 10) {
        if (running && !running->load(std::memory_order_acquire))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(left < 10 ? left : 10));
    }
}

} // namespace

bool BaudToTermiosSpeed(int baud, unsigned int* speed)
{
    // Only exact rates match: 9600 is found, while 9601 gives false and leaves *speed untouched.
    for (const auto& e : kBauds) {
        if (e.baud == baud) {
            if (speed)
                *speed = e.speed;
            return true;
        }
    }
    return false;
}

std::string ResolveSerialPortName(const std::string& name)
{
    if (name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C' &&
        std::toupper(static_cast<unsigned char>(name[1])) == 'O' &&
        std::toupper(static_cast<unsigned char>(name[2])) == 'M') {
        bool digits = true;
        for (size_t i = 3; i < name.size(); ++i)
            digits = digits && std::isdigit(static_cast<unsigned char>(name[i]));
        // At most three digits, so std::stoi cannot overflow. The number also loses leading zeros:
        // COM007 looks up COM7 and falls back to /dev/ttyS6. COM0 fails the next test and is
        // returned as it came.
        if (digits && name.size() <= 6) {
            int n = std::stoi(name.substr(3));
            if (n >= 1) {
                std::string key = "COM" + std::to_string(n);
                if (auto mapped = platform::Registry::QueryString("Serial Ports", key); mapped && !mapped->empty())
                    return *mapped;
                return "/dev/ttyS" + std::to_string(n - 1);
            }
        }
    }
    return name;
}

CSerial::CSerial() = default;

CSerial::~CSerial()
{
    Close();
}

BOOL CSerial::Open(const char* name, int baud, int byteSize, int parity, int stopBits, DWORD eventMask,
                   bool rtsHandshake, bool ctsFlow, bool useFTDI, bool ownThread)
{
    if (m_bOpen.load())
        Close();
    if (!name || !*name)
        return FALSE;
    m_bFTDI = useFTDI;
    m_strPortName = name;
    // An FTDI device is found by its description or serial number, so its name must not go through
    // the COM mapping.
    m_strDevicePath = useFTDI ? m_strPortName : ResolveSerialPortName(m_strPortName);

    auto device = useFTDI ? CreateFtdiDevice() : CreateTermiosDevice();
    m_nLastOpenResult = device->Open(m_strDevicePath);
    if (m_nLastOpenResult != 0) {
        // The caller only sees FALSE; the reason is left in errno, here and when Configure fails.
        errno = m_nLastOpenResult;
        return FALSE;
    }
    device->Purge(true, true);
    SerialLineSettings s;
    s.baud = baud;
    s.byteSize = byteSize;
    s.parity = parity;
    s.stopBits = stopBits;
    s.rtsHandshake = rtsHandshake;
    s.ctsFlow = ctsFlow;
    if (!device->Configure(s)) {
        device->Close();
        errno = EINVAL;
        return FALSE;
    }
    m_nBaud = baud;
    m_nByteSize = byteSize;
    m_nParity = parity;
    m_nStopBits = stopBits;
    m_dwEventMask = eventMask;
    // Bytes taken in before the line had its new settings may be garbled, so they are dropped
    // before the first poll can see them.
    device->Purge(true, true);
    // The device must be in place before StartThread, because the thread uses it from its first
    // cycle on.
    m_pDevice = std::move(device);
    ClearCommErrorState();
    m_bOpen.store(true);
    m_bOwnThread = ownThread;
    if (ownThread)
        StartThread();
    m_nState.store(SERIAL_OPEN);
    return TRUE;
}

BOOL CSerial::Close()
{
    if (!m_bOpen.load())
        return TRUE;
    m_bOpen.store(false);
    if (m_pDevice) {
        // Input is thrown away at once, but output goes through FinishOutput, which may give it up
        // to 100 ms to leave.
        m_pDevice->Purge(true, false);
        m_pDevice->FinishOutput(100);
    }
    // The poll thread uses the device: it ends before the device goes.
    StopThread();
    bool closed = m_pDevice ? m_pDevice->Close() : true;
    m_pDevice.reset();
    if (!closed)
        return FALSE;
    m_nState.store(SERIAL_CLOSED);
    m_bOwnThread = true;
    m_dwEventMask = 0;
    return TRUE;
}

int CSerial::Read(void* buffer, int n)
{
    if (!m_pDevice || !buffer || n <= 0)
        return 0;
    // Waits for at most about 20 ms. A result of 0 means that nothing came in that time, and -1 is
    // the device's own error passed on.
    m_nLastRead = m_pDevice->Read(buffer, n, 20);
    return m_nLastRead;
}

int CSerial::Write(const void* buffer, int n)
{
    if (!m_pDevice || !buffer || n <= 0)
        return 0;
    m_nLastWrite = m_pDevice->Write(buffer, n, 20);
    return m_nLastWrite;
}

BOOL CSerial::Purge(bool rx, bool tx)
{
    if (!m_pDevice)
        return FALSE;
    return m_pDevice->Purge(rx, tx) ? TRUE : FALSE;
}

int CSerial::Poll()
{
    // With m_bOwnThread set the cycles belong to ThreadLoop, and one run from here would call the
    // callbacks from a second thread. The 1 below says that a cycle ran, not that bytes came.
    if (m_bOwnThread || !m_pDevice)
        return 0;
    bool unused = false;
    PollCycle(false, &unused);
    return 1;
}

void CSerial::GetLastCommError(DWORD* value, bool* isD2XXStatus) const
{
    // The value and its kind are read under one lock because neither means anything alone: 4 is
    // FT_IO_ERROR as an FTDI status but CE_RXPARITY as line error bits.
    std::lock_guard<std::mutex> guard(m_ErrorLock);
    if (value)
        *value = m_dwError;
    if (isD2XXStatus)
        *isD2XXStatus = m_bErrorIsD2XX;
}

void CSerial::ClearCommErrorState()
{
    std::lock_guard<std::mutex> guard(m_ErrorLock);
    m_dwError = 0;
    m_bErrorIsD2XX = false;
}

void CSerial::StoreCommError(DWORD value, bool isD2XX)
{
    std::lock_guard<std::mutex> guard(m_ErrorLock);
    m_dwError = value;
    m_bErrorIsD2XX = isD2XX;
}

std::string CSerial::FormatCommErrors(DWORD value, bool isD2XXStatus)
{
    if (isD2XXStatus) {
        std::string s = "Error -> ";
        switch (value) {
        case FT_INVALID_HANDLE: return s + "FT_INVALID_HANDLE";
        case FT_DEVICE_NOT_FOUND: return s + "FT_DEVICE_NOT_FOUND";
        case FT_DEVICE_NOT_OPENED: return s + "FT_DEVICE_NOT_OPENED";
        case FT_IO_ERROR: return s + "FT_IO_ERROR";
        case FT_INSUFFICIENT_RESOURCES: return s + "FT_INSUFFICIENT_RESOURCES";
        default: return s + "Other Error";
        }
    }
    static const struct { DWORD bit; const char* text; } kBits[] = {
        {CE_BREAK, "CE_BREAK "}, {CE_DNS, "CE_DNS "}, {CE_FRAME, "CE_FRAME "}, {CE_IOE, "CE_IOE "},
        {CE_MODE, "CE_MODE "}, {CE_OOP, "CE_OOP "}, {CE_OVERRUN, "CE_OVERRUN "}, {CE_PTO, "CE_PTO "},
        {CE_RXOVER, "CE_RXOVER "}, {CE_RXPARITY, "CE_RXPARITY "}, {CE_TXFULL, "CE_TXFULL "},
    };
    // Line errors are bits that can come together, unlike the single status code above: 0x000A
    // gives "Errors -> CE_FRAME CE_OVERRUN ", in table order and with a trailing space.
    std::string s = "Errors -> ";
    for (const auto& b : kBits)
        if (value & b.bit)
            s += b.text;
    return s;
}

void CSerial::OnRxChar(int /*bytesQueued*/)
{
    OnReceive();
}

void CSerial::OnCommError()
{
    DWORD value = 0;
    bool d2xx = false;
    GetLastCommError(&value, &d2xx);
    // The stored error is used up here, so an override that wants it must read it before calling
    // this method. Line errors leave the state alone; FT_IO_ERROR from an FTDI device changes it.
    ClearCommErrorState();
    if (d2xx && value == FT_IO_ERROR)
        m_nState.store(SERIAL_ERROR);
}

void CSerial::PollCycle(bool inThread, bool* waitForInput)
{
    *waitForInput = false;
    SerialStatus st;
    if (m_pDevice->GetStatus(&st)) {
        if ((m_dwEventMask & EV_ERR) && st.errors) {
            StoreCommError(st.errors, false);
            OnCommError();
        }
        // Both callbacks below go by the present level, not by a change: with their mask bits set,
        // unread bytes bring OnRxChar again in the next cycle, and an output queue that stays
        // empty brings OnTxEmpty again.
        if ((m_dwEventMask & EV_RXCHAR) && st.inQueue > 0)
            OnRxChar(st.inQueue);
        if ((m_dwEventMask & EV_TXEMPTY) && st.outQueue == 0)
            OnTxEmpty();
        *waitForInput = (m_dwEventMask & EV_RXCHAR) && st.inQueue == 0;
    } else if (!m_bFTDI) {
        // A tty that cannot count its queue has hung up (unplugged, or its pseudo-terminal
        // master closed): the owner sees the error and reopens; pause instead of spinning.
        m_nState.store(SERIAL_ERROR);
        SleepWhile(inThread ? &m_bThreadRunning : nullptr, 10);
    }
    // The loss of an FTDI device is reported by this status, which is why the hang-up branch above
    // leaves FTDI out.
    if (m_bFTDI) {
        DWORD status = m_pDevice->GetQueueStatus();
        if (status != FT_OK) {
            StoreCommError(status, true);
            OnCommError();
            if (status == FT_IO_ERROR) {
                *waitForInput = false;
                // A lost device gives the same error in the next cycle too, so the pause keeps the
                // callbacks to about one a second. A stop request cuts it short in the thread, but
                // Poll holds its caller for the whole second.
                SleepWhile(inThread ? &m_bThreadRunning : nullptr, 1000);
            }
        }
    }
}

void CSerial::ThreadLoop()
{
    while (m_bThreadRunning.load(std::memory_order_acquire)) {
        bool waitForInput = false;
        PollCycle(true, &waitForInput);
        // A stop may have been asked for during the callbacks or a pause, so look again before
        // waiting for input.
        if (!m_bThreadRunning.load(std::memory_order_acquire))
            break;
        // Wait for bytes rather than wake every millisecond; a device that has hung up, or
        // bytes nobody consumed, get short pauses instead so the loop never spins.
        if (waitForInput) {
            if (!m_pDevice->WaitForInput(10))
                SleepWhile(&m_bThreadRunning, 10);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

void CSerial::StartThread()
{
    if (m_bThreadRunning.load())
        return;
    // A thread whose loop has ended may still have to be joined before m_Thread is used again. It
    // must not join itself, as it would wait for its own end.
    if (m_Thread.Joinable() && !m_Thread.IsCurrent())
        m_Thread.Join();
    // Set before Start, because ThreadLoop tests the flag first and would return at once if it
    // were still false.
    m_bThreadRunning.store(true);
    m_Thread.Start([this] { ThreadLoop(); });
}

void CSerial::StopThread()
{
    StopDeviceThread(m_Thread, m_bThreadRunning, 1000, (m_strClassName + "StopThread").c_str());
}
