/*
 * Drives CSurvey and CSurveyFile through their public calls: values set in memory, the .xvy
 * document that Save writes, and what Load makes of hand-written or damaged documents. Most file
 * tests build a survey in a temporary folder, save it, compare the bytes on disk and load them
 * into a second survey. The marker type names are state shared outside the survey: Save writes
 * them and Load sets them, so a test that brings in other names holds a TypeNameGuard. The
 * reference clock is shared in the same way, and SurveyWithID sets it back after use. Folder and
 * name must be set before Save or Load, because the document path is made from them.
 */
#include "data/ReferenceTime.h"
#include "events/MarkerTypes.h"
#include "recording/Survey.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// A survey built with a known id (the reference clock supplies it at construction).
CSurvey SurveyWithID(std::uint64_t clockSeconds)
{
    // The clock object is local and is never handed to the survey, so the time set here reaches
    // the constructor through state the clock objects share.
    CReferenceTime clock;
    clock.SetTime(clockSeconds);
    // Must be built between the two clock calls: earlier it would take its id from the running
    // time, later from the system time again.
    CSurvey s;
    // Puts the shared clock back so that tests run later do not see the made-up time.
    clock.SyncToSystemTime();
    return s;
}

// The survey is given only the path text, so the TempDir has to stay in scope for as long as the
// survey saves or loads.
CSurvey InFolder(const TempDir& dir, const std::string& name = "Harbour")
{
    CSurvey s;
    s.SetFolder(dir.path().string());
    s.SetName(name);
    return s;
}

// A document in the written form, with the children given.
std::string Document(const std::string& children, const std::string& attributes = "id=\"7\" temporary=\"false\" version=\"1\"")
{
    // The default attributes give id 7 and version 1, which the rows in
    // LoadReadsTheDocumentVariations expect when they pass no attributes of their own.
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<project " + attributes + ">\r\n" + children +
           "</project>\r\n";
}

// Works for Latin-1 input only: each of its bytes is also its code point, so the 16-bit unit is
// that byte followed by a zero. "A" (0x41) becomes 41 00. UTF-8 input would turn one accented
// letter into two characters.
std::string Utf16Le(const std::string& latin1)
{
    // The byte order mark comes first; it is what marks the text as UTF-16, as the XML declaration
    // inside still says ISO-8859-1.
    std::string out = "\xFF\xFE";
    for (unsigned char c : latin1) {
        out += static_cast<char>(c);
        out += '\0';
    }
    return out;
}

// Restores the marker type names a test changes.
struct TypeNameGuard {
    // A destructor does this because a failed ASSERT returns from the test at once, and the names
    // must be put back on that way out too.
    ~TypeNameGuard()
    {
        // These are the default names, not the ones found when the guard was made, so a guard is
        // no use for nesting one set of changed names in another. The loop count below has to
        // match this list.
        const char* names[] = {"High Priority", "Medium Priority", "Low Priority", "Clear", "Waypoint"};
        for (int i = 0; i < 5; ++i)
            SetMarkerTypeName(i, names[i]);
    }
};

} // namespace

TEST(SurveyFile, StatusTexts)
{
    // An entry nobody has filled in has the same name and status that GetFile gives for an index
    // outside the list.
    CSurveyFile f;
    EXPECT_EQ(f.GetFileName(), "FILE0000.sds");
    EXPECT_EQ(f.GetStatus(), CSurveyFile::STATUS_NONE);
    // A word not known here is read as complete and written back as it stood.
    struct { const char* text; int status; const char* back; const char* written; } cases[] = {
        {"current", 1, "current", "current"}, {"complete", 2, "complete", "complete"},
        {"Complete", 2, "complete", "Complete"}, {"complete ", 2, "complete", "complete "},
        {"", 0, "none", "none"}, {"none", 0, "none", "none"},
    };
    for (const auto& c : cases) {
        // Every row starts from current, so a SetStatusText that did nothing would show in each
        // row but the first, and no row depends on the one before it.
        f.SetCurrent();
        f.SetStatusText(c.text);
        EXPECT_EQ(f.GetStatus(), c.status) << c.text;
        EXPECT_EQ(f.GetStatusText(), c.back) << c.text;
        // Two texts are kept apart: GetStatusText gives the known word for the status,
        // GetDocumentStatusText the word as it was read. "Complete" gives "complete" from the
        // first and "Complete" from the second.
        EXPECT_EQ(f.GetDocumentStatusText(), c.written) << c.text;
    }
}

TEST(Survey, NewSurveyDefaultsAndIDFromReferenceClock)
{
    CSurvey s = SurveyWithID(0x123456789ull);
    // The clock value needs 33 bits; 0x123456789 loses its leading 1 and leaves 0x23456789.
    EXPECT_EQ(s.GetID(), 0x23456789u);  // low 32 bits
    EXPECT_EQ(s.GetVersion(), 1);
    EXPECT_FALSE(s.IsTemporary());
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(s.GetMarkerFile(), "marker.xml");
    EXPECT_EQ(s.GetLaybackFile(), "layback.xml");
    EXPECT_EQ(s.GetGainElementsFile(), "gain.elements");
    // The defaults of a new survey are not those of reading: a document without a description
    // loads as "empty", and one without a version attribute as version 0, not 1.
    EXPECT_EQ(s.GetDescription(), "TODO");
    EXPECT_EQ(s.GetFilePrefix(), "FILE");
    EXPECT_EQ(s.GetName(), "SURVEY");
    EXPECT_EQ(s.GetFolder(), "");
    // With no folder the path is the bare file name, relative to the working directory.
    EXPECT_EQ(s.GetDocumentPath(), "SURVEY.xvy");
    EXPECT_EQ(s.GetFileCount(), 0);
    // IsValid is static, so it can be asked about a null pointer without calling through it.
    EXPECT_FALSE(CSurvey::IsValid(nullptr));
    EXPECT_TRUE(CSurvey::IsValid(&s));
}

TEST(Survey, FolderAndNameForms)
{
    CSurvey s;
    // The stored folder ends in one slash whether or not the caller gave one, so a path is made by
    // putting the file name straight after it.
    for (const char* folder : {"/data/line", "/data/line/"}) {
        s.SetFolder(folder);
        EXPECT_EQ(s.GetFolder(), "/data/line/");
    }
    // An empty folder must stay empty; adding a slash here would turn it into the root folder.
    s.SetFolder("");
    EXPECT_EQ(s.GetFolder(), "");
    // One ending ".xvy" is taken off, in upper or lower case, and no more than one:
    // "Survey1.xvy.xvy" keeps its first. The full stop is part of the ending, so "xvy" stays whole
    // while ".xvy" leaves an empty name.
    struct { const char* in; const char* stored; } names[] = {
        {"Survey1.XVY", "Survey1"}, {"Survey1", "Survey1"}, {"a.xVy", "a"}, {".xvy", ""}, {"xvy", "xvy"},
        {"Survey1.xvy.xvy", "Survey1.xvy"},
    };
    for (const auto& n : names) {
        s.SetName(n.in);
        EXPECT_EQ(s.GetName(), n.stored) << n.in;
    }
    s.SetFolder("/data/line");
    s.SetName("Survey1.xvy");
    EXPECT_EQ(s.GetDocumentFileName(), "Survey1.xvy");
    EXPECT_EQ(s.GetDocumentPath(), "/data/line/Survey1.xvy");
}

TEST(Survey, CopyKeepsOpenFlagAssignDoesNot)
{
    CSurvey a;
    a.SetName("A");
    a.SetDescription("first");
    a.AddFile("FILE0001.sds");
    a.SetOpen();
    CSurvey copy(a);
    EXPECT_TRUE(copy.IsOpen());
    EXPECT_EQ(copy.GetFileCount(), 1);

    CSurvey b;
    // Assign takes the contents, with the id and the file list, while the open flag belongs to the
    // object and is not taken from the source.
    b.Assign(a);
    EXPECT_FALSE(b.IsOpen());
    EXPECT_EQ(b.GetName(), "A");
    EXPECT_EQ(b.GetDescription(), "first");
    EXPECT_EQ(b.GetID(), a.GetID());
    ASSERT_EQ(b.GetFileCount(), 1);
    EXPECT_EQ(b.GetFile(0).GetFileName(), "FILE0001.sds");

    CSurvey opened;
    opened.SetOpen();
    // The reverse of the check above: the source is closed and the target open, so an Assign that
    // copied the flag would close it.
    opened.Assign(b);
    EXPECT_TRUE(opened.IsOpen());  // Assign leaves the open flag alone
    // SetDefaults has to clear the file list as well as reset the texts, or the files taken over
    // from b would remain.
    opened.SetDefaults();
    EXPECT_EQ(opened.GetFileCount(), 0);
    EXPECT_EQ(opened.GetName(), "SURVEY");
}

TEST(Survey, AddFileKeepsOnlyTheLastCurrent)
{
    CSurvey s;
    s.AddFile("A.sds");
    ASSERT_EQ(s.GetFileCount(), 1);
    EXPECT_EQ(s.GetFile(0).GetStatus(), CSurveyFile::STATUS_CURRENT);
    // Each AddFile completes the entry before it and makes the new one current, so at most one
    // file counts as being recorded.
    s.AddFile("B.sds");
    s.AddFile("C.sds");
    EXPECT_EQ(s.GetFile(0).GetStatus(), CSurveyFile::STATUS_COMPLETE);
    EXPECT_EQ(s.GetFile(1).GetStatus(), CSurveyFile::STATUS_COMPLETE);
    EXPECT_EQ(s.GetFile(2).GetStatus(), CSurveyFile::STATUS_CURRENT);
    EXPECT_EQ(s.GetFile(2).GetFileName(), "C.sds");
    // An index outside the list gives a default entry instead of failing. With three files the
    // last valid index is 2, so 3 tests the first one past the end.
    for (int bad : {-1, 3, 1000}) {
        EXPECT_EQ(s.GetFile(bad).GetFileName(), "FILE0000.sds");
        EXPECT_EQ(s.GetFile(bad).GetStatus(), CSurveyFile::STATUS_NONE);
    }
    // The end of recording completes the last file, and only a current one.
    s.CompleteCurrentFile();
    EXPECT_EQ(s.GetFile(2).GetStatus(), CSurveyFile::STATUS_COMPLETE);
    CSurvey empty;
    // With no last entry there is nothing to complete, and the call must not add one.
    empty.CompleteCurrentFile();
    EXPECT_EQ(empty.GetFileCount(), 0);
}

// A status word another program wrote stays in the document as it was read, also when a file
// is added after it.
TEST(Survey, StatusWordsNotKnownHereAreWrittenBackAsRead)
{
    TempDir dir;
    WriteFile(dir / "S.xvy", Document("<run>\r\n<file>\r\n<filename>A.sds</filename>\r\n<status>Complete</status>\r\n"
                                      "</file>\r\n</run>\r\n"));
    CSurvey s = InFolder(dir, "S");
    ASSERT_TRUE(s.Load());
    // Adding a file completes the one before it. A.sds already counts as complete, so this step
    // must not replace its word "Complete" with the known spelling.
    s.AddFile("FILE0002.sds", true);
    // Completes the new entry only, so the saved document holds both spellings: the word that was
    // read and the one written here.
    s.CompleteCurrentFile();
    ASSERT_TRUE(s.Save());
    const std::string text = ReadFile(dir / "S.xvy");
    EXPECT_NE(text.find("<filename>A.sds</filename>\r\n<status>Complete</status>"), std::string::npos) << text;
    EXPECT_NE(text.find("<filename>FILE0002.sds</filename>\r\n<status>complete</status>"), std::string::npos) << text;
}

TEST(Survey, NextDataFileNames)
{
    CSurvey s;
    EXPECT_EQ(s.GetNextDataFileName(), "FILE0001.sds");
    // The name depends on the list alone, so it moves on when a file is added and not when it is
    // asked for.
    EXPECT_EQ(s.GetNextDataFileName(), "FILE0001.sds");  // asking changes nothing
    // The number is the file count plus one, with at least four digits: 9 files give 0010, and
    // 9999 files give 10000 with a fifth digit. The files added are all "x.sds", which carries no
    // number of the prefix, so the count alone decides.
    struct { int files; const char* prefix; const char* next; } cases[] = {
        {9, "FILE", "FILE0010.sds"}, {9999, "FILE", "FILE10000.sds"}, {0, "Line7_", "Line7_0001.sds"},
        {41, "", "0042.sds"},
    };
    for (const auto& c : cases) {
        CSurvey t;
        t.SetFilePrefix(c.prefix);
        for (int i = 0; i < c.files; ++i)
            t.AddFile("x.sds");
        EXPECT_EQ(t.GetNextDataFileName(), c.next);
    }
}

// Never back below a number of the prefix's own series the survey lists (files swept from the
// list, or numbered past one left on disk, leave the count behind).
TEST(Survey, NextAutomaticNumberIsPastEveryListedOne)
{
    // The next number is one more than the larger of two values: the highest number listed for the
    // prefix and the file count. In the first row 5 beats a count of 2 and gives 6. In the last,
    // the only name in the series carries 2, but four files are listed, so the result is 5. Case
    // is ignored, which is why "p1_0007.SDS" leads to 8.
    const struct {
        std::vector<std::string> files;
        const char* prefix;
        const char* next;
    } cases[] = {
        {{"P1_0001.sds", "P1_0005.sds"}, "P1_", "P1_0006.sds"},
        {{"P1_0001.sds", "p1_0007.SDS", "LINE_0001.sds"}, "P1_", "P1_0008.sds"},
        {{"P7_0001.sds", "P70009.sds"}, "P7", "P70010.sds"},   // a prefix ending in a digit
        // other series, and more files than numbers: the count decides
        {{"P1_0002.sds", "P1_X_0009.sds", "P1_0009.xtf", "a.sds"}, "P1_", "P1_0005.sds"},
    };
    for (const auto& c : cases) {
        CSurvey s;
        s.SetFilePrefix(c.prefix);
        for (const auto& f : c.files)
            s.AddFile(f);
        EXPECT_EQ(s.GetNextDataFileName(), c.next) << c.files.back();
    }
}

TEST(Survey, MakeUniqueFileNameTable)
{
    struct Case { std::vector<std::string> files; const char* typed; const char* expected; };
    // The typed stem is put in upper case, given an underscore unless it ends in one, and numbered
    // one past the last listed file of that stem; a number already taken is passed over. For
    // LINE_0004 followed by LINE_0003 the last gives 4, which is held, so the result is 5.
    // LINE_99999999 after LINE_100000000 likewise skips one and ends at 100000001.
    const Case cases[] = {
        {{}, "line.sds", "LINE_0001.sds"},
        {{}, "turn_.sds", "TURN_0001.sds"},
        {{"FILE0001.sds"}, "line.sds", "LINE_0001.sds"},
        {{"LINE_0001.sds", "LINE_0041.sds"}, "line.sds", "LINE_0042.sds"},
        // the newest matching file decides, not the highest number
        {{"LINE_0041.sds", "FILE0002.sds", "LINE_0007.sds", "FILE0003.sds"}, "line.sds", "LINE_0008.sds"},
        {{"LINE_9998.sds"}, "line.sds", "LINE_09999.sds"},
        {{"line_0003.SDS"}, "line.sds", "LINE_0004.sds"},   // that file's extension, lower-cased
        // a stem ending in an underscore gets no second one
        {{"TURN_0001.sds"}, "turn_.sds", "TURN_0002.sds"},
        // only the stem's own series counts: not "line2_..." nor "lineup_..."
        {{"LINE_0001.sds", "LINE2_0005.sds", "LINEUP_0003.sds"}, "line.sds", "LINE_0002.sds"},
        {{"LINE_0001.sds", "LINE_0002.sds", "LINE_10000.sds"}, "line.sds", "LINE_10001.sds"},
        // a name the survey holds is never given again
        {{"LINE_0004.sds", "LINE_0003.sds"}, "line.sds", "LINE_0005.sds"},
        // nor past 99,999,999
        {{"LINE_100000000.sds", "LINE_99999999.sds"}, "line.sds", "LINE_100000001.sds"},
        // past the highest number a series carries: a name that is refused, never one reused
        {{"LINE_999999999999999999.sds"}, "line.sds", "LINE_1000000000000000000.sds"},
        {{}, "noext", "NOEXT_0001"},
        // a stem with full stops in it is kept whole, the earlier names split alike
        {{}, "line.7.sds", "LINE.7_0001.sds"},
        {{"LINE.7_0001.sds"}, "line.7.sds", "LINE.7_0002.sds"},
        {{"LINE_0004.sds"}, "line.7.sds", "LINE.7_0001.sds"},
        {{"LINE.7_0001.sds"}, "line.sds", "LINE_0001.sds"},
        {{}, ".hidden.sds", ".HIDDEN_0001.sds"},
        {{".HIDDEN_0001.sds"}, ".hidden.sds", ".HIDDEN_0002.sds"},
        // no stem, no name (the prefix box cleared)
        {{"FILE0001.sds"}, ".sds", ""},
        {{"FILE0001.sds"}, "", ""},
    };
    for (const Case& c : cases) {
        CSurvey s;
        // The order of adding is part of each case, because the last matching file decides the
        // number.
        for (const auto& f : c.files)
            s.AddFile(f);
        EXPECT_EQ(s.MakeUniqueFileName(c.typed), c.expected) << c.typed << " after " << c.files.size() << " files";
    }
}

// A session continued later numbers typed names from the names the document lists.
TEST(Survey, DottedTypedNamesNumberOnAcrossASaveAndLoad)
{
    TempDir dir;
    CSurvey first;
    first.SetFolder(dir.path().string());
    first.SetName("S");
    // The automatic name is taken while the list is empty and becomes FILE0001.sds; the two typed
    // names then follow it as entries 1 and 2.
    first.AddFile(first.GetNextDataFileName());
    for (const char* typed : {"line.7.sds", ".hidden.sds"})
        first.AddFile(first.MakeUniqueFileName(typed));
    ASSERT_TRUE(first.Save());

    CSurvey continued;
    continued.SetFolder(dir.path().string());
    continued.SetName("S");
    // The new survey knows the earlier names from the document alone; no data files were created
    // in the folder.
    ASSERT_TRUE(continued.Load());
    ASSERT_EQ(continued.GetFileCount(), 3);
    EXPECT_EQ(continued.GetFile(1).GetFileName(), "LINE.7_0001.sds");
    EXPECT_EQ(continued.GetFile(2).GetFileName(), ".HIDDEN_0001.sds");
    EXPECT_EQ(continued.MakeUniqueFileName("line.7.sds"), "LINE.7_0002.sds");
    EXPECT_EQ(continued.MakeUniqueFileName(".hidden.sds"), ".HIDDEN_0002.sds");
    // The only FILE number listed is 1, but three files are listed, so the count decides and the
    // next number is 4.
    EXPECT_EQ(continued.GetNextDataFileName(), "FILE0004.sds");
}

TEST(Survey, DataFileNamesThatCannotBeMadeSayWhy)
{
    // One Cyrillic letter that takes two bytes in UTF-8, used to tell a limit in bytes from one in
    // characters.
    const std::string cyrillic = "\xD0\xBB";
    // The ending "_0001.sds" is 9 bytes, so 246 letters reach the limit of 255 bytes exactly and
    // 247 go past it. With 245 letters and the two-byte one the name has 255 characters but 256
    // bytes, and is refused. The U+FFFE row is written as two literals because the B after it is a
    // hex digit and would be read as part of the escape.
    struct {
        std::string name;
        const char* why;   // a word of the reason; null when the name can be made
    } cases[] = {
        {"LINE_0001.sds", nullptr},
        {cyrillic + "_0001.sds", nullptr},
        {std::string(246, 'a') + "_0001.sds", nullptr},   // 255 bytes
        {std::string(247, 'a') + "_0001.sds", "too long"},
        {std::string(245, 'x') + cyrillic + "_0001.sds", "too long"},   // 256 bytes
        {"A/B_0001.sds", "folder"},
        {"A..B_0001.sds", nullptr},   // no path: only "." and ".." are
        {"\xFF_0001.sds", "UTF-8"},
        {"\xD0_0001.sds", "UTF-8"},
        {"", "enter a file name"},
        // what FAT and exFAT disks and Windows shares cannot store
        {"A\tB_0001.sds", "control"},
        {"A\nB_0001.sds", "control"},
        {"A\x1F_0001.sds", "control"},
        {"A\x7F_0001.sds", "control"},
        {"A<B_0001.sds", "\"<\""},
        {"A>B_0001.sds", "\">\""},
        {"C:B_0001.sds", "\":\""},
        {"A\"B_0001.sds", "\"\"\""},
        {"A|B_0001.sds", "\"|\""},
        {"A?_0001.sds", "\"?\""},
        {"*_0001.sds", "\"*\""},
        {"A B'(1)&#%!;=+,[]{}~_0001.sds", nullptr},
        {"A\\B_0001.sds", "\"\\\""},
        {"A\xEF\xBF\xBE" "B_0001.sds", "U+FFFE"},
        {".HIDDEN_0001.sds", "full stop"},
        {"LINE_1000000000000000000.sds", "series"},
    };
    for (const auto& c : cases) {
        const std::string why = CSurvey::WhyNoDataFileNamed(c.name);
        // An empty reason means the name can be made. For the others only a telling word is looked
        // for, so the sentence around it can be reworded without changing the table.
        if (!c.why)
            EXPECT_EQ(why, "") << c.name;
        else
            EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

TEST(Survey, SaveWritesTheExactDocument)
{
    TempDir dir;
    // Larger than a signed 32-bit number can hold, so an id written as signed would come out
    // negative in the document.
    CSurvey s = SurveyWithID(4000000000ull);
    s.SetFolder(dir.path().string());
    s.SetName("Harbour.xvy");
    // Holds the characters that need escaping in element text, a quote that does not, and a line
    // break of two characters.
    s.SetDescription("Pier <east> & \"west\"\r\nsecond line");
    s.AddFile("FILE0001.sds");
    s.AddFile("FILE0002.sds");
    ASSERT_TRUE(s.Save());
    // The carriage return in the description is written as a character reference, because an XML
    // reader turns a plain CR LF into LF and the text would come back changed. The type names are
    // the shared defaults, so a test that leaves others behind makes this comparison fail.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n"
        "<project id=\"4000000000\" temporary=\"false\" version=\"1\">\r\n"
        "<MarkerFile>marker.xml</MarkerFile>\r\n"
        "<MarkerTypes>\r\n"
        "<type id=\"0\">High Priority</type>\r\n"
        "<type id=\"1\">Medium Priority</type>\r\n"
        "<type id=\"2\">Low Priority</type>\r\n"
        "<type id=\"3\">Clear</type>\r\n"
        "</MarkerTypes>\r\n"
        "<gain_elements_file>gain.elements</gain_elements_file>\r\n"
        "<layback_file>layback.xml</layback_file>\r\n"
        "<fileprefix>FILE</fileprefix>\r\n"
        "<description>Pier &lt;east&gt; &amp; \"west\"&#13;\nsecond line</description>\r\n"
        "<run>\r\n"
        "<file>\r\n<filename>FILE0001.sds</filename>\r\n<status>complete</status>\r\n</file>\r\n"
        "<file>\r\n<filename>FILE0002.sds</filename>\r\n<status>current</status>\r\n</file>\r\n"
        "</run>\r\n"
        "</project>\r\n";
    EXPECT_EQ(ReadFile(dir / "Harbour.xvy"), expected);
    EXPECT_EQ(fs::directory_iterator(dir.path())->path().filename(), "Harbour.xvy");  // nothing else left
}

TEST(Survey, EmptyValuesAreEmptyElementTags)
{
    TypeNameGuard guard;
    TempDir dir;
    CSurvey s = InFolder(dir);
    s.SetTemporary(true);
    s.SetDescription("");
    s.SetFilePrefix("");
    // Changes the shared table and not the survey; Save picks the names up from there.
    SetMarkerTypeName(2, "");
    SetMarkerTypeName(1, "Wreck's \"A\"");
    ASSERT_TRUE(s.Save());
    const std::string text = ReadFile(dir / "Harbour.xvy");
    EXPECT_NE(text.find("temporary=\"true\""), std::string::npos);
    // An empty name still gets its element, which keeps the id in the document and lets Load tell
    // an empty name from a missing one.
    EXPECT_NE(text.find("\r\n<type id=\"1\">Wreck's \"A\"</type>\r\n<type id=\"2\"/>\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n<fileprefix/>\r\n<description/>\r\n<run/>\r\n</project>\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Waypoint"), std::string::npos);  // the fifth type is not written

    // Without this the name would still be in the shared table, and the check after Load would
    // pass even if Load had not read it.
    SetMarkerTypeName(1, "changed");
    CSurvey back = InFolder(dir);
    ASSERT_TRUE(back.Load());
    EXPECT_TRUE(back.IsTemporary());
    // An empty element is a value of its own. A missing description would load as "empty" and a
    // missing prefix as "FILE".
    EXPECT_EQ(back.GetDescription(), "");
    EXPECT_EQ(back.GetFilePrefix(), "");
    EXPECT_EQ(back.GetFileCount(), 0);
    EXPECT_EQ(GetMarkerTypeName(1), "Wreck's \"A\"");
    EXPECT_EQ(GetMarkerTypeName(2), "");
}

TEST(Survey, SaveLoadSaveRoundTripsEveryField)
{
    TempDir dir;
    // The largest id, with every bit set, which has to come back without turning negative or being
    // cut.
    CSurvey s = SurveyWithID(0xFFFFFFFFull);
    s.SetFolder(dir.path().string());
    s.SetName("Harbour");
    s.SetTemporary(true);
    // The text is UTF-8 in memory. The double space, the tab and the trailing space are there
    // because a reader that trims or joins white space would lose them.
    s.SetDescription("Caf\xC3\xA9 pier  \ttabs and 'quotes' kept ");
    s.SetFilePrefix("LINE");
    for (const char* f : {"LINE0001.sds", "LINE_0002.sds", "A&B.sds"})
        s.AddFile(f);
    ASSERT_TRUE(s.Save());
    const std::string first = ReadFile(dir / "Harbour.xvy");
    // The accented letter is the two bytes C3 A9 in memory and the single Latin-1 byte E9 in the
    // document.
    EXPECT_NE(first.find("<description>Caf\xE9 pier"), std::string::npos);  // 8-bit text on disk

    CSurvey back = InFolder(dir);
    // Set before loading, to show that Load replaces the contents and leaves the open flag alone,
    // as Assign does.
    back.SetOpen();
    ASSERT_TRUE(back.Load());
    EXPECT_TRUE(back.IsOpen());
    EXPECT_EQ(back.GetID(), 0xFFFFFFFFu);
    EXPECT_TRUE(back.IsTemporary());
    EXPECT_EQ(back.GetVersion(), 1);
    EXPECT_EQ(back.GetDescription(), s.GetDescription());
    EXPECT_EQ(back.GetFilePrefix(), "LINE");
    EXPECT_EQ(back.GetMarkerFile(), "marker.xml");
    EXPECT_EQ(back.GetLaybackFile(), "layback.xml");
    EXPECT_EQ(back.GetGainElementsFile(), "gain.elements");
    ASSERT_EQ(back.GetFileCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.GetFile(i).GetFileName(), s.GetFile(i).GetFileName());
        EXPECT_EQ(back.GetFile(i).GetStatus(), s.GetFile(i).GetStatus());
    }
    ASSERT_TRUE(back.Save());
    // Comparing the second document byte for byte also covers parts the checks above do not ask
    // about, such as the order of elements and the escaping.
    EXPECT_EQ(ReadFile(dir / "Harbour.xvy"), first);
}

// Texts typed in any script come back exactly; the document stays 8-bit ISO-8859-1, with a
// character reference for every character Latin-1 cannot hold.
TEST(Survey, TextsBeyondLatin1ComeBackExactly)
{
    TypeNameGuard guard;
    // Each row pairs the UTF-8 text with its form on disk. The bytes D0 BB are U+043B, written as
    // &#1083;. The emoji becomes the one reference &#128512; and not two for a surrogate pair. In
    // the last row the typed "&#1;" has its ampersand escaped, so it comes back as those four
    // characters and not as a control character.
    struct Case {
        const char* what;
        std::string text, onDisk;
    } cases[] = {
        {"Cyrillic", "\xD0\xBB\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F", "&#1083;&#1080;&#1085;&#1080;&#1103;"},
        {"CJK", "\xE6\xB8\xAC\xE7\xB7\x9A", "&#28204;&#32218;"},
        {"emoji beyond the BMP", "wreck \xF0\x9F\x98\x80", "wreck &#128512;"},
        {"Latin-1", "caf\xC3\xA9", "caf\xE9"},
        {"markup", "a<b&c>d\"e'f", "a&lt;b&amp;c&gt;d\"e'f"},
        {"mixed", "\xC3\xA9\xD0\xBB&#1;", "\xE9&#1083;&amp;#1;"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        CSurvey s = InFolder(dir);
        s.SetDescription(c.text);
        s.SetFilePrefix(c.text);
        SetMarkerTypeName(0, c.text);
        // The survey only lists names here and opens no data file, so even the markup row, whose
        // "<" WhyNoDataFileNamed refuses, can go through the document.
        s.AddFile(c.text + "_0001.sds");
        s.AddFile(c.text + ".sds");
        ASSERT_TRUE(s.Save()) << c.what;
        const std::string bytes = ReadFile(dir / "Harbour.xvy");
        // Searching backwards from position 0 can match only at the very start, so the result is 0
        // just when the document begins with this line.
        EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n", 0), 0u) << c.what;
        for (const std::string& line : {"<description>" + c.onDisk + "</description>", "<fileprefix>" + c.onDisk + "</fileprefix>",
                                        "<type id=\"0\">" + c.onDisk + "</type>",
                                        "<filename>" + c.onDisk + "_0001.sds</filename>",
                                        "<filename>" + c.onDisk + ".sds</filename>"})
            EXPECT_NE(bytes.find(line + "\r\n"), std::string::npos) << c.what << ": " << line << "\n" << bytes;

        // The bytes as written, and the same document as UTF-16LE text.
        for (const std::string& form : {bytes, Utf16Le(bytes)}) {
            // Writing over the saved document lets the same folder and name serve both forms. The
            // bytes are Latin-1, which is what Utf16Le needs.
            WriteFile(dir / "Harbour.xvy", form);
            // Spoils the shared name before each Load, so that the right text afterwards can only
            // have come from the document.
            SetMarkerTypeName(0, "other");
            CSurvey back = InFolder(dir);
            ASSERT_TRUE(back.Load()) << c.what;
            EXPECT_EQ(back.GetDescription(), c.text) << c.what;
            EXPECT_EQ(back.GetFilePrefix(), c.text) << c.what;
            EXPECT_EQ(GetMarkerTypeName(0), c.text) << c.what;
            ASSERT_EQ(back.GetFileCount(), 2) << c.what;
            EXPECT_EQ(back.GetFile(0).GetFileName(), c.text + "_0001.sds") << c.what;
            EXPECT_EQ(back.GetFile(1).GetFileName(), c.text + ".sds") << c.what;
            ASSERT_TRUE(back.Save()) << c.what;
            // Also after reading the UTF-16 form, Save goes back to the 8-bit document with the
            // same references.
            EXPECT_EQ(ReadFile(dir / "Harbour.xvy"), bytes) << c.what;
        }
    }
}

TEST(Survey, LoadReadsTheDocumentVariations)
{
    TypeNameGuard guard;
    // Id 9 is outside the known types and must be passed over without harm to the entries around
    // it. Ids 1 and 2 are left out on purpose, to show that types not listed keep their names.
    const std::string types = "<MarkerTypes>\r\n<type id=\"0\">Urgent</type>\r\n<type id=\"9\">ignored</type>\r\n"
                              "<type id=\"3\"><![CDATA[<clear> & done]]></type>\r\n</MarkerTypes>\r\n";
    // Two run elements with another element between them, and entries with the status first, with
    // none, and with a word not known here.
    const std::string files = "<run>\r\n<file><filename>A.sds</filename><status>complete</status></file>\r\n</run>\r\n"
                              "<other/>\r\n"
                              "<run>\r\n<file><status>current</status><filename>B.sds</filename></file>\r\n"
                              "<file><filename>C.sds</filename></file>\r\n"
                              "<file><filename>D.sds</filename><status>Complete</status></file>\r\n</run>\r\n";
    // The rows below fill the fields by position, so a field added or moved here has to be changed
    // in each row too.
    struct Case {
        const char* what;
        std::string text;
        std::string description, prefix, marker;
        std::uint32_t id;
        int version;
        bool temporary;
        int files;
    };
    const std::string full = "<MarkerFile>m.xml</MarkerFile>\r\n" + types +
                             "<gain_elements_file>g</gain_elements_file>\r\n<layback_file>l.xml</layback_file>\r\n"
                             "<fileprefix>P</fileprefix>\r\n<description>a &lt;b&gt; &#233; &apos;c&apos;</description>\r\n" +
                             files;
    // Elements are looked for in their written order, and one that stands before an element
    // already found is not seen: a prefix ahead of MarkerFile falls back to "FILE", and a run
    // ahead of the description gives 0 files. An element that is missing does not stop the later
    // ones from being found. An id of "-1" wraps to 0xFFFFFFFF.
    const Case cases[] = {
        {"8-bit", Document(full, "id=\"42\" temporary=\"true\" version=\"3\""), "a <b> \xC3\xA9 'c'", "P", "m.xml", 42, 3, true, 4},
        {"UTF-16LE", Utf16Le(Document(full, "id=\"42\" temporary=\"true\" version=\"3\"")), "a <b> \xC3\xA9 'c'", "P", "m.xml", 42, 3, true, 4},
        // no attributes, no children: every reading default
        {"bare project", "<project/>", "empty", "FILE", "marker.xml", 0, 0, false, 0},
        // fileprefix before MarkerFile is not seen; TRUE is not "true"
        {"out of order", Document("<fileprefix>P</fileprefix>\r\n<MarkerFile>m.xml</MarkerFile>\r\n<description/>\r\n",
                                  "id=\"5\" temporary=\"TRUE\""), "", "FILE", "m.xml", 5, 0, false, 0},
        // a run before the description is not seen
        {"early run", Document(files + "<description>d</description>\r\n"), "d", "FILE", "marker.xml", 7, 1, false, 0},
        {"CDATA description", Document("<description><![CDATA[<raw> &amp;]]></description>\r\n"), "<raw> &amp;", "FILE", "marker.xml", 7, 1, false, 0},
        {"spaces kept", Document("<description>  </description>\r\n"), "  ", "FILE", "marker.xml", 7, 1, false, 0},
        {"child elements", Document("<description><b>x</b></description>\r\n"), "", "FILE", "marker.xml", 7, 1, false, 0},
        {"signed id", Document("", "id=\"-1\""), "empty", "FILE", "marker.xml", 0xFFFFFFFFu, 0, false, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir / "S.xvy", c.text);
        CSurvey s = InFolder(dir, "S");
        ASSERT_TRUE(s.Load()) << c.what;
        EXPECT_EQ(s.GetDescription(), c.description) << c.what;
        EXPECT_EQ(s.GetFilePrefix(), c.prefix) << c.what;
        EXPECT_EQ(s.GetMarkerFile(), c.marker) << c.what;
        EXPECT_EQ(s.GetID(), c.id) << c.what;
        EXPECT_EQ(s.GetVersion(), c.version) << c.what;
        EXPECT_EQ(s.IsTemporary(), c.temporary) << c.what;
        EXPECT_EQ(s.GetFileCount(), c.files) << c.what;
        // Folder and name come from the caller and not from the document, so loading must leave
        // both as they were set.
        EXPECT_EQ(s.GetFolder(), dir.path().string() + "/") << c.what;
        EXPECT_EQ(s.GetName(), "S") << c.what;
    }

    // The full document's details: type names, entries of both runs joined, status rules.
    TempDir dir;
    WriteFile(dir / "S.xvy", Document(full));
    CSurvey s = InFolder(dir, "S");
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(GetMarkerTypeName(0), "Urgent");
    EXPECT_EQ(GetMarkerTypeName(3), "<clear> & done");
    // The document has no type 1, so this name must still be the default after several loads.
    EXPECT_EQ(GetMarkerTypeName(1), "Medium Priority");
    EXPECT_EQ(s.GetGainElementsFile(), "g");
    EXPECT_EQ(s.GetLaybackFile(), "l.xml");
    // A status ahead of the file name is still the file's; none stays none, a word not known
    // here reads as complete.
    const std::pair<const char*, int> entries[] = {{"A.sds", 2}, {"B.sds", 1}, {"C.sds", 0}, {"D.sds", 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.GetFile(i).GetFileName(), entries[i].first);
        EXPECT_EQ(s.GetFile(i).GetStatus(), entries[i].second) << i;
    }
}

TEST(Survey, LoadRefusesWhatIsNotASurveyDocumentAndSaysWhy)
{
    // A saved document cut inside a file entry, as a full disk or a copy broken off leaves it.
    std::string whole;
    {
        TempDir dir;
        CSurvey s = InFolder(dir, "S");
        // One entry is needed so that the saved text has a file name and a closing run tag to cut
        // at.
        s.AddFile("FILE0001.sds");
        ASSERT_TRUE(s.Save());
        whole = ReadFile(dir / "S.xvy");
    }
    const char* const kCut = "cut short: its text ends part-way through the document";
    // The second cut keeps four letters of the name and ends in "<filename>FILE"; the third ends
    // between whole tags, where only the missing end tags show that something is lost. In the
    // mismatch row "</project>" starts at offset 14 and its name at 16, the offset reported. The
    // binary row gives its length, 14, because a plain literal would end at the zero byte inside
    // it. The odd UTF-16 row has half a character after its byte order mark.
    const struct {
        const char* what;
        std::string text;
        const char* why;
    } cases[] = {
        {"empty", "", "no XML element in it"},
        {"no element", "<?xml version=\"1.0\"?>\r\n", "no XML element in it"},
        {"cut in a description", "<project id=\"1\"><description>open", kCut},
        {"cut in a tag", whole.substr(0, whole.find("FILE0001") + 4), kCut},
        {"cut after a tag", whole.substr(0, whole.find("</run>")), kCut},
        {"tags that do not match", "<project><run></project>\r\n",
         "not well-formed XML (Start-end tags mismatch at offset 16)"},
        {"other root", "<MarkerList id=\"1\"/>",
         "not a survey document (its first element is \"MarkerList\", not \"project\")"},
        {"binary", std::string("\x01\x02\xFF\x00<project/>", 14), "no XML element in it"},
        {"odd UTF-16", "\xFF\xFE<", "no XML element in it"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "S.xvy", c.text);
        CSurvey s = InFolder(dir, "S");
        s.AddFile("keep.sds");
        EXPECT_FALSE(s.Load()) << c.what;
        EXPECT_EQ(s.GetLoadError(), c.why) << c.what;
    }
    TempDir dir;
    CSurvey missing = InFolder(dir, "absent");
    EXPECT_FALSE(missing.Load());
    // This is the system's own wording for a file that does not exist.
    EXPECT_EQ(missing.GetLoadError(), "No such file or directory");
    // The path exists but is a folder, which has to give a different reason from a missing
    // document.
    fs::create_directory(dir / "folder.xvy");
    CSurvey folder = InFolder(dir, "folder");
    EXPECT_FALSE(folder.Load());
    EXPECT_EQ(folder.GetLoadError(), "not a regular file");
    WriteFile(dir / "large.xvy", whole);
    // One byte over 64 MB (67,108,864 bytes), so the limit itself is still allowed.
    fs::resize_file(dir / "large.xvy", (64u << 20) + 1);   // sparse
    CSurvey large = InFolder(dir, "large");
    EXPECT_FALSE(large.Load());
    EXPECT_EQ(large.GetLoadError(), "larger than 64 MB");
    // A success clears the reason.
    WriteFile(dir / "large.xvy", whole);
    EXPECT_TRUE(large.Load());
    EXPECT_EQ(large.GetLoadError(), "");
}

// Data file entries where the list has no place for them are named, never read, and keep the
// document from being rewritten, which would drop them.
TEST(Survey, EntriesTheListCannotPlaceKeepTheDocumentAsItIs)
{
    const std::string a = "<file>\r\n<filename>A.sds</filename>\r\n<status>complete</status>\r\n</file>\r\n";
    const struct {
        const char* what;
        std::string children;
        // The first list holds the entries that reach the file list, the second the names of those
        // that do not, in document order. An entry with no name still counts and appears as an
        // empty text, so the document is not taken for one understood whole.
        std::vector<std::string> read, unplaced;
    } cases[] = {
        {"a run inside a run", "<run>\r\n" + a + "<run><file><filename>B.sds</filename></file></run>\r\n</run>\r\n",
         {"A.sds"}, {"B.sds"}},
        {"a file outside a run", "<run>\r\n" + a + "</run>\r\n<file><filename>C.sds</filename></file>\r\n", {"A.sds"},
         {"C.sds"}},
        {"a run ahead of the description", "<run>\r\n" + a + "</run>\r\n<description>d</description>\r\n", {},
         {"A.sds"}},
        {"a second name in an entry", "<run><file><filename>A.sds</filename><filename>F.sds</filename></file></run>",
         {"A.sds"}, {"F.sds"}},
        {"a name outside an entry", "<run>\r\n" + a + "<filename>G.sds</filename>\r\n</run>\r\n", {"A.sds"}, {"G.sds"}},
        {"a nested entry without a name", "<run><run><file><status>complete</status></file></run></run>", {}, {""}},
        {"deep and many", "<run>\r\n" + a + "</run>\r\n<x><y><run><file><filename>H.sds</filename></file>"
                          "<file><filename>I.sds</filename></file></run></y></x>\r\n",
         {"A.sds"}, {"H.sds", "I.sds"}},
    };
    for (const auto& c : cases) {
        // The checks below do not name their case, so the trace adds it to each failure message.
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string text = Document(c.children);
        WriteFile(dir / "S.xvy", text);
        CSurvey s = InFolder(dir, "S");
        ASSERT_TRUE(s.Load());
        std::vector<std::string> read;
        for (int i = 0; i < s.GetFileCount(); ++i)
            read.push_back(s.GetFile(i).GetFileName());
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(s.GetUnplacedFileNames(), c.unplaced);
        EXPECT_FALSE(s.IsUnderstoodWhole());
        // The survey is changed first, so that a refused save can only come from the entries
        // without a place and not from there being nothing to write.
        s.SetDescription("changed");
        s.AddFile("FILE0009.sds");
        EXPECT_FALSE(s.SaveIfChanged());
        EXPECT_FALSE(s.Save());
        // The document must be the same to the byte, which also rules out a save that wrote first
        // and reported failure afterwards.
        EXPECT_EQ(ReadFile(dir / "S.xvy"), text);
    }
    // The opposite case: a run after the description is in its proper place, so nothing is left
    // over and the survey counts as understood whole.
    TempDir dir;
    WriteFile(dir / "S.xvy", Document("<description>d</description>\r\n<run>\r\n" + a + "</run>\r\n"));
    CSurvey whole = InFolder(dir, "S");
    ASSERT_TRUE(whole.Load());
    EXPECT_TRUE(whole.IsUnderstoodWhole());
    EXPECT_TRUE(whole.GetUnplacedFileNames().empty());
}

// A file listed again is read once, where it is first listed, and stays listed; numbered
// files whose numbers go down are found in pairs.
TEST(Survey, RepeatedEntriesAndEntriesOutOfOrder)
{
    TempDir dir;
    CSurvey s = InFolder(dir, "S");
    // Entries 3 and 8 repeat entries 1 and 6. The names in lower case belong to the same series as
    // those in upper case, and the Cyrillic pair shows that this holds beyond ASCII letters.
    for (const char* name : {"FILE0001.sds", "FILE0003.sds", "FILE0002.sds", "FILE0003.sds", "LINE_0002.sds",
                             "line_0001.sds", "notes.sds", "FILE0004.sds", "notes.sds", "FILE9999.sds", "FILE10000.sds",
                             "ЛИНИЯ_0002.sds", "линия_0001.sds"})
        s.AddFile(name);
    ASSERT_TRUE(s.Save());
    CSurvey back = InFolder(dir, "S");
    ASSERT_TRUE(back.Load());
    ASSERT_EQ(back.GetFileCount(), 13);
    for (int i = 0; i < back.GetFileCount(); ++i) {
        const bool repeat = i == 3 || i == 8;
        EXPECT_EQ(back.GetFile(i).RepeatsEarlierEntry(), repeat) << i;
        // A repeated entry has no path, so going through the paths gives each data file once.
        EXPECT_EQ(back.GetDataFilePath(i).empty(), repeat) << i;
    }
    // Numbers are compared within a series and as numbers: 3 then 2 is a pair, while 9999 then
    // 10000 is not, although it would be when compared as text. The repeated FILE0003 at entry 3
    // is left out, so it makes no pair of its own.
    EXPECT_EQ(back.FindEntriesOutOfOrder(), (std::vector<std::pair<int, int>>{{1, 2}, {4, 5}, {11, 12}}));
    // Written back with every entry.
    back.SetDescription("changed");
    ASSERT_TRUE(back.Save());
    CSurvey again = InFolder(dir, "S");
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.GetFileCount(), 13);
    EXPECT_EQ(again.GetFile(3).GetFileName(), "FILE0003.sds");
}

TEST(Survey, NamesFromTheDocumentStayInsideTheFolder)
{
    TempDir outside;
    TempDir dir;
    // An absolute path to a file that exists, so that opening or writing it by mistake would have
    // an effect this test can see.
    const std::string evil = (outside / "victim.sds").string();
    WriteFile(outside / "victim.sds", "precious");
    const std::string text = Document(
        "<MarkerFile>../marker.xml</MarkerFile>\r\n<layback_file>" + (outside / "l.xml").string() + "</layback_file>\r\n"
        "<fileprefix>../../x</fileprefix>\r\n<description>d</description>\r\n"
        "<run>\r\n<file>\r\n<filename>" + evil + "</filename>\r\n<status>complete</status>\r\n</file>\r\n"
        "<file>\r\n<filename>..</filename>\r\n<status>complete</status>\r\n</file>\r\n"
        "<file>\r\n<filename>ok.sds</filename>\r\n<status>current</status>\r\n</file>\r\n</run>\r\n");
    WriteFile(dir / "S.xvy", text);
    CSurvey s = InFolder(dir, "S");
    ASSERT_TRUE(s.Load());
    // Marker and layback names that lead out of the folder are replaced by the defaults.
    EXPECT_EQ(s.GetMarkerFile(), "marker.xml");
    EXPECT_EQ(s.GetLaybackFile(), "layback.xml");
    // The document's prefix is kept as it is; no file is named with it.
    EXPECT_EQ(s.GetFilePrefix(), "../../x");
    // A prefix that cannot be part of a file name is passed over for new files. With three entries
    // listed, the next automatic name is then FILE0004.sds.
    EXPECT_EQ(s.GetNewFilePrefix(), "FILE");
    EXPECT_EQ(s.GetNextDataFileName(), "FILE0004.sds");
    ASSERT_EQ(s.GetFileCount(), 3);
    EXPECT_EQ(s.GetFile(0).GetFileName(), evil);  // kept as it stands ...
    EXPECT_EQ(s.GetDataFilePath(0), "");           // ... but never opened
    EXPECT_EQ(s.GetDataFilePath(1), "");
    EXPECT_EQ(s.GetDataFilePath(2), (dir / "ok.sds").string());
    // Index 3 is one past the end and gives an empty path, the same answer as for a name that may
    // not be opened.
    EXPECT_EQ(s.GetDataFilePath(3), "");

    // Entries that may not be opened still have their place in the list, so the document can be
    // saved, and the load after it shows their names unchanged.
    ASSERT_TRUE(s.Save());
    CSurvey again = InFolder(dir, "S");
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetFile(0).GetFileName(), evil);
    EXPECT_EQ(ReadFile(outside / "victim.sds"), "precious");
    EXPECT_FALSE(fs::exists(outside / "l.xml"));
}

using testsupport::FileSizeLimit;

TEST(Survey, FailedSaveLeavesTheOldDocument)
{
    TempDir dir;
    CSurvey s = InFolder(dir);
    s.AddFile("FILE0001.sds");
    ASSERT_TRUE(s.Save());
    const std::string before = ReadFile(dir / "Harbour.xvy");
    s.AddFile("FILE0002.sds");
    {
        // Half the size of the old document makes the write fail part-way, as a full disk would.
        // The braces end the limit before the later saves, which must succeed.
        FileSizeLimit full(before.size() / 2);
        EXPECT_FALSE(s.Save());
    }
    EXPECT_EQ(ReadFile(dir / "Harbour.xvy"), before);
    // A count of one means the document alone is there, with no partly written file beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A copy is sent to the missing folder so that the first survey keeps its own folder for the
    // save below.
    CSurvey nowhere = s;
    nowhere.SetFolder((dir / "no such folder").string());
    EXPECT_FALSE(nowhere.Save());
    EXPECT_TRUE(s.Save());  // the survey kept its change
    EXPECT_NE(ReadFile(dir / "Harbour.xvy").find("FILE0002.sds"), std::string::npos);
}

// What an export may not replace, named: every file of the survey and the temporaries of those
// it rewrites, however the path is written; any other file is none of its own.
TEST(Survey, TellsWhichFilesAreItsOwn)
{
    testsupport::TempDir dir;
    CSurvey s;
    s.SetFolder(dir.path().string());
    s.SetName("S");
    s.AddFile("FILE0001.sds");
    ASSERT_TRUE(s.Save());
    const fs::path folder = dir.path();
    // Of the files named here only the document is on disk so far, so the answer comes from the
    // path and not from the file being there. A temporary is known by the full name of the file it
    // stands for, with a suffix ending in ".tmp", or with a leading full stop and an ending in
    // ".part". The same name in another folder does not count.
    const struct {
        fs::path path;
        const char* what;
    } cases[] = {
        {folder / "S.xvy", "the survey's document"},
        {folder / "." / "S.xvy", "the survey's document"},
        {folder / "FILE0001.sds", "a data file of the survey"},
        {folder / "marker.xml", "the survey's marker file"},
        {folder / "layback.xml", "the survey's layback file"},
        {folder / "gain.elements", "the survey's gain file"},
        {folder / "S.plan.geojson", "the survey's plan"},
        {folder / "S.lines.xml", "the survey's line events"},
        {folder / "contacts.xml", "the survey's contact decisions"},
        {folder / "S.lines.xml.4242.1.9f.tmp", "a temporary file of the survey's line events"},
        {folder / ".S.plan.geojson.0a1b2c3d-4242-00000000-1.part", "a temporary file of the survey's plan"},
        {folder / "S.geojson", ""},
        {folder / "S.plan.kml", ""},
        {folder / "sub" / "S.plan.geojson", ""},
    };
    fs::create_directory(folder / "sub");
    for (const auto& c : cases)
        EXPECT_EQ(s.WhatOwnFile(c.path.string(), false), c.what) << c.path;
    // The second argument changes only the wording, from "the survey's" to "the open survey's".
    EXPECT_EQ(s.WhatOwnFile((folder / "S.plan.geojson").string(), true), "the open survey's plan");

    // Found from the folder alone, the document not read.
    EXPECT_EQ(CSurvey::WhatSurveyFileIn((folder / "S.lines.xml").string()), "survey S's line events");
    EXPECT_EQ(CSurvey::WhatSurveyFileIn((folder / "S.csv").string()), "");
    // A link to one of them is that file.
    fs::create_symlink(folder / "S.plan.geojson", folder / "sub" / "link.geojson");
    // The plan has to exist now, so that the link leads to a real file when it is followed.
    testsupport::WriteFile(folder / "S.plan.geojson", "{}");
    EXPECT_EQ(s.WhatOwnFile((folder / "sub" / "link.geojson").string(), false), "the survey's plan");
}
