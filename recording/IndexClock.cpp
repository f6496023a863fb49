#include "recording/IndexClock.h"

#include "data/SDSPayloads.h"

#include <cmath>
#include <cstring>

void CIndexClock::Reset()
{
    m_baseRefTime = 0;
    m_baseStamp = 0;
    m_interval = 0;
    m_rebase = true;
    m_lastSyncRefTime = 0;
    m_lastStamp = 0;
    m_anyPacket = false;
    m_lastPacketStamp = 0;
    m_lastPacketRefTime = 0;
    m_highStamp = 0;
    m_sessionStart = false;
    m_joined = false;
    m_stampOffset = -1;
}

std::uint32_t CIndexClock::StreamStamp(std::uint32_t raw) const
{
    const std::int64_t offset = m_stampOffset.load();
    return offset >= 0 ? raw + static_cast<std::uint32_t>(offset) : raw;
}

// Its stamp is not below the last SYNC's (the sender's clock went back), and neither its stamp
// nor, for a SYNC, its reference time lies further on than the limit, nor do the two clocks'
// steps differ by more. Packets stamped on the computer's estimate of the sender's clock may lie
// a little ahead of the SYNC after them, so a stamp below theirs alone tells nothing.
bool CIndexClock::Follows(const BYTE* packet, double limitSeconds) const
{
    if (!m_anyPacket)
        return true;
    SDSHeader h;
    std::memcpy(&h, packet, sizeof(h));
    const std::uint32_t s = StreamStamp(h.timeStamp);
    if (static_cast<std::int32_t>(s - m_lastStamp) < 0)
        return false;
    const double step = static_cast<std::int32_t>(s - m_lastPacketStamp) / 1000.0;
    if (step > limitSeconds)
        return false;
    if (h.tag != SDS_TAG_SYNC)
        return true;
    const SDSPayload decoded = SDSDecodePayload(h.tag, packet + sizeof(SDSHeader), h.length);
    const auto* sync = std::get_if<SDSSyncPayload>(&decoded);
    if (!sync)
        return true;
    const double referenceStep = static_cast<double>(sync->referenceTime) - m_lastPacketRefTime;
    return referenceStep <= limitSeconds && std::fabs(referenceStep - step) <= limitSeconds;
}

SDSIndexEntry CIndexClock::Entry(const BYTE* packet, std::uint64_t offset)
{
    SDSHeader h;
    std::memcpy(&h, packet, sizeof(h));
    const BYTE* payload = packet + sizeof(SDSHeader);
    const std::uint32_t raw = h.timeStamp;

    std::uint32_t s = StreamStamp(raw);

    std::uint32_t subKey = h.misc[0];
    // Typed, and only for the tags that key the entry: most packets are neither, and the
    // decoder's whole payload type costs more to make than the rest of the entry.
    SDSSyncPayload sync;
    const bool isSync = h.tag == SDS_TAG_SYNC && SDSDecodePayload(h.tag, payload, h.length, &sync);
    if (h.tag == SDS_TAG_SNR) {
        SDSSnrHead snr;
        subKey = SDSDecodePayload(h.tag, payload, h.length, &snr) ? snr.channelId : 0;
    } else if (h.tag == SDS_TAG_SNR2) {
        SDSSnr2Payload snr2;
        subKey = SDSDecodePayload(h.tag, payload, h.length, &snr2) ? snr2.channelCount : 0;
    }
    if (isSync) {
        std::uint32_t r = sync.referenceTime;
        const std::uint16_t interval = sync.interval;
        subKey = interval;
        if (m_versionZero) {
            if (m_baseRefTime > r)
                r = m_lastSyncRefTime + m_interval;
            if (static_cast<std::int64_t>(static_cast<std::int32_t>(r - m_lastSyncRefTime)) >
                2 * static_cast<std::int64_t>(m_interval))
                m_rebase = true;
            if (static_cast<std::int32_t>(raw - m_lastStamp) < 0)
                m_rebase = true;
            if (m_rebase) {
                m_baseRefTime = r;
                m_interval = interval / 1000u;
                m_baseStamp = raw;
                m_rebase = false;
            }
        } else if (s < m_lastStamp || (m_sessionStart && m_anyPacket && s <= m_highStamp)) {
            // One interval after the highest stamp since the last SYNC, so that every ping after
            // it is later than every one before (the element list keeps only a later ping).
            const std::uint32_t off = interval + m_highStamp - raw;
            m_stampOffset = off;
            m_joined = true;
            s = raw + off;
        }
        m_sessionStart = false;
        m_lastSyncRefTime = r;
        m_lastStamp = s;
        m_highStamp = s;
    }

    SDSIndexEntry entry{};
    if (m_versionZero) {
        entry.time = static_cast<double>(m_baseRefTime) +
                     (static_cast<double>(s) - static_cast<double>(m_baseStamp)) / 1000.0;
        entry.referenceTime = entry.time;
    } else {
        entry.time = static_cast<double>(s) / 1000.0;
        entry.referenceTime = static_cast<double>(m_lastSyncRefTime) +
                              (static_cast<double>(s) - static_cast<double>(m_lastStamp)) / 1000.0;
    }
    if (!m_anyPacket || s > m_highStamp)
        m_highStamp = s;
    m_anyPacket = true;
    m_lastPacketStamp = s;
    m_lastPacketRefTime = entry.referenceTime;
    entry.tag = h.tag;
    entry.subKey = subKey;
    entry.fileIndex = 0;
    entry.offset = static_cast<std::int64_t>(offset);
    entry.length = h.length;
    return entry;
}
