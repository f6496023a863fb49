#pragma once
// Side-scan pings of known seabeds, for trying a bottom tracker: a towfish at a known altitude
// over a flat, sloping or rough seabed, with the transmit ring-down, speckle, a surface return,
// targets and schools of fish in the water column, dropouts and gain changes as chosen, the
// samples holding amplitude or power. Each ping comes with where its seabed begins on each side. Written from the geometry of a towed side-scan, not from the
// program's simulator.
#include "support/SdsBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace seabed {

// How the samples travel (SNR2 channel descriptor: format and flags).
enum class Format { Log8, Log16, Linear16, Linear32 };

inline const char* FormatName(Format f)
{
    switch (f) {
    case Format::Log8: return "8-bit log";
    case Format::Log16: return "16-bit log";
    case Format::Linear16: return "16-bit linear";
    default: return "32-bit linear";
    }
}

struct Scene {
    std::string name;
    int pings = 200;
    int samples = 2000;
    double rangeMetres = 50;     // per side
    double delayMetres = 0;
    double altitude = 10;        // m above the seabed below the fish
    double slopeDegrees = 0;     // across track, rising to starboard
    double roughness = 0;        // fraction of the altitude the seabed wanders by
    double fishDepth = 0;        // > 0: a surface return at this slant range
    int targetsPerPing = 0;      // in the water column
    double dropouts = 0;         // fraction of pings with no seabed in them
    double snrDb = 20;           // seabed over the water column's noise
    bool gainStep = false;       // the sonar's gain rises by 20 dB half way
    bool geometryChanges = false;// range and sample count change every 25 pings
    bool portOnly = false;       // a single-sided sonar
    Format format = Format::Linear16;
    unsigned seed = 1;
    // The samples hold power, not amplitude: linear formats then carry single-look speckle's
    // long tail as it is (log formats hold the level in dB either way).
    bool powerSamples = false;
    // > 0: the seabed's first return holds three times its level for this many metres, then
    // falls off gently with range; else it decays over 2 % of its range.
    double firstReturnMetres = 0;
    // > 0: a school of fish begins every this many pings, on each side in turn, in the water
    // column, ten times the seabed's level; it lasts schoolPings and is schoolMetres thick.
    int schoolEvery = 0;
    int schoolPings = 20;
    double schoolMetres = 1.0;
    // The seabed rolls as a real one does: the altitude wanders by `roughness` of it over
    // hundreds of pings, centimetres from ping to ping, both sides seeing one seabed but for a
    // slope across the track that itself turns slowly by up to this many degrees either way.
    // Else a rough seabed jumps apart on the two sides from ping to ping.
    bool rolling = false;
    double rollDegrees = 4;
    // > 0: a soft seabed, or one sloping up to face the sonar, with no first return: it grows
    // brighter with range, this many dB over its onset's level from twice the onset's range on.
    double brighterFarOutDb = 0;
    // > 0: the seabed falls away along the track and rises again over climbPings pings, this
    // steep most of the way, the fish moving pingMetres a ping.
    double climbDegrees = 0;
    double pingMetres = 0.2;
    int climbPings = 200;
};

struct Ping {
    sdsbuild::Bytes packet;
    // Per side, port then starboard: the first sample of the seabed, or -1 for none.
    int truth[2] = {-1, -1};
    double truthSlant[2] = {0, 0};
    double metresPerSample[2] = {0, 0};
    bool present[2] = {true, true};
};

// Power to the stored value of a format: log formats hold 10 log10 of it over 96 dB of range,
// linear ones the amplitude scaled, or the power scaled when the samples hold power.
inline long long Encode(Format f, double power, bool powerSamples = false)
{
    const double db = power > 0 ? 10 * std::log10(power) : -1e9;
    const double a = std::sqrt(power);
    switch (f) {
    case Format::Log8: return std::clamp<long long>(std::llround(db * 2.55), 0, 255);
    case Format::Log16: return std::clamp<long long>(std::llround(db * 400.0), 0, 65535);
    case Format::Linear16: return std::clamp<long long>(std::llround(powerSamples ? power / 40.0 : a * 4.0), 0, 65535);
    default: return std::clamp<long long>(std::llround(powerSamples ? power * 500.0 : a * 20000.0), 0, 4294967295LL);
    }
}

class Generator {
public:
    explicit Generator(const Scene& s) : m_scene(s), m_rng(s.seed) {}

    Ping Next()
    {
        const Scene& s = m_scene;
        Ping out;
        const int index = m_index++;
        int n = s.samples;
        double range = s.rangeMetres;
        if (s.geometryChanges && (index / 25) % 2 == 1) {
            n = s.samples * 3 / 2;
            range = s.rangeMetres * 1.5;
        }
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        // The seabed wanders slowly along the track when rough.
        m_wander = 0.9 * m_wander + 0.1 * (unit(m_rng) * 2 - 1);
        double h = s.altitude * (1 + s.roughness * (std::sin(index * 0.07) + m_wander));
        double degrees = s.slopeDegrees;
        if (s.rolling) {
            if (index == 0)
                for (double& phase : m_phases)
                    phase = unit(m_rng) * 2 * M_PI;
            // Swells of a few hundred pings, the steepest moving the seabed under 0.3 % of the
            // altitude a ping.
            const double swell = 0.5 * std::sin(index * 2 * M_PI / 170 + m_phases[0]) +
                                 0.3 * std::sin(index * 2 * M_PI / 430 + m_phases[1]) +
                                 0.2 * std::sin(index * 2 * M_PI / 90 + m_phases[2]);
            h = s.altitude * (1 + s.roughness * swell);
            degrees += s.rollDegrees * std::sin(index * 2 * M_PI / 260 + m_phases[3]);
        }
        if (s.climbDegrees > 0) {
            // At its steepest most of the way, turning over a few tens of pings.
            const double turning = std::clamp(3 * std::sin(index * 2 * M_PI / s.climbPings), -1.0, 1.0);
            m_climb += s.pingMetres * std::tan(s.climbDegrees * M_PI / 180.0) * turning;
            h += m_climb;
        }
        const bool dropout = s.dropouts > 0 && unit(m_rng) < s.dropouts;
        const bool silent = dropout && (index % 2 == 0);  // nothing at all came back
        const double theta = std::abs(degrees) * M_PI / 180.0;
        // The nearest seabed: straight below on the falling side, across the slope on the rising
        // one (starboard where the seabed rises to starboard).
        const bool portRises = degrees < 0;
        const double first[2] = {portRises ? h * std::cos(theta) : h, portRises ? h : h * std::cos(theta)};
        const double gain = s.gainStep && index >= s.pings / 2 ? 10.0 : 1.0;
        const double noise = 40.0;                       // amplitude of the water column
        const double bed = noise * std::pow(10.0, s.snrDb / 20.0);
        // A school starts: its side, and its range as a fraction of the altitude.
        if (s.schoolEvery > 0 && index % s.schoolEvery == s.schoolEvery / 2) {
            m_schoolSide = (index / s.schoolEvery) % 2;
            m_schoolAt = 0.3 + 0.4 * unit(m_rng);
            m_schoolLeft = s.schoolPings;
        }
        const bool school = m_schoolLeft > 0;
        m_schoolLeft = std::max(0, m_schoolLeft - 1);
        std::vector<sdsbuild::Snr2Channel> channels;
        for (int side = 0; side < 2; ++side) {
            if (side == 1 && s.portOnly) {
                out.present[1] = false;
                continue;
            }
            const double dr = range / n;
            out.metresPerSample[side] = dr;
            // A little of the rough seabed's own relief on each side.
            const double bump = s.roughness > 0 && !s.rolling ? h * s.roughness * 0.3 * (unit(m_rng) * 2 - 1) : 0.0;
            const double onset = std::max(first[side] + bump, s.delayMetres);
            const bool seabed = !dropout && onset < s.delayMetres + range;
            if (seabed) {
                out.truth[side] = static_cast<int>(std::ceil((onset - s.delayMetres) / dr));
                out.truthSlant[side] = onset;
                if (out.truth[side] >= n)
                    out.truth[side] = -1;
            }
            struct Spot {
                double at, length, amplitude;
            };
            std::vector<Spot> spots;
            if (!dropout && s.fishDepth > 0 && s.fishDepth < onset)
                spots.push_back({s.fishDepth, std::max(2 * dr, 0.08), bed * 20});
            // A school swims on whether or not the seabed is in range.
            if (school && side == m_schoolSide && !silent)
                spots.push_back({m_schoolAt * s.altitude, s.schoolMetres, bed * std::sqrt(10.0)});
            for (int t = 0; t < s.targetsPerPing && !dropout; ++t) {
                const double at = 1.0 + unit(m_rng) * std::max(0.0, onset - 2.0);
                spots.push_back({at, std::max(2 * dr, range * 0.006), bed * 8});
            }
            sdsbuild::Snr2Channel c;
            c.id = side == 0 ? 1 : 2;
            c.frequency = 400000.f;
            c.range = static_cast<float>(range / 1500.0 * 1000.0);
            c.rangeDelay = static_cast<float>(s.delayMetres / 1500.0 * 1000.0);
            switch (s.format) {
            case Format::Log8: c.format = 2; c.flags = 2; break;
            case Format::Log16: c.format = 5; c.flags = 2; break;
            case Format::Linear16: c.format = 5; c.flags = 1; break;
            case Format::Linear32: c.format = 12; c.flags = 1; break;
            }
            c.samples.resize(static_cast<std::size_t>(n));
            std::exponential_distribution<double> speckle(1.0);
            for (int i = 0; i < n; ++i) {
                const double r = s.delayMetres + (i + 0.5) * dr;
                double power = 0;
                if (!silent) {
                    power = noise * noise;
                    // The transmit and its ring-down.
                    power += noise * noise * 3000 * std::exp(-r / 0.08);
                    if (seabed && r >= onset && s.brighterFarOutDb > 0)
                        power += bed * bed * std::pow(10.0, s.brighterFarOutDb * std::min(1.0, (r - onset) / onset) / 10);
                    else if (seabed && r >= onset && s.firstReturnMetres > 0)
                        power += bed * bed * (0.5 + 0.5 * onset / r) * (r < onset + s.firstReturnMetres ? 3.0 : 1.0);
                    else if (seabed && r >= onset)
                        power += bed * bed * (0.5 + 0.5 * onset / r) * (1 + 2.0 * std::exp(-(r - onset) / (0.02 * onset)));
                    for (const Spot& sp : spots)
                        if (r >= sp.at && r < sp.at + sp.length)
                            power += sp.amplitude * sp.amplitude;
                    power *= speckle(m_rng);
                }
                c.samples[static_cast<std::size_t>(i)] = Encode(s.format, power * gain * gain, s.powerSamples);
            }
            channels.push_back(std::move(c));
        }
        out.packet = sdsbuild::Snr2(static_cast<std::uint32_t>(index + 1), 1500.f, channels,
                                    static_cast<std::uint32_t>(index * 100));
        return out;
    }

private:
    Scene m_scene;
    std::mt19937 m_rng;
    int m_index = 0;
    double m_wander = 0;
    int m_schoolSide = 0;
    double m_schoolAt = 0;
    int m_schoolLeft = 0;
    double m_phases[4] = {};
    double m_climb = 0;
};

// A scene of a table, with the least share of side picks near the seabed and of pings whose
// altitude is right that the tracker reaches on it (0: not asserted), and the seed of its first
// sample format.
struct Row {
    Scene scene;
    double near = 0.98;
    double altitude = 0;
    unsigned seed = 91;
};

inline constexpr Format kFormats[] = {Format::Log8, Format::Log16, Format::Linear16, Format::Linear32};

// The seabeds a tracker must hold up on.
inline std::vector<Row> Table()
{
    std::vector<Row> rows;
    // Well over the water, 99.5 % of picks and of pings' altitudes right; rows whose sides jump
    // apart are stress, held at what the tracker reaches on them.
    auto add = [&](Scene s, double near = 0.995, double altitude = 0.995) { rows.push_back({s, near, altitude}); };
    add({.name = "flat"});
    add({.name = "sloping 10 degrees", .slopeDegrees = 10});
    // Rough rows jump apart on the two sides from ping to ping: stress, not a seabed.
    add({.name = "rough", .roughness = 0.15});
    add({.name = "surface return", .altitude = 12, .fishDepth = 4});
    add({.name = "targets in the water column", .targetsPerPing = 2});
    add({.name = "10 % dropouts", .dropouts = 0.1});
    add({.name = "SNR 6 dB", .snrDb = 6}, 0.99);
    add({.name = "SNR 20 dB", .snrDb = 20});
    add({.name = "gain step", .gainStep = true});
    add({.name = "range and samples change", .geometryChanges = true});
    add({.name = "one side", .portOnly = true});
    add({.name = "range delay, shallow", .samples = 1000, .rangeMetres = 25, .delayMetres = 0.5, .altitude = 3});
    add({.name = "32 k samples", .pings = 40, .samples = 31999, .rangeMetres = 150, .altitude = 25});
    // Schools of fish 1 m thick on one side for 20 pings, then 20 pings without: neither the
    // side's pick nor the ping's altitude goes to them.
    add({.name = "school on one side, flat", .schoolEvery = 40});
    add({.name = "school on one side, rough", .roughness = 0.15, .schoolEvery = 40});
    // Samples holding power, single-look speckle's long tail and all, 10 dB over the water, the
    // seabed's first return standing out for 0.3 m; schools, and pings with no seabed in them.
    const Scene power{.name = "", .snrDb = 10, .powerSamples = true, .firstReturnMetres = 0.3};
    auto addPower = [&](const char* name, auto&& change, double near = 0.995, double altitude = 0.995) {
        Scene s = power;
        s.name = name;
        change(s);
        add(s, near, altitude);
    };
    addPower("power, flat, 10 dB", [](Scene&) {});
    addPower("power, slope, surface return, 10 dB", [](Scene& s) {
        s.slopeDegrees = 10;
        s.altitude = 12;
        s.fishDepth = 4;
    });
    addPower("power, rough, 10 dB", [](Scene& s) { s.roughness = 0.15; }, 0.99);
    addPower("power, flat, schools, dropouts, 10 dB", [](Scene& s) {
        s.schoolEvery = 40;
        s.dropouts = 0.1;
    });
    addPower("power, school on one side, flat", [](Scene& s) { s.schoolEvery = 40; });
    addPower("power, school on one side, rough", [](Scene& s) {
        s.schoolEvery = 40;
        s.roughness = 0.15;
    });
    // A school 1 m thick is 25 blocks of a 10 m ping: longer than the run that finds a rise.
    addPower("power, school on one side, 10 m range", [](Scene& s) {
        s.schoolEvery = 40;
        s.rangeMetres = 10;
        s.altitude = 6;
    });
    // 3 dB over the water.
    addPower("power, flat, 3 dB", [](Scene& s) { s.snrDb = 3; }, 0.98);
    addPower("power, rough, schools, dropouts, 3 dB", [](Scene& s) {
        s.snrDb = 3;
        s.roughness = 0.15;
        s.schoolEvery = 40;
        s.dropouts = 0.1;
    }, 0.915, 0.92);
    return rows;
}

// Seas made apart from the table, with seeds of their own: seabeds that roll as real ones do,
// samples of amplitude and of power, each with single-look speckle, the first return either a
// stretch of its own or a decay, at 10, 6, 5 and 3 dB over the water.
inline std::vector<Row> SeasApart()
{
    std::vector<Row> rows;
    const struct {
        const char* name;
        double snrDb;
        bool rolling, schools;
        double dropouts, near, altitude;
    } seas[] = {
        // 99.5 % of picks over the water, 99 % at 6 dB, 98.5 % at 5 dB and 98 % at 3 dB, and the
        // altitude right in 99.5 % of pings.
        {"10 dB, flat", 10, false, false, 0, 0.995, 0.995},
        {"10 dB, rolling", 10, true, false, 0, 0.995, 0.995},
        {"10 dB, rolling, schools", 10, true, true, 0, 0.995, 0.995},
        {"6 dB, rolling", 6, true, false, 0, 0.99, 0.995},
        {"5 dB, rolling", 5, true, false, 0, 0.985, 0.995},
        {"3 dB, flat, schools, dropouts", 3, false, true, 0.1, 0.98, 0.995},
        {"3 dB, rolling, schools, dropouts", 3, true, true, 0.1, 0.98, 0.995},
    };
    unsigned seed = 701;
    for (const bool power : {false, true})
        for (const auto& sea : seas) {
            Scene s{.name = std::string(power ? "apart, power, " : "apart, amplitude, ") + sea.name};
            s.snrDb = sea.snrDb;
            s.roughness = sea.rolling ? 0.15 : 0;
            s.rolling = sea.rolling;
            s.schoolEvery = sea.schools ? 40 : 0;
            s.dropouts = sea.dropouts;
            s.powerSamples = power;
            s.firstReturnMetres = power ? 0.3 : 0;
            rows.push_back({s, sea.near, sea.altitude, seed});
            seed += 10;
        }
    // Pings with no seabed in them while schools cross the water: none picked; a seabed sloping
    // 30 degrees along the track, 4.6 samples a ping; a soft seabed, or one sloping up to face the sonar,
    // 2 dB over the water at its onset and 6 dB brighter far out with no first return, held at
    // what the tracker reaches on it (the search rises over the water late and at random on it).
    const struct {
        const char* name;
        double snrDb, dropouts, brighterFarOutDb, climbDegrees;
        bool schools;
        double near, altitude;
    } harder[] = {
        {"10 dB, rolling, schools, 30 % dropouts", 10, 0.3, 0, 0, true, 0.995, 0.995},
        {"6 dB, sloping 30 degrees along", 6, 0, 0, 30, false, 0.995, 0.995},
        {"2 dB brightening 6 dB far out, rolling", 2, 0, 6, 0, false, 0.88, 0.945},
    };
    for (const bool power : {false, true})
        for (const auto& sea : harder) {
            Scene s{.name = std::string(power ? "apart, power, " : "apart, amplitude, ") + sea.name};
            s.snrDb = sea.snrDb;
            s.roughness = sea.climbDegrees > 0 ? 0 : 0.15;
            s.rolling = sea.climbDegrees <= 0;
            s.schoolEvery = sea.schools ? 40 : 0;
            s.dropouts = sea.dropouts;
            s.powerSamples = power;
            s.firstReturnMetres = power && sea.brighterFarOutDb <= 0 ? 0.3 : 0;
            s.brighterFarOutDb = sea.brighterFarOutDb;
            s.climbDegrees = sea.climbDegrees;
            rows.push_back({s, sea.near, sea.altitude, seed});
            seed += 10;
        }
    return rows;
}

// Whether a pick is as near the truth as asked: within the larger of 2 samples and 1 % of the
// seabed's slant range.
inline bool Near(int pick, int truth, double truthSlant, double metresPerSample)
{
    const double tolerance = std::max(2.0, 0.01 * truthSlant / metresPerSample);
    return pick >= 0 && std::abs(pick - truth) <= tolerance;
}

} // namespace seabed
