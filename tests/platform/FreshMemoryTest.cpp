#include "platform/FreshMemory.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

std::size_t ResidentPages(const platform::MappedRegion& r)
{
    return testsupport::ResidentPages(r.base, r.size);
}

// Asks for a region to be faulted in and waits until it is: the background thread runs.
bool PrefaultAndWait()
{
    const platform::MappedRegion r = platform::MapFreshRegion(2u << 20, platform::Fill::Bulk);
    if (!r.base)
        return false;
    platform::PrefaultSoon(r.base, r.size);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ResidentPages(r) < r.size / platform::kMemoryPage && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool done = ResidentPages(r) == r.size / platform::kMemoryPage;
    platform::UnmapRegion(r);
    return done;
}

int PrefaulterThreads()
{
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        n += std::getline(comm, name) && name == "prefaulter";
    }
    return n;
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

// Prefaulter threads still listed after up to 10 s: a joined thread leaves the list a moment
// after its join returns, one left waiting never does.
int PrefaulterThreadsOnceSettled()
{
    for (int ms = 0; ms < 10000 && PrefaulterThreads() > 0; ++ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return PrefaulterThreads();
}

// The thread ends with the process: exit joins it. Registered before the thread starts, the
// handler runs after that join and exits with the count of prefaulter threads left.
TEST(FreshMemory, PrefaultThreadIsJoinedAtExit)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, without the thread yet
    EXPECT_EXIT(
        {
            std::atexit([] { ::_exit(PrefaulterThreadsOnceSettled()); });
            if (!PrefaultAndWait() || PrefaulterThreads() != 1)
                ::_exit(100);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    // A child forked while the thread runs has no such thread, and exits without waiting for it.
    ASSERT_TRUE(PrefaultAndWait());
    GTEST_FLAG_SET(death_test_style, "fast");
    EXPECT_EXIT(
        {
            ::alarm(20);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

} // namespace
