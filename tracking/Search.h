#pragma once
// The search of one side for the onset of the seabed: the ping read as block means, the first
// run of them that rises over the water before it and stays up, returns that fall back to the
// water's level before the seabed passed over, and the onset refined within the run.
#include "tracking/Onset.h"

#include <vector>

class CSampleSpread;
class CSonarRecord;

class CSideSearch {
public:
    // The samples of a block in a ping of n.
    static int BlockOf(int n);
    // Samples [context, to) read, the onset looked for from `from` on, with the samples before
    // it as what the water looks like.
    struct Range {
        int context = 0, from = 0, to = 0;
    };
    // What the search knows of the track: this side's last pick (sample; -1 for none) and the
    // other side's (m; 0 for none).
    struct Track {
        int prefer = -1;
        double otherSlant = 0;
    };
    // The onset of the seabed, -1 for none; rise: the ratio of seabed to water level (amplitude)
    // asked for. atStart: whether the rise was found at the first place looked at, so that it
    // may have begun before `from`. The spread of the water before an onset found is weighed.
    int Search(const CSonarRecord& r, const Range& range, const Track& track, double rise, CSampleSpread& spread,
               bool* atStart);
    // The first sample of the gap after a bright return the last search passed over as no
    // seabed (a school just above it); -1 for none.
    int PassedOver() const { return m_passedOver; }
    // The samples [from, to) a side's tracked search looks at about the sample of its last pick.
    static bool TrackedWindow(const CSonarRecord& r, int last, int* from, int* to);

private:
    // A search's blocks: each the mean of `run` samples at `offset` into a block of `block`
    // samples, the first block beginning at sample `first`; `made` of `blocks` read so far.
    struct Scan {
        const CSonarRecord* r = nullptr;
        CSampleSpread* spread = nullptr;
        Track track;
        int first = 0, block = 1, run = 1, offset = 0;
        int blocks = 0, made = 0;
        // Blocks read ahead of those asked for.
        int ahead = 0;
        // The block the search begins at.
        int startBlock = 0;
        // The ratio of seabed to water level asked for, and its square root.
        double rise = 1, halfRise = 1;
    };
    // The steps of a search: its blocks laid out (false: too short to search), made up to
    // `count`, the blocks of the run from k that reach the rise over the water's level `low`,
    // where a return from k falls back to the water (-1 for none), the block to go on after
    // where the return from k is passed over as not the seabed (-1: it is the seabed), and the
    // onset's sample within the run from k.
    static bool BeginScan(const CSonarRecord& r, const Range& range, double rise, Scan* scan);
    void MakeBlocks(Scan& scan, int count);
    int RunUp(Scan& scan, int k, double low);
    int FallBack(Scan& scan, int k, double low, int* start);
    int PassOver(Scan& scan, int k, double low);
    int OnsetWithin(Scan& scan, int k, double low);
    // The block after a stretch of samples that tells the water's level `low` from the level of
    // a return beginning at block `start`, between it and the seabed, the stretch's first sample
    // into water; -1 for none.
    int GapBefore(const Scan& scan, int start, double low, double level, int* water);

    std::vector<float> m_blocks;
    std::vector<float> m_samples;
    COnsetFinder m_onset;
    int m_passedOver = -1;
};
