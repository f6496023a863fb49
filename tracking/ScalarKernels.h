#pragma once
// The plain reference of each vector kernel of the tracker: one value at a time, written as the
// kernel's definition reads, so that a kernel can be checked against it value for value. The
// portable build (ONDRELL_PORTABLE_KERNELS) tracks with these.
namespace tracking::plain {

// The value of rank n / 2 among n values as std::nth_element gives it: the first value with at
// most n / 2 values below it and more than n / 2 not above it (a NaN counts nowhere; the first
// value where none is); NaN for none.
float Median(const float* v, int n);
// The value of rank n / 2 among n >= 1 values by std::nth_element, in scratch (room for n).
float MedianOfLevels(const float* v, int n, float* scratch);
// *std::min_element(v, v + n).
float LeastOf(const float* v, int n);
// The values of the run at v (kRunBlocks of them) at or above wanted.
int CountUp(const float* v, float wanted);
// The greatest least of the twelve eights that two rows or two columns of the run make, the run
// read as four rows of four; NaN where it holds one.
float BelowMedian(const float* v);
// As vec::NoneRises, one block at a time.
bool NoneRises(const float* blocks, int k, int last, double water, double rise);
// One lane of FastLog and FastExp, the same operations in the same order.
float FastLog(float x);
float FastExp(float x);

} // namespace tracking::plain
