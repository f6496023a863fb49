// The sentence parser and the attitude sensor parser.
#include "navigation/CompassParser.h"
#include "navigation/NMEAParser.h"
#include "data/SDSDefs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads every field by index, which moves the parser's cursor: afterwards it stands past the last
// field, so a test that also uses the GetNext calls has to place it again.
std::vector<std::string> Fields(CNMEAParser& p)
{
    std::vector<std::string> out;
    for (int i = 0; i < p.GetFieldCount(); ++i)
        out.push_back(p.GetField(i));
    return out;
}

} // namespace

TEST(NMEAParser, SplitsSentencesIntoFields)
{
    struct Case {
        const char* text;
        std::vector<std::string> fields;
    };
    // The type is field 0 and each ',' before the '*' opens one more field, empty or not: the six
    // commas of GLL give seven fields. The digits after '*' do not decide acceptance, as $GPXYZ*00
    // shows, whose characters XOR to 4C.
    const Case cases[] = {
        {"$GPHDT,274.5,T*2B", {"HDT", "274.5", "T"}},
        {"$GPGLL,,,,,,*7C", {"GLL", "", "", "", "", "", ""}},
        {"$PASHR,1,2*00", {"SHR", "1", "2"}},        // proprietary: the two characters after '$' go too
        {"$GPXYZ*00", {"XYZ"}},
        {"$SDDPT,5.3,0.4,*79", {"DPT", "5.3", "0.4", ""}},
        // Without '*' the text's end ends the last field.
        {"$GPHDT,274.5,T", {"HDT", "274.5", "T"}},
        {"$GPHDT,", {"HDT", ""}},
    };
    // One parser takes all the cases, so each Parse must also replace the fields the case before
    // left.
    CNMEAParser p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(p.Parse(c.text));
        EXPECT_EQ(Fields(p), c.fields);
    }
}

TEST(NMEAParser, RefusesWhatIsNoSentence)
{
    CNMEAParser p;
    // A good sentence goes first, so that the zero count and null type below prove a refused text
    // drops the old fields.
    ASSERT_TRUE(p.Parse("$GPHDT,1,T*00"));
    // The cast gives the braced list one element type; a bare nullptr beside string literals would
    // not compile. "$GPA,1*00" has a type of one character, and "$GPHDT" ends with neither ',' nor
    // '*' after its type.
    for (const char* text : {static_cast<const char*>(nullptr), "GPHDT,1,T*00", "$GPA,1*00", "$G", "$GP", "$GPHDT"}) {
        SCOPED_TRACE(text ? text : "null");
        EXPECT_FALSE(p.Parse(text));
        EXPECT_EQ(p.GetFieldCount(), 0);
        EXPECT_EQ(p.GetSentenceType(), nullptr);
    }
}

TEST(NMEAParser, LimitsFieldsAndFieldLengths)
{
    CNMEAParser p;
    std::string many = "$GPXXX";
    for (int i = 0; i < 200; ++i)
        many += "," + std::to_string(i);
    // The type and 200 numbers would make 201 fields. The first 128 are kept and the rest dropped
    // without refusing the sentence; with the type at index 0, index 127 holds the number 126.
    ASSERT_TRUE(p.Parse((many + "*00").c_str()));
    EXPECT_EQ(p.GetFieldCount(), 128);
    EXPECT_STREQ(p.GetField(127), "126");
    ASSERT_TRUE(p.Parse(many.c_str()));  // and without '*'
    EXPECT_EQ(p.GetFieldCount(), 128);

    const std::string longField(1500, '7');
    // A field longer than 1024 characters is split, not cut: 1500 become 1024 and 476, so "A"
    // moves from index 2 to 3.
    ASSERT_TRUE(p.Parse(("$GPXXX," + longField + ",A*00").c_str()));
    ASSERT_EQ(p.GetFieldCount(), 4);
    EXPECT_EQ(std::string(p.GetField(1)), std::string(1024, '7'));
    EXPECT_EQ(std::string(p.GetField(2)), std::string(476, '7'));
    EXPECT_STREQ(p.GetField(3), "A");
    // The count stops at the 1024 limit before the text's end is met, while "abc" ends with no
    // delimiter and counts as 0.
    EXPECT_EQ(CNMEAParser::FieldLength(longField.c_str()), 1024);
    EXPECT_EQ(CNMEAParser::FieldLength("abc"), 0);
    EXPECT_EQ(CNMEAParser::FieldLength("ab*"), 2);
}

// Texts of every length up to a few blocks of 16, with commas and the '*' at every place,
// against a plain split: the parser reads its text in blocks.
TEST(NMEAParser, FieldsMatchAPlainSplitAtEveryLength)
{
    CNMEAParser p;
    for (std::size_t length = 0; length < 70; ++length) {
        for (std::size_t step : {1u, 2u, 3u, 7u, 16u}) {
            // The comma after XYZ closes the type, so Parse must accept every text built here,
            // even with an empty body and tail.
            std::string body = "XYZ,";
            // The last place of each run of step characters is a comma: step 3 gives "ab,de,", and
            // step 1 nothing but commas.
            for (std::size_t i = 0; i < length; ++i)
                body += i % step == step - 1 ? ',' : static_cast<char>('a' + i % 26);
            // The comma in "*1,2" must not open a field, and ",*" must leave an empty one at the
            // end.
            for (const std::string& tail : {std::string(), std::string("*1,2"), std::string(",*")}) {
                const std::string text = "$GP" + body + tail;
                SCOPED_TRACE(text);
                // Starts with one empty string, so back() is valid at once and n commas give n + 1
                // fields.
                std::vector<std::string> expected(1);
                for (char c : body + tail) {
                    if (c == '*')
                        break;
                    if (c == ',')
                        expected.emplace_back();
                    else
                        expected.back() += c;
                }
                ASSERT_TRUE(p.Parse(text.c_str()));
                EXPECT_EQ(Fields(p), expected);
            }
        }
    }
    // The type is cut by the first ',' or '*', wherever that falls.
    for (const char* text : {"$GPX,aaaaaaaaaaaaaaaaaaaa", "$GPX*aaaaaaaaaaaaaaaaaaaaaa", "$GPXYaaaaaaaaaaaaaaaaaaaaaaaa"}) {
        // The first two have a type of one character; the third never meets a ',' or '*'.
        SCOPED_TRACE(text);
        EXPECT_FALSE(p.Parse(text));
        EXPECT_EQ(p.GetFieldCount(), 0);
    }
    ASSERT_TRUE(p.Parse("$GPXYaaaaaaaaaaaaaaaaaaaaaaaa*"));
    EXPECT_EQ(Fields(p), std::vector<std::string>{"XYaaaaaaaaaaaaaaaaaaaaaaaa"});
}

TEST(NMEAParser, CursorAndIndexedAccess)
{
    CNMEAParser p;
    ASSERT_TRUE(p.Parse("$GPHDT,274.5,T*2B"));
    // Asking for the type puts the cursor on field 1, which the next call reads. Peeking does not
    // move it, and past the end strings are null and numbers 0.
    EXPECT_STREQ(p.GetSentenceType(), "HDT");
    EXPECT_DOUBLE_EQ(p.GetNextDouble(), 274.5);
    EXPECT_STREQ(p.PeekNextField(), "T");
    EXPECT_EQ(p.PeekNextLength(), 1);
    EXPECT_STREQ(p.GetNextField(), "T");
    EXPECT_EQ(p.PeekNextField(), nullptr);
    EXPECT_EQ(p.GetNextField(), nullptr);
    EXPECT_EQ(p.GetNextInt(), 0);

    // A missing index leaves the cursor; an existing one moves it.
    EXPECT_STREQ(p.GetField(1), "274.5");
    EXPECT_EQ(p.GetField(3), nullptr);
    EXPECT_STREQ(p.GetNextField(), "T");
    EXPECT_STREQ(p.GetField(0), "HDT");
    EXPECT_DOUBLE_EQ(p.GetFieldDouble(9), 0.0);

    // The whole field must match: neither a prefix of it nor a longer name will do.
    EXPECT_TRUE(p.IsField("HDT", 0));
    EXPECT_FALSE(p.IsField("HD", 0));
    EXPECT_FALSE(p.IsField("HDTX", 0));
    EXPECT_FALSE(p.IsField(nullptr, 0));
    EXPECT_FALSE(p.IsField("HDT", -1));

    ASSERT_TRUE(p.Parse("$GPGLL,,,,,,*7C"));
    p.GetSentenceType();
    EXPECT_EQ(p.PeekNextLength(), 0);
    // An empty field reads as 0.0, just as a missing one does; only its text or length tells them
    // apart.
    EXPECT_DOUBLE_EQ(p.GetNextDouble(), 0.0);
    p.Clear();
    EXPECT_EQ(p.GetField(0), nullptr);
}

TEST(NMEAParser, DegreesAndMinutes)
{
    struct Case {
        const char* field;
        double degrees;
    };
    // The last two digits before the point begin the minutes: 3723.4567 is 37 + 23.4567 / 60 =
    // 37.390945. With two digits or fewer all of it is minutes, so "12x" gives 12 / 60 = 0.2.
    const Case cases[] = {{"3723.4567", 37.390945}, {"12200.0000", 122.0}, {"-3723.4567", -37.390945},
                          {"", 0.0},           {"0030.0", 0.5},          {"12x", 0.2}};
    CNMEAParser p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        ASSERT_TRUE(p.Parse((std::string("$GPGLL,") + c.field + "*00").c_str()));
        p.GetSentenceType();
        EXPECT_NEAR(p.GetNextLatitude(), c.degrees, 1e-6);
    }
}

namespace {

// The checksum is the XOR of the characters between '$' and '*', both left out: C10P2 becomes
// $C10P2*20.
std::string CompassLine(const std::string& body, bool lowerHex = false)
{
    unsigned char sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char hex[3];
    std::snprintf(hex, sizeof hex, lowerHex ? "%02x" : "%02X", sum);
    return "$" + body + "*" + hex + "\r\n";
}

struct Attitude {
    double roll, pitch, heading, mx, my, mz, ax, ay, az;
};

// Reset keeps the line before from running into this one. The values are fetched even when Parse
// refuses, so the tests can see that none is left over.
bool Feed(CCompassParser& p, const std::string& line, Attitude* out)
{
    p.Reset();
    for (char c : line)
        p.PutChar(c);
    const bool ok = p.Parse();
    p.GetValues(&out->roll, &out->pitch, &out->heading, &out->mx, &out->my, &out->mz, &out->ax, &out->ay, &out->az);
    return ok;
}

} // namespace

TEST(CompassParser, DecodesAttitudeLines)
{
    const double N = NO_VALUE_D;
    struct Case {
        std::string line;
        bool accepted;
        Attitude values;
    };
    const std::string full = "C123.4P-1.5R0.25Mx12.5My-3.25Mz40.0Ax0.01Ay-0.02Az0.98";
    // Values stand in the order of Attitude, roll first, whereas the lines carry heading, pitch,
    // roll. The refused X line has a valid checksum but does not begin with C, and the cut line
    // lacks only its '\n'.
    const Case cases[] = {
        {CompassLine(full), true, {0.25, -1.5, 123.4, 12.5, -3.25, 40.0, 0.01, -0.02, 0.98}},
        {CompassLine(full, true), true, {0.25, -1.5, 123.4, 12.5, -3.25, 40.0, 0.01, -0.02, 0.98}},
        {"noise$" + CompassLine(full).substr(1), true, {0.25, -1.5, 123.4, 12.5, -3.25, 40.0, 0.01, -0.02, 0.98}},
        {CompassLine("C10P2"), true, {N, 2, 10, N, N, N, N, N, N}},
        {CompassLine("C1.5E+01"), true, {N, N, 15.0, N, N, N, N, N, N}},
        // Unknown keys take one character along; a repeated key takes the later value.
        {CompassLine("C1Q9Mq5C2"), true, {N, N, 2, N, N, N, N, N, N}},
        {CompassLine("X123.4P1"), false, {N, N, N, N, N, N, N, N, N}},
        {CompassLine(full).substr(0, CompassLine(full).size() - 1), false, {N, N, N, N, N, N, N, N, N}},
        {"$" + full + "*00\r\n", false, {N, N, N, N, N, N, N, N, N}},
    };
    CCompassParser p;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Attitude a{};
        EXPECT_EQ(Feed(p, c.line, &a), c.accepted);
        const double got[9] = {a.roll, a.pitch, a.heading, a.mx, a.my, a.mz, a.ax, a.ay, a.az};
        const double want[9] = {c.values.roll, c.values.pitch, c.values.heading, c.values.mx, c.values.my,
                                c.values.mz, c.values.ax, c.values.ay, c.values.az};
        for (int i = 0; i < 9; ++i)
            EXPECT_DOUBLE_EQ(got[i], want[i]) << "value " << i;
    }
}

TEST(CompassParser, OverlongLineNeverCompletesAndHexDigits)
{
    CCompassParser p;
    // The checksum and line end are valid, so only the length can keep this line from completing.
    const std::string line = CompassLine("C1" + std::string(300, '0'));
    for (char c : line)
        p.PutChar(c);
    EXPECT_FALSE(p.IsComplete());
    EXPECT_FALSE(p.Parse());
    EXPECT_EQ(CCompassParser::HexDigit('0'), 0);
    EXPECT_EQ(CCompassParser::HexDigit('9'), 9);
    EXPECT_EQ(CCompassParser::HexDigit('f'), 15);
    // A character that is no hex digit gives 0, the same as '0'.
    EXPECT_EQ(CCompassParser::HexDigit('G'), 0);
    EXPECT_TRUE(CCompassParser::IsLetter('z'));
    EXPECT_FALSE(CCompassParser::IsLetter('$'));
}

// Numbers read as the C library reads them, bit for bit, whether or not the short decimal
// path takes them.
TEST(NMEAParser, NumbersReadAsTheLibraryReadsThem)
{
    auto library = [](const std::string& t) { return std::strtod(t.c_str(), nullptr); };
    // Compares bytes because == would take -0.0 for 0.0 and would never match a NaN with itself.
    auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    const std::vector<std::string> odd = {"229.8", "-0", "-0.0", "+3", "-.5", "5.", ".", "-", "1.2.3", "12A",
                                          "007.50", "1e5", "2E-3", "0x1A", "nan", "inf", "-inf", " 5",
                                          "123456789012345", "1234567890123456", "0.000000000000001",
                                          "99999999999999.9", "4916.45", "00518.8170", "1.5,2"};
    for (const std::string& t : odd)
        EXPECT_TRUE(sameBits(CNMEAParser::ToDouble(t.c_str()), library(t))) << t;
    EXPECT_EQ(CNMEAParser::ToDouble(""), 0.0);
    EXPECT_EQ(CNMEAParser::ToDouble(nullptr), 0.0);

    // Random decimals of every length the short path takes, and a few beyond it.
    std::mt19937_64 random(20261213);
    for (int i = 0; i < 20000; ++i) {
        const int digits = 1 + static_cast<int>(random() % 17);
        // At 0 or at digits no point is written, so whole numbers are tried as well.
        const int point = static_cast<int>(random() % (digits + 1));
        std::string t = random() % 4 == 0 ? "-" : "";
        for (int d = 0; d < digits; ++d) {
            if (d == point && d > 0)
                t += '.';
            t += static_cast<char>('0' + random() % 10);
        }
        ASSERT_TRUE(sameBits(CNMEAParser::ToDouble(t.c_str()), library(t))) << t;
    }
}
