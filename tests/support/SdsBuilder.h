/*
 * Each packet kind has a function that appends its payload fields through a chained Writer and
 * hands the bytes to Packet, which puts a 16-byte header in front: length, time stamp and tag in
 * four bytes each, two misc bytes, the payload sum at byte 14 and the header sum at byte 15. Sync
 * lays out its own header instead. Sonar payloads pass their samples through EncodeSamples. The
 * override fields let a test declare a length or count that disagrees with the bytes present, and
 * Restamp makes the sums match again after a packet was edited in place.
 */
#pragma once
// Builds SDS packets byte by byte for tests and benchmarks, independently of the
// production code: little-endian fields, payload and header checksums stamped last.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sdsbuild {

using Bytes = std::vector<std::uint8_t>;

// Appends little-endian fields.
class Writer {
public:
    // Keeps the low byte only, so 0x1FF is stored as FF; callers use this to narrow counts and
    // sample values.
    Writer& u8(std::uint32_t v) { b_.push_back(static_cast<std::uint8_t>(v)); return *this; }
    // Copies the first two bytes of v, which are its low half on a little-endian machine: 0x12345
    // becomes 45 23.
    Writer& u16(std::uint32_t v) { return raw(&v, 2); }
    Writer& u32(std::uint32_t v) { return raw(&v, 4); }
    Writer& i16(std::int32_t v) { auto x = static_cast<std::int16_t>(v); return raw(&x, 2); }
    Writer& f32(float v) { return raw(&v, 4); }
    Writer& f64(double v) { return raw(&v, 8); }
    Writer& bytes(const Bytes& v) { b_.insert(b_.end(), v.begin(), v.end()); return *this; }
    Writer& text(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); return *this; }
    Writer& zeros(std::size_t n) { b_.insert(b_.end(), n, 0); return *this; }
    const Bytes& data() const { return b_; }
    // Moves the buffer out, so the Writer is finished with after this call.
    Bytes take() { return std::move(b_); }

private:
    // The machines we run on are little-endian, as the stream is.
    Writer& raw(const void* p, std::size_t n)
    {
        const auto* c = static_cast<const std::uint8_t*>(p);
        b_.insert(b_.end(), c, c + n);
        return *this;
    }
    Bytes b_;
};

// Byte sum modulo 256: FF and 02 add up to 0x101 and give 01. No bytes give 0.
inline std::uint8_t Sum8(const std::uint8_t* p, std::size_t n)
{
    unsigned s = 0;
    for (std::size_t i = 0; i < n; ++i)
        s += p[i];
    return static_cast<std::uint8_t>(s);
}

struct HeaderOptions {
    std::uint32_t timeStamp = 0;
    std::uint8_t misc0 = 0;
    std::uint8_t misc1 = 0;
    bool checkPayload = true;     // stamp the payload sum (else byte 14 is 0)
    // Any negative value means the real payload size; 0 counts as an override and declares an
    // empty payload.
    long long lengthOverride = -1; // declare another payload length than the bytes given
};

// A whole packet: header then payload.
inline Bytes Packet(std::uint32_t tag, const Bytes& payload, const HeaderOptions& o = {})
{
    Writer w;
    std::uint32_t len = o.lengthOverride >= 0 ? static_cast<std::uint32_t>(o.lengthOverride)
                                              : static_cast<std::uint32_t>(payload.size());
    w.u32(len).u32(o.timeStamp).u32(tag).u8(o.misc0).u8(o.misc1);
    // Summed over the bytes given, even when lengthOverride declares another length.
    w.u8(o.checkPayload ? Sum8(payload.data(), payload.size()) : 0);
    w.u8(0);
    Bytes b = w.take();
    // Must follow the payload sum, because byte 14 is among the 15 bytes added here.
    b[15] = Sum8(b.data(), 15);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes Packet(std::uint32_t tag, const Bytes& payload, std::uint32_t timeStamp)
{
    HeaderOptions o;
    o.timeStamp = timeStamp;
    return Packet(tag, payload, o);
}

// Recomputes both checksums after a test changed header fields or payload bytes.
inline void Restamp(Bytes& packet, bool checkPayload = true)
{
    // The packet must already hold a whole 16-byte header. Its length field is read back as it
    // stands, not corrected to the packet's size.
    std::uint32_t len;
    std::memcpy(&len, packet.data(), 4);
    // The sum covers the declared length but stops at the packet's end: 100 declared with 10
    // payload bytes present sums those 10. With checkPayload false byte 14 keeps its old value.
    if (checkPayload && packet.size() >= 16)
        packet[14] = Sum8(packet.data() + 16, std::min<std::size_t>(len, packet.size() - 16));
    packet[15] = Sum8(packet.data(), 15);
}

// Written as little-endian numbers, so TAG_SYNC lies in the stream as 43 4E 59 53.
constexpr std::uint32_t TAG_SYNC = 0x53594E43, TAG_SNR = 0x534E5200, TAG_SNR2 = 0x32524E52,
                        TAG_NAV = 0x4E415600, TAG_NMEA = 0x4E4D4541, TAG_ORNT = 0x4F524E54,
                        TAG_FAT = 0x46415400, TAG_MAG = 0x4D414700, TAG_PT = 0x00502654,
                        TAG_TEV = 0x00544556, TAG_WYR = 0x00575952, TAG_WYQ = 0x00575951,
                        TAG_QOLT = 0x514F4C54, TAG_ZELL = 0x5A454C4C, TAG_COT1 = 0x434F5431,
                        TAG_MARK = 0x4D41524B;

// Bypasses Packet because bytes 12 to 14 hold AA here, where other packets have the misc bytes and
// payload sum. After editing one, call Restamp with checkPayload false, or byte 14 loses its AA.
// The length 6 is the four-byte reference time plus the two-byte interval.
inline Bytes Sync(std::uint32_t timeStamp, std::uint32_t referenceTime, std::uint16_t interval = 1000)
{
    Writer w;
    w.u32(6).u32(timeStamp).u32(TAG_SYNC).u8(0xAA).u8(0xAA).u8(0xAA).u8(0);
    Bytes b = w.take();
    b[15] = Sum8(b.data(), 15);
    Writer p;
    p.u32(referenceTime).u16(interval);
    b.insert(b.end(), p.data().begin(), p.data().end());
    return b;
}

// Sample values as stored: 8-bit (formats 1, 2), 12-bit (3, 4), u16 (5), s16 (6), u32 (12).
inline Bytes EncodeSamples(int format, const std::vector<long long>& v)
{
    Writer w;
    switch (format) {
    case 1: case 2:
        for (auto x : v) w.u8(static_cast<std::uint32_t>(x));
        break;
    case 3: case 4:
        // Two samples share three bytes, high bits first: 0xABC and 0xDEF become AB CD EF, and a
        // lone 0xABC becomes AB C0. Three samples thus take five bytes.
        for (std::size_t i = 0; i < v.size(); i += 2) {
            auto a = static_cast<std::uint32_t>(v[i]) & 0xFFF;
            if (i + 1 < v.size()) {
                auto b = static_cast<std::uint32_t>(v[i + 1]) & 0xFFF;
                w.u8(a >> 4).u8(((a & 0xF) << 4) | (b >> 8)).u8(b & 0xFF);
            } else {
                w.u8(a >> 4).u8((a & 0xF) << 4);  // odd last sample: two bytes
            }
        }
        break;
    case 5:
        for (auto x : v) w.u16(static_cast<std::uint32_t>(x));
        break;
    case 6:
        for (auto x : v) w.i16(static_cast<std::int32_t>(x));
        break;
    case 12:
        for (auto x : v) w.u32(static_cast<std::uint32_t>(x));
        break;
    // An unlisted format yields no sample bytes, though the payload builders still declare the
    // count of samples they were given.
    default:
        break;
    }
    return w.take();
}

struct SnrFields {
    std::uint16_t channel = 1;
    float frequency = 400000.f;
    float soundSpeed = 1500.f;
    float rangeDelay = 0.f;
    float range = 100.f;
    std::uint8_t bytesPerSample = 2;
    std::uint16_t format = 5;
    std::vector<long long> samples;
    long long countOverride = -1;  // declare another sample count than the samples given
};

// The samples follow 25 bytes of fixed fields. bytesPerSample is written as given and not derived
// from format, so a caller changing one has to set the other to match.
inline Bytes SnrPayload(const SnrFields& s)
{
    Writer w;
    w.u16(s.channel).f32(s.frequency).f32(s.soundSpeed).f32(s.rangeDelay).f32(s.range);
    w.u8(s.bytesPerSample).u16(s.format);
    w.u32(s.countOverride >= 0 ? static_cast<std::uint32_t>(s.countOverride)
                               : static_cast<std::uint32_t>(s.samples.size()));
    w.bytes(EncodeSamples(s.format, s.samples));
    return w.take();
}

inline Bytes Snr(const SnrFields& s, std::uint32_t timeStamp = 0)
{
    return Packet(TAG_SNR, SnrPayload(s), timeStamp);
}

struct Snr2Channel {
    std::uint16_t id = 1;
    std::uint16_t subChannel = 0;
    float frequency = 400000.f;
    float range = 100.f;
    float rangeDelay = 0.f;
    std::uint16_t flags = 0;
    std::uint16_t format = 5;
    std::vector<long long> samples;
    long long countOverride = -1;
};

// All channel descriptors come first, then all samples in the same channel order. The fixed part
// takes 16 bytes and each descriptor 22, so with two channels the samples begin at payload byte
// 60.
inline Bytes Snr2Payload(std::uint32_t pingNumber, float soundSpeed, const std::vector<Snr2Channel>& chans)
{
    Writer w;
    w.u8(static_cast<std::uint32_t>(chans.size())).u32(pingNumber).f32(soundSpeed).zeros(7);
    for (const auto& c : chans) {
        w.u16(c.id).u16(c.subChannel).f32(c.frequency).f32(c.range).f32(c.rangeDelay);
        w.u16(c.flags).u16(c.format);
        // The count field has 16 bits here against 32 in SnrPayload: 65536 samples would be
        // declared as 0.
        w.u16(c.countOverride >= 0 ? static_cast<std::uint32_t>(c.countOverride)
                                   : static_cast<std::uint32_t>(c.samples.size()));
    }
    for (const auto& c : chans)
        w.bytes(EncodeSamples(c.format, c.samples));
    return w.take();
}

inline Bytes Snr2(std::uint32_t pingNumber, float soundSpeed, const std::vector<Snr2Channel>& chans,
                  std::uint32_t timeStamp = 0)
{
    return Packet(TAG_SNR2, Snr2Payload(pingNumber, soundSpeed, chans), timeStamp);
}

// Course goes before heading in both the arguments and the payload; as both are floats, a swap
// compiles unnoticed.
inline Bytes Nav(std::uint32_t timeStamp, double lat, double lon, float course, float heading, float speed,
                 std::uint16_t kind = 1)
{
    Writer w;
    w.u16(kind).f64(lat).f64(lon).f32(course).f32(heading).f32(speed);
    return Packet(TAG_NAV, w.take(), timeStamp);
}

// An NMEA packet as the navigation input writes it: text with its NUL, no payload checksum.
inline Bytes Nmea(std::uint32_t timeStamp, const std::string& text, std::uint16_t kind = 1)
{
    Writer w;
    // The declared text length includes the NUL, so ten characters are declared as 11.
    w.u16(kind).u16(static_cast<std::uint32_t>(text.size() + 1)).text(text).u8(0);
    HeaderOptions o;
    o.timeStamp = timeStamp;
    o.checkPayload = false;
    return Packet(TAG_NMEA, w.take(), o);
}

// The scene generator sends kind 2 with the height above the seabed as the second value.
inline Bytes Fat(std::uint32_t timeStamp, std::uint16_t kind, float first, float second)
{
    Writer w;
    w.u16(kind).f32(first).f32(second);
    return Packet(TAG_FAT, w.take(), timeStamp);
}

inline Bytes Mag(std::uint32_t timeStamp, float x, float y, float z, std::uint16_t kind = 1)
{
    Writer w;
    w.u16(kind).f32(x).f32(y).f32(z);
    return Packet(TAG_MAG, w.take(), timeStamp);
}

inline Bytes Pt(std::uint32_t timeStamp, float pressure, float zeroOffset, float temperature,
                std::uint16_t kind = 2)
{
    Writer w;
    w.u16(kind).f32(pressure).f32(zeroOffset).f32(temperature);
    return Packet(TAG_PT, w.take(), timeStamp);
}

inline Bytes Ornt(std::uint32_t timeStamp, float roll, float pitch, float heading, std::uint16_t kind = 2)
{
    // The value for a field without a reading; it fills the three floats before roll and the one
    // after heading.
    const float nv = 99999.99f;
    Writer w;
    w.u16(kind).f32(nv).f32(nv).f32(nv).f32(roll).f32(pitch).f32(heading).f32(nv);
    return Packet(TAG_ORNT, w.take(), timeStamp);
}

// Unlike the other sensor payloads this one has no leading kind, just the eight-byte value.
inline Bytes Cot1(std::uint32_t timeStamp, double cableOut)
{
    Writer w;
    w.f64(cableOut);
    return Packet(TAG_COT1, w.take(), timeStamp);
}

// Concatenates packets into one stream.
inline Bytes Join(const std::vector<Bytes>& parts)
{
    // Packets follow one another in the order given with nothing between them; an empty part adds
    // nothing.
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace sdsbuild
