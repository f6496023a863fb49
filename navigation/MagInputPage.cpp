#include "navigation/MagInputPage.h"

#include "app/DialogHelpers.h"
#include "app/MessageArgs.h"
#include "navigation/MagInputManager.h"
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
#include <cstdlib>

namespace {

const char* const kTypes[] = {"None", "Proton 4", "SeaSPY", "866", "880", "ASCII"};
const char* const kBauds[] = {"300", "1200", "2400", "4800", "9600", "14400", "19200", "28800", "38400", "57600", "115200"};

} // namespace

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
    SubclassAllControlsDynamically(this);
    {
        const QSignalBlocker b1(m_type), b2(m_baud), b3(m_portList);
        m_type->clear();
        m_baud->clear();
        m_portList->clear();
        auto** slot = MsgResult<WM_VORN_GETMAGNETOMETERMANAGER>(SendToMainWindow(WM_VORN_GETMAGNETOMETERMANAGER));
        m_pManager = slot ? *slot : nullptr;
        for (const char* b : kBauds)
            m_baud->addItem(b);
        m_baud->setCurrentText("9600");
        for (const char* t : kTypes)
            m_type->addItem(t);
        m_type->setCurrentIndex(0);
        RefreshPortList();
        m_Edited.Fetch();
        m_AtActivation = m_Edited.Get();

        const CMagnetometerSettings& s = m_Edited.Get();
        m_type->setCurrentIndex(s.MagType >= 0 && s.MagType < m_type->count() ? s.MagType : 0);
        int port = 0;
        for (int i = 1; i < m_portList->count(); ++i) {
            const int index = m_portList->item(i)->data(Qt::UserRole).toInt();
            if (QString::fromStdString(m_Ports.GetPortName(index)).compare(QString::fromStdString(s.PortName),
                                                                           Qt::CaseInsensitive) == 0) {
                port = i;
                break;
            }
        }
        if (m_portList->count() > 0)
            m_portList->setCurrentRow(port);
        int baud = 0;
        const QString wanted = QString::number(s.Baud);
        for (int i = 0; i < m_baud->count(); ++i) {
            if (m_baud->itemText(i).startsWith(wanted)) {
                baud = i;
                break;
            }
        }
        m_baud->setCurrentIndex(baud);
    }
    EnableByType();
    return CSettingsPage::OnSetActive();
}

void CMagInputPage::EnableByType()
{
    const bool on = m_type->currentIndex() != 0;
    m_baud->setEnabled(on);
    m_test->setEnabled(on);
    m_portList->setEnabled(on);
    m_refresh->setEnabled(on);
}

void CMagInputPage::RefreshPortList()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    errno = 0;
    const int found = m_Ports.Refresh();
    const int error = errno;
    QApplication::restoreOverrideCursor();
    if (found <= 0) {
        platform::AfxMessageBox(platform::Format("Failed to find any COM ports, Error(%lu)\n", static_cast<unsigned long>(error)),
                                platform::MB_ICONEXCLAMATION);
        return;
    }
    const QSignalBlocker block(m_portList);
    m_portList->clear();
    auto* none = new QListWidgetItem("No Port", m_portList);
    none->setData(Qt::UserRole, -1);
    const std::string held = m_pManager ? m_pManager->GetPortName() : std::string();
    for (int i = 0; i < m_Ports.GetCount(); ++i) {
        const bool ours = m_pManager && m_pManager->IsPortOpen() &&
                          QString::fromStdString(m_Ports.GetPortName(i)).compare(QString::fromStdString(held),
                                                                                 Qt::CaseInsensitive) == 0;
        if (!m_Ports.IsAvailable(i) && !ours)
            continue;
        auto* item = new QListWidgetItem(QString::fromStdString(m_Ports.GetDisplayName(i)), m_portList);
        item->setData(Qt::UserRole, i);
    }
    m_portList->setCurrentRow(0);
}

void CMagInputPage::OnOK()
{
    CMagnetometerSettings& s = m_Edited.Get();
    s.Baud = std::atoi(m_baud->currentText().toUtf8().constData());
    QListWidgetItem* item = m_portList->currentItem();
    const int index = item ? item->data(Qt::UserRole).toInt() : -1;
    s.PortName = index >= 0 ? m_Ports.GetPortName(index) : std::string();
    s.MagType = m_type->currentIndex();
    m_Edited.Send();
    if (m_pManager) {
        m_pManager->ClosePort();
        if (s.MagType >= 1 && !s.PortName.empty() && !m_pManager->OpenPort(s.PortName, s.Baud, s.MagType))
            platform::AfxMessageBox(
                "Could not connect to the Magnetometer. Please verify all settings and connections and try again.",
                platform::MB_ICONEXCLAMATION);
    }
    CSettingsPage::OnOK();
}

void CMagInputPage::OnCancel()
{
    m_Edited.Get() = m_AtActivation;
    CSettingsPage::OnCancel();
}

void CMagInputPage::OnTest()
{
    if (!m_pManager)
        return;
    if (!m_pManager->IsPortOpen()) {
        platform::AfxMessageBox("Please select a magnetometer type, COM port, and Baud Rate then click Apply before "
                                "running a test.");
        return;
    }
    CTestMagComsDlg dlg;
    dlg.SetManager(m_pManager);
    dlg.exec();
}
