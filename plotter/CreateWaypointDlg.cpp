/*
 * Builds the waypoint form in code and carries a record into its controls and back. RunModal fills
 * the controls through OnInitDialog, then hands over to a replacement runner or to Qt's modal
 * loop, where the OK button arrives at accept and closes the dialog only if OnOK stored the input.
 * The location inside m_waypoint also holds the format that the texts are shown and parsed in, so
 * OnInitDialog has to run before OnOK.
 */
#include "plotter/CreateWaypointDlg.h"

#include "app/kit/MessageArgs.h"
#include "platform/MessageBox.h"
#include "platform/Wnd.h"
#include "plotter/LocationInput.h"
#include "settings/UnitSettings.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Created on first use, so SetRunner also works during static initialisation; an empty runner
// means the real dialog is shown.
CCreateWaypointDlg::Runner& TheRunner()
{
    static CCreateWaypointDlg::Runner runner;
    return runner;
}

} // namespace

CCreateWaypointDlg::CCreateWaypointDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Create or Edit Waypoint");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    m_location = new QLabel("Location:", this);
    m_latitudeLabel = new QLabel("Latitude:", this);
    m_longitudeLabel = new QLabel("Longitude:", this);
    m_example = new QLabel(this);
    m_descriptionLabel = new QLabel("Description:", this);
    m_latitude = new QLineEdit(this);
    m_longitude = new QLineEdit(this);
    m_description = new QPlainTextEdit(this);
    // Label finds its widgets by these names, so a number changed here makes a lookup by the old
    // one return null.
    m_location->setObjectName("1422");
    m_latitudeLabel->setObjectName("1407");
    m_longitudeLabel->setObjectName("1408");
    m_example->setObjectName("1409");
    m_descriptionLabel->setObjectName("1420");
    m_latitude->setObjectName("1204");
    m_longitude->setObjectName("1212");
    m_description->setObjectName("1410");
    grid->addWidget(m_location, 0, 0, 1, 2);
    grid->addWidget(m_latitudeLabel, 1, 0);
    grid->addWidget(m_latitude, 1, 1);
    grid->addWidget(m_longitudeLabel, 2, 0);
    grid->addWidget(m_longitude, 2, 1);
    grid->addWidget(m_example, 3, 0, 1, 2);
    layout->addLayout(grid);
    layout->addWidget(m_descriptionLabel);
    layout->addWidget(m_description);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton("&OK", QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
    // accept is virtual, so this connection through the base class still runs the override below.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(400, 260);
}

CCreateWaypointDlg::~CCreateWaypointDlg() = default;

QLabel* CCreateWaypointDlg::Label(unsigned id) const
{
    // The type counts as well as the name: 1204 gives null, because that widget is a line edit.
    return findChild<QLabel*>(QString::number(id));
}

void CCreateWaypointDlg::OnInitDialog()
{
    // Without a main window that has a handle, or without settings in its reply, the location
    // keeps the digits and format it came with.
    if (CWnd* main = GetMainWindow(); main && main->GetSafeHwnd()) {
        if (auto* units = MsgResult<WM_VORN_GETUNITSETTINGS>(main->SendMessage(WM_VORN_GETUNITSETTINGS))) {
            m_waypoint.Location.SetDigits(units->GetLocationDigits());
            m_waypoint.Location.SetFormat(units->GetLocationType());
        }
    }
    const CLocation& loc = m_waypoint.Location;
    m_latitudeLabel->setText(QString::fromStdString(loc.GetLatitudeLabel(false)));
    m_longitudeLabel->setText(QString::fromStdString(loc.GetLongitudeLabel(false)));
    // The example is the waypoint's own latitude, so it follows the format in force.
    m_example->setText(QString::fromStdString("Example Location: " + loc.FormatLatitude(false)));
    m_latitude->setText(QString::fromStdString(loc.FormatLatitude(false)));
    m_longitude->setText(QString::fromStdString(loc.FormatLongitude(false)));
    m_description->setPlainText(QString::fromStdString(m_waypoint.Description));
}

bool CCreateWaypointDlg::OnOK()
{
    // Parsing a copy, and storing the description only after the position has passed, means a
    // refusal changes neither field.
    CLocation loc = m_waypoint.Location;
    if (!ParseLocationChecked(loc, m_latitude->text().toStdString(), m_longitude->text().toStdString())) {
        platform::AfxMessageBox(kInvalidLocationMessage, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return false;
    }
    m_waypoint.Location = loc;
    m_waypoint.Description = m_description->toPlainText().toStdString();
    return true;
}

void CCreateWaypointDlg::accept()
{
    if (OnOK())
        QDialog::accept();
}

int CCreateWaypointDlg::RunModal(CCreateWaypointDlg& dialog)
{
    // Filled before the runner is looked at, so a replacement finds the same control contents as
    // an operator would.
    dialog.OnInitDialog();
    if (TheRunner())
        return TheRunner()(dialog);
    return dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CCreateWaypointDlg::SetRunner(Runner runner)
{
    TheRunner() = std::move(runner);
}
