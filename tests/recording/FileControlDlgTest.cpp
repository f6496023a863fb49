// The file control window on a survey being recorded: the next name, the history newest
// first, a manual prefix that rotates at the next SYNC packet, refused prefixes and clearing.
#include "RecordingFixture.h"

#include "app/kit/Messages.h"
#include "recording/FileControlDlg.h"
#include "res/Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace rectest;
using namespace sdsbuild;

namespace {

class FileControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::Dialogs().Clear();
        ASSERT_TRUE(dm.NewSurvey(SurveyRecord(dir.path())));
        ASSERT_EQ(Add(dm, Sync(0, 1000)), 1);
        ASSERT_TRUE(dlg.Create(IDD_FILE_CONTROL_DLG, nullptr));
    }

    void Type(const QString& text)
    {
        dlg.PrefixBox()->setText(text);
        emit dlg.PrefixBox()->textEdited(text);
    }
    // One tick of the window's timer.
    void Tick() { dlg.SendMessage(WM_TIMER, CFileControlDlg::kUpdateTimer, 0); }
    // The file asked for is made ahead, off the interface thread.
    bool NextFileReady()
    {
        return testsupport::WaitUntil([&] { return dm.IsNextFileReady(); });
    }
    void NextSync()
    {
        stamp_ += 1000;
        ASSERT_EQ(Add(dm, sdsbuild::Sync(stamp_, 1000 + stamp_ / 1000)), 1);
    }
    std::vector<std::string> History() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < dlg.History()->count(); ++i)
            names.push_back(dlg.History()->item(i)->text().toStdString());
        return names;
    }
    std::vector<std::string> Prefixes() const
    {
        std::vector<std::string> names;
        for (int i = 0; i < dlg.PrefixList()->count(); ++i)
            names.push_back(dlg.PrefixList()->itemText(i).toStdString());
        return names;
    }

    testsupport::TempDir dir;
    CDataManager dm;
    CFileControlDlg dlg;
    std::uint32_t stamp_ = 0;
};

} // namespace

TEST_F(FileControlTest, AutomaticNamesAndHistoryNewestFirst)
{
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    NextSync();
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    NextSync();
    ASSERT_EQ(dm.GetFileCount(), 3);
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    EXPECT_EQ(History(), (std::vector<std::string>{"FILE0003.sds", "FILE0002.sds", "FILE0001.sds"}));

    dlg.show();
    Tick();
    EXPECT_EQ(dlg.NextNameBox()->text(), "FILE0004.sds");
    EXPECT_TRUE(dlg.AutoFileSaving()->isChecked());
    EXPECT_TRUE(dlg.PrefixBox()->isReadOnly());
    EXPECT_FALSE(dlg.PrefixBox()->isEnabled());  // shown as taking no typing

    // "Start New File" while automatic: the next SYNC opens FILE0004; two files between
    // updates are both listed, the newer on top.
    dlg.StartNewFileButton()->click();
    ASSERT_TRUE(NextFileReady());
    NextSync();
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    NextSync();
    Tick();
    EXPECT_EQ(History(), (std::vector<std::string>{"FILE0005.sds", "FILE0004.sds", "FILE0003.sds", "FILE0002.sds",
                                                   "FILE0001.sds"}));

    // Hidden: the timer changes nothing.
    dlg.hide();
    ASSERT_TRUE(testsupport::StartNewFileNow(dm));
    NextSync();
    Tick();
    EXPECT_EQ(dlg.History()->count(), 5);

    // Closing the survey empties the window and checks automatic naming again.
    dlg.AutoFileSaving()->click();
    dlg.SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    EXPECT_EQ(dlg.History()->count(), 0);
    EXPECT_TRUE(dlg.NextNameBox()->text().isEmpty());
    EXPECT_TRUE(dlg.AutoFileSaving()->isChecked());
    EXPECT_TRUE(dlg.PrefixBox()->isReadOnly());
    EXPECT_FALSE(dlg.PrefixBox()->isEnabled());
}

TEST_F(FileControlTest, ManualPrefixRotatesAtTheNextSync)
{
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    dlg.show();
    dlg.AutoFileSaving()->click();
    EXPECT_FALSE(dlg.PrefixBox()->isReadOnly());
    EXPECT_TRUE(dlg.PrefixBox()->isEnabled());

    // Without a prefix nothing starts.
    dlg.StartNewFileButton()->click();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Please enter a file name.");

    Type("Pass");
    EXPECT_EQ(dlg.GetTypedName(), "pass.sds");
    dlg.StartNewFileButton()->click();
    EXPECT_EQ(Prefixes(), (std::vector<std::string>{"FILE", "LINE", "PASS", "TURN"}));
    const std::string next = dlg.NextNameBox()->text().toStdString();
    EXPECT_EQ(next, dm.MakeDataFileName("pass.sds"));
    EXPECT_EQ(dm.GetFileCount(), 1) << "the new file waits for a SYNC";
    ASSERT_TRUE(NextFileReady());
    NextSync();
    Tick();
    ASSERT_EQ(dm.GetFileCount(), 2);
    EXPECT_EQ(History().front(), next);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / next));
    // The typed name named that file: the recorder holds none for the next, and the window
    // says so rather than a name the recorder would not use.
    EXPECT_EQ(dlg.NextNameBox()->text(), "");
    EXPECT_EQ(dlg.NextNameBox()->placeholderText(), CFileControlDlg::kNoTypedName);
    EXPECT_FALSE(dm.StartNewFile());
    testsupport::PumpEvents(20);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 2u);
    EXPECT_NE(testsupport::Dialogs().messages[1].text.find("no name is typed"), std::string::npos);
    // The button takes the box's name again.
    dlg.StartNewFileButton()->click();
    EXPECT_EQ(dlg.NextNameBox()->text().toStdString(), "PASS_0002.sds");
    ASSERT_TRUE(NextFileReady());
    NextSync();
    ASSERT_EQ(dm.GetFileCount(), 3);
    testsupport::Dialogs().Clear();

    // "line" is listed already; "Line.SDS" gets no second extension.
    Type("line");
    dlg.StartNewFileButton()->click();
    EXPECT_EQ(Prefixes().size(), 4u);
    ASSERT_TRUE(NextFileReady());
    NextSync();
    ASSERT_EQ(dm.GetFileCount(), 4);
    EXPECT_EQ(dm.GetFileName(3).rfind("LINE_", 0), 0u) << dm.GetFileName(3);
    Type("Line.SDS");
    EXPECT_EQ(dlg.GetTypedName(), "line.sds");

    // A prefix that would leave the survey folder is refused and changes nothing.
    testsupport::Dialogs().Clear();
    for (const char* bad : {"../escape", "sub/dir", "..x"}) {
        Type(bad);
        EXPECT_EQ(dlg.GetTypedName(), "line.sds") << bad;
        EXPECT_EQ(dlg.PrefixBox()->text(), "Line.SDS") << bad;
    }
    EXPECT_EQ(testsupport::Dialogs().messages.size(), 3u);
    dlg.PrefixBox()->setText("../escape");
    dlg.StartNewFileButton()->click();
    EXPECT_EQ(testsupport::Dialogs().messages.size(), 4u);
    NextSync();
    EXPECT_EQ(dm.GetFileCount(), 4);
    EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "escape.sds"));
    EXPECT_EQ(Prefixes().size(), 4u);

    // A prefix picked from the list becomes the typed name.
    dlg.PrefixList()->setCurrentIndex(dlg.PrefixList()->findText("TURN"));
    emit dlg.PrefixList()->activated(dlg.PrefixList()->currentIndex());
    EXPECT_EQ(dlg.PrefixBox()->text(), "TURN");
    EXPECT_EQ(dlg.GetTypedName(), "turn.sds");
}

// A name no data file can carry (here too long once numbered) is refused at "Start New File"
// with the reason, and nothing starts.
TEST_F(FileControlTest, NameNoFileCanCarryIsRefusedAtTheClick)
{
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    dlg.show();
    dlg.AutoFileSaving()->click();
    // 125 two-byte letters and ".sds" fit in 255 bytes; with "_0001" they do not.
    const QString tooLong(125, QChar(0x043B));
    dlg.PrefixBox()->setText(tooLong);
    testsupport::Dialogs().Clear();
    dlg.StartNewFileButton()->click();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_NE(testsupport::Dialogs().messages[0].text.find("too long"), std::string::npos)
        << testsupport::Dialogs().messages[0].text;
    EXPECT_FALSE(dm.IsNewFileRequested());
    NextSync();
    EXPECT_EQ(dm.GetFileCount(), 1);
    EXPECT_EQ(Prefixes().size(), 3u);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find("\xD0\xBB"), std::string::npos) << entry.path();

    // Typed, it is refused as it is typed.
    Type("ok");
    Type(tooLong);
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 2u);
    EXPECT_EQ(testsupport::Dialogs().messages[1].text, testsupport::Dialogs().messages[0].text);
    EXPECT_EQ(dlg.PrefixBox()->text(), "ok");
    EXPECT_EQ(dlg.GetTypedName(), "ok.sds");
}

TEST(FileControlPlaybackTest, StartNewFileSaysWhyItCannotRun)
{
    testsupport::Dialogs().Clear();
    CFileControlDlg dlg;
    ASSERT_TRUE(dlg.Create(IDD_FILE_CONTROL_DLG, nullptr));
    dlg.StartNewFileButton()->click();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, kStartNewFileWithoutSurvey);

    testsupport::TempDir dir;
    const sdsbuild::Bytes sync = sdsbuild::Sync(0, 1700000000);
    testsupport::WriteFile(dir / "played.sds", std::string(sync.begin(), sync.end()));
    CDataManager dm;
    ASSERT_TRUE(dm.OpenStreamFile((dir / "played.sds").string()));
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    dlg.StartNewFileButton()->click();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 2u);
    EXPECT_EQ(testsupport::Dialogs().messages[1].text, kStartNewFileWhilePlaying);
    dlg.SendMessage(WM_VORN_CLEARDATAMANAGER, 0, 0);
    dm.Close();
}

// Surveys leave the vessel on FAT and exFAT disks and Windows shares: a prefix those cannot
// store is refused as it is typed and at "Start New File", with the reason.
TEST_F(FileControlTest, CharactersSuchDisksCannotStoreAreRefusedWithTheReason)
{
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    dlg.show();
    dlg.AutoFileSaving()->click();
    Type("line");
    const struct {
        QString prefix;
        const char* why;
    } cases[] = {
        {"a<b", "\"<\""},   {"a>b", "\">\""}, {"a:b", "\":\""},         {"a\"b", "\"\"\""},
        {"a|b", "\"|\""},   {"a?", "\"?\""},  {"*", "\"*\""},           {"a\tb", "control"},
        {"a\nb", "control"}, {"a\rb", "control"}, {QString("a") + QChar(0x7F), "control"},
        {QString(QChar(0x01)), "control"},
    };
    for (const auto& c : cases) {
        const std::string shown = c.prefix.toStdString();
        testsupport::Dialogs().Clear();
        Type(c.prefix);
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u) << shown;
        EXPECT_NE(testsupport::Dialogs().messages[0].text.find(c.why), std::string::npos)
            << shown << ": " << testsupport::Dialogs().messages[0].text;
        EXPECT_EQ(dlg.PrefixBox()->text(), "line") << shown;
        EXPECT_EQ(dlg.GetTypedName(), "line.sds") << shown;

        dlg.PrefixBox()->setText(c.prefix);
        dlg.StartNewFileButton()->click();
        ASSERT_EQ(testsupport::Dialogs().messages.size(), 2u) << shown;
        EXPECT_EQ(testsupport::Dialogs().messages[1].text, testsupport::Dialogs().messages[0].text) << shown;
        dlg.PrefixBox()->setText("line");
    }
    EXPECT_EQ(Prefixes().size(), 3u);
    EXPECT_FALSE(dm.IsNewFileRequested());
    NextSync();
    EXPECT_EQ(dm.GetFileCount(), 1);

    // What such disks do store is taken.
    testsupport::Dialogs().Clear();
    Type("Pass 2 (east)");
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
    EXPECT_EQ(dlg.GetTypedName(), "pass 2 (east).sds");
}

// With the prefix box cleared there is no next name to show: Start New File would refuse.
TEST_F(FileControlTest, ClearedPrefixShowsNoNextName)
{
    dlg.SendMessage(WM_VORN_SETDATAMANAGER, reinterpret_cast<WPARAM>(&dm), 0);
    dlg.show();
    dlg.AutoFileSaving()->click();
    Tick();
    EXPECT_EQ(dlg.NextNameBox()->text(), "");
    Type("line");
    Tick();
    EXPECT_EQ(dlg.NextNameBox()->text(), "LINE_0001.sds");
    for (const char* cleared : {"", ".sds", ".SDS"}) {
        Type(cleared);
        Tick();
        EXPECT_EQ(dlg.NextNameBox()->text(), "") << cleared;
    }
    // Still being typed: told only at the click.
    EXPECT_TRUE(testsupport::Dialogs().messages.empty());
    dlg.StartNewFileButton()->click();
    ASSERT_EQ(testsupport::Dialogs().messages.size(), 1u);
    EXPECT_EQ(testsupport::Dialogs().messages[0].text, "Please enter a file name.");
    EXPECT_EQ(Prefixes().size(), 3u);
    EXPECT_FALSE(dm.IsNewFileRequested());
}
