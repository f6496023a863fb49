#include "formats/XtfPackets.h"

#include "data/SDSDefs.h"
#include "data/SDSPayloads.h"

#include <algorithm>
#include <cstring>

namespace {

void Put(std::vector<BYTE>* out, const std::vector<BYTE>& packet)
{
    out->insert(out->end(), packet.begin(), packet.end());
}

// The packet appended as SDSBuildPacket makes it; built on the stack where it is small, as
// nearly every one is (a ping's few packets each took a heap block of a kilobyte, zeroed).
void PutPacket(std::vector<BYTE>* out, DWORD tag, DWORD stamp, const SDSPayload& payload, bool checkPayload)
{
    BYTE packet[256] = {};   // zeros where a payload leaves bytes unwritten, as the other's
    const DWORD n = SDSBuildPacket(tag, stamp, payload, checkPayload, packet, sizeof packet);
    if (n > 0)
        out->insert(out->end(), packet, packet + n);
    else
        Put(out, SDSBuildPacket(tag, stamp, payload, checkPayload));
}

// The start of a ping's sonar packet, up to its samples: the header (giving the whole packet's
// length, its samples unsummed), the head and the channels' descriptors. Empty when the packet
// would be too large for its length field.
std::vector<BYTE> SonarHead(DWORD stamp, const SDSSnr2Payload& s)
{
    std::uint64_t length = SDS_SNR2_HEAD_SIZE;
    for (const SDSChannelDescriptor& d : s.descriptors)
        length += sizeof d + SDSSampleBlockSize(d.sampleFormat, d.sampleCount);
    if (length > 0xFFFFFFFFu - SDS_HEADER_SIZE)
        return {};
    SDSHeader h{};
    h.length = static_cast<std::uint32_t>(length);
    h.timeStamp = stamp;
    h.tag = SDS_TAG_SNR2;
    SDSSetChecksums(&h, nullptr, false);
    std::vector<BYTE> head(SDS_HEADER_SIZE + SDS_SNR2_HEAD_SIZE + sizeof(SDSChannelDescriptor) * s.descriptors.size(), 0);
    std::memcpy(head.data(), &h, sizeof h);
    BYTE* at = head.data() + SDS_HEADER_SIZE;
    at[0] = s.channelCount;
    std::memcpy(at + 1, &s.pingNumber, sizeof s.pingNumber);
    std::memcpy(at + 5, &s.soundSpeed, sizeof s.soundSpeed);
    if (!s.descriptors.empty())
        std::memcpy(at + SDS_SNR2_HEAD_SIZE, s.descriptors.data(), sizeof(SDSChannelDescriptor) * s.descriptors.size());
    return head;
}

// Only its fix for a ping too large for a packet.
void PutPing(CXtfStreamClock& clock, const XtfPingPackets& p, bool samples, std::vector<BYTE>* out)
{
    if (p.newRun)
        clock.Restart(p.hasFix ? std::min(p.fixTime, p.time) : p.time);
    if (p.hasFix) {
        const DWORD fixStamp = clock.Stamp(p.fixTime, out);
        PutPacket(out, SDS_TAG_NAV, fixStamp, p.nav, true);
    }
    const DWORD stamp = clock.Stamp(p.time, out);
    // Its samples unsummed: the index's walk makes the packet without them.
    const std::vector<BYTE> sonar = samples ? SDSBuildPacket(SDS_TAG_SNR2, stamp, p.sonar, false) : SonarHead(stamp, p.sonar);
    if (sonar.empty())
        return;
    PutPacket(out, SDS_TAG_ORNT, stamp, p.attitude, true);
    PutPacket(out, SDS_TAG_FAT, stamp, p.depths, true);
    Put(out, sonar);
}

} // namespace

DWORD CXtfStreamClock::Stamp(double time, std::vector<BYTE>* out)
{
    if (!m_started) {
        m_base = std::floor(time) - 2.0;
        m_started = true;
    }
    const double second = std::floor(time);
    if (second > m_lastSync) {
        m_lastSync = second;
        BYTE sync[22];
        SDSMakeSyncPacket(sync, ToStamp(second), static_cast<DWORD>(second), 1000);
        out->insert(out->end(), sync, sync + sizeof sync);
    }
    return ToStamp(std::max(time, m_base));
}

void CXtfStreamClock::Restart(double time)
{
    m_base = std::floor(time) - 1.0;
    m_lastSync = -HUGE_VAL;
    m_started = true;
}

void XtfRecordPackets(const CXtfReader& reader, CXtfReader::Record kind, CXtfPingMapper& mapper, CXtfStreamClock& clock,
                      XtfPingPackets& scratch, std::vector<BYTE>* out, bool samples)
{
    switch (kind) {
    case CXtfReader::Record::Ping:
        if (mapper.MapPing(reader.Ping(), &scratch))
            PutPing(clock, scratch, samples, out);
        break;
    case CXtfReader::Record::Navigation: {
        double time = 0.0;
        SDSNavPayload nav;
        if (mapper.MapNavigation(reader.Navigation(), &time, &nav)) {
            const DWORD stamp = clock.Stamp(time, out);
            PutPacket(out, SDS_TAG_NAV, stamp, nav, true);
        }
        break;
    }
    case CXtfReader::Record::Attitude:
        mapper.TakeAttitude(reader.Attitude());
        break;
    case CXtfReader::Record::Note:
    case CXtfReader::Record::None:
        break;
    }
}
