// The image adjustment settings page of each waterfall view in a real settings sheet: it
// shows its own view's groups, sends the processing values as they change and the palette
// only on Apply, and filling its controls sends nothing.
#include "waterfall/ImageAdjustmentPage.h"

#include "app/kit/VORNPropSheet.h"
#include "waterfall/DisplayParms.h"
#include "waterfall/PaletteDisplayStatic.h"
#include "ViewFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QSlider>

#include <gtest/gtest.h>

#include <memory>

using viewtest::CMainStub;

namespace {

class ImageAdjustmentPageTest : public ::testing::Test {
protected:
    void SetUp() override { SetMainWindow(&main); }
    void TearDown() override { SetMainWindow(nullptr); }

    // Both views' pages in a sheet, the given one shown.
    void Open(int view)
    {
        for (int v = 0; v < 2; ++v) {
            pages[v] = std::make_unique<CImageAdjustmentPage>();
            pages[v]->SetWaterfallView(v);
        }
        sheet = std::make_unique<CVORNPropSheet>("Settings");
        sheet->AddPage(pages[0].get());
        sheet->AddPage(pages[1].get());
        ASSERT_TRUE(sheet->Create());
        ASSERT_TRUE(sheet->SetActivePage(view));
    }

    CMainStub main;
    std::unique_ptr<CImageAdjustmentPage> pages[2];
    std::unique_ptr<CVORNPropSheet> sheet;
};

} // namespace

TEST_F(ImageAdjustmentPageTest, ShowsItsViewsGroupsAndSendsNothingWhileFilling)
{
    main.adjust[1].ViewRawData = false;
    main.adjust[1].ManualTVG = false;
    main.adjust[1].ManualTVGOffset = -40;
    main.adjust[1].SubSampleType = 1;
    main.palette[1].PaletteIndex = 5;
    main.palette[1].InvertPalette = true;
    Open(1);
    CImageAdjustmentPage& page = *pages[1];
    EXPECT_EQ(page.GetTitle(), "Waterfall View 2::Image Adjustments");
    EXPECT_EQ(main.Count(WM_VORN_GETIMAGEADJUSTMENTSETTINGS2), 1);
    EXPECT_EQ(main.Count(WM_VORN_GETPALETTESETTINGS2), 1);
    EXPECT_EQ(main.Count(WM_VORN_SETIMAGEADJUSTMENTSETTINGS2) + main.Count(WM_VORN_SETPALETTESETTINGS2), 0);
    EXPECT_FALSE(page.IsModified());

    // The palettes in alphabetical order, the view's own selected by name.
    std::vector<std::string> names;
    std::string name;
    for (int i = 0; CDisplayParms::GetPaletteName(name, i); ++i)
        names.push_back(name);
    std::vector<std::string> listed;
    for (int r = 0; r < page.PaletteList()->count(); ++r)
        listed.push_back(page.PaletteList()->item(r)->text().toStdString());
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(listed, sorted);
    CDisplayParms::GetPaletteName(name, 5);
    EXPECT_EQ(page.PaletteList()->currentItem()->text().toStdString(), name);
    EXPECT_TRUE(page.InvertBox()->isChecked());
    EXPECT_TRUE(page.PaletteBar()->IsSecondView());
    EXPECT_TRUE(page.PaletteBar()->IsInverted());
    // "Average" sorts first and carries 1.
    EXPECT_EQ(page.SubSampleBox()->itemText(0), "Average");
    EXPECT_EQ(page.SubSampleBox()->currentData().toInt(), 1);
    EXPECT_EQ(page.Slider(2)->value(), -40);
    EXPECT_EQ(page.Slider(2)->minimum(), -100);
    EXPECT_EQ(page.SliderText(2)->text(), "-40");
    EXPECT_FALSE(page.Slider(0)->isEnabled());
}

TEST_F(ImageAdjustmentPageTest, ProcessingGoesAtOnceThePaletteOnApply)
{
    Open(0);
    CImageAdjustmentPage& page = *pages[0];
    page.ManualTvgBox()->click();
    EXPECT_TRUE(page.Slider(0)->isEnabled());
    ASSERT_EQ(main.Count(WM_VORN_SETIMAGEADJUSTMENTSETTINGS), 1);
    page.Slider(1)->setValue(70);   // as the operator's drag ends
    ASSERT_EQ(main.Count(WM_VORN_SETIMAGEADJUSTMENTSETTINGS), 2);
    const CImageAdjustmentSettings* sent =
        MsgW<WM_VORN_SETIMAGEADJUSTMENTSETTINGS>(main.Last(WM_VORN_SETIMAGEADJUSTMENTSETTINGS)->wParam);
    EXPECT_TRUE(sent->ManualTVG);
    EXPECT_EQ(sent->ManualTVGAbsorption, 70);
    EXPECT_EQ(page.SliderText(1)->text(), "70");
    EXPECT_TRUE(page.IsModified());
    EXPECT_EQ(main.Count(WM_VORN_SETIMAGEADJUSTMENTSETTINGS2), 0);

    // Turning Manual TVG off greys the sliders but keeps their values.
    page.ManualTvgBox()->click();
    EXPECT_FALSE(page.Slider(1)->isEnabled());
    EXPECT_EQ(page.Slider(1)->value(), 70);

    // Another palette: the page's bar at once, the view only on Apply.
    page.PaletteList()->setCurrentRow((page.PaletteList()->currentRow() + 1) % page.PaletteList()->count());
    const int chosen = page.PaletteList()->currentItem()->data(Qt::UserRole).toInt();
    EXPECT_EQ(main.Count(WM_VORN_SETPALETTESETTINGS), 0);
    EXPECT_EQ(page.PaletteBar()->GetSettings().PaletteIndex, chosen);
    ASSERT_TRUE(sheet->Apply());
    ASSERT_EQ(main.Count(WM_VORN_SETPALETTESETTINGS), 1);
    EXPECT_EQ(MsgW<WM_VORN_SETPALETTESETTINGS>(main.Last(WM_VORN_SETPALETTESETTINGS)->wParam)->PaletteIndex,
              chosen);
}
