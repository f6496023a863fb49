#pragma once
// The last text lines received, each with the stream time of its first character.
#include "io/TextRingBuffer.h"

#include <algorithm>

struct LineSlot {
    DWORD time = 0;
    char* text = nullptr;  // NUL-terminated
};

class CLineRingBuffer : public TTextRingBuffer<LineSlot> {
public:
    bool Push(const char* text, DWORD time);
    // What GetNext still yields: never more than the ring holds.
    int GetUnreadCount() const { return m_nWrite - std::max(m_nRead, GetOldestIndex() - 1); }
};
