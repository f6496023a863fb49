#pragma once
// The altitude a ping uses, from its sides' picks and the track's: where the sides disagree, the
// pick that continues the track; where they see one seabed, the median of the two and where the
// track leads. The altitude is held over a few pings without a pick.

class CTrackAltitude {
public:
    // Pings after the last pick through which its altitude is held.
    static constexpr int kHeldPings = 3;
    // The moves of the sides' own picks over a ping, each clamped to a pick's precision.
    struct Moves {
        double moved = 0;
        int count = 0;
        // A side's pick at slant (m), its last pick at last (m) missed pings before.
        void Add(double slant, double last, int missed);
    };

    void Reset() { *this = CTrackAltitude{}; }
    // The altitude of two sides' slant ranges a and b; steady: both sides' seabeds move as one;
    // late: a side's seabed brightens with range (dimmest at its onset, its pick leans late).
    double Of(double a, double b, bool steady, bool late = false) const;
    // A ping picked at altitude, its sides having moved so.
    void Picked(double altitude, const Moves& moves);
    // A ping without a pick: true while the last altitude is held, false once it is lost.
    bool Missed();
    double Last() const { return m_last; }

private:
    double m_last = 0;
    double m_trend = 0;  // m a ping
    bool m_have = false;
    int m_missed = 0;
};
