#include "formats/BulkAllocator.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// Whether any page of [p, p + n) is still mapped.
bool AnyMapped(const void* p, std::size_t n)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    unsigned char in = 0;
    for (std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p) & ~(page - 1); a < reinterpret_cast<std::uintptr_t>(p) + n;
         a += page)
        if (::mincore(reinterpret_cast<void*>(a), page, &in) == 0 || errno != ENOMEM)
            return true;
    return false;
}

// Grown from heap blocks to mapped ones and back, a vector keeps its values, and every mapped
// block is given back whole (a size worked out differently when freed would leave its tail).
TEST(BulkAllocator, KeepsValuesAcrossBlockKindsAndGivesMappedBlocksBackWhole)
{
    using Bytes = std::vector<std::uint32_t, TBulkAllocator<std::uint32_t>>;
    const auto mappedBytes = [](const Bytes& b) {
        const std::size_t bytes = b.capacity() * sizeof(std::uint32_t);
        return bytes >= TBulkAllocator<std::uint32_t>::kHugeFrom ? platform::RoundUpTo(bytes, platform::kHugeMemoryPage) : 0;
    };
    const std::size_t many = 3 * platform::kHugeMemoryPage / sizeof(std::uint32_t) + 7;
    Bytes v;
    int outgrown = 0;
    for (std::uint32_t i = 0; i < many; ++i) {
        const void* before = v.data();
        const std::size_t beforeBytes = mappedBytes(v);
        v.push_back(i * 2654435761u);
        // Checked at once: the block that replaced it was mapped before it was let go.
        if (v.data() != before && beforeBytes > 0) {
            ++outgrown;
            EXPECT_FALSE(AnyMapped(before, beforeBytes)) << "a block outgrown is still mapped";
        }
    }
    EXPECT_GT(outgrown, 0);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % platform::kHugeMemoryPage, 0u);
    for (std::uint32_t i = 0; i < many; ++i)
        ASSERT_EQ(v[i], i * 2654435761u);

    const void* last = v.data();
    const std::size_t lastBytes = mappedBytes(v);
    Bytes small(v.begin(), v.begin() + 1000);
    Bytes().swap(v);
    EXPECT_FALSE(AnyMapped(last, lastBytes));
    for (std::uint32_t i = 0; i < small.size(); ++i)
        ASSERT_EQ(small[i], i * 2654435761u);
}

} // namespace
