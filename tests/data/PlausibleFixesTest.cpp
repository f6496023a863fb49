// Which of a run's fixes a vessel could have made: a receiver's scatter at any rate is no jump;
// a stretch that lies far off (at the start, in the middle, at the end) is left out whatever the
// first fix was, and told in stretches with their seconds and their distance from the track.
#include "data/PlausibleFixes.h"
#include "support/ReceiverLog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr double kMetresPerDegree = 111240.0;

// A boat going north-east at 2 m/s from 52 N 4 E, a fix every 1/rate s for seconds, each fix
// scattered by `scatter` metres (one axis, one standard deviation); the fixes from `from` s on
// for `wrong` s moved `east` metres east.
std::vector<PlausibleFix> Fixes(double rate, double seconds, double scatter, double from = 0, double wrong = 0,
                              double east = 0)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<PlausibleFix> run;
    const double cosLat = std::cos(52.0 * 3.14159265358979 / 180);
    const int n = static_cast<int>(seconds * rate);
    for (int i = 0; i < n; ++i) {
        const double t = i / rate;
        double e = 2.0 * t / std::sqrt(2.0) + noise(random) * scatter;
        const double north = 2.0 * t / std::sqrt(2.0) + noise(random) * scatter;
        if (t >= from - 1e-9 && t < from + wrong - 1e-9)
            e += east;
        run.push_back({1000.0 + t, 52.0 + north / kMetresPerDegree, 4.0 + e / (kMetresPerDegree * cosLat)});
    }
    return run;
}

int LeftOut(const std::vector<bool>& kept)
{
    int n = 0;
    for (bool k : kept)
        n += k ? 0 : 1;
    return n;
}

} // namespace

TEST(PlausibleFixes, AReceiversScatterAtItsRateIsNoJump)
{
    for (const double rate : {1.0, 10.0})
        for (const double scatter : {0.0, 2.0, 5.0}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, " << scatter << " m");
            // Twelve minutes of fixes.
            const std::vector<PlausibleFix> run = Fixes(rate, 720, scatter);
            std::vector<LeftOutStretch> stretches;
            EXPECT_EQ(LeftOut(CPlausibleFixes::Judge(run, &stretches)), 0);
            EXPECT_TRUE(stretches.empty());
            EXPECT_NEAR(CPlausibleFixes::Scatter(run), scatter, 0.1 * scatter + 0.01);
        }
    // A receiver that fixes once a second and sends each fix ten times.
    std::vector<PlausibleFix> repeated;
    for (const PlausibleFix& f : Fixes(1.0, 720, 5.0))
        for (int k = 0; k < 10; ++k)
            repeated.push_back({f.time + 0.1 * k, f.latitude, f.longitude});
    EXPECT_EQ(LeftOut(CPlausibleFixes::Judge(repeated)), 0);
    EXPECT_NEAR(CPlausibleFixes::Scatter(repeated), 5.0, 0.5);
}

TEST(PlausibleFixes, AStretchFarOffIsLeftOutWhereverItLiesAndHoweverLong)
{
    struct Case {
        const char* name;
        double from, wrong, east;
    };
    const Case cases[] = {
        {"a receiver settling 100 km off", 0, 30, 100000},
        {"16 s 4 km off in the middle", 300, 16, 4000},
        {"16 s 4 km off at the end", 704, 16, 4000},
        // Longer than the ten seconds after which the old gate followed the fixes that agreed.
        {"2 minutes 4 km off in the middle", 200, 120, 4000},
        // Less than the scatter allows for between two fixes a second apart, ten times over.
        {"a tenth of a second 300 m off", 400, 0.1, 300},
    };
    for (const double rate : {1.0, 10.0})
        for (const Case& c : cases) {
            if (c.wrong * rate < 1)
                continue;
            SCOPED_TRACE(::testing::Message() << c.name << " at " << rate << " Hz");
            const std::vector<PlausibleFix> run = Fixes(rate, 720, 2.0, c.from, c.wrong, c.east);
            std::vector<LeftOutStretch> stretches;
            const std::vector<bool> kept = CPlausibleFixes::Judge(run, &stretches);
            for (std::size_t i = 0; i < run.size(); ++i) {
                const double t = run[i].time - 1000.0;
                ASSERT_EQ(kept[i], !(t >= c.from - 1e-9 && t < c.from + c.wrong - 1e-9)) << t;
            }
            ASSERT_EQ(stretches.size(), 1u);
            const LeftOutStretch& s = stretches[0];
            EXPECT_DOUBLE_EQ(s.start, 1000.0 + c.from);
            // To the next fix kept; at the end, a fix's interval after the last.
            EXPECT_NEAR(s.end - s.start, c.wrong, 1e-6);
            EXPECT_EQ(s.fixes, static_cast<int>(std::lround(c.wrong * rate)));
            EXPECT_NEAR(s.metres, c.east, 0.02 * c.east + 20);
        }
}

TEST(PlausibleFixes, FixesOfNoNumberAreLeftOutAndAcross180IsNear)
{
    std::vector<PlausibleFix> run = {{0, 52.0, 179.9999}, {1, 52.0, -179.9999}, {2, 52.0, -179.9998},
                                     {3, 52.0, std::nan("")}, {4, 52.0, -179.9996}};
    const std::vector<bool> kept = CPlausibleFixes::Judge(run);
    EXPECT_EQ(kept, (std::vector<bool>{true, true, true, false, true}));
    EXPECT_TRUE(CPlausibleFixes::Judge({}).empty());
}

TEST(PlausibleFixes, WhatIsLeftOutIsToldInPingsAndSeconds)
{
    CFixesLeftOut none;
    EXPECT_EQ(none.Note(), "");

    CFixesLeftOut start;
    const LeftOutStretch settling{1000, 1030, 30, 100000};
    for (int i = 0; i < 300; ++i)
        start.Add(settling);
    EXPECT_EQ(start.Pings(), 300);
    EXPECT_EQ(start.Stretches(), 1);
    EXPECT_DOUBLE_EQ(start.Seconds(), 30);
    EXPECT_EQ(start.Note(), "The positions of 300 pings over 30 s were left out: their fixes lie 100 km from the rest "
                            "of the run, further than a vessel can move. The stretch begins at 00:16:40.");

    // Each stretch told once, with its time, pings, seconds and distance.
    CFixesLeftOut two;
    two.Add({1300, 1316, 160, 4000});
    two.Add({1300, 1316, 160, 4000});
    two.Add({2000, 2001, 1, 300});
    EXPECT_EQ(two.Note(), "The positions of 3 pings over 17 s in 2 stretches were left out: their fixes lie 300 m "
                          "to 4.0 km from the rest of their runs, further than a vessel can move: 00:21:40, 2 pings "
                          "over 16 s, 4.0 km off; 00:33:20, 1 ping over 1.0 s, 300 m off.");
    // The pings' own time, not the fixes': these run on 3 s past the last ping.
    CFixesLeftOut end;
    for (int i = 0; i < 160; ++i) {
        LeftOutStretch s{1108, 1127.1, 191, 4000};
        s.ping = 1111 + i * 0.1;
        end.Add(s);
    }
    EXPECT_NEAR(end.Seconds(), 16.0, 1e-9);
    EXPECT_EQ(end.Note(), "The positions of 160 pings over 16 s were left out: their fixes lie 4.0 km from the rest "
                          "of the run, further than a vessel can move. The stretch begins at 00:18:28.");

    CFixesLeftOut one;
    one.Add({5, 5.5, 5, 250});
    EXPECT_EQ(one.Note(), "The positions of 1 ping over 0.5 s were left out: their fixes lie 250 m from the rest of "
                          "the run, further than a vessel can move. The stretch begins at 00:00:05.");

    // Stalls bridged and a stale fix, a sentence each; a step that stays.
    CFixStalls stalls;
    FixStall bridged{36100, 36160, 121.6};
    stalls.Add(bridged);
    FixStall stale{36300, 36301};
    for (int i = 0; i < 3000; ++i) {
        stale.ping = 36300 + i * 0.1;
        stalls.Add(stale);
    }
    EXPECT_EQ(stalls.Pings(), 3001);
    EXPECT_EQ(stalls.Note(), "The receiver repeated one fix for 60 s from 10:01:40: the positions of 1 ping lie "
                             "between it and the next fix, 122 m on. The receiver repeated one fix for 300 s from "
                             "10:05:00 and sent no other: the positions of 3000 pings are that stale fix's.");
    EXPECT_EQ(CFixStalls().Note(), "");
    EXPECT_EQ(StepNote({36150, 300.4}), "The positions step 300 m at 10:02:30 and stay: check the positioning source.");
}

namespace {

// A track given in metres east and north of a place at each second, fixed at the rate with the
// scatter; truth receives where each fix truly was.
template <class Path>
std::vector<PlausibleFix> Along(double lat, double lon, double rate, double seconds, double scatter, Path path,
                                std::vector<PlausibleFix>* truth)
{
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double metresPerDegreeLon = kMetresPerDegree * std::cos(lat * 3.14159265358979 / 180);
    std::vector<PlausibleFix> run;
    truth->clear();
    for (int i = 0; i < static_cast<int>(seconds * rate); ++i) {
        const double t = i / rate;
        double east, north;
        path(t, &east, &north);
        truth->push_back({t, lat + north / kMetresPerDegree, lon + east / metresPerDegreeLon});
        run.push_back({t, lat + (north + noise(random) * scatter) / kMetresPerDegree,
                       lon + (east + noise(random) * scatter) / metresPerDegreeLon});
    }
    return run;
}

} // namespace

TEST(PlausibleFixes, ScatteredFixesAreSmoothedOntoTheTrackACleanTrackIsLeftAsItIs)
{
    constexpr double kPi = 3.14159265358979;
    const auto north = [](double t, double* e, double* n) {
        *e = 0;
        *n = 2.0 * t;
    };
    // 150 m round at 2 m/s: a vessel turning onto its next line.
    const auto turning = [&](double t, double* e, double* n) {
        *e = 150.0 * (1 - std::cos(2.0 * t / 150.0));
        *n = 150.0 * std::sin(2.0 * t / 150.0);
    };
    const auto east = [](double t, double* e, double* n) {
        *e = 2.0 * t;
        *n = 0;
    };
    struct Case {
        const char* name;
        double lat, lon, rate, scatter;
        bool turns;
        bool alongEast;
        double metres;   // the most a smoothed fix lies from the truth
    };
    const Case cases[] = {
        {"a line north, 1 Hz, 5 m", 52, 4, 1, 5, false, false, 2.5},
        {"a line north, 10 Hz, 2 m", 52, 4, 10, 2, false, false, 1.0},
        {"a turn, 1 Hz, 2 m", 52, 4, 1, 2, true, false, 3.0},
        {"a line east across 180, 10 Hz, 5 m", 60, 179.999, 10, 5, false, true, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PlausibleFix> truth;
        const std::vector<PlausibleFix> run =
            c.turns ? Along(c.lat, c.lon, c.rate, 300, c.scatter, turning, &truth)
                    : Along(c.lat, c.lon, c.rate, 300, c.scatter, c.alongEast ? east : north, &truth);
        std::vector<SmoothedFix> smoothed;
        ASSERT_TRUE(CPlausibleFixes::Smooth(run, std::vector<bool>(run.size(), true), &smoothed));
        ASSERT_EQ(smoothed.size(), run.size());
        const double cosLat = std::cos(c.lat * kPi / 180);
        // Within half a window of a run's end the window leans inward: on a turn it makes good
        // the chord there, not the tangent.
        const double margin = c.turns ? CPlausibleFixes::SmoothingWindow(c.scatter, c.rate) / 2 : 0;
        double worstMetres = 0, worstSpeed = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (truth[i].time < margin || truth[i].time > truth.back().time - margin)
                continue;
            const SmoothedFix& s = smoothed[i];
            ASSERT_TRUE(s.longitude >= -180 && s.longitude < 180) << s.longitude;
            const double dLon = std::remainder(s.longitude - truth[i].longitude, 360.0);
            worstMetres = std::max(worstMetres, std::hypot(dLon * kMetresPerDegree * cosLat,
                                                           (s.latitude - truth[i].latitude) * kMetresPerDegree));
            double e0, n0, e1, n1;
            const double t = truth[i].time;
            if (c.turns) {
                turning(t, &e0, &n0);
                turning(t + 0.01, &e1, &n1);
            } else {
                (c.alongEast ? east : north)(t, &e0, &n0);
                (c.alongEast ? east : north)(t + 0.01, &e1, &n1);
            }
            worstSpeed = std::max(worstSpeed, std::hypot(s.east - (e1 - e0) / 0.01, s.north - (n1 - n0) / 0.01));
        }
        EXPECT_LT(worstMetres, c.metres);
        // 0.15 m/s of 2: four degrees of course at most.
        EXPECT_LT(worstSpeed, 0.15);
    }

    // Clean fixes, and fixes left out, are not moved.
    std::vector<PlausibleFix> truth;
    const std::vector<PlausibleFix> clean = Along(52, 4, 10, 300, 0, turning, &truth);
    std::vector<SmoothedFix> smoothed;
    EXPECT_FALSE(CPlausibleFixes::Smooth(clean, std::vector<bool>(clean.size(), true), &smoothed));
    ASSERT_EQ(smoothed.size(), clean.size());
    EXPECT_TRUE(std::isnan(smoothed[100].latitude));
    std::vector<PlausibleFix> run = Along(52, 4, 1, 300, 2, north, &truth);
    std::vector<bool> used(run.size(), true);
    run[150].longitude += 1;   // 68 km east
    used[150] = false;
    ASSERT_TRUE(CPlausibleFixes::Smooth(run, used, &smoothed));
    EXPECT_TRUE(std::isnan(smoothed[150].latitude));
    EXPECT_NEAR(smoothed[151].longitude, 4.0, 2.0 / (kMetresPerDegree * 0.6));
}

TEST(PlausibleFixes, AFixSentAgainUntilTheNextIsSmoothedWithoutLag)
{
    // North-east at 2 m/s; the receiver fixes each second with 2 m of scatter, and the stream
    // sends its last fix ten times a second with the record's own time.
    const double speed = 2.0 / std::sqrt(2.0);
    const auto track = [&](double t, double* e, double* n) { *e = *n = speed * t; };
    std::vector<PlausibleFix> truth;
    const std::vector<PlausibleFix> fixes = Along(52, 4, 1, 300, 2, track, &truth);
    std::vector<PlausibleFix> records;
    for (const PlausibleFix& f : fixes)
        for (int k = 0; k < 10; ++k)
            records.push_back({f.time + k / 10.0, f.latitude, f.longitude});

    std::vector<SmoothedFix> smoothed;
    ASSERT_TRUE(CPlausibleFixes::Smooth(records, std::vector<bool>(records.size(), true), &smoothed));
    ASSERT_EQ(smoothed.size(), records.size());
    const double cosLat = std::cos(52.0 * 3.14159265358979 / 180);
    double along = 0, worstMetres = 0, worstSpeed = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SmoothedFix& s = smoothed[i];
        double e, n;
        track(records[i].time, &e, &n);
        const double de = (s.longitude - 4) * kMetresPerDegree * cosLat - e;
        const double dn = (s.latitude - 52) * kMetresPerDegree - n;
        along += (de + dn) / std::sqrt(2.0);
        worstMetres = std::max(worstMetres, std::hypot(de, dn));
        worstSpeed = std::max(worstSpeed, std::hypot(s.east - speed, s.north - speed));
    }
    // A line through the repeats too runs 0.45 s, about 0.9 m, behind: their mean delay.
    EXPECT_NEAR(along / static_cast<double>(records.size()), 0, 0.2);
    EXPECT_LT(worstMetres, 1.5);
    EXPECT_LT(worstSpeed, 0.15);

    // Each new fix is where the same fixes sent once put it.
    std::vector<SmoothedFix> once;
    ASSERT_TRUE(CPlausibleFixes::Smooth(fixes, std::vector<bool>(fixes.size(), true), &once));
    double apart = 0, speedApart = 0;
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        const SmoothedFix& s = smoothed[i * 10];
        apart = std::max(apart, std::hypot((s.longitude - once[i].longitude) * kMetresPerDegree * cosLat,
                                           (s.latitude - once[i].latitude) * kMetresPerDegree));
        speedApart = std::max(speedApart, std::hypot(s.east - once[i].east, s.north - once[i].north));
    }
    EXPECT_LT(apart, 1e-6);
    EXPECT_LT(speedApart, 1e-9);
}

namespace {

std::vector<PlausibleFix> FixesOf(const std::vector<receiverlog::Record>& records)
{
    std::vector<PlausibleFix> run;
    for (const receiverlog::Record& r : records)
        run.push_back({r.time, r.latitude, r.longitude});
    return run;
}

// Metres a position lies from where the path puts the vessel at t.
double OffPath(const receiverlog::Path& path, double t, double lat, double lon)
{
    double east, north, e, n;
    path(t, &east, &north);
    receiverlog::Metres(52.0, 4.0, lat, lon, &e, &n);
    return std::hypot(e - east, n - north);
}

} // namespace

TEST(PlausibleFixes, ARepeatedFixIsNoNewFixAndAStallIsBridged)
{
    // North-east at 2 m/s for 5 minutes, a fix a second scattered 2 m.
    const receiverlog::Path path = receiverlog::Straight(2.0, 45);
    struct Case {
        const char* name;
        double records;              // a second: a logger's on every ping, or the receiver's own
        double stallFrom, stallSeconds, stopFrom;
        int stalls;
        double from, to, metres;     // the stall: the fix repeated, the next fix, how far on
    };
    const Case cases[] = {
        {"a 1 Hz receiver under a 10 Hz logger", 10, -1, 0, -1, 0, 0, 0, 0},
        {"a stall of 15 s", 10, 100, 15, -1, 1, 99, 115, 32},
        {"a stall of 60 s", 1, 200, 60, -1, 1, 199, 260, 122},
        {"a feed that stops", 10, -1, 0, 240, 1, 239, 299.9, NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        receiverlog::Receiver receiver;
        receiver.scatter = 2;
        receiver.stallFrom = c.stallFrom;
        receiver.stallSeconds = c.stallSeconds;
        receiver.stopFrom = c.stopFrom;
        const std::vector<PlausibleFix> run = FixesOf(receiverlog::Log(receiver, path, 300, c.records));
        const FixJudgement j = CPlausibleFixes::JudgeRun(run);
        EXPECT_EQ(LeftOut(j.kept), 0);
        EXPECT_TRUE(j.leftOut.empty());
        EXPECT_TRUE(j.steps.empty());
        ASSERT_EQ(static_cast<int>(j.stalls.size()), c.stalls);
        if (c.stalls == 0)
            continue;
        const FixStall& s = j.stalls[0];
        EXPECT_NEAR(s.start, c.from, 1e-6);
        EXPECT_NEAR(s.end, c.to, 1e-6);
        EXPECT_EQ(s.Stale(), std::isnan(c.metres));
        if (!s.Stale())
            EXPECT_NEAR(s.metres, c.metres, 8.0);

        // Each record on the track its fixes make good; a repeat goes no further than the
        // receiver's interval past its fix, however long it is repeated.
        std::vector<SmoothedFix> smoothed;
        ASSERT_TRUE(CPlausibleFixes::Smooth(run, j.kept, &smoothed));
        double worst = 0;
        for (std::size_t i = 0; i < run.size(); ++i) {
            const double made = std::floor(run[i].time + 1e-9);
            const bool stalled = run[i].time >= s.start && (run[i].time < s.end || (s.Stale() && run[i].time <= s.end));
            const double t = stalled ? s.start : made;
            worst = std::max(worst, OffPath(path, std::min(run[i].time, t + 1.0), smoothed[i].latitude,
                                            smoothed[i].longitude));
        }
        EXPECT_LT(worst, 3.0);
    }
}

TEST(PlausibleFixes, AStepThatStaysIsARunOfItsOwnAStretchThatComesBackIsLeftOut)
{
    const receiverlog::Path path = receiverlog::Straight(2.0, 45);
    struct Case {
        const char* name;
        double stepFrom, offFrom, offSeconds;
        int steps;
        double leftOutFrom, leftOutTo;
    };
    const Case cases[] = {
        {"300 m at 150 s, staying", 150, -1, 0, 1, 0, 0},
        {"300 m for 130 s from 100 s, and back", -1, 100, 130, 0, 100, 230},
        // Shorter than a run: the fixes after it are a stretch off.
        {"300 m for the last 60 s", 240, -1, 0, 0, 240, 300},
    };
    for (const double rate : {1.0, 10.0})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << rate << " Hz");
            receiverlog::Receiver receiver;
            receiver.fixRate = rate;
            receiver.scatter = 2;
            receiver.stepFrom = c.stepFrom;
            receiver.stepEast = 300;
            receiver.offFrom = c.offFrom;
            receiver.offSeconds = c.offSeconds;
            receiver.offEast = 300;
            const std::vector<PlausibleFix> run = FixesOf(receiverlog::Log(receiver, path, 300, rate));
            const FixJudgement j = CPlausibleFixes::JudgeRun(run);
            for (std::size_t i = 0; i < run.size(); ++i)
                ASSERT_EQ(j.kept[i], !(run[i].time >= c.leftOutFrom - 1e-9 && run[i].time < c.leftOutTo - 1e-9))
                    << run[i].time;
            ASSERT_EQ(static_cast<int>(j.steps.size()), c.steps);
            if (c.steps == 1) {
                EXPECT_NEAR(j.steps[0].time, c.stepFrom, 1e-6);
                EXPECT_NEAR(j.steps[0].metres, 300, 12);
            }
        }
}

TEST(PlausibleFixes, AStretchOffIsJudgedAsAWholeAgainstTheRunBeforeAndAfter)
{
    // 16 s in the middle of 12 minutes north-east, 20 or 50 m off: within what one fix may
    // move from the next at the scatter, but not what the run before and after make good.
    // Found on every seed; the same runs without it have nothing left out.
    const receiverlog::Path path = receiverlog::Straight(2.0, 45);
    for (unsigned seed = 1; seed <= 15; ++seed)
        for (const double rate : {1.0, 10.0})
            for (const double scatter : {2.0, 5.0})
                for (const double off : {0.0, 20.0, 50.0}) {
                    SCOPED_TRACE(::testing::Message() << off << " m off at " << rate << " Hz, " << scatter
                                                      << " m, seed " << seed);
                    receiverlog::Receiver receiver;
                    receiver.fixRate = rate;
                    receiver.scatter = scatter;
                    receiver.seed = seed;
                    receiver.offFrom = 300;
                    receiver.offSeconds = 16;
                    receiver.offEast = off;
                    const std::vector<PlausibleFix> run = FixesOf(receiverlog::Log(receiver, path, 720, rate));
                    std::vector<LeftOutStretch> stretches;
                    const std::vector<bool> kept = CPlausibleFixes::Judge(run, &stretches);
                    if (off == 0) {
                        ASSERT_EQ(LeftOut(kept), 0);
                        continue;
                    }
                    // A fix at either edge, in or out, may be told from the run by its scatter alone.
                    int keptIn = 0;
                    for (std::size_t i = 0; i < run.size(); ++i) {
                        const bool in = run[i].time >= 300 - 1e-9 && run[i].time < 316 - 1e-9;
                        const bool edge = run[i].time >= 300 - 1 / rate - 1e-9 && run[i].time < 316 + 1 / rate - 1e-9;
                        ASSERT_TRUE(in || edge || kept[i]) << run[i].time;
                        keptIn += in && kept[i] ? 1 : 0;
                    }
                    ASSERT_LE(keptIn, 2);
                    ASSERT_EQ(stretches.size(), 1u);
                    EXPECT_NEAR(stretches[0].metres, off, 4 * scatter + 2);
                }
}

TEST(PlausibleFixes, TheSmoothedTrackFollowsATurnOnEverySeed)
{
    // North for 2 minutes, a U-turn to starboard at 2 m/s, and back: every fix in the turn
    // within max(1 m, scatter / 2) of the clean track, on every seed; at one fix a second too,
    // where a window long enough to quell the scatter spans much of the turn.
    constexpr double kLeg = 120, kSpeed = 2;
    struct Case {
        double rate, scatter, radius;
    };
    std::vector<Case> cases;
    for (const double rate : {1.0, 5.0, 10.0, 20.0})
        for (const double scatter : {2.0, 5.0})
            for (const double radius : {60.0, 150.0})
                cases.push_back({rate, scatter, radius});
    for (const Case& c : cases)
        for (unsigned seed = 1; seed <= 15; ++seed) {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.scatter << " m, " << c.radius
                                              << " m round, seed " << seed);
            const receiverlog::Path path = receiverlog::UTurn(kSpeed, kLeg, c.radius);
            const double turn = receiverlog::kPi * c.radius / kSpeed;
            receiverlog::Receiver receiver;
            receiver.fixRate = c.rate;
            receiver.scatter = c.scatter;
            receiver.seed = seed;
            const std::vector<PlausibleFix> run = FixesOf(receiverlog::Log(receiver, path, 2 * kLeg + turn, c.rate));
            const std::vector<bool> kept = CPlausibleFixes::Judge(run);
            ASSERT_EQ(LeftOut(kept), 0);
            std::vector<SmoothedFix> smoothed;
            ASSERT_TRUE(CPlausibleFixes::Smooth(run, kept, &smoothed));
            double worst = 0;
            for (std::size_t i = 0; i < run.size(); ++i) {
                if (run[i].time < kLeg || run[i].time > kLeg + turn)
                    continue;
                // From the turn's centre: its radius on the track.
                double e, n;
                receiverlog::Metres(52.0, 4.0, smoothed[i].latitude, smoothed[i].longitude, &e, &n);
                worst = std::max(worst, std::fabs(std::hypot(e - c.radius, n - kSpeed * kLeg) - c.radius));
            }
            EXPECT_LT(worst, std::max(1.0, c.scatter / 2));
        }
}
