#pragma once
// "Survey to GeoTIFF": the operator ticks data files of the loaded survey (or the single file
// open for playback) and other surveys to mosaic with it, chooses the resolution, the picture,
// the overlap rule, the brightness and the output
// file, and writes the mosaic with a progress bar and Cancel; the choices are kept for next time.
// The writing runs on a thread of its own, the window live and its other inputs disabled.
#include "app/kit/ExportWorker.h"
#include "mosaic/SurveyToGeoTiff.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class CDataManager;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

class CSurveyToGeoTIFFDlg : public QDialog {
public:
    // dm: the data manager to write from; null asks the main window for it.
    explicit CSurveyToGeoTIFFDlg(QWidget* parent = nullptr, CDataManager* dm = nullptr);
    ~CSurveyToGeoTIFFDlg() override;

    // False when there is no survey to write from.
    bool OnInitDialog();
    // Asks before replacing a file, refuses one of the open survey, writes the mosaic and says
    // how it went.
    void OnWrite();
    void OnCancel();
    void OnBrowse();
    // Asks for surveys (documents or data files) to mosaic with the open one and lists them.
    void OnAddSurvey();

    // The options the controls say; false (why says why) for a resolution that is not a number.
    bool ReadOptions(MosaicOptions* options, std::string* why) const;
    std::vector<int> CheckedFiles() const;
    // The surveys listed to be mosaicked with the open one, in the order added.
    std::vector<std::string> OtherSurveys() const;
    const MosaicExportResult& GetLastResult() const { return m_lastResult; }
    bool IsWriting() const { return m_writing; }
    // For tests: called on the writing thread with each fraction reported, before Cancel is
    // looked at.
    void SetProgressHook(std::function<void(double)> hook) { m_progressHook = std::move(hook); }

    QListWidget* Files() const { return m_files; }
    QListWidget* Surveys() const { return m_surveys; }
    QPushButton* AddSurveyButton() const { return m_addSurvey; }
    QCheckBox* Automatic() const { return m_automatic; }
    QLineEdit* Resolution() const { return m_resolution; }
    QComboBox* Picture() const { return m_picture; }
    QComboBox* Overlap() const { return m_overlap; }
    QComboBox* Brightness() const { return m_brightness; }
    QLineEdit* Output() const { return m_output; }
    QProgressBar* Progress() const { return m_progress; }
    QPushButton* WriteButton() const { return m_write; }
    QPushButton* CancelButton() const { return m_cancel; }

protected:
    void reject() override;

private:
    void Store() const;
    void EnableInputs(bool on);
    // Whether the mosaic may be written to path: named, none of the open survey's files, and
    // replacing a file only when the operator says so (each refusal told).
    bool MayWrite(const std::string& path);
    // The surveys listed with the open one, opened as an export reads them; false (told) when one cannot be.
    bool OpenOtherSurveys(std::vector<std::unique_ptr<CDataManager>>* others);
    // The export run off this thread, its progress shown and Cancel heard, and its result told.
    void RunExport(CSurveyToGeoTIFF& exporter, const std::string& path);
    // What of the open survey path is ("the open survey's document", ...); empty when none.
    std::string OpenSurveyFile(const std::string& path) const;

    CDataManager* m_dataManager = nullptr;
    CImageAdjustmentSettings m_imageAdjustment;
    int m_paletteIndex = 0;
    bool m_invertPalette = false;
    AltitudeSource m_altitudeSource = AltitudeSource::Altimeter;
    CBottomTrackParams m_trackParams;
    QListWidget* m_files;
    QCheckBox* m_automatic;
    QLineEdit* m_resolution;
    QComboBox* m_picture;
    QComboBox* m_overlap;
    QComboBox* m_brightness;
    QListWidget* m_surveys;
    QPushButton* m_addSurvey;
    QLineEdit* m_output;
    QProgressBar* m_progress;
    QPushButton* m_write;
    QPushButton* m_browse;
    QPushButton* m_cancel;
    bool m_writing = false;
    CExportWorker m_worker;
    std::function<void(double)> m_progressHook;
    MosaicExportResult m_lastResult;
};
