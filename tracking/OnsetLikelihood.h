#pragma once
// The likelihood of the seabed's onset at each cell of a stretch about the track: water before
// it, power spread exponentially about its level, then the seabed's first return, then the
// seabed, the levels read from the ping itself.
#include <vector>

class CSonarRecord;

namespace tracking {
// The precision a pick is asked for: within this share of the slant range, at the least
// kSettleLeastTolerance samples.
constexpr double kSettleTolerance = 0.01;
constexpr int kSettleLeastTolerance = 2;
} // namespace tracking

class COnsetLikelihood {
public:
    // The stretch about the last pick `prior` and the search's pick `found` (alone: none near),
    // with the side's blanking (sample) and whether its samples hold power.
    struct Around {
        int prior = 0, found = -1;
        bool alone = false;
        int blank = 0;
        bool holdsPower = false;
    };
    // The stretch read, a sample a cell, with the water's and the seabed's levels.
    struct Stretch {
        int lo = 0, grid = 1, cells = 0, tolerance = 2;
        int after = 0;              // cells of the seabed's run
        double slant = 0;           // m, of the last pick
        double first = 0, cell = 0; // m, of the first cell and between cells
        double waterLevel = 0, bedLevel = 0;
        // The seabed's level where the onset is looked for: below bedLevel where the seabed
        // brightens with range.
        double onsetLevel = 0;
        const float* powers = nullptr;  // from the first cell on, and the seabed's run after; valid until the next Read
    };
    // False: too short, or no seabed told from water.
    bool Read(const CSonarRecord& r, const Around& around, Stretch* st);
    // The log-likelihood of an onset at each cell into fits (st.cells of them), the largest into
    // most; returns that of water throughout.
    double Likelihoods(const Stretch& st, std::vector<float>& fits, double* most);
    // What the first return added to each cell's log-likelihood in the last Likelihoods.
    const std::vector<float>& FirstReturns() const { return m_firstReturns; }

private:
    // The seabed's level about the last pick `prior`, the run after the stretch at runLevel.
    double OnsetLevel(const CSonarRecord& r, const Stretch& st, int prior, double runLevel, bool holdsPower);

    std::vector<float> m_firstReturns;
    std::vector<float> m_levels;
    std::vector<float> m_far;
    std::vector<double> m_prefix;
};
