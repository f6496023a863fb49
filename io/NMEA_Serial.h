#pragma once
// A serial port that cuts "$...*hh" sentences out of what it receives, on its own poll
// thread, and keeps the last 16 in a ring for the navigation input and the sonar managers.
#include "io/SentenceAssembler.h"
#include "io/SentenceRingBuffer.h"
#include "io/Serial.h"

#include <cstdint>
#include <mutex>

class CNMEA_Serial : public CSerial {
public:
    static constexpr int kTextSize = 1920;
    static constexpr int kSlots = 16;

    CNMEA_Serial();
    ~CNMEA_Serial() override;

    BOOL Open(const char* name, int baud, bool useFTDI = false);
    BOOL Close();
    void Lock() { m_Lock.lock(); }
    void Unlock() { m_Lock.unlock(); }

    // Read under Lock/Unlock.
    CSentenceRingBuffer& GetRing() { return m_Ring; }
    // Sentences too long for the text buffer, dropped.
    std::uint64_t GetOverlongCount() const { return m_Assembler.GetOverlongCount(); }

    int OnReceive() override;
    int SendSentence(const char* sentence);

private:
    CSentenceAssembler m_Assembler{kTextSize};
    char m_ReadBuffer[kTextSize] = {};
    std::recursive_mutex m_Lock;
    CSentenceRingBuffer m_Ring;
};
