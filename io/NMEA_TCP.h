#pragma once
// A TCP client that cuts "$...*hh" sentences out of what it receives and keeps the last 16.
#include "io/SentenceAssembler.h"
#include "io/SentenceRingBuffer.h"
#include "io/TCPClient.h"

#include <cstdint>
#include <mutex>

class CNMEA_TCP : public CTCPClient {
public:
    static constexpr int kBufferSize = 5000;
    static constexpr int kSlots = 16;

    CNMEA_TCP();
    ~CNMEA_TCP() override;

    void Lock() { m_Lock.lock(); }
    void Unlock() { m_Lock.unlock(); }
    CSentenceRingBuffer& GetRing() { return m_Ring; }
    std::uint64_t GetOverlongCount() const { return m_Assembler.GetOverlongCount(); }
    // Sentences ended by the start of the next before their checksum: dropped.
    std::uint64_t GetUnterminatedCount() const { return m_Assembler.GetUnterminatedCount(); }
    // The sequence number of the first sentence of the connection in hand (or of the next
    // one): what lies below it came on an earlier connection, and a reader skips it.
    int GetConnectionStart();

    void Close() override;
    void OnConnect(int error) override;

    void OnReceive(int error) override;
    // The count of bytes sent; 0 for a null sentence or one too long for the send buffer.
    int SendSentence(const char* sentence);

private:
    CSentenceAssembler m_Assembler{kBufferSize};
    char m_ReceiveBuffer[kBufferSize] = {};
    std::recursive_mutex m_Lock;
    CSentenceRingBuffer m_Ring;
    int m_nConnectionStart = 0;

    void MarkConnectionStart();
};
