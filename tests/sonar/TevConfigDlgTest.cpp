// The TEV advanced settings dialog on the offscreen platform: its lists, the round trip
// between controls and records, the two layouts and the altimeter range.
#include "sonar/TEVConfigDlg.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

// Looks a control up by its number, which the dialog uses as the Qt object name. The result is
// null when no child has that name or when it is of another class than W; callers that dereference
// it at once rely on the number being right.
template <class W>
W* Control(QWidget& dlg, int id)
{
    return dlg.findChild<W*>(QString::number(id));
}

TEST(TevConfigDlg, ListsAsTheOperatorSeesThem)
{
    CTEVConfigDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "TEV Advanced Settings");
    auto* adjust = Control<QComboBox>(dlg, 1697);
    ASSERT_NE(adjust, nullptr);
    EXPECT_EQ(adjust->count(), 81);
    EXPECT_EQ(adjust->itemText(0), "-200 kHz");
    EXPECT_EQ(Control<QComboBox>(dlg, 1687)->itemText(0), "100%");
    EXPECT_EQ(Control<QComboBox>(dlg, 1691)->itemData(99).toInt(), 1);
    EXPECT_EQ(Control<QComboBox>(dlg, 1685)->itemText(9), "256");
    EXPECT_EQ(Control<QComboBox>(dlg, 1688)->itemText(7), "200 kHz");
    auto* altimeter = Control<QComboBox>(dlg, 1439);
    ASSERT_EQ(altimeter->count(), 15);
    // Text order goes character by character, so an item's position says nothing about its
    // percentage. Look an item up by its data, not by an assumed index.
    EXPECT_EQ(altimeter->itemText(0), "10 %") << "sorted by text";
    EXPECT_EQ(altimeter->currentText(), "50 %");
}

TEST(TevConfigDlg, ControlsAndRecordsRoundTrip)
{
    CTEVConfigDlg dlg;
    dlg.SetAdvancedMode(true);
    CTEVChannelConfig port, stbd;
    port.FrequencyAdjust = -35;
    port.Mode = 1;
    port.Bandwidth = 175;
    port.Cycles = 125;
    port.DutyCycle = 29;
    port.ChirpUp = false;
    port.UseMaxPingRate = false;
    port.SecurityMode = true;
    stbd.TransmitEnable = false;
    stbd.UseFilter = false;
    stbd.AdaptiveChirp = false;
    // The two records differ in different fields, so a mix-up of the sides would show in the
    // comparisons below.
    dlg.SetControls(port, stbd);
    CTEVChannelConfig p2, s2;
    dlg.ReadControls(p2, s2);
    EXPECT_EQ(p2, port);
    // The two shared boxes are written to both channels.
    CTEVChannelConfig expectedStbd = stbd;
    // The starboard record comes back with the port record's values for these two fields, whatever
    // it held when it went in.
    expectedStbd.UseMaxPingRate = false;
    expectedStbd.SecurityMode = true;
    EXPECT_EQ(s2, expectedStbd);

    // A value no item carries leaves no selection, which reads as the first item.
    port.Bandwidth = 60;
    dlg.SetControls(port, stbd);
    // The index of -1 also proves that the 175 selected by the first round was cleared and did not
    // linger.
    EXPECT_EQ(Control<QComboBox>(dlg, 1683)->currentIndex(), -1);
    dlg.ReadControls(p2, s2);
    EXPECT_EQ(p2.Bandwidth, 25);
}

TEST(TevConfigDlg, BasicLayoutLocksTheChannels)
{
    CTEVConfigDlg dlg;
    // The window has to be shown first: a Qt child reports itself invisible as long as its parent
    // is hidden, whatever the layout.
    dlg.show();
    // Both modes run on the same dialog, so the second pass also proves that the locked controls
    // are released again.
    for (bool advanced : {false, true}) {
        SCOPED_TRACE(advanced);
        dlg.SetAdvancedMode(advanced);
        for (int id : {1686, 1684, 1683, 1685, 1687, 1697, 1689, 1688, 1690, 1691})
            EXPECT_EQ(Control<QComboBox>(dlg, id)->isEnabled(), advanced) << id;
        for (int id : {1694, 1695, 1699, 1710, 1693, 1696, 1702, 1712})
            EXPECT_EQ(Control<QCheckBox>(dlg, id)->isEnabled(), advanced) << id;
        EXPECT_EQ(Control<QCheckBox>(dlg, 14530)->isVisible(), advanced);
        EXPECT_EQ(Control<QGroupBox>(dlg, 1109)->isVisible(), advanced);
        // This box stays usable in both layouts.
        EXPECT_TRUE(Control<QCheckBox>(dlg, 1714)->isEnabled());
    }
    // The close box only hides it.
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
}

} // namespace
