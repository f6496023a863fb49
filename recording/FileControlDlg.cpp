/*
 * Lets the user name data files, start a new one and see those already made, all through the
 * recorder's data manager. The manager comes by message or is asked of the main window when first
 * needed, so the handlers of user actions go through EnsureDataManager before they use m_dm. With
 * automatic saving off, a typed name is checked and then handed to the manager. The timer, the
 * check box and the start button lead to UpdateDisplay, which reads the next name and the file
 * count back from the manager. m_listedFiles ties the history list to that count.
 */
#include "recording/FileControlDlg.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "platform/MessageBox.h"
#include "recording/DataFileName.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "res/Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// Hands the widget back, so that one expression can make it, name it and put it in the layout; id
// 1430 gives the object name "Control1430".
template <class W>
W* Named(W* widget, int id)
{
    widget->setObjectName(QString("Control%1").arg(id));
    return widget;
}

} // namespace

CFileControlDlg::CFileControlDlg(QWidget* parent) : CBarDialog(IDD_FILE_CONTROL_DLG, "File Control Window", parent)
{
    auto* grid = new QGridLayout(this);
    m_auto = Named(new QCheckBox("Auto File Saving", this), 1430);
    grid->addWidget(m_auto, 0, 0, 1, 2);
    grid->addWidget(Named(new QLabel("Enter New Prefix:", this), 1626), 1, 0);
    m_prefix = Named(new QLineEdit(this), 1232);
    grid->addWidget(m_prefix, 1, 1);
    grid->addWidget(Named(new QLabel("Prefix List:", this), 1627), 2, 0);
    m_prefixList = Named(new QComboBox(this), 1440);
    grid->addWidget(m_prefixList, 2, 1);
    m_startNewFile = Named(new QPushButton("Start New File", this), 1307);
    grid->addWidget(m_startNewFile, 3, 0, 1, 2);
    grid->addWidget(Named(new QLabel("Next Auto File Name:", this), 1432), 4, 0, 1, 2);
    m_nextName = Named(new QLineEdit(this), 1207);
    m_nextName->setReadOnly(true);
    grid->addWidget(m_nextName, 5, 0, 1, 2);
    grid->addWidget(Named(new QLabel("File History:", this), 1436), 6, 0, 1, 2);
    m_history = Named(new QListWidget(this), 1434);
    m_history->setSelectionMode(QAbstractItemView::NoSelection);
    grid->addWidget(m_history, 7, 0, 1, 2);

    m_auto->setChecked(true);
    SetPrefixEditable(false);
    for (const char* prefix : {"FILE", "LINE", "TURN"})
        m_prefixList->addItem(prefix);
    // A combo box selects the first item it is given; -1 leaves it showing no choice until the
    // user makes one.
    m_prefixList->setCurrentIndex(-1);

    // clicked, textEdited and activated fire for the user's actions only, so the setText and
    // setChecked calls in this class do not run these handlers again.
    QObject::connect(m_auto, &QCheckBox::clicked, this, [this] { OnAutoFileSaving(); });
    QObject::connect(m_prefix, &QLineEdit::textEdited, this, [this] { OnPrefixChanged(); });
    QObject::connect(m_prefixList, &QComboBox::activated, this, [this](int index) { OnPrefixSelected(index); });
    QObject::connect(m_startNewFile, &QPushButton::clicked, this, [this] { OnStartNewFile(); });
}

CFileControlDlg::~CFileControlDlg()
{
    KillTimer(kUpdateTimer);
}

bool CFileControlDlg::Create(UINT templateId, QWidget* parent)
{
    if (!CBarDialog::Create(templateId, parent))
        return false;
    // Started only once the base window exists; from then on OnTimer runs every second.
    SetTimer(kUpdateTimer, 1000);
    return true;
}

LRESULT CFileControlDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETDATAMANAGER:
        if (CDataManager* dm = MsgW<WM_VORN_SETDATAMANAGER>(wParam)) {
            m_dm = dm;
            if (m_dm->IsSurveyOpen() && m_dm->GetFileCount() > 0)
                FillHistory();
        }
        return 0;
    case WM_VORN_CLEARDATAMANAGER:
        ClearDisplay();
        return 0;
    default:
        return CBarDialog::WindowProc(msg, wParam, lParam);
    }
}

void CFileControlDlg::OnTimer(UINT_PTR id)
{
    if (id == kUpdateTimer && isVisible() && EnsureDataManager())
        UpdateDisplay();
}

// Asks only while no manager is held. Without a main window, or when it has none to give, m_dm
// stays null and the next call asks again.
bool CFileControlDlg::EnsureDataManager()
{
    if (!m_dm)
        if (CWnd* main = GetMainWindow())
            m_dm = MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER));
    return m_dm != nullptr;
}

// The reason a file of this name cannot be made, or an empty string when it can. Needs m_dm set:
// the caller checks that first.
std::string CFileControlDlg::WhyNoFileFor(const std::string& typedName)
{
    return CSurvey::WhyNoDataFileNamed(m_dm->MakeDataFileName(typedName));
}

void CFileControlDlg::SetPrefixEditable(bool editable)
{
    // Read-only alone looks editable; shown disabled, it plainly takes no typing.
    m_prefix->setReadOnly(!editable);
    m_prefix->setEnabled(editable);
}

void CFileControlDlg::OnAutoFileSaving()
{
    if (!EnsureDataManager())
        return;
    const bool on = m_auto->isChecked();
    SetPrefixEditable(!on);
    m_dm->SetAutoFileNaming(on);
    UpdateDisplay();
}

// Passes each edit on to the manager as it is typed. m_lastPrefix moves on only after a text has
// passed the check, so it is always one to go back to: if "LINE" passed and the next character is
// refused, the box shows "LINE" again and the manager keeps the name it had.
void CFileControlDlg::OnPrefixChanged()
{
    if (!EnsureDataManager())
        return;
    if (!m_dm->IsSurveyOpen())
        return;
    const std::string name = datafilename::TypedFileName(m_prefix->text().toStdString());
    const std::string next = m_dm->MakeDataFileName(name);
    // A box without a name ("" or ".sds" alone) is still being typed; Start New File tells.
    if (!next.empty()) {
        if (const std::string why = CSurvey::WhyNoDataFileNamed(next); !why.empty()) {
            platform::AfxMessageBox(why);
            m_prefix->setText(m_lastPrefix);
            return;
        }
    }
    m_lastPrefix = m_prefix->text();
    m_dm->SetNextFileName(name);
    m_typedName = name;
    m_nextManualName = next;
}

void CFileControlDlg::OnPrefixSelected(int index)
{
    const QString text = m_prefixList->itemText(index);
    if (text.isEmpty())
        return;
    // setText does not emit textEdited, so the check and the handover to the manager are called by
    // hand.
    m_prefix->setText(text);
    OnPrefixChanged();
}

void CFileControlDlg::OnStartNewFile()
{
    // The order matters: without a manager the test stops before m_dm is used, and the question
    // whether it is recording comes only once there is a source.
    if (!EnsureDataManager() || m_dm->GetSourceType() == SourceType::None) {
        platform::AfxMessageBox(kStartNewFileWithoutSurvey, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    if (!m_dm->IsRecording()) {
        platform::AfxMessageBox(kStartNewFileWhilePlaying, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    if (m_auto->isChecked()) {
        m_dm->StartNewFile();
    } else {
        const QString text = QString::fromStdString(datafilename::InSmallLetters(m_prefix->text().toStdString()));
        if (text.isEmpty()) {
            platform::AfxMessageBox("Please enter a file name.");
            return;
        }
        const std::string name = datafilename::TypedFileName(text.toStdString());
        // Refused here, with the reason, rather than failing unseen when the file is made.
        if (const std::string why = WhyNoFileFor(name); !why.empty()) {
            platform::AfxMessageBox(why);
            return;
        }
        // MatchFixedString ignores case, so "line" finds "LINE" and is not added twice.
        if (m_prefixList->findText(text, Qt::MatchFixedString) < 0) {
            // The list stays sorted.
            const QString upper = QString::fromStdString(datafilename::InCapitals(text.toStdString()));
            int at = 0;
            // Stops at the first entry not below the new one: "SURVEY" passes FILE and LINE and
            // goes in at 2, ahead of TURN.
            while (at < m_prefixList->count() && m_prefixList->itemText(at) < upper)
                ++at;
            m_prefixList->insertItem(at, upper);
        }
        m_typedName = name;
        // The name has to be with the manager before StartNewFile asks for the file.
        m_dm->SetNextFileName(m_typedName);
        m_dm->StartNewFile();
    }
    UpdateDisplay();
}

void CFileControlDlg::UpdateDisplay()
{
    if (!m_dm || !m_dm->IsSurveyOpen())
        return;
    m_nextName->setPlaceholderText(m_auto->isChecked() ? QString() : QString(kNoTypedName));
    if (m_auto->isChecked()) {
        m_nextName->setText(QString::fromStdString(m_dm->GetNextDataFileName()));
    } else {
        // What the recorder holds, not what was typed here: once its file is taken, the next
        // file needs a name typed again, from this window's button or before Ins.
        m_nextManualName = m_dm->GetNextTypedFileName();
        m_nextName->setText(QString::fromStdString(m_nextManualName));
    }
    const int count = m_dm->GetFileCount();
    // Lists only files added since the last call. Each goes in at the top, so with 3 listed and 5
    // present, file 3 goes in first and file 4 lands above it: newest first.
    for (; m_listedFiles < count; ++m_listedFiles)
        m_history->insertItem(0, QString::fromStdString(m_dm->GetFileName(static_cast<unsigned>(m_listedFiles))));
}

// Expects an empty list and m_listedFiles at 0, as ClearDisplay leaves them. Appending from the
// last index down gives the newest-first order UpdateDisplay keeps, and raising m_listedFiles
// stops it from listing the same files again.
void CFileControlDlg::FillHistory()
{
    if (!m_dm)
        return;
    const int count = m_dm->GetFileCount();
    for (int i = count - 1; i >= 0; --i)
        m_history->addItem(QString::fromStdString(m_dm->GetFileName(static_cast<unsigned>(i))));
    m_listedFiles += count;
}

void CFileControlDlg::ClearDisplay()
{
    m_nextName->clear();
    m_nextName->setPlaceholderText(QString());
    m_prefix->clear();
    // Locked by hand, since the setChecked below does not run OnAutoFileSaving.
    SetPrefixEditable(false);
    m_lastPrefix.clear();
    m_typedName.clear();
    m_history->clear();
    // Must go back to 0 along with the list: were it left at 5, a next survey with 2 files would
    // show none of them.
    m_listedFiles = 0;
    m_auto->setChecked(true);
}
