#pragma once
// The layback event list: every live layback event of the survey by time, one shown in the
// layback fields for editing ("Apply Edit Changes"), deleted, or jumped to on the waterfall.
// It changes events only through the main frame and follows the store by its change notices.
#include "app/kit/BarDialog.h"
#include "events/EventRows.h"

class CDataManager;
class CEventListModel;
class CLaybackForm;
class CVORNButton;
class QLabel;
class QPushButton;
class QTreeView;

class CLaybackEventDlg : public CBarDialog {
public:
    static constexpr UINT IDD = 180;

    explicit CLaybackEventDlg(QWidget* parent = nullptr);
    ~CLaybackEventDlg() override;

    bool Create(UINT templateId, QWidget* parent) override;

    void OnApply();
    void OnJumpTo();
    void OnDelete();
    void ReloadList();

    CLaybackForm* Form() const { return m_form; }
    QTreeView* List() const { return m_list; }
    CVORNButton* ApplyButton() const { return m_apply; }
    QLabel* CountLabel() const { return m_count; }
    const CEventRows<CLaybackEvent>& Rows() const { return m_rows; }
    int GetSelectedId() const { return m_selectedId; }
    // The text of a cell as the list shows it.
    QString CellText(int row, int column) const;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    bool GetEvent(int id, CLaybackEvent* out) const;
    void BuildColumns();
    void ShowEvent(const CLaybackEvent& e);
    void SelectEvent(int id);
    void LoadEvent(int id, bool select);
    void UpdateEvent(int id);
    void RemoveEvent(int id);
    void SortAndKeepSelection();
    void ShowCount();
    void Reset();
    void OnEdited();
    double SurveyStart() const;
    void WarnIfFileNotSaved();

    CLaybackForm* m_form;
    QTreeView* m_list;
    CEventListModel* m_model;
    CVORNButton* m_apply;
    QPushButton* m_jump;
    QPushButton* m_delete;
    QLabel* m_count;
    CEventRows<CLaybackEvent> m_rows;
    CDataManager* m_dataManager = nullptr;
    bool m_fileWarned = false;
    double m_selectedTime = 0;
    int m_selectedElement = -1;
    int m_selectedId = -1;
    int m_selectedRow = -1;
    bool m_selecting = false;
};
