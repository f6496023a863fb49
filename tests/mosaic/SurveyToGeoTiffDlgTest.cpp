// "Survey to GeoTIFF" on the offscreen platform: it lists the open file, writes the mosaic the
// controls ask for and says so, refuses a resolution that is no number, and its Cancel stops
// a write under way with nothing left under the name; its choices are kept for next time.
#include "support/SceneGenerator.h"
#include "support/SeabedBlocks.h"

#include "formats/XtfWriter.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "mosaic/SurveyToGeoTiffDlg.h"
#include "platform/MessageBox.h"
#include "recording/Survey.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using testsupport::Dialogs;

namespace {

// A data file of one line of pings, open for playback, with the mosaic's name beside it.
struct PlayedLine {
    testsupport::TempDir dir;
    CDataManager dm;
    fs::path out = dir.path() / "m.tif";
    bool opened;
    explicit PlayedLine(double seconds)
    {
        scene::CScene s;
        s.lines.push_back({52.0, 4.0, 135, 2.5, seconds});
        opened = s.Open(dm, dir.path() / "SCENE.sds");
    }
};

} // namespace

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

// An existing file is replaced only when the operator says so; a file of the open survey never.
TEST(SurveyToGeoTiffDlg, AsksBeforeReplacingAndRefusesTheOpenSurveysFiles)
{
    {
        PlayedLine played(20);
        ASSERT_TRUE(played.opened);
        const fs::path& dir = played.dir.path();
        const fs::path& out = played.out;
        testsupport::WriteFile(out, "earlier");
        CSurveyToGeoTIFFDlg dlg(nullptr, &played.dm);
        ASSERT_TRUE(dlg.OnInitDialog());
        dlg.Output()->setText(QString::fromStdString(out.string()));

        Dialogs().Clear();
        Dialogs().answers = {platform::IDNO};
        dlg.WriteButton()->click();
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text, "\"" + out.string() + "\" already exists.\nDo you want to replace it?");
        EXPECT_EQ(testsupport::ReadFile(out), "earlier");

        Dialogs().Clear();
        Dialogs().answers = {platform::IDYES};
        dlg.WriteButton()->click();
        ASSERT_EQ(Dialogs().messages.size(), 2u);
        EXPECT_EQ(Dialogs().messages[1].text, "Successfully generated the GeoTIFF mosaic.");
        EXPECT_NE(testsupport::ReadFile(out), "earlier");

        // The data file played.
        Dialogs().Clear();
        dlg.Output()->setText(QString::fromStdString((dir / "SCENE.sds").string()));
        const std::string data = testsupport::ReadFile(dir / "SCENE.sds");
        dlg.WriteButton()->click();
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_NE(Dialogs().messages[0].text.find("is the data file being played: the mosaic may not replace it"),
                  std::string::npos)
            << Dialogs().messages[0].text;
        EXPECT_EQ(testsupport::ReadFile(dir / "SCENE.sds"), data);
    }

    testsupport::TempDir dir;
    CDataManager dm;
    CSurvey record;
    record.SetName("S1");
    record.SetFolder(dir.path().string());
    ASSERT_TRUE(dm.NewSurvey(record));
    CSurvey survey;
    ASSERT_TRUE(dm.CopySurvey(&survey));
    // The recorder's keeper writes the document again once its first file is under way: the
    // files are compared from then on.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         testsupport::ReadFile(survey.GetDocumentPath()).find("<status>current</status>") == std::string::npos &&
         std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const struct {
        fs::path path;
        const char* what;
    } cases[] = {{survey.GetDocumentPath(), "the open survey's document"},
                 {survey.GetDataFilePath(0), "a data file of the open survey"},
                 {dir.path() / survey.GetMarkerFile(), "the open survey's marker file"},
                 {dir.path() / survey.GetPlanFileName(), "the open survey's plan"},
                 {dir.path() / survey.GetLineEventsFileName(), "the open survey's line events"}};
    // The plan and the line events are written once a plan is kept: stand-ins of them here.
    for (const fs::path& kept : {dir.path() / survey.GetPlanFileName(), dir.path() / survey.GetLineEventsFileName()})
        testsupport::WriteFile(kept, "kept");
    CSurveyToGeoTIFFDlg dlg(nullptr, &dm);
    ASSERT_TRUE(dlg.OnInitDialog());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        ASSERT_TRUE(fs::exists(c.path));
        const std::string before = testsupport::ReadFile(c.path);
        // Named another way: the same file.
        dlg.Output()->setText(QString::fromStdString((c.path.parent_path() / "." / c.path.filename()).string()));
        Dialogs().Clear();
        Dialogs().answers = {platform::IDYES};
        dlg.WriteButton()->click();
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_NE(Dialogs().messages[0].text.find(std::string("is ") + c.what + ": the mosaic may not"),
                  std::string::npos)
            << Dialogs().messages[0].text;
        EXPECT_EQ(testsupport::ReadFile(c.path), before);
    }
}

// The writing runs off the interface thread: while it is held in the file's phase, the
// interface thread's timers fire, the bar moves and the other inputs are disabled; Cancel
// pressed then stops it, and nothing is left under the name.
TEST(SurveyToGeoTiffDlg, StaysLiveWhileWritingAndCancelsInTheFilePhase)
{
    PlayedLine played(40);
    ASSERT_TRUE(played.opened);
    const fs::path& out = played.out;
    CSurveyToGeoTIFFDlg dlg(nullptr, &played.dm);
    ASSERT_TRUE(dlg.OnInitDialog());
    dlg.Output()->setText(QString::fromStdString(out.string()));
    dlg.Automatic()->setChecked(false);
    // Fine enough for a file of some MB, told in runs of one.
    dlg.Resolution()->setText("0.01");
    // The samples as the view levels them, so that the file is some MB and not a flat one.
    dlg.Brightness()->setCurrentIndex(1);

    // Painting is the first 70 of the bar, the tiles' reading the next 25.5; the file the rest.
    constexpr double kFilePhase = 0.7 + 0.3 * 0.85;
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false;
    dlg.SetProgressHook([&](double done) {
        if (done <= kFilePhase || done >= 1)
            return;
        std::unique_lock<std::mutex> guard(lock);
        if (held)
            return;
        held = true;
        changed.notify_all();
        // Bounded, so that a window that never runs its timer fails rather than hangs.
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return released; });
    });
    int ticks = 0, shown = 0;
    bool inputsDisabled = false;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        std::lock_guard<std::mutex> guard(lock);
        if (!held || released)
            return;
        shown = dlg.Progress()->value();
        inputsDisabled = !dlg.WriteButton()->isEnabled() && !dlg.Output()->isEnabled() &&
                         !dlg.Files()->isEnabled() && dlg.CancelButton()->isEnabled();
        dlg.CancelButton()->click();
        released = true;
        changed.notify_all();
    });
    timer.start(5);
    Dialogs().Clear();
    dlg.WriteButton()->click();
    timer.stop();
    EXPECT_TRUE(released);
    EXPECT_GT(ticks, 0);
    EXPECT_GT(shown, 700);
    EXPECT_TRUE(inputsDisabled);
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, CSurveyToGeoTIFF::kCancelled);
    EXPECT_TRUE(dlg.GetLastResult().cancelled);
    EXPECT_FALSE(fs::exists(out));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(played.dir.path()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"SCENE.sds"});
    EXPECT_TRUE(dlg.WriteButton()->isEnabled());
    // The choice the dialog kept goes back to a new operator's.
    CRegistryDword(RegistryPath("SurveyToGeoTIFF", "Brightness"), 0, true) = 0u;
}

// The dialog takes the sonar's pattern out unless told otherwise, and offers the better look;
// "As the image adjustment makes it" writes today's picture, and the choice is kept.
TEST(SurveyToGeoTiffDlg, NormalisesByDefaultAndPaintsAsTheImageAdjustmentMakesItWhenAsked)
{
    PlayedLine played(20);
    ASSERT_TRUE(played.opened);
    CDataManagerXTFSource source(&played.dm);
    MosaicOptions plain;
    plain.resolution = 0.2;
    plain.normalize = MosaicNormalize::None;
    const fs::path expected = played.dir.path() / "plain.tif";
    ASSERT_TRUE(CSurveyToGeoTIFF(source, plain).Write(expected.string()).written);
    {
        CSurveyToGeoTIFFDlg dlg(nullptr, &played.dm);
        ASSERT_TRUE(dlg.OnInitDialog());
        EXPECT_EQ(dlg.Overlap()->itemText(3).toStdString(), "Better look");
        EXPECT_EQ(dlg.Brightness()->currentIndex(), 0);
        MosaicOptions chosen;
        std::string why;
        ASSERT_TRUE(dlg.ReadOptions(&chosen, &why)) << why;
        EXPECT_EQ(chosen.normalize, MosaicNormalize::GrazingAngle);

        dlg.Output()->setText(QString::fromStdString(played.out.string()));
        dlg.Automatic()->setChecked(false);
        dlg.Resolution()->setText("0.2");
        dlg.Brightness()->setCurrentIndex(1);
        Dialogs().Clear();
        dlg.WriteButton()->click();
        ASSERT_TRUE(dlg.GetLastResult().written) << dlg.GetLastResult().error;
    }
    EXPECT_EQ(testsupport::ReadFile(played.out), testsupport::ReadFile(expected));
    CSurveyToGeoTIFFDlg again(nullptr, &played.dm);
    ASSERT_TRUE(again.OnInitDialog());
    EXPECT_EQ(again.Brightness()->currentIndex(), 1);    CRegistryDword(RegistryPath("SurveyToGeoTIFF", "Brightness"), 0, true) = 0u;
}

// Surveys added to the list are mosaicked with the open one: one picture of all their lines,
// each seabed one brightness across them.
TEST(SurveyToGeoTiffDlg, MosaicsTheSurveysAddedWithTheOpenOne)
{
    testsupport::TempDir dir;
    beamscene::CBeamScene first, second, whole;
    first.lines = second.lines = 2;
    second.firstLine = 2;
    second.referenceTime += 3600;
    const fs::path added = dir.path() / "B.sds";
    {
        CDataManager other;
        ASSERT_TRUE(second.Open(other, added));
        other.Close();
    }
    CDataManager dm;
    ASSERT_TRUE(first.Open(dm, dir.path() / "A.sds"));
    const fs::path out = dir.path() / "both.tif", alone = dir.path() / "alone.tif";
    MosaicOptions options;
    options.resolution = 0.5;
    CDataManagerXTFSource source(&dm);
    ASSERT_TRUE(CSurveyToGeoTIFF(source, options).Write(alone.string()).written);

    CSurveyToGeoTIFFDlg dlg(nullptr, &dm);
    ASSERT_TRUE(dlg.OnInitDialog());
    Dialogs().Clear();
    // Chosen twice, listed once.
    Dialogs().fileAnswers.push_back({added.string()});
    Dialogs().fileAnswers.push_back({added.string()});
    dlg.AddSurveyButton()->click();
    dlg.AddSurveyButton()->click();
    ASSERT_EQ(Dialogs().fileRequests.size(), 2u);
    EXPECT_NE(Dialogs().fileRequests[0].filter.find("*.xvy"), std::string::npos);
    EXPECT_EQ(dlg.OtherSurveys(), std::vector<std::string>{added.string()});
    dlg.Output()->setText(QString::fromStdString(out.string()));
    dlg.Automatic()->setChecked(false);
    dlg.Resolution()->setText("0.5");
    dlg.Brightness()->setCurrentIndex(0);
    dlg.WriteButton()->click();
    ASSERT_TRUE(dlg.GetLastResult().written) << dlg.GetLastResult().error;

    const beamscene::Blocks one = beamscene::ReadBlocks(alone.string(), whole, 10.0);
    const beamscene::Blocks both = beamscene::ReadBlocks(out.string(), whole, 10.0);
    ASSERT_TRUE(one.read && both.read);
    // The added survey's lines cover ground the open one does not reach.
    EXPECT_GT(both.sand.size(), one.sand.size() + 40);
    EXPECT_LE(both.sandSpread(), 1.05);
    EXPECT_GT(both.patchMean(), 2.0 * both.sandMean());
}
