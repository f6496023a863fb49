#pragma once
// The settings page of the open survey: its folder, start, name, file prefix and data files,
// read-only, and its description, which an apply writes into the survey document. It fills at
// every activation and whenever the open survey changes; a description typed for a survey
// that has closed since is refused with the reason.
#include "app/kit/SettingsPage.h"
#include "settings/SurveySettingsPageModel.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;

class CSurveySettingsPage : public CSettingsPage {
public:
    CSurveySettingsPage();
    ~CSurveySettingsPage() override;

    // Fills from the open survey; an edit not applied is dropped.
    bool OnSetActive() override;
    // Fills from the survey opened (null: none). An edit not applied stays, with the survey it
    // was typed for.
    void OnSurveyChanged(const CSurvey* survey) override;
    // Writes an edited description; a failed write, or an edit for a survey that has closed
    // since, is reported and keeps the sheet open.
    bool OnApply() override;

    QLineEdit* GetFolderEdit() const { return m_folder; }
    QLineEdit* GetStartEdit() const { return m_start; }
    QLineEdit* GetNameEdit() const { return m_name; }
    QLineEdit* GetPrefixEdit() const { return m_prefix; }
    QPlainTextEdit* GetDescriptionEdit() const { return m_description; }
    QListWidget* GetFileList() const { return m_files; }

private:
    // survey: the open survey, null when none. keepEdit: the description typed stays, and the
    // model's survey with it.
    void Fill(const CSurvey* survey, bool keepEdit);
    // Fills from the survey the frame holds open now, dropping any edit.
    void FillFromFrame();

    CSurveySettingsPageModel m_model;
    QLineEdit* m_folder;
    QLineEdit* m_start;
    QLineEdit* m_name;
    QLineEdit* m_prefix;
    QPlainTextEdit* m_description;
    QListWidget* m_files;
};
