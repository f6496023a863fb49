// The waypoint dialog and the plotter settings page: what they show, what they store, and
// what they refuse.
#include "PlotterFixture.h"

#include "app/kit/MessageArgs.h"
#include "plotter/CreateWaypointDlg.h"
#include "plotter/PlotterPage.h"
#include "plotter/PlotterView.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

using plottertest::CMainStub;
using testsupport::Dialogs;

// Follows one waypoint through the dialog: record to texts in OnInitDialog, texts back to record
// in OnOK, then a refused entry, then the same round trip in UTM.
TEST(WaypointDialog, ShowsAndReadsThePositionInTheOperatorsFormat)
{
    CMainStub main;
    // The units are set before OnInitDialog, which writes the position in the format and digits
    // then in force.
    main.units.SetLocationType(CLocation::FORMAT_DEGREES_MINUTES);
    main.units.SetLocationDigits(4);
    CCreateWaypointDlg dlg;
    dlg.m_waypoint.Location = CLocation(52.123456789, 4.987654321);
    dlg.m_waypoint.Description = "Waypoint 3";
    dlg.m_waypoint.Name = "Waypoint0003";
    dlg.OnInitDialog();
    // 0.123456789 degrees times 60 is 7.40740734 minutes, shown with four digits as 7.4074; the
    // longitude's 0.987654321 gives 59.2593.
    EXPECT_EQ(dlg.LatitudeEdit()->text(), "52 7.4074 N");
    EXPECT_EQ(dlg.LongitudeEdit()->text(), "4 59.2593 E");
    EXPECT_EQ(dlg.Label(1407)->text(), "Latitude:");
    EXPECT_EQ(dlg.Label(1409)->text(), "Example Location: 52 7.4074 N");

    // OK unchanged stores the position as shown (rounded to the digits); the description
    // is taken; the rest stays.
    dlg.DescriptionEdit()->setPlainText("Buoy");
    ASSERT_TRUE(dlg.OnOK());
    // The rounding moves the latitude by about 1.2e-7 degrees, so a tolerance of 1e-9 tells the
    // position read back from the text apart from the one first put in.
    EXPECT_NEAR(dlg.m_waypoint.Location.GetLatitude(), 52 + 7.4074 / 60, 1e-9);
    EXPECT_NEAR(dlg.m_waypoint.Location.GetLongitude(), 4 + 59.2593 / 60, 1e-9);
    EXPECT_EQ(dlg.m_waypoint.Description, "Buoy");
    EXPECT_EQ(dlg.m_waypoint.Name, "Waypoint0003");

    // A position that does not read keeps the dialog and the record, with a message.
    Dialogs().Clear();
    const CLocation before = dlg.m_waypoint.Location;
    // Latitude is unreadable while the description is valid, which shows that OnOK takes nothing
    // unless the position reads: the description stays "Buoy".
    dlg.LatitudeEdit()->setText("fifty two north");
    dlg.DescriptionEdit()->setPlainText("lost");
    EXPECT_FALSE(dlg.OnOK());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(dlg.m_waypoint.Location.GetLatitude(), before.GetLatitude());
    EXPECT_EQ(dlg.m_waypoint.Description, "Buoy");
    Dialogs().Clear();

    main.units.SetLocationType(CLocation::FORMAT_UTM);
    CCreateWaypointDlg utm;
    utm.m_waypoint.Location = CLocation(52.0, 4.85);
    utm.OnInitDialog();
    EXPECT_EQ(utm.Label(1407)->text(), QString::fromStdString(utm.m_waypoint.Location.GetLatitudeLabel(false)));
    EXPECT_NE(utm.Label(1407)->text(), "Latitude:");
    ASSERT_TRUE(utm.OnOK());
    // The position has been through UTM text and back, so it is held to 1e-4 degrees, about 11 m
    // of latitude.
    EXPECT_NEAR(utm.m_waypoint.Location.GetLatitude(), 52.0, 1e-4);
    EXPECT_NEAR(utm.m_waypoint.Location.GetLongitude(), 4.85, 1e-4);
}

// The runner stands in for the operator: it gets each dialog the view makes, types a description,
// and answers OK the first time and Cancel the second.
TEST(WaypointDialog, CreateFromTheContextMenuAddsOnlyOnOk)
{
    CMainStub main;
    CPlotterView view;
    view.Create();
    main.plotter.PlotterChart = 0;
    main.plotter.SetCenter(CLocation(52, 4));
    main.plotter.Range = 3000;
    view.Model().Resize(400, 300);
    view.Model().ApplySettings();
    main.nextId = 2;
    int shown = 0;
    CCreateWaypointDlg::SetRunner([&](CCreateWaypointDlg& dlg) {
        ++shown;
        // Ids start at 2, so the first dialog must be named Waypoint0002 and the second
        // Waypoint0003, which leaves nextId at 4.
        EXPECT_EQ(dlg.m_waypoint.Name, "Waypoint000" + std::to_string(shown + 1));
        dlg.DescriptionEdit()->setPlainText("typed");
        return shown == 1 ? (dlg.OnOK() ? CCreateWaypointDlg::IDOK : CCreateWaypointDlg::IDCANCEL)
                          : CCreateWaypointDlg::IDCANCEL;
    });
    view.CreateWaypointWithDialog();
    view.CreateWaypointWithDialog();   // cancelled: nothing added, the id used all the same
    // The runner holds references to this test's locals, so it must be taken out before they go
    // out of scope.
    CCreateWaypointDlg::SetRunner(nullptr);
    ASSERT_EQ(main.markers.size(), 1u);
    EXPECT_EQ(main.markers[0].Description, "typed");
    EXPECT_EQ(main.nextId, 4);
}

namespace {

// A page already showing known settings. The stub is declared before the page, so it is built
// first and destroyed last. The settings must stand before OnSetActive, which fills the controls:
// 3725 s shows as 1, 2 and 5 (hours, minutes, seconds), and 1609.344 m as 1.00 mile.
struct PageFixture {
    CMainStub main;
    CPlotterPage page;
    PageFixture()
    {
        main.plotter.SetCenter(CLocation(52.5, 4.25));
        main.plotter.Range = 1609.344;
        main.plotter.CoverageHistory = 3725;
        main.plotter.PlotterChart = 2;
        main.units.SetLocationType(CLocation::FORMAT_DEGREES_MINUTES);
        main.units.SetLocationDigits(4);
        main.units.SetDistanceDisplayUnit(UNIT_MILES);
        page.OnSetActive();
    }
};

} // namespace

TEST(PlotterPage, ShowsAndStoresTheSettings)
{
    PageFixture f;
    EXPECT_EQ(f.page.Edit(1224)->text().toStdString(), CLocation(52.5, 4.25, 4, 1).FormatLatitude(true));
    EXPECT_EQ(f.page.Label(1404)->text(), "Center Latitude:");
    EXPECT_EQ(f.page.Edit(1243)->text(), "1.00");        // metres shown in miles
    EXPECT_EQ(f.page.Label(1280)->text(), "mi");
    EXPECT_EQ(f.page.Edit(1262)->text(), "1");
    EXPECT_EQ(f.page.Edit(1264)->text(), "2");
    EXPECT_EQ(f.page.Edit(1265)->text(), "5");
    EXPECT_EQ(f.page.ChartList()->currentData().toInt(), 2);

    f.page.Edit(1262)->setText("0");
    // Minutes above 59 are accepted and carried into the total: 0 h, 90 min and 0 s are stored as
    // 5400 s.
    f.page.Edit(1264)->setText("90");
    f.page.Edit(1265)->setText("0");
    f.page.Edit(1243)->setText("2");
    f.page.Check(1277)->setChecked(false);
    ASSERT_TRUE(f.page.OnApply());
    const auto* sent = f.main.Last(WM_VORN_SETPLOTTERSETTINGS);
    ASSERT_NE(sent, nullptr);
    const CPlotterSettings& s = *MsgW<WM_VORN_SETPLOTTERSETTINGS>(sent->wParam);
    EXPECT_EQ(s.CoverageHistory, 5400);
    EXPECT_NEAR(s.Range, 2 * 1609.344, 0.01);
    EXPECT_FALSE(s.DrawLatLongGrid);
    EXPECT_NEAR(s.GetCenter().GetLatitude(), 52.5, 1e-6);
    // Showing the page and applying it leaves one subscription and one release, so none is still
    // held afterwards.
    EXPECT_EQ(f.main.Count(WM_VORN_SUBSCRIBE), 1);
    EXPECT_EQ(f.main.Count(WM_VORN_UNSUBSCRIBE), 1);
}

TEST(PlotterPage, RefusesAZeroRangeOrAnUnreadableCentre)
{
    for (const char* range : {"0", "-3", "abc"}) {
        // A new fixture for each text starts the message counts at zero, and the shared dialog
        // record is cleared for the same reason.
        PageFixture f;
        Dialogs().Clear();
        f.page.Edit(1243)->setText(range);
        EXPECT_FALSE(f.page.OnApply()) << range;
        EXPECT_EQ(Dialogs().messages.size(), 1u) << range;
        EXPECT_EQ(f.main.Count(WM_VORN_SETPLOTTERSETTINGS), 0) << range;
    }
    PageFixture f;
    Dialogs().Clear();
    // The range is still the valid 1.00 here, so the refusal can come only from the centre, whose
    // 75 minutes are out of range.
    f.page.Edit(1228)->setText("4 75.0000 E");
    EXPECT_FALSE(f.page.OnApply());
    EXPECT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(f.main.Count(WM_VORN_SETPLOTTERSETTINGS), 0);
    Dialogs().Clear();
}

TEST(PlotterPage, BoatPositionChartChoiceAndBroadcasts)
{
    PageFixture f;
    // A navigation record while the page is up: shown on the next showing and stored on OK.
    CNavRecord nav;
    nav.SetLatitude(60.0);
    nav.SetLongitude(10.0);
    f.page.SendMessage(WM_VORN_NAVRECORD, reinterpret_cast<WPARAM>(&nav), 0);
    f.page.OnSetActive();
    EXPECT_EQ(f.page.Edit(1224)->text().toStdString(), CLocation(60, 10, 4, 1).FormatLatitude(true));

    // Configure: nothing to configure without a chart.
    Dialogs().Clear();
    // The entry is found by its chart value, 0, and not by its place in the list.
    f.page.ChartList()->setCurrentIndex(f.page.ChartList()->findData(0));
    f.page.OnConfigure();
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "No Configuration Needed For This Chart Type.");
    Dialogs().Clear();

    // A broadcast while open takes what the page does not show; the controls keep theirs.
    f.page.Edit(1262)->setText("2");
    // The broadcast differs in a field the page does not show, SafetyDepth, and in one it does,
    // CoverageHistory, so the two can be told apart afterwards.
    CPlotterSettings other = f.page.GetSettings();
    other.SafetyDepth = 12.5;
    other.CoverageHistory = 10;
    f.page.SendMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&other), 0);
    EXPECT_DOUBLE_EQ(f.page.GetSettings().SafetyDepth, 12.5);
    // The typed 2 hours with the untouched 2 minutes and 5 seconds make 7325 s; the broadcast's 10
    // s must not replace them.
    EXPECT_EQ(f.page.GetSettings().CoverageHistory, 2 * 3600 + 2 * 60 + 5);

    // A stored chart index the list does not hold leaves no selection and stores 0.
    PageFixture g;
    // No entry of the list carries 7, so the page must neither select a neighbour nor send the 7
    // on when applied.
    g.main.plotter.PlotterChart = 7;
    g.page.OnSetActive();
    EXPECT_EQ(g.page.ChartList()->currentIndex(), -1);
    ASSERT_TRUE(g.page.OnApply());
    EXPECT_EQ(MsgW<WM_VORN_SETPLOTTERSETTINGS>(g.main.Last(WM_VORN_SETPLOTTERSETTINGS)->wParam)->PlotterChart,
              0);
}
