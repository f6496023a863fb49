// Charts in the plotter: the view drawing the S-57 test cells behind its overlays, and the
// chart choices of the settings page.
#include "PlotterFixture.h"

#include "plotter/PlotterPage.h"
#include "plotter/PlotterView.h"
#include "plotter/charts/ENCConfig.h"
#include "plotter/charts/EncxPlotter.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

using plottertest::CMainStub;

namespace {

// The chart folder setting is a string, unlike the path used in the layer's own tests.
std::string Charts() { return testsupport::TestData("s57").string(); }

constexpr double LAND_LAT = -32.47998, LAND_LON = 60.92578;   // harbour cell, land
constexpr double DEEP_LAT = -32.43816, DEEP_LON = 61.07378;   // 200 m depth area

// A 400 x 300 view on the standard chart of the test cells, 3000 m high.
struct ChartView {
    // Declared before the view, so the settings exist when the view is built and are still there
    // while it is destroyed.
    CMainStub main;
    CPlotterView view;
    ChartView(double lat, double lon)
    {
        // The factory has to be in place before the view is created and asks for a chart surface.
        InstallChartPlotters();
        main.plotter.PlotterChart = 2;
        // The settings are filled in before Create, so the view starts on the test cells and needs
        // no second round of settings.
        main.plotter.ChartFolder = Charts();
        main.plotter.SetCenter(CLocation(lat, lon));
        main.plotter.Range = 3000.0;
        // Grid, labels and bearing line are off because At reads the composed picture, and a line
        // crossing the probed pixel would hide the chart colour.
        main.plotter.DrawLatLongGrid = false;
        main.plotter.DrawLatLongLabels = false;
        main.plotter.DrawMapBearingLine = false;
        main.plotter.AutoCenter = false;
        view.Create();
        view.resize(400, 300);
        view.show();
        // The new size reaches the model through the event loop, so the loop has to run until it
        // arrives, for two seconds at most. Applying the settings afterwards makes the range count
        // for the final height: 3000 m over 300 pixels is 10 m for a pixel.
        testsupport::WaitUntil([&] { return view.Model().GetClientRect().width() == 400; }, 2000);
        view.Model().ApplySettings();
    }
    // The factory is shared by the whole program, so it is taken out again and later tests start
    // without it.
    ~ChartView() { SetChartPlotterFactory(nullptr); }
    // Composes the view anew at each call, overlays included, and reads the pixel the model gives
    // for the position. The position has to lie inside the view.
    QColor At(double lat, double lon)
    {
        QPoint p;
        view.Model().LocationToPixel(&p, lat, lon);
        return view.Compose().pixelColor(p);
    }
    // Null when the view has no surface or one of another kind, so tests check it before they use
    // it.
    CEncxPlotter* Surface() { return dynamic_cast<CEncxPlotter*>(view.Model().GetSurface()); }
    // Hands the settings over as the main program's message does, with a pointer in WPARAM. The
    // model is called directly and nothing is posted, so the local copy is still alive while the
    // message is handled.
    void Apply(const CPlotterSettings& s)
    {
        LRESULT r = 0;
        CPlotterSettings copy = s;
        view.Model().OnMessage(WM_VORN_SETPLOTTERSETTINGS, reinterpret_cast<WPARAM>(&copy), 0, &r);
    }
};

} // namespace

TEST(ChartPlotterView, DrawsTheChartsBehindTheTrackAtTheRangeSet)
{
    ChartView f(LAND_LAT, LAND_LON);
    ASSERT_NE(f.Surface(), nullptr);
    EXPECT_EQ(f.At(LAND_LAT, LAND_LON), CChartLayer::LandColour());
    EXPECT_NEAR(f.Surface()->GetRange(), 3000.0, 30.0);
    // Counted after the first picture. The next two compositions must not raise it, even with the
    // chart marked dirty between them.
    const int renders = f.Surface()->GetChartRenders();
    f.view.Compose();
    // the view's second look at its settings marks the chart for drawing; nothing changed
    f.view.Model().SetChartDirty(true);
    f.view.Compose();
    EXPECT_EQ(f.Surface()->GetChartRenders(), renders) << "an unchanged view does not draw the chart again";

    CPlotterSettings s = f.main.plotter;
    s.SetCenter(CLocation(DEEP_LAT, DEEP_LON));
    // Twice the range on the same 300 pixels makes 20 m for a pixel. The 60 m allowed below are
    // one percent, or three pixels.
    s.Range = 6000.0;
    f.Apply(s);
    EXPECT_EQ(f.At(DEEP_LAT, DEEP_LON), CChartLayer::DeepWaterColour());
    EXPECT_NEAR(f.Surface()->GetRange(), 6000.0, 60.0);
    EXPECT_GT(f.Surface()->GetChartRenders(), renders);

    // Options from the settings reach the chart: a deep contour below the area shades it.
    s.DeepContour = 500.0;
    // Centre and range stay the same here, so a chart kept from the last drawing would still show
    // the old colour. The changed option has to cause a new drawing by itself.
    f.Apply(s);
    EXPECT_NE(f.At(DEEP_LAT, DEEP_LON), CChartLayer::DeepWaterColour());
}

TEST(ChartPlotterView, AChartFolderWithoutCellsLeavesAWhiteSheetAndTheViewWorking)
{
    // Declared before the view, so the folder is removed only after the view that uses it is gone.
    testsupport::TempDir empty;
    ChartView f(LAND_LAT, LAND_LON);
    CPlotterSettings s = f.main.plotter;
    s.ChartFolder = empty.path().string();
    f.Apply(s);
    EXPECT_EQ(f.At(LAND_LAT, LAND_LON), QColor(Qt::white));
    EXPECT_TRUE(f.view.Model().IsChartDirty()) << "the failed draw is tried again at the next paint";
    QPoint p;
    // Positions are still turned into pixels without a chart: the centre falls on the middle of
    // the 400 by 300 view.
    EXPECT_TRUE(f.view.Model().LocationToPixel(&p, LAND_LAT, LAND_LON));
    EXPECT_EQ(p, QPoint(200, 150));
}

TEST(ChartPlotterPage, ChartFolderIsShownBrowsedAndCheckedOnApply)
{
    CMainStub main;
    main.plotter.PlotterChart = 2;
    main.plotter.ChartFolder = Charts();
    main.plotter.SetCenter(CLocation(LAND_LAT, LAND_LON));
    main.plotter.Range = 3000.0;
    CPlotterPage page;
    // Activating the page loads the settings from the main stub, so they have to be set before
    // this.
    page.OnSetActive();
    EXPECT_EQ(page.ChartFolderEdit()->text().toStdString(), Charts());

    testsupport::TempDir empty;
    // The record of dialogs is shared between tests. It is emptied, and the answer queued, before
    // the click that opens the folder dialog.
    testsupport::Dialogs().Clear();
    testsupport::Dialogs().fileAnswers.push_back({empty.path().string()});
    page.findChild<QPushButton*>("ChartFolderBrowse")->click();
    EXPECT_EQ(page.ChartFolderEdit()->text().toStdString(), empty.path().string());

    // A folder without cells is said once, and applied all the same.
    EXPECT_TRUE(page.OnApply());
    // Asserted rather than expected, because the next line reads the first message.
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_NE(testsupport::Dialogs().messages[0].text.find("holds no chart cells"), std::string::npos);
    EXPECT_EQ(page.GetSettings().ChartFolder, empty.path().string());
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(testsupport::Dialogs().messages.size(), 1u) << "an unchanged folder is not checked again";
}

TEST(ChartPlotterPage, UpdatesNotAppliedAreListedOnApplyAndByTheChartCheck)
{
    // a cell with its update numbered 2: the reader drops it without a word
    testsupport::TempDir tmp;
    std::filesystem::copy_file(std::filesystem::path(Charts()) / "AA400008.000", tmp / "AA400008.000");
    // Saving the first update under the number 2 leaves update 1 missing, which is the gap the
    // message has to name.
    std::filesystem::copy_file(std::filesystem::path(Charts()) / "AA400008.001", tmp / "AA400008.002");
    // The same sentence is looked for in the page's message and in the output of the check
    // program, so the two cannot drift apart in wording.
    const std::string said = "AA400008.002: update 2 of AA400008.000 not applied: update 1 before it is missing";

    CMainStub main;
    main.plotter.PlotterChart = 2;
    main.plotter.ChartFolder = Charts();
    main.plotter.SetCenter(CLocation(LAND_LAT, LAND_LON));
    main.plotter.Range = 3000.0;
    CPlotterPage page;
    page.OnSetActive();
    page.ChartFolderEdit()->setText(QString::fromStdString(tmp.path().string()));
    testsupport::Dialogs().Clear();
    EXPECT_TRUE(page.OnApply());
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    const std::string& text = testsupport::Dialogs().messages[0].text;
    // rfind with position 0 can match at the start and nowhere else, so this checks how the
    // message begins.
    EXPECT_EQ(text.rfind("Some charts cannot be drawn:\n", 0), 0u) << text;
    EXPECT_NE(text.find(said), std::string::npos) << text;

    const testsupport::ChildOutcome check = testsupport::RunChildProgram(ONDRELL_CHART_CHECK, {tmp.path().string()});
    ASSERT_TRUE(check.ended);
    EXPECT_EQ(check.exitCode, 3) << "a problem printed is a problem reported";
    const std::string& out = check.out;
    EXPECT_NE(out.find("problem: " + said + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("cell AA400008.000: usage band 4, update 0, updates not applied: 2,"), std::string::npos) << out;
}

TEST(ChartCheck, ExitStatusSaysWhetherEverythingWasRead)
{
    testsupport::TempDir badAmongGood, empty;
    std::filesystem::copy_file(std::filesystem::path(Charts()) / "AA400008.000", badAmongGood / "AA400008.000");
    testsupport::WriteFile(badAmongGood / "AA499999.000", "not an ISO 8211 file at all");
    // Status 0 means everything was read, 3 that some of it was read with problems, and 1 that the
    // folder gave no cell.
    const struct {
        std::string folder;
        int status;
    } cases[] = {{Charts(), 0}, {badAmongGood.path().string(), 3}, {empty.path().string(), 1}};
    for (const auto& c : cases) {
        const testsupport::ChildOutcome check = testsupport::RunChildProgram(ONDRELL_CHART_CHECK, {c.folder});
        ASSERT_TRUE(check.ended);
        const std::string& out = check.out;
        EXPECT_EQ(check.exitCode, c.status) << c.folder << "\n" << out;
        if (c.status != 1) {
            // A problem line has to be there with status 3 and must not be there with status 0.
            EXPECT_EQ(out.find("problem: ") != std::string::npos, c.status == 3) << out;
        }
    }
}

TEST(ChartPlotterPage, ANewChartFolderIsReadOnceOnApplyByTheCheckAndThePlotter)
{
    testsupport::TempDir tmp;
    std::filesystem::copy_file(std::filesystem::path(Charts()) / "AA400008.000", tmp / "AA400008.000");
    std::filesystem::copy_file(std::filesystem::path(Charts()) / "AA400008.001", tmp / "AA400008.002");
    ChartView f(LAND_LAT, LAND_LON);
    // Makes the view the receiver of what the page applies, so one OnApply goes through both the
    // page's check and the plotter.
    f.main.subscriber = &f.view;
    CPlotterPage page;
    page.OnSetActive();
    // The slash at the end shows that the folder is kept as typed and that this spelling does not
    // cause a second reading.
    page.ChartFolderEdit()->setText(QString::fromStdString(tmp.path().string() + "/"));
    testsupport::Dialogs().Clear();

    // The counter runs on for the whole program, and the view above has already read its first
    // folder, so only the difference counts.
    const int before = CChartLayer::FolderReads();
    EXPECT_TRUE(page.OnApply());
    EXPECT_EQ(CChartLayer::FolderReads() - before, 1) << "the check and the plotter read the folder once";
    ASSERT_NE(f.Surface(), nullptr);
    EXPECT_EQ(f.Surface()->GetChartFolder().string(), tmp.path().string() + "/");
    ASSERT_EQ(f.Surface()->GetLayer().Cells().size(), 1u);
    EXPECT_EQ(f.Surface()->GetLayer().Cells()[0].updatesNotApplied, std::vector<int>{2});
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    // Everything the plotter knows of the folder's problems has to be in the message the user saw,
    // as both come from the same reading.
    for (const std::string& problem : f.Surface()->GetChartProblems())
        EXPECT_NE(testsupport::Dialogs().messages[0].text.find(problem), std::string::npos) << problem;

    // Nothing is kept past the Apply: the folder read later is read again, as it is then.
    std::filesystem::remove(tmp / "AA400008.002");
    CChartLayer later;
    ASSERT_TRUE(later.Open(tmp.path()));
    // Two since the count began: one for the Apply and one for this layer.
    EXPECT_EQ(CChartLayer::FolderReads() - before, 2);
    EXPECT_TRUE(later.OpenProblems().empty());
}

TEST(ChartPlotterPage, ConfigureRunsTheChartConfigurationDialog)
{
    CMainStub main;
    main.plotter.PlotterChart = 1;
    // In metres the number shown in the dialog and the number stored are the same, so 12.5 typed
    // comes back as 12.5.
    main.units.SetDepthDisplayUnit(UNIT_METERS);
    CPlotterPage page;
    page.OnSetActive();
    InstallChartConfigDialog();
    // Queued before OnConfigure, which does not return while the dialog is open. The dialog's own
    // event loop runs this, and OnOK then closes the dialog and lets the test go on.
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CENCConfig*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        EXPECT_EQ(dlg->SafetyDepthEdit()->text(), "5.00");
        dlg->SafetyDepthEdit()->setText("12.5");
        dlg->OnOK();
    });
    page.OnConfigure();
    EXPECT_EQ(page.GetSettings().SafetyDepth, 12.5);
    // The runner is static and would stay for later tests, so it is taken out here.
    CPlotterPage::SetChartConfigRunner(nullptr);
}
