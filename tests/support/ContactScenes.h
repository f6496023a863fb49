#pragma once
// Seabeds with objects standing on them, for trying a contact detector: a towfish running a
// straight line north over sand, rippled sand or a brighter gravel patch, its height wandering,
// over boxes of known size, height and orientation whose echoes stand out and whose shadows
// fall on the seabed behind them, with small stones, fish schools and the surface's return
// beside them. Samples hold amplitude with single-look speckle, the water column at the noise
// level, the transmit's ring-down and the seabed's first return, as in the seabed scenes. Written
// from the geometry (flat seabed, rays grazing a box's top edge), not from the program's code.
#include "support/SceneGenerator.h"
#include "support/SeabedScenes.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace contactscene {

// A box on the seabed: its centre along the line and across it (m; starboard positive), its
// size, the angle of its length off the line's direction, its height, and its echo over the
// seabed's (amplitude).
struct Box {
    double along = 0, across = 0;
    double length = 1, width = 1, angle = 0, height = 1, echo = 3;

    // The ground ranges [g0, g1) of the box on the side `starboard` at `a` metres along, false
    // where the ping does not cross it.
    bool Crossing(double a, bool starboard, double* g0, double* g1) const
    {
        const double c = std::cos(angle * scene::kPi / 180), s = std::sin(angle * scene::kPi / 180);
        // x across (starboard positive) within both slabs of the rectangle.
        double lo = -1e9, hi = 1e9;
        auto slab = [&](double along0, double coef, double half) {
            // |along0 + coef * (x - across)| <= half
            if (std::abs(coef) < 1e-12) {
                if (std::abs(along0) > half)
                    lo = 1, hi = 0;
                return;
            }
            double x0 = across + (-half - along0) / coef, x1 = across + (half - along0) / coef;
            if (x0 > x1)
                std::swap(x0, x1);
            lo = std::max(lo, x0);
            hi = std::min(hi, x1);
        };
        slab((a - this->along) * c, s, length / 2);
        slab(-(a - this->along) * s, c, width / 2);
        if (!(lo < hi))
            return false;
        if (starboard && hi > 0) {
            *g0 = std::max(lo, 0.0);
            *g1 = hi;
            return true;
        }
        if (!starboard && lo < 0) {
            *g0 = std::max(-hi, 0.0);
            *g1 = -lo;
            return true;
        }
        return false;
    }
    // The distance (m) from a point (along, across) to the box's outline; 0 inside it.
    double DistanceTo(double a, double x) const
    {
        const double c = std::cos(angle * scene::kPi / 180), s = std::sin(angle * scene::kPi / 180);
        const double da = a - along, dx = x - across;
        const double u = std::abs(da * c + dx * s) - length / 2, v = std::abs(-da * s + dx * c) - width / 2;
        return std::hypot(std::max(u, 0.0), std::max(v, 0.0));
    }
};

// A school of fish: pings [first, last) of a side, at slant ranges [from, from + thick).
struct School {
    int first = 0, last = 0;
    bool starboard = false;
    double from = 3, thick = 1;
};

// A stretch of brighter or rippled seabed: [alongFrom, alongTo) x ground [groundFrom, groundTo)
// on a side (or both).
struct Patch {
    double alongFrom = 0, alongTo = 0, groundFrom = 0, groundTo = 0;
    int side = -1;              // 0 port, 1 starboard, -1 both
    double gain = 1;            // times the sand's amplitude
    double ripple = 0;          // the ripples' share of the amplitude, a crest every `wavelength`
    double wavelength = 1.2;
    bool Holds(double a, bool starboard, double g) const
    {
        return a >= alongFrom && a < alongTo && g >= groundFrom && g < groundTo && (side < 0 || side == (starboard ? 1 : 0));
    }
};

class CContactScene {
public:
    double range = 50;          // m a side (slant)
    int samples = 4000;
    double spacing = 0.2;       // m between pings
    double pingRate = 10;
    int pings = 3000;
    double altitude = 7;
    double altitudeSwing = 0;   // m the towfish rises and sinks by, over `swingPings`
    int swingPings = 400;
    double snrDb = 20;          // the seabed over the water (power)
    double surfaceDepth = 0;    // > 0: the sea surface's return at this slant range
    int dropoutEvery = 0;       // > 0: every this many pings one hears only the water
    std::vector<Box> boxes;     // the objects
    std::vector<Box> stones;    // too small to be contacts
    std::vector<School> schools;
    std::vector<Patch> patches;
    unsigned seed = 5;
    double originLat = 52.2, originLon = 4.1;   // where the line starts, heading north

    double Along(int p) const { return p * spacing; }
    double AltitudeAt(int p) const
    {
        return altitude + altitudeSwing * std::sin(2 * scene::kPi * p / swingPings);
    }
    double LineMetres() const { return pings * spacing; }

    // The SNR2 packet of ping p (stamped at its time), drawn from the scene's random numbers in
    // ping order: call it for p = 0, 1, 2, ...
    sdsbuild::Bytes Ping(int p)
    {
        if (p == 0)
            m_rng.seed(seed);
        const double a = Along(p), h = AltitudeAt(p);
        const double noise = 40.0, bed = noise * std::pow(10.0, snrDb / 20.0);
        const double dr = range / samples;
        std::exponential_distribution<double> speckle(1.0);
        std::vector<sdsbuild::Snr2Channel> channels(2);
        for (int side = 0; side < 2; ++side) {
            const bool starboard = side == 1;
            struct Span {
                double g0, g1, s1, echo;
            };
            std::vector<Span> spans;
            for (const std::vector<Box>* all : {&boxes, &stones})
                for (const Box& b : *all) {
                    double g0, g1;
                    if (b.height < h && b.Crossing(a, starboard, &g0, &g1))
                        spans.push_back({g0, g1, g1 * h / (h - b.height), b.echo});
                }
            sdsbuild::Snr2Channel& c = channels[static_cast<std::size_t>(side)];
            c.id = starboard ? 2 : 1;
            c.frequency = 400000.f;
            c.range = static_cast<float>(range * 1000.0 / 1500.0);
            c.format = 5;
            c.flags = 1;
            c.samples.resize(static_cast<std::size_t>(samples));
            for (int i = 0; i < samples; ++i) {
                const double r = (i + 0.5) * dr;
                double power = noise * noise * (1 + 3000 * std::exp(-r / 0.08));
                const bool dropout = dropoutEvery > 0 && p % dropoutEvery == dropoutEvery - 1;
                if (r >= h && !dropout) {
                    const double g = std::sqrt(r * r - h * h);
                    double amp = bed * (0.5 + 0.5 * h / r) * (r < h + 0.3 ? 3.0 : 1.0);
                    for (const Patch& patch : patches)
                        if (patch.Holds(a, starboard, g))
                            amp *= patch.gain * (1 + patch.ripple * std::sin(2 * scene::kPi * g / patch.wavelength));
                    for (const Span& s : spans) {
                        if (g >= s.g0 && g < s.g1)
                            amp *= s.echo;
                        else if (g >= s.g1 && g < s.s1)
                            amp = 0;
                    }
                    power += amp * amp;
                }
                for (const School& s : schools)
                    if (s.starboard == starboard && p >= s.first && p < s.last && r >= s.from && r < s.from + s.thick)
                        power += 10 * bed * bed;
                if (surfaceDepth > 0 && r >= surfaceDepth && r < surfaceDepth + 0.1)
                    power += 400 * bed * bed;
                c.samples[static_cast<std::size_t>(i)] = seabed::Encode(seabed::Format::Linear16, power * speckle(m_rng));
            }
        }
        return sdsbuild::Snr2(static_cast<std::uint32_t>(p + 1), 1500.f, channels, Stamp(p));
    }

    // The whole line as a data file's stream: fixes of the towfish every second (no layback),
    // the altimeter's reading and the ping.
    sdsbuild::Bytes Build()
    {
        using namespace sdsbuild;
        Bytes all = Sync(0, 1700000000);
        auto add = [&](const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); };
        const double speed = spacing * pingRate;
        const int every = static_cast<int>(pingRate);
        for (int p = 0; p < pings; ++p) {
            if (p % every == 0) {
                double lat, lon;
                LatLon(Along(p), 0, &lat, &lon);
                add(Nav(Stamp(p), lat, lon, 0.f, 0.f, static_cast<float>(speed)));
            }
            add(Fat(Stamp(p), 2, 30.f, static_cast<float>(AltitudeAt(p))));
            add(Ping(p));
        }
        return all;
    }

    // The position of a point of the scene (m along the line, m across it, starboard positive).
    void LatLon(double along, double across, double* lat, double* lon) const
    {
        scene::Offset(originLat, originLon, across, along, lat, lon);
    }
    // The scene's frame of a position: m along and across.
    void FromLatLon(double lat, double lon, double* along, double* across) const
    {
        *along = (lat - originLat) * scene::MetresPerDegreeLat(originLat);
        *across = scene::Wrap(lon - originLon) * scene::MetresPerDegreeLon(originLat);
    }

private:
    std::uint32_t Stamp(int p) const { return static_cast<std::uint32_t>(std::lround((5.0 + p / pingRate) * 1000.0)); }
    std::mt19937 m_rng{5};
};

// Objects of 0.5 to 2.5 m high and 1 to 8 m long at every orientation, echoes 1.5 to 6 times the
// seabed's, on each side in turn along a line, their shadows ending within the range; stones too
// small beside some; schools of fish in the water and over the seabed; a gravel patch and a
// stretch of ripples; the towfish rising and sinking. `snrDb`: the seabed over the water.
inline CContactScene Survey(double snrDb, unsigned seed)
{
    CContactScene s;
    s.snrDb = snrDb;
    s.seed = seed;
    s.altitudeSwing = 1.5;
    s.surfaceDepth = 11;
    std::mt19937 rng(seed * 7919u);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int objects = 40;
    const double gap = (s.LineMetres() - 40) / objects;
    for (int k = 0; k < objects; ++k) {
        Box b;
        b.length = 1 + 7 * unit(rng);
        b.width = 0.6 + 1.4 * unit(rng);
        b.angle = 180 * unit(rng);
        b.height = 0.5 + 2.0 * unit(rng);
        b.echo = 1.5 + 4.5 * unit(rng);
        b.along = 25 + gap * k + gap * 0.2 * unit(rng);
        // Its shadow ends within the range at the towfish's lowest.
        const double lowest = s.altitude - s.altitudeSwing;
        const double farthest = 0.8 * std::sqrt(s.range * s.range - lowest * lowest) * (lowest - b.height) / lowest;
        const double nearest = 0.6 * lowest + 0.5 * std::max(b.length, b.width);
        const double g = nearest + (std::max(farthest, nearest + 4) - nearest) * unit(rng);
        b.across = k % 2 == 0 ? g : -g;
        s.boxes.push_back(b);
        // A stone too small, echoing brightly, on the other side.
        Box stone;
        stone.length = stone.width = 0.3 + 0.3 * unit(rng);
        stone.height = 0.1 + 0.15 * unit(rng);
        stone.echo = 4;
        stone.along = b.along + 5;
        stone.across = (k % 2 == 0 ? -1 : 1) * (8 + 30 * unit(rng));
        s.stones.push_back(stone);
    }
    for (int p = 300; p + 40 < s.pings; p += 500) {
        // In the water column, and mid-water far out (over the seabed in the picture).
        s.schools.push_back({p, p + 40, (p / 500) % 2 == 0, 0.5 * s.altitude, 1.0});
        s.schools.push_back({p + 150, p + 190, (p / 500) % 2 == 1, 18 + 10 * unit(rng), 1.5});
    }
    s.patches.push_back({180, 240, 12, 30, 0, 2.5, 0, 1.2});   // gravel, port
    s.patches.push_back({380, 470, 5, 45, -1, 1.0, 0.3, 1.1});  // ripples, both sides
    return s;
}

} // namespace contactscene
