#pragma once
// A decoded SYNC packet: ties the stream's millisecond time stamps to wall-clock seconds.
#include "data/SDSDefs.h"
#include "data/SDSPacket.h"
#include "platform/Types.h"

class CSyncRecord : public CSDSPacket {
public:
    CSyncRecord() = default;

    // 0 for a null header, another tag or a payload shorter than 6 bytes; otherwise fills the
    // record from the header and the payload (the bytes after the header when payload is
    // null) and returns 1. A failing header checksum only leaves IsValid() false.
    int FromPacket(const SDSHeader* header, const void* payload = nullptr);

    DWORD GetTimeStamp() const { return m_timeStamp; }
    DWORD GetReferenceTime() const { return m_referenceTime; }
    WORD GetInterval() const { return m_interval; }
    bool IsValid() const { return m_valid; }

private:
    DWORD m_timeStamp = 0;
    DWORD m_referenceTime = 0;
    WORD m_interval = 0;
    bool m_valid = false;
};
