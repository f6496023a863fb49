#pragma once
// Writes XTF files for tests, byte by byte from the format's published layout (file header
// of 1024 bytes with its channel table, 256-byte ping headers, 64-byte channel headers,
// navigation, attitude and notes records), independently of the program's own writer, so
// that the reader meets files as other makers' programs write them.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace xtfbuild {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
void Put(Bytes& b, std::size_t off, T v)
{
    if (b.size() < off + sizeof v)
        b.resize(off + sizeof v);
    std::memcpy(b.data() + off, &v, sizeof v);
}

inline void PutText(Bytes& b, std::size_t off, std::size_t size, const std::string& s)
{
    for (std::size_t i = 0; i < size && i < s.size(); ++i)
        b[off + i] = static_cast<std::uint8_t>(s[i]);
}

struct Channel {
    int type = 1;            // 0 sub-bottom, 1 port, 2 starboard, 3 bathymetry
    int bytesPerSample = 2;
    int sampleFormat = 3;    // 3 16-bit, 2 32-bit, 8 8-bit, 5 IEEE float, 0 by size
    std::string name = "PORT";
    float frequencyKHz = 400.f;
};

struct PingChannel {
    int number = 0;                 // into the channel table
    float slantRange = 50.f;        // m
    float timeDelay = 0.f;          // s
    std::vector<double> samples;    // near range first; written far first for port when asked
    long long countOverride = -1;   // declare another sample count than the samples given
};

struct Ping {
    double time = 0;                // seconds since 1970
    std::uint32_t number = 0;
    float halfSoundVelocity = 750.f;
    double shipLat = 0, shipLon = 0, sensorLat = 0, sensorLon = 0;
    float shipSpeed = 0, shipCourse = 0, sensorSpeed = 0;
    float layback = 0;
    float depth = 0, altitude = 0, pitch = 0, roll = 0, heading = 0, yaw = 0;
    double fixTime = 0;             // FixTimeHour..Hsecond of this time of day; 0 none
    std::uint32_t navFixMs = 0;     // NavFixMilliseconds
    std::vector<PingChannel> channels;
};

struct File {
    std::string program = "OTHERSYS";
    std::string version = "3.1";
    std::string sonar = "FISH900";
    std::string note;
    int navUnits = 3;
    std::string projection;
    std::vector<Channel> channels;
    int declaredSonarChannels = -1;   // -1: the channels given that are not bathymetry
    bool portFarFirst = true;
};

inline void PutTime(Bytes& r, std::size_t off, double t)
{
    const auto whole = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    Put<std::uint16_t>(r, off, static_cast<std::uint16_t>(tm.tm_year + 1900));
    r[off + 2] = static_cast<std::uint8_t>(tm.tm_mon + 1);
    r[off + 3] = static_cast<std::uint8_t>(tm.tm_mday);
    r[off + 4] = static_cast<std::uint8_t>(tm.tm_hour);
    r[off + 5] = static_cast<std::uint8_t>(tm.tm_min);
    r[off + 6] = static_cast<std::uint8_t>(tm.tm_sec);
}

inline Bytes Header(const File& f)
{
    const int total = static_cast<int>(f.channels.size());
    const std::size_t blocks = 1 + (total > 6 ? (total - 6 + 7) / 8 : 0);
    Bytes h(1024 * blocks, 0);
    h[0] = 123;
    h[1] = 1;
    PutText(h, 2, 8, f.program);
    PutText(h, 10, 8, f.version);
    PutText(h, 18, 16, f.sonar);
    PutText(h, 36, 64, f.note);
    Put<std::uint16_t>(h, 164, static_cast<std::uint16_t>(f.navUnits));
    int sonar = 0, bathy = 0;
    for (const Channel& c : f.channels)
        (c.type == 3 ? bathy : sonar)++;
    Put<std::uint16_t>(h, 166, static_cast<std::uint16_t>(f.declaredSonarChannels >= 0 ? f.declaredSonarChannels : sonar));
    Put<std::uint16_t>(h, 168, static_cast<std::uint16_t>(bathy));
    PutText(h, 182, 12, f.projection);
    for (int k = 0; k < total; ++k) {
        const Channel& c = f.channels[static_cast<std::size_t>(k)];
        const std::size_t o = 256 + 128 * static_cast<std::size_t>(k);
        h[o] = static_cast<std::uint8_t>(c.type);
        h[o + 1] = static_cast<std::uint8_t>(k);
        Put<std::uint16_t>(h, o + 6, static_cast<std::uint16_t>(c.bytesPerSample));
        PutText(h, o + 12, 16, c.name);
        Put<float>(h, o + 32, c.frequencyKHz);
        Put<std::uint16_t>(h, o + 72, 1);
        h[o + 74] = static_cast<std::uint8_t>(c.sampleFormat);
    }
    return h;
}

inline void PutSample(Bytes& r, std::size_t off, const Channel& c, double v)
{
    if (c.sampleFormat == 5)
        Put<float>(r, off, static_cast<float>(v));
    else if (c.bytesPerSample == 1)
        r[off] = static_cast<std::uint8_t>(v);
    else if (c.bytesPerSample == 2)
        Put<std::uint16_t>(r, off, static_cast<std::uint16_t>(v));
    else
        Put<std::uint32_t>(r, off, static_cast<std::uint32_t>(v));
}

inline Bytes PingRecord(const File& f, const Ping& p)
{
    Bytes r(256, 0);
    Put<std::uint16_t>(r, 0, 0xFACE);
    r[2] = 0;
    Put<std::uint16_t>(r, 4, static_cast<std::uint16_t>(p.channels.size()));
    // Hundredths from the time rounded as a whole, so that none reads 100.
    const long long hundredths = std::llround(p.time * 100.0);
    PutTime(r, 14, static_cast<double>(hundredths / 100));
    r[21] = static_cast<std::uint8_t>(hundredths % 100);
    Put<std::uint32_t>(r, 28, p.number);
    Put<float>(r, 32, p.halfSoundVelocity);
    Put<float>(r, 120, p.shipSpeed);
    Put<float>(r, 124, p.shipCourse);
    Put<double>(r, 128, p.shipLat);
    Put<double>(r, 136, p.shipLon);
    Put<float>(r, 152, p.sensorSpeed);
    Put<double>(r, 160, p.sensorLat);
    Put<double>(r, 168, p.sensorLon);
    Put<float>(r, 184, p.layback);
    Put<float>(r, 192, p.depth);
    Put<float>(r, 196, p.altitude);
    Put<float>(r, 204, p.pitch);
    Put<float>(r, 208, p.roll);
    Put<float>(r, 212, p.heading);
    Put<float>(r, 220, p.yaw);
    Put<std::uint32_t>(r, 232, p.navFixMs);
    if (p.fixTime > 0) {
        const long long fix = std::llround(p.fixTime * 100.0);
        Bytes day(7, 0);
        PutTime(day, 0, static_cast<double>(fix / 100));
        r[148] = day[4];
        r[149] = day[5];
        r[150] = day[6];
        r[151] = static_cast<std::uint8_t>(fix % 100);
    }
    for (const PingChannel& pc : p.channels) {
        const Channel& c = f.channels[static_cast<std::size_t>(pc.number)];
        const std::size_t o = r.size();
        r.resize(o + 64, 0);
        Put<std::uint16_t>(r, o, static_cast<std::uint16_t>(pc.number));
        Put<float>(r, o + 4, pc.slantRange);
        Put<float>(r, o + 12, pc.timeDelay);
        Put<float>(r, o + 16, 2.f * pc.slantRange / 1500.f);
        Put<std::uint16_t>(r, o + 26, static_cast<std::uint16_t>(c.frequencyKHz));
        const std::size_t n = pc.samples.size();
        Put<std::uint32_t>(r, o + 42, static_cast<std::uint32_t>(pc.countOverride >= 0 ? pc.countOverride : static_cast<long long>(n)));
        const std::size_t s = r.size();
        r.resize(s + n * static_cast<std::size_t>(c.bytesPerSample), 0);
        const bool reverse = c.type == 1 && f.portFarFirst;
        for (std::size_t i = 0; i < n; ++i)
            PutSample(r, s + i * static_cast<std::size_t>(c.bytesPerSample), c, pc.samples[reverse ? n - 1 - i : i]);
    }
    // Records are padded to a multiple of 64 bytes, the padding counted in the size.
    r.resize((r.size() + 63) / 64 * 64, 0);
    Put<std::uint32_t>(r, 10, static_cast<std::uint32_t>(r.size()));
    return r;
}

inline Bytes NavigationRecord(double time, double lat, double lon)
{
    Bytes r(64, 0);
    Put<std::uint16_t>(r, 0, 0xFACE);
    r[2] = 42;
    Put<std::uint32_t>(r, 10, 64);
    PutTime(r, 14, time);
    Put<std::uint32_t>(r, 21, static_cast<std::uint32_t>((time - static_cast<double>(static_cast<long long>(time))) * 1e6 + 0.5));
    Put<double>(r, 33, lat);
    Put<double>(r, 41, lon);
    return r;
}

inline Bytes AttitudeRecord(double time, float pitch, float roll, float heading)
{
    Bytes r(64, 0);
    Put<std::uint16_t>(r, 0, 0xFACE);
    r[2] = 3;
    Put<std::uint32_t>(r, 10, 64);
    Put<float>(r, 30, pitch);
    Put<float>(r, 34, roll);
    Put<float>(r, 50, heading);
    PutTime(r, 54, time);
    Put<std::uint16_t>(r, 61, static_cast<std::uint16_t>((time - static_cast<double>(static_cast<long long>(time))) * 1000.0 + 0.5));
    return r;
}

inline Bytes NotesRecord(double time, const std::string& text)
{
    Bytes r(256, 0);
    Put<std::uint16_t>(r, 0, 0xFACE);
    r[2] = 1;
    Put<std::uint32_t>(r, 10, 256);
    PutTime(r, 14, time);
    PutText(r, 56, 199, text);
    return r;
}

// A record of a kind the program has no use for (a raw serial line, kind 6).
inline Bytes OtherRecord(std::size_t size)
{
    Bytes r(size, 0x5A);
    Put<std::uint16_t>(r, 0, 0xFACE);
    r[2] = 6;
    r[3] = 0;
    Put<std::uint16_t>(r, 4, 0);
    Put<std::uint32_t>(r, 10, static_cast<std::uint32_t>(size));
    return r;
}

inline void Append(Bytes& to, const Bytes& b)
{
    to.insert(to.end(), b.begin(), b.end());
}

inline void Save(const std::string& path, const Bytes& b)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A seabed for channel samples: dark water column to the first return at bottomAt (a
// fraction of the range), then echoes fading with range; near range first.
inline std::vector<double> Seabed(std::size_t n, double fullScale, double bottomAt, unsigned seed)
{
    std::vector<double> v(n);
    unsigned x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        const double f = static_cast<double>(i) / static_cast<double>(n);
        const double noise = static_cast<double>((x >> 16) & 0xFF) / 255.0;
        const double level = f < bottomAt ? 0.02 * noise : (0.5 + 0.4 * noise) * (1.0 - 0.5 * f);
        v[i] = static_cast<double>(static_cast<long long>(level * fullScale));
    }
    return v;
}

// Two side-scan channels (port, starboard) of a sample size, and a file of pings over them.
inline File TwoSides(int bytesPerSample, int sampleFormat)
{
    File f;
    f.channels = {{1, bytesPerSample, sampleFormat, "PORT", 400.f}, {2, bytesPerSample, sampleFormat, "STBD", 400.f}};
    return f;
}

// A towed line along a parallel, as the tests' surveys have them: a ping every 0.2 s from
// start, numbered from first, which places it too (2e-5 degrees east a ping), port and
// starboard channels of 16-bit samples over 50 m, the towfish's own fix on every ping, 10 m
// above the seabed.
struct Line {
    double start = 1765900800.0;
    int pings = 30;
    int first = 0;
    int sampleFormat = 0;        // of the 16-bit samples: 0 by their size, 3 declared
    bool portFarFirst = true;
    std::size_t samples = 400;
    // Ping number i's samples, near range first; a seabed when not given.
    std::function<std::vector<double>(int i)> sampled{};
};

// The line's file; recordAt, when given, gets where each ping's record begins.
inline Bytes LineBytes(const Line& line, std::vector<std::size_t>* recordAt = nullptr)
{
    File f = TwoSides(2, line.sampleFormat);
    f.portFarFirst = line.portFarFirst;
    Bytes b = Header(f);
    for (int i = line.first; i < line.first + line.pings; ++i) {
        Ping p;
        p.time = line.start + 0.2 * (i - line.first);
        p.number = static_cast<std::uint32_t>(i);
        p.sensorLat = 50.0;
        p.sensorLon = -4.0 + 2e-5 * i;
        p.altitude = 10.f;
        for (int k = 0; k < 2; ++k) {
            PingChannel c;
            c.number = k;
            c.slantRange = 50.f;
            c.samples = line.sampled ? line.sampled(i) : Seabed(line.samples, 65535.0, 0.2, static_cast<unsigned>(i));
            p.channels.push_back(std::move(c));
        }
        if (recordAt)
            recordAt->push_back(b.size());
        Append(b, PingRecord(f, p));
    }
    return b;
}

inline void SaveLine(const std::string& path, const Line& line)
{
    Save(path, LineBytes(line));
}

// A folder of two lines a minute apart, a.xtf and b.xtf, the second going on from the first.
inline std::string SaveCruise(const std::string& folder, Line line)
{
    std::filesystem::create_directories(folder);
    SaveLine(folder + "/a.xtf", line);
    line.start += 60.0;
    line.first += line.pings;
    SaveLine(folder + "/b.xtf", line);
    return folder;
}

} // namespace xtfbuild
