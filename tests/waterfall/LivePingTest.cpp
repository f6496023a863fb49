// Which ping the waterfall clocks show as live, on a survey recorded on with Continue Survey:
// not the previous session's newest ping, however new, but the new session's from its first.
#include "data/SDSDefs.h"
#include "recording/DataManager.h"
#include "support/SessionSurvey.h"
#include "support/TestSupport.h"
#include "waterfall/WaterfallPlayback.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(LivePing, AContinuedSurveyIsLiveFromItsNewSessionsFirstPing)
{
    using namespace sessionsurvey;
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(ContinueAfterDayOne(dm, dir.path()));
    ASSERT_TRUE(dm.IsRecording());
    auto live = [&](int ping) { return CWaterfallPlayback::IsLive(&dm, *dm.GetSonarElement(ping)); };

    // Nothing sent yet: day 1's last ping is the newest, and not live.
    EXPECT_FALSE(live(kPingsPerDay - 1));

    // Day 2's first ping.
    ASSERT_TRUE(Feed(dm, DayTwoUpTo(1), kPingsPerDay + 1));
    EXPECT_TRUE(live(kPingsPerDay));
    EXPECT_FALSE(live(kPingsPerDay - 1));

    // A new data file in the same session (at its next SYNC): the ping in the file before
    // stays live.
    const std::vector<sdsbuild::Bytes> dayTwo = DayTwoPackets();
    const auto sync =
        std::find_if(dayTwo.begin() + 1, dayTwo.end(), [](const auto& p) { return Tag(p) == SDS_TAG_SYNC; });
    ASSERT_NE(sync, dayTwo.end());
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    ASSERT_TRUE(Feed(dm, {*sync}, kPingsPerDay + 1));
    ASSERT_EQ(dm.GetFileCount(), 3);
    EXPECT_TRUE(live(kPingsPerDay));

    // Played back, the newest ping is live, an older one is not.
    dm.Close();
    ASSERT_TRUE(PlayBack(dm, dir.path(), kPingsPerDay + 1));
    EXPECT_TRUE(live(kPingsPerDay));
    EXPECT_FALSE(live(kPingsPerDay - 1));
    dm.Close();
}
