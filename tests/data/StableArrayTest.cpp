#include "data/GrowingArray.h"
#include "data/StableArray.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// As large as a sonar element, so that blocks fill their regions unevenly.
struct Wide {
    std::size_t index;
    unsigned char pattern[928];
};

Wide Make(std::size_t i)
{
    Wide w;
    w.index = i;
    std::memset(w.pattern, static_cast<int>(i % 251), sizeof w.pattern);
    return w;
}

bool Intact(const Wide& w, std::size_t i)
{
    if (w.index != i)
        return false;
    for (unsigned char b : w.pattern)
        if (b != i % 251)
            return false;
    return true;
}

// Blocks are cut from regions of growing size; no block may overlap another, move, or be lost
// when the array is emptied for reuse; nor be changed by the pages ahead being faulted in
// while it is filled.
template <std::size_t FirstRegion>
void FillEmptyAndRefill()
{
    constexpr std::size_t kBlock = 1000;
    constexpr std::size_t n = 40 * kBlock + 17;  // about 37 MB: regions of small and huge pages
    CStableArray<Wide, kBlock, FirstRegion> array;
    std::vector<const Wide*> where;
    for (std::size_t i = 0; i < n; ++i) {
        const Wide* p = array.Append(Make(i));
        ASSERT_NE(p, nullptr) << i;
        where.push_back(p);
    }
    EXPECT_EQ(array.size(), n);
    EXPECT_EQ(array.capacity(), 41 * kBlock);
    for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(&array[i], where[i]) << i;
        ASSERT_TRUE(Intact(array[i], i)) << i;
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(where[i]) % alignof(Wide), 0u) << i;
    }

    // Emptied for the next survey: the same storage is filled again.
    array.ClearKeepCapacity();
    EXPECT_EQ(array.size(), 0u);
    EXPECT_EQ(array.capacity(), 41 * kBlock);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(array.Append(Make(n - i)), where[i]) << i;
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_TRUE(Intact(array[i], n - i)) << i;

    array.Clear();
    EXPECT_EQ(array.size(), 0u);
    EXPECT_EQ(array.capacity(), 0u);
    ASSERT_NE(array.Append(Make(3)), nullptr);
    EXPECT_TRUE(Intact(array[0], 3));
}

TEST(StableArray, BlocksAcrossManyRegionsKeepEveryElementInPlace)
{
    FillEmptyAndRefill<0>();
    FillEmptyAndRefill<platform::kHugeMemoryPage>();
}

// Memory taken ahead of the first value is there, pages and all, before it comes (the first
// packets of a survey must not wait for it); taking it again changes nothing.
TEST(StableArray, TheFirstBlockReservedIsFaultedInBeforeTheFirstValue)
{
    constexpr std::size_t kBlock = 1000;  // under a huge page: no background faulting
    CStableArray<Wide, kBlock> array;
    ASSERT_TRUE(array.ReserveFirstBlock(platform::Fill::Bulk));
    EXPECT_EQ(array.size(), 0u);
    EXPECT_EQ(array.capacity(), kBlock);
    ASSERT_TRUE(array.ReserveFirstBlock(platform::Fill::Bulk));
    EXPECT_EQ(array.capacity(), kBlock);
    const Wide* first = &array[0];
#ifndef STABLE_ARRAY_HEAP_BLOCKS
    const std::size_t pages = (sizeof(Wide) * kBlock + platform::kMemoryPage - 1) / platform::kMemoryPage;
    EXPECT_EQ(testsupport::ResidentPages(first, sizeof(Wide) * kBlock), pages);
#endif
    ASSERT_EQ(array.Append(Make(5)), first);
    EXPECT_TRUE(Intact(array[0], 5));

    CGrowingArray<double> times;
    ASSERT_TRUE(times.ReserveFirstRegion(platform::Fill::Bulk));
    EXPECT_TRUE(times.empty());
    ASSERT_NE(times.data(), nullptr);
    EXPECT_EQ(testsupport::ResidentPages(times.data(), platform::kHugeMemoryPage), platform::kHugeMemoryPage / platform::kMemoryPage);
    const double* base = times.data();
    ASSERT_TRUE(times.ReserveFirstRegion(platform::Fill::Bulk));
    ASSERT_TRUE(times.push_back(2.5));
    EXPECT_EQ(times.data(), base);
    EXPECT_EQ(times[0], 2.5);
}

// The contiguous array moves its pages into each larger region: every value survives several
// moves in place and in order, a value taken back is gone, and an emptied array fills again.
TEST(GrowingArray, ValuesSurviveEveryMoveToALargerRegion)
{
    CGrowingArray<std::uint64_t> array;
    constexpr std::size_t n = (9u << 20) / sizeof(std::uint64_t) + 3;  // regions of 2, 4, 8 and 16 MiB
    const auto value = [](std::size_t i) { return i * 0x9E3779B97F4A7C15ull; };
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(array.push_back(value(i + round))) << i;
        ASSERT_EQ(array.size(), n);
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_EQ(array.data()[i], value(i + round)) << i;
        array.pop_back();
        ASSERT_TRUE(array.push_back(7));
        EXPECT_EQ(array[n - 1], 7u);
        EXPECT_EQ(array[n - 2], value(n - 2 + round));
        array.clear();
        EXPECT_TRUE(array.empty());
    }
}

} // namespace

// A list filled live keeps small pages from its first block on, a list filled in bulk asks for
// huge ones; memory kept empty from a fill of the other kind is let go and taken anew, values
// and all working as before.
TEST(StableArray, LiveFillKeepsSmallPagesAndBulkFillAsksForHugeOnes)
{
    constexpr std::size_t kBlock = 4000;  // about 3.7 MB: a region of huge pages when filled in bulk
    CStableArray<Wide, kBlock> array;
    CGrowingArray<double> times;
    const struct {
        platform::Fill fill;
        bool huge;
    } cases[] = {{platform::Fill::Live, false}, {platform::Fill::Bulk, true}, {platform::Fill::Live, false}};
    for (const auto& c : cases) {
        array.ClearKeepCapacity();
        times.clear();
        ASSERT_TRUE(array.ReserveFirstBlock(c.fill));
        ASSERT_TRUE(times.ReserveFirstRegion(c.fill));
        const Wide* first = &array[0];
        for (std::size_t i = 0; i < 2 * kBlock; ++i) {
            ASSERT_NE(array.Append(Make(i)), nullptr);
            ASSERT_TRUE(times.push_back(static_cast<double>(i)));
        }
        EXPECT_EQ(&array[0], first);
        for (std::size_t i = 0; i < 2 * kBlock; i += 997) {
            EXPECT_TRUE(Intact(array[i], i)) << i;
            EXPECT_EQ(times[i], static_cast<double>(i));
        }
#ifndef STABLE_ARRAY_HEAP_BLOCKS
        EXPECT_EQ(testsupport::AdvisedHugePages(first), c.huge);
        EXPECT_EQ(testsupport::AdvisedHugePages(&array[2 * kBlock - 1]), c.huge);
#endif
        EXPECT_EQ(testsupport::AdvisedHugePages(times.data()), c.huge);
    }
}
