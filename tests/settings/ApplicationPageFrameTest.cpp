// The application page's reset in the running program: the restart goes through the frame's
// orderly close, which asks first while a survey records.
#include "app/FrameFixture.h"
#include "app/MainFrame.h"
#include "app/kit/VORNPropSheet.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/ApplicationPage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>

#include <memory>

namespace {

using testsupport::Dialogs;
using testsupport::WaitUntil;

TEST(ApplicationPageInTheFrame, ResetWhileRecordingAsksBeforeTheRestart)
{
    frametest::ClearFrameRegistry();
    Dialogs().Clear();
    std::vector<QString> started;
    CMainFrame::SetRestartLauncher([&](const QString& program) {
        started.push_back(program);
        return true;
    });
    testsupport::TempDir dir;
    auto frame = std::make_unique<CMainFrame>();
    CMainFrame& f = *frame;
    SetMainWindow(&f);
    ASSERT_TRUE(f.Create());
    f.ActivateFrame();
    ASSERT_TRUE(WaitUntil([&] { return !f.IsInitialising() && !f.GetSplash(); }, 5000));

    CSurvey survey;
    survey.SetName("S1");
    survey.SetFolder(dir.path().string());
    CSurveyDataManager& recorder = f.SurveyDataManager();
    ASSERT_TRUE(recorder.NewSurvey(survey));
    f.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&recorder), 0);
    ASSERT_TRUE(recorder.IsRecording());

    // Tools > Settings, then the page selected in the tree.
    ASSERT_EQ(f.SendMessage(WM_VORN_SHOWSETTINGSPAGE, IDD_UNITS_PAGE, 0), 1);
    CVORNPropSheet* sheet = f.GetSettingsWindow();
    ASSERT_NE(sheet, nullptr);
    CApplicationPage* page = nullptr;
    for (int i = 0; i < sheet->GetPageCount() && !page; ++i)
        page = dynamic_cast<CApplicationPage*>(sheet->GetPage(i));
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(sheet->SetActivePage(sheet->GetPageIndex(page)));

    // Yes to the reset, OK to the notice, No to quitting while recording.
    Dialogs().answers = {platform::IDYES, platform::IDOK, platform::IDNO};
    page->GetLoadDefaultsButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return Dialogs().messages.size() == 3; }, 2000));
    EXPECT_EQ(Dialogs().messages[2].text, "The application is recording data.  Do you really want to quit?");
    testsupport::PumpEvents(20);
    EXPECT_FALSE(f.IsWindowDestroyed());
    EXPECT_TRUE(recorder.IsRecording());
    EXPECT_TRUE(started.empty());

    // Asked again and answered Yes: the frame closes in order and starts the program again.
    Dialogs().Clear();
    Dialogs().answers = {platform::IDYES, platform::IDOK, platform::IDYES};
    page->GetLoadDefaultsButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !started.empty(); }, 2000));
    EXPECT_TRUE(f.IsWindowDestroyed());
    EXPECT_FALSE(recorder.IsRecording());
    EXPECT_EQ(platform::Registry::ReadDword("", "ResetDefaults", 0), 1u);

    frame.reset();
    SetMainWindow(nullptr);
    CMainFrame::SetRestartLauncher({});
    Dialogs().Clear();
    frametest::ClearFrameRegistry();
}

} // namespace
