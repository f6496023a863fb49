// The plotter view drawn offscreen and probed at known pixels (never at text), and its
// housing: bar, frame, toolbar and readout.
#include "app/kit/MessageArgs.h"
#include "PlotterViewFixture.h"

#include "data/NavElement.h"
#include "mosaic/MosaicLayer.h"
#include "platform/Image.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "plotter/ChartlessPlotter.h"
#include "plotter/PlotterControlBar.h"
#include "plotter/PlotterFrame.h"
#include "plotter/PlotterToolbar.h"
#include "plotter/PlotterView.h"
#include "support/SceneGenerator.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

using plottertest::CMainStub;

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;

QRgb Rgb(int r, int g, int b)
{
    return qRgb(r, g, b);
}

// A 400 x 300 view at 52 N 4 E, 3000 m high (10 m a pixel), chartless.
struct Fixture {
    CMainStub main;
    CPlotterView view;
    explicit Fixture(bool grid = false, int w = 400, int h = 300)
    {
        main.plotter.PlotterChart = 0;
        main.plotter.SetCenter(CLocation(52.0, 4.0));
        main.plotter.Range = 3000.0;
        main.plotter.DrawLatLongGrid = grid;
        main.plotter.DrawLatLongLabels = false;
        main.plotter.DrawMapBearingLine = false;
        main.plotter.AutoCenter = false;
        view.Create();
        view.resize(w, h);
        view.show();
        testsupport::WaitUntil([&] { return view.Model().GetClientRect().width() == w; }, 2000);
        view.Model().ApplySettings();
    }
    QPoint Pixel(double lat, double lon) const
    {
        QPoint p;
        view.Model().LocationToPixel(&p, lat, lon);
        return p;
    }
    CLocation At(int x, int y) const { return view.Model().PixelLocation(QPoint(x, y)); }
};

CNavElement Fix(const CLocation& l, double heading, double course)
{
    CNavElement e;
    e.latitude = l.GetLatitude();
    e.longitude = l.GetLongitude();
    e.heading = heading;
    e.course = course;
    e.speed = 2.0;
    e.time = 100.0;
    return e;
}

} // namespace

TEST(PlotterView, MarkersAndSelectedWaypointAtTheirPixels)
{
    Fixture f;
    const CLocation blue = f.At(100, 100);
    f.main.AddMarker(blue.GetLatitude(), blue.GetLongitude(), 1);
    const CLocation way = f.At(300, 200);
    const int w = f.main.AddMarker(way.GetLatitude(), way.GetLongitude(), TMarker::TYPE_WAYPOINT);
    const CLocation gone = f.At(50, 250);
    f.main.AddMarker(gone.GetLatitude(), gone.GetLongitude(), 0);
    f.main.markers.back().id = -1;   // deleted: not drawn
    LRESULT r = 0;
    f.view.Model().OnMessage(WM_VORN_MARKERSELECTED, MsgW<WM_VORN_MARKERSELECTED>(w), 0, &r);

    const QImage& img = f.view.Compose();
    EXPECT_EQ(img.pixel(100, 100), Rgb(0, 0, 255));     // type colour inside
    EXPECT_EQ(img.pixel(103, 100), Rgb(0, 0, 0));       // black rim
    EXPECT_EQ(img.pixel(106, 100), kWhite);
    EXPECT_EQ(img.pixel(300, 200), Rgb(0, 125, 0));
    EXPECT_EQ(img.pixel(304, 200), Rgb(0, 0, 0));       // the selected rim is wider
    for (int radius : {16, 12, 8})
        EXPECT_EQ(img.pixel(300 + radius, 200), Rgb(0, 125, 0)) << radius;
    EXPECT_EQ(img.pixel(300 + 14, 200), kWhite);        // rings, not discs
    EXPECT_EQ(img.pixel(50, 250), kWhite);
}

TEST(PlotterView, AMarkerWithoutAPositionIsNeitherDrawnNorPicked)
{
    Fixture f;
    const int lost = f.main.AddMarker(NO_VALUE_D, NO_VALUE_D, 0);
    LRESULT r = 0;
    f.view.Model().OnMessage(WM_VORN_MARKERSELECTED, MsgW<WM_VORN_MARKERSELECTED>(lost), 0, &r);
    const QImage& img = f.view.Compose();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(img.pixel(x, y), kWhite) << x << "," << y;
    EXPECT_EQ(f.view.Model().FindNearestItem(0, 0, 40), -1);
}

TEST(PlotterView, NoBoatIconWhereThePositionHasNone)
{
    Fixture f;
    f.view.Model().Settings().DrawMapBearingLine = true;
    const CNavElement boat = Fix(f.At(200, 150), 135.0, NO_VALUE_D);
    f.view.Model().SetPositions(&boat, nullptr, false);
    auto marked = [&] {
        const QImage& img = f.view.Compose();
        int n = 0;
        // Inside the edge ticks, left of the scale bar and its text.
        for (int y = 10; y < img.height() - 10; ++y)
            for (int x = 10; x < 330; ++x)
                n += img.pixel(x, y) != kWhite;
        return n;
    };
    ASSERT_GT(marked(), 0);
    // Neither at the last position nor in the corner a position of no value maps to, where the
    // icon and its heading line would still run into the view.
    f.view.Model().ClearPositions();
    EXPECT_EQ(marked(), 0);
}

TEST(PlotterView, CursorRingsOnlyWhereTheCursorHasAPosition)
{
    Fixture f;
    auto bluesNear = [&](QPoint c) {
        const QImage& img = f.view.Compose();
        int n = 0;
        for (int y = c.y() - 12; y <= c.y() + 12; ++y)
            for (int x = c.x() - 12; x <= c.x() + 12; ++x)
                n += img.valid(x, y) && img.pixel(x, y) == Rgb(0, 0, 255);
        return n;
    };
    auto send = [&](CLocation at) {
        LRESULT r = 0;
        f.view.Model().OnMessage(WM_VORN_SETCURSORLOCATION, MsgW<WM_VORN_SETCURSORLOCATION>(&at), 1, &r);
    };
    send(CLocation(52.0, 4.0));
    EXPECT_GT(bluesNear(f.Pixel(52.0, 4.0)), 0);
    send(CLocation(NO_VALUE_D, NO_VALUE_D));
    EXPECT_EQ(bluesNear(QPoint(0, 0)), 0);
    EXPECT_EQ(bluesNear(f.Pixel(52.0, 4.0)), 0);
}

TEST(PlotterView, ScaleBarGridAndTicks)
{
    Fixture f(true);
    const QImage& img = f.view.Compose();
    // 3000 m high: a 1000 m bar, 100 pixels, at x 390 from y 10.
    EXPECT_EQ(img.pixel(390, 60), Rgb(0, 0, 0));        // frame
    EXPECT_EQ(img.pixel(392, 28), Rgb(0, 0, 0));        // first dark part (22..35)
    EXPECT_EQ(img.pixel(392, 42), kWhite);              // light between
    EXPECT_EQ(img.pixel(392, 55), Rgb(0, 0, 0));        // second dark part (47..60)
    EXPECT_EQ(img.pixel(392, 80), kWhite);
    EXPECT_EQ(img.pixel(390, 115), kWhite);             // past its end
    // Red grid dots every 4 pixels along both centre lines, black ticks at the ends.
    EXPECT_EQ(img.pixel(40, 150), Rgb(255, 0, 0));
    EXPECT_EQ(img.pixel(42, 150), kWhite);
    EXPECT_EQ(img.pixel(200, 40), Rgb(255, 0, 0));
    EXPECT_EQ(img.pixel(2, 150), Rgb(0, 0, 0));
    EXPECT_EQ(img.pixel(200, 2), Rgb(0, 0, 0));

    // Without the grid the ticks stay.
    f.main.plotter.DrawLatLongGrid = false;
    CPlotterSettings s = f.main.plotter;
    LRESULT r = 0;
    f.view.Model().OnMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&s), 0, &r);
    const QImage& plain = f.view.Compose();
    EXPECT_EQ(plain.pixel(40, 150), kWhite);
    EXPECT_EQ(plain.pixel(2, 150), Rgb(0, 0, 0));
}

TEST(PlotterView, NoGridLoopOnAnEmptyClientArea)
{
    for (QSize size : {QSize(0, 300), QSize(400, 0), QSize(50, 50)}) {
        Fixture f(true, size.width(), size.height());
        f.view.resize(size);
        testsupport::PumpEvents(20);
        const QImage& img = f.view.Compose();   // returns: nothing to loop over
        EXPECT_FALSE(img.isNull()) << size.width() << "x" << size.height();
    }
}

TEST(PlotterView, BoatIconsAndSwathLines)
{
    Fixture f;
    const CLocation centre = f.At(200, 150);
    const CNavElement boat = Fix(centre, 0.0, NO_VALUE_D);
    f.view.Model().SetPositions(&boat, nullptr, false);
    QImage img = f.view.Compose().copy();
    // The boat's stern middle is placed at its position, the bow 40 pixels ahead.
    EXPECT_EQ(img.pixel(200, 130), Rgb(255, 255, 0));
    EXPECT_EQ(img.pixel(200, 170), kWhite);

    // Neither heading nor course: outline only.
    const CNavElement drift = Fix(centre, NO_VALUE_D, NO_VALUE_D);
    f.view.Model().SetPositions(&drift, nullptr, false);
    img = f.view.Compose().copy();
    EXPECT_EQ(img.pixel(200, 130), kWhite);
    EXPECT_EQ(img.pixel(190, 140), Rgb(255, 0, 0));     // the frame at the beam

    // Heading north, 100 m range, no delay: red 10 pixels west, green 10 east.
    const CLocation fish = f.At(100, 220);
    f.view.Model().DrawSwath(100.0, 0.0, fish.GetLatitude(), fish.GetLongitude(), 0.0, true, true);
    f.view.Model().DrawSwath(100.0, 0.0, f.At(100, 260).GetLatitude(), fish.GetLongitude(), 0.0, false, true);
    f.view.Model().DrawTrackPoint(f.At(50, 50).GetLatitude(), f.At(50, 50).GetLongitude());
    img = f.view.Compose().copy();
    EXPECT_EQ(img.pixel(95, 220), Rgb(255, 0, 0));
    EXPECT_EQ(img.pixel(105, 220), Rgb(0, 255, 0));
    EXPECT_EQ(img.pixel(115, 220), kWhite);
    EXPECT_EQ(img.pixel(95, 260), kWhite);               // starboard only
    EXPECT_EQ(img.pixel(105, 260), Rgb(0, 255, 0));
    EXPECT_EQ(img.pixel(50, 50), Rgb(0, 0, 0));
    f.view.Model().ClearTrack();
    EXPECT_EQ(f.view.Compose().pixel(50, 50), kWhite);

    // The swath switch off draws no lines.
    f.view.Model().Settings().DrawSwath = false;
    f.view.Model().DrawSwath(100.0, 0.0, fish.GetLatitude(), fish.GetLongitude(), 0.0, true, true);
    EXPECT_EQ(f.view.Compose().pixel(95, 220), kWhite);
}

TEST(PlotterView, ContextMenuItems)
{
    Fixture f;
    const CLocation m = f.At(120, 120);
    f.main.AddMarker(m.GetLatitude(), m.GetLongitude(), 0);
    std::unique_ptr<QMenu> menu(f.view.CreateContextMenu(QPoint(121, 121)));
    QStringList texts;
    std::vector<bool> enabled;
    for (QAction* a : menu->actions()) {
        if (a->isSeparator())
            continue;
        texts << a->text();
        enabled.push_back(a->isEnabled());
    }
    EXPECT_EQ(texts, QStringList({"Plotter Window &Settings", "&Auto Scale", "Auto &Center", "&Create Waypoint",
                                  "&Delete Marker or Waypoint", "&Edit Waypoint"}));
    EXPECT_EQ(enabled, std::vector<bool>({true, false, true, true, true, false}));
    // A marker is edited elsewhere: the main window is asked to say where.
    EXPECT_EQ(f.main.statusText, "Use the Marker Management Window to edit markers.");
}

TEST(PlotterHousing, BarFrameToolbarAndReadout)
{
    CMainStub main;
    QMainWindow frame;
    CAutoHideArea::Install(&frame);
    CPlotterControlBar bar;
    ASSERT_TRUE(bar.Create(&frame));
    CPlotterView* view = bar.GetView();
    ASSERT_NE(view, nullptr);
    CPlotterToolbar* toolbar = bar.GetFrame()->GetToolBar();
    ASSERT_NE(toolbar->GetReadout(), nullptr);
    EXPECT_EQ(toolbar->GetReadout()->text(), "0.00 m");
    EXPECT_TRUE(bar.IsAutoHide());
    EXPECT_EQ(frame.dockWidgetArea(&bar), Qt::RightDockWidgetArea);

    // Broadcasts reach the view through the bar and through the frame.
    bar.SendMessage(WM_VORN_MARKERSELECTED, 4, 0);
    EXPECT_EQ(view->Model().GetSelectedIndex(), 4);
    bar.GetFrame()->SendMessage(WM_VORN_MARKERSELECTED, 6, 0);
    EXPECT_EQ(view->Model().GetSelectedIndex(), 6);

    // A toolbar button drives the view whatever has the focus; its check follows the tool.
    QAction* length = toolbar->FindAction(CPlotterModel::ID_LENGTH_TOOL);
    ASSERT_NE(length, nullptr);
    length->trigger();
    EXPECT_EQ(view->Model().GetToolMode(), CPlotterModel::TOOL_LENGTH);
    EXPECT_TRUE(length->isChecked());
    view->Model().OnEscape();
    view->UpdateCommandStates();
    EXPECT_FALSE(length->isChecked());
    toolbar->SetReadout("12.00 ft", RGB(255, 0, 0));
    EXPECT_EQ(toolbar->GetReadout()->palette().color(QPalette::WindowText), QColor(255, 0, 0));

    // A bar that was never created relays nothing.
    CPlotterControlBar empty;
    EXPECT_EQ(empty.SendToView(WM_VORN_MARKERSELECTED, 1, 0), 0);
}

TEST(PlotterView, ThinLinesLeaveTheirLastPointAndClipFarEnds)
{
    QImage img(50, 20, QImage::Format_ARGB32_Premultiplied);
    const QRgb red = qRgba(255, 0, 0, 255);
    auto count = [&] {
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                n += img.pixel(x, y) == red;
        return n;
    };
    struct Case {
        QPoint from, to;
        int pixels;
        QPoint lit, dark;
    } cases[] = {
        {{2, 5}, {12, 5}, 10, {11, 5}, {12, 5}},                  // the end point is left out
        {{3, 3}, {3, 3}, 0, {0, 0}, {3, 3}},
        {{-1000000, 10}, {1000000, 10}, 50, {0, 10}, {0, 9}},      // clipped to the row
        {{-5, -5}, {-1, -30}, 0, {0, 0}, {0, 0}},                  // wholly outside
        {{0, 0}, {10, 10}, 10, {9, 9}, {10, 10}},
    };
    for (const Case& c : cases) {
        img.fill(Qt::transparent);
        DrawThinLine(img, c.from, c.to, red);
        EXPECT_EQ(count(), c.pixels) << c.from.x() << "," << c.from.y();
        if (c.pixels) {
            EXPECT_EQ(img.pixel(c.lit), red);
        }
        EXPECT_NE(img.pixel(c.dark), red);
    }
}

TEST(PlotterView, ChartIndexWithoutAChartLayerShowsThePlainSheet)
{
    Fixture f;
    CPlotterSettings s = f.main.plotter;
    s.PlotterChart = 2;
    LRESULT r = 0;
    f.view.Model().OnMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&s), 0, &r);
    ASSERT_NE(f.view.Model().GetSurface(), nullptr);
    EXPECT_EQ(f.Pixel(52.0, 4.0), QPoint(200, 150));
    // An index outside 0..2 has no surface: nothing converts, nothing is drawn over.
    s.PlotterChart = 5;
    f.view.Model().OnMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&s), 0, &r);
    EXPECT_EQ(f.view.Model().GetSurface(), nullptr);
    QPoint kept(7, 7);
    f.view.Model().LocationToPixel(&kept, 52.0, 4.0);
    EXPECT_EQ(kept, QPoint(7, 7));
    EXPECT_EQ(f.view.Model().GetMetresPerPixel(), 0.0);
    EXPECT_FALSE(f.view.Compose().isNull());
}

TEST(PlotterView, MarkerTipShowsTheSnapshotOnlyFromTheSurveyFolder)
{
    testsupport::TempDir dir;
    CDataManager dm;
    CSurvey survey;
    survey.SetName("Tips");
    survey.SetFolder(dir.path().string());
    ASSERT_TRUE(dm.NewSurvey(survey));
    platform::CImage snapshot;
    ASSERT_TRUE(snapshot.Create(24, 16, 24));
    ASSERT_TRUE(snapshot.Save(dm.GetSurveyFolder() + "/MARK0001.gif", platform::ImageFormat::Gif));

    Fixture f;
    f.view.Model().SetDataManager(&dm);
    const CLocation at = f.At(100, 100);
    f.main.AddMarker(at.GetLatitude(), at.GetLongitude(), 2);
    f.main.markers[0].Filename = "MARK0001.gif";
    f.main.markers[0].Description = "Anchor";
    f.view.Model().OnLButtonDown(QPoint(110, 100));
    f.view.ShowItemTip();
    EXPECT_TRUE(f.view.GetTipText().startsWith("Type: Marker\nName: M0\nDescription: Anchor\n"));
    EXPECT_EQ(f.view.GetTipImage().size(), QSize(24, 16));

    // A name that leaves the survey folder is never opened; the text still shows.
    f.main.markers[0].Filename = "../MARK0001.gif";
    f.view.ShowItemTip();
    EXPECT_TRUE(f.view.GetTipImage().isNull());
    EXPECT_TRUE(f.view.GetTipText().startsWith("Type: Marker"));
    // A waypoint has no picture.
    f.main.markers[0].Type = TMarker::TYPE_WAYPOINT;
    f.view.ShowItemTip();
    EXPECT_TRUE(f.view.GetTipText().startsWith("Type: Waypoint"));
    dm.Close();
}

TEST(PlotterView, FirstSizedAfterTheSettingsTakesTheFramesScale)
{
    CMainStub main;
    main.plotter.PlotterChart = 0;
    main.plotter.SetCenter(CLocation(52.0, 4.0));
    main.plotter.Range = 2000.0;
    CPlotterView view;
    view.Create();
    // Settings applied while the bar is still closed: the view has no size yet.
    CUnitSettings units;
    view.SendMessage(WM_VORN_SETUNITSETTINGS, reinterpret_cast<WPARAM>(&units), 0);
    view.resize(400, 200);
    view.show();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return view.Model().GetClientRect().width() == 400; }, 2000));
    EXPECT_DOUBLE_EQ(view.Model().GetSurface()->GetRange(), 2000.0);
    EXPECT_DOUBLE_EQ(view.Model().GetVerticalRange(), 2000.0);
    QPoint centre;
    view.Model().LocationToPixel(&centre, 52.0, 4.0);
    EXPECT_EQ(centre, QPoint(200, 100));
    EXPECT_NEAR(view.Model().GetMetresPerPixel(), 10.0, 1e-3);
}

TEST(PlotterView, MosaicFollowsPlaybackBackAndStartsAgainForAnotherSurvey)
{
    scene::CScene first;
    first.range = 40;
    first.samples = 400;
    first.lines.push_back({52.0, 4.0, 0, 2.0, 20});
    scene::CScene second = first;
    // About a kilometre north, and longer than the first.
    second.lines = {{52.01, 4.0, 0, 2.0, 30}};
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(first.Open(dm, dir.path() / "FIRST.sds"));
    ASSERT_EQ(dm.GetSonarElementCount(), 200);

    Fixture f;
    f.view.StopTimersForBench();
    f.view.Model().Settings().DrawMosaic = true;
    f.view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
    auto playTo = [&](int index) { plottertest::PlayTo(f.view, dm, index); };
    playTo(199);
    EXPECT_EQ(f.view.Mosaic().NextElement(), 200);
    ASSERT_TRUE(f.view.Mosaic().HasPicture());
    const int stripsAtTheEnd = f.view.Mosaic().Engine()->Counts().strips;

    // Back: the strips past the position are gone, painted again only up to it.
    playTo(79);
    EXPECT_EQ(f.view.Mosaic().NextElement(), 80);
    ASSERT_TRUE(f.view.Mosaic().HasPicture());
    EXPECT_EQ(f.view.Mosaic().Engine()->Counts().pings, 80);
    EXPECT_LT(f.view.Mosaic().Engine()->Counts().strips, stripsAtTheEnd);

    // Closed and the same data manager opened on another survey, as the frame tells it.
    f.view.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    f.view.SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    dm.Close();
    ASSERT_TRUE(second.Open(dm, dir.path() / "SECOND.sds"));
    f.view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
    // Drawn under the track as it grows: the start of the line first, then its end.
    const QPoint start = f.Pixel(52.01 + 10 / scene::MetresPerDegreeLat(52), 4.0);
    const QPoint end = f.Pixel(52.01 + 50 / scene::MetresPerDegreeLat(52), 4.0);
    playTo(99);
    EXPECT_NE(f.view.Compose().pixel(start), kWhite);
    EXPECT_EQ(f.view.Compose().pixel(end), kWhite);
    f.view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(0),
                       MsgL<WM_VORN_PLAYBACKPOSITION>(nullptr));
    f.view.CatchUpMosaic(100000);
    EXPECT_NE(f.view.Compose().pixel(end), kWhite);
    EXPECT_NE(f.view.Compose().pixel(start), kWhite);
    // Turned off, the chart shows alone; on again, the mosaic over it.
    f.view.Model().Settings().DrawMosaic = false;
    EXPECT_EQ(f.view.Compose().pixel(start), kWhite);
    f.view.Model().Settings().DrawMosaic = true;
    f.view.CatchUpMosaic(100000);
    EXPECT_NE(f.view.Compose().pixel(start), kWhite);
    EXPECT_EQ(f.view.Mosaic().NextElement(), 300);
    ASSERT_TRUE(f.view.Mosaic().HasPicture());
    EXPECT_EQ(f.view.Mosaic().Engine()->Counts().pings, 300);
    // Nothing of the first survey is left: the whole picture lies about the second.
    const auto area = f.view.Mosaic().Engine()->CoveredArea();
    ASSERT_FALSE(area.empty());
    for (const auto& polygon : area)
        for (const auto& ring : polygon)
            for (const auto& [lat, lon] : ring)
                EXPECT_GT(lat, 52.009) << lon;

    // Another altitude source places every ping anew: the picture starts again from the first.
    CAltitudeSourceSettings altitude;
    f.view.SendMessage(WM_VORN_SETALTITUDESOURCESETTINGS, MsgW<WM_VORN_SETALTITUDESOURCESETTINGS>(&altitude), 0);
    EXPECT_FALSE(f.view.Mosaic().HasPicture());
    EXPECT_EQ(f.view.Mosaic().NextElement(), 0);
    f.view.CatchUpMosaic(100000);
    EXPECT_EQ(f.view.Mosaic().NextElement(), 300);
    EXPECT_EQ(f.view.Mosaic().Engine()->Counts().pings, 300);
    dm.Close();
}

namespace {

// A chart of many colours, so that what lies under the mosaic shows in every channel.
class CShadedChart final : public CChartlessPlotter {
public:
    using CChartlessPlotter::CChartlessPlotter;
    bool Draw(QPainter* painter, const QRect& rect) override
    {
        QLinearGradient shade(rect.topLeft(), rect.bottomRight());
        shade.setColorAt(0, QColor(210, 40, 90));
        shade.setColorAt(1, QColor(20, 200, 170));
        painter->fillRect(rect, shade);
        return true;
    }
};

} // namespace

TEST(PlotterView, MosaicGrownPingByPingIsTheChartWithTheMosaicOverIt)
{
    // A line across the view at 30 degrees: each ping's strip a long thin diagonal.
    scene::CScene s;
    s.range = 40;
    s.samples = 400;
    s.altitude = 5;
    s.background = 60;
    s.lines.push_back({52.0, 4.0, 30, 2.0, 15});
    s.reflectors.push_back({52.0001, 4.0002});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "GROW.sds"));
    const int count = dm.GetSonarElementCount();
    ASSERT_EQ(count, 150);

    SetChartPlotterFactory([](int, const QRect& rc, CPlotterView* view) -> CNavigationPlotter* {
        return new CShadedChart(rc, view);
    });
    struct Unset {
        ~Unset() { SetChartPlotterFactory(nullptr); }
    } unset;
    Fixture f;
    f.view.StopTimersForBench();
    CPlotterSettings settings = f.main.plotter;
    settings.PlotterChart = 1;
    settings.Range = 150;   // half a metre a pixel
    settings.SetCenter(CLocation(52.0001, 4.0002));
    settings.DrawMosaic = true;
    settings.MosaicOpacity = 60;
    f.view.SendMessage(WM_VORN_SETPLOTTERSETTINGS, MsgW<WM_VORN_SETPLOTTERSETTINGS>(&settings), 0);
    f.view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
    // A few pings at a time, the view composed after each: the mosaic drawn again only where
    // they fell.
    for (int index = 4; index < count; index += 5) {
        f.view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(index),
                           MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(index)));
        f.view.CatchUpMosaic(100000);
        f.view.Compose();
    }
    ASSERT_EQ(f.view.Mosaic().NextElement(), count);
    const QImage grown = f.view.Compose().copy();

    // Where the track and the overlay leave it clear, every pixel is the chart with the mosaic
    // over it as a painter draws it.
    f.view.Model().Settings().DrawMosaic = false;
    QImage expected = f.view.Compose().copy();
    f.view.Model().Settings().DrawMosaic = true;
    const QImage mosaic = f.view.MosaicLayer();
    QPainter(&expected).drawImage(0, 0, mosaic);
    int covered = 0, differ = 0;
    for (int y = 0; y < grown.height(); ++y)
        for (int x = 0; x < grown.width(); ++x) {
            if (qAlpha(f.view.TrackLayer().pixel(x, y)) || qAlpha(f.view.OverlayLayer().pixel(x, y)))
                continue;
            covered += qAlpha(mosaic.pixel(x, y)) != 0;
            differ += grown.pixel(x, y) != expected.pixel(x, y);
        }
    EXPECT_GT(covered, 5000);
    EXPECT_EQ(differ, 0);

    // Drawn whole again (another opacity, then back), the picture is the one grown.
    f.view.Model().Settings().MosaicOpacity = 61;
    EXPECT_FALSE(f.view.Compose() == grown);
    f.view.Model().Settings().MosaicOpacity = 60;
    EXPECT_TRUE(f.view.Compose() == grown);
    dm.Close();
}
