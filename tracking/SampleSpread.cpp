#include "tracking/SampleSpread.h"

#include "data/SonarRecord.h"
#include "tracking/RunStatistics.h"
#include "tracking/VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using tracking::FastLog;
using tracking::Floats;
using tracking::kTiny;

double CSampleSpread::SpreadAt(const CSonarRecord& r, int first)
{
    // Single-look speckle spreads the logarithm of power by pi / sqrt(6) and that of amplitude by
    // half that, whatever the level: two runs of 16 consecutive water samples tell which the
    // samples hold, each about its own mean so that a slope of the level counts little.
    constexpr int kRun = 16;
    float v[2 * kRun];
    if (first < 0 || r.ExpandRaw(first, 1, 2 * kRun, v) != 2 * kRun)
        return -1;
    double variance = 0;
    for (int g = 0; g < 2; ++g) {
        const float* x = v + g * kRun;
        double mean = 0;
        for (int i = 0; i < kRun; ++i)
            mean += x[i];
        mean /= kRun;
        if (!(mean > kTiny))
            return -1;
        // Zeros of a coarse quantisation held at a hundredth of the mean.
        Floats logs[kRun / 4];
        for (int i = 0; i < kRun / 4; ++i) {
            Floats q;
            std::memcpy(&q, x + 4 * i, sizeof q);
            const Floats least = Floats{} + static_cast<float>(mean * 0.01);
            logs[i] = FastLog(q > least ? q : least);
        }
        double sum = 0, squares = 0;
        for (const Floats& l : logs)
            for (int k = 0; k < 4; ++k) {
                sum += l[k];
                squares += static_cast<double>(l[k]) * l[k];
            }
        variance += squares / kRun - (sum / kRun) * (sum / kRun);
    }
    return variance / 2;
}

void CSampleSpread::Add(double variance)
{
    if (!(variance >= 0))
        return;
    // The mean over the last pings: a stream's samples hold one or the other throughout.
    ++m_count;
    m_logVariance += (variance - m_logVariance) / std::min(m_count, 16);
    // Between pi^2 / 24 (amplitude) and pi^2 / 6 (power), geometrically.
    m_holdsPower = m_logVariance > M_PI * M_PI / 12;
}

void CSampleSpread::Weigh(const CSonarRecord& r, int first)
{
    Add(SpreadAt(r, first));
}

void CSampleSpread::WeighFirst(const CSonarRecord& r, int from)
{
    // Before any pick there is no water known to weigh: runs across the whole side, water and
    // seabed alike (speckle spreads the logarithm alike at any level), and the median of them,
    // so that the one straddling the seabed's edge counts for nothing.
    constexpr int kPlaces = 9;
    const int n = r.GetSampleCount();
    if (n - from < 64)
        return;
    double v[kPlaces];
    int got = 0;
    for (int i = 0; i < kPlaces; ++i) {
        const double x = SpreadAt(r, from + static_cast<int>(static_cast<long long>(n - from - 32) * i / (kPlaces - 1)));
        if (x >= 0)
            v[got++] = x;
    }
    if (got < kPlaces / 2 + 1)
        return;
    std::nth_element(v, v + got / 2, v + got);
    Add(v[got / 2]);
}
