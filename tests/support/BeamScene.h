#pragma once
// A survey whose picture shows the sonar as much as the seabed: parallel lines run up and down
// over a flat sand with one patch of rougher ground, the towfish at a steady height, its beam
// strongest some way below the horizontal and weak under the towfish and at the far range, and
// one side's gain below the other's. Lines lie closer than two swaths, so that each stretch of
// seabed is seen from two lines, once on each side. Optionally each side of each ping meets
// a target with its shadow behind it. Written from the geometry of a towed side-scan (slant
// range, depression angle, a backscatter per seabed kind): the echo of a sample is the
// seabed's strength where it lands times the beam's at its angle times the side's gain.
#include "support/SceneGenerator.h"

#include <cmath>
#include <random>

namespace beamscene {

class CBeamScene {
public:
    double originLat = 52.31, originLon = 3.93;   // where the first line starts
    int lines = 4;
    int firstLine = 0;           // a survey of later lines of the same scene
    std::uint32_t referenceTime = 1700000000;
    double spacing = 40;         // metres between lines, east
    double length = 120;         // metres a line runs
    double speed = 2;            // m/s
    double pingRate = 5;
    double range = 50;           // metres a side (slant)
    int samples = 800;           // a side
    double altitude = 10;
    // The patch: a disc between the second and third lines, past half way along.
    double patchEast = 60, patchNorth = 65, patchRadius = 14;
    double patchStrength = 2.5;  // times the sand's
    double nadirStrength = 1.0;  // times the seabed's within nadirWidth of each line's track
    double nadirWidth = 2.0;     // metres of ground range either side
    bool flatBeam = false;       // a beam as strong at every angle, under the towfish too
    bool targets = false;        // a target and its shadow on each side of each ping
    std::vector<double> lineGain;  // the sonar's gain on each line in turn; none: 1
    double floor = kEcho * 0.01; // the water's own level: the water column's, and under every echo of the seabed
    unsigned seed = 7;
    static constexpr double kSideGain[2] = {1.0, 0.55};   // port, starboard
    static constexpr double kEcho = 8000;                // sand, beam at its strongest, port

    // The beam's strength at an angle below the horizontal, 1 at its strongest.
    static double Beam(double depressionDegrees)
    {
        const double d = (depressionDegrees - 28.0) / 16.0;
        return 0.12 + 0.88 * std::exp(-d * d);
    }
    bool InPatch(double east, double north) const
    {
        return std::hypot(east - patchEast, north - patchNorth) < patchRadius;
    }
    // Heading north on even lines, south on odd ones.
    double Heading(int line) const { return line % 2 == 0 ? 0.0 : 180.0; }
    // The towfish (no layback) at t seconds along a line, metres east and north of the origin.
    void At(int line, double t, double* east, double* north) const
    {
        *east = line * spacing;
        *north = line % 2 == 0 ? speed * t : length - speed * t;
    }
    void ToLatLon(double east, double north, double* lat, double* lon) const
    {
        scene::Offset(originLat, originLon, east, north, lat, lon);
    }
    // The seabed's position of a lat, lon: metres east and north of the origin.
    void FromLatLon(double lat, double lon, double* east, double* north) const
    {
        *north = (lat - originLat) * scene::MetresPerDegreeLat(originLat);
        *east = scene::Wrap(lon - originLon) * scene::MetresPerDegreeLon(originLat);
    }
    int Pings() const { return lines * static_cast<int>(length / speed * pingRate); }

    sdsbuild::Bytes Build() const
    {
        using namespace sdsbuild;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Bytes all = Sync(0, referenceTime);
        auto add = [&](const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); };
        auto stamp = [](double s) { return static_cast<std::uint32_t>(std::lround(s * 1000.0)); };
        const double lead = 3.0, seconds = length / speed;
        double start = lead + 1.0;
        std::uint32_t ping = 1;
        for (int li = firstLine; li < firstLine + lines; ++li) {
            const double heading = Heading(li);
            const double gain = lineGain.empty() ? 1.0 : lineGain[static_cast<std::size_t>(li) % lineGain.size()];
            const int pings = static_cast<int>(seconds * pingRate);
            const int fixes = static_cast<int>(seconds + 2 * lead) + 1;
            int f = 0;
            auto fix = [&](int k) {
                const double t = -lead + k;
                double e, n, lat, lon;
                // The boat goes on along its line before and after the pings.
                At(li, 0, &e, &n);
                n += (li % 2 == 0 ? 1 : -1) * speed * t;
                ToLatLon(e, n, &lat, &lon);
                add(Nav(stamp(start + t), lat, lon, static_cast<float>(heading), static_cast<float>(heading),
                        static_cast<float>(speed)));
            };
            for (int p = 0; p < pings; ++p) {
                const double t = p / pingRate;
                while (f < fixes && -lead + f <= t)
                    fix(f++);
                add(Fat(stamp(start + t), 2, 30.f, static_cast<float>(altitude)));
                double e, n;
                At(li, t, &e, &n);
                // Starboard lies to the right of the heading.
                const double starboardEast = li % 2 == 0 ? 1.0 : -1.0;
                std::vector<Snr2Channel> channels(2);
                for (int side = 0; side < 2; ++side) {
                    Snr2Channel& c = channels[static_cast<std::size_t>(side)];
                    c.id = side == 0 ? 1 : 2;
                    c.frequency = 330000.f;
                    c.range = static_cast<float>(range * 1000.0 / 1500.0);
                    c.format = 5;
                    c.flags = 1;
                    c.samples.resize(static_cast<std::size_t>(samples));
                    const double across = side == 1 ? starboardEast : -starboardEast;
                    // A target a metre across at a random ground range, its shadow 4 m behind it.
                    const double target = targets ? 8 + unit(rng) * 35 : -100;
                    for (int i = 0; i < samples; ++i) {
                        const double r = (i + 0.5) * range / samples;
                        double a = floor;   // the water column
                        if (r > altitude) {
                            const double g = std::sqrt(r * r - altitude * altitude);
                            const double depression = std::asin(altitude / r) * 180.0 / scene::kPi;
                            const double kind = (InPatch(e + across * g, n) ? patchStrength : 1.0) *
                                                (g < nadirWidth ? nadirStrength : 1.0);
                            a = floor + kEcho * gain * kind * (flatBeam ? 1.0 : Beam(depression)) * kSideGain[side] * (0.85 + 0.3 * unit(rng));
                            if (g >= target && g < target + 1)
                                a *= 8;
                            else if (g >= target + 1 && g < target + 5)
                                a = 0;
                        }
                        c.samples[static_cast<std::size_t>(i)] = std::clamp<long long>(std::llround(a), 0, 65535);
                    }
                }
                add(Snr2(ping++, 1500.f, channels, stamp(start + t)));
            }
            while (f < fixes)
                fix(f++);
            start += seconds + 2 * lead + 10.0;
        }
        return all;
    }

    // Writes the stream and opens it in dm; true once every ping is an element.
    bool Open(CDataManager& dm, const std::filesystem::path& file) const
    {
        const sdsbuild::Bytes b = Build();
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        }
        if (!dm.OpenStreamFile(file.string()))
            return false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(dm.GetSonarElementCount() >= Pings() && dm.IsReaderCaughtUp())) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
};

} // namespace beamscene
