// The alarms page: presets in the unit shown, limits held in metres, refused values.
#include "app/kit/Messages.h"
#include "settings/AlarmsPage.h"
#include "settings/UnitSettings.h"
#include "platform/Format.h"
#include "support/TestSupport.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Stands in for the main window and answers the request for unit settings with a pointer to its
// own member, so a unit changed by a test is what the page sees the next time it asks.
class UnitsFrame : public CWnd {
public:
    UnitsFrame() { CreateHandle(); }
    // Destroyed here rather than left to the base class, because this class's WindowProc and its
    // units are still in place at this point.
    ~UnitsFrame() override { DestroyHandle(); }
    CUnitSettings units;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_VORN_GETUNITSETTINGS)
            return reinterpret_cast<LRESULT>(&units);
        return CWnd::WindowProc(msg, wParam, lParam);
    }
};

// The six edits are, in order, depth warning, depth alarm, altitude warning, altitude alarm, roll
// alarm and pitch alarm. Depths and altitudes are converted between the display unit and metres;
// the angles are not.
class AlarmsPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::Dialogs().Clear();
        // Unit and main window are set before the page is activated, since the page asks the main
        // window for the unit when it fills its edits.
        frame.units.SetDepthDisplayUnit(UNIT_FEET);
        SetMainWindow(&frame);
        page.Activate();
    }
    // Withdraws the pointer before the fixture destroys the frame.
    void TearDown() override { SetMainWindow(nullptr); }
    void Type(const std::vector<const char*>& texts)
    {
        for (int i = 0; i < 6; ++i)
            page.Edit(i)->setText(texts[static_cast<std::size_t>(i)]);
    }
    std::string LastBox() const
    {
        const auto& m = testsupport::Dialogs().messages;
        return m.empty() ? "" : m.back().text;
    }

    UnitsFrame frame;
    struct Page : CAlarmsPage {
        void Activate()
        {
            OnInitDialog();
            OnSetActive();
        }
    } page;
};

} // namespace

TEST_F(AlarmsPageTest, PresetsShowInTheDepthUnitAndApplyInMetres)
{
    EXPECT_DOUBLE_EQ(page.GetDepthAlarm(), 250.0);  // metres from the start
    EXPECT_EQ(page.Edit(1)->text().toStdString(), platform::Format("%4.2f", frame.units.DepthToDisplay(250.0)));
    EXPECT_EQ(page.UnitLabel(0)->text(), "ft");
    // The edits can be typed into under the CUSTOM preset alone.
    EXPECT_FALSE(page.Edit(0)->isEnabled());
    ASSERT_TRUE(page.OnApply());
    // The tolerance covers the trip through the edit: the text has two decimals of a foot, so up
    // to 0.005 ft, about 0.0015 m, can be lost.
    EXPECT_NEAR(page.GetDepthAlarm(), 250.0, 0.01);

    page.PresetCombo()->setCurrentIndex(CAlarmsPage::ALARMS_OFF);
    ASSERT_TRUE(page.OnApply());
    EXPECT_EQ(page.GetDepthWarning(), 0.0);
    EXPECT_EQ(page.GetRollAlarm(), 0.0);

    page.PresetCombo()->setCurrentIndex(CAlarmsPage::CUSTOM);
    EXPECT_TRUE(page.Edit(0)->isEnabled());
    Type({"300", "400", "20", "10", "15", "12"});
    ASSERT_TRUE(page.OnApply());
    const double warning = frame.units.DepthFromDisplay(300.0);  // metres
    EXPECT_NEAR(warning, 91.44, 0.01);
    // Exact, unlike the preset above, because the typed 300 is converted once and not rounded for
    // display in between.
    EXPECT_DOUBLE_EQ(page.GetDepthWarning(), warning);
    EXPECT_DOUBLE_EQ(page.GetAltitudeAlarm(), frame.units.DepthFromDisplay(10.0));
    EXPECT_DOUBLE_EQ(page.GetRollAlarm(), 15.0);

    // Metres on the units page: activation leaves the edits and labels in feet, and what they
    // show is applied as feet; selecting the preset again shows the limits in metres.
    frame.units.SetDepthDisplayUnit(UNIT_METERS);
    page.OnSetActive();
    EXPECT_EQ(page.Edit(0)->text(), "300");
    EXPECT_EQ(page.UnitLabel(3)->text(), "ft");
    ASSERT_TRUE(page.OnApply());
    EXPECT_NEAR(page.GetDepthWarning(), warning, 0.005);
    // A combo box signals a change of index, not a repeated one, so CUSTOM has to be left and
    // selected again for the edits to be refilled.
    page.PresetCombo()->setCurrentIndex(CAlarmsPage::BARE_TOWFISH);
    page.PresetCombo()->setCurrentIndex(CAlarmsPage::CUSTOM);
    EXPECT_EQ(page.Edit(0)->text().toStdString(), platform::Format("%4.2f", warning));
    EXPECT_EQ(page.UnitLabel(3)->text(), "m");
    ASSERT_TRUE(page.OnApply());
    EXPECT_NEAR(page.GetDepthWarning(), warning, 0.005);  // as shown, to two decimals
}

// Values typed but not applied are still there when the operator comes back from another page.
TEST_F(AlarmsPageTest, ActivationKeepsWhatWasTyped)
{
    page.PresetCombo()->setCurrentIndex(CAlarmsPage::CUSTOM);
    Type({"310", "420", "25", "12", "16", "13"});
    page.OnSetActive();
    const char* typed[] = {"310", "420", "25", "12", "16", "13"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(page.Edit(i)->text().toStdString(), typed[i]) << i;
    EXPECT_TRUE(page.Edit(0)->isEnabled());
    ASSERT_TRUE(page.OnApply());
    // The typed feet survive into the applied limit, so activation kept the unit of the edits
    // along with their text.
    EXPECT_DOUBLE_EQ(page.GetDepthWarning(), frame.units.DepthFromDisplay(310.0));
    EXPECT_DOUBLE_EQ(page.GetPitchAlarm(), 13.0);
}

TEST_F(AlarmsPageTest, RefusedValuesKeepTheAppliedLimits)
{
    page.PresetCombo()->setCurrentIndex(CAlarmsPage::CUSTOM);
    struct Case {
        std::vector<const char*> texts;
        const char* line;
    };
    // The depth alarm may not be below its warning, while the altitude alarm may not be above its
    // warning. Range limits are reported in the display unit, hence a maximum of 32808 ft. Text
    // that is not a number, including an empty edit, is refused rather than read as 0.
    const Case cases[] = {
        {{"300", "250", "20", "10", "15", "12"}, "Depth Alarm  <  Depth Warning\r\n"},
        {{"300", "300", "10", "20", "15", "12"}, "Altitude Alarm  > Altitude Warning \r\n"},
        {{"300", "300", "20", "10", "95", "12"},
         "Out of range:  Roll  Alarm = 95.00deg  min = 0.00deg  max= 90.00deg \r\n"},
        {{"300", "300", "40000", "10", "15", "12"}, "Out of range:  Altitude Warning = 40000.00ft  min = 0.00ft  max= 32808.00ft \r\n"},
        {{"300", "abc", "20", "10", "15", "12"}, "Not a number: Depth Alarm = \"abc\" \r\n"},
        {{"300", "400", "20", "10", "", "12"}, "Not a number: Roll  Alarm = \"\" \r\n"},
    };
    // Nothing has been applied under CUSTOM yet, so this is the limit from the starting preset,
    // and it must outlast each refused case.
    const double before = page.GetDepthWarning();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Type(c.texts);
        EXPECT_FALSE(page.OnApply());
        // A result of 0 from rfind with position 0 means that the text starts with this heading.
        EXPECT_EQ(LastBox().rfind("Errors: \r\n", 0), 0u);
        EXPECT_NE(LastBox().find(c.line), std::string::npos) << LastBox();
        EXPECT_DOUBLE_EQ(page.GetDepthWarning(), before);
    }
    // Also the ends of the angle range: 90 and 0 are both accepted.
    Type({"300", "300", "10", "10", "90", "0"});  // equal values pass
    EXPECT_TRUE(page.OnApply());
    EXPECT_NEAR(page.GetDepthWarning(), 91.44, 0.01);
}
