// The layback event list and the layback window of a real frame on a recorded survey: the
// list against the store in time order, edits applied, deletion and its undoing, jumps, unit
// changes, the close, and a logged event moving the towfish of the pings after it.
#include "EventWindowFixture.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Utilities.h"
#include "app/kit/VORNButton.h"
#include "data/NavElement.h"
#include "navigation/LaybackControlBar.h"
#include "navigation/LaybackDlg.h"
#include "navigation/LaybackForm.h"
#include "waterfall/WaterfallGeometry.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>

#include <cmath>

using namespace eventtest;
using testsupport::Dialogs;

namespace {

class LaybackEventDlgTest : public EventWindowTest {
protected:
    // Events at pings 30, 10 and 20: ids 0, 1, 2.
    void WriteThree()
    {
        WriteLayback({MakeLayback(times.pings[30], 30, 100.0, 10.0), MakeLayback(times.pings[10], 10, 50.0, 5.0),
                      MakeLayback(times.pings[20], 20, 75.0, NO_VALUE_D)});
    }
    std::string Cell(int row, int column) const { return Layback()->CellText(row, column).toStdString(); }
    void Metres()
    {
        CUnitSettings units;
        units.SetLengthDisplayUnit(UNIT_METERS);
        units.SetDepthDisplayUnit(UNIT_METERS);
        frame->SendMessage(WM_VORN_SETUNITSETTINGS, MsgW<WM_VORN_SETUNITSETTINGS>(&units));
    }
    QLineEdit* Field(int id) const { return Layback()->Form()->Control<QLineEdit>(id); }
};

} // namespace

TEST_F(LaybackEventDlgTest, ListsTheEventsByTimeAndAppliesEdits)
{
    WriteThree();
    Open(0, 3);
    Metres();
    CLaybackEventDlg* dlg = Layback();
    ASSERT_EQ(dlg->Rows().Count(), 3);
    EXPECT_EQ(dlg->Rows().At(0).id, 1);
    EXPECT_EQ(dlg->Rows().At(1).id, 2);
    EXPECT_EQ(dlg->Rows().At(2).id, 0);
    EXPECT_EQ(Cell(0, 0), FormatTimeOfDay(times.pings[10] - times.firstSync));
    EXPECT_EQ(Cell(0, 4), "50.00 m");
    EXPECT_EQ(Cell(2, 6), "10.00 m");
    EXPECT_EQ(Cell(0, 7), "OFF");
    EXPECT_EQ(dlg->CountLabel()->text(), "3 Total Events");

    // Selecting a row shows its event; a cable out that is not set shows 0.
    SelectListItem(*dlg->List(), 1, true);
    EXPECT_EQ(dlg->GetSelectedId(), 2);
    EXPECT_EQ(Field(1644)->text(), "75.00");
    EXPECT_EQ(Field(1651)->text(), "0.00");

    // An edit flashes "Apply Edit Changes" until applied; the store and its file take it.
    Field(1642)->selectAll();
    QTest::keyClicks(Field(1642), "2.5");
    EXPECT_TRUE(dlg->ApplyButton()->IsFlashing());
    dlg->ApplyButton()->click();
    EXPECT_FALSE(dlg->ApplyButton()->IsFlashing());
    Settle();
    EXPECT_EQ(Cell(1, 1), "2.50 m");
    const auto onDisk = LaybackOnDisk(folder / "layback.xml");
    ASSERT_EQ(onDisk.size(), 3u);
    EXPECT_DOUBLE_EQ(onDisk[2].XOffset, 2.5);
    EXPECT_DOUBLE_EQ(onDisk[2].Time, std::round(times.pings[20] * 1e6) / 1e6);

    // Text that is no number is refused, not stored as 0.
    Field(1648)->setText("sag");
    dlg->ApplyButton()->click();
    EXPECT_EQ(LastBox(), "Please enter a number.");
    Settle();
    EXPECT_DOUBLE_EQ(LaybackOnDisk(folder / "layback.xml")[2].CatenaryAdjustment, 0.05);

    // Selecting another row discards the edit and stops the flashing.
    Field(1642)->setText("9");
    QTest::keyClicks(Field(1642), "9");
    EXPECT_TRUE(dlg->ApplyButton()->IsFlashing());
    SelectListItem(*dlg->List(), 0, true);
    EXPECT_FALSE(dlg->ApplyButton()->IsFlashing());
    EXPECT_EQ(Field(1642)->text(), "0.00");
}

TEST_F(LaybackEventDlgTest, ADeletedEventAppliedAgainIsListedAgain)
{
    WriteThree();
    Open(0, 3);
    CLaybackEventDlg* dlg = Layback();
    SelectListItem(*dlg->List(), 0, true);
    ASSERT_EQ(dlg->GetSelectedId(), 1);

    Dialogs().answers = {platform::IDNO};
    dlg->OnDelete();
    Settle();
    EXPECT_EQ(dlg->Rows().Count(), 3);
    Dialogs().answers = {platform::IDYES};
    dlg->OnDelete();
    EXPECT_EQ(LastBox(), "Are you sure you want to delete this layback event?");
    Settle();
    EXPECT_EQ(dlg->Rows().Find(1), -1);
    EXPECT_EQ(dlg->CountLabel()->text(), "2 Total Events");
    EXPECT_EQ(LaybackOnDisk(folder / "layback.xml").size(), 2u);
    // The fields still hold the deleted event; applying them brings it back under its id.
    EXPECT_EQ(dlg->GetSelectedId(), 1);
    dlg->OnApply();
    Settle();
    EXPECT_GE(dlg->Rows().Find(1), 0);
    EXPECT_EQ(dlg->Rows().At(0).id, 1);
    EXPECT_EQ(dlg->CountLabel()->text(), "3 Total Events");
    EXPECT_EQ(LaybackOnDisk(folder / "layback.xml").size(), 3u);
}

TEST_F(LaybackEventDlgTest, JumpUnitsAndCloseFollowTheFrame)
{
    WriteThree();
    Open(0, 3);
    CLaybackEventDlg* dlg = Layback();
    frametest::CProbe probe;
    frame->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(&probe));
    SelectListItem(*dlg->List(), 2, true);
    dlg->OnJumpTo();
    ASSERT_EQ(probe.Count(WM_VORN_JUMPTOTIME), 1);
    frame->SendMessage(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(&probe));

    Metres();
    EXPECT_EQ(Cell(2, 4), "100.00 m");
    CUnitSettings feet;
    feet.SetLengthDisplayUnit(UNIT_FEET);
    feet.SetDepthDisplayUnit(UNIT_FEET);
    frame->SendMessage(WM_VORN_SETUNITSETTINGS, MsgW<WM_VORN_SETUNITSETTINGS>(&feet));
    EXPECT_EQ(dlg->Rows().Count(), 3);
    EXPECT_EQ(Cell(2, 4).substr(Cell(2, 4).size() - feet.GetLengthUnitName(true).size()),
              feet.GetLengthUnitName(true));
    EXPECT_EQ(dlg->GetSelectedId(), 0);  // the event shown stays shown

    // One close empties both pages.
    Dialogs().Clear();
    ASSERT_TRUE(frame->SurveyDataManager().CloseSurvey());
    Settle();
    EXPECT_TRUE(dlg->Rows().Empty());
    EXPECT_TRUE(Marker()->Rows().Empty());
    EXPECT_EQ(dlg->CountLabel()->text(), "0 Total Events");
    EXPECT_EQ(dlg->GetSelectedId(), -1);
    EXPECT_EQ(Bar()->GetTabs()->tabText(0), "Marker Events");
    EXPECT_EQ(Bar()->GetTabs()->tabText(1), "Layback Events");
}

TEST_F(LaybackEventDlgTest, AnEventAppliedNowMovesTheTowfishOfTheLaterPings)
{
    Open(0, 0);
    Metres();
    auto* bar = static_cast<CLaybackControlBar*>(frame->FindBar(ID_VIEW_LAYBACK));
    CLaybackDlg* window = bar->GetLaybackDlg();
    CDataManager& dm = frame->SurveyDataManager();
    CSonarElement* ping10 = dm.GetSonarElement(10);
    ASSERT_NE(ping10, nullptr);
    window->SendMessage(WM_VORN_PLAYBACKPOSITION, 10, MsgL<WM_VORN_PLAYBACKPOSITION>(ping10));
    CLaybackForm* form = window->Form();
    form->Control<QLineEdit>(1233)->setText("100");
    form->Control<QLineEdit>(1239)->setText("10");
    window->ApplyButton()->click();
    Settle();
    ASSERT_EQ(Layback()->Rows().Count(), 1);
    EXPECT_EQ(window->CountLabel()->text(), "1 Total Events");

    // h = sqrt(95^2 - 10^2): the towfish runs that far astern of the boat.
    const double h = std::sqrt(95.0 * 95.0 - 10.0 * 10.0);
    CNavElement boat, towfish;
    bool applied = true;
    ASSERT_TRUE(dm.GetTowfishPosition(times.pings[5], &boat, &towfish, &applied));
    EXPECT_FALSE(applied);  // before the event nothing is in force
    EXPECT_DOUBLE_EQ(towfish.latitude, boat.latitude);
    ASSERT_TRUE(dm.GetTowfishPosition(times.pings[20], &boat, &towfish, &applied));
    EXPECT_TRUE(applied);
    const CLocation b(boat.latitude, boat.longitude);
    EXPECT_NEAR(b.DistanceTo(CLocation(towfish.latitude, towfish.longitude)), h, 0.5);
    EXPECT_LT(towfish.latitude, boat.latitude);  // astern of a boat heading north
}

TEST_F(LaybackEventDlgTest, DepthPicksAndAFailedRewriteReachTheList)
{
    WriteThree();
    Open(0, 3);
    Metres();
    CLaybackEventDlg* dlg = Layback();
    SelectListItem(*dlg->List(), 0, true);
    dlg->Form()->Control<QPushButton>(1319)->click();
    ASSERT_TRUE(dlg->Form()->IsPicking());
    TWaterfallPick pick;
    pick.range = 7.4;
    // Relayed by the frame as the waterfall view sends it.
    frame->SendMessage(WM_VORN_WATERFALLDEPTHPICKED, MsgW<WM_VORN_WATERFALLDEPTHPICKED>(&pick));
    EXPECT_EQ(Field(1651)->text(), "7.40");
    EXPECT_FALSE(dlg->Form()->IsPicking());

    fs::remove(folder / "layback.xml");
    fs::create_directories(folder / "layback.xml" / "x");
    Dialogs().Clear();
    dlg->OnApply();
    Settle();
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(Dialogs().messages[0].text.find("could not be saved"), std::string::npos);
    CLaybackEvent kept;
    ASSERT_EQ(frame->SendMessage(WM_VORN_LAYBACKEVENT_GET, 1, MsgL<WM_VORN_LAYBACKEVENT_GET>(&kept)), 1);
    EXPECT_DOUBLE_EQ(kept.DepthBelowWater, 7.4);
}
