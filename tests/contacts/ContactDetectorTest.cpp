// The contact detector on seabeds of known objects: what share it finds, how many contacts it
// raises that are no object, where it puts them and how high it measures them.
#include "contacts/ContactDetector.h"
#include "tracking/BottomTracker.h"
#include "data/SonarRecord.h"
#include "support/ContactScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>

namespace {

using contactscene::Box;
using contactscene::CContactScene;

// Every ping of the scene decoded as a recording is, its altitude from the bottom tracker;
// spoil(ping) may spoil what the detector is given.
std::vector<CContact> Detect(CContactScene& s, const CContactParams& params = {},
                             const std::function<void(CContactPing&)>& spoil = {})
{
    CContactDetector detector(params);
    CBottomTracker tracker;
    CSonarRecord records[2];
    for (int p = 0; p < s.pings; ++p) {
        const sdsbuild::Bytes packet = s.Ping(p);
        CContactPing ping;
        for (int side = 0; side < 2; ++side)
            if (records[side].FromPacket(reinterpret_cast<const SDSHeader*>(packet.data()),
                                         static_cast<WORD>(side + 1)) == 1)
                ping.sides[side] = &records[side];
        const CBottomPick pick = tracker.Track(ping.sides[0], ping.sides[1]);
        ping.element = p;
        ping.along = s.Along(p);
        ping.altitude = pick.HasAltitude() ? pick.altitude : 0.0;
        if (spoil)
            spoil(ping);
        detector.Add(ping);
    }
    detector.Finish();
    return detector.Take();
}

double Across(const CContact& c)
{
    return c.starboard ? c.centreGround : -c.centreGround;
}

// How far the contact lies from the box's outline; far for the other side.
double Distance(const CContact& c, const Box& b)
{
    return (b.across > 0) == c.starboard ? b.DistanceTo(c.along, Across(c)) : 1e9;
}

struct Score {
    int objects = 0, found = 0, measured = 0, falseContacts = 0;
    double worst = 0, median = 0;
};

// Each object's nearest contact within 4 m is its finding; a contact near no object is false.
Score Judge(const CContactScene& s, const std::vector<CContact>& contacts, double leastHeight = 0.5)
{
    Score score;
    std::vector<double> distances;
    for (const Box& b : s.boxes) {
        if (b.height < leastHeight)
            continue;
        ++score.objects;
        const CContact* best = nullptr;
        for (const CContact& c : contacts)
            if (!best || Distance(c, b) < Distance(*best, b))
                best = &c;
        if (!best || Distance(*best, b) > 4) {
            std::printf("missed: along %.1f across %.1f length %.1f width %.1f angle %.0f height %.2f echo %.1f\n",
                        b.along, b.across, b.length, b.width, b.angle, b.height, b.echo);
            continue;
        }
        ++score.found;
        distances.push_back(Distance(*best, b));
        const bool good = std::abs(best->height - b.height) <= std::max(0.25, 0.25 * b.height);
        score.measured += good ? 1 : 0;
        if (!good)
            std::printf("height %.2f measured %.2f at along %.1f across %.1f\n", b.height, best->height, b.along,
                        b.across);
    }
    for (const CContact& c : contacts) {
        const bool object = std::any_of(s.boxes.begin(), s.boxes.end(), [&](const Box& b) { return Distance(c, b) <= 4; });
        if (!object) {
            ++score.falseContacts;
            std::printf("false: along %.1f across %.1f height %.2f score %.2f pings %d\n", c.along, Across(c), c.height,
                        c.score, c.lastPing - c.firstPing + 1);
        }
    }
    if (!distances.empty()) {
        std::sort(distances.begin(), distances.end());
        score.worst = distances.back();
        score.median = distances[distances.size() / 2];
    }
    return score;
}

struct Sea {
    const char* name;
    double snrDb;
    unsigned seed;
};

class ContactGoals : public ::testing::TestWithParam<Sea> {};

// Found, false, placed and measured as asked of the default settings, on sand with ripples and
// a gravel patch, stones too small, fish, the surface's return and the towfish rising and sinking.
TEST_P(ContactGoals, AreMetOnASurveyLine)
{
    CContactScene s = contactscene::Survey(GetParam().snrDb, GetParam().seed);
    const std::vector<CContact> contacts = Detect(s);
    const Score score = Judge(s, contacts);
    ASSERT_GT(score.objects, 30);
    EXPECT_GE(score.found, 0.95 * score.objects);
    EXPECT_LE(score.falseContacts, s.LineMetres() / 400.0);
    EXPECT_LE(score.worst, 1.5);
    EXPECT_LE(score.median, 0.6);
    EXPECT_GE(score.measured, 0.8 * score.found);
    for (const CContact& c : contacts) {
        EXPECT_GE(c.height, 0.5);
        EXPECT_GE(c.score, 0.0);
        EXPECT_LE(c.score, 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Seas, ContactGoals,
                         ::testing::Values(Sea{"seabed20dB", 20, 11}, Sea{"seabed10dB", 10, 12},
                                           Sea{"seabed20dBAgain", 20, 13}, Sea{"seabed10dBAgain", 10, 14}),
                         [](const ::testing::TestParamInfo<Sea>& info) { return std::string(info.param.name); });

// The least height asked is kept: lower objects are left out, higher ones still found.
TEST(ContactDetector, KeepsTheLeastHeightAsked)
{
    CContactScene s = contactscene::Survey(20, 21);
    const std::vector<CContact> contacts = Detect(s, CContactParams{1.5});
    for (const CContact& c : contacts)
        EXPECT_GE(c.height, 1.5);
    const Score score = Judge(s, contacts, 1.9);
    EXPECT_GE(score.found, 0.95 * score.objects);
    for (const Box& b : s.boxes) {
        if (b.height >= 1.1)
            continue;
        for (const CContact& c : contacts)
            EXPECT_GT(Distance(c, b), 4) << "an object " << b.height << " m high at " << b.along;
    }
}

// A wreck lying in pieces (hull sections, a mast, debris between) is one contact over it.
TEST(ContactDetector, TakesAWreckOfManyPiecesAsOne)
{
    CContactScene s;
    s.pings = 600;
    s.snrDb = 15;
    const Box pieces[] = {
        {50, 20, 6, 2.5, 20, 1.8, 4},  {55, 22.5, 4, 2, 35, 1.2, 3},   {58.5, 19, 3, 1.5, 80, 0.9, 5},
        {46.5, 23, 2, 1, 10, 0.7, 2.5}, {52, 25.5, 2.5, 1, 60, 1.4, 3}, {61, 23, 1.5, 1.5, 45, 0.8, 6},
    };
    s.boxes.assign(std::begin(pieces), std::end(pieces));
    const std::vector<CContact> contacts = Detect(s);
    ASSERT_EQ(contacts.size(), 1u);
    const CContact& c = contacts.front();
    EXPECT_TRUE(c.starboard);
    EXPECT_NEAR(c.along, 54, 3);
    EXPECT_NEAR(c.centreGround, 22, 3);
    EXPECT_GT(c.length, 10);
    EXPECT_NEAR(c.height, 1.8, 0.45);
}

// Pings with nothing to look at (only the water heard, no altitude, an altitude that is no
// number, a side missing, a record that holds no ping) are passed over: the objects around them
// are found all the same and nothing else is.
TEST(ContactDetector, PassesOverPingsItCannotUse)
{
    CContactScene s;
    s.pings = 700;
    s.snrDb = 15;
    s.dropoutEvery = 9;
    s.boxes = {{40, 15, 5, 1.5, 30, 1.2, 3}, {90, -22, 3, 1, 120, 0.9, 2}};
    const CSonarRecord empty;
    const std::vector<CContact> contacts = Detect(s, {}, [&](CContactPing& ping) {
        switch (ping.element % 13) {
        case 3: ping.altitude = 0; break;
        case 5: ping.altitude = std::numeric_limits<double>::quiet_NaN(); break;
        case 7: ping.sides[0] = nullptr; break;
        case 11: ping.sides[1] = &empty; break;
        default: break;
        }
    });
    ASSERT_EQ(contacts.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_LE(Distance(contacts[i], s.boxes[i]), 1.5);
        EXPECT_NEAR(contacts[i].height, s.boxes[i].height, 0.3);
    }
}

} // namespace
