// Surveys whose documents another tool wrote, listing data files under names this program
// does not write as they are, or under names that are paths on another system: they play
// whole, and no document this program writes names a listed file otherwise.
#include "RecordingFixture.h"

#include "platform/Format.h"

#include <algorithm>

using namespace rectest;
using namespace sdsbuild;
namespace fs = std::filesystem;

namespace {

// A data file's packets: a SYNC and two depth readings, stamped from t0.
std::vector<Bytes> Packets(std::uint32_t t0)
{
    return {Sync(t0, 1700000000 + t0 / 1000), Fat(t0 + 10, 1, 1.f, 0.f), Fat(t0 + 20, 1, 2.f, 0.f)};
}

void WriteData(const fs::path& file, const std::vector<Bytes>& packets)
{
    const Bytes all = Join(packets);
    testsupport::WriteFile(file, std::string(all.begin(), all.end()));
}

std::vector<Bytes> Concat(std::vector<Bytes> a, const std::vector<Bytes>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::string> ListedNames(const fs::path& folder)
{
    CSurvey survey;
    survey.SetFolder(folder.string());
    survey.SetName("S");
    std::vector<std::string> names;
    if (!survey.Load())
        return {"(not loaded)"};
    for (int i = 0; i < survey.GetFileCount(); ++i)
        names.push_back(survey.GetFile(i).GetFileName());
    return names;
}

std::size_t FilesIn(const fs::path& folder)
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Plays the survey back whole; every packet indexed, in order.
std::vector<Bytes> PlayBack(CDataManager& dm, const fs::path& folder, std::size_t packets)
{
    if (!dm.OpenSurvey((folder / "S.xvy").string(), SurveyUse::Playback)) {
        ADD_FAILURE() << "not opened";
        return {};
    }
    EXPECT_TRUE(WaitIndexed(dm, static_cast<int>(packets)));
    EXPECT_TRUE(testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp(); }));
    std::vector<Bytes> read = ReadBack(dm);
    dm.Close();
    return read;
}

} // namespace

// Each survey lists the foreign name (with data), an empty file the opening's sweep would
// clear away, and a file of the survey's own naming. Then: playback, a description edit, a
// Continue, playback again.
TEST(ListedNames, ForeignNamesPlayAndNoDocumentNamesThemOtherwise)
{
    const struct Case {
        const char* what;
        const char* encoding;   // as the other tool declared it
        std::string listed;     // as the document holds it
        std::string name;       // the file's name on disk
        const char* why;        // why this program writes no document for it; empty when it does
    } cases[] = {
        {"a control character as a reference", "ISO-8859-1", "A&#1;.sds", "A\x01.sds",
         "the data file \"A<U+0001>.sds\" has a name that no survey document this program writes can carry as it "
         "is (it holds the control character U+0001)"},
        {"U+FFFE as UTF-8 bytes", "UTF-8", "A\xEF\xBF\xBE.sds", "A\xEF\xBF\xBE.sds",
         "the data file \"A<U+FFFE>.sds\" has a name that no survey document this program writes can carry as it "
         "is (it holds the character U+FFFE)"},
        {"U+FFFF as a reference", "UTF-8", "A&#xFFFF;.sds", "A\xEF\xBF\xBF.sds",
         "the data file \"A<U+FFFF>.sds\" has a name that no survey document this program writes can carry as it "
         "is (it holds the character U+FFFF)"},
        {"a drive-like prefix", "ISO-8859-1", "P:Q.sds", "P:Q.sds", ""},
        {"a backslash", "UTF-8", "SUB\\LINE_0001.sds", "SUB\\LINE_0001.sds", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string document =
            platform::Format("<?xml version=\"1.0\" encoding=\"%s\"?>\n"
                             "<project id=\"7\" temporary=\"false\" version=\"1\">\n"
                             "  <fileprefix>FILE</fileprefix>\n"
                             "  <description>from the survey tool</description>\n"
                             "  <run>\n"
                             "    <file><filename>%s</filename><status>complete</status></file>\n"
                             "    <file><filename>FILE0002.sds</filename><status>complete</status></file>\n"
                             "    <file><filename>FILE0003.sds</filename><status>complete</status></file>\n"
                             "  </run>\n"
                             "</project>\n",
                             c.encoding, c.listed.c_str());
        testsupport::WriteFile(dir / "S.xvy", document);
        WriteData(dir / c.name, Packets(1000));
        testsupport::WriteFile(dir / "FILE0002.sds", "");
        WriteData(dir / "FILE0003.sds", Packets(5000));
        const std::vector<Bytes> recorded = Concat(Packets(1000), Packets(5000));
        const bool written = std::string(c.why).empty();
        // Only a document this program may write drops the empty file.
        const std::vector<std::string> names =
            written ? std::vector<std::string>{c.name, "FILE0003.sds"}
                    : std::vector<std::string>{c.name, "FILE0002.sds", "FILE0003.sds"};
        testsupport::Dialogs().Clear();

        // Playback, with the opening's sweep.
        CDataManager dm;
        ASSERT_TRUE(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Playback));
        ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(recorded.size())));
        EXPECT_EQ(ReadBack(dm), recorded);
        EXPECT_TRUE(testsupport::Dialogs().messages.empty());
        if (!written) {
            EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);
        }
        EXPECT_EQ(ListedNames(dir.path()), names);

        // A description edit.
        EXPECT_EQ(dm.SetSurveyDescription("edited"), written);
        dm.Close();
        if (!written) {
            EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);
        }
        EXPECT_EQ(ListedNames(dir.path()), names);

        // Continue: refused with the reason, or recorded beside the listed files.
        const std::size_t filesBefore = FilesIn(dir.path());
        EXPECT_EQ(dm.OpenSurvey((dir / "S.xvy").string(), SurveyUse::Continue), written);
        std::vector<Bytes> all = recorded;
        if (written) {
            const std::vector<Bytes> dayTwo = Packets(9000);
            for (const Bytes& p : dayTwo)
                EXPECT_EQ(Add(dm, p), 1);
            all = Concat(all, dayTwo);
            EXPECT_TRUE(WaitIndexed(dm, static_cast<int>(all.size())));
            dm.Close();
            const std::vector<std::string> listed = ListedNames(dir.path());
            ASSERT_EQ(listed.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 2), names);
        } else {
            ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
            EXPECT_EQ(testsupport::Dialogs().messages[0].text,
                      platform::Format("The survey \"S\" cannot be continued: %s.\n\nIt can still be opened for "
                                       "playback (File > Open).",
                                       c.why));
            EXPECT_FALSE(dm.IsRecording());
            EXPECT_EQ(FilesIn(dir.path()), filesBefore);
            EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);
        }

        // Every packet of every listed file plays.
        EXPECT_EQ(PlayBack(dm, dir.path(), all.size()), all);
        if (!written) {
            EXPECT_EQ(testsupport::ReadFile(dir / "S.xvy"), document);
        }
    }
}

// The recorder itself refuses to begin on such a survey, whoever hands it one, and says why.
TEST(ListedNames, TheRecorderBeginsNoSurveyThatWouldNameAFileOtherwise)
{
    testsupport::TempDir dir;
    CSurvey survey = SurveyRecord(dir.path());
    survey.AddFile("A\xEF\xBF\xBF.sds");
    testsupport::Dialogs().Clear();
    CDataManager dm;
    EXPECT_FALSE(dm.NewSurvey(survey));
    EXPECT_FALSE(dm.IsRecording());
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text,
              "The survey \"S1\" cannot be recorded: the data file \"A<U+FFFF>.sds\" has a name that no survey "
              "document this program writes can carry as it is (it holds the character U+FFFF).\n\nNothing is "
              "recorded.");
    EXPECT_EQ(FilesIn(dir.path()), 0u);
}
