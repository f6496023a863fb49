// Export Targets in a real frame: the Event Window's selection reaches the dialog through the
// frame, a box asks before a file is replaced, the file holds the targets chosen, and Cancel
// is heard while it is written.
#include "EventWindowFixture.h"

#include "app/kit/MessageArgs.h"
#include "mosaic/ExportTargetsDlg.h"
#include "support/HeldCancel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <condition_variable>
#include <mutex>

using namespace eventtest;
using testsupport::Dialogs;

namespace {

class ExportTargetsDlgTest : public EventWindowTest {
protected:
    // A and B are targets, W a waypoint: ids 0 to 2.
    void OpenThree()
    {
        WriteMarkers({MakeMarker("A", times.pings[5], 5, 1), MakeMarker("B", times.pings[2], 2, 0),
                      MakeMarker("W", 0.0, -1, TMarker::TYPE_WAYPOINT)});
        Open(3, 0);
    }
    void Select(int id) { frame->SendMessage(WM_VORN_MARKERSELECTED, MsgW<WM_VORN_MARKERSELECTED>(id)); }
    CDataManager* Dm() { return &frame->SurveyDataManager(); }
};

} // namespace

TEST_F(ExportTargetsDlgTest, TheSelectionComesFromTheEventWindowThroughTheFrame)
{
    OpenThree();
    Select(1);
    CExportTargetsDlg dialog(nullptr, Dm());
    EXPECT_EQ(dialog.Selection(), std::vector<int>{1});
    EXPECT_TRUE(dialog.SelectedBox()->isEnabled());

    const fs::path out = dir / "chosen.csv";
    dialog.PathBox()->setText(QString::fromStdString((dir / "chosen").string()));
    dialog.SelectedBox()->setChecked(true);
    EXPECT_EQ(dialog.OutputPath(), out.string());
    ASSERT_TRUE(dialog.OnExport());
    const std::string csv = testsupport::ReadFile(out);
    EXPECT_NE(csv.find(",B,"), std::string::npos);
    EXPECT_EQ(csv.find(",A,"), std::string::npos);
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "1 target written to \"" + out.string() + "\".");

    // Without a selection the choice is every target; the waypoint is none.
    frame->SendMessage(WM_VORN_CLEARDATAMANAGER);
    Settle();
    CExportTargetsDlg none(nullptr, nullptr);
    EXPECT_TRUE(none.Selection().empty());
    EXPECT_FALSE(none.SelectedBox()->isEnabled());
}

TEST_F(ExportTargetsDlgTest, AnExistingFileIsReplacedOnlyWhenTheOperatorSaysSo)
{
    OpenThree();
    CExportTargetsDlg dialog(nullptr, Dm());
    dialog.FormatBox()->setCurrentIndex(3);   // GeoJSON, with its track files
    dialog.TrackBox()->setChecked(true);
    EXPECT_FALSE(dialog.FormulaBox()->isEnabled());
    // The swath goes with the formats that take layers, and only while it can be written.
    dialog.CoverageBox()->setChecked(true);
    EXPECT_TRUE(dialog.Options().coverage);
    dialog.FormatBox()->setCurrentIndex(0);
    EXPECT_FALSE(dialog.CoverageBox()->isEnabled());
    EXPECT_FALSE(dialog.Options().coverage);
    dialog.FormatBox()->setCurrentIndex(3);
    dialog.CoverageBox()->setChecked(false);
    const fs::path out = dir / "all.geojson";
    // Only a track file is there already: it too is asked about.
    testsupport::WriteFile(dir / "all_boat_track.geojson", "earlier");
    dialog.PathBox()->setText(QString::fromStdString(out.string()));

    Dialogs().answers.push_back(platform::IDNO);
    EXPECT_FALSE(dialog.OnExport());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(Dialogs().messages[0].text.find("all_boat_track.geojson\" already exists."), std::string::npos);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(testsupport::ReadFile(dir / "all_boat_track.geojson"), "earlier");

    Dialogs().Clear();
    Dialogs().answers.push_back(platform::IDYES);
    ASSERT_TRUE(dialog.OnExport());
    const std::string json = testsupport::ReadFile(out);
    EXPECT_NE(json.find("\"name\": \"A\""), std::string::npos);
    EXPECT_NE(json.find("\"name\": \"B\""), std::string::npos);
    EXPECT_EQ(json.find("\"name\": \"W\""), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(dir / "all_boat_track.geojson").find("LineString"), std::string::npos);
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_EQ(Dialogs().messages[1].text, "2 targets written to \"" + out.string() + "\".");
}

// The kept plan beside the survey is no file for targets: refused naming what it is, without
// the question whose Yes used to replace the plan with the target points.
TEST_F(ExportTargetsDlgTest, TheSurveysKeptPlanIsRefusedNamingWhatItIs)
{
    OpenThree();
    const fs::path plan = folder / "S1.plan.geojson";
    testsupport::WriteFile(plan, "the kept plan");
    CExportTargetsDlg dialog(nullptr, Dm());
    dialog.FormatBox()->setCurrentIndex(3);   // GeoJSON
    dialog.PathBox()->setText(QString::fromStdString(plan.string()));
    ASSERT_EQ(dialog.OutputPath(), plan.string());

    Dialogs().answers.push_back(platform::IDYES);
    EXPECT_FALSE(dialog.OnExport());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(Dialogs().messages[0].text.find("is the open survey's plan"), std::string::npos)
        << Dialogs().messages[0].text;
    EXPECT_EQ(Dialogs().messages[0].text.find("already exists"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(plan), "the kept plan");
}

TEST_F(ExportTargetsDlgTest, AFailureIsToldWithTheSystemsReason)
{
    OpenThree();
    CExportTargetsDlg dialog(nullptr, Dm());
    dialog.PathBox()->setText(QString::fromStdString((dir / "no such folder" / "t.csv").string()));
    EXPECT_FALSE(dialog.OnExport());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text.rfind("Failed to export the targets: ", 0), 0u);
    EXPECT_NE(Dialogs().messages[0].text.find("No such file or directory"), std::string::npos);
}

// Cancel pressed while the export is held at any point it asks whether to go on (each target
// read and written, each track line, each file before it lands): the window is live meanwhile,
// the export asks nothing more, and the files of an earlier export are as they were.
TEST_F(ExportTargetsDlgTest, CancelWhileWritingLeavesEarlierFilesAsTheyWere)
{
    OpenThree();
    CExportTargetsDlg dialog(nullptr, Dm());
    dialog.FormatBox()->setCurrentIndex(3);   // GeoJSON, with its track files
    dialog.TrackBox()->setChecked(true);

    // How often a whole export asks.
    int asks = 0, steps = 0;
    dialog.SetProgressHook([&](int, int count) {
        ++asks;
        steps = count;
    });
    dialog.PathBox()->setText(QString::fromStdString((dir / "once" / "all.geojson").string()));
    fs::create_directory(dir / "once");
    ASSERT_TRUE(dialog.OnExport());
    ASSERT_EQ(testsupport::FileNames(dir / "once").size(), 3u);
    ASSERT_GT(asks, 7);
    // Two targets and the waypoint read, two targets written, a line of each track.
    EXPECT_EQ(steps, 8);
    EXPECT_EQ(dialog.Progress()->maximum(), steps);
    EXPECT_EQ(dialog.Progress()->value(), steps);

    const fs::path folder = dir / "out";
    fs::create_directory(folder);
    const std::vector<std::string> names = {"all.geojson", "all_boat_track.geojson", "all_towfish_track.geojson"};
    for (const std::string& n : names)
        testsupport::WriteFile(folder / n, "earlier " + n);
    ASSERT_EQ(testsupport::FileNames(folder), names);
    dialog.PathBox()->setText(QString::fromStdString((folder / "all.geojson").string()));
    const QString close = dialog.CloseButton()->text();
    for (int hold = 1; hold <= asks; ++hold) {
        SCOPED_TRACE(hold);
        testsupport::HeldCancel held(
            hold,
            [&] {
                return !dialog.ExportButton()->isEnabled() && !dialog.PathBox()->isEnabled() &&
                       dialog.CloseButton()->isEnabled() && dialog.CloseButton()->text() == "Cancel";
            },
            [&] { dialog.CloseButton()->click(); });
        dialog.SetProgressHook([&](int, int) { held.Ask(); });
        Dialogs().Clear();
        Dialogs().answers = {platform::IDYES};
        held.Run([&] { EXPECT_FALSE(dialog.OnExport()); });
        EXPECT_TRUE(held.Released());
        EXPECT_TRUE(held.WasLive());
        EXPECT_EQ(held.AskedAfter(), 0);
        ASSERT_EQ(Dialogs().messages.size(), 2u);
        EXPECT_EQ(Dialogs().messages[1].text, CTargetExport::kCancelled);
        EXPECT_EQ(testsupport::FileNames(folder), names);
        for (const std::string& n : names)
            EXPECT_EQ(testsupport::ReadFile(folder / n), "earlier " + n);
        EXPECT_TRUE(dialog.ExportButton()->isEnabled());
        EXPECT_EQ(dialog.CloseButton()->text(), close);
    }
}
