/*
 * Ties the live search, the stored decisions and the table together. Begin lists the stored
 * decisions and starts the search and a timer; each tick tells the search how far the pings go,
 * and its posted message makes TakeFound add what it found. A decision goes through Decide into
 * the list, the stored decisions and the file, in that order, and then the outlines are sent anew.
 * Row numbers come in two kinds, the view's (sorted and filtered) and the model's, and SourceRow
 * leads from the first to the second.
 */
#include "contacts/ContactsWindow.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "data/EchoGround.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "recording/DataManager.h"
#include "res/Resource.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <filesystem>

CContactsWindow::CContactsWindow(QWidget* parent)
    : CBarDialog(IDD_CONTACTS_DLG, "Contacts Window", parent),
      m_table(new QTableView(this)),
      m_leastHeight(new QDoubleSpinBox(this)),
      m_leastScore(new QDoubleSpinBox(this)),
      m_accept(new QPushButton("Accept", this)),
      m_reject(new QPushButton("Reject", this))
{
    m_filter.setSourceModel(&m_model);
    m_filter.SetLeastHeight(CContactParams().leastHeight);
    m_table->setObjectName("Contacts");
    m_table->setModel(&m_filter);
    m_table->setSortingEnabled(true);
    m_table->sortByColumn(CContactListModel::Time, Qt::AscendingOrder);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->verticalHeader()->hide();
    m_leastHeight->setObjectName("LeastHeight");
    m_leastHeight->setRange(0, 100);
    m_leastHeight->setDecimals(2);
    m_leastHeight->setSingleStep(0.1);
    m_leastHeight->setSuffix(" m");
    // Set after the range, to which a spin box clamps its value, and before the connections below,
    // so that filling the box does not write the rounded number back into the filter.
    m_leastHeight->setValue(m_filter.LeastHeight());
    m_leastScore->setObjectName("LeastScore");
    m_leastScore->setRange(0, 1);
    m_leastScore->setDecimals(2);
    m_leastScore->setSingleStep(0.05);
    m_accept->setObjectName("Accept");
    m_reject->setObjectName("Reject");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Least height:", this), 0, 0);
    grid->addWidget(m_leastHeight, 0, 1);
    grid->addWidget(new QLabel("Least score:", this), 0, 2);
    grid->addWidget(m_leastScore, 0, 3);
    grid->addWidget(m_table, 1, 0, 1, 6);
    grid->addWidget(m_accept, 2, 4);
    grid->addWidget(m_reject, 2, 5);
    grid->setColumnStretch(4, 1);
    connect(m_leastHeight, &QDoubleSpinBox::valueChanged, this, [this](double v) { m_filter.SetLeastHeight(v); });
    connect(m_leastScore, &QDoubleSpinBox::valueChanged, this, [this](double v) { m_filter.SetLeastScore(v); });
    connect(m_accept, &QPushButton::clicked, this, [this] { AcceptRow(SelectedRow()); });
    connect(m_reject, &QPushButton::clicked, this, [this] { RejectRow(SelectedRow()); });
}

CContactsWindow::~CContactsWindow()
{
    m_live.Stop();
}

int CContactsWindow::SelectedRow() const
{
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// Sorting and filtering part the two numberings: the view's row 0 may be the model's row 7.
int CContactsWindow::SourceRow(int viewRow) const
{
    if (viewRow < 0 || viewRow >= m_filter.rowCount())
        return -1;
    return m_filter.mapToSource(m_filter.index(viewRow, 0)).row();
}

void CContactsWindow::Begin(CDataManager* dm)
{
    End();
    if (!dm || dm->GetSurveyFolder().empty())
        return;
    m_folder = dm->GetSurveyFolder();
    std::string why;
    // A file that cannot be read does not stop the window: the list starts empty and the search
    // still runs.
    if (!m_states.Load(m_folder, &why)) {
        const std::string path = (std::filesystem::path(m_folder) / CContactStates::kFileName).string();
        platform::AfxMessageBox(
            platform::Format("The contacts accepted and rejected could not be read from \"%s\": %s. The file is kept "
                             "as it is and moved to \"%s\" when a contact is next accepted or rejected.",
                             path.c_str(), why.c_str(), m_states.AsidePath().c_str()),
            platform::MB_ICONEXCLAMATION);
    }
    for (const TContactEntry& e : m_states.Entries())
        m_model.Add(e);
    m_live.Start(dm, {}, static_cast<HWND>(GetSafeHwnd()), kMsgFound);
    SetTimer(kFollowTimer, kFollowMs);
    PublishOutlines();
}

void CContactsWindow::End()
{
    KillTimer(kFollowTimer);
    // Asked before Stop and Clear, which would make it false. Only when it is true is an empty set
    // of outlines sent, to replace those sent before.
    const bool had = m_live.IsStarted() || m_model.rowCount() > 0;
    m_live.Stop();
    m_states.Clear();
    m_model.Clear();
    m_folder.clear();
    if (had)
        PublishOutlines();
}

void CContactsWindow::FollowPings()
{
    CDataManager* dm = m_live.GetDataManager();
    if (!dm)
        return;
    // In playback the search follows the display position, while recording the pings.
    const int count = dm->GetSonarElementCount();
    const int shown = MsgResult<WM_VORN_GETPLAYBACKINDEX>(SendToMainWindow(WM_VORN_GETPLAYBACKINDEX));
    // The end is exclusive, so playback showing ping 120 of 500 searches up to 121. While
    // recording, or with a playback index below 0, it is the full 500.
    const int end = dm->IsRecording() || shown < 0 ? count : std::min(count, shown + 1);
    // Ended only in playback, at the last ping and with the reader caught up; otherwise more pings
    // may come and the open contacts must stay open.
    m_live.Follow(end, !dm->IsRecording() && end >= count && dm->IsReaderCaughtUp());
}

void CContactsWindow::TakeFound()
{
    std::vector<TFoundContact> found = m_live.Take();
    // A message posted before End can still arrive after it; Take then has nothing to give and the
    // list is left alone.
    if (found.empty())
        return;
    for (const TFoundContact& f : found) {
        TContactEntry e;
        e.found = f;
        // A contact decided earlier comes back with its state and marker, so it is not proposed a
        // second time.
        if (const TContactEntry* decided = m_states.Find(f)) {
            e.state = decided->state;
            e.markerId = decided->markerId;
        }
        m_model.Add(e);
    }
    PublishOutlines();
}

bool CContactsWindow::AcceptRow(int viewRow)
{
    const int row = SourceRow(viewRow);
    if (row < 0 || m_model.Entry(row).state == ContactState::Accepted)
        return false;
    const CContact& c = m_model.Entry(row).found.contact;
    // The message is sent, not posted: mark lives on the stack and its markerId is read right
    // after. A negative one means no marker came of it, and the contact keeps its state.
    TContactMark mark;
    mark.ping = c.ping;
    mark.starboard = c.starboard;
    mark.slantRange = c.slantRange;
    // Marked by the waterfall's marker tool, which tells the operator what went wrong.
    SendToMainWindow(WM_VORN_MARKCONTACT, MsgW<WM_VORN_MARKCONTACT>(&mark));
    m_lastMark = mark;
    if (mark.markerId < 0)
        return false;
    Decide(row, ContactState::Accepted, mark.markerId);
    return true;
}

bool CContactsWindow::RejectRow(int viewRow)
{
    const int row = SourceRow(viewRow);
    if (row < 0 || m_model.Entry(row).state == ContactState::Rejected)
        return false;
    Decide(row, ContactState::Rejected, m_model.Entry(row).markerId);
    return true;
}

void CContactsWindow::Decide(int row, ContactState state, int markerId)
{
    // The row is the model's: a change of state may hide or move the row in the view, where the
    // same number would then mean another contact.
    m_model.SetState(row, state, markerId);
    m_states.Decide(m_model.Entry(row).found, state, markerId);
    std::string why;
    // A failed write undoes nothing: the decision stays in memory, and as Save writes the whole
    // list, the next decision writes this one too.
    if (!m_folder.empty() && !m_states.Save(m_folder, &why)) {
        const std::string path = (std::filesystem::path(m_folder) / CContactStates::kFileName).string();
        platform::AfxMessageBox(platform::Format("The contacts accepted and rejected could not be written to \"%s\": %s.",
                                                 path.c_str(), why.c_str()),
                                platform::MB_ICONEXCLAMATION);
    }
    PublishOutlines();
}

void CContactsWindow::PublishOutlines()
{
    // The whole set is built anew each time, without the rejected. It goes as a pointer to a
    // local, good only while the message is handled.
    TContactOutlines outlines;
    for (const TContactEntry& e : m_model.Entries()) {
        if (e.state == ContactState::Rejected)
            continue;
        const CContact& c = e.found.contact;
        TContactOutline o;
        o.firstPing = c.firstPing;
        o.lastPing = c.lastPing;
        o.starboard = c.starboard;
        o.nearSlant = EchoSlantRange(c.nearGround, c.altitude);
        o.farSlant = EchoSlantRange(c.farGround, c.altitude);
        o.placed = e.found.placed;
        o.latitude = e.found.latitude;
        o.longitude = e.found.longitude;
        o.size = std::max(c.length, c.width);
        o.accepted = e.state == ContactState::Accepted;
        outlines.outlines.push_back(o);
    }
    SendToMainWindow(WM_VORN_SETCONTACTOUTLINES, MsgW<WM_VORN_SETCONTACTOUTLINES>(&outlines));
}

void CContactsWindow::OnTimer(UINT_PTR id)
{
    if (id == kFollowTimer)
        FollowPings();
    else
        CBarDialog::OnTimer(id);
}

LRESULT CContactsWindow::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case kMsgFound:
        TakeFound();
        return 0;
    // Both survey messages break rather than return, so the base class sees them too. A null data
    // manager ends the search.
    case WM_VORN_SETDATAMANAGER:
        if (CDataManager* dm = MsgW<WM_VORN_SETDATAMANAGER>(wParam))
            Begin(dm);
        else
            End();
        break;
    case WM_VORN_SETSURVEY:
        // The survey closes: the search reads nothing of it from here on.
        if (!MsgW<WM_VORN_SETSURVEY>(wParam))
            End();
        break;
    default:
        break;
    }
    return CBarDialog::WindowProc(msg, wParam, lParam);
}
