#include "data/SonarRecord.h"
#include "support/SdsBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

using sdsbuild::Bytes;

namespace {

const SDSHeader* H(const Bytes& b) { return reinterpret_cast<const SDSHeader*>(b.data()); }

std::vector<long long> Fill(int n, long long v) { return std::vector<long long>(n, v); }

Bytes OneChannel(const sdsbuild::Snr2Channel& c, float soundSpeed = 1500)
{
    return sdsbuild::Snr2(1, soundSpeed, {c});
}

// An independent P10 for the checks: the high word of the double is set, the low word is 0.
double RefP10(double y)
{
    auto hi = static_cast<std::uint32_t>(static_cast<std::int32_t>(1072632447 + y * (1076101120.0 - 1072632447.0)));
    std::uint64_t bits = static_cast<std::uint64_t>(hi) << 32;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// The colour window 0.1..0.9 on both sides, after the gain given.
CImageProcessing NarrowWindows(const CImageProcessing::Gain& gain = {})
{
    return {.gain = gain, .left = {.min = 0.1, .max = 0.9}, .right = {.min = 0.1, .max = 0.9}};
}

TEST(SonarRecord, SampleFormats)
{
    struct Case {
        int format;
        std::vector<long long> stored;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {1, {0, 255, 51}, {0, 1, 0.2}},
        {2, {0, 255, 51}, {0, 1, 0.2}},
        {3, {0, 4095, 0xABC, 819, 4095}, {0, 1, 0xABC / 4095.0, 0.2, 1}},
        {4, {4095, 0x123, 0x800}, {1, 0x123 / 4095.0, 0x800 / 4095.0}},
        {5, {0, 65535, 32768}, {0, 65535 * 256.0 / 4294967295.0 * 400, 32768 * 256.0 / 4294967295.0 * 400}},
        {6, {-32768, 32767, 0}, {0, 1, 32768 / 65535.0}},
        {12, {0, 4294967295LL, 2147483648LL}, {0, 400, 2147483648.0 / 4294967295.0 * 400}},
    };
    for (const auto& c : cases) {
        sdsbuild::Snr2Channel ch;
        ch.format = static_cast<std::uint16_t>(c.format);
        ch.samples = c.stored;
        CSonarRecord r;
        ASSERT_EQ(r.FromPacket(H(OneChannel(ch)), 0), 1) << c.format;
        ASSERT_EQ(r.GetSampleCount(), static_cast<int>(c.expected.size()));
        EXPECT_EQ(r.GetBytesPerSample(), 2);
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_NEAR(r.GetRawData()[i], c.expected[i], 1e-12) << "format " << c.format << " sample " << i;
            EXPECT_EQ(r.GetProcessedData()[i], r.GetRawData()[i]);
        }
    }
    // Format 5 reaches only 1.5625 and format 12 400 at full scale.
    CSonarRecord r;
    sdsbuild::Snr2Channel full;
    full.format = 5;
    full.samples = {65535};
    ASSERT_EQ(r.FromPacket(H(OneChannel(full)), 0), 1);
    EXPECT_NEAR(r.GetRawData()[0], 1.5625, 1e-4);
}

TEST(SonarRecord, TwelveBitPacking)
{
    // Bytes for three samples 0x123, 0x456, 0x789: 12 34 56 78 90; the third is read from
    // bytes 3 and 4 like a first sample.
    Bytes block{0x12, 0x34, 0x56, 0x78, 0x90};
    double out[3];
    ASSERT_EQ(CSonarRecord::DecodeSamples(3, block.data(), 3, out), 3);
    EXPECT_DOUBLE_EQ(out[0], 0x123 / 4095.0);
    EXPECT_DOUBLE_EQ(out[1], 0x456 / 4095.0);
    EXPECT_DOUBLE_EQ(out[2], 0x789 / 4095.0);
}

TEST(SonarRecord, DecoderRefusals)
{
    Bytes data(100000, 0);
    double* out = new double[40000];
    EXPECT_EQ(CSonarRecord::DecodeSamples(7, data.data(), 10, out), 0);
    EXPECT_EQ(CSonarRecord::DecodeSamples(1, data.data(), 0, out), 0);
    EXPECT_EQ(CSonarRecord::DecodeSamples(1, nullptr, 10, out), 0);
    EXPECT_EQ(CSonarRecord::DecodeSamples(1, data.data(), 32000, out), 0);
    EXPECT_EQ(CSonarRecord::DecodeSamples(1, data.data(), 31999, out), 31999);
    delete[] out;

    CSonarRecord r;
    EXPECT_EQ(r.FromPacket(nullptr, 0), 0);
    Bytes nav = sdsbuild::Nav(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(r.FromPacket(H(nav), 0), 0);

    // Unknown format and zero samples decode the parameters but no ping.
    sdsbuild::Snr2Channel odd;
    odd.format = 7;
    odd.countOverride = 10;
    EXPECT_EQ(r.FromPacket(H(OneChannel(odd)), 0), 0);
    EXPECT_FALSE(r.IsValid());
    sdsbuild::Snr2Channel none;
    EXPECT_EQ(r.FromPacket(H(OneChannel(none)), 0), 0);
    EXPECT_FALSE(r.IsValid());
}

TEST(SonarRecord, Snr2ChannelSelectionAndRanges)
{
    sdsbuild::Snr2Channel a, b, c, d;
    a.id = 2; a.samples = Fill(10, 1000);
    b.id = 1; b.format = 6; b.samples = Fill(100, 0);
    c.id = 32; c.format = 1; c.samples = {10, 20, 30}; c.frequency = 50000; c.range = 1200;
    c.rangeDelay = -3; c.subChannel = 7; c.flags = 6;
    d.id = 16; d.format = 12; d.samples = Fill(3, 7);
    Bytes p = sdsbuild::Snr2(4321, 1399, {a, b, c, d}, 999);
    CSonarRecord r;
    ASSERT_EQ(r.FromPacket(H(p), 32), 1);
    EXPECT_EQ(r.GetChannelId(), 32);
    EXPECT_EQ(r.GetSubChannel(), 7);
    EXPECT_EQ(r.GetPingNumber(), 4321u);
    EXPECT_EQ(r.GetTimeStamp(), 999u);
    EXPECT_EQ(r.GetSampleFlags(), 6);
    ASSERT_EQ(r.GetSampleCount(), 3);
    EXPECT_DOUBLE_EQ(r.GetRawData()[2], 30 / 255.0);
    // SNR2 applies the plausible ranges.
    EXPECT_EQ(r.GetSoundSpeed(), 1500.f);
    EXPECT_EQ(r.GetFrequency(), 0.f);
    EXPECT_EQ(r.GetRangeMs(), 0.f);
    EXPECT_EQ(r.GetRangeDelayMs(), 0.f);
    EXPECT_FALSE(r.IsPortChannel());

    ASSERT_EQ(r.FromPacket(H(p), 0), 1);
    EXPECT_EQ(r.GetChannelId(), 2);
    ASSERT_EQ(r.FromPacket(H(p), 16), 1);
    EXPECT_TRUE(r.IsPortChannel());

    // A channel the packet does not carry, or a packet one byte short, leaves the record.
    EXPECT_EQ(r.FromPacket(H(p), 4), 0);
    Bytes shortPacket = p;
    shortPacket.pop_back();
    shortPacket[0] -= 1;
    sdsbuild::Restamp(shortPacket);
    EXPECT_EQ(r.FromPacket(H(shortPacket), 32), 0);
    EXPECT_TRUE(r.IsValid());
    EXPECT_EQ(r.GetChannelId(), 16);

    // A sample count above 32000 counts as 0: no ping.
    sdsbuild::Snr2Channel big;
    big.format = 1;
    big.samples = Fill(32001, 1);
    EXPECT_EQ(r.FromPacket(H(OneChannel(big)), 0), 0);
    EXPECT_FALSE(r.IsValid());
}

TEST(SonarRecord, SnrKeepsValuesAsSent)
{
    sdsbuild::SnrFields s;
    s.channel = 2;
    s.frequency = 50000;
    s.soundSpeed = 1399;
    s.rangeDelay = 5;
    s.range = 40;
    s.format = 1;
    s.bytesPerSample = 1;
    s.samples = {0, 255, 51};
    Bytes p = sdsbuild::Snr(s, 77);
    CSonarRecord r;
    EXPECT_EQ(r.FromPacket(H(p), 1), 0);  // another channel
    EXPECT_FALSE(r.IsValid());
    ASSERT_EQ(r.FromPacket(H(p), 2), 1);
    EXPECT_EQ(r.GetSoundSpeed(), 1399.f);
    EXPECT_EQ(r.GetFrequency(), 50000.f);
    EXPECT_EQ(r.GetSampleFlags(), 4);  // format 1
    EXPECT_EQ(r.GetPingNumber(), 0u);
    EXPECT_EQ(r.GetTimeStamp(), 77u);
    EXPECT_EQ(r.GetBytesPerSample(), 2);
    EXPECT_FLOAT_EQ(r.GetRangeMetres(), 40 / 1000.f * 1399);
    EXPECT_FLOAT_EQ(r.GetTotalRangeMetres(), 45 / 1000.f * 1399);
    EXPECT_FLOAT_EQ(r.GetTotalRangeMs(), 45);
    EXPECT_DOUBLE_EQ(r.GetProcessedSample(2), 0.2);
    EXPECT_EQ(r.GetProcessedSample(3), 0);
    EXPECT_EQ(r.GetProcessedSample(-1), 0);

    // The samples must lie within the payload.
    s.countOverride = 4;
    Bytes shortSnr = sdsbuild::Snr(s, 78);
    EXPECT_EQ(r.FromPacket(H(shortSnr), 2), 0);
    EXPECT_EQ(r.GetTimeStamp(), 77u);
    Bytes headOnly = sdsbuild::Packet(SDS_TAG_SNR, Bytes(24, 0));
    EXPECT_EQ(r.FromPacket(H(headOnly), 0), 0);
}

TEST(SonarRecord, ArraysAreReusedUntilTooSmallAndCopiesAreDeep)
{
    sdsbuild::Snr2Channel c;
    c.format = 1;
    c.samples = Fill(1000, 10);
    CSonarRecord r;
    ASSERT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
    c.samples = Fill(2000, 20);
    ASSERT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
    const double* second = r.GetRawData();
    EXPECT_DOUBLE_EQ(r.GetRawData()[1999], 20 / 255.0);  // grown (a sanitizer sees any overrun)
    c.samples = Fill(1000, 30);
    ASSERT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
    EXPECT_EQ(r.GetRawData(), second);
    EXPECT_EQ(r.GetSampleCount(), 1000);

    CSonarRecord copy(r);
    EXPECT_NE(copy.GetRawData(), r.GetRawData());
    EXPECT_EQ(copy.GetSampleCount(), 1000);
    EXPECT_DOUBLE_EQ(copy.GetRawData()[999], 30 / 255.0);
    CSonarRecord assigned;
    assigned = r;
    r.Clear(true);
    EXPECT_EQ(r.GetSampleCount(), 0);
    EXPECT_EQ(r.GetRawData(), nullptr);
    EXPECT_DOUBLE_EQ(assigned.GetProcessedSample(500), 30 / 255.0);
    EXPECT_TRUE(assigned.IsValid());
    EXPECT_FALSE(r.IsValid());
}

TEST(SonarRecord, ProcessedData16)
{
    CSonarRecord r;
    EXPECT_EQ(r.GetProcessedData16(), nullptr);
    sdsbuild::Snr2Channel c;
    c.id = 1;
    c.format = 1;
    c.flags = 4;
    c.samples = {0, 255, 51};
    ASSERT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
    // A colour window that maps 0 to -0.5 and 1 to 1.2.
    const double min = 0.5 / 1.7, max = 1.5 / 1.7;
    r.ApplyImageAdjustment({.gain = {.viewRaw = true}, .left = {.min = min, .max = max}});
    EXPECT_NEAR(r.GetProcessedSample(0), -0.5, 1e-12);
    EXPECT_NEAR(r.GetProcessedSample(1), 1.2, 1e-12);
    const WORD* w = r.GetProcessedData16();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 65535);
    EXPECT_EQ(w[2], static_cast<WORD>((0.2 - min) / (max - min) * 65535));
}

TEST(SonarRecord, GainTableAndPowerOfTen)
{
    EXPECT_EQ(CSonarRecord::P10(1), 10.0);
    EXPECT_NEAR(CSonarRecord::P10(0), 0.97100782, 1e-8);
    EXPECT_EQ(CSonarRecord::P10(0.5), RefP10(0.5));
    const double* t = CSonarRecord::GainTable();
    EXPECT_EQ(t[43690], 1.0);
    const double g0 = RefP10(0) * RefP10(0);
    const double gRef = RefP10(43690 / 65535.0 * 100 / 40) * RefP10(43690 / 65535.0 * 100 / 40);
    EXPECT_DOUBLE_EQ(t[0], g0 / gRef);
    EXPECT_GT(t[65534], t[43690]);
}

TEST(SonarRecord, ExpandLogSamples)
{
    sdsbuild::Snr2Channel c;
    c.format = 5;
    c.flags = 2;
    c.samples = {65535, 65535, 65535, 65535, 65535, 0, 256};
    CSonarRecord r;
    ASSERT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
    const double* t = CSonarRecord::GainTable();
    r.ExpandLogSamples();
    const double* p = r.GetProcessedData();
    EXPECT_EQ(p[0], r.GetRawData()[0]);  // samples 0..3 keep what they held
    EXPECT_EQ(p[3], r.GetRawData()[3]);
    EXPECT_EQ(p[4], 4 * t[65534]);       // 1.5625 is beyond full scale
    EXPECT_EQ(p[5], 4 * t[0]);
    const double raw6 = 256 * 256.0 / 4294967295.0 * 400;
    EXPECT_EQ(p[6], 4 * t[static_cast<int>(raw6 * 65535)]);

    // Without the log flag (and flags not 0) the samples are used as they are.
    c.flags = 4;
    ASSERT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
    r.ExpandLogSamples();
    EXPECT_EQ(r.GetProcessedData()[4], r.GetRawData()[4]);
}

TEST(SonarRecord, NoGainFlagOnlyColourScales)
{
    sdsbuild::Snr2Channel c;
    c.id = 1;
    c.format = 6;
    c.flags = 4;
    c.samples = {-32768, -6554, 0, 13107, 32767, 100, 200, 300, 400, 500, 600, 700};
    CSonarRecord r;
    ASSERT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
    r.ApplyImageAdjustment({.gain = {.spreading = 50, .absorption = 50, .leftVideoGain = 50, .rightVideoGain = 50}});
    for (int i = 0; i < r.GetSampleCount(); ++i)
        EXPECT_DOUBLE_EQ(r.GetProcessedSample(i), r.GetRawData()[i]) << i;

    // The window 0.2..0.6 maps 0.4 to 0.5 and 0.7 to 1.25 (not clamped).
    r.ApplyImageAdjustment({.gain = {.viewRaw = true}, .left = {.min = 0.2, .max = 0.6}});
    for (int i = 0; i < r.GetSampleCount(); ++i)
        EXPECT_NEAR(r.GetProcessedSample(i), (r.GetRawData()[i] - 0.2) / 0.4, 1e-12) << i;
    r.ResetProcessed();
    EXPECT_EQ(r.GetProcessedSample(3), r.GetRawData()[3]);
}

// A log-scaled ping of equal samples: after the gain each sample is proportional to its gain.
CSonarRecord GainPing(WORD id, float frequency, float rangeMs, float delayMs, int n, float soundSpeed = 1500)
{
    sdsbuild::Snr2Channel c;
    c.id = id;
    c.format = 5;
    c.flags = 2;
    c.frequency = frequency;
    c.range = rangeMs;
    c.rangeDelay = delayMs;
    c.samples = Fill(n, 40000);
    CSonarRecord r;
    EXPECT_EQ(r.FromPacket(H(OneChannel(c, soundSpeed)), 0), 1);
    return r;
}

TEST(SonarRecord, TvgFollowsTheRangeAndStopsAtTheBandLimit)
{
    // 1.8 MHz, 50 m of range over 1000 samples: the band limit of 35 m falls at sample 700.
    CSonarRecord r = GainPing(2, 1800000, 50 / 1.5f, 0, 1000);
    r.ApplyImageAdjustment({.gain = {.manualVideoGain = true, .leftVideoGain = 50, .rightVideoGain = 50}});
    const double* p = r.GetProcessedData();
    int stop = 9;
    while (stop < 1000 && p[stop] > p[stop - 1])
        ++stop;
    EXPECT_NEAR(stop, 701, 2);  // 35 m at 0.05 m a sample (range 50 m in single precision)
    EXPECT_GT(p[stop - 1], p[100]);
    for (int i = stop; i < 1000; ++i)
        ASSERT_EQ(p[i], p[stop - 1]) << i;

    // The gain of one sample, computed here from the formula: 400 kHz, 100 ms, 10 ms delay.
    CSonarRecord s = GainPing(2, 400000, 100, 10, 200);
    const double raw = 40000 * 256.0 / 4294967295.0 * 400;  // below full scale
    const double expanded = 4 * CSonarRecord::GainTable()[static_cast<int>(raw * 65535)];
    s.ApplyImageAdjustment({.gain = {.manualVideoGain = true, .rightVideoGain = 50}});  // divisor 5
    const double c = 1500, f = 400000;
    const double L = 0.6096 / (f / 300000);
    const double A = 10 * std::log10(2 * L * f * 4.5 / c);
    const double J = 1.5791367041742974 / (3 * std::pow(100 * c, 3)) * f * f * 1000;
    const double I = (0.1 * c + 0.01 * c) / 200;
    // Sample 8 starts at 1.0; the band limit of 400 kHz (115 m) lies beyond sample 100. The
    // tolerance is one step of the gain's high word (2^-20), which rounding may reach.
    for (int i : {8, 9, 50, 100}) {
        double r0 = 0.01 * c + 0.0000001 + 8 * I + (i - 8) * I;
        double G = RefP10((40 * std::log10(r0) + 2 * J * r0 - A) / 20);
        double before = i == 8 ? 1.0 : expanded;
        EXPECT_NEAR(s.GetProcessedSample(i), before * G / 5.0, 2e-6 * before * G) << i;
    }
    EXPECT_DOUBLE_EQ(s.GetProcessedSample(3), 1.0 / 5.0);  // samples 0..8 start at 1.0
}

// Samples that are not log-scaled get the same gain as the expanded ones.
TEST(SonarRecord, LinearSamplesTakeTheSameGain)
{
    auto ping = [](std::uint16_t flags) {
        sdsbuild::Snr2Channel c;
        c.id = 2;
        c.format = 1;
        c.flags = flags;
        c.samples.resize(400);
        for (int i = 0; i < 400; ++i)
            c.samples[i] = 1 + i % 250;
        CSonarRecord r;
        EXPECT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
        return r;
    };
    CSonarRecord log = ping(2), linear = ping(8), expandedOnly = ping(2);
    expandedOnly.ExpandLogSamples();
    const CImageProcessing divisor5{.gain = {.manualVideoGain = true, .rightVideoGain = 50}};
    log.ApplyImageAdjustment(divisor5);
    linear.ApplyImageAdjustment(divisor5);
    for (int i : {9, 100, 399}) {
        const double gainLog = log.GetProcessedSample(i) / expandedOnly.GetProcessedSample(i);
        const double gainLinear = linear.GetProcessedSample(i) / linear.GetRawData()[i];
        EXPECT_NEAR(gainLinear, gainLog, 1e-12 * gainLog) << i;
    }
    EXPECT_DOUBLE_EQ(linear.GetProcessedSample(4), 1.0 / 5.0);
}

TEST(SonarRecord, VideoGainDivisors)
{
    // Channel 2 takes the right gain: 50 gives 5.0, 0 gives 200, 75 gives 2.505.
    CSonarRecord base = GainPing(2, 400000, 100, 0, 300);
    auto run = [&](int rightGain) {
        CSonarRecord r(base);
        r.ApplyImageAdjustment({.gain = {.manualVideoGain = true, .leftVideoGain = 99, .rightVideoGain = rightGain}});
        return r;
    };
    CSonarRecord g50 = run(50), g0 = run(0), g75 = run(75);
    for (int i : {0, 20, 299}) {
        EXPECT_NEAR(g50.GetProcessedSample(i) / g0.GetProcessedSample(i), 200 / 5.0, 1e-9) << i;
        EXPECT_NEAR(g50.GetProcessedSample(i) / g75.GetProcessedSample(i), 2.505 / 5.0, 1e-9) << i;
    }
    EXPECT_DOUBLE_EQ(g50.GetProcessedSample(0), 1.0 / 5.0);

    // A port channel takes the left gain.
    CSonarRecord port = GainPing(1, 400000, 100, 0, 300);
    port.ApplyImageAdjustment({.gain = {.manualVideoGain = true, .leftVideoGain = 50}});
    EXPECT_DOUBLE_EQ(port.GetProcessedSample(0), 1.0 / 5.0);
}

TEST(SonarRecord, AutomaticNormalisationAveragesAQuarter)
{
    // Channel id 4 has no colour window of its own (0..1), so the result is the normalised gain.
    for (float rangeMs : {100.f, 400.f}) {
        CSonarRecord r = GainPing(4, 600000, rangeMs, 0, 2000);
        r.ApplyImageAdjustment({.left = {.min = 3, .max = 5}, .right = {.min = 3, .max = 5}});
        const float rangeM = rangeMs / 1000.f * 1500;
        const int u = std::min(2000, static_cast<int>(200.f * (2000.f / rangeM)));
        double sum = 0;
        for (int i = 32; i < u; ++i)
            sum += r.GetProcessedSample(i);
        EXPECT_NEAR(sum / (u - 32), 0.25, 1e-9) << rangeMs;
    }
}

TEST(SonarRecord, ManualTvgUsesSpreadingAbsorptionAndOffset)
{
    CSonarRecord r = GainPing(2, 400000, 100, 0, 100);
    r.ApplyImageAdjustment({.gain = {.manualTVG = true,
                                     .spreading = 50,
                                     .absorption = 20,
                                     .offset = 10,
                                     .manualVideoGain = true,
                                     .rightVideoGain = 50}});
    const double c = 1500;
    const double B = 50 / 100.0 * 20 + 20;
    const double fJ = 20 / 100.0 * 1850000 + 150000;
    const double A = 100 - 10 - 50;
    const double J = 1.5791367041742974 / (3 * std::pow(100 * c, 3)) * fJ * fJ * 1000;
    const double I = 0.1 * c / 100;
    const double expanded = CSonarRecord(r).GetProcessedSample(60) /
                            RefP10((B * std::log10(0.0000001 + 60 * I) + 2 * J * (0.0000001 + 60 * I) - A) / 20) * 5.0;
    // Sample 70 lies at 105 m, inside the 115 m band limit of 400 kHz (tolerance: one step of
    // the gain's high word).
    const double r70 = 0.0000001 + 70 * I;
    EXPECT_NEAR(r.GetProcessedSample(70), expanded * RefP10((B * std::log10(r70) + 2 * J * r70 - A) / 20) / 5.0,
                2e-6 * r.GetProcessedSample(70));
}

// Values a packet may declare that would turn samples into NaN or infinity.
TEST(SonarRecord, DegeneratePingsStayFinite)
{
    struct Case { const char* name; float frequency, soundSpeed, delay, range; int n; };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Case> cases = {
        {"frequency 0", 0, 1500, 0, 100, 500},
        {"sound speed 0", 400000, 0, 0, 100, 500},
        {"range 0", 400000, 1500, 0, 0, 500},
        {"negative delay", 400000, 1500, -50, 100, 500},
        {"few samples", 400000, 1500, 0, 100, 20},
        {"ten samples", 400000, 1500, 0, 100, 10},
        {"one sample", 400000, 1500, 0, 100, 1},
        {"tiny sound speed", 400000, 1e-20f, 0, 100, 500},
        {"huge frequency", 3e30f, 1500, 0, 100, 500},
        {"huge range", 400000, 1500, 0, 3e38f, 500},
        {"tiny range", 400000, 1500, 0, 1e-30f, 500},
        {"infinite frequency", inf, 1500, 0, 100, 500},
        {"NaN sound speed", 400000, nan, 0, 100, 500},
        {"NaN delay", 400000, 1500, nan, 100, 500},
    };
    for (const auto& c : cases) {
        // SNR applies no value ranges, so whatever is declared reaches the processing.
        sdsbuild::SnrFields s;
        s.channel = 2;
        s.frequency = c.frequency;
        s.soundSpeed = c.soundSpeed;
        s.rangeDelay = c.delay;
        s.range = c.range;
        s.format = 3;  // log-scaled
        s.samples = Fill(c.n, 3000);
        Bytes p = sdsbuild::Snr(s);
        for (int mode = 0; mode < 4; ++mode) {
            CSonarRecord r;
            ASSERT_EQ(r.FromPacket(H(p), 0), 1) << c.name;
            const bool manualTVG = mode & 1, manualGain = mode & 2;
            r.ApplyImageAdjustment({.gain = {.manualTVG = manualTVG,
                                             .spreading = 100,
                                             .absorption = 100,
                                             .offset = -100,
                                             .manualVideoGain = manualGain,
                                             .leftVideoGain = 100,
                                             .rightVideoGain = 100}});
            r.ApplySlantRangeCorrection(20);
            for (int i = 0; i < r.GetSampleCount(); ++i)
                ASSERT_TRUE(std::isfinite(r.GetProcessedSample(i))) << c.name << " mode " << mode << " sample " << i;
        }
    }
    // A video gain that gives a divisor at or below 0, and an empty colour window.
    CSonarRecord r = GainPing(2, 400000, 100, 0, 300);
    r.ApplyImageAdjustment({.gain = {.manualVideoGain = true, .rightVideoGain = 150},
                            .left = {.min = 0.5, .max = 0.5},
                            .right = {.min = 0.5, .max = 0.5}});
    for (int i = 0; i < r.GetSampleCount(); ++i)
        ASSERT_TRUE(std::isfinite(r.GetProcessedSample(i))) << i;
}

TEST(SonarRecord, SlantRangeCorrection)
{
    // 1000 samples over 100 ms at 1500 m/s: an altitude of 15 m puts the bottom at sample 100.
    sdsbuild::Snr2Channel c;
    c.format = 12;
    c.range = 100;
    c.samples.resize(1000);
    for (int i = 0; i < 1000; ++i)
        c.samples[i] = 1000000LL * (i + 1);
    CSonarRecord r;
    ASSERT_EQ(r.FromPacket(H(OneChannel(c)), 0), 1);
    std::vector<double> before(r.GetProcessedData(), r.GetProcessedData() + 1000);

    for (double unchanged : {0.0, -3.0, static_cast<double>(NO_VALUE), 99998.99})
        r.ApplySlantRangeCorrection(unchanged);
    EXPECT_EQ(std::vector<double>(r.GetProcessedData(), r.GetProcessedData() + 1000), before);

    r.ApplySlantRangeCorrection(15);
    const double* p = r.GetProcessedData();
    EXPECT_EQ(p[0], before[100]);
    EXPECT_EQ(p[100], before[static_cast<int>(std::sqrt(20000.0))]);
    EXPECT_EQ(p[994], before[999]);
    EXPECT_EQ(p[995], 0.0);
    EXPECT_EQ(p[999], 0.0);

    // A bottom beyond the last sample does nothing.
    CSonarRecord deep;
    ASSERT_EQ(deep.FromPacket(H(OneChannel(c)), 0), 1);
    deep.ApplySlantRangeCorrection(151);
    EXPECT_EQ(std::vector<double>(deep.GetProcessedData(), deep.GetProcessedData() + 1000), before);
}

// A record keeps the range gain of its last ping for the next one of the same geometry: a
// change of any value the gain depends on, alone, must give exactly what a fresh record gives.
TEST(SonarRecord, KeptGainMatchesAFreshRecordBitForBit)
{
    struct Step { const char* change; sdsbuild::SnrFields ping; bool manualTVG; int spreading, absorption, offset; };
    sdsbuild::SnrFields base;
    base.channel = 2;
    base.format = 3;  // log-scaled
    base.frequency = 1800000;
    base.range = 40;
    base.samples.resize(1200);
    for (int i = 0; i < 1200; ++i)
        base.samples[i] = (i * 37) % 4096;
    auto with = [&](auto change) {
        sdsbuild::SnrFields f = base;
        change(f);
        return f;
    };
    const std::vector<Step> steps = {
        {"first ping", base, false, 0, 0, 0},
        {"same geometry, other samples", with([](auto& f) { f.samples[600] = 4000; f.samples[30] = 1; }), false, 0, 0, 0},
        {"sample count", with([](auto& f) { f.samples.resize(1100); }), false, 0, 0, 0},
        {"frequency", with([](auto& f) { f.frequency = 1200000; }), false, 0, 0, 0},
        {"sound speed", with([](auto& f) { f.soundSpeed = 1480; }), false, 0, 0, 0},
        {"range", with([](auto& f) { f.range = 41; }), false, 0, 0, 0},
        {"range delay", with([](auto& f) { f.rangeDelay = 2; }), false, 0, 0, 0},
        {"manual TVG", base, true, 0, 0, 0},
        {"spreading", base, true, 60, 0, 0},
        {"absorption", base, true, 60, 40, 0},
        {"offset", base, true, 60, 40, 5},
        {"automatic TVG again", base, false, 60, 40, 5},
        {"linear samples", with([](auto& f) { f.format = 1; for (auto& v : f.samples) v &= 0xFF; }), false, 0, 0, 0},
        {"no sound speed", with([](auto& f) { f.soundSpeed = 0; }), false, 0, 0, 0},
    };
    // Each change follows the base ping (or the one before, for the TVG values), so that it
    // is the only difference from what the record kept.
    CSonarRecord kept;
    for (std::size_t k = 0; k < steps.size(); ++k) {
        const Step& step = steps[k];
        const Step& before = k > 0 && steps[k - 1].manualTVG && step.manualTVG ? steps[k - 1] : steps[0];
        ASSERT_EQ(kept.FromPacket(H(sdsbuild::Snr(before.ping)), 0), 1);
        kept.ApplyImageAdjustment(NarrowWindows({.manualTVG = before.manualTVG,
                                                 .spreading = before.spreading,
                                                 .absorption = before.absorption,
                                                 .offset = before.offset}));
        const Bytes packet = sdsbuild::Snr(step.ping);
        CSonarRecord fresh;
        ASSERT_EQ(fresh.FromPacket(H(packet), 0), 1) << step.change;
        ASSERT_EQ(kept.FromPacket(H(packet), 0), 1) << step.change;
        for (CSonarRecord* r : {&fresh, &kept})
            r->ApplyImageAdjustment(NarrowWindows({.manualTVG = step.manualTVG,
                                                   .spreading = step.spreading,
                                                   .absorption = step.absorption,
                                                   .offset = step.offset}));
        ASSERT_EQ(kept.GetSampleCount(), fresh.GetSampleCount()) << step.change;
        EXPECT_EQ(std::memcmp(kept.GetProcessedData(), fresh.GetProcessedData(),
                              sizeof(double) * static_cast<std::size_t>(fresh.GetSampleCount())),
                  0)
            << step.change;
    }
    // A copy takes the samples, not a gain that its own arrays may not hold.
    CSonarRecord copy;
    copy = kept;
    copy.ApplyImageAdjustment(NarrowWindows());
    kept.ApplyImageAdjustment(NarrowWindows());
    EXPECT_EQ(std::memcmp(kept.GetProcessedData(), copy.GetProcessedData(),
                          sizeof(double) * static_cast<std::size_t>(kept.GetSampleCount())),
              0);
}

} // namespace

// A record decoded for processing that follows (which keeps 8-bit samples to expand them by
// their value) ends with every processed sample equal, bit for bit, to a record decoded plainly
// and processed the same way; one record takes every case in turn, so nothing of the ping
// before carries over.
TEST(SonarRecord, ProcessingThatFollowsTheDecodeGivesThePlainResult)
{
    struct Case {
        std::uint16_t format, flags;
        int count;
        long long maxValue;
        bool manual;
        bool viewRaw = false;
    } const cases[] = {
        {1, 0, 700, 256, false}, {2, 0, 700, 256, true}, {5, 0, 700, 65536, false}, {1, 0, 7, 256, false},
        {1, 1, 700, 256, false}, {1, 2, 700, 256, true},  {1, 0, 700, 256, true},    {6, 0, 300, 65536, false},
        // 16-bit over the whole range (the log expansion saturates from 41943 up), linear as
        // the simulator sends them, without gain, and few of them.
        {5, 0, 4000, 65536, false}, {5, 2, 4000, 65536, true}, {5, 1, 4000, 65536, false},
        {5, 4, 4000, 65536, false}, {5, 0, 7, 65536, false},   {5, 1, 7, 65536, false},
        // Formats read through their decoded samples, and raw data shown.
        {3, 0, 701, 4096, false}, {12, 1, 500, 2000000000, false}, {5, 0, 700, 65536, false, true},
        {1, 1, 700, 256, false, true},
    };
    CSonarRecord follows;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " flags " << c.flags << " count " << c.count);
        sdsbuild::Snr2Channel ch;
        ch.format = c.format;
        ch.flags = c.flags;
        ch.range = 40.f;
        for (int i = 0; i < c.count; ++i)
            ch.samples.push_back((i * 37 + c.count) % c.maxValue - (c.format == 6 ? 32768 : 0));
        const Bytes packet = OneChannel(ch);
        CSonarRecord plain;
        ASSERT_EQ(plain.FromPacket(H(packet), 0), 1);
        ASSERT_EQ(follows.FromPacket(H(packet), 0, true), 1);
        // Copies of either, taken before the processing, process the same.
        CSonarRecord plainCopy(plain), followsCopy;
        followsCopy = follows;
        for (CSonarRecord* r : {&plain, &follows, &plainCopy, &followsCopy})
            r->ApplyImageAdjustment(NarrowWindows({.viewRaw = c.viewRaw,
                                                   .manualTVG = c.manual,
                                                   .spreading = 40,
                                                   .absorption = 60,
                                                   .offset = 5,
                                                   .manualVideoGain = c.manual,
                                                   .leftVideoGain = 35,
                                                   .rightVideoGain = 35}));
        ASSERT_EQ(follows.GetSampleCount(), c.count);
        for (const CSonarRecord* r : {&follows, &plainCopy, &followsCopy})
            EXPECT_EQ(std::memcmp(plain.GetProcessedData(), r->GetProcessedData(), sizeof(double) * c.count), 0);
    }
}

// A record kept for later holds the samples as the packet carried them, no more, and gives
// back what the packet gives: each raw sample, and the same processed samples when it is taken
// again for processing or to be shown raw.
TEST(SonarRecord, KeptCopyHoldsThePacketsSamplesAndDecodesThemAsThePacketDoes)
{
    struct Case {
        std::uint16_t format;
        int count;
        long long maxValue;
    } const cases[] = {{1, 3001, 256}, {3, 3001, 4096}, {4, 2000, 4096}, {5, 3001, 65536}, {6, 3001, 65536},
                       {12, 1001, 2000000000}};
    // The decoding record takes every case in turn; each kept one is new, so that it holds
    // no buffer of a longer ping.
    CSonarRecord follows;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        sdsbuild::Snr2Channel ch;
        ch.format = c.format;
        ch.range = 40.f;
        for (int i = 0; i < c.count; ++i)
            ch.samples.push_back((i * 7919LL) % c.maxValue - (c.format == 6 ? 32768 : 0));
        const Bytes packet = OneChannel(ch);
        CSonarRecord plain;
        ASSERT_EQ(plain.FromPacket(H(packet), 0), 1);
        ASSERT_EQ(follows.FromPacket(H(packet), 0, true), 1);
        CSonarRecord kept;
        kept.AssignRaw(follows, CSonarRecord::Take::Kept);
        ASSERT_EQ(kept.GetSampleCount(), c.count);
        EXPECT_EQ(kept.GetRawData(), nullptr);
        EXPECT_LE(kept.HeldBytes(), SDSSampleBlockSize(c.format, static_cast<std::uint64_t>(c.count)));
        // A copy of the kept record is kept the same way.
        const CSonarRecord copy = kept;
        EXPECT_EQ(copy.HeldBytes(), kept.HeldBytes());
        for (int i = 0; i < c.count; ++i) {
            ASSERT_EQ(kept.GetRawSample(i), plain.GetRawData()[i]) << i;
            ASSERT_EQ(copy.GetRawSample(i), plain.GetRawData()[i]) << i;
        }
        EXPECT_EQ(kept.GetRawSample(c.count), 0.0);
        EXPECT_EQ(kept.GetRawSample(-1), 0.0);

        CSonarRecord raw, processed;
        raw.AssignRaw(kept, CSonarRecord::Take::Raw);
        ASSERT_NE(raw.GetRawData(), nullptr);
        EXPECT_EQ(std::memcmp(raw.GetRawData(), plain.GetRawData(), sizeof(double) * c.count), 0);
        EXPECT_EQ(std::memcmp(raw.GetProcessedData(), plain.GetRawData(), sizeof(double) * c.count), 0);
        processed.AssignRaw(kept, CSonarRecord::Take::ProcessingFollows);
        for (CSonarRecord* r : {&plain, &processed})
            r->ApplyImageAdjustment(NarrowWindows());
        EXPECT_EQ(std::memcmp(processed.GetProcessedData(), plain.GetProcessedData(), sizeof(double) * c.count), 0);
    }
    // Kept from a record decoded plainly, the copy holds the packet's samples too.
    CSonarRecord plain;
    sdsbuild::Snr2Channel ch;
    ch.format = 5;
    ch.samples = {0, 65535, 40000};
    ASSERT_EQ(plain.FromPacket(H(OneChannel(ch)), 0), 1);
    CSonarRecord kept;
    kept.AssignRaw(plain, CSonarRecord::Take::Kept);
    EXPECT_EQ(kept.GetRawData(), nullptr);
    EXPECT_LE(kept.HeldBytes(), 6u);
    EXPECT_EQ(kept.GetRawSample(1), plain.GetRawData()[1]);
    EXPECT_EQ(kept.GetProcessedData(), nullptr);
}
