/*
 * Checks how a sync record decodes a packet. FromPacket reads the payload right behind the header,
 * or from a second pointer when one is given, and returns 1 on decoding or 0 on refusal. IsValid
 * is a separate answer that also depends on the checksum.
 */
#include "data/SyncRecord.h"
#include "support/SdsBuilder.h"

#include <gtest/gtest.h>

namespace {

const SDSHeader* H(const sdsbuild::Bytes& b) { return reinterpret_cast<const SDSHeader*>(b.data()); }

TEST(SyncRecord, DecodesFollowingOrSeparatePayload)
{
    auto sync = sdsbuild::Sync(123456, 1700000000, 1000);
    CSyncRecord r;
    EXPECT_FALSE(r.IsValid());
    EXPECT_EQ(r.FromPacket(H(sync)), 1);
    EXPECT_TRUE(r.IsValid());
    EXPECT_EQ(r.GetTimeStamp(), 123456u);
    EXPECT_EQ(r.GetReferenceTime(), 1700000000u);
    EXPECT_EQ(r.GetInterval(), 1000);

    sdsbuild::Writer other;
    other.u32(42).u16(500);
    CSyncRecord s;
    EXPECT_EQ(s.FromPacket(H(sync), other.data().data()), 1);
    EXPECT_EQ(s.GetReferenceTime(), 42u);
    EXPECT_EQ(s.GetInterval(), 500);
}

TEST(SyncRecord, WrongChecksumDecodesButIsNotValid)
{
    auto sync = sdsbuild::Sync(1, 2);
    // Byte 15 is the last of the 16-byte header, so the payload stays intact and the reference
    // time still reads 2.
    sync[15] ^= 1;
    CSyncRecord r;
    EXPECT_EQ(r.FromPacket(H(sync)), 1);
    EXPECT_FALSE(r.IsValid());
    EXPECT_EQ(r.GetReferenceTime(), 2u);
}

TEST(SyncRecord, RefusesOtherTagsNullAndShortPayload)
{
    CSyncRecord r;
    auto sync = sdsbuild::Sync(7, 8);
    ASSERT_EQ(r.FromPacket(H(sync)), 1);
    auto nav = sdsbuild::Nav(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(r.FromPacket(H(nav)), 0);
    EXPECT_EQ(r.FromPacket(nullptr), 0);
    // Three bytes cannot hold the 32-bit reference time and the 16-bit interval, which take six.
    auto shortSync = sdsbuild::Packet(SDS_TAG_SYNC, sdsbuild::Bytes{1, 2, 3});
    EXPECT_EQ(r.FromPacket(H(shortSync)), 0);
    // Refusals change nothing.
    EXPECT_EQ(r.GetTimeStamp(), 7u);
    EXPECT_EQ(r.GetReferenceTime(), 8u);
    EXPECT_TRUE(r.IsValid());
}

} // namespace
