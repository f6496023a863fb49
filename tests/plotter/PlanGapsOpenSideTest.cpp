// The plan's gaps on the plotter reach as far on a side with no line beside it as the pings'
// lines do: the sonar's largest range over the survey, whatever range its last ping had, and
// further when a larger one comes.
#include "PlanGapsProbes.h"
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

#include <cmath>

namespace {

using gapsprobe::NorthLine;
using gapsprobe::Tinted;

// The probes' lines start here.
constexpr double kLat = 52.0, kLon = 4.0;

// A towfish going north from 52 N 4 E at 2 m/s, recorded as it pings: 10 pings a second with
// 200 samples a side, a fix a second.
class CTowfish {
public:
    explicit CTowfish(CDataManager& dm) : m_dm(dm) { Add(sdsbuild::Sync(0, 1700000000)); }
    // The next seconds of pings at range metres a side; true once the recorder has them all.
    bool Ping(double seconds, double range)
    {
        using namespace sdsbuild;
        const int pings = static_cast<int>(seconds * kRate);
        for (int p = 0; p < pings; ++p, ++m_ping) {
            const double t = m_ping / kRate;
            for (; m_fix <= t; ++m_fix)
                Fix(m_fix);
            std::vector<Snr2Channel> channels(2);
            for (int side = 0; side < 2; ++side) {
                Snr2Channel& c = channels[static_cast<std::size_t>(side)];
                c.id = side == 0 ? 1 : 2;
                c.range = static_cast<float>(range * 1000.0 / 1500.0);
                c.format = 1;
                c.samples.assign(200, 20);
            }
            Add(Snr2(static_cast<std::uint32_t>(m_ping + 1), 1500.f, channels, Stamp(t)));
        }
        Fix(m_fix);
        return testsupport::WaitUntil([&] { return m_dm.GetSonarElementCount() >= m_ping; }, 30000);
    }

private:
    static constexpr double kSpeed = 2, kRate = 10;
    static std::uint32_t Stamp(double seconds) { return static_cast<std::uint32_t>(std::lround((seconds + 5) * 1000)); }
    void Add(const sdsbuild::Bytes& packet)
    {
        m_dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(packet.data()), packet.data() + 16);
    }
    void Fix(int second)
    {
        double lat = 0, lon = 0;
        scene::Offset(kLat, kLon, 0, kSpeed * second, &lat, &lon);
        Add(sdsbuild::Nav(Stamp(second), lat, lon, 0.f, 0.f, static_cast<float>(kSpeed)));
    }
    CDataManager& m_dm;
    int m_ping = 0;
    int m_fix = -3;
};

} // namespace

// A survey recorded at 100 m a side, then at 50 m, the plan then laid over it: one line, and a
// pair 100 m apart, east of the swath. On each side with no line beside it the gap reaches the
// largest range, 100 m, not the last ping's, and a position is tinted just where the pings'
// lines put a ping on the plan. The pair kept, pings at 150 m come: the gaps reach 150 m.
TEST(PlanGapsLayer, AnOpenSideReachesTheSurveysLargestRangeAsThePingsLinesTakeIt)
{
    testsupport::TempDir dir;
    CDataManager dm;
    CSurvey record;
    record.SetName("RANGES");
    record.SetFolder(dir.path().string());
    ASSERT_TRUE(dm.NewSurvey(record));
    CTowfish towfish(dm);
    ASSERT_TRUE(towfish.Ping(50, 100));
    ASSERT_TRUE(towfish.Ping(50, 50));

    // 400 x 300 pixels, 5 m a pixel, centred on the line's start.
    gapsprobe::CGapsView gapsView(kLat, kLon);
    ASSERT_TRUE(gapsView.shown);
    CPlotterView& view = gapsView.view;
    view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
    auto playToEnd = [&] {
        const int last = dm.GetSonarElementCount() - 1;
        view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(last),
                         MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(last)));
        for (int tick = 0; tick < 1000 && view.Mosaic().NextElement() <= last; ++tick)
            view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
        view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
        view.PlanGaps().Settle();
        return view.Mosaic().NextElement() == last + 1;
    };
    ASSERT_TRUE(playToEnd());

    // Positions 350 m north, beyond the swath: 15 m either side of each open side's edge, and
    // one between a pair.
    auto check = [&](const TSurveyLines& lines, double range) {
        struct Probe {
            double east;
            bool inside;
        };
        const double west = 250 - range, east = (lines.plan.Lines().size() == 1 ? 250 : 350) + range;
        std::vector<Probe> probes = {{west + 15, true}, {west - 15, false}, {east - 15, true}, {east + 15, false}};
        if (lines.plan.Lines().size() == 2)
            probes.push_back({300, true});
        const QImage picture = view.Compose();
        CPingLines pingLines;
        std::string why;
        ASSERT_TRUE(pingLines.SetPlan(lines.plan, &why)) << why;
        pingLines.TakeSurvey(dm, &why);
        for (const Probe& probe : probes) {
            double lat = 0, lon = 0;
            scene::Offset(kLat, kLon, probe.east, 350, &lat, &lon);
            QPoint p;
            view.Model().LocationToPixel(&p, lat, lon);
            LinePosition at;
            std::string name;
            EXPECT_EQ(pingLines.At(0, true, lat, lon, &at, &name), probe.inside) << probe.east << " m east";
            EXPECT_EQ(Tinted(picture.pixel(p)), probe.inside) << probe.east << " m east";
        }
    };
    TSurveyLines lines;
    for (const std::vector<PlanLine>& plan : {std::vector<PlanLine>{NorthLine("ALONE", 250, 400)},
                                              std::vector<PlanLine>{NorthLine("WEST", 250, 400), NorthLine("EAST", 350, 400)}}) {
        SCOPED_TRACE(plan.size() == 1 ? "one line" : "two lines");
        lines.plan.SetLines(plan);
        view.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
        view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
        view.PlanGaps().Settle();
        check(lines, 100);
    }

    SCOPED_TRACE("a larger range come");
    ASSERT_TRUE(towfish.Ping(20, 150));
    ASSERT_TRUE(playToEnd());
    check(lines, 150);
    view.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    dm.Close();
}
