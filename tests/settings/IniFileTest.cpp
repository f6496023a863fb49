/*
 * Checks that the ini reader and writer follow the rules of the Windows profile functions on a
 * hand-edited file. Most tests share a fixture that writes one sample file into a temporary folder
 * and points a CIniFile at it; they then read through the class or the free GetPrivateProfile
 * functions, or write and compare the whole file byte for byte. Reads cover case, blanks, quotes,
 * defaults and buffer sizes. Writes cover where a new line goes, which line ends it takes and
 * which input is refused.
 */
#include "settings/IniFile.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Each line sets up a case: a key ahead of the sections, padded and quoted values, a commented-out
// key, an empty value and a second section whose name differs in case alone.
const char* kSample =
    "; sonar settings, edited by hand\n"
    "orphan=before any section\n"
    "[NMEA over TCP]\n"
    "  Server IP Address =  20.20.20.161  \n"
    "SERVER PORT=9999\n"
    ";SERVER PORT=1\n"
    "Quoted = \"  spaced  \"\n"
    "Empty=\n"
    "\n"
    "[sds over udp]\n"
    "server port = 1409 ; trailing text stays\n"
    "[NMEA OVER TCP]\n"
    "Late=second section of the same name\n";

class Ini : public ::testing::Test {
protected:
    // Runs before each test with a new folder, so a test that rewrites the file does not affect
    // the others.
    void SetUp() override
    {
        WriteFile(dir / "sonar.ini", kSample);
        ini.SetFile("sonar.ini", dir.path().string());
    }
    TempDir dir;
    CIniFile ini;
};

TEST_F(Ini, ReadsWithWindowsRules)
{
    // Names match without regard to case or outer blanks. An empty value is found and beats the
    // default, while a default loses its trailing blanks. "Late" is not found because the first
    // section of a name hides later ones.
    struct { const char* section; const char* key; const char* def; const char* want; } cases[] = {
        {"NMEA OVER TCP", "server ip address", "", "20.20.20.161"},
        {"nmea over tcp", "SERVER PORT", "", "9999"},
        {"  NMEA over TCP ", " Server Port ", "", "9999"},
        {"NMEA over TCP", "Quoted", "", "  spaced  "},
        {"SDS OVER UDP", "SERVER PORT", "", "1409 ; trailing text stays"},
        {"NMEA over TCP", "Empty", "dflt", ""},
        {"NMEA over TCP", "Missing", "dflt  ", "dflt"},
        {"No Such Section", "SERVER PORT", "x", "x"},
        {"NMEA over TCP", "orphan", "", ""},
        {"NMEA over TCP", "Late", "", ""},
        {"NMEA over TCP", ";SERVER PORT", "c", "c"},
    };
    for (auto c : cases) {
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, 260, ini.GetPath()), c.want)
            << c.section << " / " << c.key;
    }
    // The size counts the terminating zero, so 6 leaves room for five characters.
    EXPECT_EQ(GetPrivateProfileString("NMEA over TCP", "Server IP Address", "", 6, ini.GetPath()), "20.20");
    EXPECT_EQ(GetPrivateProfileInt("SDS over UDP", "server port", 5, ini.GetPath()), 1409);
    EXPECT_EQ(GetPrivateProfileInt("SDS over UDP", "absent", 5, ini.GetPath()), 5);
    EXPECT_EQ(GetPrivateProfileInt("NMEA over TCP", "Server IP Address", 5, ini.GetPath()), 20);
    EXPECT_EQ(GetPrivateProfileString("A", "B", "gone", 260, (dir / "none.ini").string()), "gone");
}

TEST_F(Ini, ReadStringAndReadFloat)
{
    std::string out = "untouched";
    EXPECT_TRUE(ini.ReadString("NMEA over TCP", "server port", out));
    EXPECT_EQ(out, "9999");
    out = "untouched";
    // Here an empty value counts as not found, unlike in GetPrivateProfileString(), and out keeps
    // its old text.
    EXPECT_FALSE(ini.ReadString("NMEA over TCP", "Empty", out));
    EXPECT_FALSE(ini.ReadString("NMEA over TCP", "Missing", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(ini.ReadString("NMEA over TCP", "Missing", out, "fallback"));
    EXPECT_EQ(out, "fallback");

    // The file changes under an existing CIniFile, so these reads pass only if the contents come
    // from disk again.
    WriteFile(dir / "sonar.ini", std::string("[Zero]\nOffset=1.01325\nLong=") + std::string(300, '7') + "\n");
    float f = -1.0f;
    EXPECT_TRUE(ini.ReadFloat("zero", "offset", &f));
    EXPECT_EQ(f, 1.01325f);
    f = -1.0f;
    EXPECT_FALSE(ini.ReadFloat("zero", "missing", &f));
    EXPECT_EQ(f, -1.0f);
    EXPECT_TRUE(ini.ReadFloat("zero", "missing", &f, "2.5"));
    EXPECT_EQ(f, 2.5f);
    // The key exists; the null target alone makes the call fail.
    EXPECT_FALSE(ini.ReadFloat("zero", "offset", nullptr));
    // A value longer than the buffer comes back cut to 259 characters.
    EXPECT_TRUE(ini.ReadString("Zero", "Long", out));
    EXPECT_EQ(out.size(), 259u);
}

TEST_F(Ini, WritesKeepEverythingElse)
{
    // The existing line keeps its spelling SERVER PORT and its place; the commented-out line with
    // the same key is not taken for it.
    EXPECT_TRUE(ini.WriteString("nmea over tcp", "server port", "10000"));
    // A new key goes at the end of its section, ahead of the next header. A new section, as in the
    // next call, goes to the end of the file after a blank line.
    EXPECT_TRUE(ini.WriteString("SDS over UDP", "New Key", "v"));
    EXPECT_TRUE(ini.WriteFloat("Zero Offset", "Pressure", 1.5f));
    const std::string expected =
        "; sonar settings, edited by hand\n"
        "orphan=before any section\n"
        "[NMEA over TCP]\n"
        "  Server IP Address =  20.20.20.161  \n"
        "SERVER PORT=10000\n"
        ";SERVER PORT=1\n"
        "Quoted = \"  spaced  \"\n"
        "Empty=\n"
        "\n"
        "[sds over udp]\n"
        "server port = 1409 ; trailing text stays\n"
        "New Key=v\n"
        "[NMEA OVER TCP]\n"
        "Late=second section of the same name\n"
        "\n"
        "[Zero Offset]\n"
        "Pressure=1.500000\n";
    EXPECT_EQ(ReadFile(dir / "sonar.ini"), expected);
    EXPECT_EQ(GetPrivateProfileInt("NMEA OVER TCP", "SERVER PORT", 0, ini.GetPath()), 10000);
    // No temporary file is left beside it.
    int files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
}

TEST_F(Ini, WritesANewFileAndKeepsWindowsLineEnds)
{
    CIniFile fresh;
    fresh.SetFile("Zell_Towed.ini", dir.path().string());
    EXPECT_TRUE(fresh.WriteFloat("Pressure", "Zero Offset", 1.01325f));
    // A file that starts out empty gets no blank line before its first section, and floats are
    // written with six decimals.
    EXPECT_EQ(ReadFile(dir / "Zell_Towed.ini"), "[Pressure]\nZero Offset=1.013250\n");
    float f = 0;
    EXPECT_TRUE(fresh.ReadFloat("PRESSURE", "zero offset", &f));
    EXPECT_FLOAT_EQ(f, 1.01325f);

    WriteFile(dir / "crlf.ini", "[A]\r\nx=1\r\n");
    CIniFile crlf;
    crlf.SetFile("crlf.ini", dir.path().string());
    // The added line takes the \r\n of the lines already there, and "a" finds [A] without adding a
    // section.
    EXPECT_TRUE(crlf.WriteString("a", "y", "2"));
    EXPECT_EQ(ReadFile(dir / "crlf.ini"), "[A]\r\nx=1\r\ny=2\r\n");
    std::string out;
    EXPECT_TRUE(crlf.ReadString("A", "x", out));
    EXPECT_EQ(out, "1");
}

TEST_F(Ini, RefusesTextThatWouldAddLines)
{
    const std::string before = ReadFile(dir / "sonar.ini");
    // Written as it is, this value would end its line and start a section of its own. The names
    // below are refused for similar reasons: an equals sign would split the key, a bracket would
    // end the section name, and a leading semicolon would make the line a comment.
    EXPECT_FALSE(ini.WriteString("NMEA over TCP", "SERVER PORT", "1\n[Injected]\nkey=1"));
    EXPECT_FALSE(ini.WriteString("NMEA over TCP", "a=b", "1"));
    EXPECT_FALSE(ini.WriteString("Bad]Section", "k", "1"));
    EXPECT_FALSE(ini.WriteString("", "k", "1"));
    EXPECT_FALSE(ini.WriteString("S", "", "1"));
    EXPECT_FALSE(ini.WriteString("S", "[k]", "1"));
    EXPECT_FALSE(ini.WriteString("S", ";k", "1"));
    EXPECT_EQ(ReadFile(dir / "sonar.ini"), before);

    CIniFile nowhere;
    nowhere.SetFile("x.ini", (dir / "missing-folder").string());
    EXPECT_FALSE(nowhere.WriteString("S", "k", "1"));
}

TEST(IniFolder, CurrentFolderAndPath)
{
    EXPECT_EQ(GetCurrentFolder(), std::filesystem::current_path().string());
    CIniFile ini;
    ini.SetFile("sim_sonar.ini", GetCurrentFolder());
    EXPECT_EQ(ini.GetPath(), (std::filesystem::current_path() / "sim_sonar.ini").string());
}

} // namespace
