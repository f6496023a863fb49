// The names the recorder makes files and folders under: one table of names through the New
// Survey and File Control windows' checks and the recorder's own refusal, and every name taken
// recorded, closed, opened again and played back whole.
#include "SurveyDataManagerFixture.h"

#include "app/kit/MessageArgs.h"
#include "platform/Format.h"
#include "recording/DataFileName.h"
#include "recording/FileControlDlg.h"
#include "recording/NewSurveyDlg.h"
#include "res/Resource.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

using namespace rectest;
using testsupport::Dialogs;
namespace fs = std::filesystem;

namespace {

struct NameCase {
    std::string text;
    // A word of the reason when the text is refused as a survey name, as a data file prefix
    // and as a name typed for a file started by hand; null when it is taken.
    const char* asSurvey;
    const char* asPrefix;
    const char* asTyped;
};

const std::string kCyrillic = "\xD0\x9B\xD0\xB8\xD0\xBD\xD0\xB8\xD1\x8F";   // Линия
const std::string kCjk = "\xE6\xB8\xAC\xE7\xB7\x9A";                        // 測線
const std::string kShip = "\xF0\x9F\x9A\xA2";                                 // a ship emoji

const std::vector<NameCase>& Names()
{
    static const std::vector<NameCase> names = {
        // what the survey document would not carry as it is
        {"P\x01Q", "control", "control", "control"},
        {"P\x1BQ", "control", "control", "control"},
        {"P\tQ", "control", "control", "control"},
        {"P\xC2\x85Q", "control", "control", "control"},   // U+0085, a control of its own
        {"P\xEF\xBF\xBEQ", "U+FFFE", "U+FFFE", "U+FFFE"},
        {"P\xEF\xBF\xBFQ", "U+FFFF", "U+FFFF", "U+FFFF"},
        {"P\xFFQ", "UTF-8", "UTF-8", "UTF-8"},
        // what FAT and exFAT disks cannot store
        {"P<Q", "\"<\"", "\"<\"", "\"<\""},
        {"P>Q", "\">\"", "\">\"", "\">\""},
        {"P:Q", "\":\"", "\":\"", "\":\""},
        {"P\"Q", "\"\"\"", "\"\"\"", "\"\"\""},
        {"P\\Q", "\"\\\"", "\"\\\"", "\"\\\""},
        {"P|Q", "\"|\"", "\"|\"", "\"|\""},
        {"P?Q", "\"?\"", "\"?\"", "\"?\""},
        {"P*Q", "\"*\"", "\"*\"", "\"*\""},
        {"P/Q", "folder", "folder", "folder"},
        {"..", "folder", "folder", "full stop"},   // typed, it is "...sds"
        // names Windows keeps for its devices, wherever the recorder would make one
        {"NUL", "Windows", nullptr, nullptr},
        {"Com3", "Windows", nullptr, nullptr},
        {"lpt9.log", "Windows", "Windows", "Windows"},
        // hidden from listings and copies
        {".hidden", "full stop", "full stop", "full stop"},
        // such disks drop a trailing full stop or space from a folder's name; a file's name
        // ends in its number and extension
        {"Harbour.", "full stop", nullptr, nullptr},
        {"Harbour ", "space", nullptr, nullptr},
        // taken as they are
        {kCyrillic, nullptr, nullptr, nullptr},
        {kCjk + " 2", nullptr, nullptr, nullptr},
        {kShip + "_", nullptr, nullptr, nullptr},
        {"Line.7.a", nullptr, nullptr, nullptr},
        {"a..b", nullptr, nullptr, nullptr},   // no path
        {"CONSOLE", nullptr, nullptr, nullptr},
        {"Pass 2 east", nullptr, nullptr, nullptr},
        {"A B'(1)&#%!;=+,[]{}~", nullptr, nullptr, nullptr},
    };
    return names;
}

// Whether an edit box can hold the text as it is (it cannot hold bytes that are not UTF-8).
bool FitsABox(const std::string& text)
{
    return QString::fromStdString(text).toStdString() == text;
}

std::string Shown(const std::string& text)
{
    std::string out;
    for (unsigned char c : text)
        out += c < 0x20 || c >= 0x7F ? platform::Format("\\x%02X", c) : std::string(1, static_cast<char>(c));
    return out;
}

// The one message since the last clear holds the word. False, the failure recorded, when there
// is not one message: the caller reads messages[0] only after true.
bool ExpectOneMessageWith(const char* word, const std::string& text)
{
    EXPECT_EQ(Dialogs().messages.size(), 1u) << Shown(text);
    if (Dialogs().messages.size() != 1u)
        return false;
    EXPECT_NE(Dialogs().messages[0].text.find(word), std::string::npos)
        << Shown(text) << ": " << Dialogs().messages[0].text;
    return true;
}

// The names of the folder's files that end in ".sds", sorted.
std::vector<std::string> DataFilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sds") == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool NoFileUnder(const fs::path& folder)
{
    std::error_code ec;
    return fs::is_empty(folder, ec);
}

class RecorderNamesTest : public surveytest::SurveyDataManagerTest {
protected:
    std::uint32_t stamp = 0;

    // Packets after the last, starting with a SYNC.
    std::vector<sdsbuild::Bytes> Record(int pings)
    {
        std::vector<sdsbuild::Bytes> sent = Stream(stamp, pings);
        stamp += 2000;
        for (const auto& p : sent)
            EXPECT_EQ(Add(dm, p), 1);
        return sent;
    }
};

} // namespace

TEST_F(RecorderNamesTest, NewSurveyWindowRefusesAtOkNamingTheBox)
{
    for (const NameCase& c : Names()) {
        if (!FitsABox(c.text))
            continue;
        for (const UINT box : {IDC_NEW_SURVEY_SURVEYNAME, IDC_NEW_SURVEY_PREFIX}) {
            const char* why = box == IDC_NEW_SURVEY_SURVEYNAME ? c.asSurvey : c.asPrefix;
            Dialogs().Clear();
            CNewSurveyDlg dlg(nullptr, QDate(2026, 12, 12));
            dlg.show();
            auto* edit = dlg.findChild<QLineEdit*>(QString::number(box));
            edit->setText(QString::fromStdString(c.text));
            dlg.findChild<QPushButton*>("1")->click();
            if (!why) {
                EXPECT_EQ(dlg.result(), QDialog::Accepted) << Shown(c.text);
                EXPECT_TRUE(Dialogs().messages.empty()) << Shown(c.text);
                continue;
            }
            if (!ExpectOneMessageWith(why, c.text))
                continue;
            // The reason names the box it is about.
            EXPECT_NE(Dialogs().messages[0].text.find(box == IDC_NEW_SURVEY_SURVEYNAME ? "survey name" : "prefix"),
                      std::string::npos)
                << Dialogs().messages[0].text;
            EXPECT_NE(dlg.result(), QDialog::Accepted) << Shown(c.text);
            EXPECT_TRUE(dlg.isVisible());
        }
    }
}

TEST_F(RecorderNamesTest, FileControlRefusesATypedNameAsToday)
{
    ASSERT_TRUE(dm.NewSurvey());
    Record(1);
    CFileControlDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_FILE_CONTROL_DLG, nullptr));
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, MsgW<WM_VORN_SETDATAMANAGER>(static_cast<CDataManager*>(&dm)), 0);
    dlg.show();
    dlg.AutoFileSaving()->click();
    for (const NameCase& c : Names()) {
        if (!FitsABox(c.text))
            continue;
        Dialogs().Clear();
        // The name the recorder holds for the next file: a refused one leaves it as it was.
        const std::string typedBefore = dm.GetNextTypedFileName();
        dlg.PrefixBox()->setText(QString::fromStdString(c.text));
        dlg.StartNewFileButton()->click();
        if (c.asTyped) {
            ExpectOneMessageWith(c.asTyped, c.text);
            EXPECT_EQ(dm.GetNextTypedFileName(), typedBefore) << "the refused name reached the recorder: "
                                                              << Shown(c.text);
        } else {
            EXPECT_TRUE(Dialogs().messages.empty()) << Shown(c.text) << ": " << Dialogs().messages[0].text;
            EXPECT_EQ(dlg.GetTypedName(), datafilename::TypedFileName(c.text));
        }
    }
    dlg.SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
}

// Whoever hands the recorder a name, it records under none the document would not carry: the
// survey is not begun (no folder made, no file), New File is refused, with the reason.
TEST_F(RecorderNamesTest, TheRecorderRefusesSuchNamesWithTheReason)
{
    const fs::path root = answers.dataRoot;
    for (const NameCase& c : Names()) {
        if (c.asSurvey) {
            Dialogs().Clear();
            answers.surveyName = c.text;
            answers.filePrefix = "P_";
            EXPECT_FALSE(dm.NewSurvey()) << Shown(c.text);
            ExpectOneMessageWith(c.asSurvey, c.text);
            EXPECT_TRUE(NoFileUnder(root)) << Shown(c.text);
            // Handed straight to the data manager, into a folder made for it.
            Dialogs().Clear();
            const fs::path folder = tmp / "direct";
            fs::create_directories(folder);
            EXPECT_FALSE(dm.CDataManager::NewSurvey(SurveyRecord(folder, c.text))) << Shown(c.text);
            ExpectOneMessageWith(c.asSurvey, c.text);
            EXPECT_TRUE(NoFileUnder(folder)) << Shown(c.text);
            EXPECT_FALSE(dm.IsRecording());
        }
        if (c.asPrefix) {
            Dialogs().Clear();
            answers.surveyName = "S1";
            answers.filePrefix = c.text;
            EXPECT_FALSE(dm.NewSurvey()) << Shown(c.text);
            ExpectOneMessageWith(c.asPrefix, c.text);
            EXPECT_TRUE(NoFileUnder(root)) << Shown(c.text);
            Dialogs().Clear();
            const fs::path folder = tmp / "direct";
            fs::create_directories(folder);
            CSurvey record = SurveyRecord(folder);
            record.SetFilePrefix(c.text);
            EXPECT_FALSE(dm.CDataManager::NewSurvey(record)) << Shown(c.text);
            ExpectOneMessageWith(c.asPrefix, c.text);
            EXPECT_TRUE(NoFileUnder(folder)) << Shown(c.text);
        }
    }

    answers.surveyName = "S1";
    answers.filePrefix = "P_";
    ASSERT_TRUE(dm.NewSurvey());
    Record(1);
    dm.SetAutoFileNaming(false);
    for (const NameCase& c : Names()) {
        if (!c.asTyped)
            continue;
        Dialogs().Clear();
        dm.SetNextFileName(c.text);
        EXPECT_FALSE(dm.StartNewFile()) << Shown(c.text);
        testsupport::PumpEvents(20);
        if (ExpectOneMessageWith(c.asTyped, c.text)) {
            EXPECT_NE(Dialogs().messages[0].text.find("A new data file cannot be started"), std::string::npos);
        }
    }
    Record(1);
    EXPECT_EQ(dm.GetFileCount(), 1);
    EXPECT_EQ(DataFilesIn(SurveyFolder()), std::vector<std::string>{"P_0001.sds"});
}

// Every name taken is recorded into, listed as it is on disk, and plays back whole.
TEST_F(RecorderNamesTest, EveryNameTakenRecordsClosesReopensAndPlaysEveryPacket)
{
    int n = 0;
    for (const NameCase& c : Names()) {
        if (c.asSurvey && c.asPrefix && c.asTyped)
            continue;
        SCOPED_TRACE(Shown(c.text));
        Dialogs().Clear();
        answers.surveyName = c.asSurvey ? platform::Format("S%d", ++n) : c.text;
        answers.filePrefix = c.asPrefix ? "P_" : c.text;
        ASSERT_TRUE(dm.NewSurvey());
        std::vector<sdsbuild::Bytes> sent = Record(3);
        if (!c.asTyped) {
            // Handed as typed: the recorder takes it in small letters, ending in ".sds".
            dm.SetAutoFileNaming(false);
            dm.SetNextFileName(c.text);
            ASSERT_TRUE(testsupport::StartNewFileNow(dm));
            for (auto& p : Record(3))
                sent.push_back(std::move(p));
            ASSERT_EQ(dm.GetFileCount(), 2);
            EXPECT_EQ(datafilename::Split(dm.GetFileName(1)).extension, ".sds");
        }
        std::vector<std::string> listed;
        for (int i = 0; i < dm.GetFileCount(); ++i)
            listed.push_back(dm.GetFileName(static_cast<unsigned>(i)));
        const fs::path document = SurveyFolder() / (answers.surveyName + ".xvy");
        dm.CloseSurvey();

        for (const std::string& name : listed)
            EXPECT_TRUE(fs::is_regular_file(SurveyFolder() / name)) << Shown(name);
        ASSERT_TRUE(dm.OpenForPlayback(document.string()));
        EXPECT_TRUE(Dialogs().messages.empty()) << Dialogs().messages[0].text;
        ASSERT_EQ(dm.GetFileCount(), static_cast<int>(listed.size()));
        for (int i = 0; i < dm.GetFileCount(); ++i)
            EXPECT_EQ(dm.GetFileName(static_cast<unsigned>(i)), listed[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(sent.size())));
        EXPECT_EQ(ReadBack(dm), sent);
        dm.CloseSurvey();
    }
}

// A survey stored with such names (recorded before they were refused) opens and plays as
// before; recorded on, its new files take a prefix they can carry, and the box says which.
TEST_F(RecorderNamesTest, StoredSurveysWithSuchNamesOpenAsBefore)
{
    const fs::path folder = tmp / "old";
    const auto first = Stream(0, 2);
    const auto second = Stream(5000, 2);
    const fs::path document =
        WriteSurvey(folder, "Old", {{"A?B0001.sds", Joined(first)}, {".HIDDEN_0001.sds", Joined(second)}});
    CSurvey s;
    s.SetFolder(folder.string());
    s.SetName("Old");
    ASSERT_TRUE(s.Load());
    s.SetFilePrefix("A?B");
    ASSERT_TRUE(s.Save());

    ASSERT_TRUE(dm.OpenForPlayback(document.string()));
    EXPECT_TRUE(Dialogs().messages.empty());
    std::vector<sdsbuild::Bytes> all = first;
    all.insert(all.end(), second.begin(), second.end());
    ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(all.size())));
    EXPECT_EQ(ReadBack(dm), all);
    dm.CloseSurvey();

    Dialogs().Clear();
    ASSERT_TRUE(dm.ContinueSurvey(document.string()));
    ASSERT_TRUE(ExpectOneMessageWith("\"?\"", "A?B"));
    EXPECT_NE(Dialogs().messages[0].text.find("with the prefix \"FILE\", beginning with \"FILE0003.sds\""),
              std::string::npos)
        << Dialogs().messages[0].text;
    dm.CloseSurvey();
    EXPECT_NE(testsupport::ReadFile(document).find("<fileprefix>A?B</fileprefix>"), std::string::npos);
}

// Another tool's prefix that names no new data file here ("P:Q" is a drive on Windows): the
// document keeps it, while the files of a recording take the reading default, told once.
TEST_F(RecorderNamesTest, AnotherToolsPrefixStaysAndNewFilesTakeOneTheyCanCarry)
{
    const fs::path folder = tmp / "other";
    const auto first = Stream(0, 2);
    const fs::path document = WriteSurvey(folder, "Other", {{"FILE0001.sds", Joined(first)}});
    {
        CSurvey s;
        s.SetFolder(folder.string());
        s.SetName("Other");
        ASSERT_TRUE(s.Load());
        s.SetFilePrefix("P:Q");
        ASSERT_TRUE(s.Save());
    }
    const std::string kept = "<fileprefix>P:Q</fileprefix>";
    ASSERT_NE(testsupport::ReadFile(document).find(kept), std::string::npos);

    // Played back, nothing needs a prefix: nothing is told, nothing rewritten.
    const std::string before = testsupport::ReadFile(document);
    ASSERT_TRUE(dm.OpenForPlayback(document.string()));
    dm.CloseSurvey();
    EXPECT_TRUE(Dialogs().messages.empty()) << Dialogs().messages[0].text;
    EXPECT_EQ(testsupport::ReadFile(document), before);

    ASSERT_TRUE(dm.ContinueSurvey(document.string()));
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text,
              "The survey \"Other\" names its data files with the prefix \"P:Q\", which no new data file can take "
              "(the data file prefix cannot hold \":\": disks and shares that surveys are carried on (FAT, exFAT, "
              "Windows) cannot store any of < > : \" / \\ | ? *). New data files of this recording are named with "
              "the prefix \"FILE\", beginning with \"FILE0002.sds\"; the survey document keeps its prefix \"P:Q\".");
    stamp = 10000;
    Record(1);
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    Record(1);
    EXPECT_EQ(dm.GetFileName(2), "FILE0003.sds");
    EXPECT_NE(testsupport::ReadFile(document).find(kept), std::string::npos);
    dm.CloseSurvey();
    EXPECT_EQ(Dialogs().messages.size(), 1u) << "told once";
    const std::string after = testsupport::ReadFile(document);
    EXPECT_NE(after.find(kept), std::string::npos) << after;
    EXPECT_NE(after.find("<filename>FILE0003.sds</filename>"), std::string::npos) << after;
}

// Continued after the opening cleared empty files out of the list, the survey numbers its next
// file past every one it lists: the next opening finds nothing listed out of order.
TEST_F(RecorderNamesTest, AutomaticNumbersNeverGoBack)
{
    const fs::path folder = tmp / "cont";
    const auto first = Stream(0, 2);
    const auto fourth = Stream(5000, 2);
    const fs::path document = WriteSurvey(folder, "Cont", {{"FILE0001.sds", Joined(first)},
                                                           {"FILE0002.sds", {}},
                                                           {"FILE0003.sds", {}},
                                                           {"FILE0004.sds", Joined(fourth)}});
    ASSERT_TRUE(dm.ContinueSurvey(document.string()));
    EXPECT_TRUE(Dialogs().messages.empty()) << Dialogs().messages[0].text;
    ASSERT_EQ(dm.GetFileCount(), 3);
    EXPECT_EQ(dm.GetFileName(2), "FILE0005.sds");
    stamp = 10000;
    std::vector<sdsbuild::Bytes> sent = first;
    sent.insert(sent.end(), fourth.begin(), fourth.end());
    for (auto& p : Record(2))
        sent.push_back(std::move(p));
    EXPECT_EQ(dm.GetNextDataFileName(), "FILE0006.sds");
    dm.CloseSurvey();

    ASSERT_TRUE(dm.OpenForPlayback(document.string()));
    EXPECT_TRUE(Dialogs().messages.empty()) << Dialogs().messages[0].text;
    ASSERT_TRUE(WaitIndexed(dm, static_cast<int>(sent.size())));
    EXPECT_EQ(ReadBack(dm), sent);
}

// A survey whose automatic series can count no further is not continued, and the box says why
// in words, not as the system's error, with advice that can be followed at Continue: its first
// file takes the survey's next automatic name, whatever is typed.
TEST_F(RecorderNamesTest, ASeriesThatCannotCountOnIsNotContinuedAndSaysWhy)
{
    const std::string highest = "FILE999999999999999999.sds";
    const struct {
        const char* what;
        bool listed;   // the survey lists the file numbered highest, or it lies in the folder unlisted
        const char* advice;
    } cases[] = {
        {"listed", true, "numbered as high as their series can count, and the next would be "
                         "\"FILE1000000000000000000.sds\": record on in a new survey (File > New)"},
        {"in the folder", false, "the folder holds the data file \"FILE999999999999999999.sds\", numbered as high as "
                                 "the data files named like \"FILE0002.sds\" can count: move that file out of the "
                                 "survey's folder and try again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Dialogs().Clear();
        const fs::path folder = tmp / (c.listed ? "full" : "stale");
        const fs::path document = WriteSurvey(folder, "Full", {{c.listed ? highest : "FILE0001.sds", Joined(Stream(0, 2))}});
        if (!c.listed)
            testsupport::WriteFile(folder / highest, Concat(Stream(0, 1)));
        EXPECT_FALSE(dm.ContinueSurvey(document.string()));
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        const std::string& text = Dialogs().messages[0].text;
        EXPECT_NE(text.find("cannot be continued"), std::string::npos) << text;
        EXPECT_NE(text.find(c.advice), std::string::npos) << text;
        EXPECT_EQ(text.find("another name"), std::string::npos) << text;
        EXPECT_EQ(text.find("Invalid argument"), std::string::npos) << text;
        EXPECT_FALSE(dm.IsRecording());
        EXPECT_TRUE(fs::exists(folder / highest));
    }
}

// The temporary survey grouping chosen files takes its prefix as names split everywhere else.
TEST_F(RecorderNamesTest, TemporarySurveyPrefixSplitsAsEveryName)
{
    const fs::path folder = tmp / "stream";
    fs::create_directories(folder);
    for (const char* name : {"L7_0001.sds", "L7_0002.sds"})
        testsupport::WriteFile(folder / name, Concat(Stream(0, 1)));
    const std::string path = dm.GetOpenPath({(folder / "L7_0001.sds").string(), (folder / "L7_0002.sds").string()});
    CSurvey doc;
    doc.SetFolder(folder.string());
    doc.SetName(fs::path(path).stem().string());
    ASSERT_TRUE(doc.Load());
    EXPECT_EQ(doc.GetFilePrefix(), "L7_");
    EXPECT_EQ(doc.GetNextDataFileName(), "L7_0003.sds");
}
