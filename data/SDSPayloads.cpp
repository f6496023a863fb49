#include "data/SDSPayloads.h"

#include <algorithm>
#include <cstring>

namespace {

// Little-endian fields in place; the rows check the length before any of these.
template <class T>
T Rd(const BYTE* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
BYTE* Wr(BYTE* p, const T& v)
{
    std::memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

// ---------------------------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------------------------

bool ReadSync(const BYTE* p, DWORD, SDSPayload* out)
{
    // SYNC, 6 bytes: u32 reference time (s since 1970) | u16 interval to the next SYNC (ms)
    // e.g. 00 F1 53 65 E8 03 = 1700000000 s, 1000 ms
    out->emplace<SDSSyncPayload>(SDSSyncPayload{Rd<DWORD>(p), Rd<WORD>(p + 4)});
    return true;
}

bool ReadSnr(const BYTE* p, DWORD length, SDSPayload* out)
{
    // SNR, 25 + samples: u16 channel | f32 frequency Hz | f32 sound speed | f32 range delay ms
    // | f32 range ms | u8 bytes per sample | u16 format | u32 count (low 16 bits used) | samples
    SDSSnrHead h;
    h.channelId = Rd<WORD>(p);
    h.frequency = Rd<float>(p + 2);
    h.soundSpeed = Rd<float>(p + 6);
    h.rangeDelay = Rd<float>(p + 10);
    h.range = Rd<float>(p + 14);
    h.bytesPerSample = p[18];
    h.sampleFormat = Rd<WORD>(p + 19);
    h.sampleCount = Rd<DWORD>(p + 21);
    if (SDS_SNR_HEAD_SIZE + SDSSampleBlockSize(h.sampleFormat, h.sampleCount & 0xFFFF) > length)
        return false;
    out->emplace<SDSSnrHead>(h);
    return true;
}

// The end of the last sample block when the whole SNR2 layout fits the payload, else 0.
std::uint64_t Snr2LayoutEnd(const BYTE* p, DWORD length)
{
    const unsigned n = p[0];
    std::uint64_t end = SDS_SNR2_HEAD_SIZE + std::uint64_t(sizeof(SDSChannelDescriptor)) * n;
    if (end > length)
        return 0;
    for (unsigned i = 0; i < n; ++i) {
        const auto d = Rd<SDSChannelDescriptor>(p + SDS_SNR2_HEAD_SIZE + sizeof(SDSChannelDescriptor) * i);
        end += SDSSampleBlockSize(d.sampleFormat, d.sampleCount);
        if (end > length)
            return 0;
    }
    return end;
}

bool ReadSnr2(const BYTE* p, DWORD length, SDSPayload* out)
{
    // SNR2, 16 + 22n + blocks: u8 n | u32 ping number | f32 sound speed | 7 bytes unread
    // | n descriptors (u16 id, u16 sub-channel, f32 frequency, f32 range ms, f32 delay ms,
    // u16 flags, u16 format, u16 count) | one sample block per descriptor, in order
    if (Snr2LayoutEnd(p, length) == 0)
        return false;
    SDSSnr2Payload h;
    h.channelCount = p[0];
    h.pingNumber = Rd<DWORD>(p + 1);
    h.soundSpeed = Rd<float>(p + 5);
    out->emplace<SDSSnr2Payload>(h);
    return true;
}

bool ReadNav(const BYTE* p, DWORD, SDSPayload* out)
{
    // NAV, 30 bytes: u16 kind | f64 latitude | f64 longitude | f32 course over ground
    // | f32 heading | f32 speed over ground m/s; NO_VALUE where the source gave nothing
    SDSNavPayload n;
    n.kind = Rd<WORD>(p);
    n.latitude = Rd<double>(p + 2);
    n.longitude = Rd<double>(p + 10);
    n.course = Rd<float>(p + 18);
    n.heading = Rd<float>(p + 22);
    n.speed = Rd<float>(p + 26);
    out->emplace<SDSNavPayload>(n);
    return true;
}

bool ReadNmea(const BYTE* p, DWORD length, SDSPayload* out)
{
    // NMEA, 4 + t: u16 kind (1 navigation input, 2 sonar) | u16 t, text length with its NUL
    // | t bytes of text, e.g. "$GPZDA,...*hh\0"
    const WORD t = Rd<WORD>(p + 2);
    if (4u + t > length)
        return false;
    const char* text = reinterpret_cast<const char*>(p + 4);
    SDSNmeaPayload n;
    n.kind = Rd<WORD>(p);
    n.textLength = t;
    n.text.assign(text, std::find(text, text + t, '\0'));
    out->emplace<SDSNmeaPayload>(std::move(n));
    return true;
}

bool ReadOrnt(const BYTE* p, DWORD, SDSPayload* out)
{
    // ORNT, 30 bytes: u16 kind (2) | 3 x f32 unread | f32 roll | f32 pitch | f32 heading
    // | f32 unread; angles in degrees
    SDSOrntPayload o;
    o.kind = Rd<WORD>(p);
    o.roll = Rd<float>(p + 14);
    o.pitch = Rd<float>(p + 18);
    o.heading = Rd<float>(p + 22);
    out->emplace<SDSOrntPayload>(o);
    return true;
}

bool ReadFat(const BYTE* p, DWORD, SDSPayload* out)
{
    // FAT, 10 bytes: u16 kind | f32 first | f32 second
    // kind 1: water depth, NO_VALUE; kind 2: towfish depth, altitude above the bottom (m)
    out->emplace<SDSFatPayload>(SDSFatPayload{Rd<WORD>(p), Rd<float>(p + 2), Rd<float>(p + 6)});
    return true;
}

bool ReadMag(const BYTE* p, DWORD, SDSPayload* out)
{
    // MAG, 14 bytes: u16 kind (1) | f32 X | f32 Y | f32 Z, gammas, NO_VALUE when not given
    out->emplace<SDSMagPayload>(SDSMagPayload{Rd<WORD>(p), Rd<float>(p + 2), Rd<float>(p + 6), Rd<float>(p + 10)});
    return true;
}

bool ReadPt(const BYTE* p, DWORD, SDSPayload* out)
{
    // PT, 14 bytes: u16 kind (2) | f32 pressure bar | f32 zero offset bar | f32 water temperature
    out->emplace<SDSPtPayload>(SDSPtPayload{Rd<WORD>(p), Rd<float>(p + 2), Rd<float>(p + 6), Rd<float>(p + 10)});
    return true;
}

bool ReadTev(const BYTE* p, DWORD, SDSPayload* out)
{
    // TEV, 120 bytes: u8 kind (1 or 2) | f32 sonar temperature | f32 acceleration X, Y, Z
    // | 2 x 14-byte waveform (u16 type, f32 start kHz, f32 end kHz, f32 duty)
    // | kind 2: f32 topside Vin, Vout, current, temperature | zeros to 120
    const BYTE kind = p[0];
    if (kind != 1 && kind != 2)
        return false;
    SDSTevPayload v;
    v.kind = kind;
    v.sonarTemperature = Rd<float>(p + 1);
    v.accelerationX = Rd<float>(p + 5);
    v.accelerationY = Rd<float>(p + 9);
    v.accelerationZ = Rd<float>(p + 13);
    std::memcpy(&v.waveform[0], p + 17, sizeof(SDSWaveformDescriptor));
    std::memcpy(&v.waveform[1], p + 31, sizeof(SDSWaveformDescriptor));
    if (kind == 2) {
        v.topsideVin = Rd<float>(p + 45);
        v.topsideVout = Rd<float>(p + 49);
        v.topsideCurrent = Rd<float>(p + 53);
        v.topsideTemperature = Rd<float>(p + 57);
    }
    out->emplace<SDSTevPayload>(v);
    return true;
}

bool ReadWyr(const BYTE* p, DWORD length, SDSPayload* out)
{
    // WYR and WYQ: u8 kind | f32 sonar temperature | kind 2: f32 acceleration X, Y, Z
    // kind 1 needs 5 bytes, kind 2 needs 17; other kinds are ignored
    SDSWyrPayload w;
    w.kind = p[0];
    if (w.kind == 1 && length >= 5) {
        w.sonarTemperature = Rd<float>(p + 1);
    } else if (w.kind == 2 && length >= 17) {
        w.sonarTemperature = Rd<float>(p + 1);
        w.accelerationX = Rd<float>(p + 5);
        w.accelerationY = Rd<float>(p + 9);
        w.accelerationZ = Rd<float>(p + 13);
    } else {
        return false;
    }
    out->emplace<SDSWyrPayload>(w);
    return true;
}

bool ReadQolt(const BYTE* p, DWORD, SDSPayload* out)
{
    // QOLT, 103 or more: u8 kind (only 1) | f32 temperature | f32 voltage | f32 current
    // | 4 x 22-byte channel record (u16 id, f32 frequency, f32 status, 4 unread, f32 duty,
    // 4 unread) | u8 status A | u8 status B
    if (p[0] != 1)
        return false;
    SDSQoltPayload q;
    q.kind = p[0];
    q.temperature = Rd<float>(p + 1);
    q.voltage = Rd<float>(p + 5);
    q.current = Rd<float>(p + 9);
    for (int i = 0; i < 4; ++i) {
        const BYTE* r = p + 13 + 22 * i;
        q.channels[i].channelId = Rd<WORD>(r);
        q.channels[i].frequency = Rd<float>(r + 2);
        q.channels[i].status = Rd<float>(r + 6);
        q.channels[i].dutyCycle = Rd<float>(r + 14);
    }
    q.statusA = p[101];
    q.statusB = p[102];
    out->emplace<SDSQoltPayload>(q);
    return true;
}

bool ReadZell(const BYTE* p, DWORD length, SDSPayload* out)
{
    // ZELL, 154 or more: u8 version | u8 unread | 4 x 38-byte channel record
    // | version 2 and 166 bytes: 2 x towfish status (u32 value, u16 word)
    SDSZellPayload z;
    z.version = p[0];
    for (int i = 0; i < 4; ++i)
        std::memcpy(&z.channels[i], p + 2 + sizeof(SDSZellChannelRecord) * i, sizeof(SDSZellChannelRecord));
    z.hasTowfishStatus = z.version >= 2 && length >= 166;
    if (z.hasTowfishStatus) {
        z.towfishStatus[0] = {Rd<DWORD>(p + 154), Rd<WORD>(p + 158)};
        z.towfishStatus[1] = {Rd<DWORD>(p + 160), Rd<WORD>(p + 164)};
        std::memcpy(z.versionBytes.data(), p + 154, z.versionBytes.size());
    }
    out->emplace<SDSZellPayload>(z);
    return true;
}

bool ReadCot1(const BYTE* p, DWORD, SDSPayload* out)
{
    // COT1, 8 bytes: f64 cable out, m
    out->emplace<SDSCot1Payload>(SDSCot1Payload{Rd<double>(p)});
    return true;
}

// ---------------------------------------------------------------------------------------------
// Writers, for the packets the program builds
// ---------------------------------------------------------------------------------------------

DWORD WriteSync(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    const auto* s = std::get_if<SDSSyncPayload>(&in);
    if (!s || capacity < SDS_SYNC_LENGTH)
        return 0;
    Wr(Wr(out, s->referenceTime), s->interval);
    return SDS_SYNC_LENGTH;
}

DWORD WriteSnr2(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    const auto* s = std::get_if<SDSSnr2Payload>(&in);
    if (!s || s->descriptors.size() != s->channelCount || s->blocks.size() != s->channelCount)
        return 0;
    std::uint64_t length = SDS_SNR2_HEAD_SIZE;
    for (const SDSChannelDescriptor& d : s->descriptors)
        length += sizeof d + SDSSampleBlockSize(d.sampleFormat, d.sampleCount);
    if (length > capacity)
        return 0;
    BYTE* at = Wr(Wr(Wr(out, s->channelCount), s->pingNumber), s->soundSpeed);
    std::memset(at, 0, 7);
    at += 7;
    for (const SDSChannelDescriptor& d : s->descriptors)
        at = Wr(at, d);
    for (std::size_t i = 0; i < s->descriptors.size(); ++i) {
        const auto& d = s->descriptors[i];
        const auto size = static_cast<std::size_t>(SDSSampleBlockSize(d.sampleFormat, d.sampleCount));
        if (size)
            std::memcpy(at, s->blocks[i], size);
        at += size;
    }
    return static_cast<DWORD>(length);
}

DWORD WriteNav(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    const auto* n = std::get_if<SDSNavPayload>(&in);
    if (!n || capacity < 30)
        return 0;
    Wr(Wr(Wr(Wr(Wr(Wr(out, n->kind), n->latitude), n->longitude), n->course), n->heading), n->speed);
    return 30;
}

DWORD WriteNmea(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    const auto* n = std::get_if<SDSNmeaPayload>(&in);
    if (!n)
        return 0;
    const std::size_t chars = std::min<std::size_t>(n->text.size(), 1023);
    const WORD t = static_cast<WORD>(n->nulCounted ? chars + 1 : chars);
    if (4u + chars + 1 > capacity)
        return 0;
    BYTE* at = Wr(Wr(out, n->kind), t);
    std::memcpy(at, n->text.data(), chars);
    at[chars] = 0;
    return static_cast<DWORD>(4u + chars + 1);
}

DWORD WriteOrnt(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    // kind 2 as the TEV receiver builds it: the unread fields carry NO_VALUE
    const auto* o = std::get_if<SDSOrntPayload>(&in);
    if (!o || capacity < 30)
        return 0;
    Wr(Wr(Wr(Wr(Wr(Wr(Wr(Wr(out, o->kind), NO_VALUE), NO_VALUE), NO_VALUE), o->roll), o->pitch), o->heading), NO_VALUE);
    return 30;
}

DWORD WritePt(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    const auto* p = std::get_if<SDSPtPayload>(&in);
    if (!p || capacity < 14)
        return 0;
    Wr(Wr(Wr(Wr(out, p->kind), p->pressure), p->zeroOffset), p->temperature);
    return 14;
}

DWORD WriteTev(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    // Always the full 120 bytes; kind 1 leaves the topside values as zeros.
    const auto* v = std::get_if<SDSTevPayload>(&in);
    if (!v || capacity < 120)
        return 0;
    std::memset(out, 0, 120);
    BYTE* at = Wr(Wr(Wr(Wr(Wr(out, v->kind), v->sonarTemperature), v->accelerationX), v->accelerationY), v->accelerationZ);
    at = Wr(Wr(at, v->waveform[0]), v->waveform[1]);
    if (v->kind == 2)
        Wr(Wr(Wr(Wr(at, v->topsideVin), v->topsideVout), v->topsideCurrent), v->topsideTemperature);
    return 120;
}

DWORD WriteFat(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    const auto* f = std::get_if<SDSFatPayload>(&in);
    if (!f || capacity < 10)
        return 0;
    Wr(Wr(Wr(out, f->kind), f->first), f->second);
    return 10;
}

DWORD WriteMag(const SDSPayload& in, BYTE* out, DWORD capacity)
{
    const auto* m = std::get_if<SDSMagPayload>(&in);
    if (!m || capacity < 14)
        return 0;
    Wr(Wr(Wr(Wr(out, m->kind), m->x), m->y), m->z);
    return 14;
}

// Ordered by tag value, for the lookup.
constexpr SDSPayloadLayout kLayouts[] = {
    {SDS_TAG_PT, "PT", 14, ReadPt, WritePt},
    {SDS_TAG_TEV, "TEV", 61, ReadTev, WriteTev},
    {SDS_TAG_WYQ, "WYQ", 5, ReadWyr, nullptr},
    {SDS_TAG_WYR, "WYR", 5, ReadWyr, nullptr},
    {SDS_TAG_SNR2, "SNR2", SDS_SNR2_HEAD_SIZE, ReadSnr2, WriteSnr2},
    {SDS_TAG_COT1, "COT1", 8, ReadCot1, nullptr},
    {SDS_TAG_FAT, "FAT", 10, ReadFat, WriteFat},
    {SDS_TAG_MAG, "MAG", 14, ReadMag, WriteMag},
    {SDS_TAG_NAV, "NAV", 30, ReadNav, WriteNav},
    {SDS_TAG_NMEA, "NMEA", 4, ReadNmea, WriteNmea},
    {SDS_TAG_ORNT, "ORNT", 30, ReadOrnt, WriteOrnt},
    {SDS_TAG_QOLT, "QOLT", 103, ReadQolt, nullptr},
    {SDS_TAG_SNR, "SNR", SDS_SNR_HEAD_SIZE, ReadSnr, nullptr},
    {SDS_TAG_SYNC, "SYNC", SDS_SYNC_LENGTH, ReadSync, WriteSync},
    {SDS_TAG_ZELL, "ZELL", 154, ReadZell, nullptr},
};

constexpr bool SortedByTag()
{
    for (std::size_t i = 1; i < std::size(kLayouts); ++i)
        if (!(kLayouts[i - 1].tag < kLayouts[i].tag))
            return false;
    return true;
}
static_assert(SortedByTag(), "payload layouts are kept in tag order");

} // namespace

std::span<const SDSPayloadLayout> SDSPayloadLayouts()
{
    return kLayouts;
}

const SDSPayloadLayout* SDSFindPayloadLayout(DWORD tag)
{
    const auto* it = std::lower_bound(std::begin(kLayouts), std::end(kLayouts), tag,
                                      [](const SDSPayloadLayout& row, DWORD t) { return row.tag < t; });
    return it != std::end(kLayouts) && it->tag == tag ? it : nullptr;
}

SDSPayload SDSDecodePayload(DWORD tag, const void* payload, DWORD length)
{
    SDSPayload out;
    const SDSPayloadLayout* row = SDSFindPayloadLayout(tag);
    if (!row || !payload || length < row->minLength)
        return out;
    if (!row->read(static_cast<const BYTE*>(payload), length, &out))
        out = std::monostate{};
    return out;
}

DWORD SDSEncodePayload(DWORD tag, const SDSPayload& in, BYTE* out, DWORD capacity)
{
    const SDSPayloadLayout* row = SDSFindPayloadLayout(tag);
    if (!row || !row->write || !out)
        return 0;
    return row->write(in, out, capacity);
}

DWORD SDSBuildPacket(DWORD tag, DWORD timeStamp, const SDSPayload& in, bool checkPayload, BYTE* out,
                     DWORD capacity)
{
    if (!out || capacity < SDS_HEADER_SIZE)
        return 0;
    BYTE* payload = out + SDS_HEADER_SIZE;
    const DWORD length = SDSEncodePayload(tag, in, payload, capacity - SDS_HEADER_SIZE);
    if (length == 0)
        return 0;
    SDSHeader h{};
    h.length = length;
    h.timeStamp = timeStamp;
    h.tag = tag;
    if (tag == SDS_TAG_SYNC) {
        h.misc[0] = h.misc[1] = h.dataChecksum = SDS_SYNC_MARK;
        h.headerChecksum = SDSHeaderChecksum(h);
    } else {
        SDSSetChecksums(&h, payload, checkPayload);
    }
    std::memcpy(out, &h, sizeof h);
    return SDS_HEADER_SIZE + length;
}

std::vector<BYTE> SDSBuildPacket(DWORD tag, DWORD timeStamp, const SDSPayload& in, bool checkPayload)
{
    std::vector<BYTE> packet(SDS_HEADER_SIZE + 4 + 1024);  // room for the largest NMEA packet
    if (const auto* s = std::get_if<SDSSnr2Payload>(&in)) {
        std::uint64_t need = SDS_HEADER_SIZE + SDS_SNR2_HEAD_SIZE;
        for (const SDSChannelDescriptor& d : s->descriptors)
            need += sizeof d + SDSSampleBlockSize(d.sampleFormat, d.sampleCount);
        packet.resize(static_cast<std::size_t>(std::min<std::uint64_t>(need, 0xFFFFFFFFu)));
    }
    const DWORD n = SDSBuildPacket(tag, timeStamp, in, checkPayload, packet.data(), static_cast<DWORD>(packet.size()));
    packet.resize(n);
    return packet;
}

bool SDSFindSnr2Channel(const void* payload, DWORD length, WORD channel, SDSSnr2Channel* out)
{
    if (!payload || !out || length < SDS_SNR2_HEAD_SIZE)
        return false;
    const BYTE* p = static_cast<const BYTE*>(payload);
    if (Snr2LayoutEnd(p, length) == 0)
        return false;
    const unsigned n = p[0];
    std::uint64_t offset = SDS_SNR2_HEAD_SIZE + std::uint64_t(sizeof(SDSChannelDescriptor)) * n;
    for (unsigned i = 0; i < n; ++i) {
        const auto d = Rd<SDSChannelDescriptor>(p + SDS_SNR2_HEAD_SIZE + sizeof(SDSChannelDescriptor) * i);
        if (channel == 0 || d.channelId == channel) {
            out->descriptor = d;
            out->channelCount = static_cast<WORD>(n);
            out->pingNumber = Rd<DWORD>(p + 1);
            out->soundSpeed = Rd<float>(p + 5);
            out->dataOffset = static_cast<DWORD>(offset);
            return true;
        }
        offset += SDSSampleBlockSize(d.sampleFormat, d.sampleCount);
    }
    return false;
}

void SDSMakeSyncPacket(BYTE out[22], DWORD timeStamp, DWORD referenceTime, WORD interval)
{
    SDSBuildPacket(SDS_TAG_SYNC, timeStamp, SDSSyncPayload{referenceTime, interval}, false, out,
                   SDS_HEADER_SIZE + SDS_SYNC_LENGTH);
}

std::vector<BYTE> SDSMakeNMEAPacket(DWORD timeStamp, WORD kind, std::string_view text)
{
    SDSNmeaPayload n;
    n.kind = kind;
    n.text.assign(text.substr(0, std::min<std::size_t>(text.size(), 1023)));
    return SDSBuildPacket(SDS_TAG_NMEA, timeStamp, n, false);
}
