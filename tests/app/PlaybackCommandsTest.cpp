// View 1's position commands against a data manager with a known clock: Home, jump to a time,
// the speed buttons and the jump to a marker, as the frame's router relays them.
#include "FrameFixture.h"

#include "app/MessageRouter.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/PlaybackCommands.h"
#include "data/SonarElement.h"
#include "events/Marker.h"
#include "support/SurveyBuilder.h"

#include <cmath>
#include <map>

using frametest::CProbe;

namespace {

// The frame's part: markers come from a table.
class CMarkerHost : public CRouterHost {
public:
    std::map<int, TMarker> markers;
    bool GetMarker(CDataManager*, int index, TMarker* out) override
    {
        auto it = markers.find(index);
        if (it == markers.end())
            return false;
        *out = it->second;
        return true;
    }
};

// A window that hands its messages to a router it holds only by reference, so the router must
// outlive it. The fixture gets this from declaration order: router_ stands before frame_, so it is
// built first and destroyed later.
class CRoutedWnd : public CWnd {
public:
    explicit CRoutedWnd(CMessageRouter& router) : router_(router) { CreateHandle(); }
    // The handle goes while the object is still a CRoutedWnd; once this destructor has finished, a
    // virtual WindowProc call would reach CWnd's version instead of the router.
    ~CRoutedWnd() override { DestroyHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router_.WindowProc(msg, w, l); }

private:
    CMessageRouter& router_;
};

// One synthetic survey is shared by the whole suite through statics, while the other members are
// new for each test. A test that alters elements needs a data manager of its own, or the change
// would carry over.
class PlaybackCommandsTest : public ::testing::Test {
protected:
    static constexpr int kPings = 120;

    static void SetUpTestSuite()
    {
        dir_ = new testsupport::TempDir;
        dm_ = new CDataManager;
        // Pings 100 ms apart from 0.1 s after the first SYNC; 0.5 m apart from the third on.
        surveybuild::CSyntheticSurvey survey;
        survey.Pings(kPings).Samples(16).IntervalMs(100).Spacing(0.5);
        ASSERT_TRUE(survey.Open(*dm_, dir_->path() / "pings.sds"));
    }
    static void TearDownTestSuite()
    {
        delete dm_;
        delete dir_;
    }

    void SetUp() override
    {
        router_.Subscribers().Subscribe(&probe_);
        Attach(dm_);
    }

    void Attach(CDataManager* dm)
    {
        // SendMessage returns only after the router has handled the message, so the clear below
        // drops whatever the attach has relayed by then and the test counts from zero.
        frame_.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(dm), 0);
        probe_.received.clear();
    }

    int Position() const { return router_.GetPlaybackPosition(0); }
    double Elapsed(int index) const { return dm_->GetSonarElement(index)->pingTime - dm_->GetFirstSyncTime(); }

    TMarker Marker(int element, double height, double width = 0)
    {
        TMarker m;
        m.SonarElementIndex = element;
        // An element of -1 stands for a marker without one; std::max keeps the lookup in range,
        // and the caller then sets Time itself.
        m.Time = dm_->GetSonarElement(std::max(element, 0))->pingTime;
        m.Height = height;
        m.Width = width;
        return m;
    }

    static testsupport::TempDir* dir_;
    static CDataManager* dm_;
    CMarkerHost host_;
    CMessageRouter router_{nullptr, &host_};
    CRoutedWnd frame_{router_};
    CPlaybackCommands commands_{router_, &frame_};
    CProbe probe_;
};

testsupport::TempDir* PlaybackCommandsTest::dir_ = nullptr;
CDataManager* PlaybackCommandsTest::dm_ = nullptr;

} // namespace

TEST_F(PlaybackCommandsTest, HomeAndJumpsMoveView1AndAreRelayed)
{
    ASSERT_EQ(dm_->GetSonarElementCount(), kPings);
    ASSERT_NEAR(Elapsed(0), 0.1, 1e-6);

    EXPECT_TRUE(commands_.Home());
    EXPECT_EQ(Position(), kPings - 1);
    const CProbe::Received* r = probe_.Last(WM_VORN_PLAYBACKPOSITION);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(MsgW<WM_VORN_PLAYBACKPOSITION>(r->wParam), kPings - 1);
    EXPECT_EQ(MsgL<WM_VORN_PLAYBACKPOSITION>(r->lParam), dm_->GetSonarElement(kPings - 1));

    const struct {
        double elapsed;
        // Element n lies at 0.1 + 0.1 n seconds, so 2.05 falls between element 19 (2.0) and
        // element 20 (2.1), and the earlier one is expected. Times before the first ping give 0,
        // and times past the end give 119.
        int position;
    } jumps[] = {{2.05, 19}, {Elapsed(50), 50}, {0.0, 0}, {-30.0, 0}, {1e6, kPings - 1}};
    for (const auto& j : jumps) {
        EXPECT_TRUE(commands_.JumpToElapsed(j.elapsed)) << j.elapsed;
        EXPECT_EQ(Position(), j.position) << j.elapsed;
        EXPECT_EQ(router_.GetPlaybackElement(0), dm_->GetSonarElement(j.position));
    }
    EXPECT_FALSE(commands_.JumpToTime(std::nan("")));

    // Clamped to the element list.
    EXPECT_TRUE(commands_.SetPlaybackPosition(5000));
    EXPECT_EQ(Position(), kPings - 1);

    // No elements: the position becomes -1 and nothing is relayed.
    CDataManager empty;
    Attach(&empty);
    EXPECT_FALSE(commands_.Home());
    EXPECT_EQ(Position(), -1);
    EXPECT_EQ(probe_.Count(WM_VORN_PLAYBACKPOSITION), 0);
    // The local manager is detached before it is destroyed at the end of the test; with none
    // attached, a jump is refused.
    Attach(nullptr);
    EXPECT_FALSE(commands_.JumpToElapsed(1.0));
}

TEST_F(PlaybackCommandsTest, SpeedButtonsStopAtTheirLimits)
{
    commands_.Stop();
    // Ten presses more than needed: the speed holds at 50, and the single Reverse then reads 49,
    // so the surplus is not remembered.
    for (int i = 0; i < 60; ++i)
        commands_.FastForward();
    EXPECT_EQ(router_.GetPlaybackSpeed(), 50);
    commands_.Reverse();
    EXPECT_EQ(router_.GetPlaybackSpeed(), 49);
    for (int i = 0; i < 120; ++i)
        commands_.Reverse();
    EXPECT_EQ(router_.GetPlaybackSpeed(), -50);
    commands_.Stop();
    EXPECT_EQ(router_.GetPlaybackSpeed(), 0);
}

TEST_F(PlaybackCommandsTest, JumpToMarkerSelectsItAndMovesPastItsSize)
{
    TMarker byTime = Marker(-1, 2.0);
    // This is 10 ms after ping 40, so the search by time gives 40, and 2 m at 0.5 m a ping adds 4:
    // position 44.
    byTime.Time = dm_->GetSonarElement(40)->pingTime + 0.01;
    TMarker waypoint = Marker(30, 10.0);
    waypoint.Type = TMarker::TYPE_WAYPOINT;
    host_.markers = {{0, Marker(10, 10.0)}, {1, Marker(10, 0.5, 3.0)}, {2, byTime},   {3, Marker(0, 10.0)},
                     {4, Marker(110, 10.0)}, {5, waypoint},             {6, Marker(10, NO_VALUE_D, NO_VALUE_D)}};
    const struct {
        int marker;
        int viewChannels;
        bool moved;
        // The marker's ping plus its size over the spacing: 10 + 10 / 0.5 = 30, 10 + 3 / 0.5 = 16
        // by width, and 110 + 20 = 130 cut to 119. The waypoint's -1 is not compared; a refused
        // jump must leave the view at 60.
        int position;
        const char* what;
    } cases[] = {
        {0, 0, true, 30, "10 m at 0.5 m a ping"},
        {1, 0, true, 16, "under 1 m high: its width"},
        {2, 0, true, 44, "found by its time"},
        {4, 0, true, kPings - 1, "clamped at the last ping"},
        {0, 2, true, 10, "the view shows no valid channel: its own ping"},
        {0, 4, true, 10, "second pair only: its own ping"},
        {6, 0, true, 10, "no size"},
        {5, 0, false, -1, "a waypoint"},
    };
    for (const auto& c : cases) {
        router_.WaterfallFeatureSettings(0).ViewChannels = c.viewChannels;
        // No case expects 60 after a move, so a jump that left the view untouched cannot pass as
        // one that moved it.
        commands_.SetPlaybackPosition(60);
        probe_.received.clear();
        EXPECT_EQ(commands_.JumpToMarker(c.marker), c.moved) << c.what;
        const CProbe::Received* selected = probe_.Last(WM_VORN_MARKERSELECTED);
        ASSERT_NE(selected, nullptr) << c.what;
        EXPECT_EQ(MsgW<WM_VORN_MARKERSELECTED>(selected->wParam), c.marker);
        EXPECT_EQ(Position(), c.moved ? c.position : 60) << c.what;
    }
    // A spacing that is no finite positive number: the marker's own ping.
    CDataManager other;
    surveybuild::CSyntheticSurvey survey;
    survey.Pings(30).Samples(16);
    ASSERT_TRUE(survey.Open(other, dir_->path() / "other.sds"));
    Attach(&other);
    router_.WaterfallFeatureSettings(0).ViewChannels = 0;
    for (double spacing : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        // Written straight into the element that marker 0 names. Used as it stands, -1.0 would
        // turn 10 m into ten pings backwards and land on 0 rather than 10.
        other.GetSonarElement(10)->alongTrackSpacing[1] = spacing;
        commands_.SetPlaybackPosition(20);
        EXPECT_TRUE(commands_.JumpToMarker(0));
        EXPECT_EQ(Position(), 10) << spacing;
    }
    Attach(dm_);

    // A marker that cannot be read selects nothing.
    probe_.received.clear();
    EXPECT_FALSE(commands_.JumpToMarker(9));
    EXPECT_EQ(probe_.Count(WM_VORN_MARKERSELECTED), 0);
}
