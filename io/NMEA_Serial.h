#pragma once
// A serial port that cuts "$...*hh" sentences out of what it receives, on its own poll
// thread, and keeps the last 16 in a ring for the navigation input and the sonar managers.
#include "io/SentenceAssembler.h"
#include "io/SentenceRingBuffer.h"
#include "io/Serial.h"

#include <cstdint>
#include <functional>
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
    // Sentences ended by the start of the next before their checksum: queued as incomplete.
    std::uint64_t GetUnterminatedCount() const { return m_Assembler.GetUnterminatedCount(); }

    // Called on the poll thread, outside the lock, after each sentence pushed and when the
    // ring is full of unread sentences; true while a reader that takes them with GetNext is
    // running. Such a reader is waited for (50 ms at most per read) before an unread sentence
    // is overwritten: a burst read after the thread was held up then waits in the driver
    // instead of lapping the ring. Set before Open.
    void SetPushNotify(std::function<bool()> notify) { m_PushNotify = std::move(notify); }

    int OnReceive() override;
    int SendSentence(const char* sentence);

private:
    CSentenceAssembler m_Assembler{kTextSize};
    char m_ReadBuffer[kTextSize] = {};
    std::recursive_mutex m_Lock;
    CSentenceRingBuffer m_Ring;
    std::function<bool()> m_PushNotify;
};
