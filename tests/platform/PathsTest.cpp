/*
 * Checks which strings pass as file names and which folders the process reports. One table drives
 * both name predicates, while the folder test compares results with the environment and the
 * standard library.
 */
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Paths, BareFileNames)
{
    // bare: a name on every system the files go to; inFolder: a name of the folder here.
    struct Case { std::string name; bool bare; bool inFolder; };
    // The two answers differ only for names with a backslash or colon: "P:Q" is a name in this
    // folder but not a bare one. The last entry passes its length, 3, because without it the
    // string would stop at the NUL and become plain "a".
    const Case cases[] = {
        {"MARK0001.gif", true, true},
        {"CLIP_00000042.SDS", true, true},
        {"name with spaces.xml", true, true},
        {"..hidden", true, true},
        {"a..b", true, true},
        {".profile", true, true},
        {"", false, false},
        {".", false, false},
        {"..", false, false},
        {"../secret", false, false},
        {"..\\secret", false, true},
        {"sub/file.sds", false, false},
        {"sub\\file.sds", false, true},
        {"/etc/passwd", false, false},
        {"\\\\server\\share\\x", false, true},
        {"C:\\data\\x.sds", false, true},
        {"C:x.sds", false, true},
        {"P:Q", false, true},
        {"file/", false, false},
        {std::string("a\0b", 3), false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::IsBareFileName(c.name), c.bare) << '"' << c.name << '"';
        EXPECT_EQ(platform::IsNameInFolder(c.name), c.inFolder) << '"' << c.name << '"';
    }
}

TEST(Paths, Folders)
{
    // The test main gives this process its own data home and working directory.
    const std::filesystem::path data = platform::DataFolder();
    ASSERT_FALSE(data.empty());
    EXPECT_TRUE(std::filesystem::is_directory(data));
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    // Must stop on null, since rfind below would read through the pointer.
    ASSERT_NE(dataHome, nullptr);
    // Searching back from position 0 can match only there, so a result of 0 means data starts with
    // dataHome.
    EXPECT_EQ(data.string().rfind(dataHome, 0), 0u) << data;

    EXPECT_EQ(platform::WorkingDirectory(), std::filesystem::current_path());
    EXPECT_EQ(platform::ProgramPath().filename(), "test_platform");
    EXPECT_TRUE(std::filesystem::is_regular_file(platform::ProgramPath()));
    EXPECT_EQ(platform::ProgramFolder(), platform::ProgramPath().parent_path());
}

} // namespace
