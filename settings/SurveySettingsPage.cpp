#include "settings/SurveySettingsPage.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "app/kit/Utilities.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "recording/DataManager.h"
#include "recording/NewSurveyDlg.h"
#include "recording/Survey.h"
#include "res/Resource.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How often the start of a survey shown before its first packet was read is looked for.
constexpr int kStartCheckMs = 500;

template <class W>
W* Add(QVBoxLayout* layout, QWidget* parent, const char* label, int labelId, int id)
{
    auto* l = new QLabel(label, parent);
    if (labelId)
        l->setObjectName(QString::number(labelId));
    auto* w = new W(parent);
    w->setObjectName(QString::number(id));
    l->setBuddy(w);
    layout->addWidget(l);
    layout->addWidget(w);
    return w;
}

} // namespace

CSurveySettingsPage::CSurveySettingsPage() : CSettingsPage(IDD_SURVEY_SETTINGS_PAGE, "Survey Settings")
{
    auto* layout = new QVBoxLayout(this);
    m_folder = Add<QLineEdit>(layout, this, "Survey Location", 1251, 1257);
    m_start = Add<QLineEdit>(layout, this, "Survey Start Date/Time", 1383, 1260);
    m_name = Add<QLineEdit>(layout, this, "Survey Name", 1252, 1058);
    m_prefix = Add<QLineEdit>(layout, this, "File Prefix", 1263, 1247);
    m_description = Add<QPlainTextEdit>(layout, this, "Description", 1254, 1022);
    m_files = Add<QListWidget>(layout, this, "Files in Survey", 0, 1382);
    for (QLineEdit* edit : {m_folder, m_start, m_name, m_prefix})
        edit->setReadOnly(true);
    m_files->setSortingEnabled(true);
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] { SetModified(true); });
    m_startTimer = new QTimer(this);
    m_startTimer->setInterval(kStartCheckMs);
    connect(m_startTimer, &QTimer::timeout, this, [this] { CheckStart(); });
}

CSurveySettingsPage::~CSurveySettingsPage() = default;

void CSurveySettingsPage::Fill(const CSurvey* survey)
{
    CDataManager* dm = MsgResult<WM_VORN_GETDATAMANAGER>(SendToMainWindow(WM_VORN_GETDATAMANAGER));
    const bool shows = survey && survey->IsOpen() && dm;
    const double firstRefTime = shows ? dm->GetFirstRefTime() : 0.0;
    const CSurveySettingsPageModel::TShown shown =
        m_model.Show(survey, dm != nullptr, firstRefTime, dm ? dm->GetCloseCount() : 0);
    m_folder->setText(QString::fromStdString(shown.folder));
    m_start->setText(QString::fromStdString(shown.start));
    m_name->setText(QString::fromStdString(shown.name));
    m_prefix->setText(QString::fromStdString(shown.prefix));
    // Without a survey there is no description to edit.
    m_description->setReadOnly(!shown.open);
    {
        const QSignalBlocker blocker(m_description);
        m_description->setPlainText(QString::fromStdString(ToEditLineEnds(shown.description)));
    }
    // What the box gives back untouched is what an apply compares with.
    m_model.NoteLoadedText(TypedDescription());
    m_files->clear();
    for (const std::string& file : shown.files)
        m_files->addItem(QString::fromStdString(file));
    SetModified(false);
    if (shown.open && firstRefTime <= 0)
        m_startTimer->start();
    else
        m_startTimer->stop();
}

void CSurveySettingsPage::FillFromFrame()
{
    CSurvey survey;
    const bool open = SendToMainWindow(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&survey)) == 1;
    Fill(open ? &survey : nullptr);
}

std::string CSurveySettingsPage::TypedDescription() const
{
    return ToDocumentLineEnds(m_description->toPlainText().toStdString());
}

void CSurveySettingsPage::CheckStart()
{
    CDataManager* dm =
        HasMainWindow() ? MsgResult<WM_VORN_GETDATAMANAGER>(SendToMainWindow(WM_VORN_GETDATAMANAGER)) : nullptr;
    // The survey shown has closed: whatever is open now is shown when the page fills again.
    if (!dm || !m_model.ShowsOpening(dm->GetCloseCount())) {
        m_startTimer->stop();
        return;
    }
    const double firstRefTime = dm->GetFirstRefTime();
    if (firstRefTime > 0) {
        m_start->setText(QString::fromStdString(FormatGmtDateTime(firstRefTime)));
        m_startTimer->stop();
    }
}

bool CSurveySettingsPage::OnSetActive()
{
    if (HasMainWindow())
        FillFromFrame();
    SetSheetCaption("Survey Settings");
    return CSettingsPage::OnSetActive();
}

void CSurveySettingsPage::OnSurveyChanged(const CSurvey* survey)
{
    // Lent by the data manager as it changes: while it closes, the frame still answers with the
    // survey that is closing. An edit not applied belongs to the survey shown: folder, name and
    // files of another under it would say it was typed for that one.
    if (HasMainWindow() && !m_model.IsEdit(TypedDescription()))
        Fill(survey);
}

bool CSurveySettingsPage::OnApply()
{
    if (!HasMainWindow())
        return true;
    CSurvey survey;
    const bool open = SendToMainWindow(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&survey)) == 1;
    CDataManager* dm = MsgResult<WM_VORN_GETDATAMANAGER>(SendToMainWindow(WM_VORN_GETDATAMANAGER));
    switch (m_model.SaveDescription(open ? &survey : nullptr, dm, TypedDescription())) {
    case CSurveySettingsPageModel::SAVE_FAILED:
        platform::AfxMessageBox(m_model.GetSaveFailure(), platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return false;
    case CSurveySettingsPageModel::SURVEY_CLOSED: {
        const std::string why = platform::Format(CSurveySettingsPageModel::kSurveyClosed, m_model.GetShownName().c_str());
        // Told, the edit has nowhere to go: the page shows the survey that is open.
        FillFromFrame();
        platform::AfxMessageBox(why, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return false;
    }
    default:
        // Held on a survey closed since for an edit undone by hand: the page shows what is open.
        if (!dm || !m_model.ShowsOpening(dm->GetCloseCount()))
            FillFromFrame();
        return true;
    }
}
