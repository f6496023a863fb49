/*
 * Lists the sonar managers found in the frame's table and asks the frame, by message, to start or
 * stop the selected one. OnInitDialog subscribes this window and fills the list; later notices
 * arrive in WindowProc, which rebuilds the list or appends message text. The table pointer is
 * borrowed from the frame and is fetched again on each fill. The button label is derived from the
 * manager's own state, so the page keeps no started flag.
 */
#include "sonar/SonarInterfacePage.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "platform/MessageBox.h"
#include "settings/SonarManagerSettings.h"
#include "sonar/SonarManager.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <cstring>

CSonarInterfacePage::CSonarInterfacePage(QWidget* parent) : CSettingsPage(IDD, "Sonar::Interface", parent)
{
    m_list = new QListWidget(this);
    m_start = new QPushButton("Start", this);
    m_advanced = new QPushButton("Advanced Settings", this);
    m_messagesCaption = new QLabel("Interface Messages", this);
    m_messages = new QPlainTextEdit(this);
    m_messages->setReadOnly(true);
    m_messagesCaption->hide();
    m_messages->hide();

    auto* layout = new QGridLayout(this);
    layout->addWidget(new QLabel("Available Interfaces", this), 0, 0, 1, 3);
    layout->addWidget(m_list, 1, 0, 2, 1);
    layout->addWidget(m_start, 1, 1, Qt::AlignTop);
    layout->addWidget(m_advanced, 1, 2, Qt::AlignTop);
    layout->addWidget(m_messagesCaption, 3, 0, 1, 3);
    layout->addWidget(m_messages, 4, 0, 1, 3);
    layout->setRowStretch(2, 1);

    connect(m_list, &QListWidget::currentRowChanged, this, [this] { UpdateStartButton(); });
    // A Ctrl-click can deselect an entry without changing the current row, so the row signal alone
    // would leave the label stale.
    connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { UpdateStartButton(); });
    connect(m_start, &QPushButton::clicked, this, [this] { OnStartStop(); });
    connect(m_advanced, &QPushButton::clicked, this, [this] { OnAdvancedSettings(); });
}

CSonarInterfacePage::~CSonarInterfacePage()
{
    // The frame's list must not keep a window that is gone.
    Unsubscribe();
}

void CSonarInterfacePage::Unsubscribe()
{
    if (!m_subscribed)
        return;
    // Cleared before the send, so a call that comes back in while the frame handles it, or a later
    // one from WM_CLOSE, WM_DESTROY or the destructor, returns at once.
    m_subscribed = false;
    SendToMainWindow(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(this), 0);
}

bool CSonarInterfacePage::OnInitDialog()
{
    m_list->clear();
    // The handle has to exist before the frame is given this window as a subscriber.
    if (!GetSafeHwnd())
        CreateHandle();
    m_subscribed = SendToMainWindow(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this), 0) != 0;
    FillInterfaceList();
    return true;
}

bool CSonarInterfacePage::OnSetActive()
{
    SetSheetCaption("Sonar Interface Settings");
    return CSettingsPage::OnSetActive();
}

int CSonarInterfacePage::SelectedSlot() const
{
    // The current row stays where a Ctrl-click took its selection away: only a selected
    // entry counts.
    QListWidgetItem* item = m_list->currentItem();
    return item && item->isSelected() ? item->data(Qt::UserRole).toInt() : -1;
}

void CSonarInterfacePage::FillInterfaceList()
{
    // The row is remembered before the list is cleared; it is -1 when nothing was current.
    int selection = m_list->currentRow();
    {
        // Clearing would otherwise fire UpdateStartButton in the middle of the rebuild.
        QSignalBlocker block(m_list);
        m_list->clear();
    }
    CSonarManagerSettings* table = MsgResult<WM_VORN_GETSONARMANAGERS>(SendToMainWindow(WM_VORN_GETSONARMANAGERS));
    if (!table)
        return;
    m_table = table;
    {
        QSignalBlocker block(m_list);
        for (int slot = 0; slot < MAX_SONAR_MANAGERS; ++slot) {
            CSonarManager* manager = m_table->Managers[slot];
            if (!manager)
                continue;
            auto* item = new QListWidgetItem(QString::fromUtf8(manager->GetName()), m_list);
            // Empty slots are skipped, so a row is not a slot: managers in slots 0 and 3 take rows
            // 0 and 1, and row 1 carries 3.
            item->setData(Qt::UserRole, slot);
            // Index and name must both match before the frame's current interface replaces the
            // remembered row.
            if (slot == m_table->CurrentIndex && m_table->CurrentName == manager->GetName())
                selection = m_list->row(item);
        }
        m_start->setText("Start");
        m_list->setCurrentRow(selection > 0 ? selection : 0);
    }
    // Called by hand because the signals were blocked while the row was set.
    UpdateStartButton();
}

bool CSonarInterfacePage::IsSelectedInterfaceStarted() const
{
    if (!m_table)
        return false;
    const int slot = SelectedSlot();
    // Rejects the -1 of an empty selection before it can index the table.
    if (slot < 0 || slot >= MAX_SONAR_MANAGERS)
        return false;
    CSonarManager* manager = m_table->Managers[slot];
    return manager && manager->IsStarted();
}

void CSonarInterfacePage::UpdateStartButton()
{
    m_start->setText(IsSelectedInterfaceStarted() ? "Stop" : "Start");
}

void CSonarInterfacePage::OnStartStop()
{
    if (!m_table)
        return;
    m_messages->clear();
    const int slot = SelectedSlot();
    // Sent without a slot, the frame would take it as "no interface" and answer success.
    if (slot < 0) {
        if (m_list->count() == 0)
            platform::AfxMessageBox("No sonar interface is installed on this computer.  Enable one with "
                                    "ondrell-install-defaults --enable KIND (see the README).",
                                    platform::MB_ICONEXCLAMATION);
        else
            platform::AfxMessageBox("Please select a sonar interface from the list.", platform::MB_ICONEXCLAMATION);
        return;
    }
    // Read before the send, since the request may change it: a started interface sends 0 to stop,
    // a stopped one sends 1 to start.
    const bool started = IsSelectedInterfaceStarted();
    const LRESULT answer =
        SendToMainWindow(WM_VORN_SELECTSONARINTERFACE, MsgW<WM_VORN_SELECTSONARINTERFACE>(slot), started ? 0 : 1);
    // The label is not touched here; it follows when WindowProc receives
    // WM_VORN_SELECTSONARINTERFACE and refills the list.
    if (answer == 0)
        platform::AfxMessageBox("Failed to start the selected sonar interface.", platform::MB_ICONEXCLAMATION);
}

void CSonarInterfacePage::OnAdvancedSettings()
{
    if (IsSelectedInterfaceStarted())
        SendToMainWindow(WM_VORN_SHOWSONARADVANCEDSETTINGS);
    else
        platform::AfxMessageBox("Please select a sonar device that has been started.", platform::MB_OK);
}

// Each message, handled here or not, still goes on to CWnd::WindowProc.
LRESULT CSonarInterfacePage::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SELECTSONARINTERFACE:
        FillInterfaceList();
        break;
    case WM_VORN_SONARINTERFACEMESSAGE:
        if (const char* text = MsgW<WM_VORN_SONARINTERFACEMESSAGE>(wParam)) {
            // The size is tested before the insert, so the text may pass 16000 characters by one
            // message; the next one then starts from an empty pane.
            if (m_messages->toPlainText().size() > 16000)
                m_messages->clear();
            // insertPlainText writes at the cursor, which the operator may have moved by clicking
            // in the text.
            m_messages->moveCursor(QTextCursor::End);
            m_messages->insertPlainText(QString::fromUtf8(text));
        }
        break;
    case WM_CLOSE:
    case WM_DESTROY:
        Unsubscribe();
        break;
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
