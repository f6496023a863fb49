// The survey data manager behind the frame's real message router: the router's handling of
// the clear message closes the data manager, and a close reaches it exactly once.
#include "SurveyDataManagerFixture.h"

#include "app/MessageRouter.h"
#include "app/kit/MessageArgs.h"

using namespace surveytest;
using testsupport::Dialogs;

namespace {

class CFrameWnd : public CWnd {
public:
    CMessageRouter* router = nullptr;
    CFrameWnd() { CreateHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router->WindowProc(msg, w, l); }
};

// The frame's side: closing the survey data manager is the frame's action on the clear
// message.
class CFrameHost : public CRouterHost {
public:
    int closes = 0;
    void CloseDataManager(CDataManager* dm) override
    {
        ++closes;
        if (dm)
            dm->Close();
    }
};

class SurveyDataManagerRouterTest : public SurveyDataManagerTest {
protected:
    CFrameWnd frame;
    CFrameHost host;
    CMessageRouter router{&frame, &host};
    CMainRecorder subscriber;

    void SetUp() override
    {
        SurveyDataManagerTest::SetUp();
        frame.router = &router;
        router.SetSurveyDataManager(&dm);
        router.Subscribers().Subscribe(&subscriber);
        SetMainWindow(&frame);
    }

    // Whether the frame lends a copy of an open survey.
    bool FrameLendsASurvey()
    {
        CSurvey copy;
        return frame.SendMessage(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&copy)) == 1 && copy.IsOpen();
    }

    // Every run of CDataManager::Close tells the main window that no survey is open.
    int CloseRuns() const
    {
        int n = 0;
        for (const auto& g : subscriber.got)
            n += g.msg == WM_VORN_SETSURVEY && g.w == 0;
        return n;
    }
};

} // namespace

TEST_F(SurveyDataManagerRouterTest, EveryCloseRunsTheDataManagersCloseOnce)
{
    ASSERT_TRUE(dm.NewSurvey());
    EXPECT_EQ(router.GetDataManager(), &dm);
    EXPECT_TRUE(FrameLendsASurvey());
    EXPECT_EQ(router.GetPlaybackSpeed(), 30);

    subscriber.got.clear();
    host.closes = 0;
    Dialogs().answers.push_back(platform::IDYES);
    ASSERT_TRUE(dm.QueryClose());
    EXPECT_EQ(host.closes, 1);
    EXPECT_EQ(CloseRuns(), 1);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_EQ(router.GetDataManager(), nullptr);
    EXPECT_FALSE(FrameLendsASurvey());
    // The windows learn of it after the files are closed.
    EXPECT_EQ(subscriber.Count(WM_VORN_CLEARDATAMANAGER), 1);

    // The frame's own clear (its shut-down) closes a recording survey just the same.
    ASSERT_TRUE(dm.NewSurvey());
    subscriber.got.clear();
    frame.SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    EXPECT_EQ(CloseRuns(), 1);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);

    // A frame that is closing answers nothing: the manager closes itself.
    ASSERT_TRUE(dm.NewSurvey());
    router.SetClosing(true);
    host.closes = 0;
    EXPECT_TRUE(dm.CloseSurvey());
    EXPECT_EQ(host.closes, 0);
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.IsRecording());
}

TEST_F(SurveyDataManagerRouterTest, AFrameThatDoesNotCloseLeavesTheCloseToTheManager)
{
    // A router whose frame has no close action (the default host).
    CMessageRouter bare(&frame, nullptr);
    bare.SetSurveyDataManager(&dm);
    frame.router = &bare;
    ASSERT_TRUE(dm.NewSurvey());
    EXPECT_TRUE(dm.CloseSurvey());
    EXPECT_EQ(dm.GetSourceType(), SourceType::None);
    EXPECT_FALSE(dm.IsRecording());
    EXPECT_FALSE(dm.HasSurvey());
    frame.router = &router;
}
