// The tracker's vector kernels against their plain reference, value for value, on random and edge
// inputs (NaN, infinities, negatives and zeros of either sign, repeats, every length a caller
// passes and odd ones) and on the block means of pings in every sample format; the references
// against their own definitions.
#include "data/SonarRecord.h"
#include "support/SeabedScenes.h"
#include "tracking/BlockMeans.h"
#include "tracking/Kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tracking;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Alike to the bit, but for NaN's payload and a zero's sign, which no caller tells apart.
bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

struct Input {
    std::string name;
    std::vector<float> values;
};

// The block means a search reads of a scene's ping, in a sample format.
std::vector<float> BlockMeansOf(seabed::Format f, double snrDb)
{
    seabed::Scene scene{.name = "kernels", .samples = 4000, .snrDb = snrDb, .schoolEvery = 2, .schoolPings = 1};
    scene.format = f;
    scene.seed = 5 + static_cast<unsigned>(f);
    seabed::Generator gen(scene);
    gen.Next();
    const seabed::Ping ping = gen.Next();
    CSonarRecord r;
    EXPECT_EQ(r.FromPacket(reinterpret_cast<const SDSHeader*>(ping.packet.data()), 1, true), 1);
    std::vector<float> means(256);
    MeansExpanded(r, 0, 16, 8, static_cast<int>(means.size()), means.data());
    return means;
}

std::vector<Input> Inputs()
{
    std::mt19937 rng(120);
    auto uniform = [&rng](int n, float lo, float hi) {
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v)
            x = std::uniform_real_distribution<float>(lo, hi)(rng);
        return v;
    };
    std::vector<Input> inputs = {{"random", uniform(200, 0.f, 1000.f)}, {"tiny", uniform(200, 0.f, 1e-30f)}};
    // Few distinct values: ties everywhere, as 8-bit samples give.
    std::vector<float> repeats = uniform(200, 0.f, 4.f);
    for (float& x : repeats)
        x = std::floor(x);
    inputs.push_back({"repeats", repeats});
    // Low and high in stripes of two: one sorting column's values all below the other's, so that
    // the median lies at an end of a merged half.
    std::vector<float> stripes = uniform(200, 0.f, 1.f);
    for (std::size_t i = 0; i < stripes.size(); ++i)
        stripes[i] += i % 4 < 2 ? 0.f : 10.f;
    inputs.push_back({"stripes", stripes});
    std::vector<float> edges = uniform(200, -5.f, 5.f);
    const float specials[] = {kNaN, kInf, -kInf, 0.f, -0.f, std::numeric_limits<float>::denorm_min(), -1.f};
    for (std::size_t i = 0; i < edges.size(); i += 3)
        edges[i] = specials[(i / 3) % std::size(specials)];
    inputs.push_back({"NaN, infinities, negatives, signed zeros", edges});
    std::vector<float> oneNaN = uniform(200, 1.f, 50.f);
    for (std::size_t i = 0; i < oneNaN.size(); i += 37)
        oneNaN[i] = kNaN;
    inputs.push_back({"a NaN now and then", oneNaN});
    for (const seabed::Format f : seabed::kFormats)
        for (const double snr : {3.0, 20.0})
            inputs.push_back({std::string("block means, ") + seabed::FormatName(f) + ", " + std::to_string(int(snr)) + " dB",
                              BlockMeansOf(f, snr)});
    return inputs;
}

TEST(TrackerKernels, RunKernelsMatchTheirPlainReference)
{
    std::vector<float> scratch(4 * kRunBlocks), plainScratch(scratch.size());
    for (const Input& in : Inputs()) {
        SCOPED_TRACE(in.name);
        const float* v = in.values.data();
        const int size = static_cast<int>(in.values.size());
        // Every window of every length a caller passes, and longer and empty ones.
        for (int at = 0; at + 4 * kRunBlocks <= size; at += 5) {
            for (int n = 0; n <= 40; ++n)
                ASSERT_TRUE(Same(vec::Median(v + at, n), plain::Median(v + at, n))) << "Median of " << n << " at " << at;
            for (const int n : {1, 2, 3, 7, 16, 31, 32, 33, 63, 64})
                ASSERT_TRUE(Same(vec::MedianOfLevels(v + at, n, scratch.data()),
                                 plain::MedianOfLevels(v + at, n, plainScratch.data())))
                    << "MedianOfLevels of " << n << " at " << at;
            for (int n = 1; n <= kRunBlocks; ++n)
                ASSERT_TRUE(Same(vec::LeastOf(v + at, n), plain::LeastOf(v + at, n))) << "LeastOf " << n << " at " << at;
            ASSERT_TRUE(Same(vec::BelowMedian(v + at), plain::BelowMedian(v + at))) << "BelowMedian at " << at;
            for (const float wanted : {v[at], v[at + 3], v[at + 9], 0.f, kInf, -kInf, kNaN})
                ASSERT_EQ(vec::CountUp(v + at, wanted), plain::CountUp(v + at, wanted)) << "CountUp at " << at;
        }
        // Stretches of runs weighed together: whole and partial fours, water above, below and
        // unknown, rises small and large.
        for (int k = kRunBlocks; k + 2 * kRunBlocks + 24 <= size; k += 7)
            for (const int length : {1, 2, 3, 4, 5, 9, 24})
                for (const double water : {double(kInf), 0.5, 300.0, double(kNaN)})
                    for (const double rise : {1.1, 2.0})
                        ASSERT_EQ(vec::NoneRises(v, k, k + length, water, rise), plain::NoneRises(v, k, k + length, water, rise))
                            << "NoneRises from " << k << " over " << length << ", water " << water << ", rise " << rise;
    }
}

// The references as their definitions read, where those are plain: the rank n / 2 value, the
// least, and a level no whole run's median is below.
TEST(TrackerKernels, ReferencesAreWhatTheyDefine)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 500; ++trial) {
        const int n = 1 + trial % 64;
        std::vector<float> v(static_cast<std::size_t>(n));
        for (float& x : v)
            x = std::floor(std::uniform_real_distribution<float>(0.f, trial % 2 ? 8.f : 1e4f)(rng));
        std::vector<float> sorted = v;
        std::sort(sorted.begin(), sorted.end());
        const float rank = sorted[static_cast<std::size_t>(n / 2)];
        EXPECT_EQ(plain::Median(v.data(), n), rank) << n;
        EXPECT_EQ(plain::LeastOf(v.data(), n), sorted.front()) << n;
        if (n == kRunBlocks)
            EXPECT_LE(plain::BelowMedian(v.data()), rank);
    }
    EXPECT_TRUE(std::isnan(plain::Median(nullptr, 0)));
    const float ties[kRunBlocks] = {3, 3, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(plain::Median(ties, kRunBlocks), 3.f);
    EXPECT_EQ(plain::BelowMedian(ties), 3.f);
}

// A run longer than any the search weighs is no overrun of the counting's buffer: its median
// is still the rank n / 2 value.
TEST(TrackerKernels, MedianOfALongRunIsItsRankValue)
{
    std::vector<float> v(200);
    std::mt19937 rng(3);
    for (float& x : v)
        x = std::uniform_real_distribution<float>(0.f, 100.f)(rng);
    v[5] = -1.f;  // a negative value sends even a short run to the counting
    for (const int n : {17, 40, 200}) {
        std::vector<float> sorted(v.begin(), v.begin() + n);
        std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.end());
        EXPECT_EQ(vec::Median(v.data(), n), sorted[static_cast<std::size_t>(n / 2)]) << n;
    }
}

// The fast logarithm and exponential: each lane as the plain one to the bit, and both within
// their stated error of the library's over the ranges the likelihoods use.
TEST(TrackerKernels, FastLogAndExpMatchTheirReferenceAndTheLibrary)
{
    std::mt19937 rng(11);
    for (int trial = 0; trial < 20000; ++trial) {
        const float x = std::exp2(std::uniform_real_distribution<float>(-120.f, 120.f)(rng));
        const float y = std::uniform_real_distribution<float>(-90.f, 0.f)(rng);
        const float xs[4] = {x, x * 1.5f, 1.f, 1.41421356f};
        const float ys[4] = {y, y * 0.5f, 0.f, -80.f};
        Floats lx, ly;
        std::memcpy(&lx, xs, sizeof lx);
        std::memcpy(&ly, ys, sizeof ly);
        const Floats logs = FastLog(lx), exps = FastExp(ly);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(logs[k], plain::FastLog(xs[k])) << xs[k];
            ASSERT_EQ(exps[k], plain::FastExp(ys[k])) << ys[k];
            ASSERT_NEAR(plain::FastLog(xs[k]), std::log(double(xs[k])), 1e-5 * std::max(1.0, std::abs(std::log(double(xs[k])))))
                << xs[k];
            const double e = std::exp(double(std::max(ys[k], -80.f)));
            ASSERT_NEAR(plain::FastExp(ys[k]), e, 2e-6 * e) << ys[k];
        }
    }
}

} // namespace
