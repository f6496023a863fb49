// What the event windows rely on from the stores: an index that only ever holds live ids,
// whatever record a caller hands in, and a store that says when its file could not be
// rewritten while it keeps the change.
#include "events/LaybackEventDatabase.h"
#include "events/MarkerDatabase.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

std::vector<int> MarkerWalk(const CMarkerDatabase& db)
{
    std::vector<int> ids;
    TMarker m;
    for (bool ok = db.GetFirstMarker(&m); ok; ok = db.GetNextMarker(&m))
        ids.push_back(m.id);
    return ids;
}

std::vector<int> LaybackWalk(const CLaybackEventDatabase& db)
{
    std::vector<int> ids;
    CLaybackEvent e;
    for (bool ok = db.GetFirstEvent(&e); ok; ok = db.GetNextEvent(&e))
        ids.push_back(e.id);
    return ids;
}

} // namespace

TEST(EventStoreSafety, ReplacingWithARecordWithoutAnIdIndexesTheSlot)
{
    testsupport::TempDir dir;
    CMarkerDatabase markers;
    markers.SetFileName((dir / "marker.xml").string());
    for (int i = 0; i < 3; ++i) {
        TMarker m;
        m.Time = 10.0 * i;
        markers.AddMarker(&m, true);
    }
    // A record read back from a deleted slot, or a default one, carries id -1.
    TMarker stale;
    ASSERT_TRUE(markers.DeleteMarker(1));
    ASSERT_TRUE(markers.GetMarker(1, &stale));
    ASSERT_EQ(stale.id, -1);
    stale.Time = 15.0;
    ASSERT_TRUE(markers.ReplaceMarker(2, &stale));
    EXPECT_EQ(MarkerWalk(markers), (std::vector<int>{0, 2}));
    TMarker back;
    ASSERT_TRUE(markers.GetMarker(2, &back));
    EXPECT_EQ(back.id, 2);

    CLaybackEventDatabase layback;
    layback.SetFileName((dir / "layback.xml").string());
    for (int i = 0; i < 3; ++i) {
        CLaybackEvent e;
        e.Time = 10.0 * i;
        layback.AddEvent(&e, true);
    }
    CLaybackEvent template_;
    template_.Time = 25.0;
    ASSERT_TRUE(layback.ReplaceEvent(0, &template_));
    EXPECT_EQ(LaybackWalk(layback), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(layback.FindEventAtTime(30.0), 0);
}

TEST(EventStoreSafety, AFailedRewriteIsToldAndTheChangeStands)
{
    testsupport::TempDir dir;
    CMarkerDatabase markers;
    CLaybackEventDatabase layback;
    // A folder where the file should be: the rename over it fails.
    std::filesystem::create_directories(dir / "marker.xml" / "x");
    std::filesystem::create_directories(dir / "layback.xml" / "x");
    markers.SetFileName((dir / "marker.xml").string());
    layback.SetFileName((dir / "layback.xml").string());
    EXPECT_TRUE(markers.IsFileSaved());

    TMarker m;
    m.Name = "kept";
    EXPECT_EQ(markers.AddMarker(&m, true), 0);
    EXPECT_FALSE(markers.IsFileSaved());
    TMarker back;
    ASSERT_TRUE(markers.GetMarker(0, &back));
    EXPECT_EQ(back.Name, "kept");

    CLaybackEvent e;
    EXPECT_EQ(layback.AddEvent(&e, true), 0);
    EXPECT_FALSE(layback.IsFileSaved());
    EXPECT_EQ(layback.GetIndexedEventCount(), 1);

    // Once the file can be written again the store says so.
    std::filesystem::remove_all(dir / "marker.xml");
    std::filesystem::remove_all(dir / "layback.xml");
    EXPECT_TRUE(markers.DeleteMarker(0));
    EXPECT_TRUE(markers.IsFileSaved());
    EXPECT_TRUE(layback.DeleteEvent(0));
    EXPECT_TRUE(layback.IsFileSaved());
}
