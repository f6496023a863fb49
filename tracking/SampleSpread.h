#pragma once
// Whether a stream's samples hold power rather than amplitude, told by the spread of the
// logarithm of water samples over the last pings: single-look speckle spreads the logarithm of
// power by pi / sqrt(6) and that of amplitude by half that, whatever the level.
class CSonarRecord;

class CSampleSpread {
public:
    bool HoldsPower() const { return m_holdsPower; }
    // Whether any ping has been weighed since the last Reset.
    bool Weighed() const { return m_count > 0; }
    void Reset() { *this = CSampleSpread{}; }
    // Weighs 32 water samples from `first` on.
    void Weigh(const CSonarRecord& r, int first);
    // Before the stream's first pick: runs across the side from sample `from` on.
    void WeighFirst(const CSonarRecord& r, int from);
    // The spread of the logarithm of 32 samples from `first` on, each half about its own mean;
    // -1 where they cannot be read or hold nothing.
    static double SpreadAt(const CSonarRecord& r, int first);

private:
    void Add(double variance);

    bool m_holdsPower = false;
    double m_logVariance = 0;
    int m_count = 0;
};
