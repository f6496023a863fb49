/*
 * Runs the log rotator on real files in temporary folders and the debug timer on a hand-driven
 * tick. The rotator appends to one current file and, once that has reached its limit, renames it
 * to a numbered name before the next write or on opening. Init sets the limit, the path and the
 * highest number, and Open must succeed before Write takes text; otherwise Write returns -1.
 */
#include "data/DebugTimer.h"
#include "data/FileRotator.h"
#include "platform/Clock.h"
#include "platform/Trace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(FileRotator, RotatedNamesCarryEnoughDigits)
{
    CFileRotator r;
    r.Init(100, "/logs/log.txt", 4);
    EXPECT_EQ(r.GetRotatedName(0), "/logs/log0.txt");
    EXPECT_EQ(r.GetRotatedName(4), "/logs/log4.txt");
    // With a highest number of 10 nothing is padded, so the names run from trace0 to trace10; with
    // 100 the number is padded to two digits, as in dev07.
    r.Init(100, "/logs/trace", 10);
    EXPECT_EQ(r.GetRotatedName(0), "/logs/trace0");
    EXPECT_EQ(r.GetRotatedName(10), "/logs/trace10");
    r.Init(100, "/logs/dev.log", 100);
    EXPECT_EQ(r.GetRotatedName(7), "/logs/dev07.log");
    // A dot in a folder name is not an extension.
    r.Init(100, "/var/sonar.d/trace", 4);
    EXPECT_EQ(r.GetRotatedName(2), "/var/sonar.d/trace2");
}

TEST(FileRotator, WritesAppendAndRotateBeforeAFullFileGrows)
{
    testsupport::TempDir dir;
    const fs::path log = dir / "log.txt";
    CFileRotator r;
    EXPECT_EQ(r.Write("lost"), -1);             // nothing open yet
    r.Init(10, log.string(), 4);
    ASSERT_TRUE(r.Open());
    EXPECT_EQ(r.Write("12345"), 5);
    EXPECT_EQ(r.Write("67890"), 5);             // reaches the limit
    EXPECT_EQ(testsupport::ReadFile(log), "1234567890");
    // The size is checked before writing, not after: the second write brought the file to exactly
    // 10 bytes and left it in place, and this one moves it to log0.txt first.
    EXPECT_EQ(r.Write("abc"), 3);               // goes to a fresh file
    EXPECT_EQ(testsupport::ReadFile(log), "abc");
    EXPECT_EQ(testsupport::ReadFile(dir / "log0.txt"), "1234567890");
    r.Close();
    EXPECT_EQ(r.Write("x"), -1);

    // Reopening below the limit appends.
    ASSERT_TRUE(r.Open());
    r.Write("de");
    EXPECT_EQ(testsupport::ReadFile(log), "abcde");
}

TEST(FileRotator, KeepsAtMostMaxFilesPlusOneAndThenReplacesFromZero)
{
    testsupport::TempDir dir;
    const fs::path log = dir / "log.txt";
    CFileRotator r;
    r.Init(4, log.string(), 2);                 // names log0..log2
    ASSERT_TRUE(r.Open());
    // Four bytes per write meet the limit of 4, so writes 1 to 5 each rotate first. Write 4 moves
    // "ab3_" over the "ab0_" in log0.txt, and write 5 moves "ab4_" over the "ab1_" in log1.txt.
    for (int i = 0; i < 6; ++i)
        r.Write("ab" + std::to_string(i) + "_");   // each write fills the file
    r.Close();
    // Writes 0..5: the first three rotations used log0..log2, the next two replaced log0, log1.
    EXPECT_EQ(testsupport::ReadFile(log), "ab5_");
    EXPECT_EQ(testsupport::ReadFile(dir / "log0.txt"), "ab3_");
    EXPECT_EQ(testsupport::ReadFile(dir / "log1.txt"), "ab4_");
    EXPECT_EQ(testsupport::ReadFile(dir / "log2.txt"), "ab2_");
    EXPECT_FALSE(fs::exists(dir / "log3.txt"));
}

TEST(FileRotator, AfterARestartTheFirstFreeNumberIsUsed)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "log.txt", "full!");
    testsupport::WriteFile(dir / "log1.txt", "older");
    CFileRotator r;
    r.Init(5, (dir / "log.txt").string(), 4);
    // Five bytes already meet the limit of 5. Number 0 is free although 1 is taken, so the full
    // log goes to log0.txt and log1.txt is left alone.
    ASSERT_TRUE(r.Open());                      // full: rotated on opening
    r.Write("new");
    EXPECT_EQ(testsupport::ReadFile(dir / "log0.txt"), "full!");
    EXPECT_EQ(testsupport::ReadFile(dir / "log1.txt"), "older");
    EXPECT_EQ(testsupport::ReadFile(dir / "log.txt"), "new");
}

TEST(FileRotator, AFullLogIsAppendedToWhenItCannotBeRenamed)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "log.txt", "0123456789");
    // Every rotated name is taken by a folder that holds a file: no rename or delete works.
    for (int i = 0; i <= 4; ++i) {
        fs::create_directories(dir / ("log" + std::to_string(i) + ".txt"));
        testsupport::WriteFile(dir / ("log" + std::to_string(i) + ".txt") / "keep", "x");
    }
    CFileRotator r;
    r.Init(5, (dir / "log.txt").string(), 4);
    ASSERT_TRUE(r.Open());
    // Keeping the text matters more than the limit here: the file grows from 10 to 15 bytes, past
    // its limit of 5, and both writes report success.
    EXPECT_EQ(r.Write("more"), 4);
    EXPECT_EQ(r.Write("!"), 1);
    r.Close();
    EXPECT_EQ(testsupport::ReadFile(dir / "log.txt"), "0123456789more!");
}

TEST(FileRotator, AMissingFolderLeavesNothingOpen)
{
    testsupport::TempDir dir;
    CFileRotator r;
    r.Init(100, (dir / "no" / "such" / "log.txt").string(), 4);
    // Open does not create missing folders; it fails, and later writes return -1.
    EXPECT_FALSE(r.Open());
    EXPECT_EQ(r.Write("text"), -1);
}

// Has to be global because the trace sink below is a lambda without captures; the test empties it
// before use.
std::vector<std::string> g_traced;

TEST(DebugTimer, TracesTheMillisecondsBetweenStartAndEnd)
{
    g_traced.clear();
    platform::SetTraceSink([](const std::string& line) { g_traced.push_back(line); });
    platform::ManualTick::Set(1000);
    platform::SetTickSource(&platform::ManualTick::Read);
    CDebugTimer timer;
    timer.Start();
    platform::ManualTick::Advance(42);
    timer.End();
    platform::ManualTick::Advance(8);
    // End also restarts the count: the tick goes from 1000 to 1042 and then to 1050, giving 42 ms
    // and 8 ms rather than 50.
    timer.End();                                // counts from the previous End
    // Both hooks outlive the test unless cleared, and would leave later tests on the manual tick
    // and this vector.
    platform::SetTickSource(nullptr);
    platform::SetTraceSink(nullptr);
    ASSERT_EQ(g_traced.size(), 3u);
    EXPECT_EQ(g_traced[0], "DEBUGTIMER Start\n");
    EXPECT_EQ(g_traced[1], "DEBUGTIMER End(42 ms)\n");
    EXPECT_EQ(g_traced[2], "DEBUGTIMER End(8 ms)\n");
}

} // namespace
