#include "data/SDS.h"
#include "data/SDSDefs.h"
#include "platform/Trace.h"
#include "support/SdsBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

using sdsbuild::Bytes;

namespace {

const SDSHeader* H(const Bytes& b) { return reinterpret_cast<const SDSHeader*>(b.data()); }

struct Got {
    std::uint64_t offset;
    Bytes packet;
    bool operator==(const Got& o) const { return offset == o.offset && packet == o.packet; }
};

// Drains every packet the parser has ready.
void Drain(CSDS& sds, std::vector<Got>& out, unsigned maxSize = CSDS::BUFFER_SIZE)
{
    std::vector<std::uint8_t> buf(std::max(maxSize, 16u));
    std::uint64_t off = 0;
    while (sds.GetNextPacket(buf.data(), maxSize, &off) == 1) {
        std::uint32_t len;
        std::memcpy(&len, buf.data(), 4);
        out.push_back({off, Bytes(buf.begin(), buf.begin() + 16 + len)});
    }
}

// Feeds the stream in chunks of the given size, as a transport does (bytes that do not fit
// are offered again after draining).
std::vector<Got> ParseInChunks(const Bytes& stream, std::size_t chunk, unsigned maxSize = CSDS::BUFFER_SIZE)
{
    CSDS sds;
    std::vector<Got> out;
    std::size_t pos = 0;
    while (pos < stream.size()) {
        unsigned n = static_cast<unsigned>(std::min(chunk, stream.size() - pos));
        pos += sds.AddData(stream.data() + pos, n);
        Drain(sds, out, maxSize);
    }
    Drain(sds, out, maxSize);
    return out;
}

// Feeds the stream as the data files' reader does: never more than the free space.
std::vector<Got> ParseAsReader(const Bytes& stream, std::mt19937& rng)
{
    CSDS sds;
    std::vector<Got> out;
    std::size_t pos = 0;
    int idle = 0;
    while (pos < stream.size() && idle < 4) {
        unsigned want = std::uniform_int_distribution<unsigned>(1, 100000)(rng);
        unsigned n = static_cast<unsigned>(std::min<std::size_t>({want, sds.GetFreeSpace(), stream.size() - pos}));
        unsigned took = n ? sds.AddData(stream.data() + pos, n) : 0;
        pos += took;
        idle = took ? 0 : idle + 1;
        Drain(sds, out);
    }
    EXPECT_EQ(pos, stream.size()) << "the reader stalled";
    return out;
}

std::vector<std::string> g_trace;
void CaptureTrace(const std::string& line) { g_trace.push_back(line); }

struct TraceCapture {
    TraceCapture() { g_trace.clear(); platform::SetTraceSink(&CaptureTrace); }
    ~TraceCapture() { platform::SetTraceSink(nullptr); }
};

TEST(SDSFormat, HeaderAndPayloadChecks)
{
    Bytes nav = sdsbuild::Nav(5, 1, 2, 3, 4, 5);
    EXPECT_TRUE(IsSDSHeaderValid(H(nav)));
    EXPECT_TRUE(IsSDSPayloadValid(H(nav)));
    EXPECT_FALSE(IsSDSHeaderValid(nullptr));
    EXPECT_FALSE(IsSDSPayloadValid(nullptr));

    Bytes badHeader = nav;
    badHeader[4] ^= 1;
    EXPECT_FALSE(IsSDSHeaderValid(H(badHeader)));

    Bytes badPayload = nav;
    badPayload[20] ^= 0x10;
    EXPECT_TRUE(IsSDSHeaderValid(H(badPayload)));
    EXPECT_FALSE(IsSDSPayloadValid(H(badPayload)));

    // A checksum byte of 0 means unchecked, whatever the payload holds.
    sdsbuild::HeaderOptions unchecked;
    unchecked.checkPayload = false;
    Bytes free = sdsbuild::Packet(SDS_TAG_MAG, Bytes{1, 2, 3, 4}, unchecked);
    free[17] = 0x77;
    EXPECT_TRUE(IsSDSPayloadValid(H(free)));

    // A payload whose checksum is 0 by chance is not checked either.
    Bytes zeroSum = sdsbuild::Packet(SDS_TAG_MARK, Bytes{0x80, 0x80});
    EXPECT_EQ(zeroSum[14], 0);
    EXPECT_TRUE(IsSDSPayloadValid(H(zeroSum)));
}

TEST(SDSFormat, SyncHeaderRules)
{
    Bytes sync = sdsbuild::Sync(1, 2);
    EXPECT_TRUE(IsSDSHeaderValid(H(sync)));
    // The tag is a 32-bit value: the stream carries its characters reversed.
    EXPECT_EQ(Bytes(sync.begin() + 8, sync.begin() + 12), (Bytes{0x43, 0x4E, 0x59, 0x53}));
    EXPECT_NE(std::memcmp(sync.data() + 8, "SYNC", 4), 0);

    Bytes len7 = sync;
    len7[0] = 7;
    sdsbuild::Restamp(len7, false);
    EXPECT_FALSE(IsSDSHeaderValid(H(len7)));

    Bytes misc = sync;
    misc[13] = 0xAB;
    sdsbuild::Restamp(misc, false);
    EXPECT_FALSE(IsSDSHeaderValid(H(misc)));

    // The payload of a SYNC is never checked; byte 14 is its mark.
    Bytes payload = sync;
    payload[18] ^= 0xFF;
    EXPECT_TRUE(IsSDSPayloadValid(H(payload)));
}

TEST(SDSFormat, ChecksumMatchesPlainSum)
{
    std::mt19937 rng(7);
    for (std::size_t n : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 1000u, 16061u}) {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng());
        EXPECT_EQ(SDSChecksum(b.data(), b.size()), sdsbuild::Sum8(b.data(), b.size())) << n;
    }
    // Around the widths of the wide paths, from every start within a vector.
    for (std::size_t n : {127u, 128u, 255u, 256u, 257u, 287u, 383u, 384u, 4099u}) {
        Bytes b(n + 32);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng() | 0x80);
        for (std::size_t at = 0; at < 32; ++at)
            ASSERT_EQ(SDSChecksum(b.data() + at, n), sdsbuild::Sum8(b.data() + at, n)) << n << " at " << at;
    }
}

TEST(SDSFormat, BlockSizes)
{
    EXPECT_EQ(SDSSampleBlockSize(1, 10), 10u);
    EXPECT_EQ(SDSSampleBlockSize(4, 5), 8u);   // two samples in three bytes, odd one in two
    EXPECT_EQ(SDSSampleBlockSize(3, 3), 5u);
    EXPECT_EQ(SDSSampleBlockSize(6, 100), 200u);
    EXPECT_EQ(SDSSampleBlockSize(12, 7), 28u);
    EXPECT_EQ(SDSSampleBlockSize(7, 100), 0u);
}

// A stream with the packets the system records, garbage before the first SYNC and a
// packet whose payload checksum is wrong.
struct MixedStream {
    Bytes stream;
    std::vector<Got> expected;
    MixedStream()
    {
        auto add = [&](const Bytes& p, bool good) {
            if (good)
                expected.push_back({stream.size(), p});
            stream.insert(stream.end(), p.begin(), p.end());
        };
        add(Bytes{1, 2, 3, 0xAA, 0xAA, 0xAA, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, false);
        add(sdsbuild::Sync(1000, 1700000000), true);
        add(sdsbuild::Nav(1010, 59.5, 10.25, 90, 91, 2.5), true);
        sdsbuild::Snr2Channel a, b;
        a.id = 1; a.samples = std::vector<long long>(300, 1234);
        b.id = 2; b.format = 3; b.samples = std::vector<long long>(301, 4000);
        add(sdsbuild::Snr2(7, 1500, {a, b}, 1020), true);
        add(sdsbuild::Nmea(1030, "$GPGGA,1,2,3*00"), true);
        Bytes bad = sdsbuild::Fat(1040, 1, 12.5f, NO_VALUE);
        bad[20] ^= 0x55;
        add(bad, false);
        add(sdsbuild::Fat(1050, 2, 3.5f, 7.25f), true);
        add(sdsbuild::Sync(2000, 1700000001), true);
        add(sdsbuild::Packet(0x12345678, Bytes(40, 3), 2001), true);  // unknown tags pass
        add(sdsbuild::Mag(2010, 1, 2, 3), true);
    }
};

TEST(SDSParser, ChunkingDoesNotMatter)
{
    MixedStream m;
    for (std::size_t chunk : {std::size_t(1), std::size_t(7), m.stream.size()}) {
        auto got = ParseInChunks(m.stream, chunk);
        EXPECT_EQ(got, m.expected) << "chunk " << chunk;
    }
}

TEST(SDSParser, LoneSyncWaitsForOneMoreByte)
{
    CSDS sds;
    Bytes sync = sdsbuild::Sync(1, 2);
    std::vector<Got> got;
    EXPECT_EQ(sds.AddData(sync.data(), 22), 22u);
    Drain(sds, got);
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(sds.IsSynced());
    BYTE one = 0x5A;
    sds.AddData(&one, 1);
    Drain(sds, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].packet, sync);
    EXPECT_EQ(got[0].offset, 0u);
    EXPECT_TRUE(sds.IsSynced());
}

// A file read from its first byte: a header there starts a packet, and once the file is known
// to end, a SYNC in its last bytes is no longer kept for a byte that never comes.
TEST(SDSParser, AFinishedFileGivesEveryWholePacketFromItsFirstHeaderToItsEnd)
{
    const Bytes sync = sdsbuild::Sync(1000, 1700000000);
    const Bytes nmea = sdsbuild::Nmea(900, "$GPZDA");
    const Bytes fat = sdsbuild::Fat(950, 1, 12.5f, NO_VALUE);
    const Bytes noise = {1, 2, 3, 0xAA, 0xAA, 0xAA, 9};
    const struct {
        const char* what;
        std::vector<Bytes> parts;
        std::vector<std::size_t> given;   // indexes into parts
    } cases[] = {
        {"a SYNC alone", {sync}, {0}},
        {"one NMEA packet", {nmea}, {0}},
        {"packets before the first SYNC", {nmea, fat, sync, fat}, {0, 1, 2, 3}},
        {"a SYNC as the last bytes", {fat, noise, sync}, {0, 2}},
        {"noise, then a SYNC as the last bytes", {noise, sync}, {1}},
        {"noise, then packets before a SYNC", {noise, nmea, sync}, {2}},
        {"cut mid-packet", {sync, fat, Bytes(fat.begin(), fat.begin() + 20)}, {0, 1}},
    };
    for (const auto& c : cases) {
        Bytes file;
        std::vector<Got> expected;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            if (std::find(c.given.begin(), c.given.end(), i) != c.given.end())
                expected.push_back({file.size(), c.parts[i]});
            file.insert(file.end(), c.parts[i].begin(), c.parts[i].end());
        }
        for (std::size_t chunk : {std::size_t(1), std::size_t(7), file.size()}) {
            CSDS sds;
            sds.StartFile();
            std::vector<Got> got;
            for (std::size_t pos = 0; pos < file.size(); pos += chunk) {
                sds.AddData(file.data() + pos, static_cast<unsigned>(std::min(chunk, file.size() - pos)));
                Drain(sds, got);
            }
            sds.EndOfStream();
            Drain(sds, got);
            Drain(sds, got);
            EXPECT_EQ(got, expected) << c.what << ", chunk " << chunk;
        }
    }

    // A live stream's first header is no packet boundary until a SYNC says so, and the end of
    // a stream lasts only until more bytes come.
    CSDS live;
    std::vector<Got> got;
    live.AddData(nmea.data(), static_cast<unsigned>(nmea.size()));
    live.AddData(noise.data(), static_cast<unsigned>(noise.size()));
    live.EndOfStream();
    Drain(live, got);
    EXPECT_TRUE(got.empty());
    live.AddData(sync.data(), static_cast<unsigned>(sync.size()));
    Drain(live, got);
    EXPECT_TRUE(got.empty()) << "the SYNC waits for one more byte";
    live.EndOfStream();
    Drain(live, got);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].offset, nmea.size() + noise.size());
    EXPECT_EQ(got[0].packet, sync);
}

TEST(SDSParser, BadPayloadIsDroppedAndTracedByTag)
{
    struct Case { std::uint32_t tag; std::string text; };
    const std::vector<Case> cases = {
        {SDS_TAG_NMEA, "TAG(NMEA)"}, {SDS_TAG_ORNT, "TAG(ORNT)"}, {SDS_TAG_ZELL, "TAG(Zell)"},
        {SDS_TAG_WYR, "TAG(WYR)"}, {SDS_TAG_SNR2, "TAG(SNR2)"}, {SDS_TAG_QOLT, "TAG(QOLT)"},
        {SDS_TAG_NAV, "Unknown TAG(1312904704)"}, {SDS_TAG_WYQ, "Unknown TAG(5724497)"},
        {0x01020304, "Unknown TAG(16909060)"},
    };
    for (const auto& c : cases) {
        TraceCapture capture;
        Bytes sync = sdsbuild::Sync(1, 2);
        Bytes bad = sdsbuild::Packet(c.tag, Bytes(30, 1));
        bad[16] = 2;
        Bytes good = sdsbuild::Mag(3, 1, 2, 3);
        Bytes stream = sdsbuild::Join({sync, bad, good});
        auto got = ParseInChunks(stream, stream.size());
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].packet, good);
        EXPECT_EQ(got[1].offset, sync.size() + bad.size());
        ASSERT_EQ(g_trace.size(), 1u);
        EXPECT_EQ(g_trace[0], "CSDS::GetNextPacket - Invalid SDS DATA Checksum! " + c.text + "\n");
    }
}

TEST(SDSParser, BadHeaderLosesSyncUntilNextSync)
{
    Bytes sync1 = sdsbuild::Sync(1, 2), nav1 = sdsbuild::Nav(2, 1, 1, 1, 1, 1);
    Bytes broken = sdsbuild::Nav(3, 2, 2, 2, 2, 2);
    broken[15] ^= 1;
    Bytes lost = sdsbuild::Nav(4, 3, 3, 3, 3, 3);
    Bytes sync2 = sdsbuild::Sync(5, 3), nav2 = sdsbuild::Nav(6, 4, 4, 4, 4, 4);
    Bytes stream = sdsbuild::Join({sync1, nav1, broken, lost, sync2, nav2});

    CSDS sds;
    std::vector<Got> got;
    unsigned upToLost = static_cast<unsigned>(sync1.size() + nav1.size() + broken.size() + lost.size());
    sds.AddData(stream.data(), upToLost);
    Drain(sds, got);
    EXPECT_EQ(got.size(), 2u);
    EXPECT_FALSE(sds.IsSynced());
    sds.AddData(stream.data() + upToLost, static_cast<unsigned>(stream.size() - upToLost));
    Drain(sds, got);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].packet, sync2);
    EXPECT_EQ(got[2].offset, upToLost);
    EXPECT_EQ(got[3].packet, nav2);
    EXPECT_TRUE(sds.IsSynced());
}

TEST(SDSParser, PartialHeaderAfterDroppedPacketKeepsSync)
{
    Bytes sync = sdsbuild::Sync(1, 2);
    Bytes bad = sdsbuild::Nav(2, 1, 1, 1, 1, 1);
    bad[30] ^= 1;
    Bytes next = sdsbuild::Nav(3, 1, 1, 1, 1, 1);
    Bytes stream = sdsbuild::Join({sync, bad, Bytes(next.begin(), next.begin() + 10)});
    CSDS sds;
    std::vector<Got> got;
    sds.AddData(stream.data(), static_cast<unsigned>(stream.size()));
    Drain(sds, got);
    EXPECT_EQ(got.size(), 1u);
    EXPECT_TRUE(sds.IsSynced());
    std::vector<std::uint8_t> buf(1000);
    std::uint64_t off = 0;
    EXPECT_EQ(sds.GetNextPacket(buf.data(), 1000, &off), 0);
    EXPECT_TRUE(sds.IsSynced());
    sds.AddData(next.data() + 10, static_cast<unsigned>(next.size() - 10));
    Drain(sds, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].packet, next);
    EXPECT_EQ(got[1].offset, sync.size() + bad.size());
}

TEST(SDSParser, FullBufferIsDiscardedWithoutLosingTheOffset)
{
    CSDS sds;
    Bytes junk(CSDS::BUFFER_SIZE - 5, 0x11);
    EXPECT_EQ(sds.AddData(junk.data(), static_cast<unsigned>(junk.size())), junk.size());
    Bytes more(100, 0x22);
    EXPECT_EQ(sds.AddData(more.data(), 100), 5u);  // what does not fit is refused
    EXPECT_EQ(sds.GetFreeSpace(), 0u);
    // Nothing in the buffer is a packet: the resync keeps only its last 22 bytes.
    std::vector<Got> got;
    Drain(sds, got);
    EXPECT_EQ(sds.GetFreeSpace(), CSDS::BUFFER_SIZE - 22);

    // A buffer that is full again is discarded whole by the next AddData, and offsets
    // still count every byte of the stream.
    CSDS full;
    Bytes sync = sdsbuild::Sync(1, 2);
    Bytes stuck = sdsbuild::Sync(1, 2);
    full.AddData(stuck.data(), 22);
    Bytes pad(CSDS::BUFFER_SIZE - 22, 0x33);
    full.AddData(pad.data(), static_cast<unsigned>(pad.size()));
    EXPECT_EQ(full.GetFreeSpace(), 0u);
    Bytes tail = sdsbuild::Join({sync, sdsbuild::Mag(3, 1, 2, 3)});
    EXPECT_EQ(full.AddData(tail.data(), static_cast<unsigned>(tail.size())), tail.size());
    EXPECT_EQ(full.GetFreeSpace(), CSDS::BUFFER_SIZE - tail.size());
    Drain(full, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].packet, sync);
    EXPECT_EQ(got[0].offset, CSDS::BUFFER_SIZE);
    EXPECT_EQ(got[1].offset, CSDS::BUFFER_SIZE + 22);
}

// A valid header that declares more than can ever be delivered must not stop a reader
// that offers only the free space: it is treated like a bad header.
TEST(SDSParser, OversizedDeclaredLengthDoesNotStallTheReader)
{
    for (std::uint32_t len : {0xFFFFFFF0u, 0xFFFFFFFFu, CSDS::BUFFER_SIZE - 15u, 5000000u}) {
        Bytes sync = sdsbuild::Sync(1, 2);
        sdsbuild::HeaderOptions o;
        o.lengthOverride = len;
        Bytes huge = sdsbuild::Packet(SDS_TAG_SNR2, Bytes(64, 0), o);
        std::vector<Bytes> parts = {sync, huge, Bytes(300000, 0x44)};
        Bytes after = sdsbuild::Sync(9, 10), nav = sdsbuild::Nav(10, 1, 2, 3, 4, 5);
        parts.push_back(after);
        parts.push_back(nav);
        Bytes stream = sdsbuild::Join(parts);
        std::mt19937 rng(len);
        auto got = ParseAsReader(stream, rng);
        ASSERT_EQ(got.size(), 3u) << len;
        EXPECT_EQ(got[1].packet, after);
        EXPECT_EQ(got[1].offset, stream.size() - after.size() - nav.size());
        EXPECT_EQ(got[2].packet, nav);
    }
}

TEST(SDSParser, PacketLargerThanCallersMaximumIsSkipped)
{
    sdsbuild::Snr2Channel c;
    c.samples = std::vector<long long>(1000, 5);
    Bytes sync = sdsbuild::Sync(1, 2), big = sdsbuild::Snr2(1, 1500, {c});
    Bytes sync2 = sdsbuild::Sync(3, 4), small = sdsbuild::Nav(4, 1, 2, 3, 4, 5);
    Bytes stream = sdsbuild::Join({sync, big, sync2, small});
    auto got = ParseInChunks(stream, 64, 1000);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].packet, sync2);
    EXPECT_EQ(got[2].packet, small);
    EXPECT_EQ(got[2].offset, stream.size() - small.size());

    // Even a SYNC does not fit a maximum below 22 bytes: nothing is delivered, nothing hangs.
    EXPECT_TRUE(ParseInChunks(stream, 7, 20).empty());
}

// The reader feeds the parser from its own buffers: each chunk lands behind room for what the
// parser still holds, and the buffer before is reused as soon as the next one is attached.
// Packets, offsets and dropped packets must be those of copied chunks, whatever the chunk
// sizes, also when feeding goes back to copies half-way.
TEST(SDSParser, AttachedBuffersGiveWhatCopiedChunksGive)
{
    MixedStream m;
    Bytes stream = m.stream;
    std::vector<Got> expected = m.expected;
    // The largest packet there can be, then an oversized declared length that must be stepped
    // over, then more packets after it.
    Bytes largest = sdsbuild::Packet(0x12345678, Bytes(CSDS::BUFFER_SIZE - 16, 0x5A), 3000);
    sdsbuild::HeaderOptions o;
    o.lengthOverride = CSDS::BUFFER_SIZE;
    Bytes oversized = sdsbuild::Packet(SDS_TAG_SNR2, Bytes(64, 0), o);
    for (const Bytes* p : {&largest, &oversized}) {
        if (p == &largest)
            expected.push_back({stream.size(), largest});
        stream.insert(stream.end(), p->begin(), p->end());
    }
    for (const Bytes& p : {sdsbuild::Sync(4000, 1700000004), sdsbuild::Nav(4010, 1, 2, 3, 4, 5)}) {
        expected.push_back({stream.size(), p});
        stream.insert(stream.end(), p.begin(), p.end());
    }

    for (unsigned seed : {1u, 2u, 3u}) {
        for (bool backToCopies : {false, true}) {
            std::mt19937 rng(seed);
            CSDS sds;
            std::vector<Got> got;
            std::vector<Bytes> buffers(2, Bytes(CSDS::BUFFER_SIZE + 300000));
            std::size_t pos = 0;
            int turn = 0;
            while (pos < stream.size()) {
                const auto n = static_cast<unsigned>(std::min<std::size_t>(
                    std::uniform_int_distribution<unsigned>(1, 300000)(rng), stream.size() - pos));
                if (backToCopies && pos > stream.size() / 2) {
                    pos += sds.AddData(stream.data() + pos, n);
                    Drain(sds, got);
                    continue;
                }
                Bytes& buffer = buffers[turn++ % 2];
                BYTE* at = buffer.data() + CSDS::BUFFER_SIZE;
                std::copy_n(stream.data() + pos, n, at);
                sds.AttachData(at, CSDS::BUFFER_SIZE, n);
                // The other buffer is no longer the parser's.
                std::fill(buffers[turn % 2].begin(), buffers[turn % 2].end(), 0xEE);
                pos += n;
                const SDSHeader* h = nullptr;
                std::uint64_t off = 0;
                while (sds.GetNextFramedPacket(&h, &off) == 1)
                    if (CSDS::CheckPayload(h))
                        got.push_back({off, Bytes(reinterpret_cast<const BYTE*>(h),
                                                  reinterpret_cast<const BYTE*>(h) + 16 + h->length)});
            }
            ASSERT_EQ(got.size(), expected.size()) << "seed " << seed << " back to copies " << backToCopies;
            for (std::size_t i = 0; i < got.size(); ++i)
                EXPECT_TRUE(got[i] == expected[i]) << "packet " << i << " seed " << seed;
        }
    }
}

TEST(SDSParser, ResetStartsOffsetsAgain)
{
    CSDS sds;
    Bytes s = sdsbuild::Join({sdsbuild::Sync(1, 2), sdsbuild::Nav(2, 1, 1, 1, 1, 1)});
    std::vector<Got> got;
    sds.AddData(s.data(), static_cast<unsigned>(s.size()));
    Drain(sds, got);
    sds.Reset();
    EXPECT_FALSE(sds.IsSynced());
    EXPECT_EQ(sds.GetFreeSpace(), CSDS::BUFFER_SIZE);
    sds.AddData(s.data(), static_cast<unsigned>(s.size()));
    Drain(sds, got);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].offset, 0u);
    EXPECT_EQ(got[3].offset, 22u);
    EXPECT_EQ(sds.AddData(nullptr, 5), 0u);
    EXPECT_EQ(sds.AddData(s.data(), 0), 0u);
}

} // namespace
