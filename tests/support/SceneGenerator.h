#pragma once
// A seabed of point reflectors surveyed along straight lines, written as an SDS stream: NAV
// fixes of the boat, altitude packets and SNR2 pings whose samples hold an echo wherever a
// reflector lies abeam of the ping. It knows the geometry from first principles (a local
// east/north plane on the WGS 84 ellipsoid around each ping, slant range from ground range and
// altitude), not from the program's code, so that a mosaic can be checked against it.
#include "recording/DataManager.h"
#include "platform/Wnd.h"
#include "support/SdsBuilder.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <functional>
#include <thread>
#include <vector>

namespace scene {

constexpr double kPi = 3.14159265358979323846;
// What a sensor field holds when it has no reading.
constexpr float kNoReading = 99999.99f;
// The water column's faint echo, well below the seabed's.
constexpr int kWaterEcho = 2;

// Metres per degree of latitude and of longitude at a latitude (WGS 84).
inline double MetresPerDegreeLat(double lat)
{
    const double p = lat * kPi / 180;
    return 111132.954 - 559.822 * std::cos(2 * p) + 1.175 * std::cos(4 * p);
}
inline double MetresPerDegreeLon(double lat)
{
    const double p = lat * kPi / 180;
    return 111412.84 * std::cos(p) - 93.5 * std::cos(3 * p);
}
inline double Wrap(double lon)
{
    while (lon > 180)
        lon -= 360;
    while (lon < -180)
        lon += 360;
    return lon;
}
// The position moved east and north by metres.
inline void Offset(double lat, double lon, double east, double north, double* outLat, double* outLon)
{
    *outLat = lat + north / MetresPerDegreeLat(lat);
    *outLon = Wrap(lon + east / MetresPerDegreeLon(lat));
}

struct Reflector {
    double lat, lon;
};

struct Line {
    double lat, lon;        // where the line starts
    double heading;         // degrees true
    double speed;           // m/s
    double seconds;         // pinging time
};

// A fix that lies: at fix number `fix` of line `line` the position is moved east by metres.
struct BadFix {
    int line;
    int fix;
    double east;
};

// A receiver lying for a while: the fixes of line `line` from `from` seconds of its fixes on,
// for `seconds`, moved east by metres (they agree with one another, as a receiver settling
// far off or locked to a wrong solution gives them).
struct WrongStretch {
    int line;
    double from, seconds;
    double east;
};

class CScene {
public:
    double range = 60;         // metres a side
    int samples = 1200;        // a side
    double altitude = 8;       // metres; 0 sends none
    double pingRate = 10;      // pings a second
    double fixRate = 1;        // fixes a second
    bool navigation = true;
    bool sonarHeading = false; // an orientation packet with the true heading before each ping
    int background = 20;       // the seabed's echo
    bool waterColumn = false;  // nearer than the altitude only the water's faint echo
    int altimeterPings = -1;   // pings of a line after which the altimeter reads no value; -1: never
    double crab = 0;           // degrees the towfish's own heading lies off its course
    // The NAV heading tells the towfish's own heading, as a gyro's does; else it is the course.
    bool crabInNavHeading = false;
    bool navHeading = true;    // false: NAV packets without a heading, the course alone
    double slope = 0;          // metres the seabed deepens under the towfish per metre along a line
    double rangeDelay = 0;     // metres before each side's first sample
    std::vector<Reflector> reflectors;
    std::vector<Line> lines;
    std::vector<BadFix> badFixes;
    std::vector<WrongStretch> wrongStretches;
    // The receiver's scatter: metres, one standard deviation on each axis, each fix drawn apart
    // (a fixed seed: every build of the scene is the same).
    double scatter = 0;

    // The boat (and towfish: no layback) on a line at t seconds from its start.
    static void At(const Line& l, double t, double* lat, double* lon)
    {
        const double h = l.heading * kPi / 180, d = l.speed * t;
        Offset(l.lat, l.lon, d * std::sin(h), d * std::cos(h), lat, lon);
    }

    // The reflector as a ping at lat, lon heading h sees it: metres along and across
    // (starboard positive).
    static void Relative(const Reflector& r, double lat, double lon, double heading, double* along, double* across)
    {
        const double east = Wrap(r.lon - lon) * MetresPerDegreeLon(lat);
        const double north = (r.lat - lat) * MetresPerDegreeLat(lat);
        const double h = heading * kPi / 180;
        *along = north * std::cos(h) + east * std::sin(h);
        *across = east * std::cos(h) - north * std::sin(h);
    }

    sdsbuild::Bytes Build() const
    {
        using namespace sdsbuild;
        Bytes all = Sync(0, 1700000000);
        auto add = [&](const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); };
        auto navHeadingOf = [&](const Line& l) {
            return navHeading ? static_cast<float>(l.heading + (crabInNavHeading ? crab : 0.0)) : kNoReading;
        };
        // Fixes run a little beyond the pings, as a boat goes on past its line.
        const double lead = 3.0;
        double start = lead + 1.0;   // seconds; each line after a pause
        std::uint32_t ping = 1;
        std::mt19937 random(20261217);
        std::normal_distribution<double> noise(0.0, 1.0);
        // Where the receiver says the boat is, at its fix f of line li.
        auto received = [&](std::size_t li, int f, double* lat, double* lon) {
            for (const BadFix& b : badFixes)
                if (b.line == static_cast<int>(li) && b.fix == f)
                    Offset(*lat, *lon, b.east, 0, lat, lon);
            for (const WrongStretch& w : wrongStretches)
                if (w.line == static_cast<int>(li) && f / fixRate >= w.from - 1e-9 &&
                    f / fixRate < w.from + w.seconds - 1e-9)
                    Offset(*lat, *lon, w.east, 0, lat, lon);
            if (scatter > 0) {
                const double east = noise(random) * scatter, north = noise(random) * scatter;
                Offset(*lat, *lon, east, north, lat, lon);
            }
        };
        for (std::size_t li = 0; li < lines.size(); ++li) {
            const Line& l = lines[li];
            const double spacing = l.speed / pingRate;
            const int fixes = static_cast<int>((l.seconds + 2 * lead) * fixRate) + 1;
            const int pings = static_cast<int>(l.seconds * pingRate);
            int f = 0;
            auto fixTime = [&](int k) { return start - lead + k / fixRate; };
            for (int p = 0; p < pings; ++p) {
                const double t = p / pingRate;
                while (navigation && f < fixes && fixTime(f) <= start + t) {
                    double lat, lon;
                    At(l, fixTime(f) - start, &lat, &lon);
                    received(li, f, &lat, &lon);
                    add(Nav(Stamp(fixTime(f)), lat, lon, static_cast<float>(l.heading), navHeadingOf(l),
                            static_cast<float>(l.speed)));
                    ++f;
                }
                const std::uint32_t stamp = Stamp(start + t);
                const double height = altitude + slope * l.speed * t;
                if (altitude > 0)
                    add(Fat(stamp, 2, 30.f,
                            altimeterPings < 0 || p < altimeterPings ? static_cast<float>(height) : kNoReading));
                if (sonarHeading)
                    add(Ornt(stamp, 0.f, 0.f, static_cast<float>(l.heading + crab)));
                double lat, lon;
                At(l, t, &lat, &lon);
                std::vector<Snr2Channel> channels(2);
                for (int side = 0; side < 2; ++side) {
                    Snr2Channel& c = channels[static_cast<std::size_t>(side)];
                    c.id = side == 0 ? 1 : 2;
                    c.frequency = 400000.f;
                    c.range = static_cast<float>(range * 1000.0 / 1500.0);
                    c.rangeDelay = static_cast<float>(rangeDelay * 1000.0 / 1500.0);
                    c.format = 1;
                    c.flags = 0;
                    c.samples.assign(static_cast<std::size_t>(samples), background);
                    if (waterColumn) {
                        // The seabed's first return is straight below, at the altitude.
                        const auto bottom = std::min<std::size_t>(
                            static_cast<std::size_t>(std::max(0.0, std::ceil((height - rangeDelay) / range * samples))),
                            c.samples.size());
                        std::fill_n(c.samples.begin(), bottom, kWaterEcho);
                    }
                }
                for (const Reflector& r : reflectors) {
                    double along, across;
                    Relative(r, lat, lon, l.heading + crab, &along, &across);
                    // Heard by the ping nearest abeam of it.
                    if (!(along >= -spacing / 2 && along < spacing / 2))
                        continue;
                    const double slant = std::sqrt(across * across + height * height);
                    const int i = static_cast<int>(std::floor((slant - rangeDelay) / range * samples));
                    if (i >= 0 && i < samples)
                        channels[across > 0 ? 1 : 0].samples[static_cast<std::size_t>(i)] = 255;
                }
                add(Snr2(ping++, 1500.f, channels, stamp));
            }
            while (navigation && f < fixes) {
                double lat, lon;
                At(l, fixTime(f) - start, &lat, &lon);
                received(li, f, &lat, &lon);
                add(Nav(Stamp(fixTime(f)), lat, lon, static_cast<float>(l.heading), navHeadingOf(l),
                        static_cast<float>(l.speed)));
                ++f;
            }
            start += l.seconds + 2 * lead + 10.0;
        }
        return all;
    }

    // Writes the stream and opens it in dm; true once every ping is an element.
    bool Open(CDataManager& dm, const std::filesystem::path& file) const
    {
        int pings = 0;
        for (const Line& l : lines)
            pings += static_cast<int>(l.seconds * pingRate);
        return OpenStream(dm, file, Build(), pings);
    }

    // Writes a stream and opens it in dm; true once it has as many pings as elements.
    static bool OpenStream(CDataManager& dm, const std::filesystem::path& file, const sdsbuild::Bytes& b, int pings)
    {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
        if (!dm.OpenStreamFile(file.string()))
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(dm.GetSonarElementCount() >= pings && dm.IsReaderCaughtUp())) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    static std::uint32_t Stamp(double seconds) { return static_cast<std::uint32_t>(std::lround(seconds * 1000.0)); }
};

// One straight line north-east at 2.5 m/s from 52.1 N 4.3 E, the towfish 6 m above the seabed.
inline CScene NorthEastLine(double seconds, bool navigation = true)
{
    CScene s;
    s.navigation = navigation;
    s.altitude = 6;
    Line l{};
    l.lat = 52.1;
    l.lon = 4.3;
    l.heading = 45;
    l.speed = 2.5;
    l.seconds = seconds;
    s.lines.push_back(l);
    return s;
}

} // namespace scene
