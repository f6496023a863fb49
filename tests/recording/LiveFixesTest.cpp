// Fixes judged as a survey records them: a look-up as the run grows judges (and smooths) only
// its newest fixes again, at a cost that does not grow with the run, and decides as the whole
// run would.
#include "recording/ElementDecoder.h"
#include "support/ReceiverLog.h"
#include "support/SdsBuilder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <utility>
#include <vector>

using namespace sdsbuild;

namespace {

class NoEvents : public IPingEvents {
public:
    void LinkEvents(int, int*, int*) override {}
};

constexpr double kRate = 10.0;
constexpr double kMaxAge = 5.0;

struct Fix {
    double time, latitude, longitude;
};

// A boat going north at 2 m/s from 52 N 4 E, ten fixes a second scattered 3 m; the first 30 s
// lie 100 km east (a receiver settling), and 16 s from 500 s on 4 km east.
std::vector<Fix> Fixes(int n)
{
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 3.0);
    const double perDegree = 111240.0, cosLat = std::cos(52.0 * 3.14159265358979 / 180);
    std::vector<Fix> out;
    for (int i = 0; i < n; ++i) {
        const double t = i / kRate;
        double east = noise(random);
        if (t < 30)
            east += 100000;
        else if (t >= 500 && t < 516)
            east += 4000;
        const double north = 2.0 * t + noise(random);
        out.push_back({100.0 + t, 52.0 + north / perDegree, 4.0 + east / (perDegree * cosLat)});
    }
    return out;
}

void Add(CElementDecoder& d, const Fix& f)
{
    const Bytes packet = Nav(0, f.latitude, f.longitude, 0.f, 0.f, 2.f);
    SDSIndexEntry e{};
    std::memcpy(&e.length, packet.data(), 4);
    std::memcpy(&e.tag, packet.data() + 8, 4);
    e.time = f.time;
    ASSERT_EQ(d.Decode(0, &e, packet.data() + 16), 1);
}

bool LeftOutAt(CElementDecoder& d, double time)
{
    return d.GetLeftOutAt(time, time, kMaxAge, nullptr);
}

// The fixes given to one decoder as a survey records them, looked up every so many fixes as
// they come (each second at 10 Hz), and to another whole.
void Feed(const std::vector<Fix>& fixes, CElementDecoder* live, CElementDecoder* whole, std::size_t lookEvery = 10)
{
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        Add(*live, fixes[i]);
        if (i % lookEvery == lookEvery - 1)
            LeftOutAt(*live, fixes[i].time);
    }
    for (const Fix& f : fixes)
        Add(*whole, f);
}

// Metres between two positions about 52 N.
double Apart(const CNavElement& a, const CNavElement& b)
{
    return std::hypot((a.latitude - b.latitude) * 111240.0, (a.longitude - b.longitude) * 111240.0 * 0.6157);
}

} // namespace

TEST(LiveFixes, ALookUpAsTheRunGrowsDecidesAsTheWholeRunDoes)
{
    const std::vector<Fix> fixes = Fixes(9000);
    NoEvents events;
    CElementDecoder live(events), whole(events);
    Feed(fixes, &live, &whole);
    int leftOut = 0;
    for (const Fix& f : fixes) {
        const bool out = LeftOutAt(whole, f.time);
        leftOut += out ? 1 : 0;
        ASSERT_EQ(LeftOutAt(live, f.time), out) << "at " << f.time - 100 << " s";
    }
    // The settling start and the stretch in the middle, nothing else.
    EXPECT_EQ(leftOut, 300 + 160);

    // The fixes smoothed over their scatter as the whole run smooths them, within centimetres
    // of the scatter's 3 m: the newest judged again see the fixes before them.
    int smoothed = 0;
    for (const Fix& f : fixes) {
        CNavElement wholeBase, liveBase, neighbour;
        bool has = false, wholeSmoothed = false, liveSmoothed = false;
        int wi = -1, li = -1;
        if (!whole.GetNavBracket(f.time, 0.1, kMaxAge, &wi, &wholeBase, &neighbour, &has, -1, f.time, &wholeSmoothed))
            continue;
        ASSERT_TRUE(live.GetNavBracket(f.time, 0.1, kMaxAge, &li, &liveBase, &neighbour, &has, -1, f.time,
                                       &liveSmoothed));
        ASSERT_EQ(liveSmoothed, wholeSmoothed) << "at " << f.time - 100 << " s";
        if (!wholeSmoothed)
            continue;
        ++smoothed;
        const double metres = Apart(liveBase, wholeBase);
        ASSERT_LT(metres, 0.3) << "at " << f.time - 100 << " s";
        ASSERT_NEAR(std::remainder(liveBase.course - wholeBase.course, 360.0), 0.0, 1.0) << "at " << f.time - 100;
        ASSERT_NEAR(liveBase.speed, 2.0, 0.2) << "at " << f.time - 100 << " s";
    }
    // Every time after the settling start: those in the stretch left out take a fix kept.
    EXPECT_EQ(smoothed, 9000 - 300);
    LeftOutStretch s;
    ASSERT_TRUE(live.GetLeftOutAt(605.0, 605.0, kMaxAge, &s));
    EXPECT_EQ(s.fixes, 160);
    EXPECT_NEAR(s.end - s.start, 16.0, 1e-6);
}

// Metres at most between where a survey judged as it records and the whole survey place each
// fix, and the fixes the whole survey leaves out, which live must leave out too.
static double WorstLiveApart(const std::vector<receiverlog::Record>& log, CElementDecoder* live, CElementDecoder* whole,
                      int* leftOut, double* worstAt, std::size_t lookEvery = 10)
{
    std::vector<Fix> fixes;
    for (const receiverlog::Record& r : log)
        fixes.push_back({100.0 + r.time, r.latitude, r.longitude});
    Feed(fixes, live, whole, lookEvery);
    double worst = 0;
    *leftOut = 0;
    for (const Fix& f : fixes) {
        const bool out = LeftOutAt(*whole, f.time);
        EXPECT_EQ(LeftOutAt(*live, f.time), out) << "at " << f.time - 100 << " s";
        *leftOut += out ? 1 : 0;
        CNavElement wholeBase, liveBase, neighbour;
        bool has = false, wholeSmoothed = false, liveSmoothed = false;
        int wi = -1, li = -1;
        const bool found =
            whole->GetNavBracket(f.time, 0.1, kMaxAge, &wi, &wholeBase, &neighbour, &has, -1, f.time, &wholeSmoothed);
        EXPECT_EQ(live->GetNavBracket(f.time, 0.1, kMaxAge, &li, &liveBase, &neighbour, &has, -1, f.time, &liveSmoothed),
                  found);
        if (found && Apart(liveBase, wholeBase) > worst) {
            worst = Apart(liveBase, wholeBase);
            *worstAt = f.time - 100;
        }
    }
    return worst;
}

TEST(LiveFixes, AFieldLogIsJudgedLiveAsTheWholeSurveyJudgesIt)
{
    // A 1 Hz receiver under a 10 Hz logger, 3 m of scatter: a stall of 30 s at 200 s, a stretch
    // 30 m off for 16 s at 500 s, and a change of source 300 m east at 700 s that stays.
    receiverlog::Receiver receiver;
    receiver.fixRate = 1;
    receiver.scatter = 3;
    receiver.stallFrom = 200;
    receiver.stallSeconds = 30;
    receiver.offFrom = 500;
    receiver.offSeconds = 16;
    receiver.offEast = 30;
    receiver.stepFrom = 700;
    receiver.stepEast = 300;
    NoEvents events;
    CElementDecoder live(events), whole(events);
    int leftOut = 0;
    double worstAt = 0;
    // Looked up every 3 s: a look-up at one fix a second judges minutes of fixes again.
    const double worst = WorstLiveApart(receiverlog::Log(receiver, receiverlog::Straight(2.0, 0), 1000, kRate), &live,
                                        &whole, &leftOut, &worstAt, 30);
    EXPECT_LT(worst, 0.3) << "at " << worstAt << " s";
    // Only the stretch off has no position: a fix at either edge may be told by its scatter.
    EXPECT_NEAR(leftOut, 160, 20);
    EXPECT_EQ(whole.GetSteps(kMaxAge).size(), 1u);
    EXPECT_EQ(live.GetSteps(kMaxAge).size(), 1u);
}

// Scatter and radius (m) of a U-turn.
class LiveTurn : public ::testing::TestWithParam<std::pair<double, double>> {};

TEST_P(LiveTurn, AtOneFixASecondIsPlacedLiveAsTheWholeSurveyPlacesIt)
{
    // The track that follows a turn between sparse fixes needs more of the turn than a window:
    // live, it must be given as much as the whole survey gives it. Looked up every 5 s: each
    // look-up here judges minutes of fixes again.
    const auto [scatter, radius] = GetParam();
    receiverlog::Receiver receiver;
    receiver.fixRate = 1;
    receiver.scatter = scatter;
    const double turn = receiverlog::kPi * radius / 2.0;
    NoEvents events;
    CElementDecoder live(events), whole(events);
    int leftOut = 0;
    double worstAt = 0;
    const double worst = WorstLiveApart(receiverlog::Log(receiver, receiverlog::UTurn(2.0, 300, radius), 600 + turn, kRate),
                                        &live, &whole, &leftOut, &worstAt, 50);
    EXPECT_LT(worst, 0.3) << "at " << worstAt << " s";
    EXPECT_EQ(leftOut, 0);
}

INSTANTIATE_TEST_SUITE_P(ScatterAndRadius, LiveTurn,
                         ::testing::Values(std::pair{2.0, 60.0}, std::pair{2.0, 150.0}, std::pair{5.0, 60.0},
                                           std::pair{5.0, 150.0}));

TEST(LiveFixes, EachNewFixCostsTheSameHoweverLongTheRun)
{
    // The fixes judged while 1,000 fixes more come, a look-up each second, after a run of 4,000
    // fixes and after one of 40,000 (over an hour).
    const auto judgedWhileGrowing = [](int before) {
        const std::vector<Fix> fixes = Fixes(before + 1000);
        NoEvents events;
        CElementDecoder d(events);
        for (int i = 0; i < before; ++i)
            Add(d, fixes[static_cast<std::size_t>(i)]);
        LeftOutAt(d, fixes[static_cast<std::size_t>(before - 1)].time);
        const long long start = d.GetFixesJudged();
        for (int i = before; i < before + 1000; ++i) {
            Add(d, fixes[static_cast<std::size_t>(i)]);
            if (i % 10 == 9)
                LeftOutAt(d, fixes[static_cast<std::size_t>(i)].time);
        }
        return d.GetFixesJudged() - start;
    };
    const long long shortRun = judgedWhileGrowing(4000);
    const long long longRun = judgedWhileGrowing(40000);
    EXPECT_GT(shortRun, 0);
    EXPECT_LE(longRun, shortRun + shortRun / 20);
    // A hundred look-ups, each over at most the window and the fixes new to it.
    EXPECT_LE(shortRun, 100LL * (CElementDecoder::kJudgedAgain + 20));
}

TEST(LiveFixes, TheCountOfFixesJudgedIsReadWhileTheRunIsJudged)
{
    // Another thread watches the count while the reader adds fixes and looks up; it only grows.
    // (A race here is what the thread sanitizer's build reports.)
    const std::vector<Fix> fixes = Fixes(3000);
    NoEvents events;
    CElementDecoder d(events);
    std::atomic<bool> done{false};
    long long seen = 0;
    bool grew = true;
    std::thread watcher([&] {
        while (!done.load()) {
            const long long now = d.GetFixesJudged();
            grew = grew && now >= seen;
            seen = now;
        }
    });
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        Add(d, fixes[i]);
        if (i % 10 == 9)
            LeftOutAt(d, fixes[i].time);
    }
    done = true;
    watcher.join();
    EXPECT_TRUE(grew);
    EXPECT_GT(d.GetFixesJudged(), 0);
}
