// View 1's display clock against a data manager that read a stream of pings back: stepping,
// clamping, pause, the speed clamps and the wheel's ramp.
#include "FrameFixture.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/MessageRouter.h"
#include "app/PlaybackClock.h"
#include "res/Resource.h"

using frametest::CProbe;

namespace {

// The frame's part: its window procedure is the router, whose wheel message reaches the clock.
class CClockHost : public CRouterHost {
public:
    // Null until the fixture's SetUp fills it in, and used below without a test, so no wheel
    // message may be sent before then.
    CPlaybackClock* clock = nullptr;
    void OnWheelSpeed(WPARAM w, LPARAM l) override { clock->OnWheelSpeed(w, l); }
};

// The router is held by reference, so it must be built before the window and outlive it; the
// fixture's member order sees to that.
class CRoutedWnd : public CWnd {
public:
    explicit CRoutedWnd(CMessageRouter& router) : router_(router) { CreateHandle(); }
    ~CRoutedWnd() override { DestroyHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router_.WindowProc(msg, w, l); }

private:
    CMessageRouter& router_;
};

class PlaybackClockTest : public ::testing::Test {
protected:
    // The stream is written and read back once for the whole suite; the tests attach this manager
    // and read from it.
    static void SetUpTestSuite()
    {
        dir_ = new testsupport::TempDir;
        dm_ = new CDataManager;
        ASSERT_TRUE(frametest::OpenPings(*dm_, dir_->path() / "pings.sds", kPings));
    }
    static void TearDownTestSuite()
    {
        // The manager was opened on a file inside the directory, so it goes first.
        delete dm_;
        delete dir_;
    }

    void SetUp() override
    {
        // The clock is declared after the host, so its address is handed over here. The probe
        // subscribes before the attach, and whatever the attach sent it is dropped at the end, so
        // a test counts its own messages.
        host_.clock = &clock_;
        router_.Subscribers().Subscribe(&probe_);
        frame_.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(dm_), 0);
        probe_.received.clear();
    }

    // Places the display at index (as a previous tick would have) and steps.
    int StepFrom(int index, int step)
    {
        // No element is passed, so the one the router reports afterwards must have been looked up
        // by the step itself.
        router_.SetPlaybackPosition(0, index, nullptr);
        clock_.StepPlayback(step);
        return router_.GetPlaybackPosition(0);
    }

    static constexpr int kPings = 10;
    static testsupport::TempDir* dir_;
    static CDataManager* dm_;
    CClockHost host_;
    CMessageRouter router_{nullptr, &host_};
    CRoutedWnd frame_{router_};
    CPlaybackClock clock_{router_, &frame_};
    CProbe probe_;
};

testsupport::TempDir* PlaybackClockTest::dir_ = nullptr;
CDataManager* PlaybackClockTest::dm_ = nullptr;

} // namespace

TEST_F(PlaybackClockTest, StepsAreClampedToTheElementListAndAnnounced)
{
    ASSERT_EQ(dm_->GetSonarElementCount(), kPings);
    // Ten pings give indices 0 to 9: 8 + 5 = 13 stops at 9, 3 - 20 = -17 stops at 0, and -1, the
    // place before the first ping, steps to 0. In the last row a plain int sum would overflow
    // before it could be clamped.
    const struct {
        int from, step, to;
    } cases[] = {{8, 5, 9}, {9, 5, 9}, {3, -20, 0}, {-1, 1, 0}, {4, 0, 4}, {2, 3, 5}, {5, 2147483647, 9}};
    for (const auto& c : cases) {
        probe_.received.clear();
        EXPECT_EQ(StepFrom(c.from, c.step), c.to) << c.from << " + " << c.step;
        // Every tick announces the position, also when it does not move.
        const CProbe::Received* r = probe_.Last(WM_VORN_PLAYBACKPOSITION);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(MsgW<WM_VORN_PLAYBACKPOSITION>(r->wParam), c.to);
        EXPECT_EQ(MsgL<WM_VORN_PLAYBACKPOSITION>(r->lParam), dm_->GetSonarElement(c.to));
        EXPECT_EQ(router_.GetPlaybackElement(0), dm_->GetSonarElement(c.to));
    }
    // The first tick after attaching starts at speed - 1.
    frame_.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(dm_), 0);
    EXPECT_EQ(router_.GetPlaybackPosition(0), -1);
    EXPECT_TRUE(clock_.StepPlayback(1));
    EXPECT_EQ(router_.GetPlaybackPosition(0), 0);
}

TEST_F(PlaybackClockTest, PausedOrWithoutDataNothingMoves)
{
    router_.SetPlaybackPosition(0, 4, dm_->GetSonarElement(4));
    frame_.SendMessage(WM_VORN_PAUSEPLAYBACK, 1, 0);
    probe_.received.clear();
    // The result tells whether there is anything to play, not whether the display moved: true
    // while paused, false further down where there are no elements.
    EXPECT_TRUE(clock_.StepPlayback(5));
    EXPECT_EQ(router_.GetPlaybackPosition(0), 4);
    EXPECT_EQ(probe_.Count(WM_VORN_PLAYBACKPOSITION), 0);
    // Paused for view 2 only: view 1 runs on.
    frame_.SendMessage(WM_VORN_PAUSEPLAYBACK, 0, 1);
    EXPECT_FALSE(router_.IsPlaybackRunning());
    frame_.SendMessage(WM_VORN_PAUSEPLAYBACK, 0, 0);
    EXPECT_TRUE(clock_.StepPlayback(5));
    EXPECT_EQ(router_.GetPlaybackPosition(0), 9);

    frame_.SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    probe_.received.clear();
    EXPECT_FALSE(clock_.StepPlayback(1));
    EXPECT_EQ(router_.GetPlaybackPosition(0), -1);
    EXPECT_EQ(probe_.Count(WM_VORN_PLAYBACKPOSITION), 0);

    CDataManager empty;
    frame_.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&empty), 0);
    EXPECT_FALSE(clock_.StepPlayback(1));
    // The manager is a local and dies before the fixture's router, so it is detached while it
    // still exists.
    frame_.SendMessage(WM_VORN_SETDATAMANAGER, 0, 0);
}

TEST_F(PlaybackClockTest, SpeedClampsAndTheWheelRamp)
{
    // The delta travels in the high word, 120 to a notch. Two notches back are -240, which is
    // 0xFF10 there and has to be read as a signed 16-bit number.
    auto notches = [](int n) { return MAKEWPARAM(0, 120 * n); };
    // A notch adds 10. Twelve of them would give 120 and stop at 100, above the 50 that a set
    // speed is held to; the first tick then lands on 50. A message of less than a notch leaves the
    // speed at 5 but still starts a ramp, which one tick ends.
    const struct {
        const char* name;
        int before;
        std::vector<int> wheel;       // notches per wheel message
        int peak;
        std::vector<int> ramp;        // the speed after each ramp tick
    } cases[] = {
        {"three notches from 0", 0, {3}, 30, {20, 10, 0}},
        {"twelve fast notches", 0, {3, 3, 3, 3}, 100, {50, 40, 30, 20, 10, 0}},
        {"toward the operator", 0, {-2}, -20, {-10, 0}},
        {"back to a forward speed", 30, {2}, 50, {40, 30}},
        // Past 0 the ramp climbs, which is done at once for a reverse speed.
        {"a reverse speed pushed forward", -20, {3}, 10, {0, -20}},
        {"less than a notch", 5, {0}, 5, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        router_.SetPlaybackSpeed(c.before);
        for (int n : c.wheel)
            frame_.SendMessage(WM_VORN_WHEELSPEED, notches(n), 0);
        EXPECT_EQ(router_.GetPlaybackSpeed(), c.peak);
        // This is the speed before the first wheel message of a run: after four messages in the
        // second case it is still 0.
        EXPECT_EQ(clock_.GetSpeedBeforeWheel(), c.before);
        std::vector<int> got;
        // The ticks are called directly, without waiting for the timer. The bound of 20 makes a
        // ramp that never ends fail the comparison instead of hanging the test.
        while (clock_.IsRampActive() && got.size() < 20) {
            clock_.OnRampTimer();
            got.push_back(router_.GetPlaybackSpeed());
        }
        EXPECT_EQ(got, c.ramp);
        EXPECT_FALSE(clock_.IsRampActive());
    }

    const struct {
        int set, expected;
    } clamps[] = {{51, 50}, {-51, -50}, {-3, -3}, {2147483647, 50}};
    for (const auto& c : clamps) {
        frame_.SendMessage(WM_VORN_SETPLAYBACKSPEED, MsgW<WM_VORN_SETPLAYBACKSPEED>(c.set), 0);
        EXPECT_EQ(frame_.SendMessage(WM_VORN_GETPLAYBACKSPEED), c.expected) << c.set;
    }
}

TEST_F(PlaybackClockTest, RampRunsOnTheFramesTimer)
{
    router_.SetPlaybackSpeed(0);
    frame_.SendMessage(WM_VORN_WHEELSPEED, MAKEWPARAM(0, 240), 0);
    ASSERT_EQ(router_.GetPlaybackSpeed(), 20);
    // The frame's timer is restarted by every notch and killed when the ramp ends.
    EXPECT_TRUE(frame_.KillTimer(ID_TIMER_WHEEL_RAMP));
    // The check above has itself stopped the timer, so this notch must start it anew. The speed
    // goes from 20 to 30, which takes exactly the three ticks below to run down to 0.
    frame_.SendMessage(WM_VORN_WHEELSPEED, MAKEWPARAM(0, 120), 0);
    clock_.OnRampTimer();
    clock_.OnRampTimer();
    clock_.OnRampTimer();
    EXPECT_FALSE(clock_.IsRampActive());
    EXPECT_FALSE(frame_.KillTimer(ID_TIMER_WHEEL_RAMP));
}
