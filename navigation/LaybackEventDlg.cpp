/*
 * Lists the survey's valid layback events and edits one of them in the form. Edits, deletions and
 * jumps go out as messages to the main window; the rows change only when its change notice comes
 * back, through LoadEvent, UpdateEvent or RemoveEvent. m_selectedId ties list and form together,
 * because row numbers shift with each sort. m_selecting marks selections made by the code, so that
 * the list's own signal does not load the event again.
 */
#include "navigation/LaybackEventDlg.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "app/kit/VORNButton.h"
#include "events/EventListModel.h"
#include "navigation/LaybackForm.h"
#include "waterfall/WaterfallGeometry.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "recording/DataManager.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Same order of members as in TLaybackFormIds; the last entry is the caption for the depth.
const TLaybackFormIds kIds = {1494, 1642, 1499, 1497, 1641, 1602, 1600, 1640, 1605, 1316, 1643, 1644, 1646, 1645,
                              1647, 1648, 1649, 1650, 1651, 1652, 1653, 1319, 1439, 1611, 1616, 1654, "Depth"};

// Without a main window the result is 0, which the callers read as a failed request or a count of
// zero.
LRESULT SendToFrame(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0)
{
    CWnd* frame = GetMainWindow();
    return frame ? frame->SendMessage(msg, wParam, lParam) : 0;
}

} // namespace

CLaybackEventDlg::CLaybackEventDlg(QWidget* parent) : CBarDialog(IDD, "Layback Events", parent)
{
    auto* layout = new QVBoxLayout(this);
    m_form = new CLaybackForm(kIds, this);
    layout->addWidget(m_form);

    auto* buttons = new QHBoxLayout;
    m_apply = new CVORNButton("Apply Edit Changes", this);
    m_apply->setObjectName("1309");
    m_jump = new QPushButton("Jump To", this);
    m_jump->setObjectName("1490");
    m_delete = new QPushButton("Delete", this);
    m_delete->setObjectName("1639");
    buttons->addWidget(m_apply);
    buttons->addWidget(m_jump);
    // "Delete" keeps to the right edge as the page widens.
    buttons->addStretch(1);
    buttons->addWidget(m_delete);
    layout->addLayout(buttons);

    m_count = new QLabel("0 Total Events", this);
    m_count->setObjectName("1655");
    layout->addWidget(m_count);

    m_model = new CEventListModel([this](int row, int column) { return CellText(row, column); }, this);
    m_list = new QTreeView(this);
    m_list->setObjectName("1660");
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setModel(m_model);
    layout->addWidget(m_list, 1);

    connect(m_apply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_jump, &QPushButton::clicked, this, [this] { OnJumpTo(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                // Selections made by the code are skipped here, as their callers have already
                // filled the form. A deselection arrives with no indexes and leaves the form as it
                // is.
                if (m_selecting || selected.indexes().isEmpty())
                    return;
                const int row = selected.indexes().first().row();
                if (row < 0 || row >= m_rows.Count())
                    return;
                SelectEvent(m_rows.At(row).id);
                // The form now holds the stored values of the new row, so there is no edit left to
                // apply.
                m_apply->StopFlashing();
            });
    m_form->SetEditedCallback([this] { OnEdited(); });
    m_form->SetWorksheetCallback([this] { OnEdited(); });
    BuildColumns();
}

CLaybackEventDlg::~CLaybackEventDlg() = default;

// Units come first, since the empty event shown at the end is converted with them. The rows are
// not loaded here; ReloadList does that.
bool CLaybackEventDlg::Create(UINT templateId, QWidget* parent)
{
    if (!CBarDialog::Create(templateId, parent))
        return false;
    if (GetMainWindow())
        if (const CUnitSettings* units = MsgResult<WM_VORN_GETUNITSETTINGS>(SendToFrame(WM_VORN_GETUNITSETTINGS)))
            m_form->SetUnits(*units);
    BuildColumns();
    ShowEvent(CLaybackEvent());
    return true;
}

// The model asks for each cell through this callback, so a change of units or survey start shows
// as soon as the cells are read again.
QString CLaybackEventDlg::CellText(int row, int column) const
{
    if (row < 0 || row >= m_rows.Count())
        return {};
    return QString::fromStdString(eventrows::LaybackCell(m_rows.At(row), column, m_form->Units(), SurveyStart()));
}

void CLaybackEventDlg::BuildColumns()
{
    QStringList headings;
    for (int c = 0; c < eventrows::kLaybackColumns; ++c)
        headings << eventrows::LaybackHeading(c);
    m_model->SetHeadings(headings);
    const QFontMetrics metrics(m_list->font());
    // Half as much again as the sample text: a sample 60 pixels wide gives a column of 90.
    for (int c = 0; c < eventrows::kLaybackColumns; ++c)
        m_list->setColumnWidth(c, metrics.horizontalAdvance(eventrows::LaybackWidthSample(c)) * 3 / 2);
}

// The main window fills *out; its content counts only when the result is true.
bool CLaybackEventDlg::GetEvent(int id, CLaybackEvent* out) const
{
    return SendToFrame(WM_VORN_LAYBACKEVENT_GET, MsgW<WM_VORN_LAYBACKEVENT_GET>(id), MsgL<WM_VORN_LAYBACKEVENT_GET>(out)) != 0;
}

// The form has no fields for id, time and ping index, so they are remembered here and OnApply puts
// them back into the edited event. A default event empties the form.
void CLaybackEventDlg::ShowEvent(const CLaybackEvent& e)
{
    m_selectedId = e.id;
    m_selectedTime = e.Time;
    m_selectedElement = e.SonarElementIndex;
    m_form->ShowUnitLabels();
    m_form->SetValues(layback::FromEvent(e, m_form->Units()));
}

void CLaybackEventDlg::SelectEvent(int id)
{
    CLaybackEvent e;
    if (!GetEvent(id, &e))
        return;
    // The id is taken over even when the event has no row yet; in that case the form and the list
    // selection stay as they were.
    m_selectedId = id;
    const int row = m_rows.Find(id);
    if (row < 0)
        return;
    ShowEvent(e);
    m_selecting = true;
    SelectListItem(*m_list, row, true);
    m_selecting = false;
    m_selectedRow = row;
}

// Sorting moves rows and the model reset drops the view's selection, so the selected event is
// found again by its id. Example: an event selected in row 4 that is now the earliest is selected
// in row 0.
void CLaybackEventDlg::SortAndKeepSelection()
{
    const int shown = m_selectedId;
    m_rows.SortByTime();
    m_model->Reset(m_rows.Count());
    const int row = m_rows.Find(shown);
    m_selecting = true;
    SelectListItem(*m_list, row, true);
    m_selecting = false;
    m_selectedRow = row;
}

// An event that is not valid is not listed. The new row is appended first, then selected if asked,
// and the sort that follows moves it to its place in time while the selection follows the id.
void CLaybackEventDlg::LoadEvent(int id, bool select)
{
    CLaybackEvent e;
    if (!GetEvent(id, &e) || !e.IsValid())
        return;
    // LoadEvent and UpdateEvent call each other but cannot loop: this way is taken only when the
    // row exists, the other only when it does not.
    if (m_rows.Find(id) >= 0) {
        UpdateEvent(id);
        return;
    }
    const int row = m_rows.Append(e);
    TRACE("CLaybackEventDlg::LoadEvent() - InsertItem() = %d\n", row);
    m_model->Appended(m_rows.Count());
    if (select)
        SelectEvent(id);
    SortAndKeepSelection();
}

void CLaybackEventDlg::UpdateEvent(int id)
{
    CLaybackEvent e;
    if (!GetEvent(id, &e))
        return;
    const int row = m_rows.Find(id);
    if (row < 0) {
        // An event in force is always listed, also when its row went before.
        if (e.IsValid())
            LoadEvent(id, true);
        return;
    }
    // A change notice may also report that an event has ceased to be valid; its row then goes as
    // if it had been deleted.
    if (!e.IsValid()) {
        RemoveEvent(id);
        return;
    }
    m_rows.Replace(row, e);
    m_model->RowChanged(row);
    // The changed event becomes the selected one, whatever was shown before, and its stored values
    // replace what the form holds.
    ShowEvent(e);
    SortAndKeepSelection();
}

void CLaybackEventDlg::RemoveEvent(int id)
{
    const int row = m_rows.Find(id);
    if (row < 0)
        return;
    m_rows.Remove(row);
    m_selecting = true;
    m_model->Reset(m_rows.Count());
    // When the removed event was the selected one, Find gives a negative row. The form is not
    // touched and keeps showing the values.
    SelectListItem(*m_list, m_rows.Find(m_selectedId), false);
    m_selecting = false;
}

void CLaybackEventDlg::ShowCount()
{
    // The text comes from the main window's index count, not from the number of rows held here.
    m_count->setText(QString("%1 Total Events").arg(SendToFrame(WM_VORN_LAYBACKEVENT_INDEXCOUNT)));
}

void CLaybackEventDlg::ReloadList()
{
    // This count is the range of ids to try, not the number of rows: with a count of 5 and id 2 no
    // longer valid, ids 0 to 4 are asked for and four rows result.
    const int count = MsgResult<WM_VORN_LAYBACKEVENT_COUNT>(SendToFrame(WM_VORN_LAYBACKEVENT_COUNT));
    const int shown = m_selectedId;
    m_rows.Clear();
    BuildColumns();
    for (int id = 0; id < count; ++id) {
        CLaybackEvent e;
        if (GetEvent(id, &e) && e.IsValid())
            m_rows.Append(e);
    }
    m_rows.SortByTime();
    m_model->Reset(m_rows.Count());
    // The event shown before stays shown; otherwise the first row.
    const int id = m_rows.Find(shown) >= 0 ? shown : (m_rows.Empty() ? -1 : m_rows.At(0).id);
    // An empty list selects nothing, so the form keeps what it shows.
    if (id >= 0)
        SelectEvent(id);
}

double CLaybackEventDlg::SurveyStart() const
{
    // Asked each time: the first SYNC is known only once the reader has indexed it.
    return m_dataManager ? m_dataManager->GetFirstSyncTime() : 0.0;
}

// Warns once for each run of failures, and a successful save arms the warning again: failed,
// failed, saved, failed gives two messages.
void CLaybackEventDlg::WarnIfFileNotSaved()
{
    if (!m_dataManager)
        return;
    if (m_dataManager->IsLaybackFileSaved()) {
        m_fileWarned = false;
        return;
    }
    if (m_fileWarned)
        return;
    // Set before the box opens, so that a change notice handled while it is up does not open a
    // second one.
    m_fileWarned = true;
    platform::AfxMessageBox("The layback file of this survey could not be saved.  Your layback event changes are "
                            "kept while the survey stays open, but they are not on disk.",
                            platform::MB_OK | platform::MB_ICONWARNING);
}

// With no rows there is no event the edit could be applied to, so the button stays still.
void CLaybackEventDlg::OnEdited()
{
    if (!m_rows.Empty())
        m_apply->StartFlashing(1200, 0xFFFFFF, 0x6868FF);
}

void CLaybackEventDlg::OnApply()
{
    if (!m_form->UpdateData(true))
        return;
    CLaybackEvent e = layback::ToEvent(m_form->Values(), m_form->Units());
    // ToEvent gives the id -1 and no stamp. The identity kept by ShowEvent is restored, so an edit
    // changes the geometry and leaves the event at its time and ping.
    e.id = m_selectedId;
    e.Time = m_selectedTime;
    e.SonarElementIndex = m_selectedElement;
    e.RealTime = 0;
    // On failure the button goes on flashing, as the edits in the form are still not applied.
    if (SendToFrame(WM_VORN_LAYBACKEVENT_SET, MsgW<WM_VORN_LAYBACKEVENT_SET>(m_selectedId), MsgL<WM_VORN_LAYBACKEVENT_SET>(&e)))
        m_apply->StopFlashing();
    else
        platform::AfxMessageBox("Failed to set the selected layback event.", platform::MB_OK);
}

// The time is read anew from the stored event, not from the form. Both parameters carry the
// address of the same local, which ends with this method.
void CLaybackEventDlg::OnJumpTo()
{
    CLaybackEvent e;
    if (!GetEvent(m_selectedId, &e))
        return;
    double time = e.Time;
    SendToFrame(WM_VORN_JUMPTOTIME, MsgW<WM_VORN_JUMPTOTIME>(&time), MsgL<WM_VORN_JUMPTOTIME>(&time));
}

void CLaybackEventDlg::OnDelete()
{
    if (m_selectedId < 0)
        return;
    if (platform::AfxMessageBox("Are you sure you want to delete this layback event?",
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return;
    // The row is not removed here; that happens when the notice with code 2 arrives.
    if (!SendToFrame(WM_VORN_LAYBACKEVENT_DELETE, MsgW<WM_VORN_LAYBACKEVENT_DELETE>(m_selectedId)))
        platform::AfxMessageBox("Failed to delete the selected layback event.", platform::MB_OK);
}

// Brings the dialog back to the state without a survey. Picking stops first and the data manager
// pointer is dropped, so SurveyStart gives 0 from here on. The rows are emptied before the form is
// filled, so an edit callback raised by that could not start the button flashing.
void CLaybackEventDlg::Reset()
{
    m_form->StopPicking();
    m_dataManager = nullptr;
    m_fileWarned = false;
    m_selectedTime = 0;
    m_selectedElement = -1;
    m_selectedId = -1;
    m_selectedRow = -1;
    m_rows.Clear();
    m_model->Reset(0);
    BuildColumns();
    m_count->setText("0 Total Events");
    m_apply->StopFlashing();
    ShowEvent(CLaybackEvent());
}

LRESULT CLaybackEventDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETUNITSETTINGS: {
        const CUnitSettings* units = MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
        if (!units)
            return 0;
        // The form takes the new units first, because ReloadList fills cells and fields with them.
        // The shown event is read again from the store, so edits not yet applied are lost.
        m_form->SetUnits(*units);
        ReloadList();
        // Needed for an empty list, where ReloadList selects nothing and so does not reach
        // ShowEvent.
        m_form->ShowUnitLabels();
        return 1;
    }
    case WM_VORN_LAYBACKEVENT_CHANGED: {
        const int id = MsgW<WM_VORN_LAYBACKEVENT_CHANGED>(wParam);
        // The code in lParam tells what happened to the event: 1 added, 2 deleted, 3 changed.
        // Other codes leave the rows alone, but the count and the file check below still run.
        switch (lParam) {
        case 1: LoadEvent(id, true); break;
        case 2: RemoveEvent(id); break;
        case 3: UpdateEvent(id); break;
        default: break;
        }
        ShowCount();
        WarnIfFileNotSaved();
        return 1;
    }
    case WM_VORN_SETDATAMANAGER:
        m_dataManager = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        // A new survey gets its own warning, even if the one before had already been warned about.
        m_fileWarned = false;
        return m_dataManager ? 1 : 0;
    case WM_VORN_WATERFALLDEPTHPICKED: {
        const TWaterfallPick* pick = MsgW<WM_VORN_WATERFALLDEPTHPICKED>(wParam);
        return pick && m_form->OnDepthPicked(pick->range, pick->element) ? 1 : 0;
    }
    case WM_VORN_CLEARDATAMANAGER:
        Reset();
        return 1;
    default:
        return CBarDialog::WindowProc(msg, wParam, lParam);
    }
}
