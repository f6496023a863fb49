// The helm on a real frame recording a survey: fixes written as the navigation input writes
// them reach the helm and Status windows through the recorder, a line run to its end is marked
// run and the next one offered, and the lines begun and ended are events of the survey. Every
// figure is checked against positions laid out by hand; the speed made good comes from the
// fixes' own times, so no wall clock plays a part.
#include "PlanTestSupport.h"
#include "app/FrameFixture.h"
#include "app/MainFrame.h"
#include "app/kit/DockingBar.h"
#include "app/StatusDlg.h"
#include "app/kit/MessageArgs.h"
#include "events/EventControlBar.h"
#include "events/LaybackEvent.h"
#include "events/LineEventList.h"
#include "events/LineEventLog.h"
#include "plan/HelmWatch.h"
#include "plan/HelmWindow.h"
#include "plan/SurveyLinesKeeper.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/SurveyLinesSettings.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plantest::Offset;
using testsupport::Dialogs;

namespace {

const PlanPoint kOrigin{52.0, 4.0};

class HelmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frametest::ClearFrameRegistry();
        testsupport::Dialogs().Clear();
        frame = std::make_unique<CMainFrame>();
        SetMainWindow(frame.get());
        ASSERT_TRUE(frame->Create());
        CStatusDlg::SetAlarmSound([this] { ++sounds; });
        CMainFrame::SetNextLineChooser([this](const TSurveyLines& lines, int finished, int offered) {
            offers.push_back({finished, offered, lines.run});
            return answer == kTakeOffered ? offered : answer;
        });
        // Lengths shown in feet, as the frame sets them up.
        frame->SendMessage(WM_VORN_SETUNITSETTINGS, MsgW<WM_VORN_SETUNITSETTINGS>(frame->Router().UnitSettings().GetSettings()));
    }
    void TearDown() override
    {
        frame.reset();
        SetMainWindow(nullptr);
        CStatusDlg::SetAlarmSound({});
        CMainFrame::SetNextLineChooser({});
        testsupport::Dialogs().Clear();
        frametest::ClearFrameRegistry();
    }

    CDataManager& Recorder() { return frame->SurveyDataManager(); }
    void Add(const sdsbuild::Bytes& b)
    {
        Recorder().AddSDSPacket(reinterpret_cast<const SDSHeader*>(b.data()), b.data() + 16);
    }
    // Recording the survey "H1" with a plan of two lines 60 m long: "L1" north from the origin,
    // "L2" back south 100 m east of it; L1 is run.
    void StartRecording(double allowed)
    {
        CSurvey s;
        s.SetName("H1");
        s.SetFolder((dir / "H1").string());
        fs::create_directories(dir / "H1");
        ASSERT_TRUE(Recorder().NewSurvey(s));
        // Attached as the survey data manager's own new survey attaches it.
        CDataManager* dm = &Recorder();
        frame->SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(dm));
        document = (dir / "H1" / "H1.xvy").string();
        Add(sdsbuild::Sync(0, 1700000000));
        CSurveyLinesSettings group = frame->Router().SurveyLinesSettings();
        group.AllowedCrossTrack = allowed;
        frame->SendMessage(WM_VORN_SETSURVEYLINESSETTINGS, MsgW<WM_VORN_SETSURVEYLINESSETTINGS>(&group));
        TSurveyLines lines;
        lines.plan.Add({"L1", 0, {Offset(kOrigin, 0, 0), Offset(kOrigin, 0, 60)}});
        lines.plan.Add({"L2", 0, {Offset(kOrigin, 100, 60), Offset(kOrigin, 100, 0)}});
        lines.run = {false, false};
        lines.activeLine = 0;
        std::string why;
        ASSERT_EQ(frame->SendMessage(WM_VORN_SETSURVEYLINES, MsgW<WM_VORN_SETSURVEYLINES>(&lines),
                                     MsgL<WM_VORN_SETSURVEYLINES>(&why)),
                  1)
            << why;
    }
    // The boat (and, without a layback, the towfish) east and north of the origin in metres
    // at a time in seconds, heading north at 2 m/s, with a ping after it; back once the helm
    // took the fix.
    void Fix(double seconds, double east, double north)
    {
        const PlanPoint p = Offset(kOrigin, east, north);
        const auto ms = static_cast<std::uint32_t>(seconds * 1000);
        Add(sdsbuild::Nav(ms, p.lat, p.lon, 0.f, 0.f, 2.f));
        sdsbuild::Snr2Channel port;
        port.id = 1;
        port.range = 50.f;
        port.samples = {1, 2, 3, 4};
        sdsbuild::Snr2Channel stbd = port;
        stbd.id = 2;
        Add(sdsbuild::Snr2(++pings, 1500.f, {port, stbd}, ms + 10));
        ++fixes;
        CDataManager& dm = Recorder();
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            const CNavElement* newest = dm.GetNavElementCount() == fixes ? dm.GetNavElement(fixes - 1) : nullptr;
            return newest && frame->HelmFixTime() == newest->time && dm.GetSonarElementCount() == static_cast<int>(pings);
        })) << "fix at " << seconds << " s";
    }
    CHelmWindow& Helm() { return *frame->GetHelmWindow(); }
    CStatusDlg& Status() { return *frame->GetStatusWindow(); }
    std::string StatusText(int id) { return Status().Label(id)->text().toStdString(); }
    TSurveyLines Current()
    {
        TSurveyLines lines;
        frame->SendMessage(WM_VORN_GETSURVEYLINES, MsgW<WM_VORN_GETSURVEYLINES>(&lines));
        return lines;
    }

    static constexpr int kTakeOffered = -100;
    struct Offer {
        int finished, offered;
        std::vector<bool> run;
    };
    testsupport::TempDir dir;
    std::string document;
    std::unique_ptr<CMainFrame> frame;
    std::uint32_t pings = 0;
    int fixes = 0;
    int sounds = 0;
    int answer = kTakeOffered;
    std::vector<Offer> offers;
};

} // namespace

TEST_F(HelmTest, TheHelmShowsTheFiguresOfAKnownRunInTheLengthUnitSet)
{
    // Opened from the View menu as the other windows are.
    QAction* open = frame->FindCommand(ID_VIEW_HELM);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text().toStdString(), "Helm Window");
    open->trigger();
    EXPECT_TRUE(frame->FindBar(ID_VIEW_HELM)->isVisibleTo(frame.get()));
    StartRecording(25);
    // The towfish towed from 15 m to port of the antenna and 10 m astern: it runs 15 m to port
    // of the boat's track, 5 s behind the boat.
    CLaybackEvent layback;
    layback.XOffset = -15;
    layback.YOffset = 10;
    layback.Time = 0;
    ASSERT_GE(frame->SendMessage(WM_VORN_LAYBACKEVENT_ADD, MsgW<WM_VORN_LAYBACKEVENT_ADD>(&layback)), 0);
    // Up L1 at 2 m/s, the boat 20 m to starboard, a fix a second.
    for (int k = 0; k <= 15; ++k)
        Fix(k, 20, -9.2 + 2 * k);
    // The towfish 5 m to starboard at 10.8 m along: 49.2 m to the end, 24.6 s at the 2 m/s
    // made good, and the course that closes on the point 100 m ahead on the line:
    // 360 - atan(5 / 100) = 357.1. (The towfish is placed on the flat earth the recorder
    // works on: centimetres off the ellipsoid's metres.)
    const HelmFigures& f = Helm().Figures();
    EXPECT_NEAR(f.towfishCrossTrack, 5, 0.05);
    EXPECT_NEAR(f.boatCrossTrack, 20, 0.01);
    EXPECT_NEAR(f.along, 10.8, 0.05);
    EXPECT_NEAR(f.toEnd, 49.2, 0.05);
    EXPECT_NEAR(f.speedMadeGood, 2, 0.01);
    EXPECT_NEAR(f.timeToEnd, 24.6, 0.05);
    EXPECT_NEAR(f.courseToSteer, 357.14, 0.05);
    const HelmTexts& shown = Helm().Shown();
    EXPECT_EQ(shown.line, "L1");
    EXPECT_EQ(shown.towfish, "16.3 ft Right");
    EXPECT_EQ(shown.boat, "65.6 ft Right");
    EXPECT_EQ(shown.along, "35 ft");
    EXPECT_EQ(shown.toEnd, "161 ft");
    EXPECT_EQ(shown.timeToEnd, "0:00:25");
    EXPECT_EQ(shown.steer, "357\xC2\xB0");
    EXPECT_EQ(Helm().Figure("Towfish")->text().toStdString(), shown.towfish);
    EXPECT_EQ(Helm().Figure("Steer")->text().toStdString(), shown.steer);
    // Inside the allowed 25 m: no alarm.
    EXPECT_EQ(StatusText(CStatusDlg::ID_LINE_VALUE), "L1");
    EXPECT_EQ(StatusText(CStatusDlg::ID_CROSS_TRACK_VALUE), shown.towfish);
    EXPECT_FALSE(Status().IsCrossTrackAlarm());
    EXPECT_EQ(sounds, 0);

    // The boat 20 m to port: 5 s later the towfish is 35 m to port, and the course turns the
    // other way: atan(35 / 100) = 19.3.
    // Over a pause, as no boat crosses 40 m in a second: the fixes after it are a run of their own.
    for (int k = 16; k <= 21; ++k)
        Fix(k + 10, -20, -9.2 + 2 * k);
    EXPECT_NEAR(Helm().Figures().towfishCrossTrack, -35, 0.1);
    EXPECT_EQ(Helm().Shown().boat, "65.6 ft Left");
    EXPECT_EQ(Helm().Shown().steer, "019\xC2\xB0");
    EXPECT_TRUE(Status().IsCrossTrackAlarm());
}

TEST_F(HelmTest, TheCrossTrackAlarmSoundsPastTheAllowedDistanceAndClearsInsideIt)
{
    StartRecording(10);
    const struct {
        double east;
        bool alarm;
        int sounds;
    } steps[] = {
        {5, false, 0}, {12, true, 1}, {15, true, 1}, {-11, true, 1}, {8, false, 1}, {-12, true, 2},
    };
    int k = 0;
    for (const auto& s : steps) {
        Fix(k, s.east, 2 + 2 * k);
        EXPECT_EQ(Status().IsCrossTrackAlarm(), s.alarm) << "at " << s.east << " m";
        EXPECT_EQ(Status().LabelColour(CStatusDlg::ID_CROSS_TRACK_VALUE).isValid(), s.alarm) << "at " << s.east << " m";
        EXPECT_EQ(sounds, s.sounds) << "at " << s.east << " m";
        ++k;
    }
    // No line run, no alarm.
    Helm().OnChooseLine(-1);
    EXPECT_FALSE(Status().IsCrossTrackAlarm());
    EXPECT_EQ(StatusText(CStatusDlg::ID_LINE_VALUE), "No line");
}

TEST_F(HelmTest, ALineRunToItsEndIsMarkedRunTheNextIsOfferedAndBothAreEventsOfTheSurvey)
{
    StartRecording(25);
    // Before the line's start nothing is begun.
    Fix(0, 0, -3);
    EXPECT_TRUE(frame->LineEvents().Events().empty());
    for (int k = 1; k <= 32; ++k)
        Fix(k, 0, -3 + 2 * k);
    // The end at 61 m: L1 run, L2 offered once the update that found the end was done, and
    // taken.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return offers.size() == 1; }));
    EXPECT_EQ(offers[0].finished, 0);
    EXPECT_EQ(offers[0].offered, 1);
    EXPECT_EQ(offers[0].run, (std::vector<bool>{true, false}));
    TSurveyLines lines = Current();
    EXPECT_EQ(lines.activeLine, 1);
    EXPECT_EQ(lines.run, (std::vector<bool>{true, false}));
    EXPECT_EQ(Helm().LineChoice()->currentIndex(), 2);
    EXPECT_EQ(Helm().LineChoice()->itemText(1).toStdString(), "L1 (run)");

    // Onto L2 (over a pause, as no boat crosses 100 m in a second) and left by hand from the
    // helm before its end.
    Fix(40, 100, 50);
    EXPECT_EQ(Helm().Shown().line, "L2");
    EXPECT_TRUE(Helm().OnChooseLine(-1));
    EXPECT_EQ(Current().activeLine, -1);
    EXPECT_EQ(offers.size(), 1u);

    // In the survey's file, in the event window, and read back as a survey opens.
    struct Expected {
        const char* kind;
        const char* line;
        int ping;   // the newest ping not after the fix at which the towfish passed
    };
    const Expected expected[] = {{"Start", "L1", 1}, {"End", "L1", 31}, {"Start", "L2", 32}, {"Left", "L2", 32}};
    CLineEventLog read;
    ASSERT_TRUE(read.Open(document, nullptr));
    EXPECT_EQ(read.FilePath(), (dir / "H1" / "H1.lines.xml").string());
    const CLineEventList& list = *frame->GetEventBar()->GetLineEventList();
    ASSERT_EQ(read.Events().size(), std::size(expected));
    ASSERT_EQ(list.Count(), static_cast<int>(std::size(expected)));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const CLineEvent& e = read.Events()[i];
        EXPECT_EQ(e.KindText(), expected[i].kind) << i;
        EXPECT_EQ(e.LineName, expected[i].line) << i;
        EXPECT_EQ(e.SonarElementIndex, expected[i].ping) << i;
        const int row = static_cast<int>(i);
        EXPECT_EQ(list.CellText(row, 1), expected[i].kind) << i;
        EXPECT_EQ(list.CellText(row, 2), expected[i].line) << i;
        EXPECT_EQ(list.CellText(row, 3), std::to_string(expected[i].ping)) << i;
    }
    // The start was logged where the towfish was: 1 m up L1.
    const PlanPoint start = Offset(kOrigin, 0, 1);
    EXPECT_NEAR(read.Events()[0].Latitude, start.lat, 1e-9);
    EXPECT_NEAR(read.Events()[0].Longitude, start.lon, 1e-9);
    EXPECT_NEAR(read.Events()[1].Time - read.Events()[0].Time, 30.0, 1e-6);
}

TEST_F(HelmTest, TheOperatorMayPickAnotherLineOrNoneAtTheEnd)
{
    StartRecording(25);
    answer = -1;
    for (int k = 0; k <= 32; ++k)
        Fix(k, 0, -3 + 2 * k);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return offers.size() == 1; }));
    EXPECT_EQ(Current().activeLine, -1);
    EXPECT_EQ(Current().run, (std::vector<bool>{true, false}));
    // A line is still chosen by hand from the helm window.
    EXPECT_TRUE(Helm().OnChooseLine(0));
    EXPECT_EQ(Current().activeLine, 0);
}

TEST_F(HelmTest, TheLineJustRunMayBeRunAgain)
{
    StartRecording(25);
    answer = 0;
    for (int run = 0; run < 2; ++run) {
        for (int k = 0; k <= 32; ++k)
            Fix(40 * run + k, 0, -3 + 2 * k);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return offers.size() == static_cast<std::size_t>(run + 1); }));
        EXPECT_EQ(Current().activeLine, 0);
    }
    std::vector<std::string> kinds;
    for (const CLineEvent& e : frame->LineEvents().Events())
        kinds.push_back(e.KindText() + " " + e.LineName);
    EXPECT_EQ(kinds, (std::vector<std::string>{"Start L1", "End L1", "Start L1", "End L1"}));
}

TEST_F(HelmTest, LinesRunStayRunAfterReopeningAndASurveyPlayedBackLogsNothing)
{
    StartRecording(25);
    for (int k = 0; k <= 32; ++k)
        Fix(k, 0, -3 + 2 * k);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return offers.size() == 1; }));
    const std::vector<CLineEvent> logged = frame->LineEvents().Events();
    ASSERT_EQ(logged.size(), 2u);
    // On the clock the survey's SYNC set, 1700000000 at 0 s: the towfish came onto L1 (1 m up
    // it) at the fix of 2 s and passed its end (61 m) at the fix of 32 s.
    EXPECT_NEAR(logged[0].RealTime, 1700000002.0, 1e-3);
    EXPECT_NEAR(logged[1].RealTime, 1700000032.0, 1e-3);
    const CLineEventList& list = *frame->GetEventBar()->GetLineEventList();

    frame->SurveyDataManager().CloseSurvey();
    ASSERT_TRUE(frame->SurveyDataManager().Open(document));
    CDataManager& dm = Recorder();
    ASSERT_TRUE(testsupport::WaitUntil(
        [&] { return dm.GetSonarElementCount() == static_cast<int>(pings) && dm.IsReaderCaughtUp(); }, 20000));
    // L1 is run still: the helm lists it so and the next line offered is L2.
    EXPECT_EQ(Current().run, (std::vector<bool>{true, false}));
    EXPECT_EQ(Helm().LineChoice()->itemText(1).toStdString(), "L1 (run)");
    ASSERT_EQ(list.Count(), 2);

    // L1 made the line to run again and the survey played over its run: the helm follows the
    // pings shown, and nothing is logged, marked or offered.
    ASSERT_TRUE(Helm().OnChooseLine(0));
    Dialogs().Clear();
    for (int i = 0; i < static_cast<int>(pings); ++i)
        ASSERT_TRUE(frame->SetPlaybackPosition(i));
    EXPECT_TRUE(Helm().Figures().atEnd);
    testsupport::PumpEvents(50);
    EXPECT_EQ(frame->LineEvents().Events().size(), 2u);
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_EQ(Current().run, (std::vector<bool>{true, false}));
    EXPECT_TRUE(Dialogs().messages.empty());
}

TEST(HelmGuide, SpeedMadeGoodIsTakenOverTheLastTenSecondsOfFixes)
{
    CSurveyPlan plan;
    plan.Add({"N", 0, {Offset(kOrigin, 0, 0), Offset(kOrigin, 0, 1000)}});
    CHelmGuide guide;
    ASSERT_TRUE(guide.SetPlan(plan));
    ASSERT_TRUE(guide.SetActiveLine(0));
    // 1 m/s for 20 s, then 3 m/s; a fix a second.
    auto along = [](double t) { return t <= 20 ? t : 20 + 3 * (t - 20); };
    const struct {
        double t, speed;
    } expected[] = {{1, 1}, {10, 1}, {20, 1}, {25, (35.0 - 15) / 10}, {30, 3}, {40, 3}};
    std::size_t next = 0;
    for (int t = 0; t <= 40; ++t) {
        const PlanPoint p = Offset(kOrigin, 0, along(t));
        const HelmFigures f = guide.Update({double(t), p.lat, p.lon});
        if (next < std::size(expected) && expected[next].t == t) {
            EXPECT_NEAR(f.speedMadeGood, expected[next].speed, 1e-3) << "at " << t << " s";
            EXPECT_NEAR(f.timeToEnd, (1000 - along(t)) / expected[next].speed, 0.5) << "at " << t << " s";
            ++next;
        }
    }
    ASSERT_EQ(next, std::size(expected));
    // A fix earlier than the last (the survey played again from the start) starts it again.
    const PlanPoint back = Offset(kOrigin, 0, 5);
    EXPECT_TRUE(std::isnan(guide.Update({5, back.lat, back.lon}).speedMadeGood));
}

TEST(HelmGuide, TheLineOfferedIsTheNextNotYetRun)
{
    TSurveyLines lines;
    for (int i = 0; i < 5; ++i)
        lines.plan.Add({"L" + std::to_string(i + 1), 0, {Offset(kOrigin, 100.0 * i, 0), Offset(kOrigin, 100.0 * i, 500)}});
    const struct {
        std::vector<bool> run;
        int finished, offered;
    } cases[] = {
        {{true, false, false, false, false}, 0, 1},
        {{true, true, true, false, false}, 1, 3},   // the ones after it already run are passed over
        {{false, false, true, true, true}, 4, 0},   // after the last, back to the first not run
        {{true, false, true, true, true}, 3, 1},
        {{true, true, true, true, true}, 2, -1},    // every line run: none
        {{false, false, false, false, true}, 4, 0},
    };
    for (const auto& c : cases) {
        lines.run = c.run;
        EXPECT_EQ(NextLineToRun(lines, c.finished), c.offered) << "after " << c.finished;
    }
}

TEST(HelmGuide, OnlyAStepWhileRecordingIsLogged)
{
    HelmStep start, end;
    start.started = true;
    end.ended = true;
    EXPECT_TRUE(DeedsFor(start, true).logStart);
    EXPECT_TRUE(DeedsFor(end, true).logEnd);
    for (const HelmStep& s : {start, end}) {
        const HelmDeeds played = DeedsFor(s, false);
        EXPECT_FALSE(played.logStart || played.logEnd);
    }
}

TEST(SurveyLinesKeeper, ALineIsRunWhereAnEventEndedItAtOneOfItsEnds)
{
    CSurveyPlan plan;
    plan.Add({"L1", 0, {Offset(kOrigin, 0, 0), Offset(kOrigin, 0, 500)}});
    plan.Add({"L2", 0, {Offset(kOrigin, 100, 500), Offset(kOrigin, 100, 0)}});
    plan.Add({"L3", 0, {Offset(kOrigin, 200, 0), Offset(kOrigin, 200, 500)}});
    auto end = [](const char* name, double east, double north, bool completed) {
        CLineEvent e;
        e.kind = CLineEvent::Kind::End;
        e.completed = completed;
        e.LineName = name;
        const PlanPoint p = Offset(kOrigin, east, north);
        e.Latitude = p.lat;
        e.Longitude = p.lon;
        return e;
    };
    CLineEvent started = end("L3", 200, 501, true);
    started.kind = CLineEvent::Kind::Start;
    const struct {
        const char* what;
        std::vector<CLineEvent> events;
        std::vector<bool> run;
    } cases[] = {
        {"run past its end, 8 m off", {end("L1", 8, 501, true)}, {true, false, false}},
        {"run, then the line reversed", {end("L2", 100, 501, true)}, {false, true, false}},
        {"left before its end", {end("L1", 0, 250, false)}, {false, false, false}},
        {"a line of that name of another plan", {end("L2", 900, 0, true)}, {false, false, false}},
        {"an end of another line's name", {end("L9", 0, 501, true)}, {false, false, false}},
        {"only begun", {started}, {false, false, false}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinesRunIn(plan, c.events), c.run) << c.what;
}
