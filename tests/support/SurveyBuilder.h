#pragma once
// A synthetic survey for the waterfall tests and benchmarks: one SYNC, optionally a NAV fix
// that sets the speed over ground, then SNR2 pings (port channel 1, starboard channel 2 in one
// packet) with chosen ranges, sample counts and sample patterns at a chosen interval, with
// time gaps and frequency changes where a test wants data events. Written as an SDS stream
// and read back by a real data manager.
#include "recording/DataManager.h"
#include "platform/Wnd.h"
#include "support/SdsBuilder.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <map>
#include <utility>
#include <string>
#include <vector>

namespace surveybuild {

// The sample value (8-bit format: 0..255) of a ping's side at a sample index.
using Pattern = std::function<int(int ping, bool port, int sample)>;

class CSyntheticSurvey {
public:
    CSyntheticSurvey& Pings(int n) { m_pings = n; return *this; }
    CSyntheticSurvey& Samples(int perSide) { m_samples = perSide; return *this; }
    CSyntheticSurvey& RangeMetres(double metres) { m_range = metres; return *this; }
    CSyntheticSurvey& IntervalMs(std::uint32_t ms) { m_interval = ms; return *this; }
    // Speed over ground in m/s from a NAV fix before the first ping: from the third ping on
    // every ping's along-track spacing is speed x interval.
    CSyntheticSurvey& Speed(double metresPerSecond) { m_speed = metresPerSecond; return *this; }
    // The along-track spacing in metres (a speed for the interval).
    CSyntheticSurvey& Spacing(double metres) { m_speed = metres * 1000.0 / m_interval; return *this; }
    CSyntheticSurvey& Sample(Pattern p) { m_pattern = std::move(p); return *this; }
    // Sample format 1 (8-bit) by default; 5 (u16) for larger payloads.
    CSyntheticSurvey& Format(std::uint16_t format) { m_format = format; return *this; }
    // The channels' sample flags (0: log-scaled, as the default).
    CSyntheticSurvey& Flags(std::uint16_t flags) { m_flags = flags; return *this; }
    // Data events: extra seconds before ping i (more than 2 s: a gap), or a new frequency.
    CSyntheticSurvey& GapBefore(int ping, double seconds) { m_gaps[ping] = seconds; return *this; }
    CSyntheticSurvey& FrequencyChangeAt(int ping) { m_frequencyChanges.push_back(ping); return *this; }
    // Per-ping range (metres), overriding RangeMetres.
    CSyntheticSurvey& RangeOf(std::function<double(int ping)> f) { m_rangeOf = std::move(f); return *this; }
    // The water column before the first sample, in metres, on both sides.
    CSyntheticSurvey& RangeDelayMetres(double metres) { m_delay = metres; return *this; }
    // Pings with the starboard channel alone.
    CSyntheticSurvey& StarboardOnly() { m_starboardOnly = true; return *this; }
    // An altimeter reading (towfish depth and altitude packet) stamped with each ping.
    CSyntheticSurvey& Altitude(double metres) { m_altitude = metres; return *this; }
    // A NAV fix stamped stampMs (the first ping is stamped 100), written before the first ping
    // stamped later; NO_VALUE for what the fix lacks.
    CSyntheticSurvey& Fix(std::uint32_t stampMs, double lat, double lon, float course, float heading, float speed)
    {
        const sdsbuild::Bytes nav = sdsbuild::Nav(stampMs, lat, lon, course, heading, speed);
        auto at = m_fixes.begin();
        while (at != m_fixes.end() && at->first <= stampMs)
            ++at;
        m_fixes.insert(at, {stampMs, nav});
        return *this;
    }

    int PingCount() const { return m_pings; }
    int SamplesPerSide() const { return m_samples; }

    // The value the pattern gives, as the packets carry it.
    int Value(int ping, bool port, int sample) const
    {
        return m_pattern ? m_pattern(ping, port, sample) : (sample * 255) / (m_samples > 1 ? m_samples - 1 : 1);
    }

    sdsbuild::Bytes Build() const
    {
        using namespace sdsbuild;
        Bytes all = Sync(0, 1700000000);
        if (m_speed > 0) {
            const Bytes nav = Nav(10, 52.0, 4.0, 0.f, 0.f, static_cast<float>(m_speed));
            all.insert(all.end(), nav.begin(), nav.end());
        }
        double frequency = 400000.0;
        double stamp = 100.0;
        auto fix = m_fixes.begin();
        for (int i = 0; i < m_pings; ++i) {
            if (auto g = m_gaps.find(i); g != m_gaps.end())
                stamp += g->second * 1000.0;
            for (; fix != m_fixes.end() && fix->first <= stamp; ++fix)
                all.insert(all.end(), fix->second.begin(), fix->second.end());
            for (int f : m_frequencyChanges)
                if (f == i)
                    frequency += 10000.0;
            if (m_altitude > 0) {
                const Bytes fat = Fat(static_cast<std::uint32_t>(stamp), 2, 5.f, static_cast<float>(m_altitude));
                all.insert(all.end(), fat.begin(), fat.end());
            }
            const double metres = m_rangeOf ? m_rangeOf(i) : m_range;
            std::vector<Snr2Channel> channels(m_starboardOnly ? 1 : 2);
            for (int side = m_starboardOnly ? 1 : 0; side < 2; ++side) {
                Snr2Channel& c = channels[static_cast<std::size_t>(m_starboardOnly ? 0 : side)];
                c.id = side == 0 ? 1 : 2;
                c.frequency = static_cast<float>(frequency);
                c.range = static_cast<float>(metres * 1000.0 / 1500.0);
                c.rangeDelay = static_cast<float>(m_delay * 1000.0 / 1500.0);
                c.format = m_format;
                c.flags = m_flags;
                c.samples.resize(static_cast<std::size_t>(m_samples));
                for (int s = 0; s < m_samples; ++s) {
                    long long v = Value(i, side == 0, s);
                    if (m_format == 5)
                        v *= 257;
                    c.samples[static_cast<std::size_t>(s)] = v;
                }
            }
            const Bytes ping = Snr2(static_cast<std::uint32_t>(i + 1), 1500.f, channels,
                                    static_cast<std::uint32_t>(stamp));
            all.insert(all.end(), ping.begin(), ping.end());
            stamp += m_interval;
        }
        for (; fix != m_fixes.end(); ++fix)
            all.insert(all.end(), fix->second.begin(), fix->second.end());
        return all;
    }

    void Write(const std::filesystem::path& file) const
    {
        const sdsbuild::Bytes b = Build();
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    // Writes the survey and opens it in dm; true once every ping is an element.
    bool Open(CDataManager& dm, const std::filesystem::path& file, int timeoutMs = 30000) const
    {
        Write(file);
        if (!dm.OpenStreamFile(file.string()))
            return false;
        // The reader sends nothing to this thread while it indexes a stream file.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!(dm.GetSonarElementCount() >= m_pings && dm.IsReaderCaughtUp())) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            ServePendingSends();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    int m_pings = 10;
    int m_samples = 400;
    double m_range = 50.0;
    std::uint32_t m_interval = 100;
    double m_speed = 0.0;
    std::uint16_t m_format = 1;
    std::uint16_t m_flags = 0;
    Pattern m_pattern;
    std::map<int, double> m_gaps;
    std::vector<int> m_frequencyChanges;
    std::function<double(int)> m_rangeOf;
    double m_delay = 0.0;
    bool m_starboardOnly = false;
    double m_altitude = 0.0;
    std::vector<std::pair<std::uint32_t, sdsbuild::Bytes>> m_fixes;
};

} // namespace surveybuild
