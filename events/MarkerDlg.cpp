/*
 * Lists the survey's markers, shows one of them in editable fields and turns user actions into
 * messages to the main frame. Markers are read with GetMarker and written with ReplaceMarker;
 * change notices come back through WindowProc and update m_rows, the copy the list draws from.
 * m_updating marks field changes made by code, m_dirty marks edits waiting to be saved, and
 * m_currentId names the marker the fields belong to, which can differ from the selected row for a
 * moment. Waiting edits have to be saved before m_currentId changes or the rows are cleared.
 */
#include "events/MarkerDlg.h"

#include "app/kit/FileFilters.h"
#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/Messages.h"
#include "data/SonarElement.h"
#include "events/EventListModel.h"
#include "events/MarkerImagePath.h"
#include "events/MarkerTypes.h"
#include "platform/Format.h"
#include "platform/Image.h"
#include "platform/MessageBox.h"
#include "platform/Trace.h"
#include "recording/DataManager.h"
#include "recording/Survey.h"
#include "settings/ClipSettings.h"
#include "settings/ClipsPage.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// Without a main window the answer is 0, which GetMarker reports as "no such marker", so the
// callers need no check of their own.
LRESULT SendToFrame(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0)
{
    CWnd* frame = GetMainWindow();
    return frame ? frame->SendMessage(msg, wParam, lParam) : 0;
}

const char* const kMarkerFileNotSaved =
    "The marker file of this survey could not be saved.  Your marker changes are kept while the survey "
    "stays open, but they are not on disk.";

const char* ModeText(int mode)
{
    switch (mode) {
    case 0: return "Disabled";
    case 1: return "CW";
    case 2: return "ChirpUP";
    case 3: return "ChirpDOWN";
    default: return "Unknown";
    }
}

} // namespace

CMarkerButton::CMarkerButton(QWidget* parent) : QPushButton("Click Here to Jump to Waterfall", parent) {}

// Only the path is kept here; the file is read when the button is painted. An empty path still
// counts as an image, so the button then says "No Image" and not "Jump to Location".
void CMarkerButton::SetImage(const std::string& path)
{
    m_imagePath = path;
    m_hasImage = true;
    update();
}

void CMarkerButton::ClearImage()
{
    m_imagePath.clear();
    m_hasImage = false;
    update();
}

int CMarkerButton::SetMode(int mode)
{
    const int previous = m_mode;
    m_mode = mode;
    update();
    return previous;
}

// Copies the picture pixel by pixel into a Qt image. On failure *out is left untouched.
bool CMarkerButton::LoadImage(QImage* out) const
{
    // The path was made by the safe image-path helper; an empty one names nothing.
    if (m_imagePath.empty())
        return false;
    platform::CImage image;
    if (!image.Load(m_imagePath, platform::ImageFormat::Gif))
        return false;
    QImage q(image.GetWidth(), image.GetHeight(), QImage::Format_RGB32);
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const platform::RGBColor c = image.GetPixelColor(x, y);
            q.setPixel(x, y, qRgb(c.r, c.g, c.b));
        }
    *out = q;
    return true;
}

// The waypoint mode wins over any image. In the other modes the file is really loaded to tell a
// picture from "No Image", so each call costs a read of the file.
QString CMarkerButton::GetShownText() const
{
    if (m_mode == 1)
        return "Waypoint";
    if (!m_hasImage)
        return "Jump to Location";
    QImage image;
    return LoadImage(&image) ? QString() : QString("No Image");
}

void CMarkerButton::paintEvent(QPaintEvent* event)
{
    // The base class draws the frame and its own label; the picture or the fill below covers that
    // label and leaves a border of 2 pixels.
    QPushButton::paintEvent(event);
    QPainter painter(this);
    const QRect area = rect().adjusted(2, 2, -2, -2);
    // Loaded at every paint, so a snapshot written later shows at once.
    QImage image;
    if (m_mode == 0 && m_hasImage && LoadImage(&image)) {
        // The picture is stretched to the whole area, without keeping its proportions.
        painter.drawImage(area, image);
        return;
    }
    painter.fillRect(area, palette().button());
    const QString text = GetShownText();
    painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text, Qt::ElideRight, area.width()));
}

CMarkerDlg::CMarkerDlg(QWidget* parent) : CBarDialog(IDD, "Marker Events", parent)
{
    setObjectName("MarkerDlg");
    auto* layout = new QGridLayout(this);
    m_image = new CMarkerButton(this);
    m_image->setObjectName("1026");
    m_image->setMinimumSize(164, 132);
    layout->addWidget(m_image, 0, 0, 4, 1);

    m_nameLabel = new QLabel("Name:", this);
    m_nameLabel->setObjectName("1024");
    m_name = new QLineEdit(this);
    m_name->setObjectName("1021");
    m_descriptionLabel = new QLabel("Description:", this);
    m_descriptionLabel->setObjectName("1025");
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName("1022");
    m_description->setMaximumHeight(80);
    m_delete = new QPushButton("Delete Marker", this);
    m_delete->setObjectName("1281");
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(m_nameLabel);
    nameRow->addWidget(m_name, 1);
    // "Delete Marker" follows the right edge.
    nameRow->addWidget(m_delete);
    layout->addLayout(nameRow, 0, 1);
    layout->addWidget(m_descriptionLabel, 1, 1);
    layout->addWidget(m_description, 2, 1);

    auto* row = new QHBoxLayout;
    m_typeLabel = new QLabel("Marker Type:", this);
    m_typeLabel->setObjectName("1302");
    m_type = new QComboBox(this);
    m_type->setObjectName("1299");
    m_clip = new QPushButton("Save Clip", this);
    m_clip->setObjectName("1321");
    m_sort = new QCheckBox("Sort By Time", this);
    m_sort->setObjectName("1460");
    m_jump = new QPushButton("Jump To", this);
    m_jump->setObjectName("1490");
    m_record = new QPushButton("Record Sonar Info", this);
    m_record->setObjectName("1303");
    m_record->setVisible(false);
    for (QWidget* w : {static_cast<QWidget*>(m_typeLabel), static_cast<QWidget*>(m_type),
                       static_cast<QWidget*>(m_clip), static_cast<QWidget*>(m_sort), static_cast<QWidget*>(m_jump),
                       static_cast<QWidget*>(m_record)})
        row->addWidget(w);
    row->addStretch(1);
    layout->addLayout(row, 3, 1);

    // Cell text comes from m_rows through this callback, so every method that changes the rows
    // does that first and tells the model after.
    m_model = new CEventListModel([this](int r, int c) { return CellText(r, c); }, this);
    m_list = new QTreeView(this);
    m_list->setObjectName("1660");
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setAllColumnsShowFocus(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setModel(m_model);
    layout->addWidget(m_list, 4, 0, 1, 2);
    layout->setRowStretch(4, 1);
    layout->setColumnStretch(1, 1);

    connect(m_image, &QPushButton::clicked, this, [this] { OnJump(); });
    connect(m_jump, &QPushButton::clicked, this, [this] { OnJump(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(m_clip, &QPushButton::clicked, this, [this] { OnSaveClip(); });
    connect(m_record, &QPushButton::clicked, this, [this] { OnRecordSonarInfo(); });
    // clicked, unlike toggled, is not emitted by setChecked, so OnSortByTime can set the box
    // without being called again.
    connect(m_sort, &QCheckBox::clicked, this, [this](bool on) { OnSortByTime(on); });
    // These three signals also fire when code fills the fields. OnEditNotice tells the two cases
    // apart by m_updating, so any code that sets a field has to raise that flag first.
    connect(m_name, &QLineEdit::textChanged, this, [this] { OnEditNotice(); });
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] { OnEditNotice(); });
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] { OnEditNotice(); });
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this](const QItemSelection& selected, const QItemSelection&) {
                // SelectRow raises m_selecting while it restores a selection, which is not news to
                // the frame. A selection that becomes empty is not announced either. The fields
                // are not filled here but when WM_VORN_MARKERSELECTED reaches WindowProc.
                if (m_selecting || selected.indexes().isEmpty())
                    return;
                const int r = selected.indexes().first().row();
                if (r >= 0 && r < m_rows.Count())
                    SendToFrame(WM_VORN_MARKERSELECTED, MsgW<WM_VORN_MARKERSELECTED>(m_rows.At(r).id));
            });

    // The window exists from construction: the frame sets it up before the bar is made.
    CreateHandle();
    BuildColumns();
    FillTypeCombo();
    // Also moves m_currentId from its initial 0, which is a usable marker id, to -1 for "none".
    ShowNoMarker();
}

// The save has to come first: ClearList empties m_rows, and SaveChangedMarkerData writes nothing
// when there are no rows.
CMarkerDlg::~CMarkerDlg()
{
    // Edits typed last are not lost with the window.
    SaveChangedMarkerData();
    ClearList();
    DestroyHandle();
}

// Puts the window back to its starting state: no data manager, unsorted, no marker shown. The
// handle already exists from the constructor, and the template id is not used.
bool CMarkerDlg::Create(UINT, QWidget* parent)
{
    if (parent)
        setParent(parent);
    m_dataManager = nullptr;
    if (const CUnitSettings* units = MsgResult<WM_VORN_GETUNITSETTINGS>(SendToFrame(WM_VORN_GETUNITSETTINGS)))
        m_units = *units;
    // The headings depend on the units, so the columns are built again once the frame's settings
    // are copied.
    BuildColumns();
    m_sortByTime = false;
    m_sort->setChecked(false);
    FillTypeCombo();
    m_record->setVisible(m_advancedMode);
    m_updating = false;
    ShowNoMarker();
    return GetSafeHwnd() != nullptr;
}

void CMarkerDlg::SetAdvancedMode(bool on)
{
    m_advancedMode = on;
    m_record->setVisible(on);
}

// A row outside the list gives an empty text. The first sync time is 0.0 without a data manager,
// so the last argument tells MarkerCell whether there is one.
QString CMarkerDlg::CellText(int row, int column) const
{
    if (row < 0 || row >= m_rows.Count())
        return {};
    return QString::fromStdString(
        eventrows::MarkerCell(m_rows.At(row), column, m_units, FirstSyncTime(), m_dataManager != nullptr));
}

QString CMarkerDlg::ColumnHeading(int column) const
{
    return m_model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
}

double CMarkerDlg::FirstSyncTime() const
{
    return m_dataManager ? m_dataManager->GetFirstSyncTime() : 0.0;
}

// Sets headings for the current units and makes each column one and a half times as wide as its
// sample text: a sample of 80 pixels gives 80 * 3 / 2 = 120. Widths are set anew at every call, so
// a width dragged by the user lasts until the next one.
void CMarkerDlg::BuildColumns()
{
    QStringList headings;
    for (int c = 0; c < eventrows::kMarkerColumns; ++c)
        headings << QString::fromStdString(eventrows::MarkerHeading(c, m_units));
    m_model->SetHeadings(headings);
    const QFontMetrics metrics(m_list->font());
    for (int c = 0; c < eventrows::kMarkerColumns; ++c)
        m_list->setColumnWidth(c, metrics.horizontalAdvance(eventrows::MarkerWidthSample(c)) * 3 / 2);
}

// The position in the combo is the marker type, 0 to 3. Clearing the combo and adding the first
// item both move the current index, so it is remembered and put back, under m_updating so that
// this does not count as an edit.
void CMarkerDlg::FillTypeCombo()
{
    const bool was = m_updating;
    m_updating = true;
    const int current = m_type->currentIndex();
    m_type->clear();
    for (int t = 0; t < 4; ++t)
        m_type->addItem(QString::fromStdString(GetMarkerTypeName(t)));
    m_type->setCurrentIndex(current);
    // The former value is restored, not false, because a caller may have raised the flag itself;
    // the other methods nest it the same way.
    m_updating = was;
}

// True means that the frame answered, not that the marker still exists: a deleted slot can be read
// too, which is why many callers also ask IsValid.
bool CMarkerDlg::GetMarker(int id, TMarker* out) const
{
    return SendToFrame(WM_VORN_MARKEREVENT_GET, MsgW<WM_VORN_MARKEREVENT_GET>(id), MsgL<WM_VORN_MARKEREVENT_GET>(out)) != 0;
}

// The id of the row selected in the list, or -1. Delete, jump and clip act on this one, while
// saving and recording sonar info act on m_currentId, the marker in the fields.
int CMarkerDlg::SelectedRowId() const
{
    const int row = GetSingleSelectedItem(*m_list);
    return row >= 0 && row < m_rows.Count() ? m_rows.At(row).id : -1;
}

void CMarkerDlg::SelectRow(int row)
{
    m_selecting = true;
    SelectListItem(*m_list, row, true);
    m_selecting = false;
}

// A notice for a marker that is already listed becomes an update. This method and
// UpdateMarkerInList call each other, but only with a row present in one direction and absent in
// the other, so they cannot loop.
void CMarkerDlg::AddMarkerToList(int id)
{
    const bool was = m_updating;
    m_updating = true;
    TMarker m;
    if (GetMarker(id, &m) && m.IsValid()) {
        if (m_rows.Find(id) >= 0) {
            UpdateMarkerInList(id);
        } else {
            m_rows.Append(m);
            m_model->Appended(m_rows.Count());
            // The row has to be in m_rows and in the model by now, because SelectMarker looks it
            // up. The sort comes last and keeps the new marker selected by its id.
            SelectMarker(id);
            if (m_sortByTime)
                Sort();
        }
    }
    m_updating = was;
}

void CMarkerDlg::UpdateMarkerInList(int id)
{
    TMarker m;
    if (!GetMarker(id, &m))
        return;
    const int row = m_rows.Find(id);
    if (row < 0) {
        // A marker that exists is always listed, also when its row went before.
        if (m.IsValid())
            AddMarkerToList(id);
        return;
    }
    // The slot was emptied before this notice was handled, so the change is treated as a removal.
    if (!m.IsValid()) {
        RemoveMarkerFromList(id);
        return;
    }
    m_rows.Replace(row, m);
    m_model->RowChanged(row);
    // The fields are refilled only for the selected marker; for another one just its row changes.
    if (SelectedRowId() == id) {
        const bool was = m_updating;
        m_updating = true;
        ShowMarker(m);
        m_updating = was;
    }
    if (m_sortByTime)
        Sort();
}

void CMarkerDlg::RemoveMarkerFromList(int id)
{
    const int row = m_rows.Find(id);
    if (row < 0)
        return;
    // Edits waiting for this marker have nowhere to go.
    if (id == m_currentId) {
        StopAutoSave();
        m_currentId = -1;
    }
    // Remembered as an id because rows move up on removal: with ids 4, 7, 9 and 9 selected in row
    // 2, removing 4 leaves 9 in row 1. When the removed marker was itself the selected one, no
    // other row is selected in its place.
    const int selected = SelectedRowId();
    m_rows.Remove(row);
    m_model->Reset(m_rows.Count());
    if (selected != id)
        SelectRow(m_rows.Find(selected));
}

// Does nothing for an id that the store or the list does not know.
void CMarkerDlg::SelectMarker(int id)
{
    const bool was = m_updating;
    m_updating = true;
    TMarker m;
    const int row = GetMarker(id, &m) ? m_rows.Find(id) : -1;
    if (row >= 0) {
        // The fields are filled before the row is selected, so m_currentId is already right when
        // the selection is announced.
        ShowMarker(m);
        // Selecting the row announces the marker (once: the same selection again changes
        // nothing).
        if (GetSingleSelectedItem(*m_list) != row)
            SelectListItem(*m_list, row, true);
    }
    m_updating = was;
}

void CMarkerDlg::ShowMarker(const TMarker& m)
{
    // Has to run while m_currentId and the fields still belong to the previous marker, or its text
    // would be written into the new one.
    if (m_dirty)
        SaveChangedMarkerData();
    StopAutoSave();
    const bool was = m_updating;
    m_updating = true;
    m_name->setText(QString::fromStdString(m.Name));
    m_description->setPlainText(QString::fromStdString(m.Description));
    if (CSurvey survey; SendToFrame(WM_VORN_GETSURVEY, MsgW<WM_VORN_GETSURVEY>(&survey)) == 1)
        m_image->SetImage(MarkerImagePath(survey.GetFolder(), m.Filename));
    const bool waypoint = m.IsWaypoint();
    // A waypoint or a type outside 0 to 3 leaves the combo without a selection.
    // SaveChangedMarkerData then keeps the stored type: a marker of type 7 shows index -1 and is
    // saved with 7 again.
    m_type->setCurrentIndex(waypoint || m.Type < 0 || m.Type > 3 ? -1 : m.Type);
    m_name->setEnabled(true);
    m_description->setEnabled(true);
    m_type->setEnabled(!waypoint);
    m_typeLabel->setEnabled(!waypoint);
    m_image->SetMode(waypoint ? 1 : 0);
    // The fields now hold this marker, whichever row the list has selected yet.
    m_currentId = m.id;
    m_updating = was;
}

// Edits still waiting are dropped here, so a caller that wants them kept saves them first.
void CMarkerDlg::ShowNoMarker()
{
    StopAutoSave();
    const bool was = m_updating;
    m_updating = true;
    m_name->clear();
    m_description->clear();
    m_type->setCurrentIndex(-1);
    for (QWidget* w : {static_cast<QWidget*>(m_name), static_cast<QWidget*>(m_description),
                       static_cast<QWidget*>(m_type), static_cast<QWidget*>(m_typeLabel)})
        w->setEnabled(false);
    m_image->ClearImage();
    m_image->SetMode(0);
    m_currentId = -1;
    m_updating = was;
}

// Each edit starts the wait of kAutoSaveMs again: with keystrokes at 0 and 3 seconds the timer
// fires at 8 seconds. Changes made under m_updating are ignored.
void CMarkerDlg::OnEditNotice()
{
    if (m_updating)
        return;
    SetTimer(ID_TIMER_AUTOSAVE, kAutoSaveMs);
    m_autoSavePending = true;
    m_dirty = true;
}

// Clears m_dirty along with the timer, so edits not yet read from the fields are no longer saved
// by SavePendingEdits or ShowMarker.
void CMarkerDlg::StopAutoSave()
{
    KillTimer(ID_TIMER_AUTOSAVE);
    m_autoSavePending = false;
    m_dirty = false;
}

// The write itself happens inside ShowMarker, which saves waiting edits before it fills the
// fields. Both branches reach StopAutoSave, without which the timer would keep firing.
void CMarkerDlg::OnTimer(UINT_PTR id)
{
    if (id != ID_TIMER_AUTOSAVE)
        return;
    const bool was = m_updating;
    m_updating = true;
    TMarker m;
    if (m_currentId >= 0 && GetMarker(m_currentId, &m) && m.IsValid())
        ShowMarker(m);
    else
        StopAutoSave();
    m_updating = was;
}

// Starts from the marker as the store has it now and overwrites only name, description and type,
// so its other values survive. It does not look at m_dirty; SavePendingEdits is the variant that
// does.
void CMarkerDlg::SaveChangedMarkerData()
{
    TMarker m;
    // Never into a marker that is gone: a deleted slot reads back with id -1.
    if (m_rows.Empty() || m_currentId < 0 || !GetMarker(m_currentId, &m) || !m.IsValid()) {
        StopAutoSave();
        return;
    }
    const std::string name = m_name->text().toStdString();
    const std::string description = m_description->toPlainText().toStdString();
    if (name != m.Name)
        m.Name = name;
    if (description != m.Description)
        m.Description = description;
    // Waypoints keep their type, and so does a marker for which the combo has no selection.
    if (!m.IsWaypoint() && m_type->currentIndex() >= 0 && m_type->currentIndex() <= 3)
        m.Type = m_type->currentIndex();
    // The flag is cleared before the marker is sent: a change notice arriving during the send
    // leads to ShowMarker, which would find m_dirty still set and save again.
    StopAutoSave();
    TRACE("CMarkerDlg::SaveChangedMarkerData() -> Calling CMarkerDlg::ReplaceMarker()\n");
    ReplaceMarker(m_currentId, &m);
}

void CMarkerDlg::SavePendingEdits()
{
    if (m_dirty)
        SaveChangedMarkerData();
}

// Sent, not posted, because m points to a local of the caller that is gone once the caller
// returns.
void CMarkerDlg::ReplaceMarker(int id, TMarker* m)
{
    TRACE("CMarkerDlg::ReplaceMarker() -> Sending message WM_VORN_MARKEREVENT_SET\n");
    SendToFrame(WM_VORN_MARKEREVENT_SET, MsgW<WM_VORN_MARKEREVENT_SET>(id), MsgL<WM_VORN_MARKEREVENT_SET>(m));
}

// Rows change places, so the selection is carried over by marker id and restored without an
// announcement.
void CMarkerDlg::Sort()
{
    const int selected = SelectedRowId();
    if (m_sortByTime)
        m_rows.SortByTime();
    else
        m_rows.SortById();
    m_model->Reset(m_rows.Count());
    SelectRow(m_rows.Find(selected));
}

void CMarkerDlg::OnSortByTime(bool on)
{
    m_sortByTime = on;
    m_sort->setChecked(on);
    Sort();
}

void CMarkerDlg::OnDelete()
{
    const int id = SelectedRowId();
    if (id < 0)
        return;
    if (platform::AfxMessageBox("Are you sure you want to delete this marker?",
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return;
    // Read again because the marker may have been deleted while the question was open. The row is
    // not removed here; it goes when the change notice with lParam 2 arrives.
    TMarker m;
    if (!GetMarker(id, &m) || !m.IsValid())
        return;
    SendToFrame(WM_VORN_MARKEREVENT_DELETE, MsgW<WM_VORN_MARKEREVENT_DELETE>(m.id));
    update();
}

// Called by the picture and by "Jump To"; without a selected marker, or for a waypoint, nothing is
// sent.
void CMarkerDlg::OnJump()
{
    TMarker m;
    const int id = SelectedRowId();
    if (id < 0 || !GetMarker(id, &m) || m.IsWaypoint())
        return;
    SendToFrame(WM_VORN_JUMPTOMARKER, MsgW<WM_VORN_JUMPTOMARKER>(m.id));
}

void CMarkerDlg::OnSaveClip()
{
    const char* const kFailed = "Failed to save the clip.";
    TMarker m;
    const int id = SelectedRowId();
    // A missing marker or data manager is reported like a failed write, while cancelling the file
    // dialog below ends without a message.
    if (id < 0 || !GetMarker(id, &m) || !m.IsValid() || !m_dataManager) {
        platform::AfxMessageBox(kFailed, platform::MB_OK);
        return;
    }
    // The clip length the operator accepts, whatever button closes the dialog.
    CClipsPage clips(this);
    CClipsPage::RunModal(clips);
    const double half = clips.GetHalfClipLength();
    platform::FileDialogRequest request;
    request.kind = platform::FileDialogRequest::SaveFile;
    request.title = "Save SDS Clip";
    request.filter = filefilter::kStream;
    request.defaultExtension = ".SDS";
    request.fileName = eventrows::ClipFileName(m.Name);
    const std::vector<std::string> chosen = platform::ShowFileDialog(request);
    if (chosen.empty() || chosen.front().empty())
        return;
    // The survey may have closed while the dialogs were open.
    const double centre = m_dataManager ? m.Time - m_dataManager->GetFirstSyncTime() : 0.0;
    // A marker near the start clips from the first SYNC, as the clip dialog's own span does.
    const double start = std::max(centre - half, 0.0);
    // The span is in seconds from the first SYNC and reaches half a clip to either side. With the
    // first SYNC at 900, a marker at 1000 and a half length of 15, it runs from 85 to 115; a
    // marker at 910 gives 0 to 25, because the start is held at 0.
    if (!m_dataManager || !m_dataManager->SaveClip(chosen.front(), start, centre + half))
        platform::AfxMessageBox(kFailed, platform::MB_OK);
}

// Appends a line with the sonar's settings at this marker to its stored description. Nothing
// happens when the marker, the data manager or the sonar element is missing.
void CMarkerDlg::OnRecordSonarInfo()
{
    TMarker m;
    if (m_currentId < 0 || !GetMarker(m_currentId, &m) || !m.IsValid() || !m_dataManager)
        return;
    const CSonarElement* e = m_dataManager->GetSonarElement(m.SonarElementIndex);
    if (!e)
        return;
    const char* channel = "NA";
    int side = 1;
    int slot = -1;
    // Each channel value picks a name, a waveform (0 port, 1 starboard) and an entry of
    // e->channels: 16 gives "PORT 2", waveforms[0] and channels[3]. Any other value stays "NA"
    // with the starboard waveform, and slot -1 makes the frequency 0.
    switch (m.SonarChannel) {
    case 1: channel = "PORT 1"; side = 0; slot = 1; break;
    case 16: channel = "PORT 2"; side = 0; slot = 3; break;
    case 2: channel = "STBD 1"; side = 1; slot = 0; break;
    case 32: channel = "STBD 2"; side = 1; slot = 2; break;
    default: break;
    }
    const SDSWaveformDescriptor& w = e->status->waveforms[side];
    const double frequency =
        slot >= 0 && e->channels[slot].valid ? static_cast<double>(e->channels[slot].frequency) / 1000.0 : 0.0;
    // A sweep may run downwards, hence the absolute value: from 600 to 400 the centre is 500 and
    // the bandwidth 200. These values are printed as kHz undivided, while the channel frequency
    // above is divided by 1000.
    const double centre = (static_cast<double>(w.startFrequency) + w.endFrequency) / 2.0;
    const double bandwidth = std::abs(static_cast<double>(w.endFrequency) - w.startFrequency);
    m.Description += platform::Format(
        "  Range_high(%0.0fm) Range_low(%0.0fm) Freq_high(%0.0fkHz) Chan(%s) Mode(%s) Center(%0.2fkHz) "
        "Bandwidth(%0.2fkhz) Duty(%0.1f)\n",
        e->GetChannelRangeMetres(0), e->GetChannelRangeMetres(2), frequency, channel, ModeText(w.type), centre,
        bandwidth, static_cast<double>(w.duty));
    ReplaceMarker(m.id, &m);
}

// A successful save ends the failing stretch, so fail, fail, success, fail gives two warnings.
void CMarkerDlg::WarnIfFileNotSaved()
{
    if (!m_dataManager)
        return;
    if (m_dataManager->IsMarkerFileSaved()) {
        m_fileWarned = false;
        return;
    }
    // Once per failing stretch: every change after the first would say the same.
    if (m_fileWarned)
        return;
    // Set before the box opens, because change notices handled while it is open come here again
    // and would open another.
    m_fileWarned = true;
    platform::AfxMessageBox(kMarkerFileNotSaved, platform::MB_OK | platform::MB_ICONWARNING);
}

void CMarkerDlg::ReloadList()
{
    // Clearing the list drops the auto-save's wait: what was typed is saved first.
    SavePendingEdits();
    // The count covers slots, not living markers. With 5 slots of which slot 1 is deleted, the
    // loop lists 0, 2, 3 and 4.
    const int count = MsgResult<WM_VORN_MARKEREVENT_COUNT>(SendToFrame(WM_VORN_MARKEREVENT_COUNT));
    const int shown = m_currentId;
    ClearList();
    BuildColumns();
    // One pass over the store; the list shows the rows once, not after each.
    for (int id = 0; id < count; ++id) {
        TMarker m;
        if (GetMarker(id, &m) && m.IsValid())
            m_rows.Append(m);
    }
    if (m_sortByTime)
        m_rows.SortByTime();
    m_model->Reset(m_rows.Count());
    // Keeps the marker that was shown if it is still listed, otherwise takes the last row: the
    // highest id, or the latest time when sorted by time.
    const int select = m_rows.Find(shown) >= 0 ? shown : (m_rows.Empty() ? -1 : m_rows.At(m_rows.Count() - 1).id);
    if (select >= 0)
        SelectMarker(select);
}

// Leaves the fields and m_currentId as they are and drops waiting edits. Callers that go on using
// the window show a marker or none afterwards.
void CMarkerDlg::ClearList()
{
    m_rows.Clear();
    m_model->Reset(0);
    StopAutoSave();
}

// Apart from the advanced mode message, which is answered here with 1, every message also goes on
// to the base class after it is handled.
LRESULT CMarkerDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETADVANCEDMODE:
        SetAdvancedMode(wParam == 1);
        return 1;
    case WM_VORN_SETDATAMANAGER:
        // The pointer is borrowed: this window never deletes it. A new manager also starts a new
        // stretch for the file warning.
        m_dataManager = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        m_fileWarned = false;
        break;
    case WM_VORN_CLEARDATAMANAGER:
        ClearList();
        BuildColumns();
        ShowNoMarker();
        break;
    case WM_VORN_SETSURVEY:
        // Another survey, or none: its markers come with their own notices. Edits typed in
        // the last seconds still reach the store of the survey that closes.
        if (!wParam)
            SavePendingEdits();
        ClearList();
        ShowNoMarker();
        break;
    case WM_VORN_SETUNITSETTINGS:
        // The settings are copied, then the list is rebuilt because headings and cells depend on
        // the units.
        if (const CUnitSettings* units = MsgW<WM_VORN_SETUNITSETTINGS>(wParam)) {
            m_units = *units;
            ReloadList();
        }
        break;
    case WM_VORN_MARKERSELECTED:
        SelectMarker(MsgW<WM_VORN_MARKERSELECTED>(wParam));
        break;
    case WM_VORN_GETSELECTEDMARKERS:
        if (TMarkerSelection* selection = MsgW<WM_VORN_GETSELECTEDMARKERS>(wParam))
            if (const int id = SelectedRowId(); id >= 0)
                selection->ids.push_back(id);
        break;
    case WM_VORN_SAVESURVEY:
        // Marker type names may have changed, as CMarkerLabelsPage posts this message after
        // setting them. The combo is refilled, and a repaint is enough for the list since its
        // cells are asked for their text again.
        FillTypeCombo();
        m_list->viewport()->update();
        break;
    case WM_VORN_MARKEREVENT_CHANGED:
        // lParam tells what happened to the marker whose id is in wParam: 1 added, 2 deleted, 3
        // changed. The file check follows in every case.
        switch (lParam) {
        case 1: AddMarkerToList(MsgW<WM_VORN_MARKEREVENT_CHANGED>(wParam)); break;
        case 2: RemoveMarkerFromList(MsgW<WM_VORN_MARKEREVENT_CHANGED>(wParam)); break;
        case 3: UpdateMarkerInList(MsgW<WM_VORN_MARKEREVENT_CHANGED>(wParam)); break;
        default: break;
        }
        WarnIfFileNotSaved();
        break;
    default:
        break;
    }
    return CBarDialog::WindowProc(msg, wParam, lParam);
}
