#pragma once
// What a position receiver and the logger under it write: the receiver makes a fix at its
// rate, scattered about where the vessel truly is, and may stall (repeating its last fix for
// a while), stop (repeating it to the end), change source (every fix after a time stepped
// aside) or lie for a stretch and come back; the logger writes the newest fix on each of its
// records (each ping), repeating it until the next. The vessel's path is given in metres on
// a plane about the start, so that a test knows the truth from first principles.
#include "support/SdsBuilder.h"

#include <cmath>
#include <functional>
#include <random>
#include <vector>

namespace receiverlog {

constexpr double kPi = 3.14159265358979323846;

// Metres east and north of the start at t seconds.
using Path = std::function<void(double t, double* east, double* north)>;

// Along a heading (degrees true) at a speed.
inline Path Straight(double speed, double heading)
{
    const double h = heading * kPi / 180;
    return [=](double t, double* east, double* north) {
        *east = speed * t * std::sin(h);
        *north = speed * t * std::cos(h);
    };
}

// North for `leg` seconds, a half circle of `radius` to starboard, and back south.
inline Path UTurn(double speed, double leg, double radius)
{
    return [=](double t, double* east, double* north) {
        const double turn = kPi * radius / speed;
        if (t < leg) {
            *east = 0;
            *north = speed * t;
        } else if (t < leg + turn) {
            const double a = (t - leg) * speed / radius;
            *east = radius * (1 - std::cos(a));
            *north = speed * leg + radius * std::sin(a);
        } else {
            *east = 2 * radius;
            *north = speed * leg - speed * (t - leg - turn);
        }
    };
}

struct Receiver {
    double fixRate = 1;     // new fixes a second
    double scatter = 0;     // metres, one axis, one standard deviation
    unsigned seed = 7;
    // What goes wrong, in seconds from the start (negative: nothing).
    double stallFrom = -1, stallSeconds = 0;            // the last fix repeated, then right again
    double stopFrom = -1;                               // the last fix repeated to the end
    double stepFrom = -1, stepEast = 0;                 // from then on every fix moved east
    double offFrom = -1, offSeconds = 0, offEast = 0;   // a stretch moved east, then right again
};

struct Record {
    double time = 0;
    double latitude = 0, longitude = 0;
    bool fresh = false;   // a new fix, not a repeat
};

// Metres a degree of latitude and of longitude about the start (the flat-earth scale the
// program measures with; a few hundred metres from the start the two agree to millimetres).
constexpr double kMetresPerDegree = 111240.0;

inline void Place(double lat0, double lon0, double east, double north, double* lat, double* lon)
{
    *lat = lat0 + north / kMetresPerDegree;
    *lon = lon0 + east / (kMetresPerDegree * std::cos(lat0 * kPi / 180));
}

// Metres east and north of the start of a position.
inline void Metres(double lat0, double lon0, double lat, double lon, double* east, double* north)
{
    *north = (lat - lat0) * kMetresPerDegree;
    *east = (lon - lon0) * kMetresPerDegree * std::cos(lat0 * kPi / 180);
}

// The records over `seconds`, recordRate a second, each holding the newest fix (a receiver
// alone repeats its fix through a dropout at its own rate).
inline std::vector<Record> Log(const Receiver& r, const Path& path, double seconds, double recordRate,
                               double lat0 = 52.0, double lon0 = 4.0)
{
    std::mt19937 random(r.seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const auto in = [](double t, double from, double length) { return from >= 0 && t >= from - 1e-9 && t < from + length - 1e-9; };
    std::vector<Record> out;
    Record last;
    bool any = false;
    const int fixes = static_cast<int>(std::lround(seconds * r.fixRate));
    const int records = static_cast<int>(std::lround(seconds * recordRate));
    int nextFix = 0;
    for (int k = 0; k < records; ++k) {
        const double time = k / recordRate;
        bool fresh = false;
        // The receiver's fixes up to the record's time; the newest is written.
        while (nextFix < fixes && nextFix / r.fixRate <= time + 1e-9) {
            const double t = nextFix / r.fixRate;
            ++nextFix;
            const double dx = noise(random) * r.scatter, dy = noise(random) * r.scatter;
            if (any && (in(t, r.stallFrom, r.stallSeconds) || (r.stopFrom >= 0 && t >= r.stopFrom - 1e-9)))
                continue;
            double east, north;
            path(t, &east, &north);
            east += dx + (r.stepFrom >= 0 && t >= r.stepFrom - 1e-9 ? r.stepEast : 0) +
                    (in(t, r.offFrom, r.offSeconds) ? r.offEast : 0);
            north += dy;
            Place(lat0, lon0, east, north, &last.latitude, &last.longitude);
            any = fresh = true;
        }
        if (!any)
            continue;
        last.time = time;
        last.fresh = fresh;
        out.push_back(last);
    }
    return out;
}

// The course (degrees true) the path makes good at t.
inline double Course(const Path& path, double t)
{
    double e0, n0, e1, n1;
    path(t - 0.05, &e0, &n0);
    path(t + 0.05, &e1, &n1);
    const double c = std::atan2(e1 - e0, n1 - n0) * 180 / kPi;
    return c < 0 ? c + 360 : c;
}

// An SDS stream of the records as NAV packets (at their times) and pings at pingRate over
// `seconds`, each side 40 m of flat seabed; times from 22:13:20.
inline sdsbuild::Bytes Survey(const std::vector<Record>& records, const Path& path, double seconds, double pingRate)
{
    using namespace sdsbuild;
    Bytes all = Sync(0, 1700000000);
    const auto add = [&](const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); };
    const auto stamp = [](double t) { return static_cast<std::uint32_t>(std::lround((t + 1) * 1000.0)); };
    std::size_t next = 0;
    const int pings = static_cast<int>(std::lround(seconds * pingRate));
    for (int p = 0; p < pings; ++p) {
        const double t = p / pingRate;
        for (; next < records.size() && records[next].time <= t + 1e-9; ++next) {
            const Record& r = records[next];
            const auto course = static_cast<float>(Course(path, r.time));
            add(Nav(stamp(r.time), r.latitude, r.longitude, course, course, 2.f));
        }
        add(Fat(stamp(t), 2, 30.f, 5.f));
        std::vector<Snr2Channel> channels(2);
        for (int side = 0; side < 2; ++side) {
            Snr2Channel& c = channels[static_cast<std::size_t>(side)];
            c.id = side == 0 ? 1 : 2;
            c.range = static_cast<float>(40 * 1000.0 / 1500.0);
            c.format = 1;
            c.samples.assign(200, 20);
        }
        add(Snr2(static_cast<std::uint32_t>(p + 1), 1500.f, channels, stamp(t)));
    }
    return all;
}

} // namespace receiverlog
