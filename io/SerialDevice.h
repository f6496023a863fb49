#pragma once
// The two back ends of a serial port: a termios device file and an FTDI USB device through
// libftdi1. CSerial keeps the Win32-style semantics on top of either.
#include "platform/Types.h"

#include <memory>
#include <string>

struct SerialLineSettings {
    int baud = 0;
    int byteSize = 8;
    int parity = 0;     // NOPARITY...
    int stopBits = 0;   // ONESTOPBIT...
    bool rtsHandshake = false;
    bool ctsFlow = false;
};

struct SerialStatus {
    DWORD errors = 0;    // CE_ bits seen since the last call
    int inQueue = 0;     // bytes waiting to be read
    int outQueue = 0;    // bytes waiting to be sent
};

class CSerialDevice {
public:
    virtual ~CSerialDevice() = default;
    // errno-style code on failure (EBUSY when another program holds the port).
    virtual int Open(const std::string& path) = 0;
    virtual bool Configure(const SerialLineSettings& s) = 0;
    virtual bool Close() = 0;
    // Up to n bytes within timeoutMs: returns as soon as n bytes are in or the time is up;
    // -1 on a device error.
    virtual int Read(void* buffer, int n, int timeoutMs) = 0;
    virtual int Write(const void* buffer, int n, int timeoutMs) = 0;
    virtual bool Purge(bool rx, bool tx) = 0;
    // Line errors and queue counts (ClearCommError); false when the device cannot say.
    virtual bool GetStatus(SerialStatus* status) = 0;
    // FT_GetQueueStatus's result: FT_OK or FT_IO_ERROR; a device file always answers FT_OK.
    virtual DWORD GetQueueStatus() { return 0; }
    // Before a close: lets what was written go out for at most timeoutMs, then discards the
    // rest, so that a last command is not thrown away yet a stuck line cannot hold the close.
    virtual void FinishOutput(int /*timeoutMs*/) { Purge(false, true); }
    // Waits at most timeoutMs for input to arrive; false when the device is gone.
    virtual bool WaitForInput(int timeoutMs) = 0;
};

std::unique_ptr<CSerialDevice> CreateTermiosDevice();
std::unique_ptr<CSerialDevice> CreateFtdiDevice();
