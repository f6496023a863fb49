#pragma once
// "Survey to XTF": the operator moves data files of the loaded survey (or the single file
// open for playback) into "Files to Convert", chooses the options and converts them into the
// folder "XTF" beside the data (or one the operator chooses when that cannot be made), with a
// progress bar and an honest result. The conversion runs on a thread of its own, the window
// live, its inputs disabled and Exit become Cancel.
#include "app/kit/ExportWorker.h"
#include "platform/Types.h"
#include "recording/SurveyToXtf.h"
#include "settings/ImageAdjustmentSettings.h"

#include <QDialog>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class CDataManager;
class QCheckBox;
class QListWidget;
class QProgressBar;
class QPushButton;

constexpr UINT IDD_SURVEY_TO_XTF = 181;
constexpr UINT IDC_XTF_PROGRESS = 1425;
constexpr UINT IDC_XTF_FILE_LIST = 1657;
constexpr UINT IDC_XTF_TO_CONVERT = 1656;
constexpr UINT IDC_XTF_SELECT_ALL_FILES = 1310;
constexpr UINT IDC_XTF_DESELECT_ALL_FILES = 1317;
constexpr UINT IDC_XTF_CLEAR = 1491;
constexpr UINT IDC_XTF_ADD = 1495;
constexpr UINT IDC_XTF_REMOVE = 1498;
constexpr UINT IDC_XTF_SELECT_ALL_TO_CONVERT = 1601;
constexpr UINT IDC_XTF_DESELECT_ALL_TO_CONVERT = 1604;
constexpr UINT IDC_XTF_PROCESS_TVG = 1464;
constexpr UINT IDC_XTF_PROCESS_LAYBACK = 1459;
constexpr UINT IDC_XTF_INCLUDE_CABLE_OUT = 1466;
constexpr UINT IDC_XTF_SPLIT_FILES = 1469;
constexpr UINT IDC_XTF_ALTITUDE_USED = 1470;
constexpr UINT IDC_XTF_CONVERT = 1607;
constexpr UINT IDC_XTF_EXIT = 1658;

class CSurveyToXTFDlg : public QDialog {
public:
    // dm: the data manager to convert from; null asks the main window for it.
    explicit CSurveyToXTFDlg(QWidget* parent = nullptr, CDataManager* dm = nullptr);
    ~CSurveyToXTFDlg() override;

    bool OnInitDialog();
    void OnConvert();
    void OnSelectAllFiles();
    void OnDeselectAllFiles();
    void OnSelectAllToConvert();
    void OnDeselectAllToConvert();
    void OnClear();
    void OnAdd();
    void OnRemove();
    void OnProcessLayback();
    void OnIncludeCableOut();
    void OnSplitFiles();

    // Inserts text before the first entry whose item data is greater than itemData.
    static void InsertSorted(QListWidget* list, const std::string& text, int itemData);
    // True for a folder there or made (one level) that can be written; else why says why not.
    static bool CreateFolder(const std::string& path, std::string* why = nullptr);
    // The folder the XTF files go to.
    std::string OutputFolder() const;
    // Files written; 0 for none; -1 when the survey could not be read to its end. Back once the
    // conversion's thread has ended.
    int Convert(const std::string& folder);
    bool IsConverting() const { return m_worker.IsRunning(); }
    const XTFConversionResult& GetLastResult() const { return m_lastResult; }

    QListWidget* FileList() const { return m_fileList; }
    QListWidget* ToConvert() const { return m_toConvert; }
    QProgressBar* Progress() const { return m_progress; }
    // Exit, or Cancel while converting.
    QPushButton* ExitButton() const { return m_exit; }
    // For tests: called on the conversion's thread with each report, before Cancel is asked.
    void SetProgressHook(std::function<void(int position, int count)> hook) { m_progressHook = std::move(hook); }

protected:
    void reject() override;

private:
    void UpdateData(bool save);
    std::vector<XTFConversionEntry> Chosen() const;
    // The names a Convert would write, as the chosen files and Split Files make them, and those
    // of them that are in folder already.
    std::vector<std::string> PlannedOutputs();
    static std::vector<std::string> ExistingOutputs(const std::string& folder, const std::vector<std::string>& planned);
    static void MoveSelected(QListWidget* from, QListWidget* to);

    CDataManager* m_dataManager = nullptr;
    bool m_streamMode = false;
    QProgressBar* m_progress;
    QListWidget* m_fileList;
    QListWidget* m_toConvert;
    QCheckBox* m_tvgBox;
    QCheckBox* m_laybackBox;
    QCheckBox* m_cableBox;
    QCheckBox* m_splitBox;
    QCheckBox* m_altitudeBox;
    QPushButton* m_exit;
    bool m_processTvg = false;
    bool m_processLayback = false;
    bool m_includeCableOut = false;
    bool m_splitFiles = false;
    bool m_altitudeUsed = false;
    CImageAdjustmentSettings m_imageAdjustment;
    XTFConversionResult m_lastResult;
    CExportWorker m_worker;
    // The conversion's last report, for the bar.
    std::atomic<int> m_position{0}, m_count{0};
    std::function<void(int, int)> m_progressHook;
};
