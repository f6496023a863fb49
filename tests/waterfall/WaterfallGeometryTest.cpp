// What the tools read from points of a waterfall picture, without a window: ranges, samples,
// distances, heights, areas and highlights on synthetic surveys with known ranges and spacing.
#include "waterfall/WaterfallGeometry.h"

#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "events/Marker.h"
#include "recording/DataManager.h"
#include "support/SurveyBuilder.h"
#include "support/TestSupport.h"
#include "waterfall/WaterfallLine.h"
#include "waterfall/WaterfallRaster.h"

#include <gtest/gtest.h>

#include <cmath>

using surveybuild::CSyntheticSurvey;

namespace {

// 50 m each side over 400 samples and 0.125 m between pings: in a view 800 pixels wide
// showing both sides a pixel is 0.125 m across, and each ping is one row.
CSyntheticSurvey Survey()
{
    return CSyntheticSurvey().Pings(300).Samples(400).RangeMetres(50).IntervalMs(100).Spacing(0.125);
}

class GeometryTest : public ::testing::Test {
protected:
    void Open(const CSyntheticSurvey& survey, int mode = 2, int width = 800, int height = 200)
    {
        ASSERT_TRUE(survey.Open(m_dm, m_tmp / "survey.sds"));
        // One row per ping, whatever its spacing.
        CWaterfallFeatureSettings features;
        features.SpeedOverGroundCorrection = false;
        m_raster.SetFeatures(features);
        m_raster.SetDataManager(&m_dm);
        m_raster.Resize(width, height);
        m_raster.SetChannels(mode != 1, mode != 0);
        m_raster.Redraw(m_dm.GetSonarElementCount() - 1);
        ASSERT_EQ(m_raster.GetChannelMode(), mode);
    }
    int ElementAt(int y) const { return m_geometry.GetLineAtRow(y)->elementIndex; }

    testsupport::TempDir m_tmp;
    CDataManager m_dm;
    CWaterfallRaster m_raster;
    CWaterfallGeometry m_geometry{m_raster, &m_dm};
};

} // namespace

TEST_F(GeometryTest, RangeSampleAndSideAtAPointPerChannelMode)
{
    struct Case {
        int mode;
        int x;
        double range;
        int sample;
        int channel;
    } cases[] = {
        {2, 400, 0.0, 0, 2},     {2, 0, 50.0, 400, 1},    {2, 600, 25.0, 200, 2}, {2, 399, 0.125, 1, 1},
        {0, 400, 25.0, 200, 1},  {0, 799, 0.0625, 0, 1},  {1, 400, 25.0, 200, 2}, {1, 0, 0.0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " x " << c.x);
        CDataManager dm;
        CWaterfallRaster raster;
        ASSERT_TRUE(Survey().Pings(20).Open(dm, m_tmp / "s.sds"));
        CWaterfallFeatureSettings features;
        features.SpeedOverGroundCorrection = false;
        raster.SetFeatures(features);
        raster.SetDataManager(&dm);
        raster.Resize(800, 50);
        raster.SetChannels(c.mode != 1, c.mode != 0);
        raster.Redraw(19);
        CWaterfallGeometry g(raster, &dm);
        EXPECT_NEAR(g.GetRangeAt(c.x, 5), c.range, 1e-4);
        EXPECT_EQ(g.GetSampleIndexAt(c.x, 5), c.sample);
        EXPECT_EQ(g.GetChannelIdAt(c.x, 5), c.channel);
        // Outside the picture or below the pings there is nothing.
        EXPECT_EQ(g.GetRangeAt(c.x, 50), 0.0);
        EXPECT_EQ(g.GetSampleIndexAt(-1, 5), -1);
        EXPECT_EQ(g.GetRangeAt(c.x, 30), 0.0);
        EXPECT_EQ(g.GetChannelIdAt(c.x, 30), 0);
    }
}

TEST_F(GeometryTest, SidesAndRangeFractionsOnScreen)
{
    Open(Survey(), 2);
    EXPECT_FALSE(m_geometry.IsSameSide(100, 0, 500, 9));
    EXPECT_TRUE(m_geometry.IsSameSide(500, 0, 700, 9));
    EXPECT_EQ(m_geometry.RangeFractionToX(1, 0.5), 200);
    EXPECT_EQ(m_geometry.RangeFractionToX(32, 0.25), 500);
    EXPECT_EQ(m_geometry.RangeFractionToX(2, NAN), CWaterfallGeometry::kOffScreen);
    EXPECT_EQ(m_geometry.RangeFractionToX(1, INFINITY), CWaterfallGeometry::kOffScreen);

    m_raster.SetChannels(true, false);
    EXPECT_TRUE(m_geometry.IsSameSide(100, 0, 500, 9));
    EXPECT_EQ(m_geometry.RangeFractionToX(16, 0.5), 400);
    EXPECT_EQ(m_geometry.RangeFractionToX(2, 0.5), CWaterfallGeometry::kOffScreen);
    m_raster.SetChannels(false, true);
    EXPECT_EQ(m_geometry.RangeFractionToX(2, 0.5), 400);
    EXPECT_EQ(m_geometry.RangeFractionToX(1, 0.5), CWaterfallGeometry::kOffScreen);
}

TEST_F(GeometryTest, DistanceAddsThePingsTravelledToTheRangeAcross)
{
    Open(Survey().RangeDelayMetres(3.0), 2);
    struct Case {
        int x0, y0, x1, y1;
        double along, across;
    } cases[] = {
        {500, 10, 580, 10, 0.125, 10.0},        // one ping: its spacing still counts
        {500, 10, 500, 49, 40 * 0.125, 0.0},    // 40 pings straight down the track
        {700, 60, 500, 20, 41 * 0.125, 25.0},   // order of the points does not matter
        {300, 10, 500, 10, 0.125, 25.0 + 6.0},  // across the centre: both water columns
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1);
        EXPECT_NEAR(m_geometry.MeasureDistance(c.x0, c.y0, c.x1, c.y1), std::hypot(c.along, c.across), 1e-3);
        EXPECT_NEAR(m_geometry.MeasureDistance(c.x1, c.y1, c.x0, c.y0), std::hypot(c.along, c.across), 1e-3);
    }
    EXPECT_EQ(CWaterfallGeometry(m_raster, nullptr).MeasureDistance(500, 10, 580, 10), 0.0);
}

TEST_F(GeometryTest, StarboardAloneMeasuresDistanceTravelledLikePort)
{
    Open(Survey().Spacing(0.25).StarboardOnly(), 1);
    // 40 rows down: 40 pings of 0.25 m, not 40 samples of 50 m / 400.
    EXPECT_NEAR(m_geometry.MeasureDistance(100, 10, 100, 49), 40 * 0.25, 1e-6);
    EXPECT_EQ(m_geometry.GetChannelIdAt(100, 10), 2);
}

TEST_F(GeometryTest, HeightFromTheFirstReturnTargetAndShadowInAnyOrder)
{
    Open(Survey(), 2);
    // Port side: first return 20 px from the nadir (2.5 m), target at 12.5 m, shadow to 17.5 m.
    const QPoint first(380, 30), target(300, 30), shadowEnd(260, 30);
    const double expected = 5.0 * 2.5 / 17.5;
    EXPECT_NEAR(m_geometry.MeasureHeight(first, target, shadowEnd), expected, 1e-3);
    EXPECT_NEAR(m_geometry.MeasureHeight(shadowEnd, first, target), expected, 1e-3);
    // Starboard side mirrored.
    EXPECT_NEAR(m_geometry.MeasureHeight(QPoint(420, 30), QPoint(500, 30), QPoint(540, 30)), expected, 1e-3);
    // All at the nadir: S + R is 0, no division.
    EXPECT_EQ(m_geometry.MeasureHeight(QPoint(400, 30), QPoint(400, 30), QPoint(400, 30)), 0.0);
}

TEST_F(GeometryTest, AreaCountsEachPingOnceInsideThePolygon)
{
    Open(Survey(), 2);
    // 40 px (5 m) across by 40 pings (5 m) along.
    const QPoint square[] = {{500, 20}, {540, 20}, {540, 60}, {500, 60}};
    EXPECT_NEAR(m_geometry.MeasureArea(square, 4), 25.0, 1e-6);
    // Half of it as a triangle.
    const QPoint triangle[] = {{500, 20}, {540, 20}, {500, 60}};
    EXPECT_NEAR(m_geometry.MeasureArea(triangle, 3), 12.5, 0.5);
    EXPECT_EQ(m_geometry.MeasureArea(square, 2), 0.0);
    EXPECT_EQ(m_geometry.MeasureArea(nullptr, 4), 0.0);
}

TEST_F(GeometryTest, AmplitudeUnderAPointFollowsTheSamples)
{
    // Port reads 0, starboard rises with the sample index.
    Open(Survey().Sample([](int, bool port, int s) { return port ? 0 : s / 2; }), 2);
    EXPECT_EQ(m_geometry.GetAmplitudeAt(100, 10), 0);
    const int near = m_geometry.GetAmplitudeAt(500, 10);
    const int far = m_geometry.GetAmplitudeAt(700, 10);
    EXPECT_GT(near, 0);
    EXPECT_GT(far, near);
    // The amplitude is the raw sample under the point on the display's scale.
    const CSonarRecord* record = m_geometry.GetLineAtRow(10)->Starboard();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(far, static_cast<int>(record->GetRawSample(300) / 400.0 * 4294967296.0 / 256.0));
    EXPECT_EQ(m_geometry.GetAmplitudeAt(900, 10), 0);
    EXPECT_EQ(m_geometry.GetAmplitudeAt(500, 250), 0);
}

TEST_F(GeometryTest, MarkerHighlightSizedFromTheMarker)
{
    Open(Survey(), 2);
    const int row = m_raster.GetTopRow() - 20;
    const int element = ElementAt(20);
    struct Case {
        double width, height;
        QRect rect;
    } cases[] = {
        {NO_VALUE_D, NO_VALUE_D, QRect(550, -30, 100, 100)},  // never measured: the default square
        {NAN, -1.0, QRect(550, -30, 100, 100)},
        {5.0, NO_VALUE_D, QRect(580, 0, 40, 40)},             // no height: square of the width
        {5.0, 2.0, QRect(580, 12, 40, 16)},
    };
    int id = -1;
    for (const Case& c : cases) {
        TMarker m;
        m.SonarElementIndex = element;
        m.SonarChannel = 2;
        m.Range = 25.0;
        m.Width = c.width;
        m.Height = c.height;
        if (id < 0)
            id = m_dm.AddMarker(&m);
        else
            m_dm.SetMarker(id, &m);
        m_raster.Redraw(m_dm.GetSonarElementCount() - 1);
        QPoint point;
        QRect rect;
        ASSERT_TRUE(m_geometry.MarkerHighlight(row, &point, &rect)) << c.width;
        EXPECT_EQ(point, QPoint(600, 20));
        EXPECT_EQ(rect, c.rect) << c.width << " x " << c.height;
    }
    // Rows without a marker have no highlight.
    EXPECT_FALSE(m_geometry.MarkerHighlight(row + 1, nullptr, nullptr));
}

TEST_F(GeometryTest, AMarkerOnAZeroRangeSlotIsOffScreen)
{
    Open(Survey().RangeOf([](int ping) { return ping >= 250 ? 0.0 : 50.0; }), 2);
    TMarker m;
    m.SonarElementIndex = ElementAt(10);
    m.SonarChannel = 2;
    m.Range = 10;
    ASSERT_GE(m_dm.AddMarker(&m), 0);
    m_raster.Redraw(m_dm.GetSonarElementCount() - 1);
    EXPECT_FALSE(m_geometry.MarkerHighlight(m_raster.GetTopRow() - 10, nullptr, nullptr));
}

namespace {

// A fix a second at 1.25 m/s northward, as while recording: the newest pings (up to 30 s)
// came after the last fix (29.05 s). Without speed, course and heading, as from GGA alone.
CSyntheticSurvey WithFixes(CSyntheticSurvey survey, bool full)
{
    for (std::uint32_t k = 0; k < 30; ++k)
        survey.Fix(50 + 1000 * k, 52.0 + 1.25 * k / 111240.0, 4.0, full ? 0.f : NO_VALUE, full ? 0.f : NO_VALUE,
                   full ? 1.25f : NO_VALUE);
    return survey;
}

} // namespace

TEST_F(GeometryTest, AMarkerOnTheNewestRowHasAPosition)
{
    Open(WithFixes(Survey(), true), 2);
    const CSonarElement* newest = m_geometry.GetElementAtRow(0);
    ASSERT_NE(newest, nullptr);
    ASSERT_GT(newest->pingTime, m_dm.GetLastNavTime());
    TMarker m;
    ASSERT_TRUE(m_geometry.FillMarker(600, 0, 32, &m));
    CNavElement fish;
    ASSERT_TRUE(m_dm.GetTowfishPositionForElement(m.SonarElementIndex, &fish));
    // Dead-reckoned on from the last fix.
    const CNavElement* last = m_dm.GetNavElement(m_dm.GetNavElementCount() - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_NEAR(last->latitude, 52.0 + 1.25 * 29 / 111240.0, 1e-9);
    EXPECT_NEAR(fish.latitude, last->latitude + 1.25 * (newest->pingTime - last->time) / 111240.0, 1e-9);
    // To starboard of a northward heading: due east of the towfish.
    ASSERT_TRUE(m.Location.IsLatitudeValid() && m.Location.IsLongitudeValid());
    EXPECT_NEAR(m.Location.GetLatitude(), fish.latitude, 1e-9);
    EXPECT_NEAR(m.Location.GetLongitude(), 4.0 + m.Range / 111240.0 / std::cos(fish.latitude * M_PI / 180.0), 1e-7);
    EXPECT_NEAR(m.Range, 25.0, 0.2);
}

TEST_F(GeometryTest, WithoutHeadingOrCourseAMarkerIsAtTheTowfish)
{
    // No speed: no fix before the pings either, so nothing carries a bearing.
    Open(WithFixes(CSyntheticSurvey().Pings(300).Samples(400).RangeMetres(50).IntervalMs(100), false), 2);
    for (int row : {0, 50}) {
        const CSonarElement* e = m_geometry.GetElementAtRow(row);
        ASSERT_NE(e, nullptr);
        CNavElement fish;
        ASSERT_TRUE(m_dm.GetTowfishPositionForElement(m_geometry.GetLineAtRow(row)->elementIndex, &fish)) << row;
        ASSERT_FALSE(fish.IsHeadingValid() || fish.IsCourseValid());
        ASSERT_TRUE(fish.IsPositionValid());
        const CLocation at = m_geometry.GetLocationAt(600, row);
        EXPECT_EQ(at.GetLatitude(), fish.latitude) << row;
        EXPECT_EQ(at.GetLongitude(), fish.longitude) << row;
    }
}

TEST_F(GeometryTest, DepthPickNamesThePingAndTheSide)
{
    Open(Survey(), 2);
    TWaterfallPick pick;
    pick.port2 = true;   // not concerned: kept
    ASSERT_TRUE(m_geometry.BuildDepthPick(600, 15, &pick));
    EXPECT_EQ(pick.elementIndex, ElementAt(15));
    EXPECT_EQ(pick.element, m_dm.GetSonarElement(pick.elementIndex));
    EXPECT_NEAR(pick.range, 25.0, 1e-4);
    EXPECT_EQ(pick.sampleIndex, 200);
    // The port slot holds channel 1: only its flag is decided, by the side under the point.
    EXPECT_FALSE(pick.port1);
    EXPECT_TRUE(pick.port2);
    ASSERT_TRUE(m_geometry.BuildDepthPick(100, 15, &pick));
    EXPECT_TRUE(pick.port1);
    EXPECT_FALSE(m_geometry.BuildDepthPick(100, 250, &pick));
}
