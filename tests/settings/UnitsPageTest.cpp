/*
 * Puts the units page into a property sheet next to a second page and checks its data both ways.
 * The frame's units appear in the combo boxes when the page is shown, and Apply carries the page's
 * edited copy back to the frame, which saves and relays it. The rig registers the frame as main
 * window and builds the sheet; the tests then pick entries and check the page, the settings file
 * and the relayed messages.
 */
#include "app/RouterFixture.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/VORNPropSheet.h"
#include "settings/UnitsPage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QComboBox>

namespace {

struct UnitsRig : RouterRig {
    CUnitsPage page;
    CSettingsPage other{104, "Survey Settings"};
    CVORNPropSheet sheet{"Settings"};

    UnitsRig()
    {
        // The page reaches the frame through the main window pointer, so it is set before the
        // sheet and its pages are created.
        SetMainWindow(&frame);
        sheet.AddPage(&other);
        sheet.AddPage(&page);
        sheet.Create();
    }
    // The frame belongs to the base class and is destroyed after this body has run, so the global
    // pointer is cleared while it is still valid.
    ~UnitsRig() { SetMainWindow(nullptr); }

    // A failed ASSERT returns from this helper only; the calling test carries on.
    void Show(CSettingsPage* p) { ASSERT_TRUE(sheet.SetActivePage(sheet.GetPageIndex(p))); }
    QString Shown(CUnitsPageModel::Box box) const { return page.GetBox(box)->currentText(); }
    // As the operator picks an entry.
    void Pick(CUnitsPageModel::Box box, const QString& text)
    {
        QComboBox* combo = page.GetBox(box);
        const int i = combo->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        // Qt signals an index change only when the index differs, so a test has to pick an entry
        // other than the one shown.
        combo->setCurrentIndex(i);
    }
};

TEST(UnitsPage, ShowsTheFramesUnitsAndListsUnitsAlphabetically)
{
    UnitsRig rig;
    rig.Show(&rig.page);
    EXPECT_EQ(rig.Shown(CUnitsPageModel::LENGTH), "feet");
    EXPECT_EQ(rig.Shown(CUnitsPageModel::DISTANCE), "miles");
    EXPECT_EQ(rig.Shown(CUnitsPageModel::DEPTH), "feet");
    EXPECT_EQ(rig.Shown(CUnitsPageModel::SPEED), "knots");
    EXPECT_EQ(rig.Shown(CUnitsPageModel::LOCATION_TYPE), "Lat/Long Decimal Minutes");
    EXPECT_EQ(rig.Shown(CUnitsPageModel::LOCATION_DIGITS), "4");
    EXPECT_EQ(rig.sheet.windowTitle(), "Measurement Units");

    QStringList velocity;
    for (int i = 0; i < rig.page.GetBox(CUnitsPageModel::SPEED)->count(); ++i)
        velocity << rig.page.GetBox(CUnitsPageModel::SPEED)->itemText(i);
    EXPECT_EQ(velocity, (QStringList{"feet per second", "kilometers per hour", "knots", "meters per second",
                                     "miles per hour"}));
    // Showing the frame's values is no edit: the copy is the frame's and Apply stays off.
    EXPECT_FALSE(rig.page.IsModified());
    EXPECT_EQ(rig.page.GetSettings().GetLengthDisplayUnit(), UNIT_FEET);
    EXPECT_EQ(rig.page.GetSettings().GetSpeedDisplayUnit(), UNIT_KNOTS);
}

// Apply sends the page's copy: the frame saves it to the settings file and relays it.
TEST(UnitsPage, ApplySavesAndRelaysTheChoice)
{
    UnitsRig rig;
    rig.Show(&rig.page);
    rig.Pick(CUnitsPageModel::DISTANCE, "nautical miles");
    EXPECT_TRUE(rig.page.IsModified());
    // Drops earlier messages so that the count below covers Apply alone.
    rig.sub.Clear();
    ASSERT_TRUE(rig.sheet.Apply());

    EXPECT_EQ(RegistryFileValue("", "Long Range Units"), "dword:00000006");
    EXPECT_EQ(rig.router.UnitSettings().GetDistanceDisplayUnit(), UNIT_NAUTICAL_MILES);
    const auto got = rig.sub.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].msg, WM_VORN_SETUNITSETTINGS);
    const CUnitSettings* sent = MsgW<WM_VORN_SETUNITSETTINGS>(got[0].w);
    EXPECT_EQ(sent->GetDistanceDisplayUnit(), UNIT_NAUTICAL_MILES);
    EXPECT_EQ(sent->GetDepthDisplayUnit(), UNIT_FEET);  // the rest as the frame had it
    EXPECT_EQ(sent->GetLocationDigits(), 4);
}

TEST(UnitsPage, LeavingWithoutApplyShowsTheFramesValuesAgain)
{
    UnitsRig rig;
    rig.Show(&rig.page);
    // Without Apply the edit stays in the page, and the frame still holds feet.
    rig.Pick(CUnitsPageModel::DEPTH, "meters");
    rig.Show(&rig.other);
    rig.Show(&rig.page);
    EXPECT_EQ(rig.Shown(CUnitsPageModel::DEPTH), "feet");
    EXPECT_EQ(rig.page.GetSettings().GetDepthDisplayUnit(), UNIT_FEET);
}

TEST(UnitsPage, WithoutAMainWindowNothingIsSentAndTheOperatorIsTold)
{
    UnitsRig rig;
    rig.Show(&rig.page);
    SetMainWindow(nullptr);
    testsupport::Dialogs().Clear();
    rig.sub.Clear();
    rig.page.OnOK();
    EXPECT_TRUE(rig.sub.Messages().empty());
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Failed to retreive top level window! Failed to send settings.");
    // The mask leaves the button bits out, so only the icon is compared.
    EXPECT_EQ(testsupport::Dialogs().messages[0].type & platform::MB_ICONMASK, platform::MB_ICONEXCLAMATION);
}

} // namespace
