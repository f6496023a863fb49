#include <QApplication>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "support/ProcessFolder.h"
#include "support/TestSupport.h"

namespace {
constexpr const char* kFolderEnv = "ONDRELL_TEST_PROCESS_FOLDER";
}

int main(int argc, char** argv)
{
    // ctest runs test programs in parallel: each process gets its own registry file,
    // data folder and working directory. The children the tests kill on purpose leave theirs,
    // which the next start removes.
    // A death test's child is this program started again: it works in its parent's folder,
    // which the parent removes, as the child may end without any clean-up.
    bool deathTestChild = false;
    for (int i = 1; i < argc; ++i)
        deathTestChild = deathTestChild || std::strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0;
    const char* parents = std::getenv(kFolderEnv);
    std::error_code inherited;
    const bool shared = deathTestChild && parents && std::filesystem::is_directory(parents, inherited);
    const std::filesystem::path root =
        shared ? std::filesystem::path(parents)
               : testsupport::MakeProcessFolder(std::filesystem::temp_directory_path(), "ondrell-proc-");
    const bool haveTmp = !root.empty();
    if (haveTmp)
        setenv(kFolderEnv, root.c_str(), 1);
    if (haveTmp) {
        std::filesystem::create_directories(root / "config");
        std::filesystem::create_directories(root / "data");
        std::filesystem::create_directories(root / "work");
        setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        std::filesystem::current_path(root / "work");
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    int rc = 0;
    {
        QApplication app(argc, argv);
        app.setOrganizationName("VORN");
        app.setApplicationName("Ondrell Survey");
        std::setlocale(LC_NUMERIC, "C");
        testsupport::InstallScriptedDialogs();
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (haveTmp && !shared) {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    return rc;
}
