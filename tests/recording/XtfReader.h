/*
 * Parse walks a whole XTF file held in memory: it decodes the fixed 1024-byte header, then hops
 * from record to record by each one's own byte count, checking every length before reading behind
 * it. It stops at the first thing that does not fit and reports it as text in the returned File,
 * so ok has to be looked at before the pings. At, Text and AllZero do the byte access for it and
 * check no bounds themselves. ForEachPacket is separate from all this: it steps through a stream
 * of SDS packets and hands each to a callback.
 */
#pragma once
// A small XTF reader written from the format's published layout (file header, channel
// information, sonar ping header, channel headers), independent of the writer, so that the
// tests read back what another program would.
#include "data/SDSDefs.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace xtfread {

// Reads a value in the machine's own byte order, so the little-endian fields come out right only
// on a little-endian host. The caller must have made sure that off + sizeof(T) bytes are there.
template <typename T>
T At(const std::uint8_t* p, std::size_t off)
{
    T v;
    // Copied rather than cast, because fields need not be aligned: the channel header's 32-bit
    // sample count lies at offset 42.
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

// Fixed-size text: up to the first zero or the whole field.
inline std::string Text(const std::uint8_t* p, std::size_t off, std::size_t size)
{
    // A name that fills its field has no terminator, so the size bounds the scan.
    std::size_t n = 0;
    while (n < size && p[off + n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p + off), n);
}

// One 128-byte channel entry of the file header. The nine floats from byte 36 are kept as read,
// for a caller to compare with zero.
struct ChanInfo {
    int typeOfChannel, subChannelNumber, correctionFlags, uniPolar, bytesPerSample;
    std::uint32_t reserved;
    std::string name;
    float voltScale, frequency;
    float zeros[9];
    int beamsPerArray, sampleFormat;
    bool tailZero;
};

struct FileHeader {
    int fileFormat, systemType;
    std::string programName, programVersion, sonarName, note, thisFileName;
    int sonarType, navUnits, sonarChannels, bathyChannels;
    // The ranges tested take in the note at 36 and the bathymetry channel count at 168, so a
    // header with either of them set gives false.
    bool zeroedGaps;   // every byte the writer leaves alone is zero
    ChanInfo chans[6];
    bool chanZero[6];
    // The file name field as stored, with the bytes behind the terminator that thisFileName drops.
    std::uint8_t rawFileName[64];
};

struct ChanHeader {
    int channelNumber, downsampleMethod;
    float slantRange, groundRange, timeDelay, timeDuration, secondsPerPing;
    int processingFlags, frequency;
    std::uint32_t numSamples;
    int millivoltScale;
    bool zeroGaps;
    // Parse takes samples as 16-bit whatever bytesPerSample says, so files of other sample sizes
    // do not read correctly here.
    std::vector<std::uint16_t> samples;
};

// Times stay in the parts the record holds, so a caller puts them together: 12 s and 34 hundredths
// make 12 * 100 + 34 = 1234 hundredths.
struct Ping {
    int magic, headerType, subChannel, numChansToFollow;
    std::uint32_t numBytes;
    int year, month, day, hour, minute, second, hseconds, julianDay;
    std::uint32_t eventNumber, pingNumber;
    float soundVelocity, shipSpeed, shipGyro;
    double shipY, shipX;
    int shipAltitude, shipDepth;
    int fixHour, fixMinute, fixSecond, fixHsecond;
    float sensorSpeed, kp;
    double sensorY, sensorX;
    int cableOut;
    float layback, sensorDepth, sensorAltitude, sensorPitch, sensorRoll, sensorHeading, yaw;
    std::uint32_t navFixMs;
    bool zeroGaps;
    std::vector<ChanHeader> channels;
};

struct File {
    bool ok = false;
    std::string error;
    // Zeroed from the start, so a file refused as too short still has a defined header.
    FileHeader header{};
    std::vector<Ping> pings;
};

// Tests from up to but not including to; an empty range counts as zero.
inline bool AllZero(const std::uint8_t* p, std::size_t from, std::size_t to)
{
    for (std::size_t i = from; i < to; ++i)
        if (p[i])
            return false;
    return true;
}

inline File Parse(const std::string& bytes)
{
    File f;
    const auto* d = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (bytes.size() < 1024) {
        f.error = "short file header";
        return f;
    }
    FileHeader& h = f.header;
    h.fileFormat = d[0];
    h.systemType = d[1];
    h.programName = Text(d, 2, 8);
    h.programVersion = Text(d, 10, 8);
    h.sonarName = Text(d, 18, 16);
    h.note = Text(d, 36, 64);
    h.sonarType = At<std::uint16_t>(d, 34);
    h.thisFileName = Text(d, 100, 64);
    std::memcpy(h.rawFileName, d + 100, 64);
    h.navUnits = At<std::uint16_t>(d, 164);
    h.sonarChannels = At<std::uint16_t>(d, 166);
    h.bathyChannels = At<std::uint16_t>(d, 168);
    h.zeroedGaps = AllZero(d, 36, 100) && AllZero(d, 168, 256);
    // Six entries of 128 bytes from byte 256 end exactly at 1024, the size checked above.
    for (int k = 0; k < 6; ++k) {
        const std::uint8_t* c = d + 256 + 128 * k;
        ChanInfo& ci = h.chans[k];
        h.chanZero[k] = AllZero(c, 0, 128);
        ci.typeOfChannel = c[0];
        ci.subChannelNumber = c[1];
        ci.correctionFlags = At<std::uint16_t>(c, 2);
        ci.uniPolar = At<std::uint16_t>(c, 4);
        ci.bytesPerSample = At<std::uint16_t>(c, 6);
        ci.reserved = At<std::uint32_t>(c, 8);
        ci.name = Text(c, 12, 16);
        ci.voltScale = At<float>(c, 28);
        ci.frequency = At<float>(c, 32);
        for (int z = 0; z < 9; ++z)
            ci.zeros[z] = At<float>(c, 36 + 4 * z);
        ci.beamsPerArray = At<std::uint16_t>(c, 72);
        ci.sampleFormat = c[74];
        ci.tailZero = AllZero(c, 75, 128);
    }
    // Bytes 768 to 1024. A file that describes more than four channels is refused here.
    if (!AllZero(d, 256 + 128 * 4, 1024)) {
        f.error = "channel entries 4 and 5 not zero";
        return f;
    }

    std::size_t pos = 1024;
    while (pos < bytes.size()) {
        // pos is below the size here, so the subtraction cannot wrap.
        if (bytes.size() - pos < 256) {
            f.error = "short ping header";
            return f;
        }
        const std::uint8_t* p = d + pos;
        Ping g;
        g.magic = At<std::uint16_t>(p, 0);
        // Records must follow one another without a gap; there is no search for the next magic.
        // The header type is stored but not tested, so any record with this magic is decoded as a
        // ping.
        if (g.magic != 0xFACE) {
            f.error = "bad magic at " + std::to_string(pos);
            return f;
        }
        g.headerType = p[2];
        g.subChannel = p[3];
        g.numChansToFollow = At<std::uint16_t>(p, 4);
        g.numBytes = At<std::uint32_t>(p, 10);
        g.year = At<std::uint16_t>(p, 14);
        g.month = p[16];
        g.day = p[17];
        g.hour = p[18];
        g.minute = p[19];
        g.second = p[20];
        g.hseconds = p[21];
        g.julianDay = At<std::uint16_t>(p, 22);
        g.eventNumber = At<std::uint32_t>(p, 24);
        g.pingNumber = At<std::uint32_t>(p, 28);
        g.soundVelocity = At<float>(p, 32);
        g.shipSpeed = At<float>(p, 120);
        g.shipGyro = At<float>(p, 124);
        g.shipY = At<double>(p, 128);
        g.shipX = At<double>(p, 136);
        g.shipAltitude = At<std::uint16_t>(p, 144);
        g.shipDepth = At<std::uint16_t>(p, 146);
        g.fixHour = p[148];
        g.fixMinute = p[149];
        g.fixSecond = p[150];
        g.fixHsecond = p[151];
        g.sensorSpeed = At<float>(p, 152);
        g.kp = At<float>(p, 156);
        g.sensorY = At<double>(p, 160);
        g.sensorX = At<double>(p, 168);
        g.cableOut = At<std::uint16_t>(p, 182);
        g.layback = At<float>(p, 184);
        g.sensorDepth = At<float>(p, 192);
        g.sensorAltitude = At<float>(p, 196);
        g.sensorPitch = At<float>(p, 204);
        g.sensorRoll = At<float>(p, 208);
        g.sensorHeading = At<float>(p, 212);
        g.yaw = At<float>(p, 220);
        g.navFixMs = At<std::uint32_t>(p, 232);
        // These ranges fill the spaces between the fields read above, as 188 to 192 does between
        // layback and sensorDepth. A field newly written into one turns the flag false until the
        // range is cut.
        g.zeroGaps = AllZero(p, 6, 10) && AllZero(p, 36, 120) && AllZero(p, 176, 182) &&
                     AllZero(p, 188, 192) && AllZero(p, 200, 204) && AllZero(p, 216, 220) &&
                     AllZero(p, 224, 232) && AllZero(p, 236, 256);
        // The lower limit also keeps the loop moving: a count of 0 would leave pos where it is for
        // ever.
        if (g.numBytes < 256 || bytes.size() - pos < g.numBytes) {
            f.error = "record length beyond the file at " + std::to_string(pos);
            return f;
        }
        std::size_t cpos = 256;
        for (int c = 0; c < g.numChansToFollow; ++c) {
            if (cpos + 64 > g.numBytes) {
                f.error = "channel header beyond the record";
                return f;
            }
            const std::uint8_t* q = p + cpos;
            ChanHeader ch;
            ch.channelNumber = At<std::uint16_t>(q, 0);
            ch.downsampleMethod = At<std::uint16_t>(q, 2);
            ch.slantRange = At<float>(q, 4);
            ch.groundRange = At<float>(q, 8);
            ch.timeDelay = At<float>(q, 12);
            ch.timeDuration = At<float>(q, 16);
            ch.secondsPerPing = At<float>(q, 20);
            ch.processingFlags = At<std::uint16_t>(q, 24);
            ch.frequency = At<std::uint16_t>(q, 26);
            ch.numSamples = At<std::uint32_t>(q, 42);
            ch.millivoltScale = At<std::uint16_t>(q, 46);
            ch.zeroGaps = AllZero(q, 28, 42) && AllZero(q, 48, 64);
            cpos += 64;
            // The 2ull makes the sum 64-bit, so a huge sample count cannot wrap round and pass the
            // check.
            if (cpos + 2ull * ch.numSamples > g.numBytes) {
                f.error = "samples beyond the record";
                return f;
            }
            ch.samples.resize(ch.numSamples);
            std::memcpy(ch.samples.data(), p + cpos, 2ull * ch.numSamples);
            cpos += 2ull * ch.numSamples;
            g.channels.push_back(std::move(ch));
        }
        // The channels must fill the record exactly, padding included in none: two channels of 300
        // samples need 256 + 2 * (64 + 600) = 1584 bytes.
        if (cpos != g.numBytes) {
            f.error = "record length " + std::to_string(g.numBytes) + " but channels end at " + std::to_string(cpos);
            return f;
        }
        pos += g.numBytes;
        f.pings.push_back(std::move(g));
    }
    // Reached only when the last record ends at the file's end. After an error ok stays false,
    // while pings keeps those decoded before it.
    f.ok = true;
    return f;
}

// Each whole packet of a data file the conversion of XTF made, aligned as the reader's buffers
// are, until each says stop.
inline void ForEachPacket(const std::string& bytes, const std::function<bool(const SDSHeader&)>& each)
{
    // 64-bit words give the 8-byte alignment that the cast to SDSHeader below relies on. The
    // buffer is reused, so a callback must not keep the reference it is given.
    std::vector<std::uint64_t> packet;
    for (std::size_t at = 0; at + SDS_HEADER_SIZE <= bytes.size();) {
        SDSHeader head;
        std::memcpy(&head, bytes.data() + at, sizeof head);
        // The header's length counts the payload alone.
        const std::size_t size = SDS_HEADER_SIZE + head.length;
        // A packet cut off at the end is dropped without a word, and the walk ends.
        if (at + size > bytes.size())
            return;
        // Rounded up to whole words: 21 bytes take (21 + 7) / 8 = 3 words, the last 3 bytes zero.
        packet.assign((size + 7) / 8, 0);
        std::memcpy(packet.data(), bytes.data() + at, size);
        if (!each(*reinterpret_cast<const SDSHeader*>(packet.data())))
            return;
        at += size;
    }
}

} // namespace xtfread
