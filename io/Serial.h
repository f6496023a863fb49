#pragma once
// A serial port on a device file (termios) or an FTDI USB device (libftdi1), with short
// fixed time-outs and a poll that turns the driver's state into virtual callbacks, run
// either on a thread of the port's own or from the owner's loop (Poll).
#include "io/SerialDevice.h"
#include "platform/Types.h"
#include "platform/Wnd.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

constexpr int SERIAL_CLOSED = 0;
constexpr int SERIAL_OPEN = 1;
constexpr int SERIAL_ERROR = 2;

// Event mask bits.
constexpr DWORD EV_RXCHAR = 0x0001;
constexpr DWORD EV_TXEMPTY = 0x0004;
constexpr DWORD EV_ERR = 0x0080;

// Line error bits (ClearCommError).
constexpr DWORD CE_RXOVER = 0x0001;
constexpr DWORD CE_OVERRUN = 0x0002;
constexpr DWORD CE_RXPARITY = 0x0004;
constexpr DWORD CE_FRAME = 0x0008;
constexpr DWORD CE_BREAK = 0x0010;
constexpr DWORD CE_TXFULL = 0x0100;
constexpr DWORD CE_PTO = 0x0200;
constexpr DWORD CE_IOE = 0x0400;
constexpr DWORD CE_DNS = 0x0800;
constexpr DWORD CE_OOP = 0x1000;
constexpr DWORD CE_MODE = 0x8000;

// DCB codes.
constexpr int NOPARITY = 0;
constexpr int ODDPARITY = 1;
constexpr int EVENPARITY = 2;
constexpr int MARKPARITY = 3;
constexpr int SPACEPARITY = 4;
constexpr int ONESTOPBIT = 0;
constexpr int ONE5STOPBITS = 1;
constexpr int TWOSTOPBITS = 2;

// FTDI status codes.
constexpr DWORD FT_OK = 0;
constexpr DWORD FT_INVALID_HANDLE = 1;
constexpr DWORD FT_DEVICE_NOT_FOUND = 2;
constexpr DWORD FT_DEVICE_NOT_OPENED = 3;
constexpr DWORD FT_IO_ERROR = 4;
constexpr DWORD FT_INSUFFICIENT_RESOURCES = 5;

// The termios speed of a baud rate; false for 0 and for rates the system does not offer.
bool BaudToTermiosSpeed(int baud, unsigned int* speed);

// The device behind a port name: "COMn" maps to the registry's "Serial Ports\COMn" string
// when it is set, else to /dev/ttyS<n-1>; any other name is a device path already.
std::string ResolveSerialPortName(const std::string& name);

class CSerial {
public:
    CSerial();
    virtual ~CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    BOOL Open(const char* name, int baud, int byteSize, int parity, int stopBits, DWORD eventMask,
              bool rtsHandshake, bool ctsFlow, bool useFTDI, bool ownThread);
    BOOL Close();
    int Read(void* buffer, int n);
    int Write(const void* buffer, int n);
    BOOL Purge(bool rx, bool tx);
    int Poll();

    int GetState() const { return m_nState.load(); }
    bool IsOpen() const { return m_bOpen.load(); }
    void GetLastCommError(DWORD* value, bool* isD2XXStatus) const;
    void ClearCommErrorState();
    static std::string FormatCommErrors(DWORD value, bool isD2XXStatus);
    void SetTracePrefix(const std::string& prefix) { m_strClassName = prefix; }
    const std::string& GetTracePrefix() const { return m_strClassName; }

    void StartThread();
    void StopThread();

    // The port as opened.
    const std::string& GetPortName() const { return m_strPortName; }
    const std::string& GetDevicePath() const { return m_strDevicePath; }
    int GetBaudRate() const { return m_nBaud; }
    bool IsFTDI() const { return m_bFTDI; }
    bool HasOwnThread() const { return m_bOwnThread; }
    bool IsThreadRunning() const { return m_bThreadRunning.load(); }

    // Called on the poll's thread.
    virtual int OnReceive() { return 0; }
    virtual void OnRxChar(int bytesQueued);
    virtual void OnTxEmpty() {}
    virtual void OnCommError();

protected:
    // One poll cycle; *waitForInput tells the thread loop whether it may wait for bytes.
    void PollCycle(bool inThread, bool* waitForInput);
    void ThreadLoop();
    void StoreCommError(DWORD value, bool isD2XX);

private:
    std::unique_ptr<CSerialDevice> m_pDevice;
    std::atomic<bool> m_bOpen{false};
    std::atomic<int> m_nState{SERIAL_CLOSED};
    std::atomic<bool> m_bThreadRunning{false};
    CThread m_Thread;
    bool m_bOwnThread = true;
    bool m_bFTDI = false;
    std::string m_strClassName = "CSerial::";
    std::string m_strPortName;
    std::string m_strDevicePath;
    int m_nBaud = 0, m_nByteSize = 0, m_nParity = 0, m_nStopBits = 0;
    DWORD m_dwEventMask = 0;
    int m_nLastOpenResult = 0;
    int m_nLastRead = 0, m_nLastWrite = 0;
    mutable std::mutex m_ErrorLock;
    DWORD m_dwError = 0;
    bool m_bErrorIsD2XX = false;
};
