// Transmit pulses, matched filters, the TEV channel tables and the auxiliary pacing.
#include "sonar/MatchedFilter.h"
#include "sonar/TEVChannelConfig.h"
#include "sonar/TransmitWaveform.h"
#include "sonar/WaveformBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Checks the transmit pulse and matched filter classes, the builder functions under them, and the
// TEV range, transducer and auxiliary rate tables, all as plain values with no device. A pulse is
// a fixed list of 512 half periods in clock ticks, and the first zero ends the stored runs, so the
// pulse tests use this count to tell used entries from padding. A filter is a list of 512
// coefficients held as 16-bit two's complement in plain ints. Both classes start with a usable
// tone burst, which lets a test compare the list before and after a refused setting.
int StoredRuns(const std::vector<int>& list)
{
    int n = 0;
    while (n < static_cast<int>(list.size()) && list[static_cast<std::size_t>(n)] != 0)
        ++n;
    return n;
}

TEST(TevWaveform, NewPulseIsTheNineHundredKilohertzToneBurst)
{
    CTransmitWaveform w;
    EXPECT_EQ(w.GetText(), "900 kHz center - 8 cycles - Mono Pulse");
    EXPECT_NEAR(w.GetLength(), 8.0 * 1000.0 / 900.0, 1e-9);
    const auto& list = w.GetHalfPeriods();
    ASSERT_EQ(list.size(), 512u);
    ASSERT_EQ(StoredRuns(list), 16);
    // One half period at 900 kHz is 111.11 ticks of 5 ns. The edges are cut down to whole ticks
    // and the runs are their differences, so the lost fractions add up: edge 8 is at 888 and edge
    // 9 at 1000, which makes run 8 last 112.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(list[static_cast<std::size_t>(i)], i == 8 ? 112 : 111) << "run " << i;
    // Sixteen half periods are 1777.78 ticks, cut down to 1777. Rounding each run by itself would
    // give 1776.
    EXPECT_EQ(std::accumulate(list.begin(), list.end(), 0), 1777);
    EXPECT_EQ(w.GetShortestHalfPeriod(), 111);
}

TEST(TevWaveform, ChirpPulseGolden)
{
    CTransmitWaveform w;
    w.SetChirp(600, 50, 128, true);
    EXPECT_NEAR(w.GetCycles(), 76.8, 1e-9);
    EXPECT_EQ(w.GetText(), "Custom Center(600.00) Bandwidth(50.00) Chirp(Yes)");
    const auto& list = w.GetHalfPeriods();
    // 76.8 cycles are 153.6 half periods, so 153 whole runs are stored.
    ASSERT_EQ(StoredRuns(list), 153);
    // The sweep starts at 600 - 50/2 = 575 kHz, where a half period is 173.9 ticks, cut down to
    // 173.
    EXPECT_EQ(list[0], 173);
    EXPECT_EQ(list[511], 0);
    // The stored runs and the unstored last one span the 25600 ticks of the pulse.
    const int stored = std::accumulate(list.begin(), list.end(), 0);
    EXPECT_GT(stored, 25600 - 200);
    EXPECT_LT(stored, 25600);

    // A down-chirp starts at the high end: its first half period is the shortest.
    CTransmitWaveform down;
    down.SetChirp(600, 50, 128, false);
    EXPECT_LT(down.GetHalfPeriods()[0], list[0]);
    EXPECT_GT(down.GetHalfPeriods()[StoredRuns(down.GetHalfPeriods()) - 1], down.GetHalfPeriods()[0]);
}

TEST(TevWaveform, FilterPresetFourFillsTheLastThirtySixCoefficients)
{
    CMatchedFilter f;
    EXPECT_EQ(f.GetRateCode(), 0u);
    const auto& c = f.GetCoefficients();
    ASSERT_EQ(c.size(), 512u);
    // Eight cycles at 900 kHz last 8.89 us, which is 35.6 samples at 4 MHz and so 36 coefficients.
    // They sit at the end of the list, and 512 - 36 = 476 zeros come before them.
    for (int i = 0; i < 476; ++i)
        ASSERT_EQ(c[static_cast<std::size_t>(i)], 0) << i;
    // Coefficient 511 is the burst's first sample (sin 0), 510 its second.
    EXPECT_EQ(c[511], 0);
    const double second = std::sin(2 * M_PI * 900000.0 / 4e6);
    // The burst is stored reversed in time, at full scale 32767 and rounded to the nearest
    // integer. The mask turns a negative value into its 16-bit pattern and leaves this positive
    // one as it is.
    EXPECT_EQ(c[510], static_cast<int>(std::floor(second * 32767 + 0.5)) & 0xFFFF);
    int nonZero = 0;
    for (int i = 476; i < 512; ++i)
        nonZero += c[static_cast<std::size_t>(i)] != 0;
    // Leaves room for samples that fall on a zero crossing: at 0.225 cycles per sample, sample 20
    // is exactly 4.5 cycles in.
    EXPECT_GE(nonZero, 30);
    EXPECT_GT(f.GetBitWidth(), 15u);

    f.SetChirp(600, 50, 128, true);
    for (int v : f.GetCoefficients())
        ASSERT_TRUE(v >= 0 && v <= 0xFFFF);
    EXPECT_NE(f.GetCoefficients()[0], 0);  // 512 samples at 4 MHz fill the whole list

    f.SetImpulse();
    EXPECT_EQ(f.GetCoefficients()[0], 1);
    EXPECT_EQ(std::accumulate(f.GetCoefficients().begin(), f.GetCoefficients().end(), 0), 1);
    EXPECT_EQ(f.GetBitWidth(), 0u);
}

TEST(TevWaveform, QuantisationClampsBitsAndStoresTwosComplement)
{
    std::vector<int> c;
    // A start value that no result here equals, so the zero expected below must have been written
    // by the call.
    unsigned width = 99;
    ASSERT_TRUE(MakeToneFilter(900, 8, 4.0, 512, c, width, 0));  // taken as 1 bit: scale 0
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](int v) { return v == 0; }));
    EXPECT_EQ(width, 0u);
    std::vector<int> c20, c16;
    // Widths above 16 are taken as 16, so both calls must give the same list.
    ASSERT_TRUE(MakeToneFilter(900, 8, 4.0, 512, c20, width, 20));
    ASSERT_TRUE(MakeToneFilter(900, 8, 4.0, 512, c16, width, 16));
    EXPECT_EQ(c20, c16);
    EXPECT_TRUE(std::any_of(c16.begin(), c16.end(), [](int v) { return v > 0x8000; }));  // negatives as 65536 + v

    struct Case { std::vector<int> values; int width; };
    // The expected widths are the base-two logarithms of the summed magnitudes: 3 + 5 = 8 gives 3,
    // four ones give 2, and a single 1 gives 0. An empty list also gives 0.
    for (const Case& k : {Case{{3, -5}, 3}, Case{{1}, 0}, Case{{}, 0}, Case{{-1, -1, -1, -1}, 2}})
        EXPECT_EQ(CoefficientBitWidth(k.values), k.width);
}

TEST(TevWaveform, RefusedCentreKeepsThePreviousList)
{
    // NaN compares false with everything, so a plain "not above zero" test and a "zero or below"
    // test differ on it; infinity passes both as a positive number.
    const double bad[] = {0.0, -900.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double centre : bad) {
        CTransmitWaveform w;
        const auto before = w.GetHalfPeriods();
        w.SetMonoPulse(centre, 8);
        EXPECT_EQ(w.GetHalfPeriods(), before) << centre;
        w.SetChirp(centre, 50, 128, true);
        EXPECT_EQ(w.GetHalfPeriods(), before) << centre;

        CMatchedFilter f;
        const auto coefficients = f.GetCoefficients();
        f.SetChirp(centre, 50, 128, true);
        EXPECT_EQ(f.GetCoefficients(), coefficients) << centre;
        f.SetMonoPulse(centre, 8);
        EXPECT_EQ(f.GetCoefficients(), coefficients) << centre;
    }
    // The builders report refusal by returning false and must leave the caller's list alone, which
    // the single 7 shows.
    std::vector<int> list = {7};
    EXPECT_FALSE(MakeTonePulse(0.0, 8, 512, list));
    EXPECT_FALSE(MakeChirpPulse(600, 50, std::numeric_limits<double>::infinity(), 512, list, true));
    EXPECT_EQ(list, std::vector<int>{7});
}

TEST(TevWaveform, SettersTakeEffectOnlyInTheCustomSetting)
{
    CTransmitWaveform w;
    // Presets other than 0 fix their own values, so the bandwidth of 80 is ignored here and
    // accepted after the change to preset 0.
    w.SetPreset(3);
    w.SetBandwidth(80);
    EXPECT_DOUBLE_EQ(w.GetBandwidth(), 50);
    w.SetPreset(0);
    w.SetBandwidth(80);
    EXPECT_DOUBLE_EQ(w.GetBandwidth(), 80);
    w.SetPreset(12);  // above 8 reads as 4, the index is kept
    EXPECT_EQ(w.GetPreset(), 12u);
    EXPECT_EQ(w.GetText(), "900 kHz center - 8 cycles - Mono Pulse");

    // The preset is still 12 here, so the duty cycle, unlike the bandwidth, is taken outside the
    // custom setting as well. It is limited to 0 through 1.
    w.SetDutyCycle(1.7);
    EXPECT_DOUBLE_EQ(w.GetDutyCycle(), 1.0);
    w.SetDutyCycle(-0.2);
    EXPECT_DOUBLE_EQ(w.GetDutyCycle(), 0.0);

    CMatchedFilter f;
    f.SetPreset(0);
    f.SetSampleRate(2.0);
    EXPECT_EQ(f.GetRateCode(), 8u);
    // The rate was 2.0 just before, so reading 4.0 shows that a rate too high is limited to the
    // maximum, not ignored.
    f.SetSampleRate(9.0);
    EXPECT_DOUBLE_EQ(f.GetSampleRate(), 4.0);
}

TEST(TevTables, RangeModelTransducersAndPacing)
{
    CTEVRangeModel m;
    m.SetBandwidthLimits(50, 200);
    m.SetDutyLimits(0.5, 1.0);
    m.SetRangeLimits(5, 100);
    struct Case { double range, bandwidth, duty; };
    // Ranges outside 5 to 100 use the nearer limit, and those between are interpolated linearly.
    // 52.5 is halfway, giving 200 - 150/2 = 125 and 0.5 + 0.5/2 = 0.75; bandwidth falls with range
    // while duty rises.
    for (const Case& k : {Case{2, 200, 0.5}, Case{150, 50, 1.0}, Case{5, 200, 0.5}, Case{100, 50, 1.0},
                          Case{52.5, 125, 0.75}}) {
        m.SetRange(k.range);
        EXPECT_NEAR(m.BandwidthForRange(), k.bandwidth, 1e-9) << k.range;
        EXPECT_NEAR(m.DutyForRange(), k.duty, 1e-9) << k.range;
    }

    struct Row { int code; unsigned f0, f1; double rate0, rate1; int range0, range1; };
    for (const Row& r : {Row{1, 900000, 1800000, 60, 60, 100, 30}, Row{2, 600000, 1200000, 32, 60, 150, 50},
                         Row{4, 600000, 1200000, 32, 60, 150, 50}, Row{5, 287000, 0, 32, 32, 300, 300},
                         Row{0xFFFF, 0, 0, 60, 60, 100, 30}, Row{9, 901000, 1801000, 32, 60, 100, 30}}) {
        CTEVTransducer t(r.code);
        EXPECT_EQ(t.GetFrequency(0), r.f0) << r.code;
        EXPECT_EQ(t.GetFrequency(7), r.f1) << r.code;  // any non-zero index is the high one
        EXPECT_EQ(t.GetMaxPingRate(0), r.rate0);
        EXPECT_EQ(t.GetMaxPingRate(1), r.rate1);
        EXPECT_EQ(t.GetMaxRange(0), r.range0);
        EXPECT_EQ(t.GetMaxRange(1), r.range1);
    }
    EXPECT_STREQ(CTEVTransducer(0xFFFF).PartName(), "NONE");
    EXPECT_STRNE(CTEVTransducer(3).PartName(), "NONE");

    CTEVTransducerInfo info;
    info.Image[0] = 2;
    info.Image[16] = 0x04;
    // The serial is stored low byte first: 0x39 then 0x30 is 0x3039, or 12345.
    info.Image[18] = 0x39;
    info.Image[19] = 0x30;
    EXPECT_EQ(info.GetFormat(), 2);
    EXPECT_EQ(info.GetPartCode(), 4);
    EXPECT_EQ(info.GetSerial(), 12345);
    EXPECT_TRUE(info.HasTransducer());

    EXPECT_EQ(TevAuxPacingCount(9600), 325);
    EXPECT_EQ(TevAuxPacingCount(2000000), 1);
    EXPECT_EQ(TevAuxBaudDivisor(9600), 625u);
    EXPECT_EQ(CTEVChannelConfig{}.Bandwidth, 100);
    EXPECT_EQ(CTEVChannelConfig{}.Cycles, 6);
}

} // namespace
