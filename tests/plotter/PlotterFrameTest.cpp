// Waypoints made, edited and deleted from the plotter through the real main frame and data
// manager, followed by the range and bearing window in its bar.
#include "app/MainFrame.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "platform/Registry.h"
#include "plotter/PlotterControlBar.h"
#include "plotter/PlotterPage.h"
#include "plotter/charts/EncxPlotter.h"
#include "plotter/PlotterView.h"
#include "plotter/RangeBearingControlBar.h"
#include "plotter/RangeBearingCtrl.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "res/Resource.h"
#include "settings/RegistryKey.h"
#include "settings/SettingsReg.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using testsupport::WaitUntil;

namespace {

void ClearRegistry()
{
    for (const std::string& name : platform::Registry::ValueNames(""))
        platform::Registry::DeleteValue("", name);
    for (const char* key : {"Plotter Settings", "Unit Settings", "Bar State", "Recent File List"})
        platform::Registry::DeleteKey(key);
}

} // namespace

TEST(PlotterThroughTheFrame, WaypointLifeSeenByTheRangeAndBearingWindow)
{
    ClearRegistry();
    testsupport::TempDir dir;
    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    auto* plotterBar = dynamic_cast<CPlotterControlBar*>(frame->FindBar(ID_VIEW_PLOTTER));
    auto* rbBar = dynamic_cast<CRangeBearingControlBar*>(frame->FindBar(ID_VIEW_RANGE_BEARING));
    ASSERT_TRUE(plotterBar && plotterBar->GetView() && rbBar && rbBar->GetCtrl());
    CPlotterView* view = plotterBar->GetView();
    CRangeBearingCtrl* rb = rbBar->GetCtrl();

    CDataManager dm;
    CSurvey survey;
    survey.SetName("Waypoints");
    survey.SetFolder(dir.path().string());
    ASSERT_TRUE(dm.NewSurvey(survey));
    frame->SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    ASSERT_EQ(rb->GetDataManager(), &dm);

    // A chartless plot of 400 x 300 at 52 N 4 E, 10 m a pixel, through the frame's setter.
    CPlotterSettings settings = *MsgResult<WM_VORN_GETPLOTTERSETTINGS>(frame->SendMessage(WM_VORN_GETPLOTTERSETTINGS));
    settings.PlotterChart = 0;
    settings.SetCenter(CLocation(52.0, 4.0));
    settings.Range = 3000.0;
    settings.AutoCenter = false;
    frame->SendMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&settings), 0);
    view->Model().Resize(400, 300);
    view->Model().ApplySettings();

    // Created by double click with the waypoint tool: added through the frame.
    view->OnCommand(CPlotterModel::ID_WAYPOINT_TOOL);
    view->Model().OnLButtonDblClk(QPoint(200, 50));   // 1000 m north of the centre
    TMarker stored;
    ASSERT_TRUE(dm.GetMarker(0, &stored));
    EXPECT_TRUE(stored.IsWaypoint());

    // Selected and steered to from the plot centre, heading north at 2 m/s.
    frame->SendMessage(WM_VORN_MARKERSELECTED, 0, 0);
    CNavRecord nav;
    nav.SetLatitude(52.0);
    nav.SetLongitude(4.0);
    nav.SetHeading(0.f);
    nav.SetSpeed(2.f);
    frame->SendMessage(WM_VORN_NAVRECORD, reinterpret_cast<WPARAM>(&nav), 0);
    ASSERT_TRUE(rb->Model().IsMarkerValid());
    EXPECT_NEAR(rb->Model().GetRange(), 1000.0, 2.0);
    EXPECT_NEAR(rb->Model().GetAlong(), 1000.0, 2.0);
    EXPECT_EQ(rb->Model().EtaText(), "ETA: 08m 20s");

    // Edited from the plotter's context menu: the frame announces it, the window re-reads it.
    view->OnCommand(CPlotterModel::ID_WAYPOINT_TOOL);   // off again
    view->Model().PrepareContextMenu(QPoint(200, 52));
    ASSERT_EQ(view->Model().GetContextIndex(), 0);
    TMarker edited = view->Model().GetContextItem();
    edited.Location.SetLatitude(52.0 + 500.0 / 111120.0);
    ASSERT_TRUE(view->Model().StoreEditedWaypoint(&edited));
    EXPECT_TRUE(WaitUntil([&] { return std::fabs(rb->Model().GetRange() - 500.0) < 2.0; }, 3000))
        << rb->Model().GetRange();

    // Deleted from the plotter's menu after the question: the window drops the target.
    testsupport::Dialogs().Clear();
    testsupport::Dialogs().answers = {platform::IDYES};
    view->Model().PrepareContextMenu(QPoint(200, 100));
    ASSERT_TRUE(view->Model().DeleteContextItem());
    EXPECT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_TRUE(WaitUntil([&] { return !rb->Model().IsMarkerValid(); }, 3000));
    testsupport::Dialogs().Clear();

    frame->SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
    dm.Close();
    frame.reset();
    SetMainWindow(nullptr);
    ClearRegistry();
}

TEST(PlotterThroughTheFrame, ARangeThePlotCannotShowIsKeptAsTheRangeShown)
{
    ClearRegistry();
    InstallChartPlotters();
    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    auto* plotterBar = dynamic_cast<CPlotterControlBar*>(frame->FindBar(ID_VIEW_PLOTTER));
    ASSERT_TRUE(plotterBar && plotterBar->GetView());
    CPlotterView* view = plotterBar->GetView();
    view->Model().Resize(400, 300);
    const auto frameCopy = [&] {
        return MsgResult<WM_VORN_GETPLOTTERSETTINGS>(frame->SendMessage(WM_VORN_GETPLOTTERSETTINGS))->Range;
    };

    // Below the least range of the plain sheet; beyond the chart's smallest scale.
    const struct {
        int chart;
        double typed;
    } cases[] = {{0, 0.5}, {2, 1e9}};
    for (const auto& c : cases) {
        CPlotterSettings settings = *MsgResult<WM_VORN_GETPLOTTERSETTINGS>(frame->SendMessage(WM_VORN_GETPLOTTERSETTINGS));
        settings.PlotterChart = c.chart;
        settings.ChartFolder = testsupport::TestData("s57").string();
        settings.SetCenter(CLocation(-32.45, 61.0));
        settings.AutoCenter = false;
        settings.Range = c.typed;
        // As the settings page sends it.
        frame->SendMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&settings), 0);
        const double shown = view->Model().GetSettings().Range;
        ASSERT_GT(std::fabs(shown - c.typed), 0.25) << c.chart;
        EXPECT_TRUE(WaitUntil([&] { return frameCopy() == shown; }, 3000)) << c.chart << ": " << frameCopy();
        EXPECT_EQ(view->Model().GetSettings().Range, shown);

        CPlotterSettingsReg stored;
        stored.SetRegistryPath(RegistryPath("Plotter Settings\\"));
        stored.Load();
        EXPECT_NEAR(stored.Range, shown, 1e-6) << c.chart;   // stored as "%f" text
        CPlotterPage page;
        page.OnSetActive();
        EXPECT_EQ(page.GetSettings().Range, shown) << c.chart;
    }
    frame.reset();
    SetMainWindow(nullptr);
    SetChartPlotterFactory(nullptr);
    ClearRegistry();
}
