// The survey settings page in the program's own settings window while the operator changes
// the survey under it with the File menu: the page shows the survey that is open, also when
// the window is shown again, and its Apply writes into that survey's document or says why not.
#include "FrameFixture.h"

#include "app/MainFrame.h"
#include "app/kit/Utilities.h"
#include "app/kit/VORNPropSheet.h"
#include "platform/Format.h"
#include "platform/NewFile.h"
#include "recording/Survey.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/SurveySettingsPage.h"
#include "support/ModesBind.h"
#include "support/SdsBuilder.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using testsupport::Dialogs;
using testsupport::WaitUntil;

namespace {

class SurveySettingsSheetTest : public ::testing::Test {
public:
    void SetUp() override
    {
        frametest::ClearFrameRegistry();
        Dialogs().Clear();
        frame = std::make_unique<CMainFrame>();
        SetMainWindow(frame.get());
        ASSERT_TRUE(frame->Create());
        frame->ActivateFrame();
        ASSERT_TRUE(WaitUntil([&] { return !frame->IsInitialising() && !frame->GetSplash(); }, 5000));
        frame->SurveyDataManager().SetNewSurveyDialog([this](NewSurveyAnswers& a) {
            a.dataRoot = root.path().string();
            a.surveyName = nextName;
            a.filePrefix = nextName + "F";
            a.description = nextDescription.empty() ? nextName + " at first" : nextDescription;
            return true;
        });
        sheet = frame->GetSettingsWindow();
        ASSERT_NE(sheet, nullptr);
        for (int i = 0; i < sheet->GetPageCount(); ++i)
            if (sheet->GetPage(i) && sheet->GetPage(i)->GetDialogId() == IDD_SURVEY_SETTINGS_PAGE)
                page = static_cast<CSurveySettingsPage*>(sheet->GetPage(i));
        ASSERT_NE(page, nullptr);
    }
    void TearDown() override
    {
        frame.reset();
        SetMainWindow(nullptr);
        Dialogs().Clear();
        frametest::ClearFrameRegistry();
    }

    void Command(UINT id) { frame->FindCommand(id)->trigger(); }
    // File > New; yes: the answer to closing what is open, when that is asked.
    void New(const std::string& name, bool yes = true)
    {
        nextName = name;
        if (frame->SurveyDataManager().IsInUse())
            Dialogs().answers.push_back(yes ? platform::IDYES : platform::IDNO);
        Command(ID_FILE_NEW);
    }
    void Open(const std::string& name)
    {
        if (frame->SurveyDataManager().IsInUse())
            Dialogs().answers.push_back(platform::IDYES);
        Dialogs().fileAnswers.push_back({Doc(name)});
        Command(ID_FILE_OPEN);
    }
    void Close()
    {
        Dialogs().answers.push_back(platform::IDYES);
        Command(ID_FILE_CLOSE_SURVEY);
    }
    std::string Doc(const std::string& name) const { return (root / name / (name + ".xvy")).string(); }
    // The description in a survey document as a fresh reader finds it.
    std::string DescriptionOnDisk(const std::string& name) const
    {
        CSurvey s;
        s.SetFolder((root / name).string());
        s.SetName(name);
        return s.Load() ? s.GetDescription() : "<unreadable>";
    }
    std::string Shown(QLineEdit* edit) const { return edit->text().toStdString(); }
    std::string ShownDescription() const { return page->GetDescriptionEdit()->toPlainText().toStdString(); }
    void Type(const std::string& text) { page->GetDescriptionEdit()->setPlainText(QString::fromStdString(text)); }
    // Two SYNCs into the survey being recorded (the reader gives out a lone first SYNC once
    // something follows it), and the wait until the first is read back.
    void Record()
    {
        CDataManager& dm = frame->SurveyDataManager();
        for (std::uint32_t stamp : {0u, 500u}) {
            const sdsbuild::Bytes sync = sdsbuild::Sync(stamp, 1700000000);
            ASSERT_EQ(dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(sync.data()), sync.data() + 16), 1);
        }
        ASSERT_TRUE(WaitUntil([&] { return dm.GetFirstRefTime() > 0; }));
    }
    // The start field shows the start of the survey open, once it is known.
    bool ShowsStart()
    {
        CDataManager& dm = frame->SurveyDataManager();
        return WaitUntil([&] {
            return dm.GetFirstRefTime() > 0 && Shown(page->GetStartEdit()) == FormatGmtDateTime(dm.GetFirstRefTime());
        });
    }

    testsupport::TempDir root;
    std::unique_ptr<CMainFrame> frame;
    CVORNPropSheet* sheet = nullptr;
    CSurveySettingsPage* page = nullptr;
    std::string nextName;
    std::string nextDescription;   // empty: "<name> at first"
};

} // namespace

TEST_F(SurveySettingsSheetTest, ThePageFollowsTheSurveyOpenedUnderItAndAppliesToIt)
{
    Command(ID_TOOLS_SETTINGS);
    ASSERT_TRUE(sheet->isVisible());
    ASSERT_EQ(sheet->GetActivePage(), page);
    EXPECT_EQ(Shown(page->GetNameEdit()), "No survey is open.");
    EXPECT_TRUE(page->GetDescriptionEdit()->isReadOnly());

    // New, while the sheet is in sight.
    New("S1");
    ASSERT_TRUE(frame->SurveyDataManager().IsRecording());
    EXPECT_EQ(Shown(page->GetNameEdit()), "S1");
    EXPECT_EQ(Shown(page->GetPrefixEdit()), "S1F");
    EXPECT_EQ(fs::path(Shown(page->GetFolderEdit())), root.path() / "S1" / "");
    EXPECT_EQ(ShownDescription(), "S1 at first");
    EXPECT_FALSE(page->GetDescriptionEdit()->isReadOnly());
    Type("pier");
    ASSERT_TRUE(sheet->Apply());
    // Written by the recorder's keeper, off the window's thread.
    EXPECT_TRUE(WaitUntil([&] { return DescriptionOnDisk("S1") == "pier"; })) << DescriptionOnDisk("S1");

    // New again with the sheet hidden, then shown again by Tools > Settings.
    sheet->CancelButton()->click();
    New("S2");
    Command(ID_TOOLS_SETTINGS);
    EXPECT_EQ(Shown(page->GetNameEdit()), "S2");
    EXPECT_EQ(ShownDescription(), "S2 at first");
    Type("north");
    sheet->OkButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return DescriptionOnDisk("S2") == "north"; })) << DescriptionOnDisk("S2");
    EXPECT_EQ(DescriptionOnDisk("S1"), "pier");

    // Open for playback, with the sheet in sight.
    Command(ID_TOOLS_SETTINGS);
    Open("S1");
    ASSERT_FALSE(frame->SurveyDataManager().IsRecording());
    EXPECT_EQ(Shown(page->GetNameEdit()), "S1");
    EXPECT_EQ(ShownDescription(), "pier");
    Type("pier, played back");
    ASSERT_TRUE(sheet->Apply());
    EXPECT_TRUE(WaitUntil([&] { return DescriptionOnDisk("S1") == "pier, played back"; })) << DescriptionOnDisk("S1");
    EXPECT_EQ(DescriptionOnDisk("S2"), "north");

    // Closed: nothing to show, nothing to type into.
    Close();
    for (QLineEdit* e : {page->GetFolderEdit(), page->GetStartEdit(), page->GetNameEdit(), page->GetPrefixEdit()})
        EXPECT_EQ(Shown(e), "No survey is open.");
    EXPECT_EQ(page->GetFileList()->count(), 0);
    EXPECT_TRUE(page->GetDescriptionEdit()->isReadOnly());
    EXPECT_TRUE(Dialogs().messages.size() >= 1);
    for (const auto& m : Dialogs().messages)
        EXPECT_EQ(m.text, "Are you sure you want to close the current file?");
}

// What changes without a new survey (its start, once the first packet is in) shows when the
// sheet is shown again, also on the page it was hidden on.
TEST_F(SurveySettingsSheetTest, ShownAgainThePageShowsWhatIsCurrent)
{
    New("S1");
    Command(ID_TOOLS_SETTINGS);
    EXPECT_EQ(Shown(page->GetStartEdit()), "Survey not started.");
    sheet->close();

    CDataManager& dm = frame->SurveyDataManager();
    for (std::uint32_t stamp : {0u, 500u}) {
        const sdsbuild::Bytes sync = sdsbuild::Sync(stamp, 1700000000);
        ASSERT_EQ(dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(sync.data()), sync.data() + 16), 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return dm.GetFirstRefTime() > 0; }));
    Command(ID_TOOLS_SETTINGS);
    EXPECT_EQ(Shown(page->GetStartEdit()), FormatGmtDateTime(dm.GetFirstRefTime()));
}

// A description typed for a survey that closes before the Apply is never written into
// another, nor dropped without a word.
TEST_F(SurveySettingsSheetTest, AnEditForASurveyClosedSinceIsRefusedWithTheReason)
{
    // Each change starts from its own survey A<n>; a new one is B<n>.
    struct Change {
        const char* what;
        std::function<void(SurveySettingsSheetTest&, const std::string& a, const std::string& b)> run;
        bool newOpen;    // B<n> is open afterwards
        bool sameOpen;   // A<n> is open again afterwards
    };
    const Change changes[] = {
        {"new", [](SurveySettingsSheetTest& t, const std::string&, const std::string& b) { t.New(b); }, true, false},
        {"the same opened again", [](SurveySettingsSheetTest& t, const std::string& a, const std::string&) { t.Open(a); },
         false, true},
        {"close", [](SurveySettingsSheetTest& t, const std::string&, const std::string&) { t.Close(); }, false, false},
    };
    int n = 0;
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const std::string a = "A" + std::to_string(++n);
        const std::string b = "B" + std::to_string(n);
        New(a);
        ASSERT_EQ(DescriptionOnDisk(a), a + " at first");
        Command(ID_TOOLS_SETTINGS);
        Type("typed for " + a);
        ASSERT_TRUE(page->IsModified());
        auto facts = [&] {
            std::vector<std::string> shown;
            for (QLineEdit* e : {page->GetFolderEdit(), page->GetStartEdit(), page->GetNameEdit(), page->GetPrefixEdit()})
                shown.push_back(Shown(e));
            for (int i = 0; i < page->GetFileList()->count(); ++i)
                shown.push_back(page->GetFileList()->item(i)->text().toStdString());
            return shown;
        };
        const std::vector<std::string> typedFor = facts();
        ASSERT_EQ(typedFor[2], a);
        c.run(*this, a, b);
        const std::string open = c.newOpen ? b : c.sameOpen ? a : "";
        // Until the Apply, the page stays wholly on the survey the text was typed for.
        EXPECT_EQ(facts(), typedFor);
        EXPECT_EQ(ShownDescription(), "typed for " + a);
        EXPECT_FALSE(page->GetDescriptionEdit()->isReadOnly());

        Dialogs().messages.clear();
        sheet->OkButton()->click();
        ASSERT_EQ(Dialogs().messages.size(), 1u);
        EXPECT_EQ(Dialogs().messages[0].text,
                  "The description typed for the survey \"" + a +
                      "\" was not saved: that survey has been closed since.  The page now shows the survey that is "
                      "open.");
        EXPECT_TRUE(sheet->isVisible());
        EXPECT_EQ(sheet->GetActivePage(), page);
        EXPECT_EQ(DescriptionOnDisk(a), a + " at first");
        if (c.newOpen) {
            EXPECT_EQ(DescriptionOnDisk(b), b + " at first");
        }
        // Told, the page shows the open survey and its own description; nothing is left to refuse.
        EXPECT_EQ(Shown(page->GetNameEdit()), open.empty() ? "No survey is open." : open);
        EXPECT_EQ(ShownDescription(), open.empty() ? "No survey is open." : open + " at first");
        EXPECT_FALSE(page->IsModified());
        Dialogs().messages.clear();
        sheet->OkButton()->click();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(Dialogs().messages.empty());
        if (frame->SurveyDataManager().IsInUse())
            Close();
    }
}

// A survey made with a description of two lines (its document keeps CR LF) and played back:
// OK with nothing edited leaves the document byte for byte as it was and closes the window,
// where the folder cannot be written and where it can; there an edit goes in.
TEST_F(SurveySettingsSheetTest, OkWritesOnlyAnEditAndClosesOnASurveyThatCannotBeWritten)
{
    nextDescription = "Line one\r\nLine two";
    New("S1");
    Record();
    Close();
    Open("S1");
    ASSERT_TRUE(frame->SurveyDataManager().IsSurveyOpen());
    ASSERT_FALSE(frame->SurveyDataManager().IsRecording());
    // (also lets the opening's own posted save run first)
    ASSERT_TRUE(WaitUntil([&] { return frame->SurveyDataManager().GetFirstRefTime() > 0; }));
    ASSERT_EQ(DescriptionOnDisk("S1"), "Line one\r\nLine two");
    const std::string before = testsupport::ReadFile(Doc("S1"));
    ASSERT_NE(before.find("Line one&#13;"), std::string::npos) << before;

    // OK on the page as it was filled: nothing written, nothing said, the window closed.
    const auto OkWithNothingEdited = [&] {
        Command(ID_TOOLS_SETTINGS);
        ASSERT_EQ(sheet->GetActivePage(), page);
        EXPECT_EQ(ShownDescription(), "Line one\nLine two");
        sheet->OkButton()->click();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_TRUE(Dialogs().messages.empty());
    };

    // The folder made unwritable first, so that nothing written before can hide a write.
    Dialogs().messages.clear();
    const fs::path folder = root / "S1";
    fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
        testsupport::CModesBindThisThread bound;
        const std::string why = platform::WhyNoNewFileIn(folder.string());
        EXPECT_FALSE(why.empty()) << "the folder stayed writable";
        if (!why.empty()) {
            OkWithNothingEdited();
            EXPECT_EQ(testsupport::ReadFile(Doc("S1")), before);
        }
    }
    fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);

    // An edit is handed to the recorder, whose keeper writes it, with the line ends File > New
    // gives it.
    Dialogs().messages.clear();
    Command(ID_TOOLS_SETTINGS);
    Type("Line one\nLine two, edited");
    sheet->OkButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return DescriptionOnDisk("S1") == "Line one\r\nLine two, edited"; }))
        << DescriptionOnDisk("S1");
    EXPECT_TRUE(Dialogs().messages.empty());
}

// A survey created or opened while the window is open shows its start once it is known.
TEST_F(SurveySettingsSheetTest, TheStartShowsOnceKnownForASurveyOpenedUnderThePage)
{
    Command(ID_TOOLS_SETTINGS);
    New("S1");
    EXPECT_EQ(Shown(page->GetStartEdit()), "Survey not started.");
    Record();
    EXPECT_TRUE(ShowsStart());

    Close();
    EXPECT_EQ(Shown(page->GetStartEdit()), "No survey is open.");
    Open("S1");
    ASSERT_TRUE(frame->SurveyDataManager().IsSurveyOpen());
    EXPECT_TRUE(ShowsStart());
    EXPECT_TRUE(sheet->isVisible());
}
