#include "mosaic/RunDeflate.h"

#include <libdeflate.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kTile = 512 * 512;

// What a general inflater makes of the stream; empty when it refuses it.
std::vector<std::uint8_t> Inflated(const std::vector<std::uint8_t>& stream, std::size_t n)
{
    std::vector<std::uint8_t> back(n);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    const libdeflate_result r = libdeflate_zlib_decompress(d, stream.data(), stream.size(), back.data(), n, &got);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || got != n)
        back.clear();
    return back;
}

std::vector<std::uint8_t> Deflated(const std::vector<std::uint8_t>& in, std::size_t capacity)
{
    std::vector<std::uint8_t> out(capacity);
    out.resize(RunDeflate(in.data(), in.size(), out.data(), out.size()));
    return out;
}

// Runs of every length a match length's code and extra bits tell apart, runs of one and two
// (too short for a match) between them, every level, and a last byte of its own.
std::vector<std::uint8_t> EveryLength()
{
    std::vector<std::uint8_t> in;
    int level = 0;
    for (int run = 1; in.size() < kTile; run = run % 600 + 1) {
        in.insert(in.end(), static_cast<std::size_t>(std::min<std::size_t>(run, kTile - in.size())),
                  static_cast<std::uint8_t>(level));
        level = (level * 7 + 13) % 256;
    }
    in.back() ^= 0x55;
    return in;
}

} // namespace

// A tile of long runs deflates to a stream any inflater reads back byte for byte, much smaller
// than the tile; one of short runs, noise, or a stream with no room is left to the general
// deflater (0), never a stream cut short.
TEST(RunDeflate, LongRunsReadBackByteForByteAndTheRestIsLeftAlone)
{
    std::mt19937 rng(7);
    std::vector<std::uint8_t> swath(kTile, 0), every = EveryLength(), noise(kTile), shortRuns(kTile);
    // Nodata around a band of one level, as a swath crossing a tile.
    for (std::size_t y = 0; y < 512; ++y)
        for (std::size_t x = 100 + y / 2; x < 400 + y / 3 && x < 512; ++x)
            swath[y * 512 + x] = 51;
    for (std::uint8_t& b : noise)
        b = static_cast<std::uint8_t>(rng());
    for (std::size_t i = 0; i < kTile; ++i)
        shortRuns[i] = static_cast<std::uint8_t>((i / 16) % 3);
    const struct {
        const char* what;
        std::vector<std::uint8_t> in;
        bool runs;
    } cases[] = {
        {"one level", std::vector<std::uint8_t>(kTile, 0), true},
        {"a swath", swath, true},
        {"every length", every, true},
        {"one byte", std::vector<std::uint8_t>(1, 200), true},
        {"noise", noise, false},
        {"runs of 16", shortRuns, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> stream = Deflated(c.in, c.in.size() + 1024);
        if (!c.runs) {
            EXPECT_TRUE(stream.empty());
            continue;
        }
        ASSERT_FALSE(stream.empty());
        EXPECT_LT(stream.size(), c.in.size() / 4 + 16);
        EXPECT_EQ(Inflated(stream, c.in.size()), c.in);
        // No room for the whole stream: none, not one cut short.
        EXPECT_TRUE(Deflated(c.in, stream.size() - 1).empty());
    }
}
