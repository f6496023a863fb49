#include "data/SDS.h"

#include "platform/Trace.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned kSyncPacketSize = SDS_HEADER_SIZE + SDS_SYNC_LENGTH;  // 22

void TraceBadPayload(std::uint32_t tag)
{
    const char* name = nullptr;
    switch (tag) {
    case SDS_TAG_NMEA: name = "NMEA"; break;
    case SDS_TAG_ORNT: name = "ORNT"; break;
    case SDS_TAG_SYNC: name = "SYNC"; break;
    case SDS_TAG_ZELL: name = "Zell"; break;
    case SDS_TAG_WYR: name = "WYR"; break;
    case SDS_TAG_SNR2: name = "SNR2"; break;
    case SDS_TAG_QOLT: name = "QOLT"; break;
    default: break;
    }
    if (name)
        TRACE("CSDS::GetNextPacket - Invalid SDS DATA Checksum! TAG(%s)\n", name);
    else
        TRACE("CSDS::GetNextPacket - Invalid SDS DATA Checksum! Unknown TAG(%u)\n", tag);
}

} // namespace

CSDS::CSDS()
    : m_buffer(new BYTE[BUFFER_SIZE])
{
    Reset();
}

CSDS::~CSDS() = default;

void CSDS::Reset()
{
    m_data = m_buffer.get();
    m_synced = false;
    // Only bytes between start and end are ever read: the buffer is not cleared, so that a
    // parser that reads into buffers of its caller never touches its own.
    m_start = 0;
    m_end = 0;
    m_total = 0;
    m_fileStart = false;
    m_ended = false;
}

void CSDS::StartFile()
{
    Reset();
    m_fileStart = true;
}

bool CSDS::SyncAtFileStart()
{
    if (!m_fileStart || m_total != 0 || Held() < SDS_HEADER_SIZE)
        return false;
    SDSHeader h;
    std::memcpy(&h, Front(), sizeof h);
    m_synced = IsSDSHeaderValid(&h);
    return m_synced;
}

void CSDS::UseOwnBuffer()
{
    if (m_data == m_buffer.get())
        return;
    DropIfFull();
    const unsigned held = Held();
    std::memmove(m_buffer.get(), Front(), held);
    m_data = m_buffer.get();
    m_start = 0;
    m_end = held;
}

void CSDS::AttachData(BYTE* data, unsigned room, unsigned n)
{
    if (Held() > room) {
        m_total += Held();
        m_start = m_end = 0;
        m_synced = false;
    }
    const unsigned held = Held();
    std::memmove(data - held, Front(), held);
    m_data = data - held;
    m_start = 0;
    m_end = held + n;
    if (n > 0)
        m_ended = false;
}

void CSDS::DropIfFull()
{
    if (Held() < BUFFER_SIZE)
        return;
    // Nothing in a full buffer could be delivered: drop it, but keep counting its bytes so
    // that later offsets stay true, and look for the next SYNC afterwards.
    m_total += Held();
    m_start = m_end = 0;
    m_synced = false;
}

unsigned CSDS::AddData(const BYTE* data, unsigned n)
{
    if (!data || n == 0)
        return 0;
    UseOwnBuffer();
    DropIfFull();
    const unsigned take = std::min(n, BUFFER_SIZE - Held());
    if (m_end + take > BUFFER_SIZE) {
        const unsigned held = Held();
        std::memmove(m_buffer.get(), m_buffer.get() + m_start, held);
        m_start = 0;
        m_end = held;
    }
    std::memcpy(m_buffer.get() + m_end, data, take);
    m_end += take;
    m_ended = false;
    return take;
}

BYTE* CSDS::GetWriteSpace(unsigned* space)
{
    UseOwnBuffer();
    DropIfFull();
    // What is held is at most a packet still arriving: moving it is cheap and leaves the
    // whole rest of the buffer for the next read.
    if (m_start > 0) {
        const unsigned held = Held();
        std::memmove(m_buffer.get(), m_buffer.get() + m_start, held);
        m_start = 0;
        m_end = held;
    }
    if (space)
        *space = BUFFER_SIZE - m_end;
    return m_buffer.get() + m_end;
}

void CSDS::CommitData(unsigned n)
{
    if (m_data != m_buffer.get())
        return;  // no write space was given out since the caller's bytes came
    const unsigned take = std::min(n, BUFFER_SIZE - m_end);
    m_end += take;
    if (take > 0)
        m_ended = false;
}

unsigned CSDS::Consume(unsigned k)
{
    k = std::min(k, Held());
    m_start += k;
    m_total += k;
    if (m_start == m_end)
        m_start = m_end = 0;
    return k;
}

bool CSDS::Resync()
{
    const unsigned held = Held();
    if (held < kSyncPacketSize)
        return false;
    const BYTE* b = Front();
    // A SYNC that ends exactly at the last byte held is left for the next call, which keeps
    // the last 22 bytes below; at the end of the stream no next call comes.
    const unsigned last = held - kSyncPacketSize + (m_ended ? 1 : 0);
    for (unsigned p = 0; p < last; ++p) {
        if (b[p + 12] != SDS_SYNC_MARK || b[p + 13] != SDS_SYNC_MARK || b[p + 14] != SDS_SYNC_MARK)
            continue;
        SDSHeader h;
        std::memcpy(&h, b + p, sizeof h);
        if (h.tag == SDS_TAG_SYNC && IsSDSHeaderValid(&h)) {
            m_synced = true;
            Consume(p);
            return true;
        }
    }
    Consume(held - kSyncPacketSize);
    return false;
}

const BYTE* CSDS::TakePacket(unsigned maxSize, std::uint64_t* streamOffset)
{
    for (;;) {
        if (Held() < SDS_HEADER_SIZE)
            return nullptr;
        if (!m_synced && !SyncAtFileStart() && !Resync())
            return nullptr;
        SDSHeader h;
        std::memcpy(&h, Front(), sizeof h);
        if (!IsSDSHeaderValid(&h)) {
            m_synced = false;
            continue;
        }
        const std::uint64_t size = std::uint64_t(h.length) + SDS_HEADER_SIZE;
        if (size > BUFFER_SIZE || size > maxSize) {
            // Such a packet can never be delivered; waiting for it would stall the stream
            // for good. Treat it as a bad header; stepping past its first byte keeps a SYNC
            // the caller cannot take from being found again at the same place.
            m_synced = false;
            Consume(1);
            continue;
        }
        if (size > Held())
            return nullptr;
        // Consuming leaves the bytes where they are until the next write.
        const BYTE* packet = Front();
        if (streamOffset)
            *streamOffset = m_total;
        Consume(static_cast<unsigned>(size));
        return packet;
    }
}

int CSDS::GetNextPacket(void* out, unsigned maxSize, std::uint64_t* streamOffset)
{
    if (!out || Held() < SDS_HEADER_SIZE)
        return 0;
    if (streamOffset)
        *streamOffset = m_total;
    for (;;) {
        const BYTE* packet = TakePacket(maxSize, streamOffset);
        if (!packet)
            return 0;
        const auto* h = reinterpret_cast<const SDSHeader*>(packet);
        std::memcpy(out, packet, std::size_t(h->length) + SDS_HEADER_SIZE);
        if (IsSDSPayloadValid(static_cast<const SDSHeader*>(out)))
            return 1;
        TraceBadPayload(h->tag);
    }
}

int CSDS::GetNextFramedPacket(const SDSHeader** packet, std::uint64_t* streamOffset)
{
    if (!packet || Held() < SDS_HEADER_SIZE)
        return 0;
    if (streamOffset)
        *streamOffset = m_total;
    const BYTE* p = TakePacket(BUFFER_SIZE, streamOffset);
    if (!p)
        return 0;
    *packet = reinterpret_cast<const SDSHeader*>(p);
    return 1;
}

bool CSDS::CheckPayload(const SDSHeader* packet)
{
    if (IsSDSPayloadValid(packet))
        return true;
    TraceBadPayload(packet->tag);
    return false;
}

int CSDS::GetNextPacketInPlace(const SDSHeader** packet, std::uint64_t* streamOffset)
{
    if (!packet)
        return 0;
    const SDSHeader* h = nullptr;
    while (GetNextFramedPacket(&h, streamOffset) == 1) {
        if (CheckPayload(h)) {
            *packet = h;
            return 1;
        }
    }
    return 0;
}
