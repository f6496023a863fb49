#pragma once
// Depth values of a FAT packet: kind 1 water depth; kind 2 towfish depth and altitude.
#include "data/SDSDefs.h"
#include "data/SDSPacket.h"
#include "platform/Types.h"

class CFathRecord : public CSDSPacket {
public:
    CFathRecord() = default;

    DWORD GetTimeStamp() const { return m_timeStamp; }
    void SetTimeStamp(DWORD v) { m_timeStamp = v; }
    WORD GetKind() const { return m_kind; }
    void SetKind(WORD v) { m_kind = v; }
    float GetFirstValue() const { return m_first; }
    void SetFirstValue(float v) { m_first = v; }
    float GetSecondValue() const { return m_second; }
    void SetSecondValue(float v) { m_second = v; }

private:
    DWORD m_timeStamp = 0;
    WORD m_kind = 0;
    float m_first = NO_VALUE;
    float m_second = NO_VALUE;
};
