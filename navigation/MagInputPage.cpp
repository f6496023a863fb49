/*
 * Fills the type, baud and port controls from the frame's magnetometer settings at each
 * activation, and writes the choice back when applied. OnSetActive asks the main window for the
 * manager first, because RefreshPortList uses it to recognise the port the manager already holds.
 * List rows and port indexes differ, since unavailable ports are left out, so each row carries its
 * index in m_ports as user data, with -1 for "No Port". OnOK turns that index back into a name,
 * sends the group, then closes and reopens the manager's port. The manager pointer may be null,
 * and OnOK and OnTest then leave the port alone.
 */
#include "navigation/MagInputPage.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "navigation/MagInputManager.h"
#include "navigation/MagInputPageModel.h"
#include "navigation/TestMagComsDlg.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "res/Resource.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>

#include <cerrno>

CMagInputPage::CMagInputPage(QWidget* parent)
    : CSettingsPage(IDD_MAG_INPUT_PAGE, "Navigation & Fathometer::Mag Input", parent)
{
    m_type = new QComboBox(this);
    m_baud = new QComboBox(this);
    m_portList = new QListWidget(this);
    m_refresh = new QPushButton("Refresh", this);
    m_test = new QPushButton("Test ", this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("MagType:", this), 0, 0);
    grid->addWidget(m_type, 0, 1);
    grid->addWidget(new QLabel("Com Port:", this), 1, 0);
    grid->addWidget(m_portList, 1, 1, 2, 1);
    grid->addWidget(m_refresh, 1, 2);
    grid->addWidget(new QLabel("Baud Rate:", this), 3, 0);
    grid->addWidget(m_baud, 3, 1);
    grid->addWidget(m_test, 4, 2);

    connect(m_test, &QPushButton::clicked, this, [this] { OnTest(); });
    // Rebuilding the list selects row 0, so the earlier row number is put back if the new list is
    // long enough.
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        const int row = m_portList->currentRow();
        RefreshPortList();
        if (row >= 0 && row < m_portList->count())
            m_portList->setCurrentRow(row);
    });
    connect(m_type, &QComboBox::currentIndexChanged, this, [this] {
        EnableByType();
        SetModified(true);
    });
    connect(m_baud, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });
    connect(m_portList, &QListWidget::currentRowChanged, this, [this] { SetModified(true); });
}

CMagInputPage::~CMagInputPage() = default;

bool CMagInputPage::OnSetActive()
{
    using M = CMagInputPageModel;
    SubclassAllControlsDynamically(this);
    {
        // Filling the controls would otherwise fire the handlers that mark the page modified. The
        // blockers end with this scope, before EnableByType.
        const QSignalBlocker b1(m_type), b2(m_baud), b3(m_portList);
        m_type->clear();
        m_baud->clear();
        m_portList->clear();
        auto** slot = MsgResult<WM_VORN_GETMAGNETOMETERMANAGER>(SendToMainWindow(WM_VORN_GETMAGNETOMETERMANAGER));
        m_manager = slot ? *slot : nullptr;
        for (const char* b : M::GetBauds())
            m_baud->addItem(b);
        for (const char* t : M::GetTypes())
            m_type->addItem(t);
        RefreshPortList();
        // Unapplied edits are dropped: the page shows the frame's values whenever it is selected.
        m_settings.Fetch();
        // Kept so that OnCancel can undo edits to the page's copy.
        m_atActivation = m_settings.Get();

        const CMagnetometerSettings& s = m_settings.Get();
        m_type->setCurrentIndex(M::TypeEntryOf(s));
        // Row 0 is "No Port", so the search starts at 1, and a saved port that is not listed falls
        // back to row 0. Names are compared without regard to case, so "com3" finds "COM3".
        int port = 0;
        for (int i = 1; i < m_portList->count(); ++i) {
            const int index = m_portList->item(i)->data(Qt::UserRole).toInt();
            if (QString::fromStdString(m_ports.GetPortName(index)).compare(QString::fromStdString(s.PortName),
                                                                           Qt::CaseInsensitive) == 0) {
                port = i;
                break;
            }
        }
        if (m_portList->count() > 0)
            m_portList->setCurrentRow(port);
        m_baud->setCurrentIndex(M::BaudEntryOf(s));
    }
    // The type's change signal was blocked above, so the enabled state has to be set here.
    EnableByType();
    return CSettingsPage::OnSetActive();
}

// The type combo itself stays enabled, so the operator can leave "None" again.
void CMagInputPage::EnableByType()
{
    const bool on = CMagInputPageModel::UsesPort(m_type->currentIndex());
    m_baud->setEnabled(on);
    m_test->setEnabled(on);
    m_portList->setEnabled(on);
    m_refresh->setEnabled(on);
}

void CMagInputPage::RefreshPortList()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Cleared first so that an old error is not reported, and copied right after the refresh,
    // before the cursor call can change it.
    errno = 0;
    const int found = m_ports.Refresh();
    const int error = errno;
    QApplication::restoreOverrideCursor();
    if (found <= 0) {
        platform::AfxMessageBox(platform::Format("Failed to find any COM ports, Error(%lu)\n", static_cast<unsigned long>(error)),
                                platform::MB_ICONEXCLAMATION);
        // The list is left as it was: empty during activation, the earlier entries after a press
        // of Refresh.
        return;
    }
    const QSignalBlocker block(m_portList);
    m_portList->clear();
    auto* none = new QListWidgetItem("No Port", m_portList);
    none->setData(Qt::UserRole, -1);
    const std::string held = m_manager ? m_manager->GetPortName() : std::string();
    for (int i = 0; i < m_ports.GetCount(); ++i) {
        // A port the manager has open is listed even when it is reported unavailable; without this
        // the port in use would vanish from the list.
        const bool ours = m_manager && m_manager->IsPortOpen() &&
                          QString::fromStdString(m_ports.GetPortName(i)).compare(QString::fromStdString(held),
                                                                                 Qt::CaseInsensitive) == 0;
        if (!m_ports.IsAvailable(i) && !ours)
            continue;
        auto* item = new QListWidgetItem(QString::fromStdString(m_ports.GetDisplayName(i)), m_portList);
        item->setData(Qt::UserRole, i);
    }
    m_portList->setCurrentRow(0);
}

void CMagInputPage::OnOK()
{
    CMagnetometerSettings& s = m_settings.Get();
    QListWidgetItem* item = m_portList->currentItem();
    // No selection counts as "No Port": both give -1 and so an empty port name.
    const int index = item ? item->data(Qt::UserRole).toInt() : -1;
    CMagInputPageModel::Apply(m_type->currentIndex(), m_baud->currentText().toStdString(),
                              index >= 0 ? m_ports.GetPortName(index) : std::string(), &s);
    m_settings.Send();
    if (m_manager) {
        // Closed whatever the choice, so "None" or "No Port" leaves the manager without a port. A
        // failed open only shows the message; the settings have already been sent.
        m_manager->ClosePort();
        if (s.MagType >= 1 && !s.PortName.empty() && !m_manager->OpenPort(s.PortName, s.Baud, s.MagType))
            platform::AfxMessageBox(
                "Could not connect to the Magnetometer. Please verify all settings and connections and try again.",
                platform::MB_ICONEXCLAMATION);
    }
    CSettingsPage::OnOK();
}

void CMagInputPage::OnCancel()
{
    // Only the page's own copy goes back; nothing is sent to the frame.
    m_settings.Get() = m_atActivation;
    CSettingsPage::OnCancel();
}

void CMagInputPage::OnTest()
{
    if (!m_manager)
        return;
    // The test runs on the port the manager has open, not on the choice shown, so a new choice
    // must be applied first.
    if (!m_manager->IsPortOpen()) {
        platform::AfxMessageBox("Please select a magnetometer type, COM port, and Baud Rate then click Apply before "
                                "running a test.");
        return;
    }
    CTestMagComsDlg dlg;
    dlg.SetManager(m_manager);
    dlg.exec();
}
