// Waterfall View 1 as an operator sees it: the program's frame, File > New, the simulator
// transmitting into the survey, the picture filling and moving with the pings, then played
// back step by step. The view's timer is ticked by hand after each change of position.
#include "app/MainFrame.h"
#include "platform/Registry.h"
#include "recording/NewSurveyDlg.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "sonar/SimSonarManager.h"
#include "support/TestSupport.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/WaterfallView.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using testsupport::Dialogs;

namespace {

// Pixels that are not the picture's background.
int LitPixels(const QImage& image)
{
    int lit = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            lit += (image.pixel(x, y) & 0xFFFFFF) != 0;
    return lit;
}

// Ticks until the picture reaches the display position: a ping of several rows (speed over
// ground correction) takes a tick a row.
void Tick(CWaterfallView* view)
{
    for (int i = 0; i < 64; ++i) {
        DispatchToWindow(view, WM_TIMER, CWaterfallView::kFollowTimer, 0);
        if (view->Raster().GetCurrentElement() == view->GetTargetElement())
            break;
    }
}

} // namespace

TEST(WaterfallEndToEnd, SimulatedPingsScrollThroughWaterfallView1AndPlayBack)
{
    testsupport::TempDir tmp;
    Dialogs().Clear();
    const testsupport::FreshDocumentsFolder documents(tmp.path());

    auto frame = std::make_unique<CMainFrame>();
    SetMainWindow(frame.get());
    ASSERT_TRUE(frame->Create());
    frame->ActivateFrame();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !frame->IsInitialising(); }, 5000));
    CWaterfallView* view = frame->GetWaterfallView();
    ASSERT_NE(view, nullptr);
    ASSERT_GT(view->height(), 50);

    // File > New, named in the dialog.
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CNewSurveyDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QLineEdit*>(QString::number(IDC_NEW_SURVEY_SURVEYNAME))->setText("WF");
        dlg->findChild<QPushButton*>("1")->click();
    });
    frame->FindCommand(ID_FILE_NEW)->trigger();
    CSurveyDataManager& dm = frame->SurveyDataManager();
    ASSERT_TRUE(dm.IsRecording());
    EXPECT_EQ(view->Raster().GetDataManager(), static_cast<CDataManager*>(&dm));

    CSonarSettings& sonar = frame->Router().SonarSettings();
    sonar.Mode = 1;
    sonar.Power = 1;
    sonar.Range = 30;
    sonar.PingRate = 10;
    CSimSonarManager sim;
    ASSERT_EQ(sim.Start(frame.get(), &dm), 1);
    auto pingsAtLeast = [&](int n) {
        return testsupport::WaitUntil([&] { return dm.GetSonarElementCount() >= n; }, 15000);
    };
    auto home = [&] {
        frame->OnCommand(ID_PLAYBACK_HOME);
        Tick(view);
        return view->grab().toImage();
    };

    ASSERT_TRUE(pingsAtLeast(15));
    const QImage first = home();
    const int lit = LitPixels(first);
    EXPECT_GT(lit, 100) << "the pings show";
    EXPECT_EQ(view->Raster().GetCurrentElement(), frame->Router().GetPlaybackPosition(0));

    // Newer pings push the picture down.
    const int count = dm.GetSonarElementCount();
    ASSERT_TRUE(pingsAtLeast(count + 5));
    const QImage later = home();
    EXPECT_NE(first, later);
    EXPECT_GT(LitPixels(later), lit);
    // The toolbar's time box runs with the display.
    CWaterfallToolbar* toolbar = frame->GetWaterfallToolbar();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return toolbar->TimeBox()->text() != "00:00:00"; }, 5000));
    sim.Stop();

    // For a look by eye: ONDRELL_WATERFALL_SCREENSHOTS names a folder for the pictures.
    if (const char* folder = std::getenv("ONDRELL_WATERFALL_SCREENSHOTS")) {
        frame->resize(1400, 900);
        QApplication::processEvents();
        frame->OnCommand(ID_PLAYBACK_HOME);
        Tick(view);
        frame->grab().save(QString(folder) + "/frame.png");
        toolbar->grab().save(QString(folder) + "/toolbar.png");
    }

    // Played back: the clock stopped, each step back shows older pings at the top.
    frame->OnCommand(ID_PLAYBACK_STOP);
    EXPECT_EQ(frame->GetPlaybackSpeed(), 0);
    home();
    const int newest = frame->Router().GetPlaybackPosition(0);
    EXPECT_EQ(view->Raster().GetCurrentElement(), newest);
    QImage previous = view->grab().toImage();
    for (int step : {-3, -3, 2}) {
        frame->Router().SetPlaybackRunning(true);
        ASSERT_TRUE(frame->StepPlayback(step));
        Tick(view);
        const QImage now = view->grab().toImage();
        EXPECT_NE(now, previous) << step;
        previous = now;
    }
    EXPECT_EQ(view->Raster().GetCurrentElement(), newest - 4);
    EXPECT_EQ(view->GetTargetElement(), newest - 4);

    // The channel buttons reach the view through the frame.
    toolbar->FindAction(ID_CHANNEL_STBD)->trigger();
    EXPECT_EQ(view->Raster().GetChannelMode(), 1);
    toolbar->FindAction(ID_CHANNEL_BOTH)->trigger();
    EXPECT_EQ(view->Raster().GetChannelMode(), 2);

    Dialogs().answers.push_back(platform::IDYES);
    frame->SendMessage(WM_CLOSE);
    EXPECT_TRUE(frame->IsWindowDestroyed());
    frame.reset();
    SetMainWindow(nullptr);
    Dialogs().Clear();
}
