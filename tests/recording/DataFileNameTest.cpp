// Data file names: how they split, compose and count on, and which of them the recorder makes.
#include "recording/DataFileName.h"
#include "recording/RotationPreparer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace datafilename;

TEST(DataFileName, SplitsAtTheLastFullStopAndTheDigitsBeforeIt)
{
    const struct {
        const char* name;
        const char* head;
        const char* digits;
        const char* extension;
    } cases[] = {
        {"FILE0001.sds", "FILE", "0001", ".sds"},
        {"LINE_0042.sds", "LINE_", "0042", ".sds"},
        {"LINE.7_0001.sds", "LINE.7_", "0001", ".sds"},
        {".HIDDEN_0002.sds", ".HIDDEN_", "0002", ".sds"},
        {"LINE_0001.7_0001.sds", "LINE_0001.7_", "0001", ".sds"},
        {"NOEXT_0003", "NOEXT_", "0003", ""},
        {"line.sds", "line", "", ".sds"},
        {"line.7", "line", "", ".7"},   // digits past the last full stop are the extension
        {"0042.sds", "", "0042", ".sds"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        const Parts p = Split(c.name);
        EXPECT_EQ(p.head, c.head) << c.name;
        EXPECT_EQ(p.digits, c.digits) << c.name;
        EXPECT_EQ(p.extension, c.extension) << c.name;
        EXPECT_EQ(p.Stem() + p.extension, c.name);
    }
    EXPECT_EQ(Number("0042"), 42);
    EXPECT_EQ(Number(""), std::nullopt);
    EXPECT_EQ(Number(std::string(18, '9')), 999999999999999999LL);
    EXPECT_EQ(Number(std::string(19, '9')), std::nullopt);
}

TEST(DataFileName, ComposesAsStoredSurveysName)
{
    EXPECT_EQ(Automatic("FILE", 1), "FILE0001.sds");
    EXPECT_EQ(Automatic("FILE", 10000), "FILE10000.sds");
    EXPECT_EQ(Automatic("", 42), "0042.sds");
    const struct {
        const char* stem;
        long long n;
        const char* extension;
        const char* name;
    } cases[] = {
        {"line", 1, ".sds", "LINE_0001.sds"},
        {"line_", 2, ".sds", "LINE_0002.sds"},   // no second underscore
        {"line", 9998, ".sds", "LINE_9998.sds"},
        {"line", 9999, ".sds", "LINE_09999.sds"},
        {"line", 123456, ".sds", "LINE_123456.sds"},
        {"line.7", 1, ".sds", "LINE.7_0001.sds"},
        {".hidden", 2, ".sds", ".HIDDEN_0002.sds"},
        {"line", 4, "", "LINE_0004"},
        // every letter in capitals, as the window shows it, not A to Z alone
        {"\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F", 1, ".sds", "\xD0\x9B\xD0\x98\xD0\x9D\xD0\x98\xD0\xAF_0001.sds"},
        {"stra\xC3\x9F" "e", 2, ".sds", "STRASSE_0002.sds"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Typed(c.stem, c.n, c.extension), c.name) << c.stem << " " << c.n;
}

TEST(DataFileName, AnEarlierFileIsOfATypedStemsSeriesOnlyWhenOnlyItsNumberFollows)
{
    const struct {
        const char* stem;
        const char* name;
        std::optional<long long> number;
    } cases[] = {
        {"line", "LINE_0041.sds", 41},
        {"line", "line_0041.SDS", 41},
        {"LINE", "line_0041.sds", 41},   // case ignored both ways
        {"line", "LINE0007.sds", 7},     // the underscore is optional
        {"line", "LINE_10000.sds", 10000},   // every digit read back, not the last four
        {"line", "LINE_0003", 3},
        {"line_", "LINE_0005.sds", 5},
        {"line.7", "LINE.7_0001.sds", 1},
        {".hidden", ".HIDDEN_0001.sds", 1},
        {"line", "LINEUP_0003.sds", std::nullopt},
        {"line", "LINE2_0005.sds", std::nullopt},
        {"line", "LINE.7_0001.sds", std::nullopt},
        {"line.7", "LINE_0001.7_0001.sds", std::nullopt},
        {"line", "LINE.sds", std::nullopt},
        {"line", "LINE_.sds", std::nullopt},
        {"line", "LIN_0001.sds", std::nullopt},
        {"", "_0001.sds", std::nullopt},   // no stem is of no series
        {"\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F", "\xD0\x9B\xD0\x98\xD0\x9D\xD0\x98\xD0\xAF_0041.sds", 41},
        {"\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F", "\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F_0007.sds", 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NumberInSeries(c.stem, c.name), c.number) << c.stem << " / " << c.name;
}

TEST(DataFileName, NextRaisesTheNumberKeepingHeadWidthAndExtension)
{
    const struct {
        const char* name;
        const char* next;
    } cases[] = {
        {"FILE0003.sds", "FILE0004.sds"},
        {"FILE9999.sds", "FILE10000.sds"},
        {"LINE_0009.sds", "LINE_0010.sds"},
        {"LINE.7_0001.sds", "LINE.7_0002.sds"},
        {".HIDDEN_0001.sds", ".HIDDEN_0002.sds"},
        {"LINE_0001.xtf", "LINE_0002.xtf"},
        {"LINE_0001", "LINE_0002"},
        {"plain.sds", "plain_0001.sds"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Next(c.name), c.next) << c.name;
}

// The opening's sweep removes empty unlisted files under these names: exactly the recorder's.
TEST(DataFileName, RecognisesTheNamesTheRecorderMakesAndNoOthers)
{
    const std::vector<std::string> listed = {"FILE0001.sds", "LINE_0003.xtf", "line0002", "Turn_0001.DAT"};
    const struct {
        const char* name;
        const char* prefix;
        bool recorders;
    } cases[] = {
        {"FILE0002.sds", "FILE", true},
        {"FILE10000.sds", "FILE", true},
        {"Line7_0001.sds", "Line7_", true},   // the survey's prefix as it is
        {"0042.sds", "", true},
        {"LINE_0001.sds", "FILE", true},
        {"LINE.7_0002.sds", "FILE", true},
        {".HIDDEN_0001.sds", "FILE", true},
        {"_0001.sds", "FILE", true},          // typed "_"
        {"LINE_9999.sds", "FILE", true},      // raised from 9998 on a clash
        {"LINE_09999.sds", "FILE", true},
        {"TURN_12345.sds", "FILE", true},
        // another extension only as a listed file of the series gave it, in small letters
        {"LINE_0004.xtf", "FILE", true},
        {"LINE_0003", "FILE", true},
        {"TURN_0002.dat", "FILE", true},
        {"LINE_0004.XTF", "FILE", false},
        {"LINE_0004.dat", "FILE", false},
        {"NOTES_0001.txt", "FILE", false},
        {"LINEUP_0004.xtf", "FILE", false},
        {"OTHER_0001", "FILE", false},
        // not the recorder's spelling
        {"FILE0002.sds", "LINE", false},
        {"file0002.sds", "FILE", false},
        {"FILE0002.SDS", "FILE", false},
        {"FILE02.sds", "FILE", false},
        {"FILE0000.sds", "FILE", false},
        {"line_0001.sds", "FILE", false},
        {"LINE_01.sds", "FILE", false},
        {"LINE_00001.sds", "FILE", false},
        {"LINE_0000.sds", "FILE", false},
        {"LINE0001.sds", "FILE", false},
        {"LINE_0001.SDS", "FILE", false},
        // capitals and small letters of every alphabet, as the recorder spells a typed name
        {"ЛИНИЯ_0001.sds", "FILE", true},
        {"линия_0001.sds", "FILE", false},
        {"ЛИНИя_0001.sds", "FILE", false},
        {"STRAßE_0001.sds", "FILE", false},   // "straße" is typed as "STRASSE"
        {"ЛИНИЯ_0001.ЅDЅ", "FILE", false},
        {"S.xvy", "FILE", false},
        {"marker.xml", "FILE", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRecorderName(c.name, c.prefix, [&] { return listed; }), c.recorders) << c.name;

    // The list is read only for a name whose extension it must have given.
    int asked = 0;
    auto counting = [&] {
        ++asked;
        return listed;
    };
    EXPECT_TRUE(IsRecorderName("LINE_0001.sds", "FILE", counting));
    EXPECT_FALSE(IsRecorderName("notes.txt", "FILE", counting));
    EXPECT_EQ(asked, 0);
}

// A wanted name already on disk gives way to the next number, head and extension kept.
TEST(DataFileName, ATakenNameOnDiskMovesToTheNextNumber)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "LINE.7_0001.sds", "x");
    testsupport::WriteFile(dir / "LINE.7_0002.sds", "");
    std::string used;
    int error = 0;
    const int fd = CreateDataFileIn(dir.path(), "LINE.7_0001.sds", &used, &error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    EXPECT_EQ(used, "LINE.7_0003.sds");
    EXPECT_EQ(testsupport::ReadFile(dir / "LINE.7_0001.sds"), "x");
}

// A new file goes past every number of its series the folder holds, so that each series is
// listed in order; one its series cannot number, or one the document would not carry, is
// refused with the reason and nothing is made.
TEST(DataFileName, ANewFileIsNumberedPastItsSeriesInTheFolderOrRefused)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "p1_0007.SDS", "x");   // the disks surveys go on ignore case
    testsupport::WriteFile(dir / "P1_0003.sds", "");
    testsupport::WriteFile(dir / "P1_0009.xtf", "");    // another extension, another series
    testsupport::WriteFile(dir / "P10_0012.sds", "");   // another head, another series
    std::string used;
    int error = 0;
    int fd = CreateDataFileIn(dir.path(), "P1_0001.sds", &used, &error);
    ASSERT_GE(fd, 0) << error;
    ::close(fd);
    EXPECT_EQ(used, "P1_0008.sds");

    testsupport::WriteFile(dir / "Q999999999999999999.sds", "x");
    const struct {
        const char* wanted;
        int error;
        const char* why;
    } refused[] = {
        {"Q0001.sds", EOVERFLOW, "used up"},
        {"P\x01Q0001.sds", EINVAL, "control"},
        {"P\xEF\xBF\xBFQ0001.sds", EINVAL, "U+FFFF"},
        {"P:Q0001.sds", EINVAL, "\":\""},
        {".P0001.sds", EINVAL, "full stop"},
    };
    for (const auto& r : refused) {
        used.clear();
        fd = CreateDataFileIn(dir.path(), r.wanted, &used, &error);
        EXPECT_LT(fd, 0) << r.wanted << " made as " << used;
        if (fd >= 0)
            ::close(fd);
        EXPECT_EQ(error, r.error) << r.wanted;
        const std::string why = WhyNoDataFile(r.wanted, error);
        EXPECT_NE(why.find(r.why), std::string::npos) << r.wanted << ": " << why;
    }
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 6);
}

// What is refused as a name, and what only looks like it should be: "a..b" is no path, and
// Windows' device names are refused wherever the name the recorder makes from them is one.
TEST(DataFileName, RefusesPathsDeviceNamesAndSurveyNamesTooLongForTheirDocument)
{
    const std::string longest(218, 's');   // with ".xvy" and the document's temporary name, 255 bytes
    const struct {
        std::string name;
        NameOf what;
        const char* why;   // a word of the reason; null when taken
    } cases[] = {
        {"a..b", NameOf::Survey, nullptr},
        {"a..b", NameOf::Prefix, nullptr},
        {"A..B_0001.sds", NameOf::DataFile, nullptr},
        {"..", NameOf::Survey, "name only"},
        {".", NameOf::Survey, "name only"},
        {"..", NameOf::Prefix, "name only"},
        {"a/b", NameOf::DataFile, "name only"},
        {"NUL", NameOf::Survey, "Windows keeps for a device"},
        {"con", NameOf::Survey, "Windows keeps for a device"},
        {"Aux.2024", NameOf::Survey, "Windows keeps for a device"},
        {"prn.a.b", NameOf::Survey, "Windows keeps for a device"},
        {"COM1", NameOf::Survey, "Windows keeps for a device"},
        {"lpt9", NameOf::Survey, "Windows keeps for a device"},
        {"NUL .x", NameOf::Survey, "Windows keeps for a device"},
        {"NUL.sds", NameOf::DataFile, "Windows keeps for a device"},
        {"COM1._0001.sds", NameOf::DataFile, "Windows keeps for a device"},
        {"nul.", NameOf::Prefix, "Windows keeps for a device"},   // its first file is "nul.0001.sds"
        {"COM\xC2\xB9", NameOf::Survey, "Windows keeps for a device"},   // COM¹
        {"com\xC2\xB3.sds", NameOf::DataFile, "Windows keeps for a device"},
        {"LPT\xC2\xB2", NameOf::Survey, "Windows keeps for a device"},
        {"lpt\xC2\xB9.x.sds", NameOf::DataFile, "Windows keeps for a device"},
        {"CONIN$", NameOf::Survey, "Windows keeps for a device"},
        {"conout$.sds", NameOf::DataFile, "Windows keeps for a device"},
        {"CONIN$.", NameOf::Prefix, "Windows keeps for a device"},
        {"COM\xC2\xB4", NameOf::Survey, nullptr},   // ´, no superscript digit
        {"COM\xC2\xB9\xC2\xB9", NameOf::Survey, nullptr},
        {"LPT\xE2\x81\xB4", NameOf::Survey, nullptr},   // ⁴: Windows keeps only ¹ to ³
        {"CONIN", NameOf::Survey, nullptr},
        {"CONIN$", NameOf::Prefix, nullptr},   // "CONIN$0001.sds"
        {"NUL", NameOf::Prefix, nullptr},            // "NUL0001.sds" is no device
        {"NUL_0001.sds", NameOf::DataFile, nullptr},
        {"COM0", NameOf::Survey, nullptr},
        {"COM10", NameOf::Survey, nullptr},
        {"LPT", NameOf::Survey, nullptr},
        {"CONSOLE", NameOf::Survey, nullptr},
        {"xNUL", NameOf::Survey, nullptr},
        {longest, NameOf::Survey, nullptr},
        {longest + "s", NameOf::Survey, "too long"},
        {std::string(231, 's'), NameOf::Survey, "too long"},
        {std::string(251, 's'), NameOf::Survey, "too long"},
        {std::string(241, 'p'), NameOf::Prefix, nullptr},   // "...0001.sds": 249 bytes
    };
    for (const auto& c : cases) {
        const std::string why = WhyRefused(c.name, c.what);
        if (!c.why) {
            EXPECT_EQ(why, "") << c.name;
            continue;
        }
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

// Numbers go on past what a long long holds, and a name numbered past the highest its series
// carries is refused rather than counted again from "_0001".
TEST(DataFileName, TheEndOfASeriesIsRefusedNotRenumbered)
{
    EXPECT_EQ(Next("LINE_999999999999999999.sds"), "LINE_1000000000000000000.sds");
    EXPECT_EQ(Next("LINE_1000000000000000000.sds"), "LINE_1000000000000000001.sds");
    EXPECT_EQ(WhyRefused("LINE_999999999999999999.sds"), "");
    EXPECT_NE(WhyRefused("LINE_1000000000000000000.sds").find("series"), std::string::npos);
    EXPECT_NE(WhyRefused("P123456789012345", NameOf::Prefix).find("digits"), std::string::npos);
}

// The ".sds" rule of a typed name: the window and the recorder apply this one.
TEST(DataFileName, ATypedNameIsInSmallLettersEndingInSds)
{
    const struct {
        std::string typed;
        std::string name;
    } cases[] = {
        {"Line", "line.sds"},
        {"LINE.SDS", "line.sds"},
        {"line.sds", "line.sds"},
        {"line.7", "line.7.sds"},
        {"\xD0\x9B\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F", "\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F.sds"},   // Линия
        {"", ".sds"},
        {"P\xFFQ", "P\xFFQ.sds"},   // not text: kept for the check to refuse
    };
    for (const auto& c : cases)
        EXPECT_EQ(TypedFileName(c.typed), c.name) << c.typed;
}

// The exports of one run go into one folder: a data file whose name differs from an earlier
// one's only in case or extension, or meets a stem given before, takes the next free stem.
TEST(DataFileName, EachDataFileOfAnExportRunTakesAStemOfItsOwn)
{
    const struct {
        const char* dataFile;
        const char* stem;
    } run[] = {
        {"FILE0003.sds", "file0003"},
        {"file0003.SDS", "file0003-2"},
        {"FILE0003.dat", "file0003-3"},
        {"File0003-2.sds", "file0003-2-2"},   // a data file named as a stem given before
        {"FILE0004.sds", "file0004"},
        {"Line.7.sds", "line.7"},
        {"LINE.7", "line"},                   // ".7" is the extension here: another stem
        {".hidden", ".hidden"},
        {".HIDDEN.sds", ".hidden-2"},
        {"\xC3\x84.sds", "\xC3\xA4"},         // Ä: small letters beyond A to Z too
        {"\xC3\xA4.sds", "\xC3\xA4-2"},       // ä
    };
    ExportRun names;
    for (const auto& r : run)
        EXPECT_EQ(names.Take(r.dataFile), r.stem) << r.dataFile;
    // Another run starts afresh.
    EXPECT_EQ(ExportRun().Take("file0003.SDS"), "file0003");

    // A stem cut short for its longest export name still differs from every stem taken.
    const std::string a251(251, 'a');
    const struct {
        std::string dataFile;
        const char* tail;
        std::string stem;
    } longRun[] = {
        {a251 + ".sds", ".xtf", a251},                                   // 255 bytes: fits as it is
        {a251 + ".sds", "_001.xtf", std::string(247, 'a')},
        {std::string(248, 'a') + ".sds", "_001.xtf", std::string(245, 'a') + "-2"},
        {std::string(249, 'a') + ".sds", "_001.xtf", std::string(245, 'a') + "-3"},
        {std::string(250, 'd') + ".sds", "_1000.xtf", std::string(246, 'd')},
        {"x\xC3\xA4" + std::string(250, 'b') + ".sds", "_001.xtf", "x\xC3\xA4" + std::string(244, 'b')},
        {std::string(246, 'c') + "\xC3\xA4.sds", "_001.xtf", std::string(246, 'c')},   // ä not cut in two
    };
    ExportRun longNames;
    for (const auto& r : longRun) {
        const std::string stem = longNames.Take(r.dataFile, r.tail);
        EXPECT_EQ(stem, r.stem) << r.dataFile.substr(0, 8) << "... " << r.tail;
        EXPECT_LE(stem.size() + std::strlen(r.tail), 255u);
    }
    EXPECT_EQ(ExportName("file0003-2", 0, ".xtf"), "file0003-2.xtf");
    EXPECT_EQ(ExportName("file0003-2", 7, ".xtf"), "file0003-2_007.xtf");
}
