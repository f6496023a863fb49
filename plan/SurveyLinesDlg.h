#pragma once
// "Survey Lines": makes a block of lines over an area, reads lines from and writes them to
// files, renames, reorders, reverses and deletes them, and chooses the line to run. Every
// change goes to the frame as the lines in force, which keeps them beside the survey; what it
// refuses is told with the reason. The window holds the frame's copy and follows its changes.
#include "plan/SurveyLinesModel.h"
#include "platform/Wnd.h"

#include <QDialog>

#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;

class CSurveyLinesDlg : public QDialog, public CWnd {
public:
    explicit CSurveyLinesDlg(QWidget* parent);
    ~CSurveyLinesDlg() override;

    // The buttons' work; each tells a refusal and answers whether it was done.
    bool OnMakeBlock();
    bool OnImport();
    bool OnExport();
    bool OnRename(int line, const std::string& name);
    bool OnMove(int line, int by);
    bool OnReverse(int line);
    bool OnDelete(int line);
    bool OnRunLine(int line);
    void OnBrowseArea();

    const CSurveyLinesModel& Model() const { return m_model; }
    SurveyBlockChoices Choices() const;
    int CurrentLine() const;

    QRadioButton* CornersChoice() const { return m_byCorners; }
    QRadioButton* FileChoice() const { return m_byFile; }
    QPlainTextEdit* CornersBox() const { return m_corners; }
    QLineEdit* AreaFileBox() const { return m_areaFile; }
    QLineEdit* HeadingBox() const { return m_heading; }
    QRadioButton* TypedSpacingChoice() const { return m_typedSpacing; }
    QRadioButton* RangeSpacingChoice() const { return m_rangeSpacing; }
    QLineEdit* SpacingBox() const { return m_spacing; }
    QComboBox* CoverageBox() const { return m_coverage; }
    QLineEdit* AllowedBox() const { return m_allowed; }
    QLineEdit* RunInBox() const { return m_runIn; }
    QLineEdit* RunOutBox() const { return m_runOut; }
    QLineEdit* PrefixBox() const { return m_prefix; }
    QLabel* SpacingUsed() const { return m_spacingUsed; }
    QLabel* SurveyLabel() const { return m_survey; }
    QComboBox* ExportFormatBox() const { return m_exportFormat; }
    QTableWidget* Table() const { return m_table; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // However it closes, what was typed for a block is shown again at the next opening.
    void done(int result) override;

private:
    QGroupBox* MakeBlockGroup();
    QGroupBox* MakeLinesGroup();
    void ShowLastChoices();
    // Sends the model's lines to the frame; a refusal is told and the frame's copy shown again.
    bool Apply();
    void Reload();
    void Fill();
    void ShowSpacing();
    bool Refuse(const std::string& why);
    double SonarRange() const;
    // The allowed error typed goes to the settings group.
    void OnAllowedEdited();

    CSurveyLinesModel m_model;
    bool m_hasSurvey = false;
    bool m_filling = false;
    QLabel* m_survey;
    QRadioButton* m_byCorners;
    QRadioButton* m_byFile;
    QPlainTextEdit* m_corners;
    QLineEdit* m_areaFile;
    QLineEdit* m_heading;
    QRadioButton* m_typedSpacing;
    QRadioButton* m_rangeSpacing;
    QLineEdit* m_spacing;
    QComboBox* m_coverage;
    QLineEdit* m_allowed;
    QLineEdit* m_runIn;
    QLineEdit* m_runOut;
    QLineEdit* m_prefix;
    QLabel* m_spacingUsed;
    QComboBox* m_exportFormat;
    QTableWidget* m_table;
};
