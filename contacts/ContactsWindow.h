#pragma once
// The "Contacts Window": the contacts proposed in the open survey's pings as the live search
// finds them, sortable by every column and filtered by a least height and score. Accept makes
// the selected contact a marker with its snapshot, by the waterfall's own marker tool; Reject
// hides it. Both are kept in the survey's folder and shown again when it is opened again. The
// contacts' outlines go to the views at every change.
#include "app/kit/BarDialog.h"
#include "app/kit/Messages.h"
#include "contacts/ContactListModel.h"
#include "contacts/LiveContacts.h"

#include <string>

class QDoubleSpinBox;
class QPushButton;
class QTableView;

class CContactsWindow : public CBarDialog {
public:
    static constexpr UINT_PTR kFollowTimer = 61;
    static constexpr UINT kFollowMs = 250;
    // Posted by the search when contacts are ready.
    static constexpr UINT kMsgFound = WM_USER + 61;

    explicit CContactsWindow(QWidget* parent = nullptr);
    // Stops the search before anything it reads goes.
    ~CContactsWindow() override;

    // The visible row's contact accepted or rejected; false when nothing came of it.
    bool AcceptRow(int viewRow);
    bool RejectRow(int viewRow);

    // What the last Accept asked of the waterfall, and what came of it.
    const TContactMark& LastMark() const { return m_lastMark; }
    CContactListModel& Model() { return m_model; }
    CContactFilter& Filter() { return m_filter; }
    CLiveContacts& Live() { return m_live; }
    QTableView* Table() const { return m_table; }
    QPushButton* AcceptButton() const { return m_accept; }
    QPushButton* RejectButton() const { return m_reject; }
    QDoubleSpinBox* LeastHeightBox() const { return m_leastHeight; }
    QDoubleSpinBox* LeastScoreBox() const { return m_leastScore; }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;

private:
    void Begin(CDataManager* dm);
    void End();
    void FollowPings();
    void TakeFound();
    // The source row of a visible one; -1 none.
    int SourceRow(int viewRow) const;
    void Decide(int row, ContactState state, int markerId);
    void PublishOutlines();
    int SelectedRow() const;

    CContactListModel m_model;
    CContactFilter m_filter;
    CContactStates m_states;
    CLiveContacts m_live;
    std::string m_folder;
    TContactMark m_lastMark;
    QTableView* m_table;
    QDoubleSpinBox* m_leastHeight;
    QDoubleSpinBox* m_leastScore;
    QPushButton* m_accept;
    QPushButton* m_reject;
};
