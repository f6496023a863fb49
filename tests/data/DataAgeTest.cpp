// Freshness of a value on the 32-bit stream clock, which wraps and may be set back.
#include "data/DataAge.h"

#include <gtest/gtest.h>

TEST(DataAge, FreshWithinTheTimeOutEitherSideOfNow)
{
    struct Case {
        DWORD now, stamp;
        bool fresh;
    };
    const Case cases[] = {
        {20000, 10000, true},            // exactly the time-out
        {20001, 10000, false},
        {10000, 20000, true},            // stamped after now by exactly the time-out
        {10000, 20001, false},           // from before a jump back
        {4, 0xFFFFFFF0u, true},          // across the wrap of the clock
        {0xFFFFFFF0u, 4, true},
        {0x80000000u + 20000, 0, false}, // half the clock's range apart
        {0, 0x80000000u, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dataage::IsFresh(c.now, c.stamp, 10000), c.fresh) << c.now << " " << c.stamp;
}
