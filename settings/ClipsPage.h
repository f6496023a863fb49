#pragma once
// "SDS Clip Settings": the operator types a clip length; the dialog works out the clip's start
// and end around View 1's ping on display, in seconds after the first SYNC. Callers read the
// calculated start and end once the dialog has closed.
#include "settings/ClipCalculation.h"
#include "settings/ClipSettings.h"

#include <QDialog>

#include <array>
#include <functional>

class CDataManager;
class CSonarElement;
class QLabel;
class QLineEdit;
class QPushButton;

class CClipsPage : public QDialog {
public:
    static constexpr int IDOK = 1;
    static constexpr int IDCANCEL = 2;

    explicit CClipsPage(QWidget* parent = nullptr);

    // Every run starts from the default edits; the accepted length and the results stay.
    void OnInitDialog();
    bool ValidateAndAccept();
    double GetHalfClipLength() const { return m_calculation.GetHalfClipLength(); }
    double CalculateStart();
    double CalculateEnd();
    void OnCalculate();
    void OnOk();
    void OnExit();

    // Edits in row order (start, length, end; hours, minutes, seconds each); result labels
    // start, length, end.
    QLineEdit* Edit(int i) const { return m_edits[static_cast<std::size_t>(i)]; }
    QLabel* ResultLabel(int i) const { return m_results[static_cast<std::size_t>(i)]; }
    QPushButton* Button(int i) const { return m_buttons[static_cast<std::size_t>(i)]; }
    const CClipSettings& GetClipSettings() const { return m_settings; }

    // Runs the dialog modally: IDOK for "Ok". Tests replace the runner.
    static int RunModal(CClipsPage& dialog);
    using Runner = std::function<int(CClipsPage&)>;
    static void SetRunner(Runner runner);

    double m_calculatedStart = 0;
    double m_calculatedEnd = 0;

private:
    CClipCalculation::Values ReadEdits() const;
    // The data manager and element from the main window; false when either is missing.
    bool FetchPlayback();

    CClipCalculation m_calculation;
    CClipSettings m_settings;
    CDataManager* m_dm = nullptr;
    const CSonarElement* m_element = nullptr;
    std::array<QLineEdit*, 9> m_edits{};
    std::array<QLabel*, 3> m_results{};
    std::array<QPushButton*, 3> m_buttons{};
};
