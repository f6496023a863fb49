#pragma once
// The last sentences received, each with its arrival time, checksums and source, read by
// sequence number.
#include "io/TextRingBuffer.h"

constexpr int SENTENCE_SOURCE_SERIAL = 1;
constexpr int SENTENCE_SOURCE_TCP = 2;

struct SentenceSlot {
    int source = 0;            // 1 serial port, 2 TCP
    DWORD time = 0;            // stream time in ms when the sentence was taken in
    BYTE received = 0;         // the two characters after '*'
    BYTE computed = 0;         // XOR of the characters between '$' and '*'
    int flagA = 0;
    int flagB = 0;
    char* text = nullptr;      // '$' up to and including '*', NUL-terminated

    // A reader takes a sentence only when both flags are set and the checksums agree.
    bool IsValid() const { return flagA != 0 && flagB != 0 && received == computed; }
};

class CSentenceRingBuffer : public TTextRingBuffer<SentenceSlot> {
public:
    bool Push(const char* text, DWORD time, BYTE received, BYTE computed, int flagA, int flagB, int source);
    bool PushSlot(const SentenceSlot* slot);

    int GetReadIndex() const { return m_nRead; }
    bool IsChecksumOK(int seq);      // false out of bounds

    int GetCapacity() const { return m_nCapacity; }
    int GetTextSize() const { return m_nTextSize; }
    bool IsAllocated() const { return m_bAllocated; }
};
