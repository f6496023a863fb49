/*
 * Asks for what a new survey needs and hands it back as text. The constructor fills the boxes with
 * proposals made from a date and from the data root remembered in the registry. OK runs accept(),
 * which reads the boxes into the members, checks them and closes the dialog only when nothing is
 * refused. RunNewSurveyDialog then copies the members to the caller's answers. Until the dialog
 * has ended with OK the members may hold text that was refused.
 */
#include "recording/NewSurveyDlg.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/FolderDialog.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Registry.h"
#include "recording/DataFileName.h"

#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <filesystem>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

// Read by the constructor and written by accept() under the same empty section; both must use this
// one name, or the folder chosen last time is not proposed again.
const char* const kDataRootValue = "DataRoot";

// Shows what the system said about the documents folder; the folder itself, or the home
// folder when the system names none.
std::string DocumentsFolderOrReport()
{
    DocumentsFolderStatus status;
    std::string folder = LookUpDocumentsFolder(&status);
    // A report does not end the function: whatever folder the lookup gave is still used, and only
    // an empty one is replaced below.
    if (status == DocumentsFolderStatus::Missing)
        platform::AfxMessageBox("CSIDL is valid, but folder does not exist");
    else if (status == DocumentsFolderStatus::Invalid)
        platform::AfxMessageBox("CSIDL is NOT valid");
    if (folder.empty())
        folder = QDir::homePath().toStdString();
    return folder;
}

QLabel* Label(QWidget* parent, UINT id, const char* text)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    // The control's number becomes its object name in decimal, as for the boxes, so a child can be
    // found by its id.
    label->setObjectName(QString::number(id));
    label->setWordWrap(true);
    return label;
}

} // namespace

std::string CNewSurveyDlg::MakeDefaultName(QDate date)
{
    // The year comes unpadded, month and day in two digits: 7 March 2026 gives "20260307". A null
    // date has zero for all three parts and gives "00000".
    return platform::Format("%hu%02hu%02hu", static_cast<unsigned short>(date.year()),
                            static_cast<unsigned short>(date.month()), static_cast<unsigned short>(date.day()));
}

std::string CNewSurveyDlg::MakeDefaultPrefix(QDate date)
{
    static const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const int month = date.month();
    // A null QDate has month 0, which would index before the table's start.
    if (month < 1 || month > 12)
        return "NODATE_";
    // 7 March 2026 gives "2026MAR07_".
    return platform::Format("%hu%s%02hu_", static_cast<unsigned short>(date.year()), kMonths[month - 1],
                            static_cast<unsigned short>(date.day()));
}

bool CNewSurveyDlg::SurveyExists(const std::string& dataRoot, const std::string& name)
{
    std::error_code ec;
    // The error code overload answers false for a path that cannot be looked up, where the other
    // would throw. A folder of that name without the .xvy file in it does not count as a survey.
    return fs::is_regular_file(fs::path(dataRoot) / name / (name + ".xvy"), ec);
}

std::string CNewSurveyDlg::MakeUniqueName(const std::string& dataRoot, QDate date)
{
    std::string name = MakeDefaultName(date);
    // With "20260307" and "20260307-01" taken, the result is "20260307-02". The bound ends the
    // search: when all of them are taken, "-99" comes back although it exists, and accept() asks
    // before it is used.
    for (int n = 1; n <= 99 && SurveyExists(dataRoot, name); ++n)
        name = platform::Format("%hu%02hu%02hu-%02d", static_cast<unsigned short>(date.year()),
                                static_cast<unsigned short>(date.month()),
                                static_cast<unsigned short>(date.day()), n);
    return name;
}

CNewSurveyDlg::CNewSurveyDlg(QWidget* parent, QDate todayUtc) : QDialog(parent)
{
    setObjectName(QString::number(IDD_NEW_SURVEY));
    setWindowTitle("Begin a New Survey");
    setSizeGripEnabled(true);

    m_dataRootEdit = new QLineEdit(this);
    m_dataRootEdit->setObjectName(QString::number(IDC_NEW_SURVEY_DATAROOT));
    m_browseButton = new QPushButton("Browse", this);
    m_browseButton->setObjectName(QString::number(IDC_NEW_SURVEY_BROWSE));
    // Push buttons in a QDialog are auto-default unless told otherwise. Turned off here and on
    // Cancel, so that Enter stays with OK even while one of them has the focus.
    m_browseButton->setAutoDefault(false);
    m_nameEdit = new QLineEdit(this);
    m_nameEdit->setObjectName(QString::number(IDC_NEW_SURVEY_SURVEYNAME));
    m_prefixEdit = new QLineEdit(this);
    m_prefixEdit->setObjectName(QString::number(IDC_NEW_SURVEY_PREFIX));
    m_descriptionEdit = new QPlainTextEdit(this);
    m_descriptionEdit->setObjectName(QString::number(IDC_NEW_SURVEY_DESCRIPTION));
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("2");
    cancel->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label(this, 1250,
                            "If you would like to add data to an existing survey, select cancel and choose Open "
                            "from the File menu."));
    layout->addWidget(Label(this, 1251, "1: Select Folder for Ondrell Data"));
    auto* rootRow = new QHBoxLayout;
    rootRow->addWidget(m_dataRootEdit, 1);
    rootRow->addWidget(m_browseButton);
    layout->addLayout(rootRow);
    layout->addWidget(Label(this, 1252, "2: Enter Name for Survey"));
    layout->addWidget(m_nameEdit);
    layout->addWidget(Label(this, 1253, "3: Enter data file Prefix"));
    layout->addWidget(m_prefixEdit);
    layout->addWidget(Label(this, 1254, "4: Add description"));
    layout->addWidget(m_descriptionEdit, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    SubclassAllControlsDynamically(this);
    resize(440, 380);

    connect(m_browseButton, &QPushButton::clicked, this, [this] { OnBrowse(); });
    // Goes through the override below, which may return without closing the dialog.
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

    // The proposals follow the UTC date, as the recorded times do.
    const QDate today = todayUtc.isValid() ? todayUtc : QDateTime::currentDateTimeUtc().date();
    m_prefixEdit->setText(QString::fromStdString(MakeDefaultPrefix(today)));
    // Looked up even when the registry holds a data root, because the default is worked out before
    // the read; its messages can therefore appear before the dialog does.
    const std::string documents = DocumentsFolderOrReport();
    const std::string dataRoot =
        platform::Registry::ReadString("", kDataRootValue, DefaultDataRoot(documents));
    m_dataRootEdit->setText(QString::fromStdString(dataRoot));
    m_descriptionEdit->setPlainText(QString::fromStdString(ToEditLineEnds("No description")));
    // Comes after the data root is known, since the name is made unique under that folder. It is
    // not proposed anew when the folder is changed later; accept() looks again under the final
    // one.
    m_nameEdit->setText(QString::fromStdString(MakeUniqueName(dataRoot, today)));
}

void CNewSurveyDlg::OnBrowse()
{
    const std::string documents = DocumentsFolderOrReport();
    CFolderDialog dialog("Find the Folder to Save Surveys.", documents.c_str(), nullptr,
                         BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
    // Cancelling the folder dialog leaves the box as it was.
    if (dialog.DoModal() == platform::IDOK)
        m_dataRootEdit->setText(QString::fromStdString(dialog.GetFolderPath()));
}

void CNewSurveyDlg::accept()
{
    m_surveyName = m_nameEdit->text().toStdString();
    m_filePrefix = m_prefixEdit->text().toStdString();
    m_dataRoot = m_dataRootEdit->text().toStdString();
    // Stored before the checks, so the folder is remembered even when the name is refused or the
    // question below is answered with No.
    platform::Registry::WriteString("", kDataRootValue, m_dataRoot);
    m_description = ToDocumentLineEnds(m_descriptionEdit->toPlainText().toStdString());

    // Refused at the click, naming the box, rather than recorded under a name the survey
    // document or the disks it is carried on would change.
    const std::pair<QLineEdit*, std::string> checks[] = {
        {m_nameEdit, datafilename::WhyRefused(m_surveyName, datafilename::NameOf::Survey)},
        {m_prefixEdit, datafilename::WhyRefused(m_filePrefix, datafilename::NameOf::Prefix)},
    };
    // The survey name is checked before the prefix, and only the first refusal is shown. The
    // dialog stays open with the refused text selected, ready to be typed over.
    for (const auto& [box, why] : checks) {
        if (!why.empty()) {
            platform::AfxMessageBox(why, platform::MB_OK | platform::MB_ICONEXCLAMATION);
            box->setFocus();
            box->selectAll();
            return;
        }
    }

    // Asked only after the name has passed its check, as the path is built from it. Yes merely
    // lets the dialog end with OK; nothing is deleted or overwritten here.
    if (SurveyExists(m_dataRoot, m_surveyName)) {
        const std::string question = platform::Format(
            "Current survey '%s' already exists.  Would you like to replace the project?", m_surveyName.c_str());
        if (platform::AfxMessageBox(question, platform::MB_YESNO) != platform::IDYES)
            return;
    }
    // The base class must be named: a plain accept() would call this method again without end.
    QDialog::accept();
}

std::string ToDocumentLineEnds(const std::string& text)
{
    std::string out;
    // Room for one added CR per sixteen characters; a text with more line ends only makes the
    // string grow.
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A LF that already has its CR is left alone, so "a\nb\r\nc" becomes "a\r\nb\r\nc" and
        // converting twice changes nothing more.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            out += '\r';
        out += text[i];
    }
    return out;
}

std::string ToEditLineEnds(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

bool RunNewSurveyDialog(NewSurveyAnswers& answers)
{
    CNewSurveyDlg dialog;
    // Blocks until the dialog ends. On Cancel the caller's answers are left untouched.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    answers.surveyName = dialog.GetSurveyName();
    answers.filePrefix = dialog.GetFilePrefix();
    answers.dataRoot = dialog.GetDataRoot();
    answers.description = dialog.GetDescription();
    return true;
}
