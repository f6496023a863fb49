// Marker image names from marker files are joined to the survey folder only when they are
// bare names that stay inside it.
#include "events/MarkerImagePath.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

namespace fs = std::filesystem;

TEST(MarkerImagePath, OnlyBareNamesInsideTheFolderAreJoined)
{
    testsupport::TempDir dir;
    const fs::path survey = dir / "survey";
    fs::create_directories(survey);
    // This file really exists, so a refusal of a name that leads to it cannot come from the file
    // being missing.
    testsupport::WriteFile(dir / "secret.gif", "outside");
    testsupport::WriteFile(survey / "MARK0001.gif", "inside");
    // The link's own name is bare, so only following it shows that it leaves the survey; alias.gif
    // below is also a link but ends inside, and is accepted.
    fs::create_symlink(dir / "secret.gif", survey / "escape.gif");
    fs::create_symlink(survey / "MARK0001.gif", survey / "alias.gif");
    const std::string folder = survey.string();

    struct Case { std::string name; bool accepted; };
    // A name need not exist yet to be accepted, and "No File Defined" is the text a marker without
    // a picture carries as its Filename.
    const Case cases[] = {
        {"MARK0001.gif", true},
        {"not yet written.gif", true},
        {"alias.gif", true},
        {"", false},
        {"No File Defined", false},
        {"../secret.gif", false},
        {"..", false},
        {".", false},
        {"a..b.gif", false},
        {"sub/MARK0001.gif", false},
        {"..\\secret.gif", false},
        {"C:secret.gif", false},
        {(dir / "secret.gif").string(), false},
        {"/etc/passwd", false},
        {"escape.gif", false},
        {std::string("MARK") + '\0' + "0001.gif", false},  // a NUL inside the name
    };
    for (const auto& c : cases) {
        const std::string path = MarkerImagePath(folder, c.name);
        // The folder is expected resolved but the name as given: alias.gif stays alias.gif, not
        // the MARK0001.gif it points to.
        if (c.accepted)
            EXPECT_EQ(path, (fs::weakly_canonical(survey) / c.name).string()) << c.name;
        else
            EXPECT_EQ(path, "") << c.name;
    }
    EXPECT_EQ(MarkerImagePath("", "MARK0001.gif"), "");
}

TEST(MarkerImagePath, SnapshotNamesAreMadeAndReadByOneRule)
{
    EXPECT_EQ(SnapshotMarkerName(7), "MARK0007");
    EXPECT_EQ(SnapshotFileName(7), "MARK0007.gif");
    // Four digits are a minimum width: 9999 is the last number to fit them, and 10000 must survive
    // the round trip with five.
    for (int n : {0, 7, 9999, 10000, INT_MAX}) {
        EXPECT_EQ(ParseSnapshotNumber(SnapshotFileName(n)), n) << n;
        EXPECT_EQ(ParseSnapshotNumber(SnapshotMarkerName(n)), n) << n;
    }
    // Case is ignored and digits are read up to the first other character, so MARK12abc gives 12;
    // a number too large for an int becomes INT_MAX, and -1 means the name holds none.
    const std::pair<const char*, int> names[] = {
        {"mark0010.GIF", 10}, {"MARK12abc", 12}, {"MARK99999999999.gif", INT_MAX},
        {"MARK", -1}, {"MARK.gif", -1}, {"MARKER.txt", -1}, {"MARK-5.gif", -1}, {"MARK+5.gif", -1},
        {" MARK5.gif", -1}, {"XMARK5.gif", -1}, {"", -1}, {"No File Defined", -1},
    };
    for (const auto& [name, number] : names)
        EXPECT_EQ(ParseSnapshotNumber(name), number) << name;
}
