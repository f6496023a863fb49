/*
 * Lets the operator open, close and test the NMEA manager's serial ports and edit its navigation
 * settings. OnSetActive fetches the manager from the main window and fills the controls from it,
 * and without a manager the handlers return at once. Two lists drive the port work: rows of the
 * available list carry an index into m_Ports, rows of the open list a position in the manager's
 * own order, so both are rebuilt after a port is opened or closed. Add and Remove act on the
 * manager immediately, while the time-out, variation and switches reach it, and the registry, only
 * in OnOK.
 */
#include "navigation/NMEAPage.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "data/DataAge.h"
#include "navigation/NMEAManager.h"
#include "navigation/TestCommunicationsDlg.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "res/Resource.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"
#include "settings/RegistryString.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Shown in this order and turned into a number by atoi in OnAdd, so each entry has to be plain
// decimal digits. OnSetActive preselects "4800" by its text, which needs that entry to stay.
const char* const kBauds[] = {"300", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600", "115200"};

} // namespace

// Every widget gets this page or the options box as its parent, so Qt deletes them with the page
// and the members are plain pointers.
CNMEAPage::CNMEAPage(QWidget* parent) : CSettingsPage(IDD_NMEA_PAGE, "Navigation & Fathometer::NMEA Data Input", parent)
{
    m_available = new QListWidget(this);
    m_open = new QListWidget(this);
    m_add = new QPushButton("Add", this);
    m_remove = new QPushButton("Remove", this);
    m_test = new QPushButton("Test", this);
    m_refresh = new QPushButton("Refresh List", this);
    m_baud = new QComboBox(this);
    m_device = new QLineEdit(this);
    m_device->setObjectName("DeviceEdit");
    m_device->setPlaceholderText("/dev/serial/by-id/... or another terminal device");
    m_timeout = new QLineEdit(this);
    m_variation = new QLineEdit(this);
    m_autoVariation = new QCheckBox("Automatic Magnetic Variation", this);
    m_syncZda = new QCheckBox("Sync PC Time with ZDA", this);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Available Ports:", this), 0, 0);
    grid->addWidget(new QLabel("Open Ports:", this), 0, 2);
    grid->addWidget(m_available, 1, 0, 4, 1);
    grid->addWidget(m_add, 1, 1);
    grid->addWidget(m_remove, 2, 1);
    grid->addWidget(m_test, 3, 1);
    grid->addWidget(m_open, 1, 2, 4, 1);
    grid->addWidget(m_refresh, 5, 0);
    grid->addWidget(new QLabel("Baud Rate:", this), 6, 0);
    grid->addWidget(new QLabel("@", this), 6, 1);
    grid->addWidget(m_baud, 6, 2);
    auto* deviceRow = new QHBoxLayout;
    deviceRow->addWidget(new QLabel("Device:", this));
    deviceRow->addWidget(m_device, 1);
    // Row 8 puts the device line below the options box in row 7, although it is added first: the
    // grid goes by row number, not by order of calls.
    grid->addLayout(deviceRow, 8, 0, 1, 3);
    auto* options = new QGroupBox("Options", this);
    auto* og = new QGridLayout(options);
    og->addWidget(new QLabel("Data Timeout (seconds):", options), 0, 0);
    og->addWidget(m_timeout, 0, 1);
    og->addWidget(m_autoVariation, 1, 0, 1, 2);
    og->addWidget(new QLabel("Magnetic Variation (degrees):", options), 2, 0);
    og->addWidget(m_variation, 2, 1);
    og->addWidget(m_syncZda, 3, 0, 1, 2);
    grid->addWidget(options, 7, 0, 1, 3);

    connect(m_add, &QPushButton::clicked, this, [this] { OnAdd(); });
    connect(m_remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_test, &QPushButton::clicked, this, [this] { OnTest(); });
    connect(m_refresh, &QPushButton::clicked, this, [this] { RefreshAvailablePorts(); });
    // A click copies the port's name into the device field, which OnAdd reads first. The row's
    // stored number is an index into m_Ports, so it holds only until the next refresh of that
    // list.
    connect(m_available, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (item)
            m_device->setText(QString::fromStdString(m_Ports.GetPortName(item->data(Qt::UserRole).toInt())));
    });
    connect(m_autoVariation, &QCheckBox::toggled, this, [this](bool on) { m_variation->setEnabled(!on); });
}

CNMEAPage::~CNMEAPage() = default;

bool CNMEAPage::OnSetActive()
{
    SubclassAllControlsDynamically(this);
    m_manager = MsgResult<WM_VORN_GETNMEAMANAGER>(SendToMainWindow(WM_VORN_GETNMEAMANAGER));
    m_baud->clear();
    for (const char* b : kBauds)
        m_baud->addItem(b);
    // Has to follow the filling of the box: a combo box that is not editable can only select a
    // text it already holds. The rate returns to 4800 at every activation.
    m_baud->setCurrentText("4800");
    m_device->clear();
    RefreshAvailablePorts();
    RefreshOpenPorts();
    if (m_manager) {
        // The manager keeps milliseconds and the page shows whole seconds, the remainder dropped:
        // 2500 shows as 2.
        m_timeout->setText(QString::number(m_manager->GetDataTimeout() / 1000));
        m_variation->setText(QString::fromStdString(platform::Format("%0.2f", m_manager->GetMagneticVariation())));
        m_autoVariation->setChecked(m_manager->GetAutoMagneticVariation());
        // Set directly as well, because toggled fires only when the tick changes; a box already in
        // the right state would leave the field's enabling untouched.
        m_variation->setEnabled(!m_autoVariation->isChecked());
        m_syncZda->setChecked(m_manager->GetSyncTimeWithZDA());
    }
    return CSettingsPage::OnSetActive();
}

void CNMEAPage::RefreshAvailablePorts()
{
    if (!m_manager)
        return;
    m_available->clear();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // errno is cleared first and saved right after the search, before restoring the cursor can
    // change it, so the number shown belongs to the search.
    errno = 0;
    const int found = m_Ports.Refresh();
    const int error = errno;
    QApplication::restoreOverrideCursor();
    if (found <= 0) {
        platform::AfxMessageBox(platform::Format("Failed to find any COM ports, Error(%lu)\n", static_cast<unsigned long>(error)),
                                platform::MB_ICONEXCLAMATION);
        return;
    }
    for (int i = 0; i < m_Ports.GetCount(); ++i) {
        if (!m_Ports.IsAvailable(i))
            continue;
        auto* item = new QListWidgetItem(QString::fromStdString(m_Ports.GetDisplayName(i)), m_available);
        // The index in m_Ports, not the row: with port 1 unavailable, row 1 carries index 2.
        item->setData(Qt::UserRole, i);
    }
}

void CNMEAPage::RefreshOpenPorts()
{
    if (!m_manager)
        return;
    m_open->clear();
    int position = 0;
    for (const char* name = m_manager->GetFirstPortName(); name; name = m_manager->GetNextPortName()) {
        const std::string port = name;
        auto* item = new QListWidgetItem(
            QString::fromStdString(platform::Format("%s @ %d", port.c_str(), m_manager->GetPortBaud(port))), m_open);
        // OnRemove hands this number to GetPortName, so the walk here and the manager's index must
        // count the ports in the same order, from 0.
        item->setData(Qt::UserRole, position++);
    }
}

void CNMEAPage::OnAdd()
{
    if (!m_manager)
        return;
    QListWidgetItem* item = m_available->currentItem();
    // Text in the device field wins over the list. The selected row is the fallback, for instance
    // when it was chosen with the keyboard, which sends no click to fill the field.
    std::string name = m_device->text().trimmed().toStdString();
    if (name.empty()) {
        if (!item || !item->isSelected()) {
            platform::AfxMessageBox("Please select an item from the Available Ports list.");
            return;
        }
        name = m_Ports.GetPortName(item->data(Qt::UserRole).toInt());
    }
    // A path is opened only when it is a terminal; a "COMn" name goes through its mapping.
    if (name.find('/') != std::string::npos) {
        int error = 0;
        const TerminalCheck check = CheckTerminalDevice(name, &error);
        if (check != TerminalCheck::Terminal) {
            std::string text;
            if (check == TerminalCheck::Missing)
                text = platform::Format("The device \"%s\" does not exist.", name.c_str());
            else if (check == TerminalCheck::CannotOpen)  // busy, refused or locked: say which
                text = platform::Format("The device \"%s\" cannot be opened: %s.", name.c_str(), std::strerror(error)) +
                       (error == EBUSY || error == EACCES || error == EPERM ? "\n" + OpenFailureReason(name, error)
                                                                            : std::string());
            else
                text = platform::Format("\"%s\" is not a serial port (a terminal device).", name.c_str());
            platform::AfxMessageBox(text, platform::MB_ICONEXCLAMATION);
            return;
        }
        // From here on the returned name stands for the typed path, both for opening the port and
        // for explaining a failure.
        name = StableSerialPortName(name);
    }
    const int baud = std::atoi(m_baud->currentText().toUtf8().constData());
    if (m_manager->OpenPort(name, baud) < 0) {
        const std::string reason = OpenFailureReason(name, m_manager->GetLastOpenError());
        platform::AfxMessageBox("Failed to open selected serial port!" + (reason.empty() ? "" : "\n" + reason));
        return;
    }
    // Cleared only after a success, so a refused name stays for another try. Left filled, it would
    // take precedence over a row selected next.
    m_device->clear();
    RefreshAvailablePorts();
    RefreshOpenPorts();
}

// Only EBUSY leads to the search through the manager's ports; any other error, or no match, gets
// the general text for the code. The walk uses the manager's own first/next position, so don't
// call this from inside another such walk.
std::string CNMEAPage::OpenFailureReason(const std::string& name, int error)
{
    // Our own hold on the device, under another of its names, looks like another program's.
    if (error == EBUSY && m_manager)
        for (const char* held = m_manager->GetFirstPortName(); held; held = m_manager->GetNextPortName())
            if (IsSameSerialDevice(held, name))
                return platform::Format("The port is already open in this program as \"%s\".", held);
    return SerialOpenFailureReason(error);
}

void CNMEAPage::OnRemove()
{
    if (!m_manager)
        return;
    QListWidgetItem* item = m_open->currentItem();
    if (!item || !item->isSelected()) {
        platform::AfxMessageBox("Please select an item from the Open Ports list.");
        return;
    }
    // The number is read before the refresh below, which deletes the item. A position the manager
    // has no name for counts as a failed close.
    const char* name = m_manager->GetPortName(item->data(Qt::UserRole).toInt());
    const int closed = name ? m_manager->ClosePort(name) : -1;
    RefreshAvailablePorts();
    RefreshOpenPorts();
    // Reported after both lists are rebuilt, so the operator sees the actual state behind the
    // message.
    if (closed < 0)
        platform::AfxMessageBox("There was a problem removing the open serial port!");
}

void CNMEAPage::OnTest()
{
    if (!m_manager)
        return;
    CTestCommunicationsDlg dlg;
    dlg.SetManager(m_manager);
    dlg.exec();
}

void CNMEAPage::OnOK()
{
    if (!m_manager)
        return;
    m_open->clear();
    // Collects the ports as the manager holds them now, such as "COM3 @ 4800;COM4 @ 9600;". With
    // none open, an empty string replaces the stored list.
    std::string ports;
    int position = 0;
    for (const char* name = m_manager->GetFirstPortName(); name; name = m_manager->GetNextPortName()) {
        const std::string port = name;
        const std::string entry = platform::Format("%s @ %d;", port.c_str(), m_manager->GetPortBaud(port));
        ports += entry;
        auto* item = new QListWidgetItem(QString::fromStdString(entry), m_open);
        item->setData(Qt::UserRole, position++);
    }
    CRegistryString(RegistryPath("NMEA Ports")) = ports;

    // Whole seconds in the time-out's range before they become milliseconds: any text gives a
    // sane time-out. The pings' position lookups read the manager's.
    double seconds = platform::ParseDouble(m_timeout->text().toUtf8().constData());
    // Written as a negated >= so that a NaN, which fails every comparison, also ends at the
    // minimum.
    if (!(seconds >= dataage::kMinTimeoutMs / 1000))
        seconds = dataage::kMinTimeoutMs / 1000;
    if (seconds > dataage::kMaxTimeoutMs / 1000)
        seconds = dataage::kMaxTimeoutMs / 1000;
    // The cast drops the fraction: 12.7, if within the range, becomes 12 and is set as 12000 ms.
    // The registry then gets the value read back from the manager, not the typed one.
    m_manager->SetDataTimeout(static_cast<int>(seconds) * 1000);
    CRegistryDword(RegistryPath("NMEA Data Timeout")) = static_cast<DWORD>(m_manager->GetDataTimeout());

    double variation = platform::ParseDouble(m_variation->text().toUtf8().constData());
    // An infinity or NaN would otherwise reach the manager and the registry; it becomes 0.
    if (!std::isfinite(variation))
        variation = 0.0;
    m_manager->SetMagneticVariation(variation);
    CRegistryString(RegistryPath("NMEA Magnetic Variation")) = platform::Format("%0.2f", m_manager->GetMagneticVariation());
    m_manager->SetAutoMagneticVariation(m_autoVariation->isChecked());
    CRegistryDword(RegistryPath("NMEA Auto Magnetic Variation")) = m_autoVariation->isChecked() ? 1u : 0u;
    m_manager->SetSyncTimeWithZDA(m_syncZda->isChecked());
    CRegistryDword(RegistryPath("Sync PC Time With ZDA")) = m_syncZda->isChecked() ? 1u : 0u;
    CSettingsPage::OnOK();
}
