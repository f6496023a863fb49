/*
 * Checks that formatting and parsing of numbers ignore the process locale, and that TRACE hands
 * its finished text to the installed sink. Both the locale and the sink are process-wide, so the
 * tests put them back after use.
 */
#include "platform/Format.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <vector>

namespace {

TEST(Format, PrintfFormsWithPoint)
{
    EXPECT_EQ(platform::Format("CLIP_%08d.SDS", 42), "CLIP_00000042.SDS");
    EXPECT_EQ(platform::Format("%f", 12.5), "12.500000");
    EXPECT_EQ(platform::Format("%s-%lu", "a", 7ul), "a-7");
    // Long enough to show a result cut at a small fixed buffer.
    std::string big(1000, 'x');
    EXPECT_EQ(platform::Format("%s!", big.c_str()), big + "!");
}

// Whatever the process locale says, numbers keep the decimal point.
TEST(Format, DecimalCommaLocaleKeepsPoint)
{
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"};
    const char* set = nullptr;
    // setlocale returns null for a locale that isn't installed, so the first available name wins.
    for (const char* n : names)
        if ((set = std::setlocale(LC_NUMERIC, n)) != nullptr)
            break;
    if (!set)
        GTEST_SKIP() << "no decimal-comma locale installed";
    char raw[32];
    std::snprintf(raw, sizeof raw, "%.1f", 1.5);
    EXPECT_STREQ(raw, "1,5");  // the locale really is in force
    EXPECT_EQ(platform::Format("%.2f", 3.25), "3.25");
    EXPECT_DOUBLE_EQ(platform::ParseDouble("3.25"), 3.25);
    std::setlocale(LC_NUMERIC, "C");
}

std::vector<std::string> g_lines;
void Capture(const std::string& line) { g_lines.push_back(line); }

TEST(Trace, SinkReceivesFormattedLines)
{
    g_lines.clear();
    platform::SetTraceSink(&Capture);
    TRACE("CSDS::GetNextPacket - %s %d", "bad", 3);
    // Removed before the checks, since a failing ASSERT would leave the test with Capture still
    // installed.
    platform::SetTraceSink(nullptr);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "CSDS::GetNextPacket - bad 3");
}

} // namespace
