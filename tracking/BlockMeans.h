#pragma once
// What the tracker reads of a side: the sample at a slant range, and the means of stretches of
// samples as the display's processing expands them (before any gain), summed in the width the
// packet carried them where the record keeps them so. Written for the tracker's search, which
// reads a little of every ping as block means.
class CSonarRecord;

// The sample of a slant range (m), rounded down or up, within [0, samples].
int SampleOfSlant(const CSonarRecord& r, double metres, bool roundUp);
// The mean of the samples r.ExpandRaw(first, step, count) would write, 0 for none.
double MeanExpanded(const CSonarRecord& r, int first, int step, int count);
// The means of count stretches of run consecutive samples, the first beginning at sample first
// and each stride samples after the one before: out[k] is MeanExpanded(r, first + k * stride, 1,
// run) as a float, to the bit.
void MeansExpanded(const CSonarRecord& r, int first, int stride, int run, int count, float* out);
