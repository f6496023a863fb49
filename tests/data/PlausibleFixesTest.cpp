// Which of a run's fixes a vessel could have made: a receiver's scatter at any rate is no jump;
// a stretch that lies far off (at the start, in the middle, at the end) is left out whatever the
// first fix was, and told in stretches with their seconds and their distance from the track.
#include "data/PlausibleFixes.h"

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
                            "of the run, further than a vessel can move.");

    CFixesLeftOut two;
    two.Add({1300, 1316, 160, 4000});
    two.Add({1300, 1316, 160, 4000});
    two.Add({2000, 2001, 1, 300});
    EXPECT_EQ(two.Note(), "The positions of 3 pings over 17 s in 2 stretches were left out: their fixes lie 300 m "
                          "to 4.0 km from the rest of their runs, further than a vessel can move.");
    // The pings' own time, not the fixes': these run on 3 s past the last ping.
    CFixesLeftOut end;
    for (int i = 0; i < 160; ++i) {
        LeftOutStretch s{1108, 1127.1, 191, 4000};
        s.ping = 1111 + i * 0.1;
        end.Add(s);
    }
    EXPECT_NEAR(end.Seconds(), 16.0, 1e-9);
    EXPECT_EQ(end.Note(), "The positions of 160 pings over 16 s were left out: their fixes lie 4.0 km from the rest "
                          "of the run, further than a vessel can move.");

    CFixesLeftOut one;
    one.Add({5, 5.5, 5, 250});
    EXPECT_EQ(one.Note(), "The positions of 1 ping over 0.5 s were left out: their fixes lie 250 m from the rest of "
                          "the run, further than a vessel can move.");
}
