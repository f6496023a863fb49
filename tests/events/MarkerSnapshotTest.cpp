// A marker made with its snapshot in one call of the data manager: the picture takes the next
// free number and is on disk under it before the marker names it; without a picture the
// marker says why; a marker the store refuses takes its picture with it.
#include "events/MarkerImagePath.h"
#include "platform/Image.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The pictures alone: the survey's document is rewritten on its keeper's thread whenever it
// likes, through a temporary file a listing of the whole folder can catch.
std::vector<std::string> Pictures(const testsupport::TempDir& dir)
{
    std::vector<std::string> names = testsupport::FileNames(dir.path());
    std::erase_if(names, [](const std::string& name) { return !name.ends_with(".gif"); });
    return names;
}
}   // namespace

TEST(MarkerSnapshot, TheMarkerTakesTheNumberItsPictureWasWrittenUnder)
{
    testsupport::TempDir dir;
    CDataManager dm;
    CSurvey record;
    record.SetName("S1");
    record.SetFolder(dir.path().string());
    ASSERT_TRUE(dm.NewSurvey(record));
    platform::CImage image;
    ASSERT_TRUE(image.Create(16, 8, 8));
    std::vector<BYTE> gif;
    ASSERT_TRUE(image.Encode(platform::ImageFormat::Gif, gif));
    // Taken since the survey was made.
    testsupport::WriteFile(dir / "MARK0000.gif", "taken");

    TMarker m;
    m.SonarElementIndex = 3;
    MarkerAddResult r = dm.AddMarkerWithSnapshot(&m, gif, "");
    ASSERT_EQ(r.kind, MarkerAddResult::Added) << r.reason;
    EXPECT_EQ(r.id, 0);
    EXPECT_EQ(r.reason, "");
    TMarker stored;
    ASSERT_TRUE(dm.GetMarker(0, &stored));
    EXPECT_EQ(stored.Name, "MARK0001");
    EXPECT_EQ(stored.Description, "1");
    EXPECT_EQ(stored.Filename, "MARK0001.gif");
    EXPECT_TRUE(testsupport::ReadFile(dir / "MARK0001.gif") == std::string(gif.begin(), gif.end()));
    EXPECT_EQ(testsupport::ReadFile(dir / "MARK0000.gif"), "taken");
    EXPECT_NE(testsupport::ReadFile(dir / "marker.xml").find("<Filename>MARK0001.gif</Filename>"), std::string::npos);

    // No picture: the marker is kept under the next number and says why it has none.
    TMarker bare;
    r = dm.AddMarkerWithSnapshot(&bare, {}, "the square lies off the picture");
    ASSERT_EQ(r.kind, MarkerAddResult::AddedWithoutPicture);
    EXPECT_EQ(r.id, 1);
    EXPECT_EQ(r.reason, "the square lies off the picture");
    ASSERT_TRUE(dm.GetMarker(1, &stored));
    EXPECT_EQ(stored.Name, "MARK0002");
    EXPECT_EQ(stored.Filename, "No File Defined");

    // Refused where it is stored: nothing of it stays, its picture neither.
    const std::vector<std::string> before = Pictures(dir);
    ASSERT_EQ(before, (std::vector<std::string>{"MARK0000.gif", "MARK0001.gif"}));
    TMarker refused;
    r = dm.AddMarkerWithSnapshot(&refused, gif, "", [](TMarker*) { return -1; });
    EXPECT_EQ(r.kind, MarkerAddResult::Refused);
    EXPECT_EQ(r.id, -1);
    EXPECT_FALSE(r.reason.empty());
    EXPECT_EQ(dm.GetMarkerCount(), 2);
    EXPECT_EQ(Pictures(dir), before);

    // Without a survey nothing is written and no number is used.
    dm.Close();
    const int next = dm.GetNextMarkerID();
    r = dm.AddMarkerWithSnapshot(&refused, gif, "");
    EXPECT_EQ(r.kind, MarkerAddResult::Refused);
    EXPECT_EQ(r.reason, "there is no survey loaded");
    EXPECT_EQ(dm.GetNextMarkerID(), next + 1);
    EXPECT_EQ(Pictures(dir), before);
}
