// The chartless plot surface: geometry, zoom steps, geo to pixel and back, the chart slot.
#include "plotter/ChartlessPlotter.h"

#include "data/SDSDefs.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Checks the plot surface that has no chart: how a range in metres, a centre and a pixel size
// become four edges, and how those edges carry positions to pixels and back. Make sets the range
// before the centre, because the edges stay at NO_VALUE_D until a centre is known. The later cases
// then change the range, size or extent and look at what moved. The last case uses the
// process-wide factory slot, so it empties that slot again before it ends.
std::unique_ptr<CChartlessPlotter> Make(int w, int h, double lat, double lon, double range)
{
    auto p = std::make_unique<CChartlessPlotter>(QRect(0, 0, w, h), nullptr);
    p->SetRange(range);
    p->SetCenter(QRect(0, 0, w, h), lat, lon);
    return p;
}

} // namespace

TEST(ChartlessPlotter, EdgesUnsetUntilCentredAndGeometryFollowsTheRange)
{
    CChartlessPlotter p(QRect(0, 0, 400, 200), nullptr);
    // An unset edge holds NO_VALUE_D or more, so callers test with >= rather than for equality.
    for (double edge : {p.GetNorth(), p.GetSouth(), p.GetEast(), p.GetWest()})
        EXPECT_GE(edge, NO_VALUE_D);
    // Ranging and zooming without a centre leave the edges unset instead of inventing corners.
    p.SetRange(1000.0);
    p.ZoomIn();
    EXPECT_GE(p.GetNorth(), NO_VALUE_D);

    // An empty rectangle keeps the 400 x 200 size from construction. The earlier zoom step made
    // the range 1000 x 0.95 = 950 m, which is the height; the width follows the pixel shape, 950 x
    // 400 / 200 = 1900 m.
    p.SetCenter(QRect(), 60.0, 10.0);
    EXPECT_DOUBLE_EQ(p.GetHeightMetres(), 950.0);
    EXPECT_DOUBLE_EQ(p.GetWidthMetres(), 1900.0);
    EXPECT_NEAR((p.GetNorth() + p.GetSouth()) / 2, 60.0, 1e-9);
    EXPECT_NEAR((p.GetEast() + p.GetWest()) / 2, 10.0, 1e-9);
    // At 60 degrees north the edges lie the metre extents apart on the ground.
    EXPECT_NEAR(CLocation(p.GetSouth(), 10).DistanceTo(CLocation(p.GetNorth(), 10)), 950.0, 0.5);
    EXPECT_NEAR(CLocation(60, p.GetWest()).DistanceTo(CLocation(60, p.GetEast())), 1900.0, 1.0);
}

TEST(ChartlessPlotter, ZoomStepsAndRangeBounds)
{
    struct Case {
        double start;
        int steps;      // positive: out, negative: in
        double expected;
    } cases[] = {
        {195000.0, 1, 200000.0}, {200000.0, 1, 200000.0}, {200000.0, -1, 190000.0},
        {1000.0, -2, 1000.0 * 0.95 * 0.95}, {500000.0, 1, 200000.0}, {1000.0, 1, 1050.0},
    };
    for (const Case& c : cases) {
        auto pptr = Make(100, 100, 52, 4, c.start);
        CChartlessPlotter& p = *pptr;
        EXPECT_DOUBLE_EQ(p.GetRange(), c.start);
        for (int i = 0; i < std::abs(c.steps); ++i)
            c.steps > 0 ? p.ZoomOut() : p.ZoomIn();
        EXPECT_DOUBLE_EQ(p.GetRange(), c.expected) << c.start << " " << c.steps;
    }
    // Zooming in has no floor but never reaches zero.
    auto pptr = Make(100, 100, 52, 4, 1.0);
        CChartlessPlotter& p = *pptr;
    // A hundred steps leave 0.95^100, about 0.006 m. The edges must still differ at that size, or
    // the pixel scale would divide by zero.
    for (int i = 0; i < 100; ++i)
        p.ZoomIn();
    EXPECT_GT(p.GetRange(), 0.0);
    EXPECT_GT(p.GetNorth(), p.GetSouth());
    // A range of zero, below zero or not a number never reaches the geometry.
    auto qptr = Make(100, 100, 52, 4, 800.0);
        CChartlessPlotter& q = *qptr;
    // NaN fails every ordered comparison, so a plain "range <= 0" test would let it through; it is
    // tried beside zero and a negative value.
    for (double bad : {0.0, -5.0, std::nan("")}) {
        q.SetRange(bad);
        EXPECT_DOUBLE_EQ(q.GetRange(), 800.0);
        EXPECT_GT(q.GetNorth(), q.GetSouth());
    }
}

TEST(ChartlessPlotter, GeoToPixelAndBack)
{
    const int w = 640, h = 480;
    for (double lat : {0.0, 52.0, 60.0, -45.0}) {
        auto pptr = Make(w, h, lat, 4.0, 3000.0);
        CChartlessPlotter& p = *pptr;
        EXPECT_EQ(p.GeoToPixel(lat, 4.0), QPoint(w / 2, h / 2)) << lat;
        EXPECT_EQ(p.GeoToPixel(NO_VALUE_D, 4.0), QPoint(-1, -1));
        EXPECT_EQ(p.GeoToPixel(lat, NO_VALUE_D), QPoint(-1, -1));

        double la = 0, lo = 0;
        // Pixel (0, h) is the south-west corner and (w, 0) the north-east one. The edges lie at w
        // and h, not at w - 1 and h - 1.
        p.PixelToGeo(0, h, &la, &lo);
        EXPECT_DOUBLE_EQ(la, p.GetSouth());
        EXPECT_DOUBLE_EQ(lo, p.GetWest());
        p.PixelToGeo(w, 0, &la, &lo);
        EXPECT_DOUBLE_EQ(la, p.GetNorth());
        EXPECT_DOUBLE_EQ(lo, p.GetEast());

        // The point (50, 900) lies below the 480 rows: the conversion goes on linearly outside the
        // window and does not clip to it.
        for (QPoint px : {QPoint(0, 0), QPoint(17, 401), QPoint(639, 1), QPoint(50, 900)}) {
            p.PixelToGeo(px.x(), px.y(), &la, &lo);
            EXPECT_EQ(p.GeoToPixel(la, lo), px) << lat;
        }
    }
}

TEST(ChartlessPlotter, SizeAloneKeepsTheOldCornersAndEmptyClientChangesNothing)
{
    auto pptr = Make(200, 100, 52, 4, 1000.0);
        CChartlessPlotter& p = *pptr;
    const double north = p.GetNorth(), east = p.GetEast();
    // SetSize changes the pixel scale and leaves the edges alone, so the east edge moves from x =
    // 200 to x = 400. The next SetCenter works the edges out anew: the width grows from 2000 m to
    // 4000 m and the east edge moves outwards.
    p.SetSize(400, 100);
    EXPECT_EQ(p.GetNorth(), north);
    EXPECT_EQ(p.GeoToPixel(52, east), QPoint(400, 50));   // old extent stretched over the new size
    p.SetCenter(QRect(), 52, 4);
    EXPECT_GT(p.GetEast(), east);

    // With no width there is no shape to derive edges from. Range and centre are still remembered,
    // while the edges stay unset.
    CChartlessPlotter empty(QRect(0, 0, 0, 300), nullptr);
    empty.SetCenter(QRect(), 52, 4);
    empty.SetRange(500);
    EXPECT_DOUBLE_EQ(empty.GetRange(), 500.0);
    EXPECT_DOUBLE_EQ(empty.GetCenter().GetLatitude(), 52.0);
    EXPECT_GE(empty.GetNorth(), NO_VALUE_D);
}

TEST(ChartlessPlotter, FarPositionsGiveClampedPixelsAndExtentFitsTheBox)
{
    auto pptr = Make(100, 100, 52, 4, 1.0);
        CChartlessPlotter& p = *pptr;
    // At 1 m over 100 rows a pixel is 1 cm, so this position lies over a thousand million pixels
    // south and east, and both coordinates stop at the limit.
    const QPoint far = p.GeoToPixel(-80.0, 170.0);
    EXPECT_EQ(far.x(), static_cast<int>(kMaxPlotPixel + 0.5));
    EXPECT_EQ(far.y(), static_cast<int>(kMaxPlotPixel + 0.5));
    // Converting a double that does not fit into an int is undefined in C++, so the value has to
    // be clamped before the cast.
    EXPECT_EQ(RoundPlotPixel(-1e300), static_cast<int>(-kMaxPlotPixel + 0.5));

    CChartlessPlotter box(QRect(0, 0, 200, 100), nullptr);
    // The arguments run north, south, east, west. The box is about 1110 m high and 1370 m wide,
    // narrower than the 2:1 client, so the height decides the scale and both corners must still
    // fall inside.
    box.SetExtent(52.01, 52.0, 4.02, 4.0);
    for (auto [lat, lon] : {std::pair{52.01, 4.02}, std::pair{52.0, 4.0}}) {
        QPoint px = box.GeoToPixel(lat, lon);
        EXPECT_TRUE(px.x() >= 0 && px.x() <= 200 && px.y() >= 0 && px.y() <= 100) << px.x() << "," << px.y();
    }
}

TEST(ChartlessPlotter, DrawsWhiteAndChartIndexesNeedAFactory)
{
    auto pptr = Make(20, 10, 52, 4, 100.0);
        CChartlessPlotter& p = *pptr;
    QImage img(20, 10, QImage::Format_RGB32);
    // Black beforehand, so that white pixels in opposite corners prove the surface painted the
    // whole rectangle.
    img.fill(Qt::black);
    QPainter painter(&img);
    EXPECT_TRUE(p.Draw(&painter, img.rect()));
    painter.end();
    EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(19, 9), qRgb(255, 255, 255));

    EXPECT_EQ(CreateChartPlotter(1, QRect(0, 0, 10, 10), nullptr), nullptr);
    int asked = -1;
    // The factory returns a plain pointer that the caller owns, hence the unique_ptr around the
    // result below.
    SetChartPlotterFactory([&](int index, const QRect& rc, CPlotterView* view) -> CNavigationPlotter* {
        asked = index;
        return new CChartlessPlotter(rc, view);
    });
    std::unique_ptr<CNavigationPlotter> made(CreateChartPlotter(2, QRect(0, 0, 10, 10), nullptr));
    EXPECT_NE(made, nullptr);
    EXPECT_EQ(asked, 2);
    // Indexes 0 and 3 give null even with a factory installed; 1 and 2 are the chart slots.
    EXPECT_EQ(CreateChartPlotter(0, QRect(), nullptr), nullptr);
    EXPECT_EQ(CreateChartPlotter(3, QRect(), nullptr), nullptr);
    // The lambda holds a reference to the local "asked", so it must leave the slot before this
    // function returns.
    SetChartPlotterFactory(nullptr);
}
