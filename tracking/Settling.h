#pragma once
// Settling a side's pick on the track: the seabed under a towed fish moves centimetres from
// ping to ping, so the onset is weighed by the ping's own likelihood and by where the last pings
// put it, the belief carried over; near the track a seabed the likelihood clearly tells is taken
// where the search found none.
#include "tracking/Course.h"
#include "tracking/OnsetLikelihood.h"

#include <vector>

class CSonarRecord;

namespace tracking {
// The weight of each ping's move in a trend of the seabed.
constexpr double kSettleVelocity = 0.3;
} // namespace tracking

// What settling keeps of one side from ping to ping.
struct CSettleMemory {
    // The share of the slant range by which the ping's likeliest onset lay off where the course
    // expected it, over the last pings (a ring), and its median: a faint seabed's occasional
    // stray onset moves a median little, a seabed that jumps from ping to ping moves it much.
    float offTrack[8] = {};
    int offTrackCount = 0;
    double jitter = 0;
    // Where the last settled pick's onset lay, as a share of belief per cell from the slant
    // range first (m) on, step (m) apart; empty where the last pick was not settled.
    struct Belief {
        std::vector<float> shares;
        double first = 0, step = 0;
    } belief;
    // Where the side's picks put the seabed and how fast it moves.
    CSeabedCourse course;
    // Whether the last ping's seabed grew brighter with range past the onset looked for: its
    // onset, where it is dimmest, is found late rather than early.
    bool brightens = false;

    // Whether the side's seabed moves as one from ping to ping, its onsets not jumping.
    bool Steady() const;
};

class CTrackSettler {
public:
    // The ping's side as settling reads it: its blanking (sample) and whether its samples hold
    // power.
    struct Reading {
        int blank = 0;
        bool holdsPower = false;
        // The first sample of the gap after a bright return the search passed over; -1 for none.
        int passedOver = -1;
        // The other side's course, if any: the seabed under the fish rises and falls on both.
        const CSeabedCourse* other = nullptr;
    };
    // The onset near the side's last pick, `prior` (-1: none within a few pings; `missed` pings
    // ago), that the ping's own levels and the track together make likeliest, the search having
    // found `found` (-1: none); `found` where the side's seabed jumps (but for a faint one the ping
    // tells against it), the ping is too short, or its levels tell no seabed from water there, a
    // `found` off the track only where the ping tells a seabed at it that stays up.
    int Settle(const CSonarRecord& r, CSettleMemory& side, int missed, int prior, int found, const Reading& reading);

private:
    using Stretch = COnsetLikelihood::Stretch;
    // The steps of settling: the stretch and its likelihoods read, where the ping tells a seabed
    // there (alone: clearly enough to be taken without the search); whether the side's seabed
    // jumps from ping to ping, the ping's likeliest onset counted; the belief carried from the last
    // ping into m_carried; the likelihood times what was carried into m_weights, their sum; the
    // cell at the median of the weights; the weights kept as the side's belief.
    static bool Jumps(CSettleMemory& side, int missed, int expected, int onset, bool alone);
    // The sample where the side's course expects the seabed (the last pick `prior` where it
    // knows none), and the stretch's onset the ping's likelihood makes likeliest.
    static int ExpectedSample(const CSonarRecord& r, const CSeabedCourse& course, int missed, int prior);
    int Likeliest(const Stretch& st) const;
    // The rate (m a ping) the side's belief is carried on by: its own course's and the other's.
    static double SharedRate(const CSeabedCourse& own, const CSeabedCourse* other);
    // Whether the ping's likelihood puts the onset clearly away from the sample expected.
    bool TellsAgainst(const Stretch& st, int expected, double most) const;
    // The first return's part in the fits of onsets away from the sample expected cut down, the
    // largest fit into most.
    void DoubtFirstReturnsAway(const Stretch& st, int expected, double* most);
    // Whether a side that jumps is held to its track all the same: a faint seabed near it, the
    // ping telling against the search's pick `found` and not against the sample expected.
    bool HoldsTrack(const Stretch& st, bool near, int expected, int found, double most) const;
    // The search's pick where the ping tells a seabed at it, else -1.
    int Confirmed(const CSonarRecord& r, int found, const Reading& reading);
    bool Weighed(const CSonarRecord& r, const COnsetLikelihood::Around& around, Stretch* st, double* most);
    void CarryBelief(const CSettleMemory::Belief& last, double velocity, int missed, const Stretch& st, double drift);
    bool Weigh(int cells, double most, double* sum);
    int MedianCell(int cells, double sum) const;
    void Keep(CSettleMemory::Belief& belief, const Stretch& st, double sum) const;

    static constexpr int kSettleStaysUpCells = 64;
    COnsetLikelihood m_likelihood;
    float m_staysUp[2 * kSettleStaysUpCells];
    std::vector<float> m_carried;
    std::vector<float> m_weights;
};
