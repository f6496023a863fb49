#pragma once
// The last text lines received, each with the stream time of its first character.
#include "io/TextRingBuffer.h"

struct LineSlot {
    DWORD time = 0;
    char* text = nullptr;  // NUL-terminated
};

class CLineRingBuffer : public TTextRingBuffer<LineSlot> {
public:
    bool Push(const char* text, DWORD time);
    int GetUnreadCount() const { return m_nWrite - m_nRead; }
};
