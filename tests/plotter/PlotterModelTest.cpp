// The plotter's logic without a widget: settings, range and zoom, scale bar, swath
// geometry, tools, selection, waypoints and the context menu through the main frame.
#include "PlotterFixture.h"

#include "plotter/ChartlessPlotter.h"
#include "plotter/PlotterModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using plottertest::CMainStub;

namespace {

// The window side as a plain recorder: the model's track drawing lands here.
class CWindowRecorder : public CPlotterWindow {
public:
    bool shown = true;
    int invalidated = 0;
    int chartTimers = 0;
    bool zoomTimer = false;
    std::string readout;
    int clears = 0;
    std::vector<QPoint> pixels;
    std::vector<std::pair<QPoint, QPoint>> lines[2];   // port, starboard

    bool IsShown() const override { return shown; }
    void Invalidate() override { ++invalidated; }
    void StartChartTimer() override { ++chartTimers; }
    void SetZoomRepeatTimer(bool on) override { zoomTimer = on; }
    void SetReadout(const std::string& text) override { readout = text; }
    bool HasTrackLayer() const override { return true; }
    void ClearTrackLayer() override
    {
        ++clears;
        pixels.clear();
        lines[0].clear();
        lines[1].clear();
    }
    void DrawTrackPixel(const QPoint& p) override { pixels.push_back(p); }
    void DrawSwathLine(const QPoint& a, const QPoint& b, bool starboard) override { lines[starboard].push_back({a, b}); }
};

// A model on a chartless sheet of w x h pixels centred at (lat, lon) with a range.
struct Plot {
    CWindowRecorder window;
    CPlotterModel model;
    explicit Plot(int w = 400, int h = 300, double lat = 52.0, double lon = 4.0, double range = 3000.0)
    {
        model.SetWindow(&window);
        model.SetSurfaceFactory([](int index, const QRect& rc) -> CNavigationPlotter* {
            return index == 0 ? new CChartlessPlotter(rc, nullptr) : nullptr;
        });
        model.CreatePlotter();
        // The size change takes the main frame's settings; these replace them.
        model.Resize(w, h);
        model.Settings().PlotterChart = 0;
        model.Settings().SetCenter(CLocation(lat, lon));
        model.Settings().Range = range;
        model.ApplySettings();
    }
    QPoint Pixel(double lat, double lon) const
    {
        QPoint p;
        model.LocationToPixel(&p, lat, lon);
        return p;
    }
};

} // namespace

TEST(PlotterModel, ScaleBarLengths)
{
    const std::pair<double, double> cases[] = {
        {3000, 1000}, {50, 25}, {1000, 250}, {1609.344, 500}, {200000, 50000}, {7, 2.5}, {2e7, 5e6},
    };
    for (auto [range, metres] : cases)
        EXPECT_DOUBLE_EQ(CPlotterModel::ScaleBarMetres(range), metres) << range;
    EXPECT_EQ(CPlotterModel::ScaleBarMetres(0.0), 0.0);
    EXPECT_EQ(CPlotterModel::ScaleBarMetres(std::nan("")), 0.0);
}

TEST(PlotterModel, SwathSideOffsetsLieAcrossTheHeading)
{
    struct Case {
        double heading;
        double north, east;   // unit direction of the point 90 degrees left
    } cases[] = {{0, 0, -1}, {90, 1, 0}, {180, 0, 1}, {270, -1, 0}, {-90, -1, 0}};
    for (const Case& c : cases) {
        for (double lat : {0.0, 60.0}) {
            double dLat = 0, dLon = 0;
            CPlotterModel::ProjectSideOffset(100.0, lat, c.heading, &dLat, &dLon);
            const double north = dLat * 111240.0;
            const double east = dLon * 111240.0 * std::cos(lat * M_PI / 180);
            EXPECT_NEAR(north, 100 * c.north, 0.01) << c.heading << " " << lat;
            EXPECT_NEAR(east, 100 * c.east, 0.01) << c.heading << " " << lat;
        }
    }
}

TEST(PlotterModel, NonPositiveRangeNeverReachesTheSurface)
{
    CMainStub main;
    for (double bad : {0.0, -250.0, std::nan("")}) {
        Plot plot;
        plot.model.Settings().Range = bad;
        plot.model.ApplySettings();
        EXPECT_DOUBLE_EQ(plot.model.GetSettings().Range, CPlotterModel::kMinRange) << bad;
        EXPECT_DOUBLE_EQ(plot.model.GetVerticalRange(), CPlotterModel::kMinRange);
        EXPECT_DOUBLE_EQ(plot.model.GetSurface()->GetRange(), CPlotterModel::kMinRange);
        EXPECT_GT(CPlotterModel::ScaleBarMetres(plot.model.GetVerticalRange()), 0.0);

        // The same from a broadcast (a stored value).
        CPlotterSettings s = plot.model.GetSettings();
        s.Range = bad;
        LRESULT r = 0;
        EXPECT_TRUE(plot.model.OnMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&s), 0, &r));
        EXPECT_DOUBLE_EQ(plot.model.GetSurface()->GetRange(), CPlotterModel::kMinRange);
    }
}

TEST(PlotterModel, SettingsAppliedAndOwnPublishingIgnored)
{
    CMainStub main;
    Plot plot;
    EXPECT_EQ(plot.Pixel(52.0, 4.0), QPoint(200, 150));
    EXPECT_NEAR(plot.model.GetMetresPerPixel(), 10.0, 1e-3);

    // Publishing sends the view's settings; the broadcast coming back is answered 1 and
    // changes nothing.
    plot.model.Settings().AutoCenter = false;
    plot.model.PublishSettings();
    ASSERT_NE(main.Last(WM_VORN_SETPLOTTERSETTINGS), nullptr);
    EXPECT_FALSE(plot.model.AreSettingsLocked());

    CPlotterSettings other = plot.model.GetSettings();
    other.Range = 6000;
    other.SetCenter(CLocation(53.0, 5.0));
    LRESULT r = 0;
    EXPECT_TRUE(plot.model.OnMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&other), 0, &r));
    EXPECT_EQ(r, 1);
    EXPECT_EQ(plot.Pixel(53.0, 5.0), QPoint(200, 150));
    EXPECT_DOUBLE_EQ(plot.model.GetVerticalRange(), 6000.0);
    EXPECT_GT(plot.window.chartTimers, 0);

    // A data manager of 0 is not forgotten; Clear Data forgets it and ends the tools.
    auto* dm = reinterpret_cast<CDataManager*>(0x1000);
    plot.model.OnMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(dm), 0, &r);
    plot.model.OnMessage(WM_VORN_SETDATAMANAGER, 0, 0, &r);
    EXPECT_EQ(plot.model.GetDataManager(), dm);
    plot.model.OnCommand(CPlotterModel::ID_LENGTH_TOOL);
    plot.model.OnMessage(WM_VORN_CLEARDATAMANAGER, 0, 0, &r);
    EXPECT_EQ(plot.model.GetDataManager(), nullptr);
    EXPECT_EQ(plot.model.GetToolMode(), CPlotterModel::TOOL_NONE);
}

TEST(PlotterModel, ZoomStepsZoomToSelectionAndRepeat)
{
    CMainStub main;
    Plot plot;
    plot.model.OnCommand(CPlotterModel::ID_ZOOM_IN);
    EXPECT_NEAR(plot.model.GetVerticalRange(), 2850.0, 0.1);
    EXPECT_TRUE(plot.model.IsZoomPaintPending());
    EXPECT_EQ(plot.model.GetTrackIndex(), -1);
    ASSERT_NE(main.Last(WM_VORN_SETPLOTTERSETTINGS), nullptr);
    plot.model.OnCommand(CPlotterModel::ID_ZOOM_OUT);
    EXPECT_NEAR(plot.model.GetVerticalRange(), 2992.5, 0.1);

    // Holding a button starts the repeat only once the last step was painted.
    plot.model.SetZoomButtonHeld(true, true);
    EXPECT_TRUE(plot.model.IsZoomRepeat(true));
    EXPECT_FALSE(plot.window.zoomTimer);
    plot.model.OnPainted();
    plot.model.SetZoomButtonHeld(true, false);
    plot.model.SetZoomButtonHeld(true, true);
    EXPECT_TRUE(plot.window.zoomTimer);
    const double before = plot.model.GetVerticalRange();
    plot.model.OnZoomRepeatTimer();
    EXPECT_NEAR(plot.model.GetVerticalRange(), before * 0.95, 0.1);
    plot.model.SetZoomButtonHeld(true, false);
    EXPECT_FALSE(plot.window.zoomTimer);
    EXPECT_FALSE(plot.model.IsZoomRepeat(true));

    // A tiny drag gives 50 m, centred where it began.
    plot.model.OnCommand(CPlotterModel::ID_ZOOM_TO_SELECTION);
    plot.model.OnLButtonDown(QPoint(100, 100));
    const CLocation anchor = plot.model.GetToolPoint1();
    plot.model.OnMouseMove(QPoint(101, 101));
    plot.model.OnLButtonUp(QPoint(101, 101));
    EXPECT_DOUBLE_EQ(plot.model.GetVerticalRange(), 50.0);
    EXPECT_EQ(plot.Pixel(anchor.GetLatitude(), anchor.GetLongitude()), QPoint(200, 150));
    EXPECT_EQ(plot.model.GetToolMode(), CPlotterModel::TOOL_ZOOM);
    // A larger drag at 10 m a pixel: the diagonal of the rectangle centred on the anchor.
    plot.model.Settings().Range = 3000;
    plot.model.ApplySettings();
    plot.model.OnLButtonDown(QPoint(200, 150));
    plot.model.OnLButtonUp(QPoint(230, 190));
    EXPECT_NEAR(plot.model.GetVerticalRange(), 2 * std::hypot(30.0, 40.0) * 10.0, 1.0);
}

TEST(PlotterModel, LengthToolReadoutAndToolStates)
{
    CMainStub main;
    Plot plot(400, 300, 60.0, 10.0, 3000.0);   // 10 m a pixel
    plot.model.OnCommand(CPlotterModel::ID_LENGTH_TOOL);
    EXPECT_TRUE(plot.model.IsCommandChecked(CPlotterModel::ID_LENGTH_TOOL));
    plot.model.OnLButtonDown(QPoint(100, 100));
    EXPECT_EQ(plot.model.GetClickState(), 1);
    plot.model.OnLButtonDown(QPoint(130, 140));   // 50 px: 500 m, east at 60 N included
    EXPECT_EQ(plot.model.GetClickState(), 0);
    const CUnitSettings& u = plot.model.GetUnitSettings();
    // 500 m in the default miles: 0.31 mi is below half a mile, so it reads in feet.
    EXPECT_EQ(plot.window.readout.substr(plot.window.readout.size() - 2), "ft") << plot.window.readout;
    EXPECT_NEAR(std::atof(plot.window.readout.c_str()), 500.0 * 3.2808, 5.0) << plot.window.readout;
    EXPECT_NEAR(plot.model.GetToolPoint1().DistanceTo(plot.model.GetToolPoint2()), 500.0, 1.0);
    // Half a display unit or less reads in length units.
    const double small = DistanceDisplayToMetres(u, 0.5);
    EXPECT_NE(plot.model.DistanceReadoutText(small).find(u.GetLengthUnitName(true)), std::string::npos);
    EXPECT_NE(plot.model.DistanceReadoutText(small * 3).find(u.GetDistanceUnitName(true)), std::string::npos);

    // Another tool replaces it, the same command ends it, Escape and a right click end any.
    plot.model.OnCommand(CPlotterModel::ID_WAYPOINT_TOOL);
    EXPECT_EQ(plot.model.GetToolMode(), CPlotterModel::TOOL_WAYPOINT);
    plot.model.OnCommand(CPlotterModel::ID_WAYPOINT_TOOL);
    EXPECT_EQ(plot.model.GetToolMode(), CPlotterModel::TOOL_NONE);
    plot.model.OnCommand(CPlotterModel::ID_LENGTH_TOOL);
    plot.model.OnEscape();
    EXPECT_EQ(plot.model.GetToolMode(), CPlotterModel::TOOL_NONE);
    plot.model.OnCommand(CPlotterModel::ID_ZOOM_TO_SELECTION);
    EXPECT_FALSE(plot.model.OnRButtonUp(QPoint(5, 5)));
    EXPECT_EQ(plot.model.GetToolMode(), CPlotterModel::TOOL_NONE);
    EXPECT_TRUE(plot.model.OnRButtonUp(QPoint(5, 5)));

    // Map-bearing line and auto-centre toggle and publish.
    const int published = main.Count(WM_VORN_SETPLOTTERSETTINGS);
    plot.model.OnCommand(CPlotterModel::ID_MAP_BEARING_LINE);
    plot.model.OnCommand(CPlotterModel::ID_AUTO_CENTER);
    EXPECT_EQ(main.Count(WM_VORN_SETPLOTTERSETTINGS), published + 2);
    EXPECT_EQ(plot.model.IsCommandChecked(CPlotterModel::ID_MAP_BEARING_LINE),
              plot.model.GetSettings().DrawMapBearingLine);
}

TEST(PlotterModel, SelectionAndContextMenuDistances)
{
    CMainStub main;
    Plot plot;   // 10 m a pixel, centre (200, 150)
    // A marker 40 pixels east of the centre and a waypoint 10 pixels below a point.
    double lat = 0, lon = 0;
    plot.model.PixelToLocation(&lat, &lon, 240, 150);
    main.AddMarker(lat, lon, 1);
    plot.model.PixelToLocation(&lat, &lon, 100, 60);
    const int waypoint = main.AddMarker(lat, lon, TMarker::TYPE_WAYPOINT);

    plot.model.OnLButtonDown(QPoint(200, 150));
    EXPECT_EQ(plot.model.GetSelectedIndex(), 0);
    plot.model.OnLButtonDown(QPoint(199, 150));
    EXPECT_EQ(plot.model.GetSelectedIndex(), -1);
    testsupport::PumpEvents(10);
    EXPECT_EQ(main.Count(WM_VORN_MARKERSELECTED), 1);

    auto state = plot.model.PrepareContextMenu(QPoint(100, 50));   // 10 px: nothing
    EXPECT_FALSE(state.deleteEnabled);
    EXPECT_EQ(plot.model.GetContextIndex(), -1);
    state = plot.model.PrepareContextMenu(QPoint(100, 51));
    EXPECT_TRUE(state.deleteEnabled);
    EXPECT_TRUE(state.editEnabled);
    EXPECT_EQ(plot.model.GetContextIndex(), waypoint);
    state = plot.model.PrepareContextMenu(QPoint(236, 150));
    EXPECT_TRUE(state.deleteEnabled);
    EXPECT_FALSE(state.editEnabled);

    // A deleted slot is skipped.
    main.markers[0].id = -1;
    plot.model.OnLButtonDown(QPoint(240, 150));
    EXPECT_EQ(plot.model.GetSelectedIndex(), -1);
}

TEST(PlotterModel, WaypointsAreMadeEditedAndDeletedThroughTheMainFrame)
{
    CMainStub main;
    Plot plot;
    main.nextId = 7;
    plot.model.OnCommand(CPlotterModel::ID_WAYPOINT_TOOL);
    plot.model.OnLButtonDblClk(QPoint(120, 80));
    ASSERT_EQ(main.markers.size(), 1u);
    const TMarker& w = main.markers[0];
    EXPECT_EQ(w.Name, "Waypoint0007");
    EXPECT_EQ(w.Description, "Waypoint 7");
    EXPECT_TRUE(w.IsWaypoint());
    EXPECT_EQ(plot.Pixel(w.Location.GetLatitude(), w.Location.GetLongitude()), QPoint(120, 80));

    // Editing goes through the frame's set message, so every window hears of it.
    plot.model.PrepareContextMenu(QPoint(120, 80));
    TMarker edited = plot.model.GetContextItem();
    edited.Description = "Buoy";
    EXPECT_TRUE(plot.model.StoreEditedWaypoint(&edited));
    ASSERT_NE(main.Last(WM_VORN_MARKEREVENT_SET), nullptr);
    EXPECT_EQ(main.Last(WM_VORN_MARKEREVENT_SET)->wParam, 0u);
    EXPECT_EQ(main.markers[0].Description, "Buoy");

    // Deleting asks first; No keeps it.
    plot.model.SetDataManager(reinterpret_cast<CDataManager*>(0x1000));
    testsupport::Dialogs().Clear();
    testsupport::Dialogs().answers = {platform::IDNO};
    EXPECT_FALSE(plot.model.DeleteContextItem());
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Are you sure you want to delete this marker?");
    EXPECT_EQ(main.Count(WM_VORN_MARKEREVENT_DELETE), 0);
    testsupport::Dialogs().answers = {platform::IDYES};
    plot.model.OnCommand(CPlotterModel::ID_DELETE_ITEM);
    EXPECT_EQ(main.Count(WM_VORN_MARKEREVENT_DELETE), 1);
    EXPECT_EQ(main.markers[0].id, -1);
    testsupport::Dialogs().Clear();

    // Double click without a tool re-centres on the point.
    plot.model.OnCommand(CPlotterModel::ID_WAYPOINT_TOOL);
    double lat = 0, lon = 0;
    plot.model.PixelToLocation(&lat, &lon, 300, 200);
    plot.model.OnLButtonDblClk(QPoint(300, 200));
    EXPECT_EQ(plot.Pixel(lat, lon), QPoint(200, 150));
}

TEST(PlotterModel, NoMainWindowMeansNoAnnouncementsOrWaypoints)
{
    Plot plot;
    EXPECT_EQ(plot.model.CreateWaypointAt(QPoint(10, 10)), 0);
    EXPECT_FALSE(plot.model.OnRButtonUp(QPoint(10, 10)));
    TMarker out;
    EXPECT_FALSE(plot.model.GetItem(0, &out));
    EXPECT_EQ(plot.model.FindNearestItem(10, 10, 40), -1);
    plot.model.PublishSettings();
    EXPECT_FALSE(plot.model.AreSettingsLocked());
}
