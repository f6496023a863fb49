/*
 * Checks numeric helpers against results known beforehand: published MD5 digests, rounding to a
 * multiple, a windowed mean, and a signal with its slow trend removed. The averages keep state
 * between calls, so those tests feed values in order and read the result along the way. The
 * detrended value is a short average of each reading's deviation from a long average, which
 * explains the halved figures in its first tests.
 */
#include "data/DetrendedAverage.h"
#include "data/MD5.h"
#include "data/MovingAverage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(const unsigned char* d)
{
    std::string s;
    // Two hex digits and the terminating null that snprintf writes.
    char buf[3];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", d[i]);
        s += buf;
    }
    return s;
}

// Hashes the text in pieces of the given size, which must not be 0 or the loop would never
// advance. Empty text makes no update call, so its digest comes from the initialising and final
// steps alone.
std::string Md5(const std::string& text, std::size_t chunk)
{
    MD5Context ctx;
    MD5Init(&ctx);
    for (std::size_t i = 0; i < text.size(); i += chunk)
        MD5Update(&ctx, text.data() + i, std::min(chunk, text.size() - i));
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    return Hex(digest);
}

TEST(MD5, MatchesTheReferenceSuiteInAnyChunking)
{
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, digest] : suite)
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(1000)})
            EXPECT_EQ(Md5(text, chunk), digest) << '"' << text << "\" in chunks of " << chunk;
}

TEST(MD5, WipesTheContext)
{
    MD5Context ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, "abc", 3);
    unsigned char digest[16];
    MD5Final(digest, &ctx);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&ctx);
    // The digest is already out, so the whole context, message bytes and running state alike, must
    // read zero.
    for (std::size_t i = 0; i < sizeof ctx; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

// The sign must not alter the rounding: 5 to a multiple of 2 is 2.5 steps and gives 6, and -5
// gives -6.
TEST(RoundToMultiple, NearestWithHalfwayAwayFromZero)
{
    const int cases[][3] = {
        {7, 5, 5}, {8, 5, 10}, {5, 2, 6}, {-5, 2, -6}, {-7, 5, -5}, {0, 5, 0},
        {25, 10, 30}, {-25, 10, -30}, {24, 10, 20}, {-26, 10, -30}, {10, 10, 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RoundToMultiple(c[0], c[1]), c[2]) << c[0] << " to " << c[1];
}

TEST(MovingAverage, AveragesTheLastWindowOfValues)
{
    CMovingAverage avg;
    EXPECT_EQ(avg.GetAverage(), 0.0);       // nothing held yet
    // The window starts at 12 values, so the thirteenth pushes out the 1.
    for (int i = 1; i <= 13; ++i)
        avg.Add(i);
    EXPECT_EQ(avg.GetCount(), 12);
    EXPECT_DOUBLE_EQ(avg.GetAverage(), (2 + 13) / 2.0);   // 2..13

    avg.SetWindowSize(5);                   // keeps the 5 newest: 9..13
    EXPECT_EQ(avg.GetCount(), 5);
    EXPECT_DOUBLE_EQ(avg.GetAverage(), 11.0);
    avg.Add(14);                            // the sum follows: 10..14
    EXPECT_DOUBLE_EQ(avg.GetAverage(), 12.0);

    // A window of 0 is raised to 1, which leaves the newest value, 14, and avoids an average over
    // nothing.
    avg.SetWindowSize(0);
    EXPECT_EQ(avg.GetWindowSize(), 1);
    EXPECT_DOUBLE_EQ(avg.GetAverage(), 14.0);

    avg.Clear();
    EXPECT_EQ(avg.GetCount(), 0);
    EXPECT_EQ(avg.GetAverage(), 0.0);
    // Exactly -3 shows that clearing also reset the sum, not just the count.
    avg.Add(-3);
    EXPECT_EQ(avg.GetAverage(), -3.0);
}

TEST(DetrendedAverage, FirstValueGivesZeroAndASecondShowsItsDeviation)
{
    CDetrendedAverage d;
    d.Add(50000, 0.0);
    EXPECT_EQ(d.GetValue(), 0.0);
    d.Add(50010, 0.5);                      // long mean 50005, short (0 + 5) / 2
    EXPECT_DOUBLE_EQ(d.GetValue(), 2.5);
}

TEST(DetrendedAverage, GapsWeighTheLongAverageByTime)
{
    // After a gap the value enters the long average several times, so it pulls the trend
    // harder: with two values a and b, b entered k times, the deviation is
    // b - (a + k b) / (k + 1).
    const std::pair<double, int> gaps[] = {{0.2, 1}, {-5, 1}, {1.0, 2}, {3.0, 6}, {60, 10}};
    // The weight is the gap in units of 0.5 s, held between 1 and 10: 3 s gives 6, 60 s stops at
    // 10, and a step back in time still counts once.
    for (const auto& [dt, k] : gaps) {
        CDetrendedAverage d;
        d.Add(0, 100);
        d.Add(100, 100 + dt);
        const double mean = 100.0 * k / (k + 1);
        // The first deviation is 0, so the short average halves the second. For k = 6 the mean is
        // 85.71, the deviation 14.29 and the result 7.14.
        EXPECT_NEAR(d.GetValue(), (0 + (100 - mean)) / 2, 1e-9) << dt;
    }
}

TEST(DetrendedAverage, SteadySignalSettlesAtZeroAndAStepDecays)
{
    CDetrendedAverage d;
    double t = 0;
    for (int i = 0; i < 100; ++i, t += 0.5)
        d.Add(48000, t);
    EXPECT_NEAR(d.GetValue(), 0, 1e-9);
    d.Add(48100, t);
    t += 0.5;
    EXPECT_GT(d.GetValue(), 5);
    // A step is a lasting change of level: once enough new readings have replaced the old ones in
    // the long average, the deviation returns to zero.
    for (int i = 0; i < 2000; ++i, t += 0.5)
        d.Add(48100, t);
    EXPECT_NEAR(d.GetValue(), 0, 1e-6);
}

} // namespace
