/*
 * Tests the byte-stuffing codec alone, then the serial receiver: first by handing bytes straight
 * to its two parsers, at the end through a port opened on a pseudo-terminal. Lines are built by
 * stuffing and joining packets, and the results are read from a recording sink and from the
 * receiver's good and bad frame counts. Receiver tests mostly send a sync packet first, because
 * nothing is delivered before one; it is itself delivered, so it takes index 0 and adds one to the
 * packet count.
 */
#include "IoTestSupport.h"

#include "io/SDS_Serial.h"
#include "io/SlipCodec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;
using namespace iotest;
using sdsbuild::Packet;
using sdsbuild::Sync;

namespace {

// The room allows for the worst case, where every byte is escaped into two and a mark stands at
// each end: 2n + 2 bytes.
Bytes Stuff(const Bytes& packet)
{
    CByteBuffer out;
    out.Allocate(packet.size() * 2 + 2);
    EXPECT_TRUE(CSlipCodec::Encode(packet.data(), packet.size(), &out));
    return Bytes(out.GetData(), out.GetData() + out.GetLength());
}

// Returns what the codec has gathered, whether or not the frame was closed. The room of 100 bytes
// is enough for the short lines used here.
Bytes Decode(const std::string& line)
{
    CSlipCodec codec;
    codec.Allocate(100);
    for (char c : line)
        codec.Decode(static_cast<BYTE>(c));
    return Bytes(codec.GetFrame(), codec.GetFrame() + codec.GetFrameLength());
}

// Feed and FeedRaw run the parser on the test's own thread, so packets, events and counts can be
// checked as soon as they return.
struct Port {
    CSDS_Serial serial;
    RecordingSink sink;
    Port() { serial.SetCallback(&sink); }
    void Feed(const Bytes& b) { serial.ParseSlip(b.data(), static_cast<int>(b.size())); }
    void FeedRaw(const Bytes& b) { serial.ParseRaw(b.data(), static_cast<int>(b.size())); }
    std::pair<int, int> Counts() const
    {
        // Starting at -1 keeps a call that fills in nothing from passing as zero counts.
        int good = -1, bad = -1;
        serial.GetFrameCounts(&good, &bad);
        return {good, bad};
    }
};

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

TEST(SlipCodec, DecodesEscapesAndSkipsEmptyFrames)
{
    // '*' marks both ends of a frame and '-' escapes the next byte: "-%" stands for 0x2A and "-+"
    // for 0x2D, the two special bytes themselves. An unknown escape such as "-x" vanishes whole,
    // while a second '-' leaves the escape pending, so "--%" still gives 0x2A. Marks in a row hold
    // no frame and are skipped.
    struct Case { const char* line; Bytes frame; bool complete; };
    const Case cases[] = {
        {"*ab*", {'a', 'b'}, true},
        {"***ab*", {'a', 'b'}, true},
        {"*a-%b*", {'a', 0x2A, 'b'}, true},
        {"*a-+b*", {'a', 0x2D, 'b'}, true},
        {"*a-xb*", {'a', 'b'}, true},
        {"*a--%*", {'a', 0x2A}, true},
        {"*ab", {'a', 'b'}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CSlipCodec codec;
        ASSERT_TRUE(codec.Allocate(100));
        for (const char* p = c.line; *p; ++p)
            codec.Decode(static_cast<BYTE>(*p));
        EXPECT_EQ(Bytes(codec.GetFrame(), codec.GetFrame() + codec.GetFrameLength()), c.frame);
        EXPECT_EQ(codec.IsFrameComplete(), c.complete);
        // The input count covers marks and escapes too: "*a-%b*" counts 6 for a frame of 3 bytes.
        EXPECT_EQ(codec.GetInputCount(), static_cast<int>(std::strlen(c.line)));
    }
    // A complete frame ignores what follows until it is reset.
    EXPECT_EQ(Decode("*ab*cd*"), (Bytes{'a', 'b'}));
}

TEST(SlipCodec, EncodingRoundTripsEveryByte)
{
    Bytes all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<std::uint8_t>(i));
    Bytes line = Stuff(all);
    EXPECT_EQ(line.size(), 256u + 2 + 2);  // two escaped bytes, two frame marks
    CSlipCodec codec;
    ASSERT_TRUE(codec.Allocate(300));
    for (auto b : line)
        codec.Decode(b);
    ASSERT_TRUE(codec.IsFrameComplete());
    EXPECT_EQ(Bytes(codec.GetFrame(), codec.GetFrame() + codec.GetFrameLength()), all);
    CByteBuffer small;
    small.Allocate(10);
    // The 260 bytes of the line don't fit in 10. Encode then fails and leaves the length at zero,
    // so no partial frame can be sent by mistake.
    EXPECT_FALSE(CSlipCodec::Encode(all.data(), all.size(), &small));
    EXPECT_EQ(small.GetLength(), 0u);

    // A frame that outgrows the room asked for keeps that room, also when it ends in
    // escaped bytes.
    CSlipCodec four;
    ASSERT_TRUE(four.Allocate(4));
    // This line decodes to six bytes, four letters and two escaped ones. The last two are
    // discarded, yet the closing mark still completes the frame.
    for (char c : std::string("*abcd-%-+*"))
        four.Decode(static_cast<BYTE>(c));
    ASSERT_TRUE(four.IsFrameComplete());
    EXPECT_EQ(four.GetFrameLength(), 4);
}

TEST(SDS_Serial, DeliversNothingBeforeTheFirstSync)
{
    Port p;
    p.Feed(Cat({Bytes{'*', '*', '*'}, Stuff(Numbered(1)), Stuff(Sync(10, 1000)), Stuff(Numbered(2))}));
    // Packet 1 is a good frame and is counted, though it comes before the sync and is not
    // delivered. The three leading marks count as nothing.
    EXPECT_EQ(p.Counts(), std::make_pair(3, 0));
    auto packets = p.sink.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], Sync(10, 1000));
    EXPECT_EQ(packets[1], Numbered(2));
    // The sink gets the sync packet itself before it is told of the synchronisation.
    EXPECT_EQ(p.sink.events(), (std::vector<RecordingSink::Event>{RecordingSink::Packet, RecordingSink::Synced, RecordingSink::Packet}));
    EXPECT_TRUE(p.serial.IsSynced());
}

TEST(SDS_Serial, ChecksFramesAsTheyArrive)
{
    sdsbuild::HeaderOptions unchecked;
    unchecked.checkPayload = false;
    Bytes big(5000, 0x11);
    Bytes bigChecked = Packet(sdsbuild::TAG_SNR, big);
    Bytes bigUnchecked = Packet(sdsbuild::TAG_SNR, big, unchecked);
    Bytes badPayload = Numbered(3);
    // Byte 20 lies in the payload, behind the 16-byte header and the 4-byte number, so the header
    // stays valid and only the payload sum fails.
    badPayload[20] ^= 0xFF;
    // Without a payload checksum the missing last byte can't show up as a bad sum; only the length
    // gives the cut away.
    Bytes shortFrame = Packet(sdsbuild::TAG_SNR, Bytes(64, 0x22), unchecked);
    shortFrame.pop_back();
    Bytes tiny = {0, 0, 0};  // no room for a header

    Port p;
    p.Feed(Stuff(Sync(1, 1000)));
    p.sink.clear();
    p.Feed(Stuff(bigChecked));    // too long for its payload sum to be checked: rejected
    p.Feed(Stuff(bigUnchecked));  // the way long packets travel
    p.Feed(Stuff(badPayload));
    p.Feed(Stuff(shortFrame));    // counts good, but cut: not delivered
    p.Feed(Stuff(tiny));
    // Good are the sync, bigUnchecked and shortFrame; bad are bigChecked, badPayload and tiny.
    // Each bad frame also raises one error event, the cut one none.
    EXPECT_EQ(p.Counts(), std::make_pair(3, 3));
    auto packets = p.sink.packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], bigUnchecked);
    EXPECT_EQ(p.sink.count(RecordingSink::Error), 3u);
    // Bad frames that are not sync frames leave the synchronisation as it was.
    EXPECT_TRUE(p.serial.IsSynced());
    p.serial.ResetCounters();
    EXPECT_EQ(p.Counts(), std::make_pair(0, 0));
}

TEST(SDS_Serial, ARejectedSyncFrameDropsTheSynchronisation)
{
    Port p;
    p.Feed(Stuff(Sync(1, 1000)));
    Bytes broken = Sync(2, 1000);
    // Byte 15 is the last of the header, so the flipped bit makes the header itself invalid.
    broken[15] ^= 1;
    p.Feed(Stuff(broken));
    EXPECT_FALSE(p.serial.IsSynced());
    EXPECT_EQ(p.sink.count(RecordingSink::SyncLost), 0u);  // silently
    p.Feed(Stuff(Numbered(5)));
    EXPECT_EQ(p.sink.count(), 1u);
    p.Feed(Stuff(Sync(3, 1000)));
    p.Feed(Stuff(Numbered(6)));
    // Syncs 1 and 3 and packet 6 arrived. Packet 5 was lost because it came while the receiver was
    // out of sync.
    EXPECT_EQ(p.sink.count(), 3u);
    EXPECT_EQ(p.sink.count(RecordingSink::Synced), 2u);
}

TEST(SDS_Serial, ASyncFrameCutShortNeverSynchronises)
{
    Port p;
    Bytes cut = Sync(1, 1000);
    // The 16-byte header stays whole and two payload bytes remain, so a receiver that judged by
    // the header alone would synchronise here.
    cut.resize(18);
    p.Feed(Stuff(cut));
    EXPECT_FALSE(p.serial.IsSynced());
    EXPECT_EQ(p.sink.count(), 0u);
    EXPECT_EQ(p.sink.count(RecordingSink::Synced), 0u);
}

TEST(SDS_Serial, WithoutASinkNothingChanges)
{
    CSDS_Serial serial;
    EXPECT_EQ(serial.SetCallback(nullptr), 0);
    Bytes line = Stuff(Sync(1, 1000));
    serial.ParseSlip(line.data(), static_cast<int>(line.size()));
    // With no sink set, even a good sync frame leaves the receiver unsynchronised.
    EXPECT_FALSE(serial.IsSynced());
    RecordingSink sink;
    EXPECT_EQ(serial.SetCallback(&sink), 1);
    EXPECT_EQ(serial.SetCallback(nullptr), 0);
    serial.ParseSlip(line.data(), static_cast<int>(line.size()));
    EXPECT_EQ(sink.count(), 1u);  // the earlier sink stays
}

TEST(SDS_Serial, AnUnterminatedFrameIsDroppedAtTheLimit)
{
    Port p;
    p.Feed(Stuff(Sync(1, 1000)));
    // One opening mark and then kBufferSize + 9 plain bytes, with no closing mark. If the frame
    // were still open afterwards, the opening mark of packet 7 would be taken as its end.
    Bytes flood(CSDS_Serial::kBufferSize + 10, 0x41);
    flood[0] = '*';
    p.Feed(flood);
    p.Feed(Stuff(Numbered(7)));
    auto packets = p.sink.packets();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[1], Numbered(7));
}

TEST(SDS_Serial, RawModeCutsPacketsAndReportsTheSynchronisation)
{
    Port p;
    p.serial.SetSlipEncoding(false);
    Bytes three = Cat({Sync(1, 1000), Numbered(1), Numbered(2)});
    p.FeedRaw(three);
    auto packets = p.sink.packets();
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[1], Numbered(1));
    EXPECT_EQ(packets[2], Numbered(2));
    EXPECT_EQ(p.sink.events().front(), RecordingSink::Synced);

    // A packet split over reads comes out whole once its last byte is in.
    Bytes split = Numbered(3, 1000);
    // The packet is 1016 bytes with its header, so this first part holds the whole header and 484
    // bytes of payload.
    p.FeedRaw(Bytes(split.begin(), split.begin() + 500));
    EXPECT_EQ(p.sink.count(), 3u);
    p.FeedRaw(Bytes(split.begin() + 500, split.end()));
    EXPECT_EQ(p.sink.count(), 4u);

    Bytes badHeader = Numbered(4);
    badHeader[15] ^= 1;
    p.FeedRaw(badHeader);
    // Raw mode has no marks to find the next packet by, so a bad header ends the synchronisation
    // and the sink is told, unlike the silent drop with byte stuffing.
    EXPECT_EQ(p.sink.count(RecordingSink::SyncLost), 1u);
    EXPECT_EQ(p.Counts(), std::make_pair(0, 0));  // raw mode counts no frames
    EXPECT_EQ(p.sink.count(RecordingSink::Error), 0u);
}

TEST(SDS_Serial, RawModeLosesNoBytesOfALargeRead)
{
    // A read larger than the parser can hold at once: what did not fit goes in later.
    Port p;
    p.serial.SetSlipEncoding(false);
    Bytes stream = Sync(1, 1000);
    std::uint32_t n = 0;
    // Leaves n as the number of numbered packets, numbered from 0, in a stream at least as long as
    // the parser's buffer.
    while (stream.size() < CSDS_Serial::kBufferSize)
        stream = Cat({stream, Numbered(n++, 4000)});
    p.FeedRaw(Bytes(stream.begin(), stream.begin() + 100000));
    p.FeedRaw(Bytes(stream.begin() + 100000, stream.end()));
    auto packets = p.sink.packets();
    ASSERT_EQ(packets.size(), n + 1);
    for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(NumberOf(packets[i + 1]), i);
}

TEST(SDS_Serial, StreamsAtTwoMegabaudArriveWholeAndInOrder)
{
    for (bool slip : {true, false}) {
        SCOPED_TRACE(slip ? "byte-stuffed" : "raw");
        Pty pty;
        Port p;
        p.serial.SetSlipEncoding(slip);
        ASSERT_EQ(p.serial.Open(pty.name().c_str(), 2000000, false), TRUE);
        Bytes line = slip ? Stuff(Sync(1, 1000)) : Sync(1, 1000);
        // Payloads run from 16 to 915 bytes, for example 16 + 925 % 900 = 41 for i = 25, so packet
        // ends fall at changing places in the reads.
        const std::uint32_t count = 3000;
        for (std::uint32_t i = 0; i < count; ++i) {
            // Appended in place: copying the growing line each time is quadratic.
            const Bytes packet = Numbered(i, 16 + (i * 37) % 900);
            const Bytes framed = slip ? Stuff(packet) : packet;
            line.insert(line.end(), framed.begin(), framed.end());
        }
        ASSERT_TRUE(pty.Write(line));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return p.sink.count() == count + 1; }, 10000));
        auto packets = p.sink.packets();
        for (std::uint32_t i = 0; i < count; ++i)
            ASSERT_EQ(packets[i + 1], Numbered(i, 16 + (i * 37) % 900));
        // With byte stuffing the sync frame is counted as well, which makes 3001 good frames.
        EXPECT_EQ(p.Counts(), slip ? std::make_pair(static_cast<int>(count) + 1, 0) : std::make_pair(0, 0));
        // A single synchronisation for the whole stream shows that it was never lost and regained
        // on the way.
        EXPECT_EQ(p.sink.count(RecordingSink::Synced), 1u);
        p.serial.Close();
    }
}

TEST(SDS_Serial, CorruptFramesOnTheLineAreCountedAndSkipped)
{
    Pty pty;
    Port p;
    ASSERT_EQ(p.serial.Open(pty.name().c_str(), 115200, false), TRUE);
    ASSERT_TRUE(pty.Write(Stuff(Sync(1, 1000))));
    for (std::uint32_t i = 0; i < 5; ++i) {
        Bytes bad = Numbered(100 + i);
        // Byte 17 is in the payload, so the header still passes and the receiver stays in sync for
        // the good frame that follows.
        bad[17] ^= 0x5A;
        // A bad frame purges what the driver holds: the next frame follows once it is judged.
        ASSERT_TRUE(pty.Write(Stuff(bad)));
        ASSERT_TRUE(testsupport::WaitUntil([&] { return p.Counts().second == static_cast<int>(i + 1); }));
        // Split a good frame over two writes.
        Bytes good = Stuff(Numbered(i, 300));
        ASSERT_TRUE(pty.Write(Bytes(good.begin(), good.begin() + 100)));
        // The pause gives the port time to read the first 100 bytes by themselves, so the decoder
        // has to carry the open frame over to the next read.
        std::this_thread::sleep_for(milliseconds(30));
        ASSERT_TRUE(pty.Write(Bytes(good.begin() + 100, good.end())));
    }
    // The sync packet and the five good ones; the corrupt ones never reach the sink as packets.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return p.sink.count() == 6; }));
    auto packets = p.sink.packets();
    for (std::uint32_t i = 0; i < 5; ++i)
        EXPECT_EQ(packets[i + 1], Numbered(i, 300));
    EXPECT_EQ(p.sink.count(RecordingSink::Error), 5u);
    EXPECT_EQ(p.Counts(), std::make_pair(6, 5));
}
