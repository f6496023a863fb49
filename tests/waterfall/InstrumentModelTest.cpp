// The instruments around the waterfall without their windows: the A-mode trace builder, the
// range ruler's layout and label rounding, the signal statistics, the histogram's bins and
// drag limits and Waterfall View 2's playback clock, as tables, and the packet reads they
// make from a synthetic survey read back by a real data manager.
#include "waterfall/AModeTrace.h"
#include "waterfall/HistogramModel.h"
#include "waterfall/RangeRulerLayout.h"
#include "waterfall/SignalStatistics.h"
#include "waterfall/WaterfallPlayback.h"

#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "events/Marker.h"
#include "recording/DataManager.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <vector>

using surveybuild::CSyntheticSurvey;

namespace {

CImageAdjustmentSettings RawAdjustment()
{
    CImageAdjustmentSettings a;
    a.ViewRawData = true;
    return a;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// A-mode trace
// ---------------------------------------------------------------------------------------------

TEST(AModeTraceTest, BuildTraceMirrorsPortRepeatsSamplesAndScalesToTheHeight)
{
    struct Case {
        bool port, starboard;     // sides shown
        bool buildPort;
        std::vector<double> samples;
        std::vector<int> expected;   // the built side's trace over the columns it owns
    };
    // 8 columns, height 10: four columns a side with both shown.
    const Case cases[] = {
        // Fewer samples than columns: each sample repeats; port mirrored (first sample at the centre).
        {true, true, true, {1.0, 0.5}, {5, 5, 0, 0}},
        {true, true, false, {1.0, 0.5}, {0, 0, 5, 5}},
        // More samples than columns: picked, not averaged.
        {true, true, false, {0.0, 1.0, 0.2, 1.0, 0.4, 1.0, 0.6, 1.0}, {10, 8, 6, 4}},
        // One side alone fills the width.
        {false, true, false, {0.75, 0.25}, {2, 2, 2, 2, 7, 7, 7, 7}},
        {true, false, true, {0.75, 0.25}, {7, 7, 7, 7, 2, 2, 2, 2}},
        // Unclamped: above 1 goes above the top, below 0 past the bottom.
        {true, true, false, {1.5, -0.5}, {-5, -5, 15, 15}},
    };
    for (const Case& c : cases) {
        CAModeTrace t;
        t.Resize(8, 10);
        t.ShowSides(c.port, c.starboard);
        t.BuildTrace(c.buildPort, c.samples.data(), static_cast<int>(c.samples.size()));
        const std::vector<int>& trace = c.buildPort ? t.PortTrace() : t.StarboardTrace();
        const std::vector<int> got(trace.begin(), trace.begin() + static_cast<long>(c.expected.size()));
        EXPECT_EQ(got, c.expected) << "port " << c.port << " stbd " << c.starboard;
        EXPECT_TRUE(t.HasData());
    }

    // A side not shown is not built.
    CAModeTrace t;
    t.Resize(8, 10);
    t.ShowSides(false, true);
    const double one = 1.0;
    t.BuildTrace(true, &one, 1);
    EXPECT_EQ(t.PortTrace(), std::vector<int>(8, 10));
}

TEST(AModeTraceTest, BarsFollowTheSidesShown)
{
    CAModeTrace t;
    t.Resize(6, 10);
    EXPECT_TRUE(t.Bars().empty());   // nothing loaded yet
    const double v[] = {1.0};
    t.BuildTrace(true, v, 1);
    t.BuildTrace(false, v, 1);
    std::vector<int> portX, stbdX;
    for (const auto& b : t.Bars())
        (b.port ? portX : stbdX).push_back(b.x);
    EXPECT_EQ(portX, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(stbdX, (std::vector<int>{3, 4, 5}));
    t.ShowSides(false, true);
    portX.clear();
    stbdX.clear();
    for (const auto& b : t.Bars())
        (b.port ? portX : stbdX).push_back(b.x);
    EXPECT_TRUE(portX.empty());
    EXPECT_EQ(stbdX, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    t.Clear();
    EXPECT_TRUE(t.Bars().empty());
}

class InstrumentSurveyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port ramps up from the nadir, starboard is full scale.
        survey.Pings(20).Samples(100).Spacing(0.25).Sample(
            [](int, bool port, int s) { return port ? s * 255 / 99 : 255; });
        ASSERT_TRUE(survey.Open(dm, tmp / "instruments.sds"));
    }
    const CSonarElement* Element(int i) { return dm.GetSonarElement(i); }

    testsupport::TempDir tmp;
    CDataManager dm;
    CSyntheticSurvey survey;
};

TEST_F(InstrumentSurveyTest, AModeReadsASharedPacketOnceAndLaysFailedSidesFlat)
{
    CAModeTrace t;
    t.Resize(200, 50);
    const CSonarElement* e = Element(5);
    ASSERT_NE(e, nullptr);
    t.Refresh(&dm, e, true, 0, RawAdjustment());
    EXPECT_EQ(t.Reader().GetReadCount(), 1);   // both channels from one packet
    EXPECT_EQ(t.StarboardTrace()[0], 0);        // 255 is full height
    EXPECT_EQ(t.PortTrace()[99], 50);           // port sample 0 beside the centre: no bar
    EXPECT_EQ(t.PortTrace()[0], 0);             // far range at the left edge

    // No starboard channel: that half lies flat, port is drawn.
    const int entry = e->GetChannelHeaderIndex(1);
    t.LoadPing(&dm, entry, 1, -1, 0, RawAdjustment());
    EXPECT_EQ(t.StarboardTrace(), std::vector<int>(200, 50));
    EXPECT_EQ(t.PortTrace()[0], 0);

    // A channel the packet does not carry decodes to nothing: flat, never the last ping's trace.
    t.LoadPing(&dm, entry, 16, entry, 32, RawAdjustment());
    EXPECT_EQ(t.PortTrace(), std::vector<int>(200, 50));
    EXPECT_EQ(t.StarboardTrace(), std::vector<int>(200, 50));
    // An entry the data manager does not know: not read.
    const int reads = t.Reader().GetReadCount();
    t.LoadPing(&dm, 1 << 30, 1, 1 << 30, 2, RawAdjustment());
    EXPECT_EQ(t.Reader().GetReadCount(), reads);
    EXPECT_EQ(t.PortTrace(), std::vector<int>(200, 50));
}

TEST(AModeTraceTest, AnAlmostEmptyColourScaleWindowGivesFullOrNoBars)
{
    CAModeTrace t;
    t.Resize(20, 50);
    // A hand-edited window of width 1e-300 around 0.5.
    CSonarRecord::ColourScale narrow;
    narrow.scale = true;
    narrow.m = 0.5;
    narrow.below = narrow.above = 1e300;
    const double samples[] = {0.0, 0.0, 1.0, 1.0, std::nan("")};
    t.BuildTrace(false, samples, 5, narrow);
    const std::vector<int>& trace = t.StarboardTrace();
    // Ten starboard columns pick samples 0 0 1 1 2 2 3 3 4 4.
    for (int i : {0, 1, 2, 3})
        EXPECT_GE(trace[static_cast<std::size_t>(i)], 50) << i;   // below the window: no bar
    for (int i : {4, 5, 6, 7})
        EXPECT_LE(trace[static_cast<std::size_t>(i)], 0) << i;    // above it: the full height
    EXPECT_GE(trace[8], 50);                                      // not a number: no bar
    EXPECT_GE(trace[9], 50);
    for (int y : trace) {
        EXPECT_GE(y, -50);
        EXPECT_LE(y, 100);
    }
}

// ---------------------------------------------------------------------------------------------
// Range ruler
// ---------------------------------------------------------------------------------------------

namespace {

std::vector<std::string> Labels(const CRangeRulerLayout::Layout& l, bool port)
{
    std::vector<std::string> out;
    for (const auto& t : l.ticks)
        if (t.port == port)
            out.push_back(t.labelled ? t.text : "");
    return out;
}

CUnitSettings Units(int lengthUnit)
{
    CUnitSettings u;
    u.SetLengthDisplayUnit(lengthUnit);
    return u;
}

} // namespace

TEST(RangeRulerLayoutTest, RoundLabelValueTakesOnlyValuesWithinAQuarter)
{
    const struct {
        double in;
        bool labelled;
        double out;
    } cases[] = {{32.8, true, 33}, {65.6, false, 65.6}, {131.2, true, 131}, {10.25, false, 10.25},
                 {10.75, false, 10.75}, {10.76, true, 11}, {10.24, true, 10}, {0.0, true, 0}};
    for (const auto& c : cases) {
        double v = c.in;
        EXPECT_EQ(CRangeRulerLayout::RoundLabelValue(v), c.labelled) << c.in;
        EXPECT_DOUBLE_EQ(v, c.out) << c.in;
    }
}

TEST(RangeRulerLayoutTest, TicksAndLabelsInMetresAndFeet)
{
    const auto metres = CRangeRulerLayout::Compute(400, 32, 20, true, true, 100.0, 0.0, Units(0));
    EXPECT_EQ(Labels(metres, true),
              (std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}));
    EXPECT_EQ(Labels(metres, false),
              (std::vector<std::string>{"10", "20", "30", "40", "50", "60", "70", "80", "90", "100", "110"}));
    EXPECT_TRUE(metres.unitShown);
    EXPECT_EQ(metres.unitText, "m");
    EXPECT_EQ(metres.unitX, 190);
    EXPECT_EQ(metres.labelY, 16);
    // Port ticks from the centre leftwards, starboard rightwards; the full-range starboard tick
    // lies on the edge (clipped) with its label inside.
    EXPECT_EQ(metres.ticks[0].x, 180);
    EXPECT_EQ(metres.ticks[0].labelX, 185);
    EXPECT_EQ(metres.ticks[9].x, 0);
    EXPECT_EQ(metres.ticks[10].x, 220);
    EXPECT_EQ(metres.ticks[10].labelX, 200);
    EXPECT_EQ(metres.ticks[19].x, 400);
    EXPECT_EQ(metres.ticks[19].labelX, 380);

    const auto feet = CRangeRulerLayout::Compute(400, 32, 20, true, true, 100.0, 0.0, Units(1));
    EXPECT_EQ(Labels(feet, true), (std::vector<std::string>{"33", "", "", "131", "164", "197", "", "", "", "328"}));
    EXPECT_EQ(feet.unitText, "ft");

    // A range delay shifts every value: 25 m at the first tick, 70 m at the tenth.
    const auto delayed = CRangeRulerLayout::Compute(400, 32, 20, true, false, 50.0, 20.0, Units(0));
    EXPECT_EQ(Labels(delayed, true).front(), "25");
    EXPECT_EQ(Labels(delayed, true)[9], "70");

    // Neighbouring ticks with the same text: only the one nearer the nadir is labelled.
    // 0.2, 0.4, 0.6, 0.8, 1.0, ...: "0", two blanks, "1" at 0.8, then 1.0 and 1.2 repeat it.
    const auto smallRange = CRangeRulerLayout::Compute(400, 32, 20, false, true, 2.0, 0.0, Units(0));
    EXPECT_EQ(Labels(smallRange, false),
              (std::vector<std::string>{"0", "", "", "1", "", "", "", "", "2", "", "", ""}));
}

TEST(RangeRulerLayoutTest, OneSideFillsTheStrip)
{
    const auto port = CRangeRulerLayout::Compute(300, 20, 20, true, false, 100.0, 0.0, Units(0));
    ASSERT_EQ(port.ticks.size(), 12u);
    EXPECT_FALSE(port.unitShown);
    EXPECT_EQ(port.ticks[0].x, 270);   // 10 m next to the nadir at the right edge
    EXPECT_EQ(port.ticks[9].x, 0);     // the full range at the left edge
    const auto stbd = CRangeRulerLayout::Compute(300, 20, 20, false, true, 100.0, 0.0, Units(0));
    ASSERT_EQ(stbd.ticks.size(), 12u);
    EXPECT_EQ(stbd.ticks[0].x, 30);
    EXPECT_EQ(stbd.ticks[9].x, 299);   // the full range at the right edge
    EXPECT_TRUE(CRangeRulerLayout::Compute(300, 20, 20, false, false, 100, 0, Units(0)).ticks.empty());

    double range, delay;
    CRangeRulerLayout::ChooseRange(0, 3, 0, 4, &range, &delay);
    EXPECT_EQ(range, 10.0);
    EXPECT_EQ(delay, 4.0);
    CRangeRulerLayout::ChooseRange(0, 3, 40, 5, &range, &delay);
    EXPECT_EQ(range, 40.0);
    EXPECT_EQ(delay, 5.0);
    CRangeRulerLayout::SideRange(nullptr, true, true, 0, &range, &delay);
    EXPECT_EQ(range, 0.0);
}

// ---------------------------------------------------------------------------------------------
// Signal statistics
// ---------------------------------------------------------------------------------------------

TEST(SignalStatisticsTest, ComputeSkipsTenSamplesAndRefusesShortPings)
{
    std::vector<WORD> ramp(20);
    for (int i = 0; i < 20; ++i)
        ramp[static_cast<std::size_t>(i)] = static_cast<WORD>(i * 1000);
    int avg = -1, lo = -1, hi = -1;
    ASSERT_TRUE(CSignalStatistics::Compute(ramp.data(), 20, &avg, &lo, &hi));
    EXPECT_EQ(lo, 10000);
    EXPECT_EQ(hi, 19000);
    EXPECT_NEAR(avg, 14500, 1);   // truncated after the division
    const std::vector<WORD> full(30, 65535);
    ASSERT_TRUE(CSignalStatistics::Compute(full.data(), 30, &avg, &lo, &hi));
    EXPECT_EQ(avg, 65535);
    EXPECT_EQ(lo, 65535);
    EXPECT_EQ(hi, 65535);
    for (int n : {0, 5, 10})
        EXPECT_FALSE(CSignalStatistics::Compute(full.data(), n, &avg, &lo, &hi)) << n;
    EXPECT_FALSE(CSignalStatistics::Compute(nullptr, 30, &avg, &lo, &hi));

    const struct {
        double hz;
        const char* text;
    } frequencies[] = {{287400, "300 kHz"}, {100000, "100 kHz"}, {75000, "075 kHz"}, {0, "000 kHz"}};
    for (const auto& f : frequencies)
        EXPECT_EQ(CSignalStatistics::FormatFrequency(f.hz), f.text);
    EXPECT_STREQ(CSignalStatistics::ChannelName(16), "PORT 2");
    EXPECT_STREQ(CSignalStatistics::ChannelName(7), "Unknown");
}

TEST_F(InstrumentSurveyTest, StatisticsOfBothPairsReadEachPacketOnceAndShowNAWithoutData)
{
    CSignalStatistics stats;
    EXPECT_FALSE(stats.Update(&dm, nullptr, RawAdjustment()));
    EXPECT_EQ(stats.Blocks()[0].channel, "NA");   // unchanged without an element

    ASSERT_TRUE(stats.Update(&dm, Element(3), RawAdjustment()));
    EXPECT_EQ(stats.GetReadCount(), 1);   // slots 1 and 0 share a packet; slots 3 and 2 are empty
    const auto& b = stats.Blocks();
    EXPECT_EQ(b[0].channel, "PORT 1");
    EXPECT_EQ(b[1].channel, "STBD 1");
    EXPECT_EQ(b[0].frequency, "400 kHz");
    EXPECT_EQ(b[1].average, "65535");
    EXPECT_EQ(b[1].minimum, "65535");
    EXPECT_EQ(b[1].maximum, "65535");
    // Port samples 10..99 of a 0..255 ramp.
    EXPECT_EQ(b[0].minimum, std::to_string(static_cast<int>(10 * 255 / 99 / 255.0 * 65535.0)));
    EXPECT_EQ(b[0].maximum, "65535");
    for (int block : {2, 3}) {
        const auto& x = b[static_cast<std::size_t>(block)];
        for (const std::string* s : {&x.channel, &x.frequency, &x.average, &x.minimum, &x.maximum})
            EXPECT_EQ(*s, "NA") << block;
    }
    // The next update reuses the buffer: one more read.
    ASSERT_TRUE(stats.Update(&dm, Element(4), RawAdjustment()));
    EXPECT_EQ(stats.GetReadCount(), 2);

    // Processing changes the figures of that block only.
    CImageAdjustmentSettings gain;
    gain.LeftColorScaleMax = 0.5;
    gain.RightColorScaleMax = 0.5;
    const auto portBefore = b[0];
    const auto starboardBefore = b[1];
    // Not processed, the new settings change nothing.
    ASSERT_TRUE(stats.Update(&dm, Element(4), gain));
    EXPECT_EQ(b[0].average, portBefore.average);
    EXPECT_EQ(b[0].minimum, portBefore.minimum);
    stats.SetProcessData(0, true);
    ASSERT_TRUE(stats.Update(&dm, Element(4), gain));
    EXPECT_NE(b[0].average, portBefore.average);
    EXPECT_NE(b[0].minimum, portBefore.minimum);
    EXPECT_EQ(b[0].channel, portBefore.channel);
    EXPECT_EQ(b[1].average, starboardBefore.average);
    EXPECT_EQ(b[1].minimum, starboardBefore.minimum);
    EXPECT_EQ(b[1].maximum, starboardBefore.maximum);
}

TEST(SignalStatisticsTest, AShortPingOrAFailedDecodeShowsNA)
{
    testsupport::TempDir tmp;
    CDataManager dm;
    CSyntheticSurvey survey;
    survey.Pings(3).Samples(10);
    ASSERT_TRUE(survey.Open(dm, tmp / "short.sds"));
    CSignalStatistics stats;
    ASSERT_TRUE(stats.Update(&dm, dm.GetSonarElement(1), RawAdjustment()));
    EXPECT_EQ(stats.Blocks()[0].minimum, "NA");
    EXPECT_EQ(stats.Blocks()[1].average, "NA");
}

// ---------------------------------------------------------------------------------------------
// Histogram
// ---------------------------------------------------------------------------------------------

TEST(HistogramModelTest, BinsClampAndNormaliseToTheFullestBin)
{
    CHistogramModel h;
    const double zeros[] = {0.0, 0.0, 0.0};
    h.SetSamples(zeros, 3);
    EXPECT_EQ(h.Bins()[0], 1.0);
    const double mixed[] = {1.5, -0.2, 0.5, 0.5, 1.0, 0.999};
    h.SetSamples(mixed, 6);
    EXPECT_EQ(h.Bins()[255], 1.0);                 // 1.5 and 1.0 in the last bin
    EXPECT_EQ(h.Bins()[0], 0.5);                   // -0.2 in the first
    EXPECT_EQ(h.Bins()[127], 1.0);                 // 255 x 0.5 = 127.5
    EXPECT_EQ(h.Bins()[254], 0.5);
    h.SetSamples(nullptr, 0);
    EXPECT_EQ(h.Bins()[0], 0.0);
    EXPECT_FALSE(h.SetData(nullptr));
    CSonarRecord empty;
    EXPECT_FALSE(h.SetData(&empty));
}

TEST(HistogramModelTest, WholePingsBinOutOfRangeValuesAsSingleSamplesDo)
{
    // A ping of several hundred samples: the extremes fall in the first and the last bin
    // wherever they stand in it, the head of a ping as much as its tail.
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        int bin;
    } cases[] = {{std::nan(""), 0}, {-inf, 0}, {-1e308, 0}, {-0.2, 0}, {0.0, 0},
                 {1.0 / 255, 1}, {0.5, 127}, {0.999, 254}, {1.0, 255}, {1.5, 255}, {1e308, 255}, {inf, 255}};
    constexpr int kCount = 700;
    std::vector<double> samples(kCount, 0.25);   // bin 63
    std::array<double, CHistogramModel::kBins> expected{};
    expected[63] = kCount;
    for (int at = 0; at < kCount; at += 61)
        for (const auto& c : cases) {
            const int i = std::min(at + static_cast<int>(&c - cases), kCount - 1);
            if (samples[static_cast<std::size_t>(i)] != 0.25)
                continue;
            samples[static_cast<std::size_t>(i)] = c.value;
            expected[63] -= 1;
            expected[static_cast<std::size_t>(c.bin)] += 1;
        }
    CHistogramModel h;
    h.SetSamples(samples.data(), kCount);
    const double fullest = *std::max_element(expected.begin(), expected.end());
    for (int b = 0; b < CHistogramModel::kBins; ++b)
        EXPECT_EQ(h.Bins()[static_cast<std::size_t>(b)], expected[static_cast<std::size_t>(b)] / fullest) << b;
}

TEST(HistogramModelTest, BarsAndDragsKeepTheGapAndNeedAPlot)
{
    CHistogramModel h;
    h.Resize(24 + 256, 24 + 100);
    const double half[] = {0.5};
    h.SetSamples(half, 1);
    const auto bars = h.Bars();
    ASSERT_EQ(bars.size(), 256u);
    EXPECT_EQ(bars[127].top, 12);             // full height at bin 127
    EXPECT_EQ(bars[0].top, 124 - 12);         // empty bins: no height

    // Drag the upper marker far left: it stops 12 pixels' worth above the lower one.
    EXPECT_EQ(h.Press(h.MarkerX(1.0), 50), CHistogramModel::Marker::Upper);
    EXPECT_TRUE(h.Move(100));
    EXPECT_DOUBLE_EQ(h.upperLevel, 88.0 / 256);
    EXPECT_TRUE(h.Move(20));   // within the gap of the lower marker at 0: stays
    EXPECT_DOUBLE_EQ(h.upperLevel, 88.0 / 256);
    EXPECT_TRUE(h.Move(12 + 13));   // 13 px above: allowed
    EXPECT_DOUBLE_EQ(h.upperLevel, 13.0 / 256);
    h.Release();
    EXPECT_FALSE(h.Move(200));

    // The lower marker cannot pass the upper from below.
    EXPECT_EQ(h.Press(h.MarkerX(0.0), 100), CHistogramModel::Marker::Lower);
    h.Move(400);
    EXPECT_DOUBLE_EQ(h.lowerLevel, 0.0);
    h.Release();

    // Where the hit rectangles overlap, the upper marker wins; a press above the plot takes none.
    h.upperLevel = 0.5;
    h.lowerLevel = 0.49;
    EXPECT_EQ(h.Press(h.MarkerX(0.49), 60), CHistogramModel::Marker::Upper);
    EXPECT_EQ(h.Press(h.MarkerX(0.5), 5), CHistogramModel::Marker::None);

    // No plot width: no bars and no drag.
    for (int w : {24, 10, 0}) {
        h.Resize(w, 100);
        EXPECT_TRUE(h.Bars().empty()) << w;
        EXPECT_EQ(h.Press(12, 50), CHistogramModel::Marker::None) << w;
        EXPECT_FALSE(h.Move(12)) << w;
    }
}

// ---------------------------------------------------------------------------------------------
// Waterfall View 2's playback clock
// ---------------------------------------------------------------------------------------------

TEST(WaterfallPlaybackTest, SpeedClampsAndTexts)
{
    CWaterfallPlayback p;
    for (int i = 0; i < 51; ++i)
        p.SetPlaybackSpeed(p.GetPlaybackSpeed() + 1);
    EXPECT_EQ(p.GetPlaybackSpeed(), 50);
    EXPECT_EQ(CWaterfallPlayback::SpeedText(false, 50), "50X FORWARD");
    p.SetPlaybackSpeed(-50);
    p.SetPlaybackSpeed(p.GetPlaybackSpeed() - 1);
    EXPECT_EQ(p.GetPlaybackSpeed(), -50);
    p.AddPlaybackSpeed(-80);
    EXPECT_EQ(p.GetPlaybackSpeed(), -100);
    EXPECT_EQ(CWaterfallPlayback::SpeedText(false, -3), "3X REVERSE");
    EXPECT_EQ(CWaterfallPlayback::SpeedText(false, 0), "STOPPED");
    EXPECT_EQ(CWaterfallPlayback::SpeedText(true, 7), "Synced");
}

TEST(WaterfallPlaybackTest, WheelBurstsDecayToZeroBeforeTheSpeedOfBeforeReturns)
{
    const struct {
        int speed;
        std::vector<int> deltas;
        std::vector<int> sequence;   // speed after the wheel, then after each 250 ms decay step
    } cases[] = {
        {5, {120}, {15, 5, 5}},                  // 15, 5, then -5 ends the burst: 5 again
        {30, {120}, {40, 30, 20, 10, 30}},       // 0 ends it: the saved 30 returns
        {30, {60}, {30, 20, 10, 30}},            // a partial notch adds nothing but starts the decay
        {40, {120, 120, 120}, {70, 50, 40, 30, 20, 10, 40}},   // above 60 the first step clamps to 50
        {-20, {-120}, {-30, -20, -10, -20}},
        {0, {120}, {10, 0}},
    };
    for (const auto& c : cases) {
        CWaterfallPlayback p;
        p.SetPlaybackSpeed(c.speed);
        for (int d : c.deltas)
            p.OnWheel(d);
        std::vector<int> seen{p.GetPlaybackSpeed()};
        int guard = 0;
        while (p.IsWheelActive() && ++guard < 50) {
            p.OnDecay();
            seen.push_back(p.GetPlaybackSpeed());
        }
        EXPECT_EQ(seen, c.sequence) << "speed " << c.speed;
        EXPECT_EQ(p.GetSpeedBeforeWheel(), c.speed);
    }
}

TEST(WaterfallPlaybackTest, JumpOffsetIsZeroWithoutMeaning)
{
    const struct {
        double distance, spacing;
        int offset;
    } cases[] = {{3.0, 0.25, 12}, {2.9, 1.0, 2}, {3.0, 0.0, 0},     {3.0, -1.0, 0},
                 {NO_VALUE, 0.25, 0}, {-2.0, 0.25, 0}, {1e12, 1e-9, 0}, {0.0, 0.25, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CWaterfallPlayback::JumpOffset(c.distance, c.spacing), c.offset)
            << c.distance << " / " << c.spacing;
}

TEST_F(InstrumentSurveyTest, MarkerJumpsAndPlaybackPositionStayInTheSurvey)
{
    CWaterfallPlayback p;
    TMarker marker;
    marker.SonarElementIndex = 5;
    marker.Height = 0.5;
    marker.Width = 3.0;
    EXPECT_EQ(p.MarkerTarget(&marker, 0), -1);   // no data manager
    p.SetDataManager(&dm);
    ASSERT_NEAR(Element(5)->alongTrackSpacing[1], 0.25, 1e-5);
    EXPECT_EQ(p.MarkerTarget(&marker, 0), 17);
    marker.Height = 2.0;
    EXPECT_EQ(p.MarkerTarget(&marker, 0), 13);
    marker.SonarElementIndex = -1;
    marker.Time = Element(7)->pingTime;
    EXPECT_EQ(p.MarkerTarget(&marker, 0), 15);
    marker.Type = TMarker::TYPE_WAYPOINT;
    EXPECT_EQ(p.MarkerTarget(&marker, 0), -1);
    EXPECT_EQ(p.MarkerTarget(nullptr, 0), -1);

    EXPECT_TRUE(p.SetPlaybackPosition(1000));
    EXPECT_EQ(p.GetPosition(), 19);
    EXPECT_TRUE(p.StepPlayback(-50));
    EXPECT_EQ(p.GetPosition(), 0);
    EXPECT_EQ(p.GetElement(), Element(0));
    p.EnableStepping(false);
    EXPECT_TRUE(p.StepPlayback(5));
    EXPECT_EQ(p.GetPosition(), 0);
    p.SetDataManager(nullptr);
    EXPECT_EQ(p.GetPosition(), -1);
    EXPECT_FALSE(p.SetPlaybackPosition(3));
}
