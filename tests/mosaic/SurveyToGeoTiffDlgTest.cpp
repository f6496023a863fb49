// "Survey to GeoTIFF" on the offscreen platform: it lists the open file, writes the mosaic the
// controls ask for and says so, refuses a resolution that is no number, and its Cancel stops
// a write under way with nothing left under the name; its choices are kept for next time.
#include "support/SceneGenerator.h"

#include "mosaic/SurveyToGeoTiffDlg.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::Dialogs;

TEST(SurveyToGeoTiffDlg, WritesRefusesAndCancels)
{
    scene::CScene s;
    s.lines.push_back({52.0, 4.0, 135, 2.5, 40});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "SCENE.sds"));
    const fs::path out = dir.path() / "m.tif";

    {
        CSurveyToGeoTIFFDlg dlg(nullptr, &dm);
        ASSERT_TRUE(dlg.OnInitDialog());
        ASSERT_EQ(dlg.Files()->count(), 1);
        EXPECT_EQ(dlg.Files()->item(0)->text().toStdString(), "SCENE.sds");
        EXPECT_EQ(dlg.Output()->text().toStdString(), (dir.path() / "SCENE_mosaic.tif").string());
        dlg.Output()->setText(QString::fromStdString(out.string()));
        dlg.Automatic()->setChecked(false);

        dlg.Resolution()->setText("0,2");
        Dialogs().Clear();
        dlg.WriteButton()->click();
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text, "The resolution must be a number of metres per pixel above 0.");
        EXPECT_FALSE(fs::exists(out));

        // Cancel while writing: pressed from the event loop the progress lets run.
        dlg.Resolution()->setText("0.05");
        Dialogs().Clear();
        QTimer::singleShot(0, dlg.CancelButton(), [&dlg] { dlg.CancelButton()->click(); });
        dlg.WriteButton()->click();
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text, CSurveyToGeoTIFF::kCancelled);
        EXPECT_TRUE(dlg.GetLastResult().cancelled);
        EXPECT_FALSE(fs::exists(out));
        EXPECT_TRUE(dlg.isEnabled());

        dlg.Resolution()->setText("0.2");
        dlg.Overlap()->setCurrentIndex(1);
        Dialogs().Clear();
        dlg.WriteButton()->click();
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text, "Successfully generated the GeoTIFF mosaic.");
        EXPECT_TRUE(dlg.GetLastResult().written);
        EXPECT_DOUBLE_EQ(dlg.GetLastResult().resolution, 0.2);
        EXPECT_EQ(dlg.Progress()->value(), dlg.Progress()->maximum());
        EXPECT_TRUE(fs::exists(out));
    }
    // The next time it opens with the choices made.
    CSurveyToGeoTIFFDlg again(nullptr, &dm);
    ASSERT_TRUE(again.OnInitDialog());
    EXPECT_FALSE(again.Automatic()->isChecked());
    EXPECT_EQ(again.Resolution()->text().toStdString(), "0.2");
    EXPECT_EQ(again.Overlap()->currentIndex(), 1);
}
