#include "formats/XtfPackets.h"

#include "data/SDSDefs.h"
#include "data/SDSPayloads.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr float kMetresPerSecondPerKnot = 1.0f / 1.944f;
constexpr float kDefaultSoundSpeed = 1500.f;
// The slots of the program's pings: port and starboard, then the second pair.
constexpr std::uint16_t kChannelIds[2][2] = {{CHANNEL_PORT1, CHANNEL_STBD1}, {CHANNEL_PORT2, CHANNEL_STBD2}};

void Put(std::vector<BYTE>* out, const std::vector<BYTE>& packet)
{
    out->insert(out->end(), packet.begin(), packet.end());
}

// Milliseconds from the whole second before the file's first record, after the SYNC that its
// second needs.
DWORD Stamp(double time, XtfPacketRule& rule, XtfPacketState& state, std::vector<BYTE>* out)
{
    if (!rule.started) {
        rule.base = std::floor(time);
        rule.started = true;
    }
    auto toStamp = [&rule](double t) { return static_cast<DWORD>(std::llround((t - rule.base) * 1000.0)); };
    const double second = std::floor(time);
    if (second > state.lastSync) {
        state.lastSync = second;
        BYTE sync[22];
        SDSMakeSyncPacket(sync, toStamp(second), static_cast<DWORD>(second), 1000);
        out->insert(out->end(), sync, sync + sizeof sync);
    }
    return toStamp(std::max(time, state.lastSync));
}

// One channel's samples as a ping keeps them: 16 bits, at most the count a ping holds.
void ToSixteenBits(const std::vector<float>& in, double scale, std::vector<BYTE>* out, std::uint16_t* count)
{
    const std::size_t n = in.size();
    const std::size_t step = (n + kXtfMaxChannelSamples - 1) / kXtfMaxChannelSamples;
    const std::size_t m = step > 0 ? n / step : 0;
    out->resize(2 * m);
    for (std::size_t i = 0; i < m; ++i) {
        double sum = 0.0;
        for (std::size_t j = 0; j < step; ++j)
            sum += in[i * step + j];
        const double v = std::clamp(std::round(sum / static_cast<double>(step) * scale), 0.0, 65535.0);
        const auto s = static_cast<std::uint16_t>(v);
        std::memcpy(out->data() + 2 * i, &s, 2);
    }
    *count = static_cast<std::uint16_t>(m);
}

void PutPingState(const XtfPing& p, DWORD stamp, std::vector<BYTE>* out)
{
    if (p.hasPosition) {
        SDSNavPayload nav;
        nav.kind = 1;
        nav.latitude = p.latitude;
        nav.longitude = p.longitude;
        if (p.shipCourse != 0.f)
            nav.course = p.shipCourse;
        nav.heading = p.heading;
        if (p.speedKnots > 0.f)
            nav.speed = p.speedKnots * kMetresPerSecondPerKnot;
        Put(out, SDSBuildPacket(SDS_TAG_NAV, stamp, nav, true));
    }
    SDSOrntPayload ornt;
    ornt.kind = 2;
    ornt.roll = p.roll;
    ornt.pitch = p.pitch;
    ornt.heading = p.heading;
    Put(out, SDSBuildPacket(SDS_TAG_ORNT, stamp, ornt, true));
    SDSFatPayload fat;
    fat.kind = 2;
    fat.first = p.depth > 0.f ? p.depth : NO_VALUE;
    fat.second = p.altitude > 0.f ? p.altitude : NO_VALUE;
    Put(out, SDSBuildPacket(SDS_TAG_FAT, stamp, fat, true));
}

double SampleScale(const XtfChannelInfo& info, const XtfPingChannel& c, XtfPacketRule& rule)
{
    if (!info.isFloat)
        return 65535.0 / info.maxValue;
    // Full scale of float samples, taken from the first ping: twice its brightest sample.
    if (rule.floatScale <= 0.0) {
        const float top = c.samples.empty() ? 0.f : *std::max_element(c.samples.begin(), c.samples.end());
        rule.floatScale = top > 0.f ? 65535.0 / (2.0 * top) : 1.0;
    }
    return rule.floatScale;
}

void PutPing(const CXtfReader& reader, XtfPacketRule& rule, XtfPacketState& state, std::vector<BYTE>* out)
{
    const XtfPing& p = reader.Ping();
    const DWORD stamp = Stamp(p.time, rule, state, out);
    state.lastPingPlaced = p.hasPosition;
    PutPingState(p, stamp, out);
    const float soundSpeed = p.soundVelocity >= 1000.f && p.soundVelocity <= 2000.f ? p.soundVelocity : kDefaultSoundSpeed;
    std::vector<SDSChannelDescriptor> descriptors;
    std::vector<BYTE> blocks[4];
    std::vector<const BYTE*> data;
    int seen[2] = {0, 0};   // port and starboard channels taken so far
    for (const XtfPingChannel& c : p.channels) {
        const int side = c.type == XtfChannelType::Port ? 0 : 1;
        if (seen[side] >= 2)
            continue;
        const int pair = seen[side]++;
        const XtfChannelInfo& info = reader.Header().channels[static_cast<std::size_t>(c.channel)];
        std::vector<BYTE>& block = blocks[descriptors.size()];
        SDSChannelDescriptor d{};
        d.channelId = kChannelIds[pair][side];
        d.subChannel = 0;
        d.frequency = static_cast<float>((c.frequencyKHz > 0 ? c.frequencyKHz : info.frequencyKHz) * 1000.0);
        d.range = c.slantRange > 0.f ? c.slantRange / soundSpeed * 1000.f : 0.f;
        d.rangeDelay = c.timeDelay > 0.f ? c.timeDelay * 1000.f / 2.f : 0.f;
        d.sampleFlags = static_cast<std::uint16_t>(SDS_FLAG_NO_GAIN);
        d.sampleFormat = 5;
        ToSixteenBits(c.samples, SampleScale(info, c, rule), &block, &d.sampleCount);
        if (d.sampleCount == 0)
            continue;
        descriptors.push_back(d);
        data.push_back(block.data());
    }
    if (descriptors.empty())
        return;
    SDSSnr2Payload snr;
    snr.channelCount = static_cast<BYTE>(descriptors.size());
    snr.pingNumber = p.pingNumber;
    snr.soundSpeed = soundSpeed;
    snr.descriptors = descriptors;
    snr.blocks = data;
    Put(out, SDSBuildPacket(SDS_TAG_SNR2, stamp, snr, true));
}

} // namespace

void XtfRecordPackets(const CXtfReader& reader, CXtfReader::Record kind, XtfPacketRule& rule, XtfPacketState& state,
                      std::vector<BYTE>* out)
{
    if (kind == CXtfReader::Record::Ping) {
        PutPing(reader, rule, state, out);
        return;
    }
    // The ship's fixes stand in only where the pings carry no position of their own.
    const XtfNavigation& n = reader.Navigation();
    if (kind != CXtfReader::Record::Navigation || state.lastPingPlaced || n.time <= 0.0)
        return;
    SDSNavPayload nav;
    nav.kind = 1;
    nav.latitude = n.latitude;
    nav.longitude = n.longitude;
    const DWORD stamp = Stamp(n.time, rule, state, out);
    Put(out, SDSBuildPacket(SDS_TAG_NAV, stamp, nav, true));
}
