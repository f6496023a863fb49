/*
 * Turns a chirp or a tone burst into integers: the coefficients of a matched filter, or the run
 * lengths between the sign changes of a pulse. The Make functions check their input, convert to Hz
 * and seconds, then sample the wave. Both filters hand a sample function to Quantise, which
 * scales, measures and masks the values; both pulses walk the wave one clock tick at a time. No
 * state is kept between calls.
 */
#include "sonar/WaveformBuilders.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kClockHz = 2e8;

// The phase is the integral of a frequency that starts at f0 Hz and changes by k Hz per second,
// hence the k / 2. A sweep from 90 to 110 kHz in 1 ms has k = 2e7.
double ChirpSample(double t, double f0, double k, double phaseDegrees)
{
    return std::cos(2.0 * kPi * ((k / 2.0) * t * t + f0 * t) + phaseDegrees / 180.0 * kPi);
}

bool Finite(double v)
{
    return std::isfinite(v);
}

// Quantises a reference sequence given in time-reversed order by sample(k), k = 0..n-1.
template <class Sample>
void Quantise(int n, Sample sample, int filterBits, std::vector<int>& coefficients, unsigned& bitWidth)
{
    const int bits = std::clamp(filterBits, 1, 16);
    // One bit is the sign: 12 bits scale to 2047 either way, 16 bits to 32767.
    const double scale = std::pow(2.0, bits - 1) - 1.0;
    std::vector<int> signedValues(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
        signedValues[static_cast<std::size_t>(k)] = static_cast<int>(std::floor(sample(k) * scale + 0.5));
    // Measured before the masking below, which turns -2047 into 63489 and would inflate the sum of
    // magnitudes.
    bitWidth = static_cast<unsigned>(CoefficientBitWidth(signedValues));
    coefficients.assign(signedValues.size(), 0);
    for (std::size_t i = 0; i < signedValues.size(); ++i)
        coefficients[i] = signedValues[i] & 0xFFFF;
}

// The sample count of a pulse in clock ticks, or -1 when it does not fit an int.
int TickCount(double seconds)
{
    const double m = seconds * kClockHz;
    // Checked before the cast, since converting a double outside the int range is undefined. 10 us
    // gives 2000 ticks.
    if (!Finite(m) || m >= static_cast<double>(INT_MAX) || m < 0)
        return -1;
    return static_cast<int>(m);
}

} // namespace

std::vector<double> GenerateLinearChirp(const std::vector<double>& times, double f0, double duration, double f1,
                                        double phaseDegrees)
{
    // Needs a duration other than 0. The sweep reaches f1 at t = duration.
    const double k = (f1 - f0) / duration;
    std::vector<double> out;
    out.reserve(times.size());
    for (double t : times)
        out.push_back(ChirpSample(t, f0, k, phaseDegrees));
    return out;
}

// The bits needed for the sum of the magnitudes, less one: a sum of 1000 takes 10 halvings and
// gives 9. Sums of 0 and 1 both give 0.
int CoefficientBitWidth(const std::vector<int>& coefficients)
{
    long long sum = 0;
    for (int c : coefficients)
        sum += std::llabs(static_cast<long long>(c));
    int b = 0;
    while (sum > 0) {
        sum /= 2;
        ++b;
    }
    return b > 0 ? b - 1 : 0;
}

bool MakeChirpFilter(double centreKHz, double bandwidthKHz, double sampleRateMHz, double lengthUs, int n,
                     std::vector<int>& coefficients, unsigned& bitWidth, int filterBits, bool up)
{
    if (!Finite(centreKHz) || centreKHz <= 0 || !Finite(bandwidthKHz) || !Finite(lengthUs) || !Finite(sampleRateMHz) ||
        sampleRateMHz <= 0 || n <= 0)
        return false;
    // A length below 1 us counts as 1 us, so the sweep rate is not divided by 0.
    const double length = std::max(lengthUs, 1.0) / 1e6;
    const double centre = centreKHz * 1000.0, bandwidth = bandwidthKHz * 1000.0;
    const double rate = sampleRateMHz * 1e6;
    const double low = centre - bandwidth / 2, high = centre + bandwidth / 2;
    const double start = up ? low : high, end = up ? high : low;
    const double k = (end - start) / length;
    // The matched filter is the time-reversed reference.
    Quantise(
        n, [&](int i) { return ChirpSample((n - 1 - i) * (1.0 / rate), start, k, 0.0); }, filterBits, coefficients,
        bitWidth);
    return true;
}

bool MakeToneFilter(double centreKHz, double cycles, double sampleRateMHz, int n, std::vector<int>& coefficients,
                    unsigned& bitWidth, int filterBits)
{
    if (!Finite(centreKHz) || centreKHz <= 0 || !Finite(cycles) || !Finite(sampleRateMHz) || sampleRateMHz <= 0 || n <= 0)
        return false;
    cycles = std::max(cycles, 1.0);
    const double centre = centreKHz * 1000.0;
    const double rate = sampleRateMHz * 1e6;
    const double mReal = std::ceil((1.0 / centre) * cycles * rate);
    if (!Finite(mReal) || mReal >= static_cast<double>(INT_MAX))
        return false;
    const long long m = static_cast<long long>(mReal);
    const long long total = std::max<long long>(m, n);  // the burst padded with zeros to n
    Quantise(
        n,
        [&](int k) {
            // Runs backwards from the end of the padded burst. With m = 38 and n = 512 the first
            // 474 coefficients are 0 and the reversed burst follows; with m above n only the
            // burst's last n samples are used.
            const long long i = total - 1 - k;
            return i < m ? std::sin(2.0 * kPi * centre * (static_cast<double>(i) * (1.0 / rate))) : 0.0;
        },
        filterBits, coefficients, bitWidth);
    return true;
}

bool MakeChirpPulse(double centreKHz, double bandwidthKHz, double lengthUs, int n, std::vector<int>& halfPeriods,
                    bool up)
{
    if (!Finite(centreKHz) || centreKHz <= 0 || !Finite(bandwidthKHz) || !Finite(lengthUs) || n <= 0)
        return false;
    const double centre = centreKHz * 1000.0, bandwidth = bandwidthKHz * 1000.0;
    const double low = centre - bandwidth / 2, high = centre + bandwidth / 2;
    const double start = up ? low : high, end = up ? high : low;
    const double length = std::max(lengthUs, 1.0) / 1e6;
    const int m = TickCount(length);
    if (m < 0)
        return false;
    const double k = (end - start) / length;
    halfPeriods.assign(static_cast<std::size_t>(n), 0);
    if (m > 0) {
        int j = 0, count = 0;
        // The -90 degrees turn the cosine into a sine, so the pulse starts at a zero crossing.
        double prev = ChirpSample(0.0, start, k, -90.0);
        for (int i = 1; i < m; ++i) {
            const double cur = ChirpSample(i * (1.0 / kClockHz), start, k, -90.0);
            if ((cur >= 0 && prev < 0) || (cur < 0 && prev > 0)) {
                halfPeriods[static_cast<std::size_t>(j)] = count;
                j = std::min(j + 1, n - 1);
                count = 0;
                if (j == n - 1)
                    break;  // later runs would land in the last entry, which ends as 0
            }
            prev = cur;
            ++count;
        }
    }
    halfPeriods[static_cast<std::size_t>(n - 1)] = 0;
    return true;
}

bool MakeTonePulse(double centreKHz, double cycles, int n, std::vector<int>& halfPeriods)
{
    if (!Finite(centreKHz) || centreKHz <= 0 || !Finite(cycles) || n <= 0)
        return false;
    cycles = std::max(cycles, 1.0);
    const double centre = centreKHz * 1000.0;
    const int m = TickCount((1.0 / centre) * cycles);
    if (m < 0)
        return false;
    halfPeriods.assign(static_cast<std::size_t>(n), 0);
    int j = 0, count = 0;
    if (m > 0) {
        double prev = 0.0;  // sin(0)
        for (int i = 1; i < m; ++i) {
            const double cur = std::sin(2.0 * kPi * centre * (i * (1.0 / kClockHz)));
            if ((cur >= 0 && prev < 0) || (cur < 0 && prev >= 0)) {
                halfPeriods[static_cast<std::size_t>(j)] = count;
                ++j;
                count = 0;
            }
            prev = cur;
            ++count;
            if (j > n - 1)
                break;
        }
    }
    // The loop ends at tick m - 1, so the last run gets one tick more: a single 100 kHz cycle
    // spans 2000 ticks and gives two runs of about 1000. In a full list j equals n and nothing is
    // written.
    if (count > 0 && j < n)
        halfPeriods[static_cast<std::size_t>(j)] = count + 1;
    // Ends the list with a 0, which leaves room for n - 1 half periods at most.
    halfPeriods[static_cast<std::size_t>(n - 1)] = 0;
    return true;
}
