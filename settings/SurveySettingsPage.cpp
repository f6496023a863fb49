#include "settings/SurveySettingsPage.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "res/Resource.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {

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
}

CSurveySettingsPage::~CSurveySettingsPage() = default;

void CSurveySettingsPage::Fill(const CSurvey* survey, bool keepEdit)
{
    CDataManager* dm = MsgResult<WM_VORN_GETDATAMANAGER>(SendToMainWindow(WM_VORN_GETDATAMANAGER));
    const bool shows = survey && survey->IsOpen() && dm;
    const double firstRefTime = shows ? dm->GetFirstRefTime() : 0.0;
    const CSurveySettingsPageModel::TShown shown =
        keepEdit ? CSurveySettingsPageModel::Describe(survey, dm != nullptr, firstRefTime)
                 : m_model.Show(survey, dm != nullptr, firstRefTime, dm ? dm->GetCloseCount() : 0);
    m_folder->setText(QString::fromStdString(shown.folder));
    m_start->setText(QString::fromStdString(shown.start));
    m_name->setText(QString::fromStdString(shown.name));
    m_prefix->setText(QString::fromStdString(shown.prefix));
    // Without a survey there is no description to edit.
    m_description->setReadOnly(!shown.open);
    if (!keepEdit) {
        const QSignalBlocker blocker(m_description);
        m_description->setPlainText(QString::fromStdString(shown.description));
    }
    m_files->clear();
    for (const std::string& file : shown.files)
        m_files->addItem(QString::fromStdString(file));
    if (!keepEdit)
        SetModified(false);
}

void CSurveySettingsPage::FillFromFrame()
{
    CSurvey survey;
    const bool open = SendToMainWindow(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&survey)) == 1;
    Fill(open ? &survey : nullptr, false);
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
    // survey that is closing.
    if (HasMainWindow())
        Fill(survey, IsModified());
}

bool CSurveySettingsPage::OnApply()
{
    if (!HasMainWindow())
        return true;
    CSurvey survey;
    const bool open = SendToMainWindow(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&survey)) == 1;
    CDataManager* dm = MsgResult<WM_VORN_GETDATAMANAGER>(SendToMainWindow(WM_VORN_GETDATAMANAGER));
    switch (m_model.SaveDescription(open ? &survey : nullptr, dm, m_description->toPlainText().toStdString())) {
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
        return true;
    }
}
