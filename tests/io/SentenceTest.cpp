#include "IoTestSupport.h"

#include "io/LineRingBuffer.h"
#include "io/MAG_Serial.h"
#include "io/NMEA_Serial.h"
#include "io/SentenceAssembler.h"
#include "io/SentenceRingBuffer.h"
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <thread>

using namespace std::chrono;
using namespace iotest;

namespace {

BYTE Xor(const std::string& body)
{
    BYTE x = 0;
    for (char c : body)
        x = static_cast<BYTE>(x ^ static_cast<BYTE>(c));
    return x;
}

struct Assembled {
    std::string text;
    int received;
    int computed;
};

std::vector<Assembled> Assemble(const std::string& bytes, int textSize = 1920, CSentenceAssembler* keep = nullptr)
{
    CSentenceAssembler local(textSize);
    CSentenceAssembler& a = keep ? *keep : local;
    std::vector<Assembled> out;
    for (char c : bytes)
        a.Put(c, [&](const char* t, BYTE r, BYTE c2) { out.push_back({t, r, c2}); });
    return out;
}

// Drains a port's ring the way the navigation input does.
std::vector<SentenceSlot> Drain(CNMEA_Serial& port)
{
    std::vector<SentenceSlot> out;
    port.Lock();
    while (SentenceSlot* s = port.GetRing().GetNext()) {
        out.push_back(*s);
        out.back().text = nullptr;
    }
    port.Unlock();
    return out;
}

} // namespace

TEST(SentenceRingBuffer, KeepsTheLastSixteenBySequence)
{
    CSentenceRingBuffer ring;
    EXPECT_FALSE(ring.Allocate(0, 10));
    EXPECT_FALSE(ring.Allocate(16, 0));
    EXPECT_FALSE(ring.Push("$X*", 0, 0, 0, 1, 1, 1));  // nothing allocated
    ASSERT_TRUE(ring.Allocate(16, 8));
    EXPECT_EQ(ring.GetNext(), nullptr);
    EXPECT_EQ(ring.GetSlot(-1), nullptr);
    EXPECT_EQ(ring.GetSlot(0), nullptr);
    EXPECT_FALSE(ring.Push(nullptr, 0, 0, 0, 1, 1, 1));
    for (int i = 0; i < 17; ++i)
        ASSERT_TRUE(ring.Push(("$S" + std::to_string(i) + "*").c_str(), static_cast<DWORD>(100 + i), 5, 5, 1, 1, 2));
    EXPECT_EQ(ring.GetWriteIndex(), 16);
    // The seventeenth took slot 0: number 0 is gone, not answered with the newer sentence.
    EXPECT_EQ(ring.GetSlot(0), nullptr);
    EXPECT_STREQ(ring.GetSlot(16)->text, "$S16*");
    EXPECT_EQ(ring.GetTime(16), 116u);
    EXPECT_EQ(ring.GetSlot(17), nullptr);
    ASSERT_TRUE(ring.Push("$ABCDEFGHIJ*", 1, 1, 2, 1, 1, 1));
    EXPECT_STREQ(ring.GetText(17), "$ABCDEF");  // cut to the text size
    EXPECT_FALSE(ring.IsChecksumOK(17));
    EXPECT_TRUE(ring.IsChecksumOK(16));
    SentenceSlot copy = *ring.GetSlot(16);
    ASSERT_TRUE(ring.PushSlot(&copy));
    EXPECT_STREQ(ring.GetText(18), "$S16*");
    int taken = 0;
    while (ring.GetNext())
        ++taken;
    EXPECT_EQ(taken, 16);  // the three overwritten before they were read are counted lost
    EXPECT_EQ(ring.GetLostCount(), 3u);
    EXPECT_EQ(ring.GetNext(), nullptr);
    ring.Free();
    EXPECT_EQ(ring.GetSlot(0), nullptr);
}

TEST(SentenceAssembler, CutsSentencesAndReadsTheirChecksums)
{
    auto one = Assemble("noise$GPGGA,1,2*4F\r\n");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text, "$GPGGA,1,2*");
    EXPECT_EQ(one[0].received, 0x4F);
    EXPECT_EQ(one[0].computed, Xor("GPGGA,1,2"));

    // CR and LF are skipped among the checksum digits.
    auto split = Assemble("$B*\r\n1\r\n2");
    ASSERT_EQ(split.size(), 1u);
    EXPECT_EQ(split[0].text, "$B*");
    EXPECT_EQ(split[0].received, 0x12);

    struct Digits { const char* pair; int value; };
    for (const Digits& d : {Digits{"0A", 10}, Digits{"a0", 160}, Digits{"G1", 1}, Digits{"ff", 255}, Digits{"9F", 0x9F}}) {
        auto r = Assemble(std::string("$Z*") + d.pair);
        ASSERT_EQ(r.size(), 1u) << d.pair;
        EXPECT_EQ(r[0].received, d.value) << d.pair;
    }

    // A NUL inside a sentence would cut its text while its checksum still holds: dropped
    // and counted like an over-long one.
    CSentenceAssembler nul(1920);
    const std::string body("GP\0GGA,1", 8);
    char sum[3];
    std::snprintf(sum, sizeof sum, "%02X", static_cast<unsigned>(Xor(body)));
    const std::string withNul = "$" + body + "*" + sum + "\r\n";
    auto none = Assemble(withNul + "$GPHDT*00\r\n", 1920, &nul);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].text, "$GPHDT*");
    EXPECT_EQ(nul.GetOverlongCount(), 1u);
}

// A '$' or '!' starts a new sentence wherever it comes: one that had not got its '*' and both
// checksum digits is handed on as unterminated (without its line end) and counted, and the
// good sentence after it is whole.
TEST(SentenceAssembler, ANewSentenceEndsOneWithoutItsChecksum)
{
    const std::string gga = "$GPGGA,1,2*" + platform::Format("%.2X", Xor("GPGGA,1,2")) + "\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> unterminated;
    };
    const Case cases[] = {
        {"no star", "$SDDBT,7.7,f,2.3,M,1.3,F\r\n" + gga, {"$SDDBT,7.7,f,2.3,M,1.3,F"}},
        {"star, no digits", "$SDDBT,7.7,f*\r\n" + gga, {"$SDDBT,7.7,f*"}},
        {"one digit", "$SDDBT,7.7,f*4\r\n" + gga, {"$SDDBT,7.7,f*"}},
        {"glued without a line end", "$A$B,1" + gga, {"$A", "$B,1"}},
        {"an encapsulated sentence ends it and is skipped",
         "$GPHDT,1.0!AIVDM,1,1,,B,13aGh,0*24\r\n" + gga, {"$GPHDT,1.0"}},
        {"nothing unterminated", "!AIVDM,1,1,,B,13aGh,0*24\r\n" + gga + gga, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSentenceAssembler a(1920);
        std::vector<Assembled> good;
        std::vector<std::string> cut;
        const CSentenceAssembler::Sink onGood = [&](const char* t, BYTE r, BYTE x) { good.push_back({t, r, x}); };
        const CSentenceAssembler::Sink onCut = [&](const char* t, BYTE r, BYTE) {
            cut.push_back(t);
            EXPECT_EQ(r, 0);
        };
        for (char ch : c.bytes)
            a.Put(ch, onGood, &onCut);
        EXPECT_EQ(cut, c.unterminated);
        EXPECT_EQ(a.GetUnterminatedCount(), c.unterminated.size());
        ASSERT_FALSE(good.empty());
        for (const Assembled& g : good) {
            EXPECT_EQ(g.text, "$GPGGA,1,2*");
            EXPECT_EQ(g.received, g.computed);
        }
    }
    // Without a sink for them they are only counted.
    CSentenceAssembler counted(1920);
    auto out = Assemble("$SDDBT,7.7\r\n" + gga, 1920, &counted);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, "$GPGGA,1,2*");
    EXPECT_EQ(counted.GetUnterminatedCount(), 1u);
}

TEST(SentenceAssembler, DropsASentenceTooLongForItsBuffer)
{
    std::string body(3000, 'x');
    std::string line = "$" + body + "*00\r\n$OK*00\r\n";
    CSentenceAssembler serial(1920);
    auto cut = Assemble(line, 1920, &serial);
    ASSERT_EQ(cut.size(), 1u);  // a cut sentence would still pass its checksum: dropped
    EXPECT_EQ(cut[0].text, "$OK*");
    EXPECT_EQ(serial.GetOverlongCount(), 1u);
    CSentenceAssembler tcp(5000);
    auto whole = Assemble(line, 5000, &tcp);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].text, "$" + body + "*");
    EXPECT_EQ(tcp.GetOverlongCount(), 0u);
    // The longest sentence that fits is kept whole.
    auto edge = Assemble("$" + std::string(1917, 'y') + "*00", 1920);
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_EQ(edge[0].text.size(), 1919u);
}

TEST(SentenceAssembler, SendFormatAppendsChecksumAndLineEnd)
{
    EXPECT_EQ(io::FormatSentence("$PKVL,1*"), "$PKVL,1*" + platform::Format("%.2X", Xor("PKVL,1")) + "\r\n");
    EXPECT_EQ(io::SentenceChecksum("$AB*CD"), Xor("AB"));
    EXPECT_EQ(io::SentenceChecksum("AB"), Xor("AB"));
}

TEST(NMEA_Serial, QueuesSentencesFromTheLineWithTheirChecksums)
{
    Pty pty;
    CNMEA_Serial port;
    ASSERT_EQ(port.Open(pty.name().c_str(), 4800), TRUE);
    EXPECT_EQ(port.GetBaudRate(), 4800);
    std::string good = "$GPRMC,123519,A,4807.038,N*" + platform::Format("%.2X", Xor("GPRMC,123519,A,4807.038,N")) + "\r\n";
    std::string bad = "$GPHDT,274.07,T*00\r\n";
    ASSERT_TRUE(pty.Write("garbage" + good.substr(0, 10)));
    std::this_thread::sleep_for(milliseconds(40));
    const std::string noChecksum = "$SDDBT,7.7,f,2.3,M,1.3,F\r\n";
    ASSERT_TRUE(pty.Write(good.substr(10) + bad + "$GP" + std::string(2500, 'z') + "*11\r\n" + noChecksum + good));
    std::vector<SentenceSlot> got;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        auto more = Drain(port);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 4;
    }));
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[0].IsValid());
    EXPECT_FALSE(got[1].IsValid());  // stored all the same: the reader decides
    EXPECT_FALSE(got[2].IsValid());  // the one without a checksum, cut short by the next
    EXPECT_TRUE(got[3].IsValid());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].source, SENTENCE_SOURCE_SERIAL);
        EXPECT_EQ(got[i].flagA, 1);
        EXPECT_EQ(got[i].flagB, i == 2 ? 0 : 1) << i;
    }
    EXPECT_EQ(port.GetOverlongCount(), 1u);
    EXPECT_EQ(port.GetUnterminatedCount(), 1u);
    port.Lock();
    EXPECT_STREQ(port.GetRing().GetText(1), "$GPHDT,274.07,T*");
    EXPECT_STREQ(port.GetRing().GetText(2), "$SDDBT,7.7,f,2.3,M,1.3,F");
    port.Unlock();

    EXPECT_EQ(port.SendSentence(nullptr), 0);
    EXPECT_EQ(port.SendSentence("$PKVL,SET,1*"), 16);
    EXPECT_EQ(pty.Read(16), io::FormatSentence("$PKVL,SET,1*"));
    port.Close();
    EXPECT_EQ(port.Open(pty.name().c_str(), 4800), TRUE);
    EXPECT_EQ(port.GetRing().GetWriteIndex(), -1);  // reopening starts an empty ring
}

TEST(LineRingBuffer, CountsUnreadLinesAndWrapsLikeTheSentenceRing)
{
    CLineRingBuffer ring;
    EXPECT_FALSE(ring.Allocate(-1, 10));
    ASSERT_TRUE(ring.Allocate(16, 6));
    EXPECT_EQ(ring.GetNext(), nullptr);
    EXPECT_EQ(ring.GetUnreadCount(), 0);
    for (int i = 0; i < 20; ++i)
        ring.Push(std::to_string(i).c_str(), static_cast<DWORD>(i));
    EXPECT_EQ(ring.GetUnreadCount(), 16);  // what is still held, not what was pushed
    EXPECT_EQ(ring.GetText(0), nullptr);
    EXPECT_STREQ(ring.GetText(4), "4");
    EXPECT_EQ(ring.GetSlot(20), nullptr);
    ring.Push("toolongtext", 1);
    EXPECT_STREQ(ring.GetText(20), "toolo");
    ASSERT_NE(ring.GetNext(), nullptr);
    EXPECT_EQ(ring.GetUnreadCount(), 15);
}

// A reader that falls behind, whether it uses the ring's own position or keeps its own
// number, goes on from the oldest entry held: every entry once, in order, and the gap counted.
TEST(LineRingBuffer, AReaderThatFellBehindSkipsToTheOldestHeldAndCountsTheLoss)
{
    CLineRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(16, 8));
    for (int i = 0; i < 3; ++i)
        ring.Push(std::to_string(i).c_str(), 0);
    ASSERT_STREQ(ring.GetNext()->text, "0");
    for (int i = 3; i < 40; ++i)  // 37 more: entries 1 to 23 are overwritten unread
        ring.Push(std::to_string(i).c_str(), 0);
    std::vector<std::string> seen;
    while (LineSlot* s = ring.GetNext())
        seen.push_back(s->text);
    ASSERT_EQ(seen.size(), 16u);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(seen[static_cast<size_t>(k)], std::to_string(24 + k));
    EXPECT_EQ(ring.GetLostCount(), 23u);
    EXPECT_EQ(ring.GetUnreadCount(), 0);

    // Exactly 16 behind loses nothing; 17 behind loses one.
    CSentenceRingBuffer sentences;
    ASSERT_TRUE(sentences.Allocate(16, 8));
    int next = 0;
    for (int i = 0; i < 16; ++i)
        sentences.Push(("$" + std::to_string(i) + "*").c_str(), 0, 0, 0, 1, 1, 1);
    next = sentences.SkipLost(next);
    EXPECT_EQ(next, 0);
    EXPECT_STREQ(sentences.GetSlot(next)->text, "$0*");
    sentences.Push("$16*", 0, 0, 0, 1, 1, 1);
    EXPECT_EQ(sentences.GetSlot(next), nullptr);  // never the newer sentence in its slot
    next = sentences.SkipLost(next);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(sentences.GetLostCount(), 1u);
}

TEST(MAG_Serial, CutsLinesWhenPolled)
{
    Pty pty;
    CMAG_Serial port;
    ASSERT_EQ(port.Open(pty.name().c_str(), 9600), TRUE);
    EXPECT_FALSE(port.HasOwnThread());
    EXPECT_EQ(port.GetNextLine(), nullptr);
    EXPECT_EQ(port.GetUnreadCount(), 0);

    ASSERT_TRUE(pty.Write(std::string("12.5\r\n13")));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        EXPECT_EQ(port.Poll(), 1);
        return port.GetUnreadCount() == 1;
    }));
    std::this_thread::sleep_for(milliseconds(30));
    port.Poll();
    EXPECT_EQ(port.GetUnreadCount(), 1);  // the second line is not finished yet
    // Lines of 2000, 1919 and 1918 characters: the first two keep their first 1919 and no CR.
    ASSERT_TRUE(pty.Write(std::string(".0\n\r\n\r\n") + std::string(2000, '7') + "\r" + std::string(1919, '8') + "\n" +
                          std::string(1918, '9') + "\r" + "99.9\r"));
    std::vector<std::string> lines;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        port.Poll();
        port.Lock();
        while (LineSlot* s = port.GetNextLine())
            lines.push_back(s->text);
        port.Unlock();
        return lines.size() >= 6;
    }));
    EXPECT_EQ(lines, (std::vector<std::string>{"12.5\r", "13.0\r", std::string(1919, '7'), std::string(1919, '8'),
                                               std::string(1918, '9') + "\r", "99.9\r"}));
    EXPECT_EQ(port.GetUnreadCount(), 0);
    EXPECT_EQ(port.Close(), TRUE);
}
