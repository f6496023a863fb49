#pragma once
// Where within a stretch the seabed begins: the split of its samples into water and seabed that
// fits best, roughly over the block means and then sample by sample; on a faint seabed, with a
// first return brighter than the seabed between them.
#include <vector>

class CSonarRecord;

class COnsetFinder {
public:
    // Samples either side of the rough onset that the fine search looks at, at the most.
    static constexpr int kFineReach = 32;
    // The stretch an onset lies in: samples [begin, end), and the means of its blocks, the
    // first beginning at sample `first`.
    struct Envelope {
        int begin = 0, end = 0;
        int first = 0, block = 1;
        const float* means = nullptr;
        int count = 0;
    };
    // The onset's sample within the stretch, the levels (amplitude, or power where the samples
    // hold it) of water and seabed given; the fine search keeps within `near` samples of the
    // rough one.
    int Refine(const CSonarRecord& r, const Envelope& env, double water, double bed, int near, bool holdsPower);

private:
    // The split of the first m of m_samples into water and seabed that fits best, the levels of
    // water and seabed given; fallback when no split is a rise.
    int FineSplit(int m, double water, double bed, int fallback, bool holdsPower);
    // The onset within `reach` of `near` among the first m of m_sums' powers that fits water,
    // a first return brighter than the seabed, and the seabed best, the levels given.
    int FirstReturnSplit(int m, double water, double bed, int near, int reach) const;

    std::vector<float> m_samples;
    std::vector<float> m_sums;
};
