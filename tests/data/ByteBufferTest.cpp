/*
 * Checks a byte buffer at its limits: before allocation, when full, when empty and when too much
 * is asked for. A push without room is dropped silently, so callers learn of it only through the
 * length.
 */
#include "data/ByteBuffer.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteBuffer, HoldsOneByteMoreThanAskedAndDropsTheRest)
{
    CByteBuffer buffer;
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetLength(), 0u);
    buffer.Push(1);                       // nothing allocated: dropped
    EXPECT_EQ(buffer.GetLength(), 0u);

    ASSERT_TRUE(buffer.Allocate(4));
    for (BYTE b = 1; b <= 6; ++b)
        buffer.Push(b);
    ASSERT_EQ(buffer.GetLength(), 5u);
    EXPECT_EQ(buffer.GetData()[4], 5);

    buffer.PopBack();
    EXPECT_EQ(buffer.GetLength(), 4u);
    buffer.Push(9);
    EXPECT_EQ(buffer.GetData()[4], 9);

    buffer.Clear();
    EXPECT_EQ(buffer.GetLength(), 0u);
    // Clearing zeroes the five bytes but keeps the memory, so the data can still be read at length
    // 0.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(buffer.GetData()[i], 0);
    buffer.PopBack();                     // empty: nothing to remove
    EXPECT_EQ(buffer.GetLength(), 0u);
}

TEST(ByteBuffer, RefusesMoreThanTheLimitAndKeepsWhatItHad)
{
    CByteBuffer buffer;
    ASSERT_TRUE(buffer.Allocate(2));
    buffer.Push(7);
    EXPECT_FALSE(buffer.Allocate(1024001));
    EXPECT_EQ(buffer.GetLength(), 1u);
    EXPECT_EQ(buffer.GetData()[0], 7);

    ASSERT_TRUE(buffer.Allocate(1024000));
    // A refused Allocate left the old byte in place, whereas a successful one starts empty.
    EXPECT_EQ(buffer.GetLength(), 0u);
    EXPECT_EQ(buffer.GetCapacity(), 1024001u);

    buffer.Free();
    EXPECT_EQ(buffer.GetData(), nullptr);
    EXPECT_EQ(buffer.GetCapacity(), 0u);
}

} // namespace
