#include "data/SonarRecord.h"
#include "support/SeabedScenes.h"
#include "tracking/BlockMeans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using sdsbuild::Bytes;

namespace {

const SDSHeader* H(const Bytes& b) { return reinterpret_cast<const SDSHeader*>(b.data()); }

Bytes OneChannel(const sdsbuild::Snr2Channel& c) { return sdsbuild::Snr2(1, 1500.f, {c}); }

// The tracker's reads of a packed ping (ExpandRaw, the block means) against their plain
// definition, bit for bit: each sample decoded and expanded on its own, a stretch's mean the
// sum of the expanded samples in order (log) or of the stored values (linear) over its length.
// Random packets of every format the devices send, odd lengths, strides and runs, stretches
// cut by the ping's end and values at every limit.
TEST(BlockMeans, FastSampleReadsMatchThePlainDefinition)
{
    struct Case {
        std::uint16_t format, flags;
        long long maxValue;
    } const cases[] = {{2, 2, 255}, {1, 1, 255}, {5, 2, 65535}, {5, 1, 65535}, {12, 1, 4294967295LL}};
    const double* table = CSonarRecord::GainTable();
    std::mt19937 rng(20261217);
    auto uniform = [&rng](long long lo, long long hi) { return std::uniform_int_distribution<long long>(lo, hi)(rng); };
    for (const Case& c : cases) {
        for (const int n : {1, 7, 333, 1999, 31999}) {
            SCOPED_TRACE(testing::Message() << "format " << c.format << " flags " << c.flags << ", " << n << " samples");
            sdsbuild::Snr2Channel ch;
            ch.format = c.format;
            ch.flags = c.flags;
            // Mostly anywhere in the range, some at either end (full scale exercises every carry).
            for (int i = 0; i < n; ++i) {
                const long long pick = uniform(0, 9);
                ch.samples.push_back(pick == 0 ? 0 : pick == 1 ? c.maxValue : uniform(0, c.maxValue));
            }
            const Bytes packet = OneChannel(ch);
            CSonarRecord plain, packed, kept;
            ASSERT_EQ(plain.FromPacket(H(packet), 0), 1);
            ASSERT_EQ(packed.FromPacket(H(packet), 0, true), 1);
            kept.AssignRaw(packed, CSonarRecord::Take::Kept);
            ASSERT_EQ(packed.GetRawData(), nullptr);
            const bool log = c.flags == 2;
            auto expanded = [&](int i) {
                const double raw = plain.GetRawData()[i];
                if (!log)
                    return raw;
                return 4.0 * table[static_cast<int>(std::clamp(raw * 65535.0, 0.0, 65534.0))];
            };
            auto mean = [&](int first, int run) {
                if (first < 0 || first >= n)
                    return 0.0;
                const int m = std::min(run, n - first);
                if (log) {
                    double sum = 0;
                    for (int i = first; i < first + m; ++i)
                        sum += expanded(i);
                    return sum / m;
                }
                std::uint64_t sum = 0;
                for (int i = first; i < first + m; ++i)
                    sum += static_cast<std::uint64_t>(ch.samples[static_cast<std::size_t>(i)]);
                if (c.format == 5)
                    return (static_cast<double>(sum) * 256.0) * (1.0 / 4294967295.0) * 400.0 / m;
                if (c.format == 12)
                    return static_cast<double>(sum) * (1.0 / 4294967295.0) * 400.0 / m;
                return static_cast<double>(sum) * (1.0 / 255.0) / m;
            };
            for (int trial = 0; trial < 300; ++trial) {
                // A third of the stretches run to the ping's end or past it.
                const int count = static_cast<int>(uniform(1, 23));
                const int stride = static_cast<int>(trial % 7 == 0 ? uniform(1, 3) : uniform(1, 300));
                const int run = static_cast<int>(trial % 11 == 0 ? uniform(1, n) : uniform(1, 40));
                const int first = static_cast<int>(trial % 3 == 0 ? n - uniform(0, std::min(n, stride * count + run))
                                                                  : uniform(-2, std::max(0, n - stride * count - run)));
                std::vector<float> got(static_cast<std::size_t>(count) + 1, -1.f);
                for (const CSonarRecord* r : {&packed, &kept}) {
                    MeansExpanded(*r, first, stride, run, count, got.data());
                    for (int k = 0; k < count; ++k)
                        ASSERT_EQ(got[static_cast<std::size_t>(k)], static_cast<float>(mean(first + k * stride, run)))
                            << "stretch " << k << " of " << first << " + k * " << stride << ", run " << run;
                    ASSERT_EQ(got[static_cast<std::size_t>(count)], -1.f);

                    const int step = stride % 5 + 1;
                    const int expect = first < 0 || first >= n ? 0 : std::min(run, (n - 1 - first) / step + 1);
                    std::vector<float> samples(static_cast<std::size_t>(run) + 1, -1.f);
                    ASSERT_EQ(r->ExpandRaw(first, step, run, samples.data()), expect);
                    for (int k = 0; k < expect; ++k)
                        ASSERT_EQ(samples[static_cast<std::size_t>(k)], static_cast<float>(expanded(first + k * step)))
                            << "sample " << k << " of " << first << " + k * " << step;
                    ASSERT_EQ(samples[static_cast<std::size_t>(expect)], -1.f);
                }
            }
        }
    }
}

// What the tracker reads of a ping: the expanded samples alike whether the record holds them
// decoded or as the packet carried them, and a stretch's mean that of those samples, in every
// sample format and at the ping's end.
TEST(BlockMeans, ReadsTheSamplesAsTheProcessingExpandsThem)
{
    for (const seabed::Format f : {seabed::Format::Log8, seabed::Format::Log16, seabed::Format::Linear16,
                                   seabed::Format::Linear32}) {
        seabed::Scene scene{.name = "flat", .samples = 500};
        scene.format = f;
        const seabed::Ping ping = seabed::Generator(scene).Next();
        CSonarRecord packed, decoded;
        ASSERT_EQ(packed.FromPacket(H(ping.packet), 1, true), 1);
        ASSERT_EQ(decoded.FromPacket(H(ping.packet), 1), 1);
        ASSERT_EQ(packed.GetRawData(), nullptr);
        ASSERT_NE(decoded.GetRawData(), nullptr);
        struct Stretch {
            int first, step, count, expected;
        };
        // Consecutive samples four at a time and the rest one by one.
        for (const Stretch& t : {Stretch{0, 1, 500, 500}, Stretch{37, 7, 20, 20}, Stretch{480, 1, 64, 20},
                                 Stretch{499, 3, 5, 1}, Stretch{500, 1, 4, 0}, Stretch{-1, 1, 4, 0},
                                 Stretch{3, 1, 7, 7}, Stretch{493, 1, 9, 7}}) {
            std::vector<float> a(static_cast<std::size_t>(t.count)), b(a.size());
            ASSERT_EQ(packed.ExpandRaw(t.first, t.step, t.count, a.data()), t.expected) << seabed::FormatName(f);
            ASSERT_EQ(decoded.ExpandRaw(t.first, t.step, t.count, b.data()), t.expected) << seabed::FormatName(f);
            double sum = 0;
            for (int k = 0; k < t.expected; ++k) {
                EXPECT_EQ(a[static_cast<std::size_t>(k)], b[static_cast<std::size_t>(k)]) << seabed::FormatName(f) << " " << k;
                sum += a[static_cast<std::size_t>(k)];
            }
            const double mean = t.expected ? sum / t.expected : 0.0;
            for (const CSonarRecord* r : {&packed, &decoded})
                EXPECT_NEAR(MeanExpanded(*r, t.first, t.step, t.count), mean, 1e-5 * std::max(1.0, mean))
                    << seabed::FormatName(f) << " from " << t.first;
        }
        // Many stretches at once: each as its own mean, to the bit, whether four are summed
        // together or one runs past the ping's end.
        struct Stretches {
            int first, stride, run, count;
        };
        for (const Stretches& t : {Stretches{3, 8, 16, 7}, Stretches{0, 16, 16, 31}, Stretches{250, 37, 5, 9},
                                   Stretches{420, 20, 16, 5}, Stretches{0, 1, 500, 1}}) {
            for (const CSonarRecord* r : {&packed, &decoded}) {
                std::vector<float> means(static_cast<std::size_t>(t.count), -1.f);
                MeansExpanded(*r, t.first, t.stride, t.run, t.count, means.data());
                for (int k = 0; k < t.count; ++k)
                    EXPECT_EQ(means[static_cast<std::size_t>(k)],
                              static_cast<float>(MeanExpanded(*r, t.first + k * t.stride, 1, t.run)))
                        << seabed::FormatName(f) << " stretch " << k << " of " << t.first << "+" << t.stride;
            }
        }
    }
}

} // namespace
