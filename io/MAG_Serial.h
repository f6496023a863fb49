#pragma once
// The magnetometer's serial port: cuts the instrument's output into lines (ended by CR or
// LF) and keeps the last 16. It has no thread: the owner's loop calls Poll.
#include "io/LineRingBuffer.h"
#include "io/Serial.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class CMAG_Serial : public CSerial {
public:
    static constexpr int kTextSize = 1920;
    static constexpr int kSlots = 16;

    CMAG_Serial();
    ~CMAG_Serial() override;

    BOOL Open(const char* name, int baud);
    BOOL Close();
    void Lock() { m_Lock.lock(); }
    void Unlock() { m_Lock.unlock(); }

    // Read under Lock/Unlock.
    CLineRingBuffer& GetRing() { return m_Ring; }
    int GetUnreadCount() { return m_Ring.GetUnreadCount(); }
    LineSlot* GetNextLine() { return m_Ring.GetNext(); }

    int OnReceive() override;

private:
    void ClearLine();

    char m_ReadBuffer[kTextSize] = {};
    char m_Line[kTextSize] = {};
    int m_nLineLength = 0;
    DWORD m_dwLineTime = 0;
    std::recursive_mutex m_Lock;
    CLineRingBuffer m_Ring;
};
