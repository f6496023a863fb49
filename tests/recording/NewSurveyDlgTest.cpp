// The new-survey dialog on the offscreen platform: proposals, the remembered data root, the
// replace question and the folder browser.
#include "recording/NewSurveyDlg.h"

#include "platform/Format.h"
#include "platform/Registry.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using testsupport::Dialogs;

namespace {

// Each test starts with no recorded messages or queued answers, no stored data root and a
// documents folder that is named but not yet made. The order counts: a dialog works out its
// proposals while it is constructed, so a test sets the registry and the documents folder first.
class NewSurveyDlgTest : public ::testing::Test {
protected:
    testsupport::TempDir tmp;
    fs::path documents;
    // A fixed day keeps the date-made proposals the same whenever the tests run: name "20261212",
    // prefix "2026DEC12_".
    const QDate kDay{2026, 12, 12};

    void SetUp() override
    {
        Dialogs().Clear();
        // A stored root wins over the default one, and a test that presses OK leaves its own
        // behind, pointing into a folder that went with that test.
        platform::Registry::DeleteValue("", "DataRoot");
        PointDocumentsAt(tmp / "Documents");
    }
    void TearDown() override
    {
        Dialogs().Clear();
        // The desktop's documents folder goes back to what it was: tmp goes with the test.
        std::error_code ec;
        // The error_code overload keeps a file that is already gone from throwing out of the
        // teardown.
        fs::remove(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs", ec);
    }

    // Rewrites the XDG user directories file and keeps the same path in documents, so expectations
    // follow the last call. It makes no folder, and has to run before the dialog is constructed.
    void PointDocumentsAt(const fs::path& p)
    {
        documents = p;
        testsupport::WriteFile(fs::path(std::getenv("XDG_CONFIG_HOME")) / "user-dirs.dirs",
                               "XDG_DOCUMENTS_DIR=\"" + p.string() + "\"\n");
    }

    // Controls carry their decimal resource id as object name. The single-line box is tried first,
    // then the multi-line one; an id that matches neither records a failure and gives an empty
    // string, so the test runs on.
    static std::string Text(CNewSurveyDlg& dlg, UINT id)
    {
        if (auto* edit = dlg.findChild<QLineEdit*>(QString::number(id)))
            return edit->text().toStdString();
        if (auto* edit = dlg.findChild<QPlainTextEdit*>(QString::number(id)))
            return edit->toPlainText().toStdString();
        ADD_FAILURE() << "no control " << id;
        return {};
    }
    static void SetText(CNewSurveyDlg& dlg, UINT id, const std::string& text)
    {
        // Fits the single-line boxes only: the description is a QPlainTextEdit, which this lookup
        // does not find.
        dlg.findChild<QLineEdit*>(QString::number(id))->setText(QString::fromStdString(text));
    }
    static void Click(CNewSurveyDlg& dlg, const char* name)
    {
        auto* button = dlg.findChild<QPushButton*>(name);
        // A fatal assertion returns from this helper only; the calling test goes on to its next
        // line.
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    // What counts as a survey here is a folder holding a regular file of its own name: "Harbour"
    // gives Harbour/Harbour.xvy.
    static void MakeSurvey(const fs::path& root, const std::string& name)
    {
        fs::create_directories(root / name);
        testsupport::WriteFile(root / name / (name + ".xvy"), "<project/>");
    }
};

} // namespace

TEST_F(NewSurveyDlgTest, ProposesTodaysNamesUnderTheDefaultDataRoot)
{
    CNewSurveyDlg dlg(nullptr, kDay);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Begin a New Survey");
    EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_SURVEYNAME), "20261212");
    EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_PREFIX), "2026DEC12_");
    EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_DATAROOT), (documents / "My Sonar Data").string());
    EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_DESCRIPTION), "No description");
    // The documents folder is made for a user who has none yet; no message.
    EXPECT_TRUE(fs::is_directory(documents));
    EXPECT_TRUE(Dialogs().messages.empty());
}

TEST_F(NewSurveyDlgTest, PrefixesAndNames)
{
    const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(CNewSurveyDlg::MakeDefaultPrefix(QDate(2027, m, 5)), std::string("2027") + months[m - 1] + "05_");
    // A default-constructed QDate is invalid, so it has no year or month to build the prefix from.
    EXPECT_EQ(CNewSurveyDlg::MakeDefaultPrefix(QDate()), "NODATE_");
    EXPECT_EQ(CNewSurveyDlg::MakeDefaultName(QDate(2027, 1, 5)), "20270105");
}

TEST_F(NewSurveyDlgTest, NameIsNumberedPastExistingSurveys)
{
    const fs::path root = tmp / "root";
    platform::Registry::WriteString("", "DataRoot", root.string());
    // The plain name and "-01" are both taken, so the first free number is 02.
    MakeSurvey(root, "20261212");
    MakeSurvey(root, "20261212-01");
    // A folder that merely carries the document's name is no survey.
    fs::create_directories(root / "20261212-02" / "20261212-02.xvy");
    CNewSurveyDlg dlg(nullptr, kDay);
    EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_DATAROOT), root.string());
    EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_SURVEYNAME), "20261212-02");

    // Numbering stops at 99 even when that name is taken as well.
    fs::remove(root / "20261212-02" / "20261212-02.xvy");
    // The directory of that name had to go first, since the document is written at the same path.
    MakeSurvey(root, "20261212-02");
    for (int n = 3; n <= 99; ++n)
        MakeSurvey(root, platform::Format("20261212-%02d", n));
    // The name returned here is one that exists, so a caller cannot take the result as free.
    EXPECT_EQ(CNewSurveyDlg::MakeUniqueName(root.string(), kDay), "20261212-99");
}

TEST_F(NewSurveyDlgTest, OkStoresTheDataRootAndAsksBeforeReplacing)
{
    const fs::path root = tmp / "root";
    MakeSurvey(root, "Harbour");
    CNewSurveyDlg dlg(nullptr, kDay);
    dlg.show();
    SetText(dlg, IDC_NEW_SURVEY_DATAROOT, root.string());
    SetText(dlg, IDC_NEW_SURVEY_SURVEYNAME, "Harbour");
    SetText(dlg, IDC_NEW_SURVEY_PREFIX, "H_");

    // The answer is queued before the click, because the question is put and answered while
    // click() is still running.
    Dialogs().answers.push_back(platform::IDNO);
    Click(dlg, "1");
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text,
              "Current survey 'Harbour' already exists.  Would you like to replace the project?");
    // The type also carries bits other than the button set; the mask leaves just the buttons to
    // compare.
    EXPECT_EQ(Dialogs().messages[0].type & platform::MB_TYPEMASK, platform::MB_YESNO);
    EXPECT_TRUE(dlg.isVisible());
    // A dialog's result is not Accepted before it closes either, so this check needs the
    // visibility check beside it to show that No kept the dialog open.
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // Stored even though the dialog stays open.
    EXPECT_EQ(platform::Registry::ReadString("", "DataRoot", ""), root.string());

    Dialogs().answers.push_back(platform::IDYES);
    Click(dlg, "1");
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.GetSurveyName(), "Harbour");
    EXPECT_EQ(dlg.GetFilePrefix(), "H_");
    EXPECT_EQ(dlg.GetDataRoot(), root.string());
    EXPECT_EQ(dlg.GetDescription(), "No description");

    // A new name goes through without a question.
    Dialogs().Clear();
    // Built after the first dialog stored its root, so it reads that root back. Only "Harbour"
    // exists there, and the proposed "20261212" is free.
    CNewSurveyDlg second(nullptr, kDay);
    EXPECT_EQ(Text(second, IDC_NEW_SURVEY_DATAROOT), root.string());
    second.show();
    Click(second, "1");
    EXPECT_EQ(second.result(), QDialog::Accepted);
    EXPECT_TRUE(Dialogs().messages.empty());
}

TEST_F(NewSurveyDlgTest, BrowsedRootIsRememberedOnlyAfterOk)
{
    const fs::path picked = tmp / "picked";
    fs::create_directories(picked);
    {
        // The block destroys the dialog before the registry is read, so a root stored on the way
        // out would be noticed too.
        CNewSurveyDlg dlg(nullptr, kDay);
        dlg.show();
        Dialogs().fileAnswers.push_back({picked.string()});
        Click(dlg, "1249");
        ASSERT_EQ(Dialogs().fileRequests.size(), 1u);
        EXPECT_EQ(Dialogs().fileRequests[0].kind, platform::FileDialogRequest::Folder);
        EXPECT_EQ(Dialogs().fileRequests[0].title, "Find the Folder to Save Surveys.");
        // Browsing starts in the documents folder itself, not in the "My Sonar Data" folder
        // proposed in the box.
        EXPECT_EQ(Dialogs().fileRequests[0].directory, documents.string());
        EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_DATAROOT), picked.string());
        Click(dlg, "2");
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_FALSE(platform::Registry::ValueExists("", "DataRoot"));

    // Cancelling the browser leaves the box as it was.
    CNewSurveyDlg dlg(nullptr, kDay);
    Dialogs().fileAnswers.push_back({});
    Click(dlg, "1249");
    EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_DATAROOT), (documents / "My Sonar Data").string());
}

TEST_F(NewSurveyDlgTest, DocumentsFolderThatCannotBeMadeIsReported)
{
    // With a regular file in the parent's place, making the folder fails whatever rights the user
    // running the test has.
    testsupport::WriteFile(tmp / "file", "x");
    PointDocumentsAt(tmp / "file" / "Documents");
    CNewSurveyDlg dlg(nullptr, kDay);
    ASSERT_EQ(Dialogs().messages.size(), 1u);
    EXPECT_EQ(Dialogs().messages[0].text, "CSIDL is valid, but folder does not exist");
    // The dialog goes on with the proposal all the same.
    EXPECT_EQ(Text(dlg, IDC_NEW_SURVEY_DATAROOT), (documents / "My Sonar Data").string());
}

TEST(NewSurveyDescription, LineEndsOfTheDocumentAndOfTheEditBox)
{
    // Each row is checked in both directions. In the last one all three line feeds, leading and
    // trailing included, gain a CR and lose it again.
    const struct { const char* edit; const char* document; } cases[] = {
        {"", ""}, {"one line", "one line"}, {"a\nb", "a\r\nb"}, {"\n\nend\n", "\r\n\r\nend\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToDocumentLineEnds(c.edit), c.document) << c.edit;
        EXPECT_EQ(ToEditLineEnds(c.document), c.edit) << c.edit;
    }
    // Text that already has CR LF is not given a second CR.
    EXPECT_EQ(ToDocumentLineEnds("a\r\nb\nc"), "a\r\nb\r\nc");
}

TEST_F(NewSurveyDlgTest, ModalRunHandsTheAnswersOver)
{
    const fs::path root = tmp / "root";
    platform::Registry::WriteString("", "DataRoot", root.string());
    // The modal run blocks in its own event loop, so the input is scheduled beforehand and fires
    // once that loop is running and the dialog is the active modal widget.
    QTimer::singleShot(0, [] {
        auto* dlg = dynamic_cast<CNewSurveyDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        dlg->findChild<QLineEdit*>(QString::number(IDC_NEW_SURVEY_SURVEYNAME))->setText("Line 7");
        dlg->findChild<QPlainTextEdit*>(QString::number(IDC_NEW_SURVEY_DESCRIPTION))->setPlainText("two\nlines\n");
        dlg->findChild<QPushButton*>("1")->click();
    });
    NewSurveyAnswers answers;
    ASSERT_TRUE(RunNewSurveyDialog(answers));
    EXPECT_EQ(answers.surveyName, "Line 7");
    EXPECT_EQ(answers.dataRoot, root.string());
    // Taken with the document's CR LF line ends.
    EXPECT_EQ(answers.description, "two\r\nlines\r\n");
    // No day is passed to this run, so the prefix follows the current date and cannot be compared
    // with a fixed text.
    EXPECT_FALSE(answers.filePrefix.empty());

    // The first timer fired once and is spent; without another the second run would wait for a
    // user.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->findChild<QPushButton*>("2")->click(); });
    EXPECT_FALSE(RunNewSurveyDialog(answers));
}
