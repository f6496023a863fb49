/*
 * Exercises the registry through its static calls: typed reads with defaults, names that must
 * survive unchanged, batches, use from several threads, and what really reaches the disk. For the
 * disk checks the program runs itself again as a child process, with a filter that picks one
 * RegistryChild test and an environment variable that names the configuration home. Parent and
 * child share one table of values, so what one process writes the other compares row by row.
 * Without that variable the RegistryChild tests skip themselves, so an ordinary run passes over
 * them. Each test works under keys of its own, since those in one process share one registry file.
 */
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "support/ChildProgram.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using platform::Registry;

namespace {

TEST(Registry, TypedValuesWithDefaults)
{
    const std::string key = "Typed Test\\";
    EXPECT_EQ(Registry::ReadDword(key, "Missing", 77), 77u);
    EXPECT_EQ(Registry::ReadString(key, "Missing", "dflt"), "dflt");
    EXPECT_FALSE(Registry::QueryDword(key, "Missing").has_value());

    ASSERT_TRUE(Registry::WriteDword(key, "Count", 0));
    // A stored 0 must come back as 0; the default 77 would show that zero was taken for missing.
    EXPECT_EQ(Registry::ReadDword(key, "Count", 77), 0u);
    ASSERT_TRUE(Registry::WriteDword(key, "Count", 0xFFFFFFFFu));
    EXPECT_EQ(Registry::ReadDword(key, "Count", 77), 0xFFFFFFFFu);

    ASSERT_TRUE(Registry::WriteString(key, "Empty", ""));
    EXPECT_EQ(Registry::ReadString(key, "Empty", "dflt"), "");  // present but empty is not missing

    // A value of the other type reads as missing.
    ASSERT_TRUE(Registry::WriteString(key, "Text", "12"));
    // The text "12" would parse as a number, so getting 5 shows that the stored type decides, not
    // the content.
    EXPECT_EQ(Registry::ReadDword(key, "Text", 5), 5u);
    EXPECT_FALSE(Registry::QueryDword(key, "Text").has_value());
    EXPECT_EQ(Registry::ReadString(key, "Count", "dflt"), "dflt");

    // Deleting: the value goes, the default comes back; a second delete has nothing to do.
    EXPECT_TRUE(Registry::ValueExists(key, "Count"));
    EXPECT_TRUE(Registry::DeleteValue(key, "Count"));
    EXPECT_FALSE(Registry::ValueExists(key, "Count"));
    // Count last held 0xFFFFFFFF, so 9 can only be the default of this call.
    EXPECT_EQ(Registry::ReadDword(key, "Count", 9), 9u);
    EXPECT_FALSE(Registry::DeleteValue(key, "Count"));
}

TEST(Registry, KeyPathsAndNamesKeepTheirCharacters)
{
    // Trailing and doubled backslashes name the same key.
    ASSERT_TRUE(Registry::WriteDword("Paths\\MainView\\Row 1\\", "Height", 120));
    EXPECT_EQ(Registry::ReadDword("Paths\\MainView\\Row 1", "Height", 0), 120u);
    EXPECT_EQ(Registry::ReadDword("Paths\\\\MainView\\Row 1", "Height", 0), 120u);
    // A value belongs to its exact key: the parent of "Row 1" has no Height, and the default 0
    // comes back.
    EXPECT_EQ(Registry::ReadDword("Paths\\MainView", "Height", 0), 0u);

    // Names that are separators or escapes to the backing store stay plain names.
    struct Case { std::string key, name; DWORD value; };
    // The rows are near collisions. If a slash separated names, "COM1/COM2" in Names and "COM2" in
    // Names\COM1 would be one entry; each row has its own number, so a mix-up shows.
    const std::vector<Case> cases = {
        {"Paths\\Names", "COM1/COM2", 1},
        {"Paths\\Names", "COM1", 2},
        {"Paths\\Names\\COM1", "COM2", 3},
        {"Paths\\Names", "a%2Fb", 4},
        {"Paths\\Names", "%", 5},
        {"Paths\\Names", "back\\slash", 6},
        {"Paths\\Names", "spaces and = sign;", 7},
        {"Paths\\Names", "General", 8},
        {"Paths\\Odd/Key", "x", 9},
        {"Paths\\Odd", "x", 10},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(Registry::WriteDword(c.key, c.name, c.value)) << c.name;
    // Reading starts only after every row is written, so a later write that landed on an earlier
    // row's entry is noticed.
    for (const Case& c : cases)
        EXPECT_EQ(Registry::ReadDword(c.key, c.name, 0), c.value) << c.key << " / " << c.name;

    // Sorting keeps the test independent of the order in which the names are returned.
    std::vector<std::string> names = Registry::ValueNames("Paths\\Names");
    std::sort(names.begin(), names.end());
    // Seven names, in byte order: capitals come before small letters. COM2 is absent because it
    // lies in the subkey COM1.
    const std::vector<std::string> expected = {"%", "COM1", "COM1/COM2", "General", "a%2Fb", "back\\slash",
                                               "spaces and = sign;"};
    EXPECT_EQ(names, expected);

    // Deleting a key takes its values and subkeys, and nothing beside it.
    EXPECT_TRUE(Registry::DeleteKey("Paths\\Names"));
    // No row stores 0, so reading 0 here means the value is gone.
    EXPECT_EQ(Registry::ReadDword("Paths\\Names", "COM1", 0), 0u);
    EXPECT_EQ(Registry::ReadDword("Paths\\Names\\COM1", "COM2", 0), 0u);
    EXPECT_EQ(Registry::ReadDword("Paths\\MainView\\Row 1", "Height", 0), 120u);
    EXPECT_FALSE(Registry::DeleteKey(""));
}

// ---- what reaches the file, read by another process ----

struct Stored { std::string key, name, text; DWORD number; };

// Strings that a settings file format could mangle.
const std::vector<Stored>& Table()
{
    // Each row is stored as two values, one text and one number. The Unicode literal is split
    // after \xBC because the "be" that follows would otherwise be read as more hex digits of that
    // escape.
    static const std::vector<Stored> table = {
        {"Child\\Sonar Settings\\", "Port", "", 4001},
        {"Child\\Sonar Settings\\", "Host", "192.168.0.10", 1},
        {"Child\\Files", "Last/Folder", "/home/user/surveys/a,b;c=d", 0xFFFFFFFFu},
        {"Child\\Files", "Quoted", "\"quoted\" and \\backslash\\", 7},
        {"Child\\Files", "Padded", "  spaces kept  ", 8},
        {"Child\\Files", "Lines", "first\nsecond\ttab", 9},
        {"Child\\Files", "Unicode", "Tiefe \xC3\xBC" "ber Grund \xE2\x80\x94 0,5 m", 10},
        {"Child\\Files", "Variant", "@Variant(junk)", 11},
        {"Child\\Files", "Empty", "", 12},
    };
    return table;
}

// The suffixes keep a row's two values apart under one key, and the RegistryChild tests must build
// the same names. A failed ASSERT leaves only this function; the caller carries on.
void WriteTable()
{
    for (const Stored& s : Table()) {
        ASSERT_TRUE(Registry::WriteString(s.key, s.name + " text", s.text));
        ASSERT_TRUE(Registry::WriteDword(s.key, s.name + " number", s.number));
    }
}

// Runs one test of this program in a child process whose registry lives under configHome.
testsupport::ChildOutcome RunChild(const std::string& test, const std::string& configHome)
{
    // The filter names a single test, so the child's exit code speaks for that test alone.
    return testsupport::RunChildProgram(platform::ProgramPath().string(), {"--gtest_filter=RegistryChild." + test},
                                        {.timeoutMs = 120000,
                                         .env = {"ONDRELL_REGISTRY_CHILD_HOME=" + configHome},
                                         .withStderr = true});
}

// The child's registry must be the parent's: point the configuration home there before
// the registry is first used in this process.
bool InChild()
{
    const char* home = std::getenv("ONDRELL_REGISTRY_CHILD_HOME");
    if (!home)
        return false;
    // The final 1 replaces a value already set; with 0 an existing XDG_CONFIG_HOME would win.
    setenv("XDG_CONFIG_HOME", home, 1);
    return true;
}

TEST(RegistryChild, Verify)
{
    if (!InChild())
        GTEST_SKIP() << "run by Registry tests in a child process";
    for (const Stored& s : Table()) {
        EXPECT_EQ(Registry::QueryString(s.key, s.name + " text"), s.text) << s.name;
        // The Query calls take no default, so a missing number cannot pass for a stored one.
        EXPECT_EQ(Registry::QueryDword(s.key, s.name + " number"), s.number) << s.name;
    }
}

TEST(RegistryChild, WriteThenDie)
{
    if (!InChild())
        GTEST_SKIP() << "run by Registry tests in a child process";
    // Half as lone writes, half as one batch: both must be on disk when the batch ends.
    const auto& table = Table();
    // With nine rows, half is 4: rows 0 to 3 are written singly and rows 4 to 8 in the batch.
    const size_t half = table.size() / 2;
    for (size_t i = 0; i < half; ++i) {
        Registry::WriteString(table[i].key, table[i].name + " text", table[i].text);
        Registry::WriteDword(table[i].key, table[i].name + " number", table[i].number);
    }
    {
        // The inner scope ends the batch before the kill; a batch still open at that point would
        // never run its destructor.
        platform::RegistryBatch batch;
        for (size_t i = half; i < table.size(); ++i) {
            Registry::WriteString(table[i].key, table[i].name + " text", table[i].text);
            Registry::WriteDword(table[i].key, table[i].name + " number", table[i].number);
        }
    }
    std::raise(SIGKILL);  // no exit handlers, no destructors
}

TEST(Registry, FlushedValuesReachAnotherProcess)
{
    const char* home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(home, nullptr);
    // The child gets home as its configuration home, so the parent's file must lie below it for
    // both to mean the same file.
    ASSERT_EQ(Registry::FilePath().rfind(home, 0), 0u) << Registry::FilePath();
    WriteTable();
    testsupport::ChildOutcome r = RunChild("Verify", home);
    EXPECT_EQ(r.exitCode, 0) << r.out;

    // The check itself fails on a registry without the values.
    testsupport::TempDir empty;
    // A skipped test also exits with 0. Exit code 1 on an empty home proves that the child
    // received the variable and really compared.
    r = RunChild("Verify", empty.path().string());
    EXPECT_EQ(r.exitCode, 1) << r.out;
}

TEST(Registry, SavedValuesSurviveAKillRightAfterTheSave)
{
    testsupport::TempDir home;
    testsupport::ChildOutcome r = RunChild("WriteThenDie", home.path().string());
    // Dying by SIGKILL shows that the child got through its writes to the last line; a skipped
    // test would have exited normally.
    ASSERT_EQ(r.signal, SIGKILL) << r.out;
    r = RunChild("Verify", home.path().string());
    EXPECT_EQ(r.exitCode, 0) << r.out;
}

TEST(Registry, BatchDefersTheFlushToItsEnd)
{
    const std::string file = Registry::FilePath();
    // One more than the stored number, so the write inside the batch changes the file's content
    // even if the file is left from an earlier run.
    const DWORD next = Registry::ReadDword("Batch", "Inside", 0) + 1;
    // This write, made outside a batch, puts the file on disk before the snapshot is taken.
    ASSERT_TRUE(Registry::WriteDword("Batch", "Marker", 1));
    const std::string before = testsupport::ReadFile(file);
    {
        platform::RegistryBatch outer;
        {
            platform::RegistryBatch inner;
            Registry::WriteDword("Batch", "Inside", next);
        }
        EXPECT_EQ(testsupport::ReadFile(file), before);  // nested batch: not yet
        // Reads inside a batch already see the new value, though the file does not have it yet.
        EXPECT_EQ(Registry::ReadDword("Batch", "Inside", 0), next);
    }
    EXPECT_NE(testsupport::ReadFile(file), before);
}

TEST(Registry, UsedFromSeveralThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (DWORD i = 0; i < 50; ++i) {
                Registry::WriteDword("Threads", "T" + std::to_string(t), i);
                // Each thread also reads its neighbour's value, thread 3 that of T0, so reads and
                // writes of one entry overlap.
                Registry::ReadDword("Threads", "T" + std::to_string((t + 1) % 4), 0);
            }
        });
    for (auto& th : threads)
        th.join();
    // The last i written is 49, so any other number means that a thread's final write was lost.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(Registry::ReadDword("Threads", "T" + std::to_string(t), 0), 49u);
}

} // namespace
