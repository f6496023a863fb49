#pragma once
// "Begin a New Survey": collects the data root, survey name, data file prefix and
// description of a new survey. It only collects text; the survey data manager makes the
// folder and the survey.
#include "platform/Types.h"
#include "recording/SurveyDataManager.h"

#include <QDate>
#include <QDialog>

#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

constexpr UINT IDD_NEW_SURVEY = 131;
constexpr UINT IDC_NEW_SURVEY_SURVEYNAME = 1226;
constexpr UINT IDC_NEW_SURVEY_PREFIX = 1247;
constexpr UINT IDC_NEW_SURVEY_DATAROOT = 1248;
constexpr UINT IDC_NEW_SURVEY_BROWSE = 1249;
constexpr UINT IDC_NEW_SURVEY_DESCRIPTION = 1022;

class CNewSurveyDlg : public QDialog {
public:
    // todayUtc: the date the proposals are made from; the current UTC date when null.
    explicit CNewSurveyDlg(QWidget* parent = nullptr, QDate todayUtc = QDate());

    // Valid after the dialog ended with OK.
    std::string GetSurveyName() const { return m_surveyName; }
    std::string GetFilePrefix() const { return m_filePrefix; }
    std::string GetDataRoot() const { return m_dataRoot; }
    std::string GetDescription() const { return m_description; }

    static std::string MakeDefaultName(QDate date);
    static std::string MakeDefaultPrefix(QDate date);
    // The default name, numbered "-01" to "-99" while a survey of that name exists under
    // the data root.
    static std::string MakeUniqueName(const std::string& dataRoot, QDate date);
    // Whether dataRoot/name/name.xvy is an existing file.
    static bool SurveyExists(const std::string& dataRoot, const std::string& name);

    void OnBrowse();
    void accept() override;

private:
    QLineEdit* m_dataRootEdit;
    QLineEdit* m_nameEdit;
    QLineEdit* m_prefixEdit;
    QPlainTextEdit* m_descriptionEdit;
    QPushButton* m_browseButton;

    std::string m_surveyName;
    std::string m_filePrefix;
    std::string m_dataRoot;
    std::string m_description;
};

// A survey document's lines end with CR LF, the edit box's with LF: the description is
// converted when it is taken from the box and back when it is shown in it.
std::string ToDocumentLineEnds(const std::string& text);
std::string ToEditLineEnds(const std::string& text);

// Shows the dialog modally; true with the answers filled when it ended with OK. The main
// frame hands it to its survey data manager.
bool RunNewSurveyDialog(NewSurveyAnswers& answers);
