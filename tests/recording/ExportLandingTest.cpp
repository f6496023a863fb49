// A set of files landed as every export lands them: in place together with the umask's mode,
// and a landing a kill cut short before its list was whole undone by the next export.
#include "recording/ExportLanding.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TEST(ExportLanding, ASetLandsWholeAndALandingCutShortBeforeItsListWasWholeIsUndone)
{
    testsupport::TempDir dir;
    const std::vector<std::string> names = {"t.shp", "t.shx", "t.dbf"};
    for (const std::string& n : names)
        testsupport::WriteFile(dir / n, "old " + n);

    // Killed while writing its journal: the old set stands, the new temporaries go.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string gone = std::to_string(child);
    testsupport::WriteFile(dir / (".t.shx." + gone + "-1.part"), "new t.shx");
    testsupport::WriteFile(dir / (".t.shp." + gone + "-2.landing"),
                           (dir / (".t.shx." + gone + "-1.part")).string() + '\0' + (dir / "t.shx").string());
    EXPECT_EQ(CExportLanding::SweepFolder(dir.path().string()), 2);
    EXPECT_EQ(testsupport::FileNames(dir.path()), (std::vector<std::string>{"t.dbf", "t.shp", "t.shx"}));
    EXPECT_EQ(testsupport::ReadFile(dir / "t.shx"), "old t.shx");

    const mode_t old = ::umask(027);
    {
        CExportLanding landing;
        for (const std::string& n : names) {
            std::string temporary;
            int error = 0;
            ASSERT_TRUE(landing.Stage((dir / n).string(), &temporary, &error)) << std::strerror(error);
            testsupport::WriteFile(temporary, "new " + n);
            EXPECT_EQ(testsupport::ReadFile(dir / n), "old " + n);
        }
        std::string failed;
        int error = 0;
        ASSERT_TRUE(landing.Land(&failed, &error)) << failed << ": " << std::strerror(error);
    }
    ::umask(old);
    EXPECT_EQ(testsupport::FileNames(dir.path()), (std::vector<std::string>{"t.dbf", "t.shp", "t.shx"}));
    for (const std::string& n : names) {
        EXPECT_EQ(testsupport::ReadFile(dir / n), "new " + n);
        struct stat st {};
        ASSERT_EQ(::stat((dir / n).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u) << n;
    }

    // Abandoned: nothing of it stays, nothing is replaced.
    {
        CExportLanding landing;
        std::string temporary;
        int error = 0;
        ASSERT_TRUE(landing.Stage((dir / "t.shp").string(), &temporary, &error));
        testsupport::WriteFile(temporary, "never");
    }
    EXPECT_EQ(testsupport::FileNames(dir.path()), (std::vector<std::string>{"t.dbf", "t.shp", "t.shx"}));
    EXPECT_EQ(testsupport::ReadFile(dir / "t.shp"), "new t.shp");
}
