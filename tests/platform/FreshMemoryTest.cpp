#include "platform/FreshMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace {

std::size_t ResidentPages(const platform::MappedRegion& r)
{
    return testsupport::ResidentPages(r.base, r.size);
}

// The background thread faults the pages in as asked, and leaves what was written there as
// it was; a region unmapped before its turn is passed over.
TEST(FreshMemory, PrefaultSoonFaultsPagesInWithoutChangingThem)
{
    const platform::MappedRegion gone = platform::MapFreshRegion(4u << 20, platform::Fill::Bulk);
    const platform::MappedRegion r = platform::MapFreshRegion(8u << 20, platform::Fill::Bulk);
    ASSERT_NE(gone.base, nullptr);
    ASSERT_NE(r.base, nullptr);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(r.base) % platform::kHugeMemoryPage, 0u);
    std::memset(r.base + 100, 0x5A, 5000);
    const std::size_t before = ResidentPages(r);
    ASSERT_LT(before, r.size / platform::kMemoryPage);

    platform::PrefaultSoon(gone.base, gone.size);
    platform::UnmapRegion(gone);
    platform::PrefaultSoon(r.base, r.size);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ResidentPages(r) < r.size / platform::kMemoryPage && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ResidentPages(r), r.size / platform::kMemoryPage);

    for (std::size_t i = 0; i < r.size; ++i) {
        const unsigned char want = i >= 100 && i < 5100 ? 0x5A : 0;
        ASSERT_EQ(r.base[i], want) << i;
    }
    platform::UnmapRegion(r);
}

} // namespace
