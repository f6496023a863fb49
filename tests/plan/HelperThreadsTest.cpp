#include "plan/HelperThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

// A helper that cannot have its memory fails the caller's step, which the caller can pass up;
// thrown on the helper's own thread it would end the program.
TEST(HelperThreads, AHelpersThrowIsThrownByJoinAfterEveryHelperHasEnded)
{
    std::atomic<int> done{0};
    CHelperThreads helpers;
    ASSERT_TRUE(helpers.Add([] { throw std::bad_alloc(); }));
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(helpers.Add([&done] { ++done; }));
    EXPECT_THROW(helpers.Join(), std::bad_alloc);
    EXPECT_EQ(done.load(), 3);
    EXPECT_NO_THROW(helpers.Join());   // told once
}

TEST(HelperThreads, TheCallersThrowStillJoinsTheHelpersAndTheirsIsDropped)
{
    std::atomic<int> done{0};
    EXPECT_THROW(
        {
            CHelperThreads helpers;
            helpers.Add([] { throw std::runtime_error("helper"); });
            helpers.Add([&done] { ++done; });
            throw std::length_error("caller");
        },
        std::length_error);
    EXPECT_EQ(done.load(), 1);
}
