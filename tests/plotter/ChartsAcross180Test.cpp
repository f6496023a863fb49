// The plotter where positions and charts cross 180 degrees, and zooming a chart in and out
// through the view's commands.
#include "PlotterViewFixture.h"

#include "data/NavElement.h"
#include "support/S57Cells.h"

#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

namespace fs = std::filesystem;

namespace {

fs::path TestCells() { return testsupport::TestData("s57"); }

// The test cells span 60.9 to 61.083 E: moved 119 degrees east they lie across 180.
constexpr double kMove = 119.0;
constexpr double LAND_LAT = -32.47998, LAND_LON = 60.92578 + kMove;           // west of 180
constexpr double DEEP_LAT = -32.43816, DEEP_LON = 61.07378 + kMove - 360.0;  // east of 180

// A view of the plotter on a chart type, a chart folder, a centre and a range.
struct View : plottertest::PlotterOn {
    using PlotterOn::PlotterOn;
    CEncxPlotter* Chart() { return dynamic_cast<CEncxPlotter*>(view.Model().GetSurface()); }
    // The chart alone, as the surface paints it for the view.
    QImage ChartImage()
    {
        const QRect client = view.Model().GetClientRect();
        QImage image(client.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        view.Model().GetSurface()->Draw(&painter, client);
        return image;
    }
};

int NonWhitePixels(const QImage& image)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) != 0xFFFFFFFF;
    return n;
}

} // namespace

TEST(ChartsAcross180, PositionsEitherSideOfTheLineLieSideBySideOnBothSurfaces)
{
    // 400 x 300 pixels, 3000 m high: 10 m a pixel; at 52 N a thousandth of a degree of
    // longitude is 111120 x cos 52 / 1000 m.
    constexpr double kLat = 52.0, kCentre = 179.995;
    const double pixelsPerMilliDegree = 111.120 * std::cos(kLat * M_PI / 180.0) / 10.0;
    auto expectedX = [&](double milliDegreesEast) { return 200 + milliDegreesEast * pixelsPerMilliDegree; };

    for (int chart : {0, 2}) {
        SCOPED_TRACE(chart);
        View f(chart, TestCells(), kLat, kCentre, 3000.0);
        ASSERT_NE(f.view.Model().GetSurface(), nullptr);
        CPlotterModel& m = f.view.Model();
        EXPECT_NEAR(m.GetVerticalRange(), 3000.0, 30.0);

        // a marker just east of the line, a waypoint west of the centre
        f.main.AddMarker(kLat, -179.999, 1);
        f.main.AddMarker(kLat, 179.990, TMarker::TYPE_WAYPOINT);
        QPoint marker, waypoint;
        m.LocationToPixel(&marker, kLat, -179.999);
        m.LocationToPixel(&waypoint, kLat, 179.990);
        EXPECT_NEAR(marker.x(), expectedX(6.0), 2.0);
        EXPECT_NEAR(marker.y(), 150, 1);
        EXPECT_NEAR(waypoint.x(), expectedX(-5.0), 2.0);

        // the boat east of the line heading north, and a track point beside it
        CNavElement boat;
        boat.latitude = kLat;
        boat.longitude = -179.998;
        boat.heading = 0.0;
        boat.time = 100.0;
        m.SetPositions(&boat, nullptr, false);
        QPoint boatAt;
        m.LocationToPixel(&boatAt, kLat, -179.998);
        EXPECT_NEAR(boatAt.x(), expectedX(7.0), 2.0);
        m.DrawTrackPoint(kLat - 0.0009, -179.9995);   // 100 m south of the line

        const QImage img = f.view.Compose().copy();
        EXPECT_EQ(img.pixel(marker), qRgb(0, 0, 255));
        EXPECT_EQ(img.pixel(waypoint), qRgb(0, 125, 0));
        EXPECT_EQ(img.pixel(boatAt + QPoint(0, -20)), qRgb(255, 255, 0)) << "the boat's hull ahead of its position";
        QPoint track;
        m.LocationToPixel(&track, kLat - 0.0009, -179.9995);
        EXPECT_NEAR(track.x(), expectedX(5.5), 2.0);
        EXPECT_EQ(img.pixel(track), qRgb(0, 0, 0));

        // pixels back to positions: either side of the line, and the length tool across it
        const CLocation west = m.PixelLocation(QPoint(150, 150));
        const CLocation east = m.PixelLocation(QPoint(350, 150));
        EXPECT_GT(west.GetLongitude(), 179.9);
        EXPECT_LT(east.GetLongitude(), -179.9) << "a position beyond 180 reads as the west longitude it is";
        EXPECT_NEAR(west.DistanceTo(east), 2000.0, 30.0);
        m.OnCommand(CPlotterModel::ID_LENGTH_TOOL);
        m.OnLButtonDown(QPoint(150, 150));
        m.OnLButtonDown(QPoint(350, 150));
        EXPECT_NEAR(m.GetToolPoint1().DistanceTo(m.GetToolPoint2()), 2000.0, 30.0);

        // the grid labels of the two edges and the middle
        CUnitSettings units;
        units.SetLocationType(CLocation::FORMAT_DEGREES);
        units.SetLocationDigits(2);
        m.SetUnitSettings(units);
        EXPECT_EQ(m.GridLabel(QPoint(0, 150), false), "179.97\xC2\xB0 E");
        EXPECT_EQ(m.GridLabel(QPoint(400, 150), false), "179.98\xC2\xB0 W");
    }
}

TEST(ChartsAcross180, ACellAcrossTheLineShowsOnlyInViewsOfIt)
{
    testsupport::TempDir tmp;
    ASSERT_GT(testsupport::WriteMovedS57Cells(TestCells(), tmp.path(), kMove), 1000);

    CChartLayer layer;
    ASSERT_TRUE(layer.Open(tmp.path()));
    EXPECT_TRUE(layer.OpenProblems().empty()) << layer.OpenProblems().front();
    CGeoRect extent;
    ASSERT_TRUE(layer.ChartExtent(extent));
    EXPECT_NEAR(extent.west, 179.9, 1e-5) << "the extent goes on across 180 rather than round the earth";
    EXPECT_NEAR(extent.east, 180.083333, 1e-5);

    struct Case {
        double lon;
        bool shows;
    };
    const Case cases[] = {{180.0, true}, {-180.0, true}, {179.95, true}, {-179.95, true},
                          {175.0, false}, {0.0, false}, {-90.0, false}};
    for (int chart : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(chart) + " at " + std::to_string(c.lon));
            View f(chart, tmp.path(), -32.46, c.lon, 12000.0);
            ASSERT_NE(f.Chart(), nullptr);
            const QImage image = f.ChartImage();
            if (!c.shows) {
                EXPECT_EQ(NonWhitePixels(image), 0) << "a cell far away paints nothing here";
                continue;
            }
            EXPECT_GT(NonWhitePixels(image), image.width() * image.height() / 4);
            if (c.lon == 180.0 || c.lon == -180.0) {
                // land west of the line and deep water east of it, where they are
                QPoint land, deep;
                f.view.Model().LocationToPixel(&land, LAND_LAT, LAND_LON);
                f.view.Model().LocationToPixel(&deep, DEEP_LAT, DEEP_LON);
                EXPECT_LT(land.x(), 200);
                EXPECT_GT(deep.x(), 200);
                EXPECT_EQ(image.pixelColor(land), CChartLayer::LandColour());
                EXPECT_EQ(image.pixelColor(deep), CChartLayer::DeepWaterColour());
            }
        }
    }
}

TEST(ChartsAcross180, ZoomingInAndOutThroughTheViewComesBackToTheStart)
{
    const QSize sizes[] = {{400, 300}, {640, 480}, {1024, 768}, {1920, 1080}, {333, 517}};
    for (int chart : {1, 2}) {
        for (const QSize size : sizes) {
            SCOPED_TRACE(std::to_string(chart) + ": " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()));
            // a range that is 1:5000 at this height
            const double range = size.height() * 5000 * CChartLayer::DEFAULT_PIXEL_SIZE_METRES;
            View f(chart, TestCells(), -32.42, 61.0, range, size.width(), size.height());
            ASSERT_NE(f.Chart(), nullptr);
            ASSERT_EQ(f.Chart()->GetDisplayScale(), 5000);
            const double start = f.view.Model().GetVerticalRange();
            for (int i = 0; i < 3; ++i)
                f.view.OnCommand(CPlotterModel::ID_ZOOM_IN);
            EXPECT_EQ(f.Chart()->GetDisplayScale(), 1000);
            for (int i = 0; i < 3; ++i)
                f.view.OnCommand(CPlotterModel::ID_ZOOM_OUT);
            EXPECT_EQ(f.Chart()->GetDisplayScale(), 5000);
            EXPECT_NEAR(f.view.Model().GetVerticalRange(), start, start * 1e-6);
            EXPECT_NEAR(f.view.Model().GetSettings().Range, start, start * 1e-6);
            f.view.OnCommand(CPlotterModel::ID_ZOOM_OUT);
            EXPECT_EQ(f.Chart()->GetDisplayScale(), 8000);
        }
    }
}

TEST(ChartsAcross180, ARangeBeyondTheScalesIsTheRangeTheChartShows)
{
    View f(2, TestCells(), -32.42, 61.0, 3000.0);
    ASSERT_NE(f.Chart(), nullptr);
    CPlotterSettings s = f.main.plotter;
    for (double asked : {1.0e9, 0.5}) {
        s.Range = asked;
        LRESULT r = 0;
        f.view.Model().OnMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&s), 0, &r);
        const double shown = f.Chart()->GetRange();
        EXPECT_EQ(f.Chart()->GetDisplayScale(), asked > 1.0 ? CChartLayer::MAX_SCALE : CChartLayer::MIN_SCALE);
        EXPECT_NEAR(f.view.Model().GetVerticalRange(), shown, shown * 1e-9) << asked;
        EXPECT_NEAR(f.view.Model().GetSettings().Range, shown, shown * 1e-9) << asked;
    }
}
