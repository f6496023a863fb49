#pragma once
// The last text lines received, each with the stream time of its first character.
#include "platform/Types.h"

#include <memory>
#include <vector>

struct LineSlot {
    DWORD time = 0;
    char* text = nullptr;  // NUL-terminated
};

class CLineRingBuffer {
public:
    CLineRingBuffer() = default;
    ~CLineRingBuffer() { Free(); }
    CLineRingBuffer(const CLineRingBuffer&) = delete;
    CLineRingBuffer& operator=(const CLineRingBuffer&) = delete;

    bool Allocate(int count, int textSize);
    void Free();
    bool Push(const char* text, DWORD time);
    int GetUnreadCount() const { return m_nWrite - m_nRead; }
    int GetWriteIndex() const { return m_nWrite; }
    LineSlot* GetSlot(int seq);
    LineSlot* GetNext();
    const char* GetText(int seq);
    DWORD GetTime(int seq);  // 0 out of bounds

private:
    std::vector<LineSlot> m_Slots;
    std::vector<std::unique_ptr<char[]>> m_Texts;
    int m_nWrite = -1;
    int m_nRead = -1;
    int m_nCapacity = 0;
    int m_nTextSize = 0;
    bool m_bAllocated = false;
};
