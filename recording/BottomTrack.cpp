/*
 * Answers which bottom the tracker found for a ping, reading and decoding the ping's packets on
 * demand. Pick holds m_lock while it walks the stream forward through TrackOne, which uses the
 * shared packet buffers and records and so must run under that lock. Altitude takes no lock
 * itself, because Pick does and the mutex is not recursive.
 */
#include "recording/BottomTrack.h"

#include "data/SonarElement.h"
#include "recording/DataManager.h"

#include <cstring>

namespace {
constexpr int kPayloadCapacity = 264172;
}

void CBottomTrack::Reset()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_stream.Reset();
}

CBottomPick CBottomTrack::TrackOne(int e)
{
    const CSonarElement* element = m_dm.GetSonarElement(e);
    const CSonarRecord* sides[2] = {nullptr, nullptr};
    int entries[2] = {-1, -1};
    if (element) {
        for (int s = 0; s < 2; ++s) {
            const int slot = SelectDisplayChannel(true, s == 0, 0, element);
            if (slot < 0)
                continue;
            const int entry = element->GetChannelHeaderIndex(slot);
            const auto id = static_cast<WORD>(element->GetChannelId(slot));
            // Both channels in one packet: the port side's read serves the starboard side.
            const bool shared = entry >= 0 && s == 1 && entry == entries[0];
            std::vector<unsigned char>& packet = m_packet[shared ? 0 : s];
            if (packet.empty())
                packet.resize(sizeof(SDSHeader) + kPayloadCapacity);
            bool read = shared;
            // A failed port read leaves entries[0] at -1, so a starboard side in the same packet
            // tries the read itself.
            if (!shared && entry >= 0 && m_dm.GetSDSHeader(entry, packet.data())) {
                std::uint32_t length;
                std::memcpy(&length, packet.data(), sizeof length);
                // Refused before reading: the payload would not fit the buffer.
                read = length <= static_cast<std::uint32_t>(kPayloadCapacity) &&
                       m_dm.GetSDSData(entry, packet.data() + sizeof(SDSHeader), static_cast<int>(length),
                                       static_cast<std::size_t>(kPayloadCapacity));
            }
            entries[s] = read ? entry : -1;
            if (read && m_records[s].FromPacket(reinterpret_cast<const SDSHeader*>(packet.data()), id) == 1)
                sides[s] = &m_records[s];
        }
    }
    return m_stream.Track(e, sides[0], sides[1]);
}

CBottomPick CBottomTrack::Pick(int e, const CBottomTrackParams& params)
{
    std::lock_guard<std::mutex> hold(m_lock);
    // After a close the element numbers may mean other pings, so the kept answers go.
    if (m_closes != m_dm.GetCloseCount()) {
        m_closes = m_dm.GetCloseCount();
        m_stream.Reset();
    }
    m_stream.SetParams(params);
    CBottomPick pick;
    if (e < 0 || e >= m_dm.GetSonarElementCount())
        return pick;
    if (m_stream.Known(e, &pick))
        return pick;
    // Through the pings before it, unless the last one tracked leads here already.
    int from = e;
    // With 50 tracked last, asking for 100 tracks 92 to 99 first; with 97 tracked last, only 98
    // and 99.
    while (from > 0 && e - from < kLeadIn && m_stream.Last() != from - 1)
        --from;
    for (int i = from; i < e; ++i)
        TrackOne(i);
    return TrackOne(e);
}

CAltitudeUsed CBottomTrack::Altitude(int e, AltitudeSource source, const CBottomTrackParams& params)
{
    const CSonarElement* element = m_dm.GetSonarElement(e);
    // A usable altimeter value ends it here, sparing the packet reads that Pick may need.
    if (source == AltitudeSource::Altimeter || (source == AltitudeSource::AltimeterElseTrack && element &&
                                                 ChooseAltitude(source, element, nullptr).valid))
        return ChooseAltitude(source, element, nullptr);
    const CBottomPick pick = Pick(e, params);
    return ChooseAltitude(source, element, &pick);
}
