#pragma once
// The settings page of the open survey: its folder, start, name, file prefix and data files,
// read-only, and its description, which an apply writes into the survey document.
#include "app/kit/SettingsPage.h"
#include "settings/SurveySettingsPageModel.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;

class CSurveySettingsPage : public CSettingsPage {
public:
    CSurveySettingsPage();
    ~CSurveySettingsPage() override;

    bool OnSetActive() override;
    // Writes an edited description; a failed write is reported and keeps the sheet open.
    bool OnApply() override;

    QLineEdit* GetFolderEdit() const { return m_folder; }
    QLineEdit* GetStartEdit() const { return m_start; }
    QLineEdit* GetNameEdit() const { return m_name; }
    QLineEdit* GetPrefixEdit() const { return m_prefix; }
    QPlainTextEdit* GetDescriptionEdit() const { return m_description; }
    QListWidget* GetFileList() const { return m_files; }

private:
    CSurveySettingsPageModel m_model;
    QLineEdit* m_folder;
    QLineEdit* m_start;
    QLineEdit* m_name;
    QLineEdit* m_prefix;
    QPlainTextEdit* m_description;
    QListWidget* m_files;
};
