/*
 * Checks the list of packet index entries, which grows in blocks of 100000 and hands out pointers
 * to what it stores. Add returns the position of the new entry and GetAt gives null outside the
 * range. Entries tagged as SYNC also update the first and last sync times, whose difference is the
 * duration.
 */
#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"

#include <gtest/gtest.h>

namespace {

SDSIndexEntry Entry(std::uint32_t tag, double time, std::int64_t offset = 0)
{
    SDSIndexEntry e{};
    e.time = time;
    e.referenceTime = 1.7e9 + time;
    e.tag = tag;
    e.subKey = 1;
    e.fileIndex = 3;
    e.length = 100;
    e.offset = offset;
    return e;
}

TEST(HeaderIndex, StartsEmpty)
{
    CHeaderIndexList list;
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetCapacity(), 100000);
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);
    EXPECT_EQ(list.GetFirstSyncTime(), 0);
    EXPECT_EQ(list.GetSyncDuration(), 0);
}

TEST(HeaderIndex, GrowsInStepsWithoutMovingEntries)
{
    CHeaderIndexList list;
    ASSERT_EQ(list.Add(Entry(SDS_TAG_SNR2, 1.0, 16)), 0);
    const SDSIndexEntry* first = list.GetAt(0);
    for (int i = 1; i < 100000; ++i)
        ASSERT_EQ(list.Add(Entry(SDS_TAG_NAV, 1.0 + i, 16 * i)), i);
    EXPECT_EQ(list.GetCapacity(), 100000);
    EXPECT_EQ(list.Add(Entry(SDS_TAG_NAV, 2e5, 5)), 100000);   // the 100001st
    EXPECT_EQ(list.GetCapacity(), 200000);
    // A pointer taken before the list grew must still reach the same entry, since callers may hold
    // on to it.
    EXPECT_EQ(list.GetAt(0), first);
    EXPECT_EQ(first->tag, SDS_TAG_SNR2);
    EXPECT_EQ(list.GetAt(99999)->offset, 16 * 99999);
    EXPECT_EQ(list.GetAt(100000)->time, 2e5);
    EXPECT_EQ(list.GetAt(100001), nullptr);
}

TEST(HeaderIndex, KeepsOffsetsBeyondTwoGigabytes)
{
    CHeaderIndexList list;
    // Cut to 32 bits this offset would come back as 12345, so the test fails if any step narrows
    // it.
    const std::int64_t far = (std::int64_t(1) << 32) + 12345;
    list.Add(Entry(SDS_TAG_SNR, 1.0, far));
    EXPECT_EQ(list.GetAt(0)->offset, far);
}

TEST(HeaderIndex, SyncTimesSkipZeroAndTrackTheLast)
{
    CHeaderIndexList list;
    list.Add(Entry(SDS_TAG_SYNC, 0.0));
    list.Add(Entry(SDS_TAG_NAV, 5.0));
    EXPECT_EQ(list.GetFirstSyncTime(), 0);
    list.Add(Entry(SDS_TAG_SYNC, 12.5));
    list.Add(Entry(SDS_TAG_SNR, 40.0));      // only SYNC entries count
    list.Add(Entry(SDS_TAG_SYNC, 30.0));
    list.Add(Entry(SDS_TAG_SYNC, -1.0));
    EXPECT_EQ(list.GetFirstSyncTime(), 12.5);
    EXPECT_EQ(list.GetLastSyncTime(), 30.0);
    // The times 0 and -1 are passed over, so the duration is 30 - 12.5 = 17.5.
    EXPECT_EQ(list.GetSyncDuration(), 17.5);

    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetFirstSyncTime(), 0);
    EXPECT_EQ(list.GetLastSyncTime(), 0);
    // After RemoveAll the next SYNC is a first one again, and being alone it gives a duration of
    // 0.
    list.Add(Entry(SDS_TAG_SYNC, 3.0));
    EXPECT_EQ(list.GetFirstSyncTime(), 3.0);
    EXPECT_EQ(list.GetSyncDuration(), 0);
}

} // namespace
