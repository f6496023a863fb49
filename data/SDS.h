#pragma once
// Cuts whole, checked SDS packets out of a byte stream that arrives in chunks of any size.
#include "data/SDSDefs.h"
#include "platform/Types.h"

#include <cstdint>
#include <memory>

class CSDS {
public:
    // Bytes held at most; the largest packet that can be delivered.
    static constexpr unsigned BUFFER_SIZE = 264188;

    CSDS();
    virtual ~CSDS();
    CSDS(const CSDS&) = delete;
    CSDS& operator=(const CSDS&) = delete;

    // Forgets everything held, the stream offset and the synchronisation.
    void Reset();
    // Reset for a stream that is a file read from its first byte: a valid header there is a
    // packet's start, so that the packets ahead of the file's first SYNC are found too.
    void StartFile();
    // No byte follows those held (a file that is finished): a SYNC that ends at the last byte
    // held is found too, where a stream still arriving leaves it for the next byte. Holds
    // until more bytes come.
    void EndOfStream() { m_ended = true; }

    // Stores up to GetFreeSpace() bytes and returns how many were taken. A full buffer is
    // discarded first (its bytes still count towards the stream offset).
    unsigned AddData(const BYTE* data, unsigned n);
    unsigned GetFreeSpace() const { return Held() >= BUFFER_SIZE ? 0 : BUFFER_SIZE - Held(); }
    bool IsSynced() const { return m_synced; }
    // Bytes added and not yet given out as packets or dropped.
    unsigned GetHeldBytes() const { return Held(); }

    // 1 when one whole valid packet (header and payload) was copied to out and the stream
    // offset of its first byte stored; 0 when no further packet is available yet.
    int GetNextPacket(void* out, unsigned maxSize, std::uint64_t* streamOffset);

    // Feeding without a copy, e.g. a read() straight into the parser: GetWriteSpace returns
    // where up to *space bytes may be written (a full buffer is discarded first, as AddData
    // does), CommitData then adds the first n of them. The pointer is valid until the next
    // call that changes the parser.
    BYTE* GetWriteSpace(unsigned* space);
    void CommitData(unsigned n);

    // Feeding from the caller's own buffers, without a copy: the parser goes on in the n bytes
    // at data, after copying what it still holds (at most BUFFER_SIZE - 1 bytes once every
    // packet was taken: part of a packet still arriving) to just in front of them. The caller
    // keeps `room` writable bytes there and leaves everything untouched until the next
    // AttachData or Reset. Held bytes that would not fit are dropped, as a full buffer is.
    // The other ways of feeding go back to the parser's own buffer.
    void AttachData(BYTE* data, unsigned room, unsigned n);

    // GetNextPacket without the copy: *packet points at the checked packet inside the
    // buffer, valid until the next call that changes the parser.
    int GetNextPacketInPlace(const SDSHeader** packet, std::uint64_t* streamOffset);
    // GetNextPacketInPlace without the payload's check, which the caller makes with
    // CheckPayload before it uses the packet (a packet is cut out by its header alone).
    int GetNextFramedPacket(const SDSHeader** packet, std::uint64_t* streamOffset);
    // Whether the payload's sum is right; a wrong one is traced.
    static bool CheckPayload(const SDSHeader* packet);

private:
    unsigned Held() const { return m_end - m_start; }
    const BYTE* Front() const { return m_data + m_start; }
    unsigned Consume(unsigned k);
    bool Resync();
    bool SyncAtFileStart();
    void DropIfFull();
    void UseOwnBuffer();
    const BYTE* TakePacket(unsigned maxSize, std::uint64_t* streamOffset);

    std::unique_ptr<BYTE[]> m_buffer;
    // The parser's own buffer, or the caller's since AttachData.
    BYTE* m_data = nullptr;
    // The bytes added and not consumed lie at m_data + m_start .. m_end - 1; they move to the
    // front only when new bytes would not fit behind them.
    unsigned m_start = 0;
    unsigned m_end = 0;
    bool m_synced = false;
    bool m_fileStart = false;   // since StartFile
    bool m_ended = false;       // since EndOfStream
    std::uint64_t m_total = 0;  // stream offset of the first byte held
};
