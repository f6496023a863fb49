// The plotter's swath ends where the farthest echo lies on the ground: at the ground range of
// the whole range from the altitude used, abeam of the towfish's own heading.
#include "PlotterFixture.h"

#include "data/SonarElement.h"
#include "plotter/ChartlessPlotter.h"
#include "plotter/PlotterModel.h"
#include "recording/DataManager.h"
#include "support/SceneGenerator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Each track point with the swath lines drawn after it.
class CSwathRecorder : public CPlotterWindow {
public:
    struct Point {
        QPoint track;
        std::vector<std::pair<QPoint, bool>> farEnds;   // far end, starboard
    };
    std::vector<Point> points;
    bool IsShown() const override { return true; }
    void Invalidate() override {}
    void StartChartTimer() override {}
    void SetZoomRepeatTimer(bool) override {}
    void SetReadout(const std::string&) override {}
    bool HasTrackLayer() const override { return true; }
    void ClearTrackLayer() override { points.clear(); }
    void DrawTrackPixel(const QPoint& p) override { points.push_back({p, {}}); }
    void DrawSwathLine(const QPoint&, const QPoint& to, bool starboard) override
    {
        if (!points.empty())
            points.back().farEnds.emplace_back(to, starboard);
    }
};

} // namespace

TEST(SwathGround, EndsAtTheGroundRangeAbeamOfTheTowfishsOwnHeading)
{
    // The towfish crabs 10 degrees off its course over a seabed that falls from 8 m below it
    // to 20 m: 62 m of slant range reach 61.5 m over the ground at first and 58.7 m at last.
    scene::CScene s;
    s.range = 60;
    s.rangeDelay = 2;
    s.samples = 600;
    s.altitude = 8;
    s.slope = 0.1;
    s.crab = 10;
    s.sonarHeading = true;
    s.lines.push_back({52.0, 4.0, 30, 2.5, 48});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "SCENE.sds"));

    plottertest::CMainStub main;
    CSwathRecorder window;
    CPlotterModel model;
    model.SetWindow(&window);
    model.SetSurfaceFactory([](int, const QRect& rc) -> CNavigationPlotter* { return new CChartlessPlotter(rc, nullptr); });
    main.plotter.PlotterChart = 0;
    double centreLat, centreLon;
    scene::CScene::At(s.lines[0], 24, &centreLat, &centreLon);
    main.plotter.SetCenter(CLocation(centreLat, centreLon));
    main.plotter.Range = 300;   // 0.75 m a pixel
    main.plotter.CoverageHistory = 100000;
    main.plotter.AutoCenter = false;
    model.CreatePlotter();
    model.Resize(400, 400);
    model.ApplySettings();
    model.SetDataManager(&dm);
    CWorkingPing shown;
    shown = *dm.GetSonarElement(dm.GetSonarElementCount() - 1);
    model.SetCurrentElement(&shown);
    model.UpdatePositions();
    while (model.DrawTrackStep())
        ;
    // Up to the fix of the ping shown.
    ASSERT_EQ(static_cast<int>(window.points.size()), model.GetLastNavIndex() + 1);

    int checked = 0;
    for (int i = 0; i <= model.GetLastNavIndex(); ++i) {
        const CNavElement* nav = dm.GetNavElement(i);
        const CSonarElement* ping = dm.GetSonarElement(dm.FindSonarElementIndex(nav->time));
        // The fixes before the first ping and after the last have no ping of their own.
        if (!ping || std::abs(ping->pingTime - nav->time) > 0.1)
            continue;
        CNavElement fish;
        ASSERT_TRUE(dm.GetTowfishPositionAtTime(nav->time, &fish));
        const double ground = std::sqrt(62.0 * 62.0 - ping->sensors->altitude * ping->sensors->altitude);
        for (const auto& [to, starboard] : window.points[static_cast<std::size_t>(i)].farEnds) {
            const double bearing = (30.0 + 10.0 + (starboard ? 90.0 : -90.0)) * scene::kPi / 180;
            double lat, lon;
            scene::Offset(fish.latitude, fish.longitude, ground * std::sin(bearing), ground * std::cos(bearing), &lat,
                          &lon);
            QPoint expected;
            model.LocationToPixel(&expected, lat, lon);
            EXPECT_LE(std::hypot(to.x() - expected.x(), to.y() - expected.y()), 1.5)
                << "fix " << i << (starboard ? " starboard" : " port") << " at altitude " << ping->sensors->altitude;
            ++checked;
        }
    }
    EXPECT_GE(checked, 2 * 40);
}
