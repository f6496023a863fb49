// The plotter following the display position on a real data manager: positions, towfish
// behind the layback in force, the coverage track scheduled in slices and started inside
// the coverage window, auto-centre, playback announcements, the live edge and captures.
#include "PlotterFixture.h"

#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Clock.h"
#include "plotter/ChartlessPlotter.h"
#include "plotter/PlotterModel.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/SdsBuilder.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using plottertest::CMainStub;
using namespace sdsbuild;

namespace {

constexpr double kMetresPerDegree = 111240.0;

int Decode(CDataManager& dm, const Bytes& packet, double time)
{
    SDSIndexEntry e{};
    std::memcpy(&e.length, packet.data(), 4);
    std::memcpy(&e.tag, packet.data() + 8, 4);
    e.time = time;
    e.referenceTime = time;
    return dm.DecodePacket(0, &e, packet.data() + 16);
}

// Due north at 2 m/s from 52 N 4 E, a fix a second from 100 s for n seconds.
void Northbound(CDataManager& dm, int n)
{
    for (int i = 0; i < n; ++i)
        Decode(dm, Nav(0, 52.0 + 2.0 * i / kMetresPerDegree, 4.0, 0.f, 0.f, 2.f), 100.0 + i);
}

class CWindowRecorder : public CPlotterWindow {
public:
    bool shown = true;
    std::vector<QPoint> pixels;
    int swathLines = 0;
    bool IsShown() const override { return shown; }
    void Invalidate() override {}
    void StartChartTimer() override {}
    void SetZoomRepeatTimer(bool) override {}
    void SetReadout(const std::string&) override {}
    bool HasTrackLayer() const override { return true; }
    void ClearTrackLayer() override
    {
        pixels.clear();
        swathLines = 0;
    }
    void DrawTrackPixel(const QPoint& p) override { pixels.push_back(p); }
    void DrawSwathLine(const QPoint&, const QPoint&, bool) override { ++swathLines; }
};

// Each read of the tick moves it on 1 ms: a slice then covers about 50 elements.
std::uint64_t CountingTick()
{
    return platform::ManualTick::now.fetch_add(1);
}

struct Plot {
    CMainStub main;
    CWindowRecorder window;
    CPlotterModel model;
    CWorkingPing element;
    Plot(double range, int history, bool autoCenter)
    {
        model.SetWindow(&window);
        model.SetSurfaceFactory([](int, const QRect& rc) -> CNavigationPlotter* { return new CChartlessPlotter(rc, nullptr); });
        main.plotter.PlotterChart = 0;
        main.plotter.SetCenter(CLocation(52.0 + 2000.0 / kMetresPerDegree, 4.0));
        main.plotter.Range = range;
        main.plotter.CoverageHistory = history;
        main.plotter.AutoCenter = autoCenter;
        model.CreatePlotter();
        model.Resize(400, 400);
        model.ApplySettings();
    }
    void ShowNav(int navIndex, double time)
    {
        element.navigationIndex = navIndex;
        element.pingTime = time;
        model.SetCurrentElement(&element);
        model.UpdatePositions();
    }
    // A ping of the data manager on display, as the frame's announcement leaves it.
    void ShowPing(CDataManager& dm, int index)
    {
        element = *dm.GetSonarElement(index);
        model.SetCurrentElement(&element);
        model.UpdatePositions();
    }
    QPoint Pixel(const CNavElement* e) const
    {
        QPoint p;
        model.LocationToPixel(&p, e->latitude, e->longitude);
        return p;
    }
};

} // namespace

TEST(PlotterTrack, RebuildDrawsOnlyTheCoverageWindowInSlices)
{
    CDataManager dm;
    Northbound(dm, 2000);
    Plot plot(10000.0, 600, false);
    plot.main.dataManager = reinterpret_cast<LRESULT>(&dm);   // found through the main frame
    plot.ShowNav(1999, 2099.0);
    ASSERT_EQ(plot.model.GetDataManager(), &dm);
    EXPECT_EQ(plot.model.GetLastNavIndex(), 1999);
    EXPECT_NEAR(plot.model.GetBoatRecord().GetLatitude(), dm.GetNavElement(1999)->latitude, 1e-9);
    EXPECT_EQ(plot.main.Count(WM_VORN_NAVRECORD), 1);   // playback: the towfish announced

    platform::ManualTick::Set(1000);
    platform::SetTickSource(&CountingTick);
    int steps = 0;
    while (plot.model.DrawTrackStep())
        ++steps;
    platform::SetTickSource(nullptr);
    // 1399 s .. 1999 s behind the display position: 601 elements, nothing older.
    ASSERT_EQ(plot.window.pixels.size(), 601u);
    EXPECT_EQ(plot.window.pixels.front(), plot.Pixel(dm.GetNavElement(1399)));
    EXPECT_EQ(plot.window.pixels.back(), plot.Pixel(dm.GetNavElement(1999)));
    EXPECT_GE(steps, 601 / 50);
    EXPECT_EQ(plot.model.GetTrackIndex(), 1999);

    // Back in time: the track stays as drawn; the same nav index is not announced again.
    plot.ShowNav(1500, 1600.0);
    plot.ShowNav(1500, 1600.0);
    EXPECT_FALSE(plot.model.DrawTrackStep());
    EXPECT_EQ(plot.window.pixels.size(), 601u);
    EXPECT_EQ(plot.main.Count(WM_VORN_NAVRECORD), 2);

    // A hidden window draws nothing on its timers.
    plot.window.shown = false;
    plot.model.ClearTrack();
    EXPECT_FALSE(plot.model.DrawTrackStep());
    EXPECT_TRUE(plot.window.pixels.empty());
}

TEST(PlotterTrack, TowfishAndSwathBehindTheLaybackAndAutoCentre)
{
    CDataManager dm;
    Northbound(dm, 300);
    CLaybackEvent event;
    event.Time = 150.0;
    event.YOffset = 20.0;   // astern: 10 s behind at 2 m/s
    ASSERT_GE(dm.AddLaybackEvent(&event), 0);

    Plot plot(1000.0, 3600, true);
    plot.model.SetDataManager(&dm);
    plot.ShowNav(250, 350.0);
    EXPECT_TRUE(plot.model.IsLaybackApplied());
    EXPECT_NEAR(plot.model.GetTowfishRecord().GetLatitude(), dm.GetNavElement(240)->latitude, 1e-7);
    // The boat 500 m north of the plot centre was outside the middle 80 %: the view jumped to
    // the towfish and published its new centre.
    QPoint fish;
    plot.model.LocationToPixel(&fish, plot.model.GetTowfishRecord().GetLatitude(),
                               plot.model.GetTowfishRecord().GetLongitude());
    EXPECT_EQ(fish, QPoint(200, 200));
    ASSERT_NE(plot.main.Last(WM_VORN_SETPLOTTERSETTINGS), nullptr);
    EXPECT_EQ(plot.model.GetTrackIndex(), -1);
    // The rebuild runs from the first fix up to the display position.
    while (plot.model.DrawTrackStep()) {
    }
    EXPECT_EQ(plot.window.pixels.size(), 251u);
}

TEST(PlotterTrack, CaptureDrawsTheWholeHistoryHiddenAndEndsWhenNothingMoves)
{
    CDataManager dm;
    Northbound(dm, 400);
    Plot plot(10000.0, 100, false);
    plot.model.SetDataManager(&dm);
    plot.window.shown = false;   // the bar is closed while the report captures
    CSonarElement at;
    at.navigationIndex = 399;
    at.pingTime = 499.0;
    plot.model.Capture(&at);
    EXPECT_EQ(plot.model.GetLastNavIndex(), 399);
    EXPECT_EQ(plot.window.pixels.size(), 101u);

    // The data manager changed under a kept nav index: the elements run out before the
    // track reaches it, and the capture ends instead of looping.
    CDataManager shorter;
    Northbound(shorter, 10);
    plot.model.SetDataManager(&shorter);
    plot.model.Capture(&at);
    EXPECT_EQ(plot.model.GetTrackIndex(), 9);
    EXPECT_EQ(plot.model.GetLastNavIndex(), 399);
}

TEST(PlotterTrack, LiveEdgeShowsTheNewestNavigationAndAnnouncesNothing)
{
    testsupport::TempDir dir;
    CDataManager dm;
    CSurvey survey;
    survey.SetName("Live");
    survey.SetFolder(dir.path().string());
    ASSERT_TRUE(dm.NewSurvey(survey));
    auto add = [&](const Bytes& b) { dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(b.data()), b.data() + 16); };
    add(Sync(0, 1700000000));
    for (int i = 0; i < 10; ++i) {
        add(Nav(static_cast<std::uint32_t>(100 + 1000 * i), 52.0 + i * 0.0001, 4.0, 0.f, 0.f, 2.f));
        Snr2Channel port;
        port.id = 1;
        port.range = 50.f;
        port.samples.assign(16, 100);
        Snr2Channel stbd = port;
        stbd.id = 2;
        add(Snr2(static_cast<std::uint32_t>(i + 1), 1500.f, {port, stbd}, static_cast<std::uint32_t>(200 + 1000 * i)));
    }
    // Every packet read, so that no newer ping lands after the one taken as the live edge.
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return dm.GetSonarElementCount() >= 9 && dm.GetNavElementCount() >= 10 && dm.IsReaderCaughtUp(); },
        10000));
    ASSERT_TRUE(dm.IsRecording());

    Plot plot(10000.0, 600, false);
    plot.model.SetDataManager(&dm);
    const int last = dm.GetSonarElementCount() - 1;
    CSonarElement* newest = dm.GetSonarElement(last);
    ASSERT_NE(newest, nullptr);
    plot.element = *newest;
    plot.element.navigationIndex = 2;   // an older fix stored with the ping
    plot.model.SetCurrentElement(&plot.element);
    plot.model.UpdatePositions();
    EXPECT_EQ(plot.model.GetLastNavIndex(), dm.GetNavElementCount() - 1);
    EXPECT_EQ(plot.main.Count(WM_VORN_NAVRECORD), 0);

    // Away from the live edge the element's own fix is shown.
    plot.element.pingTime -= 5.0;
    plot.model.UpdatePositions();
    EXPECT_EQ(plot.model.GetLastNavIndex(), 2);
    dm.Close();
}

TEST(PlotterTrack, SwathWidthOfTheIconsKeptWithoutAScale)
{
    CDataManager dm;
    Northbound(dm, 20);
    Plot plot(3000.0, 600, false);   // 7.5 m a pixel
    plot.model.SetDataManager(&dm);
    auto swathWidth = [&] {
        plot.model.BoatIcon().SetShowSwath(true);
        plot.model.BoatIcon().SetPosition(0, 0);
        return plot.model.BoatIcon().GetSwathStart(0).x - plot.model.BoatIcon().GetSwathStart(1).x;
    };
    CSonarChannelInfo& slot = plot.element.channelValues[1];
    slot.valid = true;
    slot.soundSpeed = 1500.f;
    slot.range = 100.f;   // ms: 150 m a side
    slot.rangeDelay = 0.f;
    ASSERT_NEAR(plot.element.GetMaxTotalRangeMetres(), 150.0, 1e-6);
    plot.ShowNav(10, 110.0);
    // Both lines lie half the width (whole pixels) off the centre line.
    const int expected = static_cast<int>(300.0 / plot.model.GetMetresPerPixel()) / 2 * 2;
    EXPECT_NEAR(expected, 40, 2);
    EXPECT_EQ(swathWidth(), expected);

    // No surface for the chart index: no metres per pixel, the width stays.
    plot.model.Settings().PlotterChart = 3;
    ASSERT_EQ(plot.model.GetMetresPerPixel(), 0.0);
    plot.ShowNav(11, 111.0);
    EXPECT_EQ(swathWidth(), expected);

    // A range far beyond any screen is held at the pixel bound before it becomes an int.
    plot.model.Settings().PlotterChart = 0;
    slot.range = 1e12f;
    plot.ShowNav(12, 112.0);
    EXPECT_EQ(swathWidth(), static_cast<int>(kMaxPlotPixel));
}

// Played back, day 2's pings before its first fix have no boat, not the one day 1's last fix
// left; from that fix on the boat is back.
TEST(PlotterTrack, NoBoatForPingsBeforeTheirSessionsFirstFix)
{
    using namespace sessionsurvey;
    ForEachDayTwoClock([](CDataManager& dm, const std::filesystem::path& folder) {
        ASSERT_TRUE(PlayBack(dm, folder, 2 * kPingsPerDay));
        Plot plot(10000.0, 600, false);
        plot.model.SetDataManager(&dm);
        const CNavRecord& boat = plot.model.GetBoatRecord();

        plot.ShowPing(dm, kPingsPerDay - 1);
        ASSERT_TRUE(boat.IsPositionValid());
        EXPECT_NEAR(boat.GetLatitude(), kDayOneLatitude, 0.01);
        const int announced = plot.main.Count(WM_VORN_NAVRECORD);
        for (const int ping : {kPingsPerDay, kPingsPerDay + kDayTwoPingsBeforeFix - 1}) {
            plot.ShowPing(dm, ping);
            EXPECT_FALSE(boat.IsPositionValid()) << ping << ": at " << boat.GetLatitude();
            EXPECT_FALSE(plot.model.GetTowfishRecord().IsPositionValid()) << ping;
        }
        EXPECT_EQ(plot.main.Count(WM_VORN_NAVRECORD), announced);

        // From the first fix on, the ping on it included.
        for (const int ping : {kPingsPerDay + kDayTwoPingsBeforeFix, kPingsPerDay + kDayTwoPingsBeforeFix + 5}) {
            plot.ShowPing(dm, ping);
            ASSERT_TRUE(boat.IsPositionValid()) << ping;
            EXPECT_NEAR(boat.GetLatitude(), kDayTwoLatitude, 0.01) << ping;
        }
        dm.Close();
    });
}

// Recording on after Continue Survey: day 2's newest ping is at the live edge, where the
// newest fix is shown, but until day 2's first fix the newest fix is day 1's.
TEST(PlotterTrack, LiveEdgeShowsNoFixOfAnEarlierSession)
{
    using namespace sessionsurvey;
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(ContinueAfterDayOne(dm, dir.path()));
    Plot plot(10000.0, 600, false);
    plot.model.SetDataManager(&dm);
    const CNavRecord& boat = plot.model.GetBoatRecord();

    const std::vector<Bytes> early = DayTwoUpTo(10);
    ASSERT_TRUE(Feed(dm, early, kPingsPerDay + 10));
    ASSERT_TRUE(dm.IsRecording());
    plot.ShowPing(dm, dm.GetSonarElementCount() - 1);
    EXPECT_FALSE(boat.IsPositionValid()) << "at " << boat.GetLatitude();

    const std::vector<Bytes> later = DayTwoUpTo(kDayTwoPingsBeforeFix + 5);
    ASSERT_TRUE(Feed(dm, {later.begin() + static_cast<std::ptrdiff_t>(early.size()), later.end()},
                     kPingsPerDay + kDayTwoPingsBeforeFix + 5));
    plot.ShowPing(dm, dm.GetSonarElementCount() - 1);
    ASSERT_TRUE(boat.IsPositionValid());
    EXPECT_NEAR(boat.GetLatitude(), kDayTwoLatitude, 0.01);
    EXPECT_EQ(plot.model.GetLastNavIndex(), dm.GetNavElementCount() - 1);
    dm.Close();
}
