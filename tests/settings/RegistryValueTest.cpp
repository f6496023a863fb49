/*
 * Checks how a registry key string is split and shortened, and how cached DWORD and string values
 * behave against the registry. The fixture empties the registry before and after its tests, so
 * each of them starts with the value absent. Several tests change the value through Registry
 * behind the object's back and then read through the object: an old answer shows the cache at
 * work, a new one shows a real read. The failed-write test gathers trace lines in a shared vector
 * to prove that the failure is reported.
 */
#include "SettingsTestUtil.h"

#include "platform/Registry.h"
#include "platform/Trace.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::Registry;

// Shared by the whole file and not emptied by the fixture, so a test that counts lines has to
// clear it first.
std::vector<std::string> g_trace;
void Capture(const std::string& line)
{
    g_trace.push_back(line);
}

class RegistryValue : public ::testing::Test {
protected:
    void SetUp() override { settingstest::ClearRegistry(); }
    void TearDown() override
    {
        // Runs even after a failed ASSERT, so Capture cannot stay installed and collect lines from
        // later tests.
        platform::SetTraceSink(nullptr);
        settingstest::ClearRegistry();
    }
    const std::string full = std::string(REGISTRY_ROOT) + "Tests\\Value";
};

TEST(RegistryKeySplit, Cases)
{
    // The key is cut at its last backslash, and the path then loses the backslashes at its ends.
    // Two backslashes before Lone leave one as the path, which is trimmed to nothing. A key that
    // ends in a backslash gets an empty value name.
    struct { const char* key; const char* path; const char* name; } cases[] = {
        {"\\Software\\VORN\\Ondrell Survey\\\\Name", "Software\\VORN\\Ondrell Survey", "Name"},
        {"NoBackslash", "", "NoBackslash"},
        {"\\\\Lone", "", "Lone"},
        {"Sonar Managers\\Simulator", "Sonar Managers", "Simulator"},
        {"Plotter Settings\\ENC Chart Configuration\\Show Lights", "Plotter Settings\\ENC Chart Configuration",
         "Show Lights"},
        {"Key\\", "Key", ""},
        {"", "", ""},
    };
    for (auto c : cases) {
        RegistryKeyParts parts = SplitRegistryKey(c.key);
        EXPECT_EQ(parts.keyPath, c.path) << c.key;
        EXPECT_EQ(parts.valueName, c.name) << c.key;
    }
    // The product root is stripped without regard to case, but only where a path component ends:
    // the root followed by X is another key and stays whole.
    struct { const char* path; const char* rel; } roots[] = {
        {"Software\\VORN\\Ondrell Survey\\Sonar Settings", "Sonar Settings"},
        {"software\\vorn\\ONDRELL SURVEY", ""},
        {"Software\\VORN\\Ondrell Survey\\SlaveView\\Zoom Settings", "SlaveView\\Zoom Settings"},
        {"Software\\VORN\\Ondrell SurveyX", "Software\\VORN\\Ondrell SurveyX"},
        {"Sonar Managers", "Sonar Managers"},
    };
    for (auto r : roots)
        EXPECT_EQ(ProductRelativeKey(r.path), r.rel) << r.path;
}

TEST_F(RegistryValue, MissingDwordYieldsDefaultAndRereads)
{
    CRegistryDword v(full, 77);
    EXPECT_FALSE(v.IsRead());
    EXPECT_EQ(v.GetKeyPath(), "Software\\VORN\\Ondrell Survey\\Tests");
    EXPECT_EQ(v.GetValueName(), "Value");
    EXPECT_EQ(static_cast<DWORD>(v), 77u);
    // Not yet read: the next conversion goes to the registry again.
    Registry::WriteDword("Tests", "Value", 5);
    EXPECT_EQ(static_cast<DWORD>(v), 5u);
    // Read now: the cache answers.
    Registry::WriteDword("Tests", "Value", 6);
    EXPECT_EQ(static_cast<DWORD>(v), 5u);
}

TEST_F(RegistryValue, AssignmentWritesThenAnswersFromCache)
{
    CRegistryDword v(full, 0);
    v = 42;
    EXPECT_EQ(Registry::QueryDword("Tests", "Value"), 42u);
    Registry::WriteDword("Tests", "Value", 43);
    EXPECT_EQ(static_cast<DWORD>(v), 42u);
    // The same value again: an object that has read writes nothing.
    v = 42;
    EXPECT_EQ(Registry::QueryDword("Tests", "Value"), 43u);
    v = 44;
    EXPECT_EQ(Registry::QueryDword("Tests", "Value"), 44u);
}

// A value switched to 0 while missing must be stored, not lost behind the cache's 0.
TEST_F(RegistryValue, ZeroAssignedWhileMissingIsStored)
{
    CRegistryDword v(full, 1);
    v = 0;
    EXPECT_EQ(Registry::QueryDword("Tests", "Value"), 0u);
    // This object has cached nothing yet and its default is 1, so the 0 can only come from the
    // registry.
    CRegistryDword again(full, 1);
    EXPECT_EQ(static_cast<DWORD>(again), 0u);

    CRegistryString s(std::string(REGISTRY_ROOT) + "Tests\\Text", "default");
    s = "";
    EXPECT_EQ(Registry::QueryString("Tests", "Text"), "");
}

TEST_F(RegistryValue, ForcedObjectIsAPassThrough)
{
    CRegistryDword v(full, 9, true);
    v = 3;
    Registry::WriteDword("Tests", "Value", 4);
    EXPECT_EQ(static_cast<DWORD>(v), 4u);
    v = 4;  // unchanged, still written
    Registry::WriteDword("Tests", "Value", 8);
    // The object was last given 4, so an unforced one would skip this write and leave the 8 in
    // place.
    v = 4;
    EXPECT_EQ(Registry::QueryDword("Tests", "Value"), 4u);
}

TEST_F(RegistryValue, WrongTypeReadsAsMissing)
{
    // The text 12 is not parsed into a number: a value of the wrong type gives the default, here
    // 7.
    Registry::WriteString("Tests", "Value", "12");
    CRegistryDword v(full, 7);
    EXPECT_EQ(static_cast<DWORD>(v), 7u);
    EXPECT_FALSE(v.IsRead());

    Registry::WriteDword("Tests", "Text", 12);
    CRegistryString s(std::string(REGISTRY_ROOT) + "Tests\\Text", "fallback");
    EXPECT_EQ(static_cast<std::string>(s), "fallback");
}

TEST_F(RegistryValue, StringsCompareCaseSensitivelyAndEndAtZero)
{
    const std::string key = std::string(REGISTRY_ROOT) + "Tests\\Text";
    CRegistryString s(key, "");
    s = "abc";
    Registry::WriteString("Tests", "Text", "other");
    s = "abc";
    EXPECT_EQ(Registry::QueryString("Tests", "Text"), "other");
    s = "ABC";
    EXPECT_EQ(Registry::QueryString("Tests", "Text"), "ABC");
    // The explicit length keeps the zero byte and the four letters after it in the std::string, so
    // it is the write that cuts the text.
    s = std::string("cut\0here", 8);
    EXPECT_EQ(Registry::QueryString("Tests", "Text"), "cut");

    // Relative and full keys name the same value.
    CRegistryString relative("Tests\\Text", "");
    EXPECT_EQ(static_cast<std::string>(relative), "cut");
}

TEST_F(RegistryValue, FailedWriteKeepsCacheAndLeavesATrace)
{
    platform::SetTraceSink(&Capture);
    g_trace.clear();
    // The program has no machine-wide tree: a value under another base key cannot be written.
    CRegistryDword v(full, 5, false, static_cast<HKEY>(0x80000002u));
    v = 11;
    EXPECT_FALSE(Registry::ValueExists("Tests", "Value"));
    EXPECT_FALSE(v.IsRead());
    // ASSERT ends the test here when no line arrived, because the next checks index g_trace[0].
    ASSERT_EQ(g_trace.size(), 1u);
    EXPECT_NE(g_trace[0].find("CRegistryDword::Write"), std::string::npos);
    EXPECT_NE(g_trace[0].find("Tests\\Value"), std::string::npos);

    // The trailing backslash leaves no value name. The write fails with a second trace line, and
    // the read after it gives the default 3, not the rejected 4.
    CRegistryDword unnamed(std::string(REGISTRY_ROOT) + "Tests\\", 3);
    unnamed = 4;
    EXPECT_EQ(g_trace.size(), 2u);
    EXPECT_EQ(static_cast<DWORD>(unnamed), 3u);
}

} // namespace
