#pragma once
// The file control window, hosted in its docking bar: automatic file naming or files started by
// hand under a typed prefix, "Start New File", the name the next data file will get and the
// survey's data files, newest first. It works through the data manager's operations only.
#include "app/kit/BarDialog.h"

#include <string>

class CDataManager;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

class CFileControlDlg : public CBarDialog {
public:
    static constexpr UINT_PTR kUpdateTimer = 1000;
    // Shown for the next name while files are started by hand and no name is typed for the next.
    static constexpr const char* kNoTypedName = "Type a name for the next file";

    explicit CFileControlDlg(QWidget* parent = nullptr);
    ~CFileControlDlg() override;

    bool Create(UINT templateId, QWidget* parent) override;

    bool EnsureDataManager();
    void OnAutoFileSaving();
    void OnPrefixChanged();
    void OnPrefixSelected(int index);
    void OnStartNewFile();
    void UpdateDisplay();
    void FillHistory();
    void ClearDisplay();

    QCheckBox* AutoFileSaving() const { return m_auto; }
    QLineEdit* PrefixBox() const { return m_prefix; }
    QComboBox* PrefixList() const { return m_prefixList; }
    QPushButton* StartNewFileButton() const { return m_startNewFile; }
    QLineEdit* NextNameBox() const { return m_nextName; }
    QListWidget* History() const { return m_history; }
    const std::string& GetTypedName() const { return m_typedName; }
    int GetListedFiles() const { return m_listedFiles; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    // Why the data file a typed name would start cannot be made; empty when it can.
    std::string WhyNoFileFor(const std::string& typedName);
    void SetPrefixEditable(bool editable);

    CDataManager* m_dm = nullptr;
    std::string m_typedName;
    std::string m_nextManualName;
    int m_listedFiles = 0;
    // The prefix box's last text that could be used, restored when a refused one is typed.
    QString m_lastPrefix;

    QCheckBox* m_auto = nullptr;
    QLineEdit* m_prefix = nullptr;
    QComboBox* m_prefixList = nullptr;
    QPushButton* m_startNewFile = nullptr;
    QLineEdit* m_nextName = nullptr;
    QListWidget* m_history = nullptr;
};
