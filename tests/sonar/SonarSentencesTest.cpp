/*
 * Checks the text protocol spoken with the sonars, in both directions. BuildSet and BuildSync turn
 * settings and times into sentences that end at the asterisk, and io::FormatSentence adds the
 * checksum. For replies, CNMEAParser splits the text into fields, Classify names the kind of
 * reply, and a matching reader copies the fields into settings, capabilities or plain numbers. The
 * field layout differs between sonar generations, so writers and readers take a layout argument.
 * Many cases feed short or malformed replies, which must give zeros or empty lists.
 */
#include "io/SentenceAssembler.h"
#include "navigation/NMEAParser.h"
#include "sonar/SonarSentences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace sonarcmd;

namespace {

CSonarCaps TwoTransducerCaps()
{
    CSonarCaps caps;
    // Each entry is index, frequency in kHz and serial number. The port list has two entries and
    // the starboard list one, so index 1 is valid on the left only.
    caps.PortTransducers = {{0, 455, 1234}, {1, 900, 1235}};
    caps.StbdTransducers = {{0, 600, 2001}};
    return caps;
}

CSonarSettings Request(int mode, int power, double rate, double range, double delay, int samples, int param,
                       int left, int right)
{
    CSonarSettings s;
    s.Mode = mode;
    s.Power = power;
    s.PingRate = rate;
    s.Range = range;
    s.RangeDelay = delay;
    s.Samples = samples;
    s.SampleParam = param;
    s.LeftTransducerIndex = left;
    s.RightTransducerIndex = right;
    return s;
}

// Parses in the constructor and keeps the parser, so a case can hand p.parser to a reader after
// one declaration.
struct Parsed {
    CNMEAParser parser;
    explicit Parsed(const char* text) { parser.Parse(text); }
};

} // namespace

TEST(SonarSentencesTest, SetLayoutsWriteEveryFieldAsTheSenderExpects)
{
    const CSonarCaps caps = TwoTransducerCaps();
    // The layouts differ in more than their fields. The first generation writes the frequency in
    // Hz (455 becomes 455000), the second generation and the deck unit in kHz, and the topside not
    // at all. First generation and deck unit add 0.01 to the range, so 30 becomes 30.01. The
    // second generation leaves samples and parameter empty but keeps their commas, so the
    // transducer indices stay in place.
    struct Case {
        SetLayout layout;
        CSonarSettings s;
        const char* expected;
    } cases[] = {
        {SetLayout::FirstGeneration, Request(1, 1, 10, 30, 2.5, 1024, 3, 0, 0),
         "$PKVL,SONAR,SET,MANUAL,ON,10.00,30.01,2.50,455000,1024,3*"},
        {SetLayout::SecondGeneration, Request(2, 1, 7.234, 100, 0, 1024, 3, 1, 0),
         "$PKVL,SONAR,SET,AUTO,ON,7.23,100.00,0.00,900,,,1,0*"},
        {SetLayout::DeckUnit, Request(3, 0, 5, 50, 1, 512, 7, 0, 0),
         "$PKVL,SONAR,SET,MAX,OFF,5.00,50.01,1.00,455,512,7,0,0*"},
        // Only the deck unit knows "MAX"; any unlisted mode is OFF, any power but 1 is OFF.
        {SetLayout::SecondGeneration, Request(3, 2, 5, 50, 1, 512, 7, 0, 0),
         "$PKVL,SONAR,SET,OFF,OFF,5.00,50.00,1.00,455,,,0,0*"},
        {SetLayout::Topside, Request(-4, 1, 13.95, 40, 0, 2048, 9, 0, 0),
         "$PKVL,SONAR,SET,OFF,ON,13.95,40.00,0.00,2048,9*"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildSet(c.layout, c.s, caps), c.expected) << c.expected;
}

TEST(SonarSentencesTest, TransducerIndexOutsideItsListIsNoEntry)
{
    const CSonarCaps caps = TwoTransducerCaps();
    struct Case {
        int left, right, kHz;
    } cases[] = {
        {1, 0, 900},     // left entry
        {-1, 0, 600},    // below the list: fall through to the right list
        {2, 0, 600},     // at the end of the list
        {1000000, -7, 0},  // neither list has an entry
        {5, 1, 0},       // right index at the end of its list
    };
    for (const Case& c : cases) {
        // Only the two indices matter for the frequency; the other arguments are fillers.
        CSonarSettings s = Request(1, 1, 1, 10, 0, 0, 0, c.left, c.right);
        EXPECT_EQ(SelectedFrequencyKHz(s, caps), c.kHz) << c.left << "," << c.right;
    }
    CSonarCaps zeroLeft = caps;
    // Left index 0 is valid, but its frequency of 0 counts as no answer, so the right entry's 600
    // is used. With both lists empty the result is 0.
    zeroLeft.PortTransducers[0].Frequency = 0;  // a 0 kHz entry also falls through
    EXPECT_EQ(SelectedFrequencyKHz(Request(1, 1, 1, 10, 0, 0, 0, 0, 0), zeroLeft), 600);
    EXPECT_EQ(SelectedFrequencyKHz(Request(1, 1, 1, 10, 0, 0, 0, 0, 0), CSonarCaps{}), 0);
}

TEST(SonarSentencesTest, SetWithLargeValuesStaysWholeAndGetsItsChecksum)
{
    // Each 1e300 takes over 300 digits in fixed notation, so three of them push the text past 900
    // characters, where a fixed buffer would cut it. The smallest int is written as a subtraction
    // because 2147483648 does not fit an int literal.
    CSonarSettings s = Request(1, 1, 1e300, 1e300, -1e300, 2147483647, -2147483647 - 1, 0, 0);
    CSonarCaps caps;
    // In Hz this is 2147483647000, more than 32 bits can hold, so the multiplication by 1000 has
    // to be done in a wider type.
    caps.PortTransducers = {{0, 2147483647, 0}};
    const std::string text = BuildSet(SetLayout::FirstGeneration, s, caps);
    EXPECT_GT(text.size(), 900u);
    EXPECT_NE(text.find(",2147483647000,2147483647,-2147483648*"), std::string::npos);
    const std::string framed = io::FormatSentence(text.c_str());
    EXPECT_EQ(framed.substr(0, text.size()), text);
    EXPECT_EQ(framed.size(), text.size() + 4);  // "hh\r\n"
}

TEST(SonarSentencesTest, PingRateLimitFollowsRangeAndDelay)
{
    CSonarSettings s = Request(1, 1, 20, 100, 0, 0, 0, 0, 0);
    LimitPingRate(s);
    // For a range of 100 the limit is 1 / (0.1333 + 0.005), about 7.23, so the requested 20 is cut
    // down. The sentence then shows it with two decimals.
    EXPECT_DOUBLE_EQ(s.PingRate, 1.0 / (200.0 / 1500.0 + 0.005));
    EXPECT_NE(BuildSet(SetLayout::SecondGeneration, s, CSonarCaps{}).find(",7.23,100.00,"), std::string::npos);
    // A rate of 2 lies below that limit and stays as it is: the function only lowers a rate.
    CSonarSettings slow = Request(1, 1, 2, 100, 0, 0, 0, 0, 0);
    LimitPingRate(slow);
    EXPECT_EQ(slow.PingRate, 2);
}

// The width of 2 counts the whole number, decimals included, and "9.00" already has four
// characters, so no zero is put in front. Hence 07:08:09 becomes 07089.00, while 23:59:59 gives
// 235959.00.
TEST(SonarSentencesTest, SyncTextKeepsTheSecondsAsWrittenByPercent02Point02f)
{
    struct Case {
        int h, m, sec, d, mon, y;
        const char* expected;
    } cases[] = {
        {7, 8, 9, 3, 2, 2025, "$PKVL,GENERAL,SYNC,07089.00,03,02,2025*"},
        {10, 3, 5, 1, 1, 2000, "$PKVL,GENERAL,SYNC,10035.00,01,01,2000*"},
        {23, 59, 59, 31, 12, 1999, "$PKVL,GENERAL,SYNC,235959.00,31,12,1999*"},
        {0, 0, 0, 29, 2, 2024, "$PKVL,GENERAL,SYNC,00000.00,29,02,2024*"},
    };
    for (const Case& c : cases) {
        std::tm t{};
        t.tm_hour = c.h;
        t.tm_min = c.m;
        t.tm_sec = c.sec;
        t.tm_mday = c.d;
        // std::tm counts months from 0 and years from 1900, so BuildSync has to add both back:
        // month 1 and year 125 are written as 02 and 2025.
        t.tm_mon = c.mon - 1;
        t.tm_year = c.y - 1900;
        EXPECT_EQ(BuildSync(t), c.expected);
    }
    // 2025-02-03 07:08:09 UTC from seconds since 1970.
    EXPECT_EQ(BuildSync(std::time_t{1738566489}), "$PKVL,GENERAL,SYNC,07089.00,03,02,2025*");
}

TEST(SonarSentencesTest, ClassifiesOnlyExactKVReplies)
{
    // A reply needs an address of two letters followed by exactly KV, then known words in upper
    // case. A missing word or an unknown one such as GAIN gives None, as does text that is no
    // sentence.
    struct Case {
        const char* text;
        Reply reply;
    } cases[] = {
        {"$PKVL,SONAR,SETTINGS,AUTO*00", Reply::None},  // our own command echoed back
        {"$XXKV,SONAR,SETTINGS,AUTO*00", Reply::Settings},
        {"$XXKV,SONAR,LIST,FREQUENCY,1,2*00", Reply::ListFrequency},
        {"$XXKV,SONAR,LIST,TRANSDUCERS*00", Reply::ListTransducers},
        {"$XXKV,SONAR,LIST,PINGRATE,1,2*00", Reply::ListPingRate},
        {"$XXKV,SONAR,LIST,RANGE,1,2*00", Reply::ListRange},
        {"$XXKV,SONAR,LIST,RANGEDELAY,1,2*00", Reply::ListRangeDelay},
        {"$XXKV,SONAR,LIST,SAMPLES,512*00", Reply::ListSamples},
        {"$XXKV,SONAR,LIST,GAIN,1*00", Reply::None},
        {"$XXKV,COMM,SETTINGS,3*00", Reply::CommSettings},
        {"$XXKV,GENERAL,POLO*00", Reply::Polo},
        {"$XXKV,GENERAL,VERSION,2,1,7*00", Reply::Version},
        {"$XXKV,GENERAL,SYNCED*00", Reply::Synced},
        {"$XXKV,STATS,CHANAVG,1,2,3*00", Reply::StatsChanAvg},
        {"$XXkv,GENERAL,POLO*00", Reply::None},   // case matters
        {"$XXKVX,GENERAL,POLO*00", Reply::None},  // address with a further letter
        {"$XXKV,general,polo*00", Reply::None},
        {"$XXKV,GENERAL*00", Reply::None},
        {"$XXKV*00", Reply::None},
        {"garbage", Reply::None},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        EXPECT_EQ(Classify(p.parser), c.reply) << c.text;
    }
}

TEST(SonarSentencesTest, SettingsReaderPerLayoutWithShortAndHostileReplies)
{
    // The frequency lookups below depend on these lists: 455 kHz is left entry 0, 900 is left
    // entry 1 and 600 is right entry 0.
    const CSonarCaps caps = TwoTransducerCaps();
    // First-generation replies carry a frequency and the reader looks up its position: 455000 Hz
    // is 455 kHz, left index 0, and 900 is left index 1. The second generation sends the indices
    // itself, so an unknown 999 does no harm there. In the hostile case 1e99 is read as the
    // integer 1, because reading stops at the letter, and the missing right index reads as 0.
    struct Case {
        const char* text;
        SettingsLayout layout;
        CSonarSettings expected;
    } cases[] = {
        {"$XXKV,SONAR,SETTINGS,AUTO,ON,7.5,100,2,455000,1024,3*00", SettingsLayout::FirstGenerationHz,
         Request(2, 1, 7.5, 100, 2, 1024, 3, 0, 0)},
        // The last entry with that frequency: both lists' positions (none on the right = 0).
        {"$XXKV,SONAR,SETTINGS,MANUAL,OFF,1,10,0,900,512,0*00", SettingsLayout::FirstGenerationKHz,
         Request(1, 0, 1, 10, 0, 512, 0, 1, 0)},
        {"$XXKV,SONAR,SETTINGS,MANUAL,ON,1,10,0,999,2048,5,1,0*00", SettingsLayout::SecondGeneration,
         Request(1, 1, 1, 10, 0, 2048, 5, 1, 0)},
        {"$XXKV,SONAR,SETTINGS,AUTO,ON,13.95,40,0,2048,9*00", SettingsLayout::Topside,
         Request(2, 1, 13.95, 40, 0, 2048, 9, 0, 0)},
        // Short: every missing field reads as 0.
        {"$XXKV,SONAR,SETTINGS,AUTO*00", SettingsLayout::SecondGeneration, Request(2, 0, 0, 0, 0, 0, 0, 0, 0)},
        // Hostile: lower-case words, non-finite and non-numeric numbers; integers take leading digits.
        {"$XXKV,SONAR,SETTINGS,auto,on,inf,nan,-inf,abc,x12,,1e99*00", SettingsLayout::SecondGeneration,
         Request(0, 0, 0, 0, 0, 0, 0, 1, 0)},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        // Filled with 9 so that a field the reader skips keeps a 9 and cannot pass for one that
        // was read as 0.
        CSonarSettings out = Request(9, 9, 9, 9, 9, 9, 9, 9, 9);
        ReadSettings(p.parser, c.layout, caps, out);
        const CSonarSettings& e = c.expected;
        EXPECT_EQ(out.Mode, e.Mode) << c.text;
        EXPECT_EQ(out.Power, e.Power) << c.text;
        EXPECT_DOUBLE_EQ(out.PingRate, e.PingRate) << c.text;
        EXPECT_DOUBLE_EQ(out.Range, e.Range) << c.text;
        EXPECT_DOUBLE_EQ(out.RangeDelay, e.RangeDelay) << c.text;
        EXPECT_EQ(out.Samples, e.Samples) << c.text;
        EXPECT_EQ(out.SampleParam, e.SampleParam) << c.text;
        if (c.layout == SettingsLayout::Topside) {  // carries no transducers: left alone
            EXPECT_EQ(out.LeftTransducerIndex, 9);
            continue;
        }
        EXPECT_EQ(out.LeftTransducerIndex, e.LeftTransducerIndex) << c.text;
        EXPECT_EQ(out.RightTransducerIndex, e.RightTransducerIndex) << c.text;
    }
}

TEST(SonarSentencesTest, FrequencyAndTransducerListsIncludingHostileCounts)
{
    // A plain frequency list fills both sides and drops zeros, so "0,455000" gives one 455 on
    // each. In a transducer list each entry takes three fields: "RIGHT,99,0,600,1,1,700" holds one
    // whole entry and an incomplete one, so only 600 is kept. An unknown left word gives no left
    // entries, and RIGHT is still found when it directly follows a count of 0.
    struct Case {
        const char* text;
        std::vector<int> leftKHz;
        std::vector<int> rightKHz;
    } cases[] = {
        {"$XXKV,SONAR,LIST,FREQUENCY,0,455000*00", {455}, {455}},
        {"$XXKV,SONAR,LIST,FREQUENCY,0,0*00", {}, {}},
        {"$XXKV,SONAR,LIST,FREQUENCY,-5*00", {}, {}},
        {"$XXKV,SONAR,LIST,TRANSDUCERS,LEFT,2,0,455,1234,1,900,1235,RIGHT,1,0,600,2001*00", {455, 900}, {600}},
        {"$XXKV,SONAR,LIST,TRANSDUCERS,LEFT,0*00", {}, {}},
        {"$XXKV,SONAR,LIST,TRANSDUCERS,LEFT,0,RIGHT,1,3,120,7*00", {}, {120}},
        // Counts beyond the entries present are capped; a negative count is none.
        {"$XXKV,SONAR,LIST,TRANSDUCERS,LEFT,2147483647,0,455,1*00", {455}, {}},
        {"$XXKV,SONAR,LIST,TRANSDUCERS,LEFT,-3,RIGHT,99,0,600,1,1,700*00", {}, {600}},
        {"$XXKV,SONAR,LIST,TRANSDUCERS,Port,1,0,455,1,RIGHT,1,0,600,1*00", {}, {}},
        {"$XXKV,SONAR,LIST,TRANSDUCERS,X,0,RIGHT,1,0,600,1*00", {}, {600}},
    };
    for (const Case& c : cases) {
        Parsed p(c.text);
        // The lists start out filled, so an empty expected list shows that the reader removes old
        // entries even when the reply brings none.
        CSonarCaps caps = TwoTransducerCaps();
        if (std::string(c.text).find("FREQUENCY") != std::string::npos)
            ReadFrequencyList(p.parser, caps);
        else
            ReadTransducerList(p.parser, caps);
        std::vector<int> left, right;
        for (const TTransducer& t : caps.PortTransducers)
            left.push_back(t.Frequency);
        for (const TTransducer& t : caps.StbdTransducers)
            right.push_back(t.Frequency);
        EXPECT_EQ(left, c.leftKHz) << c.text;
        EXPECT_EQ(right, c.rightKHz) << c.text;
    }
    Parsed full("$XXKV,SONAR,LIST,TRANSDUCERS,LEFT,1,4,455,1234,RIGHT,1,5,600,2001*00");
    CSonarCaps caps;
    ReadTransducerList(full.parser, caps);
    ASSERT_EQ(caps.PortTransducers.size(), 1u);
    EXPECT_EQ(caps.PortTransducers[0].Index, 4);
    EXPECT_EQ(caps.PortTransducers[0].Serial, 1234);
    Parsed port("$XXKV,SONAR,LIST,TRANSDUCERS,Port,1,4,455,1234*00");
    // The third argument replaces LEFT as the word for the port side, so the same "Port" that was
    // ignored by default is accepted here.
    ReadTransducerList(port.parser, caps, "Port");
    ASSERT_EQ(caps.PortTransducers.size(), 1u);
    Parsed freq("$XXKV,SONAR,LIST,FREQUENCY,100000,455000*00");
    ReadFrequencyList(freq.parser, caps);
    // The new list replaces the old entry, giving two and not three. Such a reply has no indices
    // or serials, so the index is the position in the list and the serial is 0.
    ASSERT_EQ(caps.PortTransducers.size(), 2u);
    EXPECT_EQ(caps.PortTransducers[1].Index, 1);
    EXPECT_EQ(caps.PortTransducers[1].Serial, 0);
}

TEST(SonarSentencesTest, LimitsSamplesAndVersionReaders)
{
    double lo = -1, hi = -1;
    Parsed range("$XXKV,SONAR,LIST,RANGE,5.5,300*00");
    ReadMinMax(range.parser, lo, hi);
    EXPECT_DOUBLE_EQ(lo, 5.5);
    EXPECT_DOUBLE_EQ(hi, 300);
    // The limits still hold 5.5 and 300 from the call before, so the zeros show that a non-finite
    // value overwrites them. A missing field does the same below.
    Parsed infinite("$XXKV,SONAR,LIST,RANGE,-inf,inf*00");
    ReadMinMax(infinite.parser, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);
    Parsed shortOne("$XXKV,SONAR,LIST,PINGRATE*00");
    ReadMinMax(shortOne.parser, lo, hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 0);

    // A reply without sample counts returns false and leaves the old list alone, unlike the
    // transducer readers, which clear theirs.
    std::vector<int> samples = {1};
    Parsed none("$XXKV,SONAR,LIST,SAMPLES*00");
    EXPECT_FALSE(ReadSamples(none.parser, samples));
    EXPECT_EQ(samples, std::vector<int>{1});
    Parsed three("$XXKV,SONAR,LIST,SAMPLES,512,1024,2048*00");
    EXPECT_TRUE(ReadSamples(three.parser, samples));
    EXPECT_EQ(samples, (std::vector<int>{512, 1024, 2048}));
    // A flood of fields is bounded by the parser's field limit.
    std::string flood = "$XXKV,SONAR,LIST,SAMPLES";
    for (int i = 0; i < 1000; ++i)
        flood += ",256";
    flood += "*00";
    Parsed many(flood.c_str());
    EXPECT_TRUE(ReadSamples(many.parser, samples));
    // The address, SONAR, LIST and SAMPLES use up four of the parser's fields; the rest hold
    // samples, and what lies beyond the limit is dropped.
    EXPECT_EQ(samples.size(), static_cast<size_t>(CNMEAParser::kMaxFields - 4));

    int major = -1, minor = -1, build = -1;
    Parsed version("$XXKV,GENERAL,VERSION,2,14,305*00");
    ReadVersion(version.parser, major, minor, build);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 14);
    EXPECT_EQ(build, 305);
    EXPECT_TRUE(IsSecondGeneration(major));
    Parsed shortVersion("$XXKV,GENERAL,VERSION,1*00");
    // The variables still hold 2, 14 and 305. The missing minor number must become 0 and not keep
    // the 14 of the earlier reply.
    ReadVersion(shortVersion.parser, major, minor, build);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_FALSE(IsSecondGeneration(major));
}
