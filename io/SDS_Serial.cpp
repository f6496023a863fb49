/*
 * Turns serial bytes into SDS packets and hands them to a sink. OnRxChar reads what has arrived
 * and passes it to one of two decoders: ParseSlip checks each unstuffed frame and keeps the sync
 * state itself, while ParseRaw leaves framing and sync to m_Parser and copies its state. Both
 * report through m_pSink, which they load afresh for each frame or packet, so a sink may be set
 * while data flows.
 */
#include "io/SDS_Serial.h"

#include <cstring>

namespace {

// Copies the header out, so that its fields can be read whatever the frame's alignment. The caller
// makes sure that a whole header is there.
SDSHeader ReadHeader(const BYTE* frame)
{
    SDSHeader h;
    std::memcpy(&h, frame, sizeof h);
    return h;
}

} // namespace

CSDS_Serial::CSDS_Serial()
    : m_pReceiveBuffer(new BYTE[kBufferSize]), m_pPacketBuffer(new BYTE[kBufferSize])
{
    SetTracePrefix("CSDS_Serial::");
    m_Codec.Allocate(kBufferSize);
}

CSDS_Serial::~CSDS_Serial()
{
    // The poll thread decodes into this object's buffers: it ends first.
    Close();
}

BOOL CSDS_Serial::Open(const char* name, int baud, bool useFTDI)
{
    ResetCounters();
    m_Codec.Reset();
    return CSerial::Open(name, baud, 8, NOPARITY, ONESTOPBIT, EV_RXCHAR | EV_ERR, false, false, useFTDI, true);
}

BOOL CSDS_Serial::Close()
{
    return CSerial::Close();
}

int CSDS_Serial::SetCallback(CSDSCallback* sink)
{
    if (!sink)
        return 0;
    // A sink can be replaced but not taken away, so it has to outlive the decoding that calls it.
    m_pSink.store(sink);
    return 1;
}

void CSDS_Serial::GetFrameCounts(int* good, int* bad) const
{
    if (good)
        *good = m_nGoodFrames.load();
    if (bad)
        *bad = m_nBadFrames.load();
}

void CSDS_Serial::ResetCounters()
{
    m_nGoodFrames.store(0);
    m_nBadFrames.store(0);
}

void CSDS_Serial::OnRxChar(int /*bytesQueued*/)
{
    int n = Read(m_pReceiveBuffer.get(), kBufferSize);
    if (n <= 0)
        return;
    if (m_bSlip.load())
        ParseSlip(m_pReceiveBuffer.get(), n);
    else
        ParseRaw(m_pReceiveBuffer.get(), n);
}

bool CSDS_Serial::IsSyncFrame(const BYTE* frame, int length)
{
    if (length < static_cast<int>(sizeof(SDSHeader)))
        return false;
    SDSHeader h = ReadHeader(frame);
    return h.tag == SDS_TAG_SYNC && frame[12] == 0xAA && frame[13] == 0xAA && frame[14] == 0xAA && h.length == 6;
}

bool CSDS_Serial::IsFrameValid(const BYTE* frame, int length)
{
    // A frame too short to hold a header has no header to check.
    if (length < static_cast<int>(sizeof(SDSHeader)))
        return false;
    if (SDSChecksum(frame, 15) != frame[15])
        return false;
    SDSHeader h = ReadHeader(frame);
    // A SYNC frame has 0xAA marks in bytes 12 to 14, so byte 14 is no payload checksum there and
    // the header check alone decides.
    if (h.tag == SDS_TAG_SYNC)
        return true;
    // Zero stands for no payload checksum, and the frame passes whatever length it declares;
    // ParseSlip tests separately that the payload came whole.
    if (frame[14] == 0)
        return true;
    // A length with its top bit set turns negative here and is refused, like one above 4095.
    const std::int32_t len = static_cast<std::int32_t>(h.length);
    if (len < 0 || len > 4095)
        return false;
    // Bytes past the frame's end are the buffer's zeroed spare, as the check always saw them.
    return SDSChecksum(frame + sizeof(SDSHeader), static_cast<std::size_t>(len)) == frame[14];
}

void CSDS_Serial::ParseSlip(const BYTE* data, int n)
{
    for (int i = 0; i < n; ++i) {
        m_Codec.Decode(data[i]);
        // Without a frame end in this much input, the bytes are discarded and decoding starts
        // over; this counts as neither a good nor a bad frame.
        if (m_Codec.GetInputCount() > kBufferSize) {
            m_Codec.Reset();
            continue;
        }
        if (!m_Codec.IsFrameComplete())
            continue;
        const BYTE* frame = m_Codec.GetFrame();
        const int length = m_Codec.GetFrameLength();
        CSDSCallback* sink = m_pSink.load();
        if (IsFrameValid(frame, length)) {
            m_nGoodFrames.fetch_add(1);
            const SDSHeader h = ReadHeader(frame);
            // A declared length of 100 needs 116 decoded bytes. The sum is made in 64 bits, so a
            // huge length cannot wrap round to a small one. A valid frame that falls short still
            // counts as good but is not handed on.
            const bool whole = static_cast<std::uint64_t>(length) >= static_cast<std::uint64_t>(h.length) + sizeof(SDSHeader);
            if (m_bSynced.load()) {
                if (sink && whole)
                    sink->AddSDSPacket(reinterpret_cast<const SDSHeader*>(frame), frame + sizeof(SDSHeader));
            } else if (sink && whole && IsSyncFrame(frame, length)) {
                // A SYNC frame cut short would hand the sink bytes that never came.
                sink->AddSDSPacket(reinterpret_cast<const SDSHeader*>(frame), frame + sizeof(SDSHeader));
                // Set only after a sink has had the SYNC packet: without a sink the state stays
                // unsynced, and one set later starts with a SYNC frame.
                m_bSynced.store(true);
                sink->OnSDSSynced();
            }
        } else {
            // Count after the purge: whoever sees the count may already be sending the next frame.
            Purge(true, false);
            m_nBadFrames.fetch_add(1);
            // Only a bad frame whose tag reads SYNC ends the sync; after other bad frames, packets
            // keep flowing.
            if (length >= static_cast<int>(sizeof(SDSHeader)) && ReadHeader(frame).tag == SDS_TAG_SYNC)
                m_bSynced.store(false);
            if (sink)
                sink->OnSDSError();
        }
        m_Codec.Reset();
    }
}

void CSDS_Serial::ParseRaw(const BYTE* data, int n)
{
    if (!data || n <= 0)
        return;
    unsigned total = static_cast<unsigned>(n);
    // The parser may take only part of a read: if 600 of 1000 bytes fit, the loop below fetches
    // packets and offers the other 400 as room appears.
    unsigned taken = m_Parser.AddData(data, total);
    for (;;) {
        std::uint64_t offset = 0;
        int got = m_Parser.GetNextPacket(m_pPacketBuffer.get(), kBufferSize, &offset);
        CSDSCallback* sink = m_pSink.load();
        // A change of sync is reported before the packet fetched in the same round. Without a sink
        // m_bSynced stays as it was, so the change is still reported once there is one.
        if (sink && m_Parser.IsSynced() != m_bSynced.load()) {
            m_bSynced.store(m_Parser.IsSynced());
            if (m_bSynced.load())
                sink->OnSDSSynced();
            else
                sink->OnSDSSyncLost();
        }
        if (got) {
            // The next round reuses the packet buffer, so these pointers hold only during the
            // call.
            if (sink)
                sink->AddSDSPacket(reinterpret_cast<const SDSHeader*>(m_pPacketBuffer.get()),
                                   m_pPacketBuffer.get() + sizeof(SDSHeader));
        } else if (taken >= total) {
            break;
        }
        // Bytes the parser had no room for go in as soon as it has; none of a read is lost.
        if (taken < total)
            taken += m_Parser.AddData(data + taken, total - taken);
    }
}
