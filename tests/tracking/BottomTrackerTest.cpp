#include "data/SonarRecord.h"
#include "support/SeabedScenes.h"
#include "tracking/BottomTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <cstdio>
#include <vector>

namespace {

const SDSHeader* H(const sdsbuild::Bytes& b) { return reinterpret_cast<const SDSHeader*>(b.data()); }

// A tracker fed a generator's pings, both sides each time.
struct Tracking {
    CBottomTracker tracker;
    CSonarRecord port, stbd;
    std::pair<seabed::Ping, CBottomPick> Next(seabed::Generator& g)
    {
        seabed::Ping ping = g.Next();
        EXPECT_EQ(port.FromPacket(H(ping.packet), 1), 1);
        EXPECT_EQ(stbd.FromPacket(H(ping.packet), 2), 1);
        const CBottomPick pick = tracker.Track(&port, &stbd);
        return {std::move(ping), pick};
    }
};

struct Score {
    int withSeabed = 0;
    int near = 0;
    int withoutSeabed = 0;
    int falsePicks = 0;
    // Pings: with a seabed on a side, those whose altitude used lies at the nearest seabed,
    // and those without one marked tracked.
    int pingsWithSeabed = 0;
    int altitudeRight = 0;
    int trackedWithout = 0;
    Score& operator+=(const Score& o)
    {
        withSeabed += o.withSeabed;
        near += o.near;
        withoutSeabed += o.withoutSeabed;
        falsePicks += o.falsePicks;
        pingsWithSeabed += o.pingsWithSeabed;
        altitudeRight += o.altitudeRight;
        trackedWithout += o.trackedWithout;
        return *this;
    }
    double Fraction() const { return withSeabed ? static_cast<double>(near) / withSeabed : 1.0; }
    double AltitudeFraction() const { return pingsWithSeabed ? static_cast<double>(altitudeRight) / pingsWithSeabed : 1.0; }
};

Score RunScene(const seabed::Scene& scene, const CBottomTrackParams& params = {})
{
    seabed::Generator gen(scene);
    CBottomTracker tracker(params);
    Score score;
    CSonarRecord port, stbd;
    for (int p = 0; p < scene.pings; ++p) {
        const seabed::Ping ping = gen.Next();
        const bool portOk = port.FromPacket(H(ping.packet), 1) == 1;
        const bool stbdOk = ping.present[1] && stbd.FromPacket(H(ping.packet), 2) == 1;
        EXPECT_TRUE(portOk);
        const CBottomPick pick = tracker.Track(portOk ? &port : nullptr, stbdOk ? &stbd : nullptr);
        double nearest = -1, metresPerSample = 0;
        for (int s = 0; s < 2; ++s)
            if (ping.present[s] && ping.truth[s] >= 0 && (nearest < 0 || ping.truthSlant[s] < nearest)) {
                nearest = ping.truthSlant[s];
                metresPerSample = ping.metresPerSample[s];
            }
        if (nearest < 0) {
            score.trackedWithout += pick.quality == BottomQuality::Tracked;
        } else {
            ++score.pingsWithSeabed;
            score.altitudeRight += pick.HasAltitude() &&
                                   std::abs(pick.altitude - nearest) <= std::max(2 * metresPerSample, 0.01 * nearest);
        }
        for (int s = 0; s < 2; ++s) {
            if (!ping.present[s]) {
                EXPECT_FALSE(pick.HasSide(s == 0)) << scene.name << " ping " << p;
                continue;
            }
            if (ping.truth[s] < 0) {
                ++score.withoutSeabed;
                if (pick.sample[s] >= 0)
                    ++score.falsePicks;
                continue;
            }
            ++score.withSeabed;
            if (seabed::Near(pick.sample[s], ping.truth[s], ping.truthSlant[s], ping.metresPerSample[s]))
                ++score.near;
        }
    }
    return score;
}

// Runs a table of scenes in every sample format the devices send, each over `seeds` seeds taken
// together: the share of picks near the seabed, of pings whose altitude is right, and no pick on
// a side without a seabed.
void RunTable(const std::vector<seabed::Row>& rows, int seeds = 1)
{
    for (seabed::Row row : rows) {
        seabed::Scene& scene = row.scene;
        for (const seabed::Format f : seabed::kFormats) {
            scene.format = f;
            Score score;
            for (int k = 0; k < seeds; ++k) {
                scene.seed = row.seed + static_cast<unsigned>(f) + 1000u * static_cast<unsigned>(k);
                score += RunScene(scene);
            }
            std::printf("[ scene    ] %-40s %-14s %5.1f %% of %d side-pings near, %d false of %d, altitude %5.1f %%, "
                        "%d tracked without\n",
                        scene.name.c_str(), seabed::FormatName(f), 100.0 * score.Fraction(), score.withSeabed,
                        score.falsePicks, score.withoutSeabed, 100.0 * score.AltitudeFraction(), score.trackedWithout);
            EXPECT_GE(score.Fraction(), row.near) << scene.name << ", " << seabed::FormatName(f);
            EXPECT_GE(score.AltitudeFraction(), row.altitude) << scene.name << ", " << seabed::FormatName(f);
            EXPECT_EQ(score.falsePicks, 0) << scene.name << ", " << seabed::FormatName(f);
            EXPECT_EQ(score.trackedWithout, 0) << scene.name << ", " << seabed::FormatName(f);
        }
    }
}

// Every scene the tracker must hold up on, over three seeds of each, so that a row's floor is not
// met by one sea's luck.
TEST(BottomTracker, FindsTheSeabedOfEveryScene)
{
    RunTable(seabed::Table(), 3);
}

// Seas made apart from the table: seabeds that roll as real ones do, samples of amplitude and
// of power, each with single-look speckle, from well over the water down to 3 dB over it; three
// seeds of each, so that a goal is not met by one sea's luck.
TEST(BottomTracker, FindsTheSeabedOfSeasMadeApart)
{
    RunTable(seabed::SeasApart(), 3);
}

// A fresh tracker's first ping of samples holding power is searched as power: both sides'
// picks near the seabed from the first ping on, over many seas.
TEST(BottomTracker, SearchesTheFirstPingAsWhatItsSamplesHold)
{
    int near = 0, sides = 0;
    for (unsigned seed = 1; seed <= 27; ++seed) {
        seabed::Scene scene{.name = "power, first ping", .pings = 1, .snrDb = 10, .powerSamples = true,
                            .firstReturnMetres = 0.3};
        scene.format = seabed::Format::Linear32;
        scene.seed = seed;
        seabed::Generator gen(scene);
        Tracking tracking;
        const auto [ping, pick] = tracking.Next(gen);
        for (int s = 0; s < 2; ++s) {
            ++sides;
            near += seabed::Near(pick.sample[s], ping.truth[s], ping.truthSlant[s], ping.metresPerSample[s]);
        }
    }
    EXPECT_GE(near, sides - 1) << near << " of " << sides;
}

// Where the sides disagree (a school or a target on one), the pick that continues the track sets
// the altitude, whichever side it is on and whether or not it is the nearer; where they agree,
// the track leads within the two.
TEST(BottomTracker, WhereTheSidesDisagreeThePickThatContinuesTheTrackSetsTheAltitude)
{
    struct Case {
        const char* what;
        std::vector<double> track;  // the altitudes of the pings before, each both sides' pick
        double port, starboard, altitude;
    };
    const Case cases[] = {
        {"a school nearer to port", {10, 10, 10, 10}, 6.0, 10.02, 10.02},
        {"a school nearer to starboard", {10, 10, 10, 10}, 10.02, 6.0, 10.02},
        {"a target farther to starboard", {6, 6, 6, 6}, 6.01, 9.0, 6.01},
        {"the seabed falling away, a school nearer", {10, 10.1, 10.2, 10.3}, 10.4, 8.9, 10.4},
        {"agreeing sides about where the track leads", {10, 10.1, 10.2, 10.3}, 10.35, 10.5, 10.366},
    };
    for (const Case& c : cases) {
        CTrackAltitude altitude;
        double last = -1;
        for (const double a : c.track) {
            CTrackAltitude::Moves moves;
            if (last >= 0) {
                moves.Add(a, last, 0);
                moves.Add(a, last, 0);
            }
            altitude.Picked(a, moves);
            last = a;
        }
        EXPECT_NEAR(altitude.Of(c.port, c.starboard, true), c.altitude, 0.005) << c.what;
    }
}

// A school in the water that ends a quarter metre or so before the seabed, too short a gap for
// the blocks to see: the side's pick is the seabed beyond it, where the other side sees it too,
// on every ping and however near the school ends.
TEST(BottomTracker, ASchoolEndingJustShortOfTheSeabedIsNotTheSidesPick)
{
    constexpr int kSamples = 2000;
    constexpr double kRange = 50, kSeabed = 10, kPerSample = kRange / kSamples;
    for (const double gap : {0.2, 0.25, 0.3, 0.4}) {
        for (const bool power : {false, true}) {
            std::mt19937 rng(7);
            std::exponential_distribution<double> speckle(1.0);
            Tracking tracking;
            int near = 0, altitudes = 0;
            constexpr int kPings = 40, kBefore = 10;
            for (int p = 0; p < kPings; ++p) {
                std::vector<sdsbuild::Snr2Channel> channels;
                for (int side = 0; side < 2; ++side) {
                    sdsbuild::Snr2Channel c;
                    c.id = static_cast<std::uint16_t>(side + 1);
                    c.range = static_cast<float>(kRange / 1500.0 * 1000.0);
                    c.flags = 1;
                    c.samples.resize(kSamples);
                    for (int i = 0; i < kSamples; ++i) {
                        const double r = (i + 0.5) * kPerSample;
                        // Water, a seabed 20 dB over it, and to starboard a school 1 m thick ten
                        // times brighter still.
                        double level = 1600;
                        if (r >= kSeabed)
                            level += 160000;
                        if (side == 1 && p >= kBefore && r >= kSeabed - gap - 1 && r < kSeabed - gap)
                            level += 1600000;
                        c.samples[static_cast<std::size_t>(i)] = seabed::Encode(seabed::Format::Linear16, level * speckle(rng), power);
                    }
                    channels.push_back(std::move(c));
                }
                const auto packet = sdsbuild::Snr2(static_cast<std::uint32_t>(p + 1), 1500.f, channels);
                ASSERT_EQ(tracking.port.FromPacket(H(packet), 1), 1);
                ASSERT_EQ(tracking.stbd.FromPacket(H(packet), 2), 1);
                const CBottomPick pick = tracking.tracker.Track(&tracking.port, &tracking.stbd);
                const int truth = static_cast<int>(std::ceil(kSeabed / kPerSample));
                near += seabed::Near(pick.sample[1], truth, kSeabed, kPerSample);
                altitudes += std::abs(pick.altitude - kSeabed) <= 0.1;
            }
            EXPECT_EQ(near, kPings) << "school ending " << gap << " m short, " << (power ? "power" : "amplitude");
            EXPECT_EQ(altitudes, kPings) << "school ending " << gap << " m short, " << (power ? "power" : "amplitude");
        }
    }
}

// Held over a short loss and lost after a long one; found again within a few pings after.
TEST(BottomTracker, HoldsThroughAShortLossAndFindsTheSeabedAgain)
{
    seabed::Scene flat{.name = "flat", .pings = 40};
    seabed::Scene none = flat;
    none.dropouts = 1.0;
    seabed::Generator good(flat), gone(none);
    Tracking tracking;
    auto track = [&](seabed::Generator& g) { return tracking.Next(g).second; };
    CBottomPick last;
    for (int i = 0; i < 5; ++i)
        last = track(good);
    ASSERT_EQ(last.quality, BottomQuality::Tracked);
    std::vector<BottomQuality> seen;
    for (int i = 0; i < CBottomTracker::kHeldPings + 2; ++i) {
        const CBottomPick p = track(gone);
        EXPECT_FALSE(p.HasSide(true));
        EXPECT_FALSE(p.HasSide(false));
        if (p.quality == BottomQuality::Held) {
            EXPECT_DOUBLE_EQ(p.altitude, last.altitude);
        }
        seen.push_back(p.quality);
    }
    EXPECT_EQ(seen.front(), BottomQuality::Held);
    EXPECT_EQ(seen[CBottomTracker::kHeldPings - 1], BottomQuality::Held);
    EXPECT_EQ(seen[CBottomTracker::kHeldPings], BottomQuality::Lost);
    EXPECT_EQ(seen.back(), BottomQuality::Lost);
    int found = -1;
    for (int i = 0; i < 5 && found < 0; ++i)
        if (track(good).quality == BottomQuality::Tracked)
            found = i;
    EXPECT_GE(found, 0);
    EXPECT_LE(found, 2);
}

// A seabed that rises by more than the tracked search's lead between two pings (a step, a
// wreck's side) is found where it now lies on the very next ping, whatever the step.
TEST(BottomTracker, FindsASeabedThatRosePastItsWindow)
{
    for (const double rise : {1.0, 2.0, 2.4, 3.0, 4.0}) {
        seabed::Generator before(seabed::Scene{.name = "flat", .pings = 10});
        seabed::Generator after(seabed::Scene{.name = "risen", .pings = 3, .altitude = 10 - rise, .seed = 9});
        Tracking tracking;
        for (int i = 0; i < 10; ++i)
            tracking.Next(before);
        for (int i = 0; i < 3; ++i) {
            const auto [ping, pick] = tracking.Next(after);
            for (int s = 0; s < 2; ++s)
                EXPECT_TRUE(seabed::Near(pick.sample[s], ping.truth[s], ping.truthSlant[s], ping.metresPerSample[s]))
                    << "risen by " << rise << " m, ping " << i << " side " << s << ": " << pick.sample[s] << " for "
                    << ping.truth[s];
        }
    }
}

// Nothing the tracker is handed makes it pick: empty, invalid, no range, every sample alike.
TEST(BottomTracker, NoPickFromPingsWithoutAReturn)
{
    CBottomTracker tracker;
    CSonarRecord empty;
    EXPECT_EQ(tracker.Track(nullptr, nullptr).quality, BottomQuality::Lost);
    EXPECT_EQ(tracker.Track(&empty, &empty).quality, BottomQuality::Lost);
    struct Case {
        const char* what;
        float range;
        std::vector<long long> samples;
    };
    const std::vector<Case> cases = {
        {"all zero", 66.7f, std::vector<long long>(2000, 0)},
        {"all the same", 66.7f, std::vector<long long>(2000, 3000)},
        {"one sample", 66.7f, {4000}},
        {"no range", 0.f, std::vector<long long>(2000, 3000)},
        {"only the transmit", 66.7f, [] {
             std::vector<long long> v(2000, 10);
             for (int i = 0; i < 30; ++i)
                 v[static_cast<std::size_t>(i)] = 60000;
             return v;
         }()},
    };
    for (const Case& c : cases) {
        sdsbuild::Snr2Channel ch;
        ch.range = c.range;
        ch.flags = 1;
        ch.samples = c.samples;
        const auto packet = sdsbuild::Snr2(1, 1500.f, {ch});
        CSonarRecord r;
        ASSERT_EQ(r.FromPacket(H(packet), 1), 1) << c.what;
        CBottomTracker fresh;
        const CBottomPick pick = fresh.Track(&r, nullptr);
        EXPECT_FALSE(pick.HasSide(true)) << c.what;
        EXPECT_EQ(pick.quality, BottomQuality::Lost) << c.what;
    }
}

// Out of order, a stream starts the track afresh, and a ping asked again gets its first answer.
TEST(BottomTracker, StreamAnswersAPingAskedAgainAsFirst)
{
    seabed::Scene scene{.name = "rough", .pings = 30, .roughness = 0.1};
    seabed::Generator gen(scene);
    std::vector<seabed::Ping> pings;
    for (int i = 0; i < scene.pings; ++i)
        pings.push_back(gen.Next());
    CBottomTrackStream stream;
    CSonarRecord port, stbd;
    auto ask = [&](int e) {
        EXPECT_EQ(port.FromPacket(H(pings[static_cast<std::size_t>(e)].packet), 1), 1);
        EXPECT_EQ(stbd.FromPacket(H(pings[static_cast<std::size_t>(e)].packet), 2), 1);
        return stream.Track(e, &port, &stbd);
    };
    std::vector<CBottomPick> first;
    for (int e = 0; e < 10; ++e)
        first.push_back(ask(e));
    const CBottomPick far = ask(25);
    EXPECT_EQ(far.quality, BottomQuality::Tracked);
    for (int e = 0; e < 10; ++e)
        EXPECT_EQ(ask(e), first[static_cast<std::size_t>(e)]) << e;
    CBottomPick known;
    EXPECT_TRUE(stream.Known(25, &known));
    EXPECT_EQ(known, far);
    EXPECT_FALSE(stream.Known(12, nullptr));
    // New parameters: nothing found before them is answered.
    CBottomTrackParams other;
    other.sensitivity = 80;
    stream.SetParams(other);
    EXPECT_FALSE(stream.Known(25, nullptr));
}

} // namespace
