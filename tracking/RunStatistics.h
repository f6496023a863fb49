#pragma once
// Statistics of a search's runs of block means: the darkest block, the blocks that reach a
// level, a level a run's median is not below, and whether any run of a stretch can reach the
// rise at all; each vector kernel has its plain reference in tracking/ScalarKernels.
#include "tracking/VectorKernels.h"

namespace tracking {

// Blocks of a run that must reach the rise: half of it, its median. A faint seabed's blocks fall
// short of the rise now and then; water's seldom reach it.
constexpr int kRunUp = kRunBlocks / 2;
constexpr double kTiny = 1e-12;

// The least float that passes the (double) test v >= x, or v > x where strictly: the same
// count in single precision, a vector's comparisons at a time.
float LeastAbove(double x, bool strictly);
// The least float a block must hold to count as a return at all.
extern const float kLeastBlockLevel;

namespace vec {
// *std::min_element(v, v + n) for 1 <= n <= kRunBlocks.
float LeastOf(const float* v, int n);
// The blocks of the run at v (kRunBlocks of them) that reach wanted.
int CountUp(const float* v, float wanted);
// A level a whole run's median is not below, cheaper than the median: the greatest least of
// the eights that two of its rows or two of its columns (four by four) make. NaN where the run
// holds one.
float BelowMedian(const float* v);
// Whether none of the runs from block k (>= kRunBlocks) to block last (> k, both included) can
// pass the first test of a search, each against the darkest of the run before it, under the
// water's level: the darkest block of [k - kRunBlocks, last), or the water where darker, taken
// for all, and the blocks of [k, last + kRunBlocks) reaching the rise over it fewer than kRunUp
// times. False where any block read is NaN.
bool NoneRises(const float* blocks, int k, int last, double water, double rise);
} // namespace vec

} // namespace tracking
