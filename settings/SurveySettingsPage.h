#pragma once
// The settings page of the open survey: its folder, start, name, file prefix and data files,
// read-only, and its description, which an apply writes into the survey document when the
// operator changed it. It fills at every activation and whenever the open survey changes,
// and shows the start once it is known; an edit not applied keeps the page on the survey it
// was typed for, and is refused with the reason once that survey has closed.
#include "app/kit/SettingsPage.h"
#include "settings/SurveySettingsPageModel.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTimer;

class CSurveySettingsPage : public CSettingsPage {
public:
    CSurveySettingsPage();
    ~CSurveySettingsPage() override;

    // Fills from the open survey; an edit not applied is dropped.
    bool OnSetActive() override;
    // Fills from the survey opened (null: none). With an edit not applied, the page stays
    // wholly on the survey the edit was typed for, until the apply tells what became of it.
    void OnSurveyChanged(const CSurvey* survey) override;
    // Writes an edited description; a failed write, or an edit for a survey that has closed
    // since, is reported and keeps the sheet open. The text as shown is no edit.
    bool OnApply() override;

    QLineEdit* GetFolderEdit() const { return m_folder; }
    QLineEdit* GetStartEdit() const { return m_start; }
    QLineEdit* GetNameEdit() const { return m_name; }
    QLineEdit* GetPrefixEdit() const { return m_prefix; }
    QPlainTextEdit* GetDescriptionEdit() const { return m_description; }
    QListWidget* GetFileList() const { return m_files; }

private:
    // survey: the open survey, null when none; any edit is dropped.
    void Fill(const CSurvey* survey);
    // Fills from the survey the frame holds open now.
    void FillFromFrame();
    // The description as the edit box holds it, with the document's line ends.
    std::string TypedDescription() const;
    // Shows the start of the survey shown once its data manager knows it.
    void CheckStart();

    CSurveySettingsPageModel m_model;
    QLineEdit* m_folder;
    QLineEdit* m_start;
    QLineEdit* m_name;
    QLineEdit* m_prefix;
    QPlainTextEdit* m_description;
    QListWidget* m_files;
    // Runs while the survey shown has no known start.
    QTimer* m_startTimer;
};
