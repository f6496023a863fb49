// The raster core without a window: resampling, rows per ping, the ring, stepping against a
// full rebuild, channel modes, and the picture's failure cases, on synthetic surveys read
// back by a real data manager.
#include "waterfall/WaterfallRaster.h"

#include "data/SonarElement.h"
#include "recording/DataManager.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"
#include "waterfall/PingReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <vector>

using surveybuild::CSyntheticSurvey;

namespace {

std::vector<int> Painted(const std::vector<double>& v, int pixels, bool mirrored, int type)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pixels), 77);
    CWaterfallRaster::PaintRow(v.empty() ? nullptr : v.data(), static_cast<int>(v.size()), out.data(), pixels,
                               mirrored, type);
    return std::vector<int>(out.begin(), out.end());
}

class RasterTest : public ::testing::Test {
protected:
    // Opens the survey and gives the raster a picture of width x height with raw samples
    // shown as they are (index = sample value), Gray palette.
    void Open(const CSyntheticSurvey& survey, int width, int height, bool sog = false)
    {
        ASSERT_TRUE(survey.Open(dm, tmp / "survey.sds"));
        CImageAdjustmentSettings adjust;
        adjust.ViewRawData = true;
        raster.SetImageAdjustment(adjust);
        CWaterfallFeatureSettings features;
        features.SpeedOverGroundCorrection = sog;
        raster.SetFeatures(features);
        raster.SetPalette(0, false);
        raster.SetDataManager(&dm);
        raster.Resize(width, height);
    }

    std::vector<std::vector<std::uint8_t>> Picture() const
    {
        std::vector<std::vector<std::uint8_t>> rows;
        for (int y = 0; y < raster.Height(); ++y) {
            const std::uint8_t* row = raster.PictureRow(y);
            rows.emplace_back(row, row + raster.Width());
        }
        return rows;
    }

    // The rows of the picture must show what the ring says they hold.
    void ExpectPictureMatchesARebuild(int target)
    {
        const auto stepped = Picture();
        CWaterfallRaster fresh;
        fresh.SetImageAdjustment(raster.GetImageAdjustment());
        fresh.SetFeatures(raster.GetFeatures());
        fresh.SetDataManager(&dm);
        fresh.Resize(raster.Width(), raster.Height());
        fresh.Redraw(target);
        for (int y = 0; y < raster.Height(); ++y) {
            const std::uint8_t* row = fresh.PictureRow(y);
            ASSERT_EQ(stepped[static_cast<std::size_t>(y)], std::vector<std::uint8_t>(row, row + fresh.Width()))
                << "row " << y << " of the picture at element " << target;
        }
    }

    // Every row of the picture shows the ping its line holds (port value 10 + ping number at
    // the far left), so ring and picture have not drifted apart.
    void ExpectPictureShowsRing() const
    {
        for (int y = 0; y < raster.Height(); ++y) {
            const CWaterfallLine* line = raster.LineAt(raster.GetTopRow() - y);
            ASSERT_NE(line, nullptr);
            const int expected = line->blank || line->elementIndex < 0 ? 0 : 10 + line->elementIndex;
            ASSERT_NEAR(raster.PictureRow(y)[0], expected, 1) << "row " << y;
        }
    }

    testsupport::TempDir tmp;
    CDataManager dm;
    CWaterfallRaster raster;
};

// Each ping's samples carry the ping number, so every row tells which ping it shows.
CSyntheticSurvey NumberedPings(int pings)
{
    CSyntheticSurvey s;
    s.Pings(pings).Samples(64).Sample([](int ping, bool port, int) { return port ? 10 + ping : 200 - ping; });
    return s;
}

} // namespace

TEST(WaterfallPaintRow, PeakAverageStepsBelowOneAndClamping)
{
    // 1,000 samples on 400 pixels: 3 samples a pixel, starting every 2.5.
    std::vector<double> ramp(1000);
    for (int i = 0; i < 1000; ++i)
        ramp[static_cast<std::size_t>(i)] = (i % 3) / 3.0;   // 0, 1/3, 2/3 repeating
    const auto peak = Painted(ramp, 400, false, 0);
    const auto mean = Painted(ramp, 400, false, 1);
    EXPECT_EQ(peak[0], 170);   // max of 0, 1/3, 2/3
    EXPECT_EQ(mean[0], 85);    // their mean
    EXPECT_EQ(peak[1], 170);   // samples 2, 3, 4: 2/3, 0, 1/3
    EXPECT_EQ(peak[399], 170); // samples 997..999: the window stops at the last sample

    // 300 samples on 800 pixels: one sample a pixel, neighbours repeat it, in both modes.
    std::vector<double> few(300);
    for (int i = 0; i < 300; ++i)
        few[static_cast<std::size_t>(i)] = i / 299.0;
    for (int type : {0, 1}) {
        const auto out = Painted(few, 800, false, type);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], out[0]);
        EXPECT_EQ(out[3], static_cast<int>(1 / 299.0 * 255));   // pixel 3 covers sample 1
        EXPECT_EQ(out[799], 255);
    }

    // Mirrored: pixel i lands at pixels - 1 - i.
    const auto mirrored = Painted(few, 800, true, 0);
    EXPECT_EQ(mirrored[799], 0);
    EXPECT_EQ(mirrored[0], 255);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::vector<double> samples;
        int index;
    } clamps[] = {
        {{1.0, 1.0}, 255}, {{0.999, 0.999}, 254}, {{-0.1, -0.1}, 0}, {{nan, nan}, 0}, {{inf, inf}, 255},
        {{-inf, -inf}, 0}, {{7.5, 7.5}, 255},
    };
    for (const auto& c : clamps)
        EXPECT_EQ(Painted(c.samples, 1, false, 1)[0], c.index) << c.samples[0];

    // Fewer than 2 samples: the run is 0. Fewer than 1 pixel: nothing is written.
    EXPECT_EQ(Painted({}, 4, false, 0), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_EQ(Painted({0.9}, 4, false, 0), (std::vector<int>{0, 0, 0, 0}));
    std::uint8_t untouched = 9;
    CWaterfallRaster::PaintRow(few.data(), 300, &untouched, 0, false, 0);
    EXPECT_EQ(untouched, 9);
}

TEST(WaterfallRowsPerPing, SpeedOverGroundEventsAndDegenerateScales)
{
    const double inf = std::numeric_limits<double>::infinity();
    // 100 m over 200 pixels in channel mode 1: 0.5 m a pixel.
    const struct {
        double spacing, range;
        int width, mode;
        bool sog;
        int event, rows;
    } cases[] = {
        {1.5, 100, 200, 1, false, 0, 1},    // correction off: one row whatever the spacing
        {1.5, 100, 200, 1, true, 0, 3},     // 3 pixel widths
        {1.25, 100, 200, 1, true, 0, 3},    // 2.5 rounds up
        {1.245, 100, 200, 1, true, 0, 2},   // 2.49
        {20.0, 100, 200, 1, true, 0, 16},   // 40 is capped
        {0.0, 100, 200, 1, true, 0, 1},
        {1.5, 100, 400, 2, true, 0, 3},     // mode 2: each side gets half the width
        {1.5, 100, 200, 1, true, 1, 1},     // data events: one row
        {1.5, 100, 200, 1, true, 2, 1},
        {1.5, 100, 200, 1, true, 3, 1},
        {1.5, 0, 200, 1, true, 0, 1},       // no range: metres per pixel 0
        {1.5, 100, 0, 1, true, 0, 1},       // no width
        {inf, 100, 200, 1, true, 0, 1},
        {1e300, 100, 200, 1, true, 0, 16},
        {-4.0, 100, 200, 1, true, 0, 1},
    };
    for (const auto& c : cases) {
        double along = -7;
        EXPECT_EQ(CWaterfallRaster::RowsPerPing(c.spacing, c.range, c.width, c.mode, c.sog, c.event, &along), c.rows)
            << c.spacing << " m, " << c.range << " m, " << c.width << " px, event " << c.event;
        EXPECT_TRUE(std::isfinite(along));
    }
}

TEST_F(RasterTest, RingIndicesOfNegativeRowCounters)
{
    raster.Resize(10, 7);
    const struct {
        int counter, index;
    } cases[] = {{0, 0}, {6, 6}, {7, 0}, {-1, 6}, {-7, 0}, {-8, 6}, {-700001, 6}, {std::numeric_limits<int>::min(), 5}};
    for (const auto& c : cases)
        EXPECT_EQ(raster.RingIndex(c.counter), c.index) << c.counter;
    raster.Resize(10, 0);
    EXPECT_EQ(raster.RingIndex(3), -1);
}

TEST_F(RasterTest, LoadsBothChannelsOfOnePacketAndSpeedOverGroundRows)
{
    // 50 m over 100 pixels a side: 0.5 m a pixel; 1.5 m a ping is 3 rows.
    CSyntheticSurvey survey = NumberedPings(8);
    survey.Spacing(1.5).GapBefore(5, 3.0);
    Open(survey, 200, 40, true);
    CWaterfallLine line;
    ASSERT_TRUE(raster.LoadLine(3, &line));
    EXPECT_EQ(line.elementIndex, 3);
    EXPECT_EQ(line.blank, 0);
    EXPECT_EQ(line.rows, 3);
    EXPECT_NEAR(line.alongTrackPixels, 3.0, 1e-4);
    ASSERT_TRUE(line.ping);
    EXPECT_EQ(line.ping->port.GetChannelId(), 1);
    EXPECT_EQ(line.ping->starboard.GetChannelId(), 2);
    EXPECT_NEAR(line.ping->port.GetRawSample(0) * 255, 13, 0.01);
    EXPECT_NEAR(line.ping->starboard.GetRawSample(0) * 255, 197, 0.01);

    // The ping after a gap carries a data event: one row.
    ASSERT_TRUE(raster.LoadLine(5, &line));
    EXPECT_NE(dm.GetSonarElement(5)->pingStatus, 0);
    EXPECT_EQ(line.rows, 1);

    // Refused: no such element; the line stays as it was.
    EXPECT_FALSE(raster.LoadLine(8, &line));
    EXPECT_FALSE(raster.LoadLine(-1, &line));
    EXPECT_EQ(line.elementIndex, 5);

    // The correction off: one row a ping.
    CWaterfallFeatureSettings off = raster.GetFeatures();
    off.SpeedOverGroundCorrection = false;
    raster.SetFeatures(off);
    ASSERT_TRUE(raster.LoadLine(3, &line));
    EXPECT_EQ(line.rows, 1);
}

TEST_F(RasterTest, SteppingMatchesARebuildAndAScreenOfElementsRebuilds)
{
    const int height = 12;
    Open(NumberedPings(60), 50, height);
    raster.Redraw(20);
    EXPECT_EQ(raster.GetCurrentElement(), 20);
    EXPECT_EQ(raster.GetTopRow(), height);
    ExpectPictureMatchesARebuild(20);

    // One element less than a screen: stepped row by row.
    EXPECT_FALSE(raster.UpdateToElement(20 + height - 1));
    EXPECT_EQ(raster.GetTopRow(), 2 * height - 1);
    EXPECT_EQ(raster.GetCurrentElement(), 31);
    ExpectPictureMatchesARebuild(31);

    // Backward to the first ping, the row counters below 0, and forward again.
    for (int target : {20, 9, 0}) {
        raster.UpdateToElement(target);
        EXPECT_EQ(raster.GetCurrentElement(), target);
    }
    EXPECT_LT(raster.GetTopRow(), 0);
    ExpectPictureMatchesARebuild(0);
    raster.UpdateToElement(8);
    ExpectPictureMatchesARebuild(8);

    // Exactly a screen: rebuilt (the top row starts again at the height).
    EXPECT_TRUE(raster.UpdateToElement(8 + height));
    EXPECT_EQ(raster.GetTopRow(), height);
    EXPECT_EQ(raster.GetCurrentElement(), 20);
    ExpectPictureMatchesARebuild(20);
}

TEST_F(RasterTest, SteppingThroughMultiRowPingsMatchesARebuild)
{
    CSyntheticSurvey survey = NumberedPings(30);
    survey.Spacing(1.0);   // 2 rows a ping at 0.5 m a pixel
    Open(survey, 200, 15, true);
    raster.Redraw(10);
    ExpectPictureMatchesARebuild(10);
    ExpectPictureShowsRing();
    for (int target : {11, 14, 12, 13, 25, 3}) {
        // Each step is a row, not a ping: the move completes over a few ticks.
        for (int tick = 0; tick < 40 && raster.GetCurrentElement() != target; ++tick)
            raster.UpdateToElement(target);
        ASSERT_EQ(raster.GetCurrentElement(), target);
        const CWaterfallLine* top = raster.LineAt(raster.GetTopRow());
        ASSERT_NE(top, nullptr);
        EXPECT_GE(top->ordinal, 1);
        EXPECT_LE(top->ordinal, top->rows);
        ExpectPictureShowsRing();
    }
}

TEST_F(RasterTest, SteppingBackPastTheFirstPingKeepsRingAndPictureTogether)
{
    const int height = 20;
    Open(NumberedPings(5), 40, height);
    raster.Redraw(4);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(raster.StepBackward());
    EXPECT_EQ(raster.GetCurrentElement(), 0);
    const int top = raster.GetTopRow();
    const auto before = Picture();

    // Nothing older: the row below the top is empty. The step is refused and undone.
    EXPECT_FALSE(raster.StepBackward());
    EXPECT_EQ(raster.GetTopRow(), top);
    EXPECT_EQ(raster.GetCurrentElement(), 0);
    EXPECT_EQ(Picture(), before);

    // Forward again: the picture is what a rebuild at that element shows.
    ASSERT_TRUE(raster.StepForward());
    ASSERT_TRUE(raster.StepForward());
    EXPECT_EQ(raster.GetCurrentElement(), 2);
    ExpectPictureMatchesARebuild(2);

    // Past the newest ping: refused, nothing moves, ring and picture stay together.
    raster.Redraw(4);
    EXPECT_FALSE(raster.StepForward());
    EXPECT_EQ(raster.GetCurrentElement(), 4);
    ExpectPictureMatchesARebuild(4);
}

TEST_F(RasterTest, ChannelModesPlaceThePortAndStarboardSides)
{
    // Port samples rise 0..63 outward, starboard is 200 throughout.
    CSyntheticSurvey survey;
    survey.Pings(3).Samples(64).Sample([](int, bool port, int s) { return port ? s * 4 : 200; });
    Open(survey, 65, 4);   // odd width: halves of 32, the last column unpainted
    raster.Redraw(2);
    const std::uint8_t* row = raster.PictureRow(0);
    ASSERT_NE(row, nullptr);
    EXPECT_NEAR(row[31], 4, 1);       // the port nadir at the centre (peak of samples 0 and 1)
    EXPECT_NEAR(row[0], 252, 1);      // far range at the left edge
    EXPECT_NEAR(row[32], 200, 1);
    EXPECT_NEAR(row[63], 200, 1);
    EXPECT_EQ(row[64], 0);

    const struct {
        bool port, starboard;
        int mode;
        int leftEdge, rightEdge;
    } modes[] = {
        {true, false, 0, 252, 0},     // port alone, nadir at the right edge
        {false, true, 1, 200, 200},
        {true, true, 2, 252, 200},
        {false, false, 2, 252, 200},  // neither asked for: both
    };
    for (const auto& m : modes) {
        raster.SetChannels(m.port, m.starboard);
        EXPECT_EQ(raster.GetChannelMode(), m.mode);
        row = raster.PictureRow(0);
        EXPECT_NEAR(row[0], m.leftEdge, 1) << m.mode;
        EXPECT_NEAR(row[m.mode == 2 ? 63 : 64], m.rightEdge, 1) << m.mode;
    }
}

TEST_F(RasterTest, PictureFollowsThePaletteAndTheSubSampleType)
{
    CSyntheticSurvey survey;
    survey.Pings(2).Samples(100).Sample([](int, bool, int s) { return s % 2 ? 250 : 50; });
    Open(survey, 50, 3);   // 100 samples on 25 pixels: 4 a pixel
    raster.Redraw(1);
    EXPECT_NEAR(raster.PictureRow(0)[0], 250, 1);
    EXPECT_EQ(raster.PictureRowRgb(0)[0], raster.GetColourTable()[raster.PictureRow(0)[0]]);

    CImageAdjustmentSettings average = raster.GetImageAdjustment();
    average.SubSampleType = 1;
    raster.SetImageAdjustment(average);
    ASSERT_TRUE(raster.RepaintAll());
    EXPECT_NEAR(raster.PictureRow(0)[0], 150, 1);

    raster.SetPalette(0, true);
    EXPECT_EQ(raster.PictureRowRgb(0)[0], raster.GetColourTable()[raster.PictureRow(0)[0]]);
    EXPECT_EQ(raster.GetColourTable()[0], 0xFFFFFFFFu);
}

TEST_F(RasterTest, NoPictureWhenItCannotBeMadeAndCollapsedRows)
{
    Open(NumberedPings(10), 40, 10);
    raster.Redraw(9);
    ASSERT_TRUE(raster.HasImage());

    // A splitter row collapsed to 0: no picture, nothing painted, no failure.
    raster.Resize(40, 0);
    EXPECT_FALSE(raster.HasImage());
    EXPECT_EQ(raster.PictureRow(0), nullptr);
    raster.UpdateToElement(5);
    raster.AddRaster(3, true);
    EXPECT_FALSE(raster.ScrollUp(1));
    raster.ClearDataManager();
    raster.SetDataManager(&dm);

    // Too large to hold: no picture, and the next size tries again.
    raster.Resize(40000, 40000);
    EXPECT_FALSE(raster.HasImage());
    raster.StepForward();
    raster.StepBackward();
    EXPECT_FALSE(raster.HasImage());
    raster.Resize(40, 10);
    ASSERT_TRUE(raster.HasImage());
    raster.Redraw(9);
    EXPECT_EQ(raster.GetCurrentElement(), 9);
    EXPECT_NEAR(raster.PictureRow(0)[19], 19, 1);
}

TEST_F(RasterTest, ClearedDataManagerLeavesABlackPicture)
{
    Open(NumberedPings(10), 40, 10);
    raster.SetPalette(0, true);   // inverted Gray: black is the last entry
    raster.Redraw(9);
    raster.ClearDataManager();
    EXPECT_EQ(raster.GetDataManager(), nullptr);
    EXPECT_EQ(raster.GetCurrentElement(), -1);
    for (int y = 0; y < raster.Height(); ++y)
        for (int x = 0; x < raster.Width(); ++x)
            ASSERT_EQ(raster.PictureRowRgb(y)[x], 0xFF000000u);
    EXPECT_FALSE(raster.StepForward());
    EXPECT_FALSE(raster.RepaintAll());

    // The next data manager rebuilds at the first position given.
    raster.SetDataManager(&dm);
    raster.UpdateToElement(6);
    EXPECT_EQ(raster.GetCurrentElement(), 6);
}

TEST_F(RasterTest, PayloadLongerThanThePacketBufferIsRefusedBeforeReading)
{
    Open(NumberedPings(3), 40, 5);
    // The file changed on disk after it was indexed: ping 1's header now declares a payload
    // that no packet buffer holds.
    const SDSIndexEntry* entry = dm.GetHeaderIndexEntry(dm.GetSonarElement(1)->GetChannelHeaderIndex(1));
    ASSERT_NE(entry, nullptr);
    {
        std::fstream f(tmp / "survey.sds", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(entry->offset);
        const std::uint32_t length = 400000;
        f.write(reinterpret_cast<const char*>(&length), sizeof length);
    }
    SDSHeader header;
    ASSERT_TRUE(dm.GetSDSHeader(dm.GetSonarElement(1)->GetChannelHeaderIndex(1), &header));
    ASSERT_EQ(header.length, 400000u);

    CWaterfallLine line;
    ASSERT_TRUE(raster.LoadLine(1, &line));
    EXPECT_EQ(line.blank, 1);
    EXPECT_EQ(line.rows, 1);
    ASSERT_TRUE(raster.LoadLine(2, &line));
    EXPECT_EQ(line.blank, 0);
    // On screen the refused ping is a row of index 0.
    raster.Redraw(2);
    EXPECT_NEAR(raster.PictureRow(0)[0], 12, 1);
    EXPECT_EQ(raster.PictureRow(1)[0], 0);
    EXPECT_NEAR(raster.PictureRow(2)[0], 10, 1);
}

TEST_F(RasterTest, EventRowsListEachPingWithADataEventOnce)
{
    CSyntheticSurvey survey = NumberedPings(12);
    survey.GapBefore(5, 3.0).FrequencyChangeAt(8);
    Open(survey, 40, 20);
    raster.Redraw(11);
    auto elementsOf = [&](const std::vector<int>& rows) {
        std::vector<int> elements;
        for (int r : rows)
            elements.push_back(raster.LineAt(r)->elementIndex);
        return elements;
    };
    std::vector<int> expected;
    for (int e = 11; e >= 0; --e)
        if (dm.GetSonarElement(e)->pingStatus != 0)
            expected.push_back(e);
    ASSERT_GE(expected.size(), 2u);
    EXPECT_NE(std::find(expected.begin(), expected.end(), 5), expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), 8), expected.end());
    raster.RebuildEventRows();
    EXPECT_EQ(elementsOf(raster.GetEventRows()), expected);
    // Stepping on appends the rows of new event pings as they come up.
    raster.Redraw(7);
    raster.UpdateToElement(9);
    const auto rows = elementsOf(raster.GetEventRows());
    EXPECT_NE(std::find(rows.begin(), rows.end(), 8), rows.end());
}

// 16-bit pings as the simulator and the network sonars send them (log-scaled and linear,
// values over the whole range): every row equals the plainest painting of its ping, both
// sides decoded from the packet and every sample processed, then resampled; and again after
// every row was processed anew from what its ping keeps. Each ping keeps no more than its
// packet's samples.
TEST(WaterfallSixteenBit, RowsEqualThePlainPathAndPingsKeepThePacketsWidth)
{
    struct Case {
        const char* name;
        std::uint16_t flags;
        int subSampleType;
        bool manualGain;
    } const cases[] = {
        {"log-scaled, peak", 0, 0, false},
        {"log-scaled, average, manual gain", 2, 1, true},
        {"linear, peak", 1, 0, false},
        {"linear, average", 1, 1, false},
    };
    constexpr int kWidth = 300, kHeight = 5, kPings = 9, kSamples = 4001;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir tmp;
        CSyntheticSurvey survey;
        // The builder scales the pattern by 257: 0..255 becomes the whole 16-bit range.
        survey.Pings(kPings).Samples(kSamples).Format(5).Flags(c.flags).RangeMetres(60).Sample(
            [](int ping, bool port, int sample) { return (sample * 131 + ping * 17 + (port ? 0 : 99)) % 256; });
        CDataManager dm;
        ASSERT_TRUE(survey.Open(dm, tmp.path() / "survey.sds"));
        CImageAdjustmentSettings adjust;
        adjust.SubSampleType = c.subSampleType;
        adjust.ManualVideoGain = c.manualGain;
        adjust.LeftVideoGain = adjust.RightVideoGain = 40;
        CWaterfallRaster raster;
        raster.SetImageAdjustment(adjust);
        raster.SetDataManager(&dm);
        raster.Resize(kWidth, kHeight);
        raster.Redraw(kPings - 1);
        std::vector<std::vector<std::uint8_t>> expected;
        CPingReader reader;
        CSonarRecord port, stbd;
        for (int y = 0; y < kHeight; ++y) {
            const CSonarElement* element = dm.GetSonarElement(kPings - 1 - y);
            ASSERT_TRUE(element);
            ASSERT_TRUE(reader.Read(&dm, element->GetChannelHeaderIndex(1)));
            ASSERT_TRUE(reader.Decode(port, 1) && reader.Decode(stbd, 2));
            ApplyImageAdjustment(port, adjust);
            ApplyImageAdjustment(stbd, adjust);
            std::vector<std::uint8_t> row(kWidth);
            CWaterfallRaster::PaintRow(port.GetProcessedData(), kSamples, row.data(), kWidth / 2, true,
                                       c.subSampleType);
            CWaterfallRaster::PaintRow(stbd.GetProcessedData(), kSamples, row.data() + kWidth / 2, kWidth / 2, false,
                                       c.subSampleType);
            expected.push_back(row);
            const CWaterfallLine* line = raster.LineAt(raster.GetTopRow() - y);
            ASSERT_TRUE(line && line->ping);
            for (const CSonarRecord* kept : {line->Port(), line->Starboard()}) {
                EXPECT_EQ(kept->GetSampleCount(), kSamples);
                EXPECT_LE(kept->HeldBytes(), 2u * kSamples);
            }
        }
        for (int pass = 0; pass < 2; ++pass) {
            for (int y = 0; y < kHeight; ++y) {
                const std::uint8_t* row = raster.PictureRow(y);
                ASSERT_EQ(std::vector<std::uint8_t>(row, row + kWidth), expected[static_cast<std::size_t>(y)])
                    << "row " << y << (pass ? ", processed again" : "");
            }
            raster.SetImageAdjustment(adjust);
            ASSERT_TRUE(raster.RepaintAll());
        }
    }
}
