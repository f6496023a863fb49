#pragma once
// The marker window, the "Marker Events" page of the event window: the survey's markers and
// waypoints listed, the selected one shown (name, description, type, snapshot) and its edits
// saved by themselves a few seconds after the last keystroke; markers deleted, jumped to and
// clipped. It reads and changes markers only through the main frame and follows the store by
// its change notices.
#include "app/kit/BarDialog.h"
#include "events/EventRows.h"
#include "settings/UnitSettings.h"

#include <QPushButton>

class CDataManager;
class CEventListModel;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTreeView;

// The snapshot of the selected marker; clicking it jumps to the marker.
class CMarkerButton : public QPushButton {
public:
    explicit CMarkerButton(QWidget* parent = nullptr);

    void SetImage(const std::string& path);
    // Shows no snapshot, as before the first marker.
    void ClearImage();
    // 0 marker, 1 waypoint; returns the previous mode.
    int SetMode(int mode);
    int GetMode() const { return m_mode; }
    bool HasImage() const { return m_hasImage; }
    const std::string& GetImagePath() const { return m_imagePath; }
    // What the button shows instead of a picture; empty while a picture is shown.
    QString GetShownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool LoadImage(QImage* out) const;

    bool m_hasImage = false;
    std::string m_imagePath;
    int m_mode = 0;
};

class CMarkerDlg : public CBarDialog {
public:
    static constexpr UINT IDD = 112;
    static constexpr UINT_PTR ID_TIMER_AUTOSAVE = 7997;
    static constexpr UINT kAutoSaveMs = 5000;

    explicit CMarkerDlg(QWidget* parent = nullptr);
    ~CMarkerDlg() override;

    bool Create(UINT templateId, QWidget* parent) override;

    void SetAdvancedMode(bool on);
    bool IsAdvancedMode() const { return m_advancedMode; }

    // Writes the edits waiting to be saved into the marker they were typed for; nothing when
    // none wait or that marker is gone.
    void SaveChangedMarkerData();
    // Saves now what the auto-save would save later; nothing when no edit waits.
    void SavePendingEdits();
    void ReloadList();
    void ClearList();
    void FillTypeCombo();
    void OnDelete();
    void OnJump();
    void OnSaveClip();
    void OnRecordSonarInfo();
    void OnSortByTime(bool on);

    bool IsDirty() const { return m_dirty; }
    bool IsAutoSavePending() const { return m_autoSavePending; }
    int GetCurrentMarkerId() const { return m_currentId; }
    const CEventRows<TMarker>& Rows() const { return m_rows; }
    QString CellText(int row, int column) const;
    QString ColumnHeading(int column) const;

    QLineEdit* NameEdit() const { return m_name; }
    QPlainTextEdit* DescriptionEdit() const { return m_description; }
    QComboBox* TypeCombo() const { return m_type; }
    CMarkerButton* ImageButton() const { return m_image; }
    QTreeView* List() const { return m_list; }
    QCheckBox* SortBox() const { return m_sort; }
    QPushButton* RecordSonarInfoButton() const { return m_record; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    bool GetMarker(int id, TMarker* out) const;
    void BuildColumns();
    void AddMarkerToList(int id);
    void UpdateMarkerInList(int id);
    void RemoveMarkerFromList(int id);
    void SelectMarker(int id);
    void ShowMarker(const TMarker& m);
    // Empties the fields and takes no edits until a marker is shown.
    void ShowNoMarker();
    void OnEditNotice();
    void StopAutoSave();
    void ReplaceMarker(int id, TMarker* m);
    void Sort();
    int SelectedRowId() const;
    void SelectRow(int row);
    double FirstSyncTime() const;
    void WarnIfFileNotSaved();

    QLabel* m_nameLabel;
    QLabel* m_descriptionLabel;
    QLineEdit* m_name;
    QPlainTextEdit* m_description;
    CMarkerButton* m_image;
    QTreeView* m_list;
    CEventListModel* m_model;
    QLabel* m_typeLabel;
    QComboBox* m_type;
    QPushButton* m_delete;
    QPushButton* m_clip;
    QCheckBox* m_sort;
    QPushButton* m_jump;
    QPushButton* m_record;

    CDataManager* m_dataManager = nullptr;
    CUnitSettings m_units;
    CEventRows<TMarker> m_rows;
    bool m_sortByTime = false;
    bool m_updating = false;
    bool m_dirty = false;
    bool m_autoSavePending = false;
    bool m_selecting = false;
    int m_currentId = 0;
    bool m_advancedMode = false;
    bool m_fileWarned = false;
};
