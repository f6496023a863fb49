// The playback, capture and clip commands as an operator runs them in the program's frame on
// a recording opened through File > Open: Jump To and Home move View 1, F9 cuts a clip that
// opens again as a stream file, F10 and F11 save the picture and the ping, and failed saves
// are reported. A survey continued shows its old pings as not live, and the clocks are green
// only on a recording's newest ping.
#include "RunningFrame.h"
#include "app/MainFrame.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Image.h"
#include "recording/JumpToTimeDlg.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/ClipsPage.h"
#include "support/SdsBuilder.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"
#include "waterfall/WaterfallControlBar.h"
#include "waterfall/WaterfallFrame.h"
#include "waterfall/WaterfallToolbar.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

namespace fs = std::filesystem;
using testsupport::Dialogs;

namespace {

// 30 s of pings at ten a second, a SYNC every second.
void WriteRecording(const fs::path& file)
{
    using namespace sdsbuild;
    Bytes all;
    for (std::uint32_t i = 0; i < 300; ++i) {
        if (i % 10 == 0) {
            const Bytes sync = Sync(i * 100, 1700000000 + i / 10);
            all.insert(all.end(), sync.begin(), sync.end());
        }
        Snr2Channel port;
        port.format = 1;
        for (int s = 0; s < 128; ++s)
            port.samples.push_back((s + i) % 256);
        Snr2Channel stbd = port;
        stbd.id = 2;
        const Bytes ping = Snr2(i + 1, 1500.f, {port, stbd}, i * 100 + 50);
        all.insert(all.end(), ping.begin(), ping.end());
    }
    testsupport::WriteFile(file, std::string(all.begin(), all.end()));
}

class PlaybackEndToEnd : public frametest::CRunningFrame {
protected:
    void TearDown() override
    {
        CJumpToTimeDlg::SetRunner({});
        CClipsPage::SetRunner({});
        CRunningFrame::TearDown();
    }

    int Position() { return frame->Router().GetPlaybackPosition(0); }
    double Elapsed()
    {
        CDataManager& dm = frame->SurveyDataManager();
        return frame->Router().GetPlaybackElement(0)->pingTime - dm.GetFirstSyncTime();
    }

};

} // namespace

TEST_F(PlaybackEndToEnd, JumpHomeClipAndCaptures)
{
    // Without a recording the clip asks for one.
    ASSERT_TRUE(Command(ID_TOOLS_MAKE_CLIP));
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "Please load a survey or file first.");

    const fs::path source = tmp / "recording.sds";
    WriteRecording(source);
    ASSERT_TRUE(Open(source, 300));
    frame->OnCommand(ID_PLAYBACK_STOP);
    EXPECT_EQ(frame->GetPlaybackSpeed(), 0);

    CJumpToTimeDlg::SetRunner([](CJumpToTimeDlg& dlg) {
        dlg.SetTimeSeconds(12.3);
        return CJumpToTimeDlg::IDOK;
    });
    frame->OnCommand(ID_PLAYBACK_JUMP_TO);
    EXPECT_NEAR(Elapsed(), 11.95, 1e-6);
    frame->OnCommand(ID_PLAYBACK_HOME);
    EXPECT_EQ(Position(), 299);
    frame->OnCommand(ID_PLAYBACK_FAST_FORWARD);
    frame->OnCommand(ID_PLAYBACK_FAST_FORWARD);
    frame->OnCommand(ID_PLAYBACK_REVERSE);
    EXPECT_EQ(frame->GetPlaybackSpeed(), 1);
    frame->OnCommand(ID_PLAYBACK_STOP);
    ASSERT_TRUE(frame->SetPlaybackPosition(150));   // 15.05 s

    // F9: a 4 s clip around the ping on display, under the proposed name.
    CClipsPage::SetRunner([](CClipsPage& page) {
        page.Edit(5)->setText("4");
        page.Button(0)->click();
        page.Button(1)->click();
        return page.result() == QDialog::Accepted ? CClipsPage::IDOK : CClipsPage::IDCANCEL;
    });
    const fs::path clip = tmp / "clip.SDS";
    Dialogs().Clear();
    Dialogs().fileAnswers.push_back({clip.string()});
    ASSERT_TRUE(Command(ID_TOOLS_MAKE_CLIP));
    EXPECT_TRUE(Dialogs().messages.empty()) << Dialogs().messages[0].text;
    ASSERT_EQ(Dialogs().fileRequests.size(), 1u);
    EXPECT_EQ(Dialogs().fileRequests[0].fileName, "CLIP_1700000015.SDS");
    EXPECT_EQ(Dialogs().fileRequests[0].title, "Save SDS Clip");
    // File dialogs start beside the file played back, not in the launch folder.
    EXPECT_EQ(Dialogs().fileRequests[0].directory, source.parent_path().string());
    ASSERT_TRUE(fs::is_regular_file(clip));
    const std::string bytes = testsupport::ReadFile(clip);
    ASSERT_GT(bytes.size(), 16u);
    EXPECT_EQ(bytes.substr(8, 4), "CNYS");
    EXPECT_NE(testsupport::ReadFile(source).find(bytes), std::string::npos);

    // F10 and F11 save the picture and the ping; a save that fails is reported.
    Dialogs().Clear();
    Dialogs().fileAnswers.push_back({(tmp / "w.BMP").string()});
    Dialogs().fileAnswers.push_back({(tmp / "no" / "w.jpg").string()});
    Dialogs().fileAnswers.push_back({(tmp / "p.csv").string()});
    Dialogs().fileAnswers.push_back({(tmp / "no" / "p.csv").string()});
    ASSERT_TRUE(Command(ID_TOOLS_WATERFALL_CAPTURE));
    ASSERT_TRUE(Command(ID_TOOLS_WATERFALL_CAPTURE));
    ASSERT_TRUE(Command(ID_TOOLS_PING_CAPTURE));
    ASSERT_TRUE(Command(ID_TOOLS_PING_CAPTURE));
    platform::CImage picture;
    ASSERT_TRUE(picture.Load(tmp / "w.BMP", platform::ImageFormat::Bmp));
    EXPECT_GT(picture.GetWidth(), 0);
    const std::string csv = testsupport::ReadFile(tmp / "p.csv");
    EXPECT_EQ(csv.substr(0, csv.find('\n')), "PORT Channel Waterfall View 1,STBD Channel Waterfall View 1");
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 129);
    ASSERT_EQ(Dialogs().messages.size(), 2u);
    EXPECT_EQ(Dialogs().messages[0].text.rfind("Failed to save image file => " + (tmp / "no" / "w.jpg").string(), 0), 0u);
    EXPECT_EQ(Dialogs().messages[1].text, "Failed to create the file.");

    // The clip plays back on its own through File > Open.
    ASSERT_TRUE(Open(clip, 1));
    CDataManager& dm = frame->SurveyDataManager();
    EXPECT_EQ(dm.GetStreamFilePath(), clip.string());
    int pingsInClip = 0;
    for (std::size_t at = 0; at + 16 <= bytes.size();) {
        std::uint32_t length, tag;
        std::memcpy(&length, bytes.data() + at, 4);
        std::memcpy(&tag, bytes.data() + at + 8, 4);
        pingsInClip += tag == SDS_TAG_SNR2;
        at += 16 + length;
    }
    EXPECT_GE(pingsInClip, 41);
    EXPECT_EQ(dm.GetSonarElementCount(), pingsInClip);
}

// Continue Survey with no sonar sending: the view is on the previous session's last ping, the
// newest there is, but its clock does not call it live until the new session's first ping.
TEST_F(PlaybackEndToEnd, ContinuedSurveyIsNotLiveBeforeItsFirstPing)
{
    using namespace sessionsurvey;
    const fs::path folder = tmp / "S1";
    fs::create_directories(folder);
    {
        CDataManager recorder;
        ASSERT_TRUE(RecordDayOne(recorder, folder));
    }
    Dialogs().fileAnswers.push_back({DocumentPath(folder)});
    ASSERT_TRUE(Command(ID_FILE_CONTINUE_SURVEY));
    CDataManager& dm = frame->SurveyDataManager();
    ASSERT_TRUE(dm.IsRecording());
    EXPECT_EQ(frame->GetPlaybackSpeed(), 30);
    CWaterfallToolbar* clock = frame->GetWaterfallToolbar();
    ASSERT_NE(clock, nullptr);
    // The view clock's ticks show day 1's last ping, 29.95 s in, and say it is not live.
    auto shows = [&](const char* time) { return clock->TimeBox()->text() == time && clock->IsRecording(); };
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Position() == kPingsPerDay - 1 && shows("00:00:29"); }, 10000))
        << Position() << " " << clock->TimeBox()->text().toStdString();
    EXPECT_FALSE(clock->IsLive());

    // Day 2's first ping: followed, and live.
    ASSERT_TRUE(Feed(dm, DayTwoUpTo(1), kPingsPerDay + 1));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Position() == kPingsPerDay && clock->IsLive(); }, 10000))
        << Position() << (clock->IsLive() ? " live" : " not live");
    EXPECT_EQ(clock->TimeBoxColour(), 0x00FF00);

    Dialogs().answers.push_back(platform::IDYES);   // quit while recording
    frame->SendMessage(WM_CLOSE);
}

// Both waterfall clocks through an operator's day, the view clock ticked by the test: green
// only while a recording's newest ping is on display; nothing open, a new survey before its
// first ping and a playback behind its end show a steady white.
TEST_F(PlaybackEndToEnd, ClocksAreGreenOnlyOnARecordingsNewestPing)
{
    using namespace sessionsurvey;
    frame->KillTimer(ID_TIMER_VIEW);
    auto tick = [&](int n) {
        for (int i = 0; i < n; ++i)
            frame->SendMessage(WM_TIMER, ID_TIMER_VIEW, 0);
    };
    auto* bar2 = dynamic_cast<CWaterfallControlBar*>(frame->FindBar(ID_VIEW_WATERFALL2));
    ASSERT_NE(bar2, nullptr);
    CWaterfallToolbar* const clocks[] = {frame->GetWaterfallToolbar(), bar2->GetFrame()->GetToolBar()};
    ASSERT_NE(clocks[0], nullptr);
    ASSERT_NE(clocks[1], nullptr);

    CSurveyDataManager& dm = frame->SurveyDataManager();
    dm.SetNewSurveyDialog([&](NewSurveyAnswers& answers) {
        answers.surveyName = answers.filePrefix = "S1";
        answers.dataRoot = tmp.path().string();
        return true;
    });
    const fs::path played = tmp / "recording.sds";
    WriteRecording(played);
    // The first 25 pings (2.45 s) of a recording.
    std::vector<sdsbuild::Bytes> pings;
    int count = 0;
    for (const sdsbuild::Bytes& p : Session(kDayOneStamp, kDayOneReference, kDayOneLatitude, 0)) {
        if (Tag(p) == SDS_TAG_SNR2 && ++count > 25)
            break;
        pings.push_back(p);
    }

    constexpr long kGreen = 0x00FF00;
    constexpr long kWhite = 0xFFFFFF;
    const struct {
        const char* state;
        std::function<bool()> enter;
        int ticks;
        const char* time;
        long colour;
    } cases[] = {
        {"nothing open", [] { return true; }, 1, "00:00:00", kWhite},
        {"playing back from the start", [&] { return Open(played, 300); }, 21, "00:00:02", kWhite},
        {"new survey before its first ping",
         [&] {
             Dialogs().answers.push_back(platform::IDYES);   // close the playback
             return Command(ID_FILE_NEW) && dm.IsRecording();
         },
         3, "00:00:00", kWhite},
        {"recording, the newest ping shown", [&] { return Feed(dm, pings, 25); }, 1, "00:00:02", kGreen},
        // Closing shows it at once, not a tick later.
        {"closed",
         [&] {
             Dialogs().answers.push_back(platform::IDYES);
             return Command(ID_FILE_CLOSE_SURVEY) && !frame->Router().GetDataManager();
         },
         0, "00:00:00", kWhite},
        {"nothing open, ticking on", [] { return true; }, 3, "00:00:00", kWhite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_TRUE(c.enter());
        tick(c.ticks);
        for (CWaterfallToolbar* clock : clocks) {
            SCOPED_TRACE(clock == clocks[0] ? "view 1" : "view 2");
            EXPECT_EQ(clock->TimeBox()->text().toStdString(), c.time);
            EXPECT_EQ(clock->TimeBoxColour(), c.colour);
            EXPECT_EQ(clock->IsLive(), c.colour == kGreen);
            // Steady: no blink takes it over.
            for (int i = 0; i < 2; ++i) {
                DispatchToWindow(clock, WM_TIMER, CWaterfallToolbar::kBlinkTimer, 0);
                EXPECT_EQ(clock->TimeBoxColour(), c.colour);
            }
        }
    }
}
