// The layback window, its offsets worksheet and the values they share: numbers typed, units
// converted and rounded as shown, spins, depth picks, and what "Apply Now" sends the frame.
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "navigation/LaybackDlg.h"
#include "navigation/LaybackFields.h"
#include "navigation/LaybackForm.h"
#include "navigation/LaybackOffsetsDlg.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using testsupport::Dialogs;

namespace {

// Both arguments are plain ints, so swapping them still compiles. Offsets and cable out go by the
// first unit, depth by the second.
CUnitSettings Units(int length, int depth)
{
    CUnitSettings u;
    u.SetLengthDisplayUnit(length);
    u.SetDepthDisplayUnit(depth);
    return u;
}

// The frame as the layback windows see it: the display units, the live event count, and a
// copy of every event sent to be added.
class CUnitsFrame : public CWnd {
public:
    // Handed out by address, so a test that assigns to this member changes what the next query
    // sees. A window that is already open is told of new units by WM_VORN_SETUNITSETTINGS instead.
    CUnitSettings units = Units(UNIT_METERS, UNIT_METERS);
    int liveEvents = 0;
    // Whole events are stored, not the pointers from wParam, so a test can look at them after the
    // sender's event is gone.
    std::vector<CLaybackEvent> added;

    CUnitsFrame() { CreateHandle(); }
    // The handle goes in this destructor's body, while this class's WindowProc and its members are
    // still alive for a message sent during the teardown.
    ~CUnitsFrame() override { DestroyHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        switch (msg) {
        case WM_VORN_GETUNITSETTINGS: return MsgResult<WM_VORN_GETUNITSETTINGS>(&units);
        case WM_VORN_LAYBACKEVENT_INDEXCOUNT: return liveEvents;
        case WM_VORN_LAYBACKEVENT_ADD:
            added.push_back(*MsgW<WM_VORN_LAYBACKEVENT_ADD>(wParam));
            return 0;
        default: return CWnd::WindowProc(msg, wParam, lParam);
        }
    }
};

// The fixture registers its own frame as the main window for the length of one test. TearDown
// takes the registration back before the frame member is destroyed, so the global never points to
// a dead window.
class LaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The list of recorded boxes outlives a test. Without the clear, LastBox could return a
        // message left by an earlier test.
        Dialogs().Clear();
        SetMainWindow(&frame);
    }
    void TearDown() override { SetMainWindow(nullptr); }
    std::string LastBox() const { return Dialogs().messages.empty() ? "" : Dialogs().messages.back().text; }

    CUnitsFrame frame;
};

QString Text(QLineEdit* e)
{
    // A null control gives a text that no field shows, so a missing id fails the comparison and
    // does not crash the test.
    return e ? e->text() : QString("<none>");
}

} // namespace

TEST(LaybackFields, TypedNumbersAreTakenWholeOrRefused)
{
    // Blanks around a number are accepted, but the rest must be one finite decimal number: a
    // trailing letter, a comma, hex, "nan" and "inf" are refused, and so is "1e999", which is too
    // large for a double.
    const struct {
        const char* text;
        bool ok;
        double value;
    } cases[] = {{"12.5", true, 12.5}, {"  3 ", true, 3},     {"-0.25", true, -0.25}, {"1e2", true, 100},
                 {"", false, 0},       {"   ", false, 0},    {"abc", false, 0},      {"12abc", false, 0},
                 {"1.2.3", false, 0},  {"12,5", false, 0},   {"nan", false, 0},      {"inf", false, 0},
                 {"0x10", false, 0},   {"1e999", false, 0}};
    for (const auto& c : cases) {
        // The starting value is one that no case parses to. A refused text must leave the caller's
        // variable alone, so -77 has to survive the call.
        double v = -77;
        EXPECT_EQ(layback::ParseField(c.text, &v), c.ok) << "'" << c.text << "'";
        EXPECT_DOUBLE_EQ(v, c.ok ? c.value : -77) << "'" << c.text << "'";
    }
}

TEST(LaybackFields, EventsConvertWithTheDisplayUnitsAndTheTwoDecimalsShown)
{
    const CUnitSettings feet = Units(UNIT_FEET, UNIT_FEET);
    const CUnitSettings metres = Units(UNIT_METERS, UNIT_METERS);

    TLaybackFields typed;
    typed.XOffset = 10.0;
    typed.CableOut = 100.0;
    typed.Depth = 0.0;
    typed.AutoDepth = true;
    // Events hold metres whatever the fields show: 10 ft * 0.3048 = 3.048 m and 100 ft = 30.48 m.
    // The id stays -1, as it does in the events that "Apply Now" sends.
    const CLaybackEvent e = layback::ToEvent(typed, feet);
    EXPECT_NEAR(e.XOffset, 3.048, 1e-4);
    EXPECT_NEAR(e.CableOut, 30.48, 1e-3);
    EXPECT_DOUBLE_EQ(e.DepthBelowWater, 0.0);  // a depth left at 0 is 0 m, a present value
    EXPECT_TRUE(e.AutoDepth);
    EXPECT_EQ(e.id, -1);

    // The same values shown in metres read 3.05; a stored event without cable out or depth
    // shows 0 in the fields.
    const TLaybackFields inMetres = layback::ConvertUnits(typed, feet, metres);
    EXPECT_EQ(layback::FieldText(inMetres.XOffset), "3.05");
    EXPECT_EQ(layback::FieldText(inMetres.CableOut), "30.48");
    const TLaybackFields unset = layback::FromEvent(CLaybackEvent(), metres);
    EXPECT_DOUBLE_EQ(unset.CableOut, 0.0);
    EXPECT_DOUBLE_EQ(unset.Depth, 0.0);
    EXPECT_DOUBLE_EQ(unset.CatenaryAdjustment, 0.05);
    // AsShown rounds a number to the two decimals of the field: 1.5 m is 4.9213 ft, which becomes
    // 4.92.
    EXPECT_NEAR(layback::AsShown(feet.LengthToDisplay(1.5)), 4.92, 1e-12);
}

TEST(LaybackFields, SpinsStepAndStopAtTheirBounds)
{
    // The sign is inverted: a change of -1 steps up and +1 steps down. Lengths move by 0.5 and
    // stop at 0, so 0.2 - 0.5 gives 0, and 1000 still goes up to 1000.5. The catenary value moves
    // by 0.01 and is held between 0 and 1.
    const struct {
        double start;
        int change;
        bool catenary;
        double expect;
    } cases[] = {{0.0, -1, false, 0.5}, {0.2, 1, false, 0.0}, {0.0, 1, false, 0.0}, {1000.0, -1, false, 1000.5},
                 {0.99, -1, true, 1.0}, {1.0, -1, true, 1.0}, {0.01, 1, true, 0.0},   {0.0, 1, true, 0.0},
                 {0.05, -1, true, 0.06}};
    for (const auto& c : cases) {
        const double got = c.catenary ? layback::StepCatenary(c.start, c.change) : layback::StepLength(c.start, c.change);
        EXPECT_NEAR(got, c.expect, 1e-12) << c.start << " " << c.change;
    }
}

TEST(LaybackFields, DepthPicks)
{
    CWorkingPing deep;
    deep.sensorValues.waterDepth = 30.0;
    CWorkingPing shallow;
    shallow.sensorValues.waterDepth = 5.0;
    CWorkingPing none;
    none.sensorValues.waterDepth = NO_VALUE_D;
    // In mode 0 the picked value is the depth itself and the element is not needed. In mode 1 the
    // pick is taken from the water depth: 30 - 7.4 = 22.6, while 5 - 7.4 would be negative and
    // becomes 0. A null element or one with NO_VALUE_D fails.
    const struct {
        int mode;
        const CSonarElement* element;
        bool ok;
        double depth;
    } cases[] = {{0, nullptr, true, 7.4}, {0, &deep, true, 7.4},   {1, &deep, true, 22.6},
                 {1, &shallow, true, 0.0}, {1, &none, false, 0.0}, {1, nullptr, false, 0.0}};
    for (const auto& c : cases) {
        // Unlike ParseField, a failed pick still writes its output: the -1 must have become 0 in
        // the two refused cases.
        double d = -1;
        EXPECT_EQ(layback::DepthFromPick(c.mode, 7.4, c.element, &d), c.ok);
        EXPECT_NEAR(d, c.depth, 1e-9);
    }
}

TEST_F(LaybackTest, WorksheetShowsAndReturnsTheOffsetsInTheDisplayUnit)
{
    const struct {
        int unit;
        double metres;
        const char* shown;
        const char* typed;
        double back;
    } cases[] = {
        {UNIT_FEET, 1.5, "4.92", nullptr, 1.4996},   // OK without a change: the rounding shown
        {UNIT_METERS, 1.5, "1.50", nullptr, 1.5},
        {UNIT_METERS, 0.0, "0.00", "2.25", 2.25},
        {UNIT_FEET, 0.0, "0.00", "10", 3.048},
        {UNIT_YARDS, 9.144, "10.00", "-1", -0.9144},
    };
    for (const auto& c : cases) {
        // The units must be in the frame before the dialog fills its fields, since the dialog
        // takes them from the main window.
        frame.units = Units(c.unit, UNIT_METERS);
        CLaybackOffsetsDlg dlg;
        // The offsets are set in metres before OnInitDialog, which turns them into the texts of
        // the fields.
        dlg.m_xOffset = c.metres;
        dlg.m_yOffset = 4.0;
        dlg.OnInitDialog();
        EXPECT_EQ(dlg.Edit(1245)->text(), c.shown);
        EXPECT_EQ(dlg.UnitLabel(1636)->text().toStdString(), frame.units.GetLengthUnitName(true));
        EXPECT_EQ(dlg.size(), QSize(500, 375));
        if (c.typed)
            dlg.Edit(1245)->setText(c.typed);
        dlg.OkButton()->click();
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_NEAR(dlg.m_xOffset, c.back, 1e-4) << c.shown;
        // The untouched y offset goes through the same rounding as x. In feet, 4.0 m shows as
        // 13.12 and comes back as about 3.999 m, so OK can change a value nobody edited.
        EXPECT_NEAR(dlg.m_yOffset, frame.units.LengthFromDisplay(layback::AsShown(frame.units.LengthToDisplay(4.0))),
                    1e-12);
    }
}

TEST_F(LaybackTest, WorksheetFieldsSitBesideTheirDimensions)
{
    CLaybackOffsetsDlg dlg;
    dlg.OnInitDialog();
    dlg.show();
    // Lets the pending show and layout events run, so that the geometry and the grabbed picture
    // are those of the window on screen.
    QApplication::processEvents();
    const QRect visible(0, 0, 500, 375);
    // What the operator sees: the dimension colour around each field, outside the field.
    const QImage shown = dlg.grab().toImage();
    // Counts the amber pixels in a rectangle, leaving out those inside the field itself, so
    // nothing drawn in the edit box can pass for the dimension. Widget coordinates serve directly
    // as image coordinates, which needs one image pixel per widget unit.
    auto dimensionPixels = [&shown](const QRect& around, const QRect& field) {
        int n = 0;
        for (int y = around.top(); y <= around.bottom(); ++y)
            for (int x = around.left(); x <= around.right(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                // Amber, also where the anti-aliasing mixes it with the drawing under it.
                n += !field.contains(x, y) && c.red() > 150 && c.green() > 120 && c.green() < 230 &&
                     c.blue() < 80;
            }
        return n;
    };
    for (UINT id : {1245u, 1234u, 1241u}) {
        SCOPED_TRACE(id);
        const QLine dim = CLaybackOffsetsDlg::DimensionLine(id);
        ASSERT_FALSE(dim.isNull());
        EXPECT_TRUE(visible.contains(dim.p1()) && visible.contains(dim.p2()));
        // The middle of the dimension is within a few pixels of its field.
        const QRect near = dlg.Edit(id)->geometry().adjusted(-15, -15, 15, 15);
        EXPECT_TRUE(near.contains(dim.center())) << dim.center().x() << "," << dim.center().y();
        // More than five pixels are asked for, so a few stray blended ones do not count as a drawn
        // dimension.
        EXPECT_GT(dimensionPixels(near, dlg.Edit(id)->geometry()), 5);
    }
}

TEST_F(LaybackTest, WorksheetRefusesTextThatIsNotANumber)
{
    CLaybackOffsetsDlg dlg;
    dlg.m_zOffset = 2.0;
    dlg.OnInitDialog();
    dlg.Edit(1241)->setText("two");
    dlg.OkButton()->click();
    EXPECT_EQ(LastBox(), layback::kNotANumber);
    // A refused OK shows the box and leaves the dialog unaccepted, so the operator can correct the
    // text and press OK again on the same window.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    dlg.Edit(1241)->setText("3");
    dlg.OkButton()->click();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(dlg.m_zOffset, 3.0);
}

TEST_F(LaybackTest, WorksheetWithoutAMainWindowUsesTheDefaultUnits)
{
    SetMainWindow(nullptr);
    CLaybackOffsetsDlg dlg;
    dlg.m_xOffset = 1.0;
    dlg.OnInitDialog();
    // The expected text is computed from a default-constructed CUnitSettings, so the test holds
    // whichever unit is the default.
    const CUnitSettings defaults;
    EXPECT_EQ(dlg.Edit(1245)->text().toStdString(), layback::FieldText(defaults.LengthToDisplay(1.0)));
}

TEST_F(LaybackTest, LaybackWindowTakesTheWorksheetOnOkAndKeepsItsOffsetsOnCancel)
{
    CLaybackDlg dlg;
    ASSERT_TRUE(dlg.Create(CLaybackDlg::IDD, nullptr));
    CLaybackForm* form = dlg.Form();
    form->Control<QLineEdit>(1208)->setText("1.50");
    // The worksheet is modal: it is answered from inside its own loop.
    auto answer = [](const char* x, bool ok) {
        // The answer has to be queued before OnWorksheet is called, because that call does not
        // return until the sheet closes. The zero timer fires once the sheet's own loop runs, and
        // by then the sheet is the active modal widget.
        QTimer::singleShot(0, [x, ok] {
            auto* sheet = dynamic_cast<CLaybackOffsetsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(sheet, nullptr);
            // Checked in both runs: in the second it also shows that the 7.25 typed before the
            // cancel did not reach the form.
            EXPECT_EQ(sheet->Edit(1245)->text(), "1.50");
            sheet->Edit(1245)->setText(x);
            if (ok)
                sheet->OkButton()->click();
            else
                sheet->reject();
        });
    };
    answer("7.25", false);
    EXPECT_FALSE(form->OnWorksheet());
    EXPECT_EQ(Text(form->Control<QLineEdit>(1208)), "1.50");
    answer("7.25", true);
    EXPECT_TRUE(form->OnWorksheet());
    EXPECT_EQ(Text(form->Control<QLineEdit>(1208)), "7.25");
}

TEST_F(LaybackTest, ApplyNowSendsTheFieldsStampedWithThePingOnDisplay)
{
    frame.units = Units(UNIT_FEET, UNIT_FEET);
    CLaybackDlg dlg;
    ASSERT_TRUE(dlg.Create(CLaybackDlg::IDD, nullptr));
    CLaybackForm* form = dlg.Form();
    EXPECT_EQ(form->Control<QLabel>(1499)->text().toStdString(), frame.units.GetLengthUnitName(true));
    EXPECT_EQ(form->Control<QLabel>(1614)->text().toStdString(), frame.units.GetDepthUnitName(true));
    EXPECT_EQ(Text(form->Control<QLineEdit>(1339)), "0.05");
    // isVisibleTo tells whether the box would show along with its window, so the check does not
    // depend on the window being on screen.
    EXPECT_FALSE(form->Control<QCheckBox>(1458)->isVisibleTo(&dlg));

    // Before any ping: Time 0 and no element.
    form->Control<QLineEdit>(1208)->setText("10.00");
    dlg.ApplyButton()->click();
    ASSERT_EQ(frame.added.size(), 1u);
    EXPECT_NEAR(frame.added[0].XOffset, 3.048, 1e-4);
    EXPECT_DOUBLE_EQ(frame.added[0].Time, 0.0);
    EXPECT_EQ(frame.added[0].SonarElementIndex, -1);
    EXPECT_EQ(frame.added[0].id, -1);

    // A ping on display stamps the next one; text that is no number sends nothing.
    CWorkingPing ping;
    ping.pingTime = 1234.5;
    ping.elementIndex = 17;
    // The reply 1 means the ping was taken. The window keeps its time and element index for the
    // next event, while the event already sent stays as it was.
    EXPECT_EQ(dlg.SendMessage(WM_VORN_PLAYBACKPOSITION, 17, MsgL<WM_VORN_PLAYBACKPOSITION>(&ping)), 1);
    form->Control<QLineEdit>(1233)->setText("lots");
    dlg.ApplyButton()->click();
    EXPECT_EQ(LastBox(), layback::kNotANumber);
    EXPECT_EQ(frame.added.size(), 1u);
    // 328.084 ft is 100 m. Rounded to 328.08 ft as shown it is 99.9988 m, which the tolerance of
    // 2e-3 below still admits.
    form->Control<QLineEdit>(1233)->setText("328.084");
    dlg.ApplyButton()->click();
    ASSERT_EQ(frame.added.size(), 2u);
    EXPECT_DOUBLE_EQ(frame.added[1].Time, 1234.5);
    EXPECT_EQ(frame.added[1].SonarElementIndex, 17);
    EXPECT_NEAR(frame.added[1].CableOut, 100.0, 2e-3);
    EXPECT_EQ(Text(form->Control<QLineEdit>(1208)), "10.00");  // the fields stay

    // Units change: the values keep their meaning.
    CUnitSettings metres = Units(UNIT_METERS, UNIT_METERS);
    // 10.00 ft is 3.048 m, so the field is rewritten as 3.05 and the label follows the new unit. A
    // null settings pointer, sent last, is answered with 0.
    EXPECT_EQ(dlg.SendMessage(WM_VORN_SETUNITSETTINGS, MsgW<WM_VORN_SETUNITSETTINGS>(&metres)), 1);
    EXPECT_EQ(Text(form->Control<QLineEdit>(1208)), "3.05");
    EXPECT_EQ(form->Control<QLabel>(1499)->text().toStdString(), metres.GetLengthUnitName(true));
    EXPECT_EQ(dlg.SendMessage(WM_VORN_SETUNITSETTINGS, 0), 0);
}

TEST_F(LaybackTest, AutoDepthFollowsThePingsThatHaveADepth)
{
    CLaybackDlg dlg;
    ASSERT_TRUE(dlg.Create(CLaybackDlg::IDD, nullptr));
    CLaybackForm* form = dlg.Form();
    QLineEdit* depth = form->Control<QLineEdit>(1239);
    CWorkingPing ping;
    ping.sensorValues.towfishDepth = 12.0;
    dlg.SendMessage(WM_VORN_PLAYBACKPOSITION, 0, MsgL<WM_VORN_PLAYBACKPOSITION>(&ping));
    EXPECT_EQ(depth->text(), "0.00");  // not followed while "Auto" is off

    // With "Auto" on, the pings own the depth, so both ways to set it by hand, the field and the
    // pick button, are disabled.
    form->Control<QCheckBox>(1463)->click();
    EXPECT_FALSE(depth->isEnabled());
    EXPECT_FALSE(form->Control<QPushButton>(1489)->isEnabled());
    dlg.SendMessage(WM_VORN_PLAYBACKPOSITION, 0, MsgL<WM_VORN_PLAYBACKPOSITION>(&ping));
    EXPECT_EQ(depth->text(), "12.00");
    // A ping without a towfish depth leaves the last good one on display, here 12.00. It neither
    // clears the field nor shows the missing value.
    ping.sensorValues.towfishDepth = NO_VALUE_D;
    dlg.SendMessage(WM_VORN_PLAYBACKPOSITION, 0, MsgL<WM_VORN_PLAYBACKPOSITION>(&ping));
    EXPECT_EQ(depth->text(), "12.00");
    EXPECT_EQ(dlg.SendMessage(WM_VORN_PLAYBACKPOSITION, 0, 0), 0);
}

TEST_F(LaybackTest, DepthPickSetsTheDepthOnlyWhilePicking)
{
    CLaybackDlg dlg;
    ASSERT_TRUE(dlg.Create(CLaybackDlg::IDD, nullptr));
    CLaybackForm* form = dlg.Form();
    QLineEdit* depth = form->Control<QLineEdit>(1239);
    CWorkingPing ping;
    ping.sensorValues.waterDepth = 30.0;
    // A pick that arrives while picking is off is turned down with false and leaves the field
    // alone, so the caller can tell that it was not used.
    EXPECT_FALSE(form->OnDepthPicked(7.4, &ping));
    EXPECT_EQ(depth->text(), "0.00");

    auto* pick = form->Control<QPushButton>(1489);
    pick->click();
    EXPECT_TRUE(form->IsPicking());
    EXPECT_TRUE(pick->isChecked());
    EXPECT_TRUE(form->TipText().contains("first surface return"));
    // One click on the button allows one pick: taking it ends picking and releases the button, so
    // each further pick below needs its own click.
    EXPECT_TRUE(form->OnDepthPicked(7.4, &ping));
    EXPECT_EQ(depth->text(), "7.40");
    EXPECT_FALSE(form->IsPicking());
    EXPECT_FALSE(pick->isChecked());

    // Index 1 selects the bottom return, where the depth is the water depth less the pick: 30 -
    // 7.4 = 22.60.
    form->Control<QComboBox>(1439)->setCurrentIndex(1);
    pick->click();
    EXPECT_TRUE(form->TipText().contains("first bottom return"));
    EXPECT_TRUE(form->OnDepthPicked(7.4, &ping));
    EXPECT_EQ(depth->text(), "22.60");
    pick->click();
    ping.sensorValues.waterDepth = NO_VALUE_D;
    // The pick is taken even though no depth comes of it, hence true. The operator gets the box
    // and the field drops from 22.60 to 0.00.
    EXPECT_TRUE(form->OnDepthPicked(7.4, &ping));
    EXPECT_EQ(LastBox(), "No valid water depth available.");
    EXPECT_EQ(depth->text(), "0.00");

    // A second click ends picking without a pick.
    pick->click();
    pick->click();
    EXPECT_FALSE(form->IsPicking());
}

TEST_F(LaybackTest, CountLabelFollowsTheNoticesAndTheClose)
{
    frame.liveEvents = 4;
    CLaybackDlg dlg;
    ASSERT_TRUE(dlg.Create(CLaybackDlg::IDD, nullptr));
    EXPECT_EQ(dlg.CountLabel()->text(), "4 Total Events");
    // The label goes to 0 while the frame would still answer 4, so clearing does not rely on the
    // frame's count.
    EXPECT_EQ(dlg.SendMessage(WM_VORN_CLEARDATAMANAGER), 1);
    EXPECT_EQ(dlg.CountLabel()->text(), "0 Total Events");
    frame.liveEvents = 1;
    EXPECT_EQ(dlg.SendMessage(WM_VORN_LAYBACKEVENT_CHANGED, 0, 1), 1);
    EXPECT_EQ(dlg.CountLabel()->text(), "1 Total Events");
    // Without a main window there is no frame to give a count, and the same notice that was
    // answered with 1 is now answered with 0.
    SetMainWindow(nullptr);
    EXPECT_EQ(dlg.SendMessage(WM_VORN_LAYBACKEVENT_CHANGED, 0, 1), 0);
}
