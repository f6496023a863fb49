// The plan's gaps on the plotter: drawn where no swath of the live mosaic reached, shrinking as
// the pings come, probed at known pixels of the composed picture.
#include "PlanGapsProbes.h"
#include "PlotterFixture.h"

#include "plan/SurveyLines.h"
#include "platform/Wnd.h"
#include "plotter/PlanGapsLayer.h"
#include "plotter/PlotterView.h"
#include "mosaic/MosaicLayer.h"
#include "recording/DataManager.h"
#include "support/SceneGenerator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

using gapsprobe::kWhite;
using gapsprobe::NorthLine;
using gapsprobe::Tinted;

TEST(PlanGapsLayer, TheGapsAreDrawnWhereNoSwathReachedAndShrinkAsThePingsCome)
{
    // 600 m north from 52 N 4 E, 60 m a side.
    scene::CScene s;
    s.range = 60;
    s.samples = 300;
    s.lines.push_back({52.0, 4.0, 0, 4.0, 150});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "LINE.sds"));
    const int count = dm.GetSonarElementCount();
    ASSERT_GT(count, 1000);

    // 400 x 300 pixels, 5 m a pixel, centred on the line's start.
    gapsprobe::CGapsView gapsView(52.0, 4.0);
    ASSERT_TRUE(gapsView.shown);
    CPlotterView& view = gapsView.view;
    view.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(&dm), 0);
    auto pixel = [&](double east, double north) {
        double lat = 0, lon = 0;
        scene::Offset(52.0, 4.0, east, north, &lat, &lon);
        QPoint p;
        view.Model().LocationToPixel(&p, lat, lon);
        return view.Compose().pixel(p);
    };
    auto playTo = [&](int index) {
        view.SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(index),
                         MsgL<WM_VORN_PLAYBACKPOSITION>(dm.GetSonarElement(index)));
        for (int tick = 0; tick < 1000 && view.Mosaic().NextElement() < index + 1; ++tick)
            view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
        view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
        view.PlanGaps().Settle();
    };

    // Half the line run, no plan: the mosaic alone.
    playTo(count / 2);
    ASSERT_EQ(view.Mosaic().NextElement(), count / 2 + 1);
    const QRgb onTrack = pixel(0, 100);
    EXPECT_NE(onTrack, kWhite);
    EXPECT_EQ(pixel(200, 300), kWhite);

    // The plan: this line, and one 200 m east of it not run. Between them each corridor reaches
    // halfway, 100 m; on the open sides the sonar's range, 60 m.
    TSurveyLines lines;
    lines.plan.SetLines({NorthLine("RUN", 0, 600), NorthLine("NOTRUN", 200, 600)});
    view.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
    playTo(count / 2);
    EXPECT_EQ(pixel(0, 100), onTrack) << "covered: no gap drawn over the mosaic";
    for (auto [east, north] : {std::pair{200.0, 300.0}, {250.0, 100.0}, {150.0, 500.0}, {-50.0, 500.0}, {85.0, 100.0},
                               {0.0, 500.0}})
        EXPECT_TRUE(Tinted(pixel(east, north))) << east << " m east, " << north << " m north";
    EXPECT_FALSE(Tinted(pixel(-150, 300))) << "beyond the plan's area";
    EXPECT_FALSE(Tinted(pixel(-85, 100))) << "beyond the range on the open side";
    EXPECT_FALSE(Tinted(pixel(350, 300))) << "beyond the plan's area";

    // The whole line run: its corridor's far end is covered now; the line not run is not. The
    // mosaic's own palette is orange too, so the far end is compared with the mosaic alone.
    playTo(count - 1);
    const QRgb farEnd = pixel(0, 500);
    EXPECT_NE(farEnd, kWhite);
    EXPECT_TRUE(Tinted(pixel(200, 300)));

    // The plan taken away: nothing of it is drawn, and the far end looks as it did.
    lines.plan.SetLines({});
    view.SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines), 0);
    view.SendMessage(WM_TIMER, CPlotterView::kTrackTimer, 0);
    view.PlanGaps().Settle();
    EXPECT_EQ(pixel(200, 300), kWhite);
    EXPECT_EQ(pixel(0, 500), farEnd) << "covered: no gap drawn over the mosaic";
    view.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    dm.Close();
}
