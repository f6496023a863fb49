// The plan's gaps on the plotter reach as far on a side with no line beside it as the pings'
// lines do: the sonar's largest range over the survey, whatever range its last ping had.
#include "PlotterFixture.h"

#include "plan/PingLines.h"
#include "plan/SurveyLines.h"
#include "platform/Wnd.h"
#include "plotter/PlanGapsLayer.h"
#include "plotter/PlotterView.h"
#include "mosaic/MosaicLayer.h"
#include "recording/DataManager.h"
#include "support/SceneGenerator.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

namespace {

constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr double kLat = 52.0, kLon = 4.0;

bool Tinted(QRgb c)
{
    return c != kWhite && qRed(c) > qBlue(c) + 40;
}

PlanLine NorthLine(const char* name, double east, double length)
{
    PlanLine line;
    line.name = name;
    for (double north : {0.0, length}) {
        PlanPoint p;
        scene::Offset(kLat, kLon, east, north, &p.lat, &p.lon);
        line.points.push_back(p);
    }
    return line;
}

// A towfish 400 m north from 52 N 4 E at 2 m/s, 10 pings a second with 200 samples a side, a
// fix a second: its first 500 pings at 100 m a side, the rest at 50 m.
bool RecordTwoRanges(CDataManager& dm, const std::filesystem::path& file, int* pings)
{
    using namespace sdsbuild;
    constexpr double kSpeed = 2, kRate = 10, kSeconds = 200;
    auto stamp = [](double seconds) { return static_cast<std::uint32_t>(std::lround((seconds + 5) * 1000)); };
    auto position = [&](double t, double* lat, double* lon) { scene::Offset(kLat, kLon, 0, kSpeed * t, lat, lon); };
    Bytes all = Sync(0, 1700000000);
    auto add = [&](const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); };
    int fix = -3;
    *pings = static_cast<int>(kSeconds * kRate);
    for (int p = 0; p < *pings; ++p) {
        const double t = p / kRate;
        for (; fix <= t; ++fix) {
            double lat = 0, lon = 0;
            position(fix, &lat, &lon);
            add(Nav(stamp(fix), lat, lon, 0.f, 0.f, static_cast<float>(kSpeed)));
        }
        const double range = p < 500 ? 100 : 50;
        std::vector<Snr2Channel> channels(2);
        for (int side = 0; side < 2; ++side) {
            Snr2Channel& c = channels[static_cast<std::size_t>(side)];
            c.id = side == 0 ? 1 : 2;
            c.range = static_cast<float>(range * 1000.0 / 1500.0);
            c.format = 1;
            c.samples.assign(200, 20);
        }
        add(Snr2(static_cast<std::uint32_t>(p + 1), 1500.f, channels, stamp(t)));
    }
    for (; fix <= kSeconds + 3; ++fix) {
        double lat = 0, lon = 0;
        position(fix, &lat, &lon);
        add(Nav(stamp(fix), lat, lon, 0.f, 0.f, static_cast<float>(kSpeed)));
    }
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
    }
    if (!dm.OpenStreamFile(file.string()))
        return false;
    return testsupport::WaitUntil([&] {
        ServePendingSends();
        return dm.GetSonarElementCount() >= *pings && dm.IsReaderCaughtUp();
    }, 60000);
}

} // namespace

// Played to its end (its last ping at 50 m), the plan then laid over it: one line, and a pair
// 100 m apart, east of the swath. On each side with no line beside it the gap reaches the
// largest range, 100 m, and a position is tinted just where the pings' lines put a ping on
// the plan.
TEST(PlanGapsLayer, AnOpenSideReachesTheSurveysLargestRangeAsThePingsLinesTakeIt)
{
    testsupport::TempDir dir;
    CDataManager dm;
    int count = 0;
    ASSERT_TRUE(RecordTwoRanges(dm, dir.path() / "RANGES.sds", &count));
    ASSERT_GT(dm.GetSonarElement(0)->GetMaxTotalRangeMetres(), 99);
    ASSERT_LT(dm.GetSonarElement(count - 1)->GetMaxTotalRangeMetres(), 51);

    // 400 x 300 pixels, 5 m a pixel, centred on the line's start.
    plottertest::CMainStub main;
    main.plotter.PlotterChart = 0;
    main.plotter.SetCenter(CLocation(kLat, kLon));
    main.plotter.Range = 1500.0;
    main.plotter.DrawLatLongGrid = false;
    main.plotter.DrawLatLongLabels = false;
    main.plotter.DrawMapBearingLine = false;
    main.plotter.AutoCenter = false;
    main.plotter.DrawMosaic = true;
    CPlotterView view;
    view.Create();
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return view.Model().GetClientRect().width() == 400; }, 2000));
    view.Model().ApplySettings();
    view.StopTimersForBench();
    view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
    const int last = count - 1;
    view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(last),
                     MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(last)));
    for (int tick = 0; tick < 1000 && view.Mosaic().NextElement() < count; ++tick)
        view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
    ASSERT_EQ(view.Mosaic().NextElement(), count);

    struct Probe {
        double east;   // metres, 200 m north
        bool inside;
    };
    const struct {
        std::vector<PlanLine> lines;
        std::vector<Probe> probes;
    } cases[] = {
        {{NorthLine("ALONE", 250, 400)}, {{165, true}, {135, false}, {335, true}, {365, false}}},
        {{NorthLine("WEST", 250, 400), NorthLine("EAST", 350, 400)},
         {{165, true}, {135, false}, {300, true}, {435, true}, {465, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.size() == 1 ? "one line" : "two lines");
        TSurveyLines lines;
        lines.plan.SetLines(c.lines);
        view.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
        view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
        view.PlanGaps().Settle();
        const QImage picture = view.Compose();

        CPingLines pingLines;
        std::string why;
        ASSERT_TRUE(pingLines.SetPlan(lines.plan, &why)) << why;
        ASSERT_TRUE(pingLines.TakeSurvey(dm, &why)) << why;
        for (const Probe& probe : c.probes) {
            double lat = 0, lon = 0;
            scene::Offset(kLat, kLon, probe.east, 200, &lat, &lon);
            QPoint p;
            view.Model().LocationToPixel(&p, lat, lon);
            LinePosition at;
            std::string name;
            EXPECT_EQ(pingLines.At(0, true, lat, lon, &at, &name), probe.inside) << probe.east << " m east";
            EXPECT_EQ(Tinted(picture.pixel(p)), probe.inside) << probe.east << " m east";
        }
    }
    view.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    dm.Close();
}
