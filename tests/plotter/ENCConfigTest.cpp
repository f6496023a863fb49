// The chart configuration dialog: depths shown and read in the depth unit, flags, Cancel.
#include "plotter/charts/ENCConfig.h"

#include "data/UnitConverter.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// Drives the chart configuration dialog through its widgets, without user input. Settings in
// metres and a depth unit go in before the dialog is shown, the fields are edited, and GetSettings
// reads the outcome after OK or Cancel. Feet supplies a unit that differs from the stored one, so
// a missed conversion in either direction shows up.
CUnitSettings Feet()
{
    CUnitSettings units;
    units.SetDepthDisplayUnit(UNIT_FEET);
    return units;
}

} // namespace

TEST(ENCConfig, ShowsDepthsInTheDepthUnitAndReadsThemBackInMetres)
{
    CPlotterSettings settings;
    settings.ShowOtherText = true;
    const CUnitSettings units = Feet();
    CENCConfig dlg;
    dlg.SetSettings(&settings);
    dlg.SetUnitSettings(&units);
    dlg.show();
    EXPECT_EQ(dlg.SafetyDepthEdit()->text(), "16.40");
    EXPECT_EQ(dlg.DeepContourEdit()->text(), "98.42");
    EXPECT_EQ(dlg.DepthUnitLabel()->text().toStdString(), units.GetDepthUnitName(false));
    EXPECT_TRUE(dlg.OtherTextCheck()->isChecked());
    EXPECT_TRUE(dlg.SoundingsCheck()->isChecked());

    dlg.SafetyDepthEdit()->setText("10");
    // Text that is empty or not a number is read as a depth of 0; it neither blocks OK nor keeps
    // the old value.
    dlg.ShallowContourEdit()->setText("");
    dlg.SafetyContourEdit()->setText("deep");
    dlg.SoundingsCheck()->setChecked(false);
    dlg.OnOK();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    CPlotterSettings out;
    dlg.GetSettings(&out);
    // The typed 10 is in feet, so about 3.05 m must come back.
    EXPECT_DOUBLE_EQ(out.SafetyDepth, units.DepthFromDisplay(10.0));
    EXPECT_EQ(out.ShallowContour, 0.0);
    EXPECT_EQ(out.SafetyContour, 0.0);
    // unchanged entries come back as shown: two decimals in feet
    EXPECT_DOUBLE_EQ(out.DeepContour, units.DepthFromDisplay(98.42));
    EXPECT_FALSE(out.ShowDepthSoundings);
    EXPECT_TRUE(out.ShowOtherText);
    EXPECT_EQ(out.Range, settings.Range) << "fields the dialog does not show pass through";
}

TEST(ENCConfig, CancelLeavesTheSettingsAsTheyWere)
{
    CPlotterSettings settings;
    settings.SafetyDepth = 7.5;
    settings.ChartFolder = "/charts";
    CUnitSettings metres;
    metres.SetDepthDisplayUnit(UNIT_METERS);
    CENCConfig dlg;
    dlg.SetSettings(&settings);
    // A null pointer is ignored: the settings given just before still fill the dialog, as the 7.50
    // below shows.
    dlg.SetSettings(nullptr);
    dlg.SetUnitSettings(&metres);
    dlg.show();
    EXPECT_EQ(dlg.SafetyDepthEdit()->text(), "7.50");
    dlg.SafetyDepthEdit()->setText("1");
    dlg.AidsCheck()->setChecked(false);
    dlg.reject();
    CPlotterSettings out;
    // A value the dialog never held, so the 7.5 below can come from nowhere but GetSettings.
    out.SafetyDepth = -1;
    dlg.GetSettings(&out);
    // After reject the edits are dropped and GetSettings hands back what SetSettings was given,
    // including the folder.
    EXPECT_EQ(out.SafetyDepth, 7.5);
    EXPECT_TRUE(out.ShowLights);
    EXPECT_EQ(out.ChartFolder, "/charts");
}
