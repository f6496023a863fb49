#pragma once
// "Export Targets": the operator picks a format, every target of the survey or those selected
// in the Event Window, the file to write and the extra layers, and the targets go out through
// CTargetExport. A box asks before an existing file is replaced; the result and the counts
// the operator should know are told. The writing runs on a thread of its own with a progress
// bar, the window live, its inputs disabled and Close become Cancel.
#include "app/kit/ExportWorker.h"
#include "platform/Types.h"
#include "recording/TargetExport.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class CDataManager;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

class CExportTargetsDlg : public QDialog {
public:
    // dm: the data manager whose survey's targets go out. The selection is asked of the Event
    // Window through the main window (none without one).
    explicit CExportTargetsDlg(QWidget* parent, CDataManager* dm);

    // The file chosen, with the format's extension when it had none.
    std::string OutputPath() const;
    TargetExportOptions Options() const;
    // Asks before replacing, writes, and tells the result; true when written.
    bool OnExport();
    void OnBrowse();

    QComboBox* FormatBox() const { return m_format; }
    QRadioButton* SelectedBox() const { return m_selected; }
    QLineEdit* PathBox() const { return m_path; }
    QCheckBox* FormulaBox() const { return m_formulas; }
    QCheckBox* TrackBox() const { return m_tracks; }
    QCheckBox* CoverageBox() const { return m_coverage; }
    const std::vector<int>& Selection() const { return m_selection; }
    bool IsExporting() const { return m_worker.IsRunning(); }
    QProgressBar* Progress() const { return m_progress; }
    // Close, or Cancel while exporting.
    QPushButton* CloseButton() const { return m_close; }
    QPushButton* ExportButton() const { return m_export; }
    // For tests: called on the writing thread with each report, before Cancel is asked.
    void SetProgressHook(std::function<void(int done, int count)> hook) { m_progressHook = std::move(hook); }

protected:
    void reject() override;

private:
    void OnFormatChanged();

    CDataManager* m_dataManager;
    std::vector<int> m_selection;
    QComboBox* m_format;
    QRadioButton* m_every;
    QRadioButton* m_selected;
    QLineEdit* m_path;
    QCheckBox* m_formulas;
    QCheckBox* m_tracks;
    QCheckBox* m_coverage;
    QProgressBar* m_progress;
    QPushButton* m_export;
    QPushButton* m_close;
    CExportWorker m_worker;
    // The writing's last report, for the bar.
    std::atomic<int> m_done{0}, m_count{0};
    std::function<void(int, int)> m_progressHook;
};
