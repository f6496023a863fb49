#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(Paths, BareFileNames)
{
    struct Case { std::string name; bool bare; };
    const Case cases[] = {
        {"MARK0001.gif", true},
        {"CLIP_00000042.SDS", true},
        {"name with spaces.xml", true},
        {"..hidden", true},
        {"a..b", true},
        {".profile", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../secret", false},
        {"..\\secret", false},
        {"sub/file.sds", false},
        {"sub\\file.sds", false},
        {"/etc/passwd", false},
        {"\\\\server\\share\\x", false},
        {"C:\\data\\x.sds", false},
        {"C:x.sds", false},
        {"file/", false},
        {std::string("a\0b", 3), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::IsBareFileName(c.name), c.bare) << '"' << c.name << '"';
}

TEST(Paths, Folders)
{
    // The test main gives this process its own data home and working directory.
    const std::filesystem::path data = platform::DataFolder();
    ASSERT_FALSE(data.empty());
    EXPECT_TRUE(std::filesystem::is_directory(data));
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    EXPECT_EQ(data.string().rfind(dataHome, 0), 0u) << data;

    EXPECT_EQ(platform::WorkingDirectory(), std::filesystem::current_path());
    EXPECT_EQ(platform::ProgramPath().filename(), "test_platform");
    EXPECT_TRUE(std::filesystem::is_regular_file(platform::ProgramPath()));
    EXPECT_EQ(platform::ProgramFolder(), platform::ProgramPath().parent_path());
}

} // namespace
