// The survey lines inside the program: the Survey Lines window driven on a real frame with a
// recorded survey open, the lines in force through the frame's messages, and the plan kept
// beside the survey across Close, Open and Continue, a damaged plan file included.
#include "PlanTestSupport.h"
#include "app/FrameFixture.h"
#include "app/MainFrame.h"
#include "events/EventWindowFixture.h"
#include "app/kit/MessageArgs.h"
#include "plan/PlanFile.h"
#include "plan/SurveyLinesDlg.h"
#include "plan/SurveyLinesModel.h"
#include "platform/Format.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/SettingsReg.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plantest::Metres;
using plantest::Offset;
using testsupport::Dialogs;

namespace {

const PlanPoint kOrigin{52.0, 4.0};
constexpr int kPings = 20;

// "LAT, LON" a line: a rectangle 600 m east-west by 1,000 m north-south, its south-west
// corner at the origin.
std::string RectangleCorners()
{
    std::string text;
    for (auto [east, north] : {std::pair{0, 0}, {600, 0}, {600, 1000}, {0, 1000}}) {
        const PlanPoint p = Offset(kOrigin, east, north);
        text += platform::Format("%.9f, %.9f\n", p.lat, p.lon);
    }
    return text;
}

// A subscriber that keeps every copy of the lines relayed to it.
class CLinesProbe : public CWnd {
public:
    std::vector<TSurveyLines> relayed;
    std::vector<LPARAM> lParams;
    CLinesProbe() { CreateHandle(); }
    ~CLinesProbe() override { DestroyHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        if (msg == WM_VORN_SETSURVEYLINES) {
            relayed.push_back(*MsgW<WM_VORN_SETSURVEYLINES>(wParam));
            lParams.push_back(lParam);
        }
        return 1;
    }
};

class SurveyLinesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frametest::ClearFrameRegistry();
        Dialogs().Clear();
        folder = dir / "S1";
        eventtest::RecordSurvey(folder, kPings);
        document = folder / "S1.xvy";
        planFile = folder / "S1.plan.geojson";
        frame = std::make_unique<CMainFrame>();
        SetMainWindow(frame.get());
        ASSERT_TRUE(frame->Create());
        frame->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(&probe));
    }
    void TearDown() override
    {
        dialog.reset();
        frame->SendMessage(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(&probe));
        frame.reset();
        SetMainWindow(nullptr);
        Dialogs().Clear();
        frametest::ClearFrameRegistry();
    }

    bool Open() { return frame->SurveyDataManager().Open(document.string()); }
    LRESULT Get(TSurveyLines* lines) { return frame->SendMessage(WM_VORN_GETSURVEYLINES, MsgW<WM_VORN_GETSURVEYLINES>(lines)); }
    TSurveyLines Current()
    {
        TSurveyLines lines;
        Get(&lines);
        return lines;
    }
    LRESULT Set(TSurveyLines lines, std::string* why)
    {
        return frame->SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines),
                                  MsgL<WM_VORN_SETSURVEYLINES>(why));
    }
    CSurveyLinesDlg& Dialog()
    {
        dialog = std::make_unique<CSurveyLinesDlg>(nullptr);
        return *dialog;
    }
    // The block of the rectangle on 000 at 100 m, lines run in from 50 m and out to 30 m.
    void TypeRectangleBlock(CSurveyLinesDlg& d)
    {
        d.CornersChoice()->setChecked(true);
        d.CornersBox()->setPlainText(QString::fromStdString(RectangleCorners()));
        d.HeadingBox()->setText("0");
        d.TypedSpacingChoice()->setChecked(true);
        d.SpacingBox()->setText("100");
        d.RunInBox()->setText("50");
        d.RunOutBox()->setText("30");
        d.PrefixBox()->setText("N");
    }
    std::vector<std::string> NamesOnDisk()
    {
        CSurveyPlan plan;
        std::string why;
        std::vector<std::string> names;
        if (ReadPlanFile(planFile.string(), &plan, &why))
            for (const PlanLine& line : plan.Lines())
                names.push_back(line.name);
        return names;
    }
    static std::vector<std::string> Names(const TSurveyLines& lines)
    {
        std::vector<std::string> names;
        for (const PlanLine& line : lines.plan.Lines())
            names.push_back(line.name);
        return names;
    }
    // The group as the registry holds it.
    CSurveyLinesSettings SavedSettings()
    {
        CSurveyLinesSettingsReg saved;
        saved.SetRegistryPath(frame->Router().SurveyLinesSettings().GetRegistryPath());
        saved.Load();
        return saved;
    }
    std::string LastBox() const { return Dialogs().messages.empty() ? "" : Dialogs().messages.back().text; }

    testsupport::TempDir dir;
    fs::path folder, document, planFile;
    std::unique_ptr<CMainFrame> frame;
    std::unique_ptr<CSurveyLinesDlg> dialog;
    CLinesProbe probe;
};

} // namespace

TEST_F(SurveyLinesTest, TheWindowMakesABlockFromAKnownAreaAndTheFrameKeepsItBesideTheSurvey)
{
    ASSERT_TRUE(Open());
    CSurveyLinesDlg& d = Dialog();
    TypeRectangleBlock(d);
    ASSERT_TRUE(d.OnMakeBlock()) << LastBox();

    // 600 m across at 100 m: six lines 50 m from the west edge on, every other one reversed.
    const TSurveyLines lines = Current();
    ASSERT_EQ(lines.plan.Count(), 6);
    for (int k = 0; k < 6; ++k) {
        const PlanLine& line = lines.plan.Lines()[k];
        EXPECT_EQ(line.name, platform::Format("N%03d", k + 1));
        const auto from = Metres(kOrigin, line.points.front());
        const auto to = Metres(kOrigin, line.points.back());
        EXPECT_NEAR(from.first, 50 + 100 * k, 0.5) << k;
        EXPECT_NEAR(to.first, 50 + 100 * k, 0.5) << k;
        EXPECT_NEAR(from.second, k % 2 == 0 ? -50 : 1050, 0.5) << k;
        EXPECT_NEAR(to.second, k % 2 == 0 ? 1030 : -30, 0.5) << k;
    }
    EXPECT_EQ(lines.activeLine, -1);
    EXPECT_EQ(lines.run, std::vector<bool>(6, false));
    EXPECT_EQ(d.Table()->rowCount(), 6);
    EXPECT_EQ(d.Table()->item(0, 1)->text(), "N001");

    // On disk beside the survey, and told to subscribers without the sender's reason slot.
    EXPECT_EQ(NamesOnDisk(), Names(lines));
    ASSERT_FALSE(probe.relayed.empty());
    EXPECT_EQ(Names(probe.relayed.back()), Names(lines));
    EXPECT_EQ(probe.lParams.back(), 0);

    // The choices are the next block's, kept in the registry.
    const CSurveyLinesSettings saved = SavedSettings();
    EXPECT_EQ(saved.Spacing, 100);
    EXPECT_EQ(saved.RunIn, 50);
    EXPECT_EQ(saved.Prefix, "N");
    CSurveyLinesDlg again(nullptr);
    EXPECT_EQ(again.PrefixBox()->text(), "N");
    EXPECT_EQ(again.SpacingBox()->text(), "100");
    EXPECT_EQ(again.Table()->rowCount(), 6);
}

TEST_F(SurveyLinesTest, TheSpacingIsWorkedOutFromTheSonarRangeInForce)
{
    ASSERT_TRUE(Open());
    frame->Router().SonarSettings().Range = 50;
    CSurveyLinesDlg& d = Dialog();
    TypeRectangleBlock(d);
    d.AllowedBox()->setText("5");
    d.RangeSpacingChoice()->setChecked(true);
    d.CoverageBox()->setCurrentIndex(1);   // 200 %: each swath reaches the next line's track
    EXPECT_FALSE(d.SpacingBox()->isEnabled());
    EXPECT_EQ(d.SpacingUsed()->text().toStdString(), "Spacing used: 40.0 m (a range of 50 m a side, 200 % coverage).");
    d.CoverageBox()->setCurrentIndex(0);   // 100 %: swaths meet with room for the error both ways
    EXPECT_EQ(d.SpacingUsed()->text().toStdString(), "Spacing used: 90.0 m (a range of 50 m a side, 100 % coverage).");
    ASSERT_TRUE(d.OnMakeBlock()) << LastBox();
    const TSurveyLines lines = Current();
    ASSERT_EQ(lines.plan.Count(), 7);   // 600 m at 90 m
    EXPECT_NEAR(Metres(kOrigin, lines.plan.Lines()[1].points[0]).first -
                    Metres(kOrigin, lines.plan.Lines()[0].points[0]).first,
                90, 0.5);
    EXPECT_EQ(lines.allowedCrossTrack, 5);

    // A range that leaves no room for the error is said where the spacing would be.
    d.AllowedBox()->setText("60");
    EXPECT_NE(d.SpacingUsed()->text().toStdString().find("leaves no room"), std::string::npos);
}

TEST_F(SurveyLinesTest, HowTheAreaIsGivenAndHowTheLinesAreSpacedAreTwoChoices)
{
    ASSERT_TRUE(Open());
    frame->Router().SonarSettings().Range = 50;
    {
        // A fresh profile: one way of each is chosen.
        CSurveyLinesDlg& d = Dialog();
        EXPECT_TRUE(d.CornersChoice()->isChecked() || d.FileChoice()->isChecked());
        EXPECT_TRUE(d.TypedSpacingChoice()->isChecked() || d.RangeSpacingChoice()->isChecked());
        TypeRectangleBlock(d);
        d.AllowedBox()->setText("5");

        // Choosing how to space the lines leaves how the area was given as it was.
        d.FileChoice()->click();
        d.RangeSpacingChoice()->click();
        EXPECT_TRUE(d.FileChoice()->isChecked());
        EXPECT_TRUE(d.RangeSpacingChoice()->isChecked());
        // And the other way round: the typed 100 m stays greyed, and 90 m is what is used.
        d.CornersChoice()->click();
        EXPECT_TRUE(d.RangeSpacingChoice()->isChecked());
        EXPECT_FALSE(d.SpacingBox()->isEnabled());
        EXPECT_EQ(d.SpacingUsed()->text().toStdString(), "Spacing used: 90.0 m (a range of 50 m a side, 100 % coverage).");
        ASSERT_TRUE(d.OnMakeBlock()) << LastBox();
        const TSurveyLines lines = Current();
        ASSERT_EQ(lines.plan.Count(), 7);
        EXPECT_NEAR(Metres(kOrigin, lines.plan.Lines()[1].points[0]).first -
                        Metres(kOrigin, lines.plan.Lines()[0].points[0]).first,
                    90, 0.5);
    }
    // Opened again, both choices are as the block was made.
    CSurveyLinesDlg& again = Dialog();
    EXPECT_TRUE(again.CornersChoice()->isChecked());
    EXPECT_FALSE(again.FileChoice()->isChecked());
    EXPECT_TRUE(again.RangeSpacingChoice()->isChecked());
    EXPECT_FALSE(again.TypedSpacingChoice()->isChecked());
}

TEST_F(SurveyLinesTest, BadInputIsRefusedWithItsReasonAndNothingIsWritten)
{
    ASSERT_TRUE(Open());
    const PlanPoint w = Offset(kOrigin, 0, 0), e = Offset(kOrigin, 600, 0), n = Offset(kOrigin, 0, 1000);
    const std::string two = platform::Format("%.9f,%.9f\n%.9f,%.9f", w.lat, w.lon, e.lat, e.lon);
    const std::string three =
        platform::Format("%.9f,%.9f\n%.9f,%.9f\n%.9f,%.9f", w.lat, w.lon, e.lat, e.lon, n.lat, n.lon);
    struct Case {
        const char* what;
        std::string corners, heading, spacing;
        std::string reason;
    };
    const Case cases[] = {
        {"two corners", two, "0", "100", "The area needs at least three corners."},
        {"spacing zero", three, "0", "0", "The line spacing must be more than zero."},
        {"spacing negative", three, "0", "-20", "The line spacing must be more than zero."},
        {"heading not a number", three, "north", "100", "The heading is not a number."},
        {"lines across 180", "10,179.9\n10,-179.9\n10.1,-179.9\n10.1,179.9", "90", "100", "Line L001 crosses 180 degrees of longitude."},
        {"over a pole", "89.95,0\n89.95,90\n89.95,180", "0", "100", "The area reaches a pole."},
    };
    CSurveyLinesDlg& d = Dialog();
    for (const Case& c : cases) {
        Dialogs().Clear();
        d.CornersBox()->setPlainText(QString::fromStdString(c.corners));
        d.HeadingBox()->setText(QString::fromStdString(c.heading));
        d.TypedSpacingChoice()->setChecked(true);
        d.SpacingBox()->setText(QString::fromStdString(c.spacing));
        EXPECT_FALSE(d.OnMakeBlock()) << c.what;
        EXPECT_EQ(LastBox(), c.reason) << c.what;
        EXPECT_FALSE(fs::exists(planFile)) << c.what;
        EXPECT_TRUE(Current().plan.IsEmpty()) << c.what;
    }

    // Plan files that hold nothing to run are refused as they are read.
    const std::string one = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"A"},
        "geometry":{"type":"LineString","coordinates":[[4.0,52.0]]}}]})";
    const std::string points = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{},
        "geometry":{"type":"Point","coordinates":[4.0,52.0]}}]})";
    const std::string across = R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":{"name":"X"},
        "geometry":{"type":"LineString","coordinates":[[179.9,10.0],[-179.9,10.0]]}}]})";
    for (const auto& [name, text, reason] :
         {std::tuple{"one.geojson", one, "has fewer than two points"}, {"points.geojson", points, "holds no lines"},
          {"across.geojson", across, "crosses 180 degrees"}}) {
        Dialogs().Clear();
        testsupport::WriteFile(dir / name, text);
        Dialogs().fileAnswers.push_back({(dir / name).string()});
        EXPECT_FALSE(d.OnImport()) << name;
        EXPECT_NE(LastBox().find(reason), std::string::npos) << name << ": " << LastBox();
        EXPECT_FALSE(fs::exists(planFile)) << name;
    }
}

TEST_F(SurveyLinesTest, LinesGoOutAndComeBackThroughEveryFormat)
{
    ASSERT_TRUE(Open());
    CSurveyLinesDlg& d = Dialog();
    TypeRectangleBlock(d);
    ASSERT_TRUE(d.OnMakeBlock());
    const TSurveyLines made = Current();
    for (int f = 0; f < d.ExportFormatBox()->count(); ++f) {
        const std::string format = d.ExportFormatBox()->itemText(f).toStdString();
        d.ExportFormatBox()->setCurrentIndex(f);
        // Named without its ending: the format's is added.
        const fs::path chosen = dir / ("out" + std::to_string(f));
        Dialogs().Clear();
        Dialogs().fileAnswers.push_back({chosen.string()});
        ASSERT_TRUE(d.OnExport()) << format << ": " << LastBox();
        ASSERT_EQ(Dialogs().fileRequests.size(), 1u);
        const std::string written = Dialogs().messages.back().text;
        const std::string path = written.substr(written.find('"') + 1, written.rfind('"') - written.find('"') - 1);
        EXPECT_EQ(fs::path(path).stem(), chosen.filename()) << format;

        // Read back into a plan with nothing in it.
        ASSERT_EQ(Set(TSurveyLines(), nullptr), 1);
        Dialogs().fileAnswers.push_back({path});
        ASSERT_TRUE(d.OnImport()) << format << ": " << LastBox();
        const TSurveyLines read = Current();
        ASSERT_EQ(read.plan.Count(), made.plan.Count()) << format;
        for (int k = 0; k < read.plan.Count(); ++k) {
            const PlanLine& a = made.plan.Lines()[k];
            const PlanLine& b = read.plan.Lines()[k];
            EXPECT_EQ(b.name, a.name) << format;
            ASSERT_EQ(b.points.size(), a.points.size()) << format;
            for (std::size_t i = 0; i < a.points.size(); ++i) {
                EXPECT_NEAR(b.points[i].lat, a.points[i].lat, 1e-7) << format;
                EXPECT_NEAR(b.points[i].lon, a.points[i].lon, 1e-7) << format;
            }
        }
    }

    // An existing file is replaced only when the operator says so.
    const fs::path taken = dir / "taken.kml";
    testsupport::WriteFile(taken, "earlier");
    d.ExportFormatBox()->setCurrentIndex(1);
    for (int answer : {platform::IDNO, platform::IDYES}) {
        Dialogs().Clear();
        Dialogs().fileAnswers.push_back({taken.string()});
        Dialogs().answers.push_back(answer);
        EXPECT_EQ(d.OnExport(), answer == platform::IDYES);
        EXPECT_NE(Dialogs().messages.front().text.find("already exists"), std::string::npos);
        EXPECT_EQ(testsupport::ReadFile(taken) == "earlier", answer == platform::IDNO);
    }
}

// The survey's kept plan and line events are never an export's target: the model refuses them
// naming what they are, and the window says so before asking about replacing anything.
TEST_F(SurveyLinesTest, AnExportOntoTheSurveysOwnFilesIsRefusedNamingWhatTheFileIs)
{
    ASSERT_TRUE(Open());
    CSurveyLinesDlg& d = Dialog();
    TypeRectangleBlock(d);
    ASSERT_TRUE(d.OnMakeBlock()) << LastBox();
    const std::string keptPlan = testsupport::ReadFile(planFile);
    const fs::path lineEvents = folder / "S1.lines.xml";
    testsupport::WriteFile(lineEvents, "<lines/>");

    CSurveyLinesModel model;
    model.SetLines(Current());
    const struct {
        fs::path path;
        const char* what;
    } cases[] = {
        {planFile, "survey S1's plan"},
        {lineEvents, "survey S1's line events"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(model.Export(c.path.string(), PlanFormat::GeoJson, &why)) << c.path;
        EXPECT_NE(why.find(c.what), std::string::npos) << why;
    }
    // Beside them, a name of its own is written.
    std::string why;
    EXPECT_TRUE(model.Export((folder / "copy.geojson").string(), PlanFormat::GeoJson, &why)) << why;

    // The window: one refusal, no question, nothing replaced.
    d.ExportFormatBox()->setCurrentIndex(0);
    Dialogs().Clear();
    Dialogs().fileAnswers.push_back({planFile.string()});
    Dialogs().answers.push_back(platform::IDYES);
    EXPECT_FALSE(d.OnExport());
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_NE(LastBox().find("survey S1's plan"), std::string::npos) << LastBox();
    EXPECT_EQ(testsupport::ReadFile(planFile), keptPlan);
    EXPECT_EQ(testsupport::ReadFile(lineEvents), "<lines/>");
}

TEST_F(SurveyLinesTest, RenamedReorderedReversedAndDeletedLinesAreKeptAsTheyChange)
{
    ASSERT_TRUE(Open());
    CSurveyLinesDlg& d = Dialog();
    TypeRectangleBlock(d);
    d.SpacingBox()->setText("200");   // three lines
    ASSERT_TRUE(d.OnMakeBlock());
    const PlanPoint firstOfThird = Current().plan.Lines()[2].points.front();

    ASSERT_TRUE(d.OnRunLine(2));
    EXPECT_EQ(Current().activeLine, 2);
    EXPECT_EQ(d.Table()->item(2, 3)->text(), "active");
    // Renamed in the table's own cell.
    d.Table()->item(0, 1)->setText("West");
    EXPECT_EQ(Names(Current()), (std::vector<std::string>{"West", "N002", "N003"}));
    EXPECT_FALSE(d.OnRename(1, "  "));
    EXPECT_EQ(LastBox(), "A line needs a name.");
    // The line being run stays the one run as lines move.
    ASSERT_TRUE(d.OnMove(2, -1));
    EXPECT_EQ(Names(Current()), (std::vector<std::string>{"West", "N003", "N002"}));
    EXPECT_EQ(Current().activeLine, 1);
    EXPECT_FALSE(d.OnMove(0, -1));
    ASSERT_TRUE(d.OnReverse(1));
    EXPECT_EQ(Current().plan.Lines()[1].points.back().lat, firstOfThird.lat);
    Dialogs().answers.push_back(platform::IDYES);
    ASSERT_TRUE(d.OnDelete(0));
    const TSurveyLines left = Current();
    EXPECT_EQ(Names(left), (std::vector<std::string>{"N003", "N002"}));
    EXPECT_EQ(left.activeLine, 0);
    EXPECT_EQ(NamesOnDisk(), Names(left));

    // Deleting every line leaves no plan behind to come back at the next opening.
    for (int i = 0; i < 2; ++i) {
        Dialogs().answers.push_back(platform::IDYES);
        ASSERT_TRUE(d.OnDelete(0));
    }
    EXPECT_FALSE(fs::exists(planFile));
}

TEST_F(SurveyLinesTest, TheFrameRefusesLinesItCannotKeepAndRelaysOnlyWhatItKept)
{
    // Without a survey there is nowhere to keep them.
    TSurveyLines none;
    EXPECT_EQ(Get(&none), 0);
    TSurveyLines lines;
    lines.plan.Add({"A", 0, {Offset(kOrigin, 0, 0), Offset(kOrigin, 0, 500)}});
    lines.run = {false};
    std::string why;
    EXPECT_EQ(Set(lines, &why), 0);
    EXPECT_EQ(why, "No survey is open: survey lines are kept beside a survey.");
    EXPECT_TRUE(probe.relayed.empty());

    ASSERT_TRUE(Open());
    // The opening relayed the survey's lines: none yet.
    ASSERT_EQ(probe.relayed.size(), 1u);
    EXPECT_TRUE(probe.relayed[0].plan.IsEmpty());
    struct Case {
        const char* what;
        int active;
        std::vector<bool> run;
        const char* reason;
    };
    const Case cases[] = {
        {"no such line", 1, {false}, "The plan has no line 2 to run."},
        {"run list of another plan", 0, {false, true}, "The lines run do not match the lines of the plan."},
    };
    for (const Case& c : cases) {
        TSurveyLines bad = lines;
        bad.activeLine = c.active;
        bad.run = c.run;
        why.clear();
        EXPECT_EQ(Set(bad, &why), 0) << c.what;
        EXPECT_EQ(why, c.reason) << c.what;
    }
    EXPECT_EQ(probe.relayed.size(), 1u);
    EXPECT_FALSE(fs::exists(planFile));

    // Kept: written and relayed as the frame holds it. The allowed error is the settings
    // group's: a copy taken before it changed does not undo it.
    lines.activeLine = 0;
    lines.allowedCrossTrack = 7.5;
    EXPECT_EQ(Set(lines, nullptr), 1);
    ASSERT_EQ(probe.relayed.size(), 2u);
    EXPECT_EQ(probe.relayed[1].activeLine, 0);
    EXPECT_EQ(probe.relayed[1].allowedCrossTrack, 10);
    EXPECT_EQ(probe.lParams[1], 0);
    EXPECT_EQ(NamesOnDisk(), std::vector<std::string>{"A"});
    CSurveyLinesSettings group = frame->Router().SurveyLinesSettings();
    group.AllowedCrossTrack = 3;
    frame->SendMessage(WM_VORN_SETSURVEYLINESSETTINGS, MsgW<WM_VORN_SETSURVEYLINESSETTINGS>(&group));
    EXPECT_EQ(Current().allowedCrossTrack, 3);
    EXPECT_EQ(SavedSettings().AllowedCrossTrack, 3);
    EXPECT_EQ(Set(lines, nullptr), 1);
    EXPECT_EQ(Current().allowedCrossTrack, 3);
}

TEST_F(SurveyLinesTest, ThePlanIsStillThereAfterCloseAndComesBackWithOpenAndContinue)
{
    ASSERT_TRUE(Open());
    {
        CSurveyLinesDlg& d = Dialog();
        TypeRectangleBlock(d);
        ASSERT_TRUE(d.OnMakeBlock());
        ASSERT_TRUE(d.OnRunLine(1));
        // The window follows the survey: closed, it has nothing to show or keep.
        frame->OnCommand(ID_FILE_CLOSE_SURVEY);
        Dialogs().Clear();   // the question before the close
        EXPECT_EQ(d.Table()->rowCount(), 0);
        EXPECT_EQ(d.SurveyLabel()->text().toStdString(), "No survey is open: survey lines are kept beside a survey.");
    }
    const std::vector<std::string> made = NamesOnDisk();
    ASSERT_EQ(made.size(), 6u);
    EXPECT_TRUE(Current().plan.IsEmpty());
    EXPECT_TRUE(probe.relayed.back().plan.IsEmpty());

    ASSERT_TRUE(Open());
    TSurveyLines opened;
    EXPECT_EQ(Get(&opened), 1);
    EXPECT_EQ(Names(opened), made);
    EXPECT_EQ(opened.activeLine, -1);   // the line being run lasts only while the survey is open
    EXPECT_EQ(Names(probe.relayed.back()), made);

    frame->SurveyDataManager().CloseSurvey();
    ASSERT_TRUE(frame->SurveyDataManager().ContinueSurvey(document.string()));
    EXPECT_EQ(Names(Current()), made);
    EXPECT_TRUE(Dialogs().messages.empty()) << LastBox();
    frame->SurveyDataManager().CloseSurvey();
    EXPECT_EQ(NamesOnDisk(), made);
}

TEST_F(SurveyLinesTest, ADamagedPlanIsToldOnceAndKeptUntilANewPlanIsMade)
{
    const std::string damaged = "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":";
    testsupport::WriteFile(planFile, damaged);
    ASSERT_TRUE(Open());
    // The survey plays.
    CDataManager& dm = frame->SurveyDataManager();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= kPings && dm.IsReaderCaughtUp(); },
                                       20000));
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text.rfind("The survey lines of \"S1\" could not be read: ", 0), 0u)
        << Dialogs().messages[0].text;
    TSurveyLines lines;
    EXPECT_EQ(Get(&lines), 1);
    EXPECT_TRUE(lines.plan.IsEmpty());

    // Changes without lines, and refusals, leave the file as it is.
    CSurveyLinesDlg& d = Dialog();
    EXPECT_TRUE(d.OnRunLine(-1));
    d.HeadingBox()->setText("x");
    EXPECT_FALSE(d.OnMakeBlock());
    EXPECT_EQ(testsupport::ReadFile(planFile), damaged);
    EXPECT_EQ(Dialogs().messages.size(), 2u);

    // A new plan replaces it.
    TypeRectangleBlock(d);
    ASSERT_TRUE(d.OnMakeBlock()) << LastBox();
    EXPECT_EQ(NamesOnDisk().size(), 6u);
}
