// Long streams with random damage: garbage, broken headers and payloads, declared lengths
// that can never be delivered, cut packets. Every packet the parser returns must be one that
// was written, at its true offset, and every decoder must survive every packet.
#include "data/SDS.h"
#include "data/SDSPayloads.h"
#include "data/SonarChannelInfo.h"
#include "data/SonarRecord.h"
#include "data/SyncRecord.h"
#include "support/SdsBuilder.h"
#include "support/SdsDecodeAll.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

using sdsbuild::Bytes;

namespace {

enum class Damage { None, Header, Payload, Oversize, Garbage, Cut };

struct Written {
    std::uint64_t offset;
    Bytes packet;
    Damage damage;
};

class StreamMaker {
public:
    explicit StreamMaker(unsigned seed) : rng_(seed) {}

    Bytes RandomBytes(std::size_t n)
    {
        Bytes b(n);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(rng_());
        return b;
    }

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // One packet of a kind the system records, or one whose payload is random bytes under a
    // known tag (the parser passes it when its checksum is right; decoders must cope).
    Bytes MakePacket(std::uint32_t time)
    {
        static const std::uint32_t tags[] = {SDS_TAG_SNR, SDS_TAG_SNR2, SDS_TAG_QOLT, SDS_TAG_ZELL,
                                             SDS_TAG_TEV, SDS_TAG_NMEA, SDS_TAG_WYR, SDS_TAG_NAV,
                                             SDS_TAG_SYNC, SDS_TAG_MARK, 0x41424344};
        switch (Pick(0, 9)) {
        case 0: {
            sdsbuild::Snr2Channel a, b;
            a.id = 1;
            a.format = static_cast<std::uint16_t>(std::vector<int>{1, 3, 5, 6, 12}[Pick(0, 4)]);
            a.samples.resize(Pick(0, 3000));
            for (auto& s : a.samples)
                s = Pick(0, 4095);
            b = a;
            b.id = 2;
            return sdsbuild::Snr2(time, 1500, {a, b}, time);
        }
        case 1: {
            sdsbuild::SnrFields s;
            s.channel = static_cast<std::uint16_t>(std::vector<int>{1, 2, 16, 32}[Pick(0, 3)]);
            s.format = 3;
            s.samples.resize(Pick(1, 2000));
            for (auto& v : s.samples)
                v = Pick(0, 4095);
            return sdsbuild::Snr(s, time);
        }
        case 2: return sdsbuild::Nav(time, Pick(-90, 90), Pick(-180, 180), 1, 2, 3);
        case 3: return sdsbuild::Nmea(time, "$GPGGA," + std::to_string(Pick(0, 1 << 30)) + "*00");
        case 4: return sdsbuild::Fat(time, 2, 10, 20);
        case 5: return sdsbuild::Mag(time, 1, 2, 3);
        case 6: return sdsbuild::Pt(time, 1, 2, 3);
        case 7: return sdsbuild::Ornt(time, 1, 2, 3);
        default: {
            sdsbuild::HeaderOptions o;
            o.timeStamp = time;
            o.misc0 = static_cast<std::uint8_t>(Pick(0, 255));
            o.checkPayload = Pick(0, 3) != 0;
            std::uint32_t tag = tags[Pick(0, 10)];
            if (tag == SDS_TAG_SYNC)
                tag = SDS_TAG_COT1;  // a SYNC with a random payload is not a SYNC header
            return sdsbuild::Packet(tag, RandomBytes(Pick(0, 1500)), o);
        }
        }
    }

    // A stream of about `bytes` bytes; damage is drawn per packet with the given kinds.
    std::vector<Written> Make(std::size_t bytes, bool allowCuts, Bytes& stream)
    {
        std::vector<Written> items;
        std::uint32_t time = 1000;
        int sinceSync = 0;
        while (stream.size() < bytes) {
            time += 7;
            Bytes p;
            if (sinceSync == 0 || Pick(0, 30) == 0) {
                p = sdsbuild::Sync(time, 1700000000 + time / 1000);
                sinceSync = Pick(5, 40);
            } else {
                p = MakePacket(time);
                --sinceSync;
            }
            Damage d = Damage::None;
            switch (Pick(0, 24)) {
            case 0: d = Damage::Header; break;
            case 1: d = Damage::Payload; break;
            case 2: d = Damage::Oversize; break;
            case 3: d = Damage::Garbage; break;
            case 4: d = allowCuts ? Damage::Cut : Damage::None; break;
            default: break;
            }
            // Only checked payloads can be caught: a damaged or cut packet without a payload
            // checksum (NMEA, SYNC, unchecked ones) is indistinguishable from a good one.
            if ((d == Damage::Payload || d == Damage::Cut) && (p[14] == 0 || p.size() == 16 || p[8] == 0x43))
                d = Damage::None;
            if (d == Damage::Garbage) {
                Bytes g = RandomBytes(Pick(16, 400));
                // Its first 16 bytes must not pass as a header by chance.
                if (IsSDSHeaderValid(reinterpret_cast<const SDSHeader*>(g.data())))
                    g[15] ^= 1;
                items.push_back({stream.size(), g, Damage::Garbage});
                stream.insert(stream.end(), g.begin(), g.end());
                d = Damage::None;
            }
            switch (d) {
            case Damage::Header: {
                int i = Pick(0, 15);
                p[i] = static_cast<std::uint8_t>(p[i] + Pick(1, 255));
                break;
            }
            case Damage::Payload: {
                std::size_t i = 16 + static_cast<std::size_t>(Pick(0, static_cast<int>(p.size()) - 17));
                p[i] = static_cast<std::uint8_t>(p[i] + Pick(1, 255));
                break;
            }
            case Damage::Oversize: {
                std::uint32_t len = std::uniform_int_distribution<std::uint32_t>(CSDS::BUFFER_SIZE - 15, 0xFFFFFFFFu)(rng_);
                std::memcpy(p.data(), &len, 4);
                p[15] = sdsbuild::Sum8(p.data(), 15);
                break;
            }
            case Damage::Cut:
                p.resize(static_cast<std::size_t>(Pick(1, static_cast<int>(p.size()) - 1)));
                break;
            default:
                break;
            }
            items.push_back({stream.size(), p, d});
            stream.insert(stream.end(), p.begin(), p.end());
        }
        // End on a plain packet: a SYNC that is the very last 22 bytes waits for more data.
        Bytes last = sdsbuild::Nav(time + 1, 1, 2, 3, 4, 5);
        items.push_back({stream.size(), last, Damage::None});
        stream.insert(stream.end(), last.begin(), last.end());
        return items;
    }

    std::mt19937& rng() { return rng_; }

private:
    std::mt19937 rng_;
};

// What the parser must return when no packet is cut: a broken header or garbage loses the
// synchronisation up to the next intact SYNC; a broken payload drops only its packet.
std::vector<std::pair<std::uint64_t, Bytes>> Expected(const std::vector<Written>& items)
{
    std::vector<std::pair<std::uint64_t, Bytes>> out;
    bool synced = false;
    for (const auto& w : items) {
        const bool isSync = w.packet.size() >= 16 && w.packet[8] == 0x43 && w.packet[9] == 0x4E &&
                            w.packet[10] == 0x59 && w.packet[11] == 0x53;
        if (w.damage == Damage::Garbage || w.damage == Damage::Header || w.damage == Damage::Oversize) {
            synced = false;
            continue;
        }
        if (!synced && !isSync)
            continue;
        synced = true;
        if (w.damage == Damage::None)
            out.push_back({w.offset, w.packet});
    }
    return out;
}

std::vector<std::pair<std::uint64_t, Bytes>> Parse(const Bytes& stream, std::mt19937& rng, bool asReader)
{
    CSDS sds;
    std::vector<std::pair<std::uint64_t, Bytes>> out;
    std::vector<std::uint8_t> buf(CSDS::BUFFER_SIZE);
    std::size_t pos = 0;
    while (pos < stream.size()) {
        unsigned want = std::uniform_int_distribution<unsigned>(1, 70000)(rng);
        if (asReader)
            want = std::min(want, sds.GetFreeSpace());
        unsigned n = static_cast<unsigned>(std::min<std::size_t>(want, stream.size() - pos));
        pos += sds.AddData(stream.data() + pos, n);
        std::uint64_t off;
        while (sds.GetNextPacket(buf.data(), CSDS::BUFFER_SIZE, &off) == 1) {
            std::uint32_t len;
            std::memcpy(&len, buf.data(), 4);
            out.push_back({off, Bytes(buf.begin(), buf.begin() + 16 + len)});
        }
    }
    return out;
}

// Every decoder on one packet held in a buffer of exactly its size.
void DecodeAll(const Bytes& packet)
{
    std::uint32_t len = 0;
    if (packet.size() >= 16)
        std::memcpy(&len, packet.data(), 4);
    if (packet.size() < 16 || 16ull + len != packet.size())
        return;
    EXPECT_TRUE(sdsfuzz::DecodeWithEveryDecoder(packet.data(), packet.size()));
}

TEST(SDSCorruptStream, ReturnsExactlyTheIntactPacketsAtTheirOffsets)
{
    for (unsigned seed : {1u, 2u}) {
        StreamMaker maker(seed);
        Bytes stream;
        auto items = maker.Make(3u << 20, false, stream);
        auto expected = Expected(items);
        ASSERT_GT(expected.size(), items.size() / 4);
        for (bool asReader : {true, false}) {
            auto got = Parse(stream, maker.rng(), asReader);
            ASSERT_EQ(got.size(), expected.size()) << "seed " << seed << " reader " << asReader;
            for (std::size_t i = 0; i < got.size(); ++i) {
                ASSERT_EQ(got[i].first, expected[i].first) << i;
                ASSERT_EQ(got[i].second, expected[i].second) << i;
            }
        }
    }
}

TEST(SDSCorruptStream, CutPacketsNeverYieldForeignPackets)
{
    StreamMaker maker(3);
    Bytes stream;
    auto items = maker.Make(3u << 20, true, stream);
    std::map<std::uint64_t, const Bytes*> intact;
    for (const auto& w : items)
        if (w.damage == Damage::None)
            intact[w.offset] = &w.packet;
    auto got = Parse(stream, maker.rng(), true);
    EXPECT_GT(got.size(), intact.size() / 4);
    for (const auto& [offset, packet] : got) {
        auto it = intact.find(offset);
        ASSERT_NE(it, intact.end()) << "a packet at " << offset << " that was never written there";
        ASSERT_EQ(packet, *it->second);
    }
}

TEST(SDSCorruptStream, DecodersSurviveEveryPacket)
{
    StreamMaker maker(4);
    Bytes stream;
    auto items = maker.Make(2u << 20, true, stream);
    for (const auto& w : items)
        DecodeAll(w.packet);
    // Random payloads under the sonar tags, with lengths right and wrong.
    for (int i = 0; i < 3000; ++i) {
        static const std::uint32_t tags[] = {SDS_TAG_SNR, SDS_TAG_SNR2, SDS_TAG_QOLT, SDS_TAG_ZELL, SDS_TAG_SYNC};
        Bytes payload = maker.RandomBytes(maker.Pick(0, 400));
        if (!payload.empty() && maker.Pick(0, 1))
            payload[0] = static_cast<std::uint8_t>(maker.Pick(0, 4));  // few SNR2 channels
        DecodeAll(sdsbuild::Packet(tags[maker.Pick(0, 4)], payload));
    }
}

} // namespace

namespace {

// Feeds one parser through AddData and GetNextPacket and another through the in-place
// interface with the same chunks, now and then several without draining so that the buffer
// fills and is discarded; both must agree after every step.
void ExpectInPlaceMatchesCopies(const Bytes& stream, std::mt19937& rng)
{
    CSDS copying, inPlace;
    std::vector<std::uint8_t> buf(CSDS::BUFFER_SIZE);
    std::size_t pos = 0, packets = 0, fullDiscards = 0;
    int skipDrains = 0;
    while (pos < stream.size()) {
        const bool small = rng() % 4 == 0;
        const unsigned want = std::uniform_int_distribution<unsigned>(1, small ? 64 : 90000)(rng);
        const unsigned n = static_cast<unsigned>(std::min<std::size_t>(want, stream.size() - pos));

        fullDiscards += copying.GetFreeSpace() == 0;
        const unsigned took = copying.AddData(stream.data() + pos, n);
        unsigned space = 0;
        BYTE* tail = inPlace.GetWriteSpace(&space);
        const unsigned put = std::min(n, space);
        std::memcpy(tail, stream.data() + pos, put);
        inPlace.CommitData(put);
        ASSERT_EQ(put, took) << "at " << pos;
        pos += took;
        ASSERT_EQ(inPlace.GetFreeSpace(), copying.GetFreeSpace()) << "at " << pos;
        if (skipDrains > 0) {
            --skipDrains;
            continue;
        }
        if (rng() % 16 == 0) {
            skipDrains = 6;
            continue;
        }

        for (;;) {
            std::uint64_t offCopy = 0, offInPlace = 0;
            const SDSHeader* h = nullptr;
            const int a = copying.GetNextPacket(buf.data(), CSDS::BUFFER_SIZE, &offCopy);
            const int b = inPlace.GetNextPacketInPlace(&h, &offInPlace);
            ASSERT_EQ(b, a) << "at " << pos;
            ASSERT_EQ(inPlace.IsSynced(), copying.IsSynced()) << "at " << pos;
            if (a != 1)
                break;
            std::uint32_t len;
            std::memcpy(&len, buf.data(), 4);
            ASSERT_EQ(offInPlace, offCopy);
            // The in-place header may sit at any address: its fields are copied, never
            // bound to a reference (as the assertion's arguments would be).
            const std::uint32_t inPlaceLen = h->length;
            ASSERT_EQ(inPlaceLen, len);
            ASSERT_EQ(0, std::memcmp(h, buf.data(), 16 + len)) << "packet at " << offCopy;
            ++packets;
        }
    }
    EXPECT_GT(packets, 100u);
    EXPECT_GT(fullDiscards, 0u);
}

TEST(SDSCorruptStream, InPlaceReadsMatchCopies)
{
    for (unsigned seed : {5u, 6u}) {
        StreamMaker maker(seed);
        Bytes stream;
        maker.Make(2u << 20, true, stream);
        // A packet that fills the buffer exactly and then fails its payload check, and a
        // stretch of junk without a SYNC longer than the buffer.
        Bytes whole = sdsbuild::Packet(SDS_TAG_SNR2, maker.RandomBytes(CSDS::BUFFER_SIZE - 16));
        whole[20] ^= 0x5A;
        Bytes tail;
        maker.Make(300000, true, tail);
        stream = sdsbuild::Join({sdsbuild::Sync(1, 2), whole, stream, maker.RandomBytes(CSDS::BUFFER_SIZE + 999), tail});
        ExpectInPlaceMatchesCopies(stream, maker.rng());
    }
}

} // namespace
