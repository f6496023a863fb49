/*
 * Shows and edits the TEV sonar's advanced settings on behalf of its manager. Register gives the
 * manager class a factory for the dialog, and the constructor builds the controls once. Refresh
 * refills the lists and loads the manager's current values through SetControls; OnApply goes the
 * other way, reading the controls and queueing the result with the manager. List items carry their
 * number as item data, so values are matched by number and not by the text shown. The methods that
 * use the manager test it for null first.
 */
#include "sonar/TEVConfigDlg.h"

#include "app/kit/Messages.h"
#include "platform/Format.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Names the widget after its numeric control id and returns it with its own type, so it can be
// created, named and assigned in one expression.
template <class W>
W* Named(W* w, int id)
{
    w->setObjectName(QString::number(id));
    return w;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

void CTEVConfigDlg::Register()
{
    // The manager sees the dialog only as an ITEVConfigView. No parent is passed, since the
    // manager that receives the pointer owns the dialog.
    CTEVSonarManager::SetConfigViewFactory([](CTEVSonarManager* manager) -> ITEVConfigView* {
        auto* dlg = new CTEVConfigDlg;
        dlg->SetManager(manager);
        dlg->CreateHandle();
        return dlg;
    });
}

// Builds one channel's controls in a fresh group box. The ids are taken by position: the five
// lists in row order, then TX enable, chirp up, filter and adaptive chirp. The lists stay empty
// until Refresh, and the caller places the group in a layout.
CTEVConfigDlg::Channel CTEVConfigDlg::MakeChannel(const char* title, const int ids[9])
{
    Channel c{};
    c.group = new QGroupBox(title, this);
    auto* grid = new QGridLayout(c.group);
    auto row = [&](int r, const char* label, QWidget* w) {
        grid->addWidget(new QLabel(label, c.group), r, 0);
        grid->addWidget(w, r, 1);
    };
    row(0, "Freq. Adj:", c.freqAdjust = Named(new QComboBox(c.group), ids[0]));
    row(1, "Mode:", c.mode = Named(new QComboBox(c.group), ids[1]));
    row(2, "Bandwidth:", c.bandwidth = Named(new QComboBox(c.group), ids[2]));
    row(3, "Cycles:", c.cycles = Named(new QComboBox(c.group), ids[3]));
    row(4, "Duty Cycle:", c.duty = Named(new QComboBox(c.group), ids[4]));
    grid->addWidget(c.txEnable = Named(new QCheckBox("TX Enable", c.group), ids[5]), 5, 0, 1, 2);
    grid->addWidget(c.chirpUp = Named(new QCheckBox("Chirp Up! ", c.group), ids[6]), 6, 0, 1, 2);
    grid->addWidget(c.useFilter = Named(new QCheckBox("Use Filter", c.group), ids[7]), 7, 0, 1, 2);
    grid->addWidget(c.adaptive = Named(new QCheckBox("Use Adaptive Chirp", c.group), ids[8]), 8, 0, 1, 2);
    return c;
}

CTEVConfigDlg::CTEVConfigDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("TEV Advanced Settings");
    setObjectName(QString("Dialog%1").arg(IDD));
    setModal(false);
    auto* layout = new QVBoxLayout(this);

    auto* info = new QGroupBox("System Info", this);
    auto* infoGrid = new QGridLayout(info);
    auto text = [&](QGridLayout* grid, int r, const char* label, int id, QWidget* parentBox) {
        grid->addWidget(new QLabel(label, parentBox), r, 0);
        auto* value = Named(new QLabel(parentBox), id);
        grid->addWidget(value, r, 1);
        return value;
    };
    m_pTcuVersion = text(infoGrid, 0, "TCU Version:", 1763, info);
    m_pTcuSerial = text(infoGrid, 1, "TCU SN:", 1764, info);
    m_pSonarVersion = text(infoGrid, 2, "Sonar Version:", 1670, info);
    m_pPortXducer = text(infoGrid, 3, "Port XDucer SN:", 1765, info);
    m_pStbdXducer = text(infoGrid, 4, "STBD XDucer SN:", 1766, info);
    layout->addWidget(info);

    auto* aux = new QGroupBox("Auxiliary Devices", this);
    auto* auxGrid = new QGridLayout(aux);
    m_pAuxSerial = text(auxGrid, 0, "Aux SN:", 1767, aux);
    m_pAuxConfig = text(auxGrid, 1, "Aux Cfg.:", 1768, aux);
    m_pAuxVersion = text(auxGrid, 2, "Aux Version:", 1769, aux);
    auxGrid->addWidget(new QLabel("Allt. Range:", aux), 3, 0);
    auxGrid->addWidget(m_pAltimeter = Named(new QComboBox(aux), 1439), 3, 1);
    auxGrid->addWidget(m_pZero = Named(new QPushButton("Zero Pressure Reading", aux), 1303), 4, 0, 1, 2);
    layout->addWidget(aux);

    auto* other = new QGroupBox("Other", this);
    auto* otherBox = new QVBoxLayout(other);
    otherBox->addWidget(m_pMaxPingRate = Named(new QCheckBox("Use Max Ping Rate", other), 1714));
    otherBox->addWidget(m_pSecurity = Named(new QCheckBox("Port Security Mode", other), 1716));
    otherBox->addWidget(m_pAutoDuty = Named(new QCheckBox("Enable Auto Duty Cycle", other), 14530));
    otherBox->addWidget(m_pApply = Named(new QPushButton("Apply Changes", other), 1692));
    layout->addWidget(other);

    // The order must match the positions MakeChannel reads; swapping two ids would name the wrong
    // controls without any error.
    static const int portIds[9] = {1686, 1684, 1683, 1685, 1687, 1694, 1695, 1699, 1710};
    static const int stbdIds[9] = {1697, 1689, 1688, 1690, 1691, 1693, 1696, 1702, 1712};
    auto* channels = new QHBoxLayout;
    m_Port = MakeChannel("Port Channel", portIds);
    m_Stbd = MakeChannel("STBD Channel", stbdIds);
    // Set afterwards, because MakeChannel does not receive an id for the group itself.
    m_Port.group->setObjectName("1109");
    m_Stbd.group->setObjectName("1110");
    channels->addWidget(m_Port.group);
    channels->addWidget(m_Stbd.group);
    layout->addLayout(channels);

    connect(m_pApply, &QPushButton::clicked, this, [this] { OnApply(); });
    connect(m_pZero, &QPushButton::clicked, this, [this] { OnZeroPressure(); });
    // Needs the controls built above. Without a manager it fills the lists and shows the default
    // channel settings and a 50 % altimeter range.
    Refresh();
    SetAdvancedMode(false);
}

CTEVConfigDlg::~CTEVConfigDlg()
{
    DestroyHandle();
}

void CTEVConfigDlg::ShowView(bool show)
{
    setVisible(show);
}

void CTEVConfigDlg::closeEvent(QCloseEvent* event)
{
    // Only hidden: the manager owns the dialog.
    hide();
    // Ignoring the event stops Qt from carrying out the close after the dialog has been hidden.
    event->ignore();
}

LRESULT CTEVConfigDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETADVANCEDMODE:
        // Exactly 1 turns advanced mode on; other values turn it off.
        SetAdvancedMode(wParam == 1);
        return 1;
    // Handled here, without passing it to the base, so that a close message hides the dialog just
    // as closeEvent does.
    case WM_CLOSE:
        hide();
        return 0;
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}

// Changes what can be seen and edited, not the values. Hidden controls keep their contents, and
// ReadControls still reads them, so an apply in basic mode sends the channel settings as last
// loaded.
void CTEVConfigDlg::SetAdvancedMode(bool on)
{
    m_bAdvanced = on;
    for (const Channel* c : {&m_Port, &m_Stbd}) {
        for (QWidget* w : std::initializer_list<QWidget*>{c->freqAdjust, c->mode, c->bandwidth, c->cycles, c->duty,
                                                           c->txEnable, c->chirpUp, c->useFilter, c->adaptive})
            w->setEnabled(on);
        // The basic layout is cut short above the channels.
        c->group->setVisible(on);
    }
    m_pAutoDuty->setEnabled(on);
    m_pAutoDuty->setVisible(on);
    // Fits the dialog to its new contents after the channel groups have appeared or gone.
    adjustSize();
}

// Rebuilds the lists before loading values, because Select can pick an item only once it exists.
// Edits that were not applied are lost.
void CTEVConfigDlg::Refresh()
{
    for (const Channel* c : {&m_Port, &m_Stbd}) {
        c->freqAdjust->clear();
        for (int k = -200; k <= 200; k += 5)
            c->freqAdjust->addItem(QString("%1 kHz").arg(k), k);
        c->mode->clear();
        c->mode->addItem("Chirp", 0);
        c->mode->addItem("CW", 1);
        c->bandwidth->clear();
        for (int b = 25; b <= 200; b += 25)
            c->bandwidth->addItem(QString("%1 kHz").arg(b), b);
        c->cycles->clear();
        for (int n : {4, 6, 8, 10, 25, 50, 100, 125, 250, 256})
            c->cycles->addItem(QString::number(n), n);
        c->duty->clear();
        for (int d = 100; d >= 1; --d)
            c->duty->addItem(QString("%1%").arg(d), d);
    }
    // Start as default settings, which are what is shown when there is no manager.
    CTEVChannelConfig port, stbd;
    if (m_pManager)
        m_pManager->GetChannelConfigs(port, stbd);
    UpdateSystemInfo();
    // Sorted by text, as the list always was.
    m_pAltimeter->clear();
    QStringList texts;
    for (int p = 5; p <= 75; p += 5)
        texts << QString("%1 %").arg(p);
    // Text order puts "5 %" between "45 %" and "50 %", so an item's position says nothing about
    // its value; the number is parsed from the text into the item data.
    texts.sort();
    for (const QString& t : texts)
        m_pAltimeter->addItem(t, t.section(' ', 0, 0).toInt());
    // The factor in force is shown, so that an apply without a pick keeps it.
    const int inForce = m_pManager ? static_cast<int>(std::lround(m_pManager->GetAltimeterRangeFactor() * 100)) : 50;
    // A factor of 0.5 becomes 50 and picks "50 %". One that is not a listed multiple of 5 picks
    // nothing, and ApplyAltimeterRange then leaves it as it is.
    Select(m_pAltimeter, inForce);
    SetControls(port, stbd);
}

void CTEVConfigDlg::Select(QComboBox* box, int data)
{
    // Stays -1 when no item carries the value, which clears the selection instead of leaving an
    // unrelated item showing.
    int found = -1;
    for (int i = 0; i < box->count(); ++i)
        if (box->itemData(i).toInt() == data)
            found = i;
    box->setCurrentIndex(found);
}

int CTEVConfigDlg::Data(QComboBox* box)
{
    const int i = box->currentIndex();
    // With nothing selected the first item counts: -200 for the frequency adjustment, 25 for the
    // bandwidth, 100 for the duty cycle. An empty list gives 0.
    return box->itemData(i < 0 ? 0 : i).toInt();
}

void CTEVConfigDlg::SetControls(const CTEVChannelConfig& port, const CTEVChannelConfig& stbd)
{
    for (int side = 0; side < 2; ++side) {
        const Channel& c = side == 0 ? m_Port : m_Stbd;
        const CTEVChannelConfig& r = side == 0 ? port : stbd;
        Select(c.freqAdjust, r.FrequencyAdjust);
        Select(c.mode, r.Mode);
        Select(c.bandwidth, r.Bandwidth);
        Select(c.cycles, r.Cycles);
        Select(c.duty, r.DutyCycle);
        c.txEnable->setChecked(r.TransmitEnable);
        c.chirpUp->setChecked(r.ChirpUp);
        c.useFilter->setChecked(r.UseFilter);
        c.adaptive->setChecked(r.AdaptiveChirp);
    }
    // The dialog has one box each for these two settings, and the port record decides what they
    // show; ReadControls writes them to both records.
    m_pMaxPingRate->setChecked(port.UseMaxPingRate);
    m_pSecurity->setChecked(port.SecurityMode);
    // Auto duty cycle belongs to the manager and not to a channel record, so it is fetched
    // separately and left as it was without a manager.
    if (m_pManager)
        m_pAutoDuty->setChecked(m_pManager->GetAutoDutyCycle());
    UpdateSystemInfo();
}

// Fills both records from the controls, and also passes the auto duty choice straight to the
// manager. Calling it is therefore not a pure read.
void CTEVConfigDlg::ReadControls(CTEVChannelConfig& port, CTEVChannelConfig& stbd)
{
    for (int side = 0; side < 2; ++side) {
        const Channel& c = side == 0 ? m_Port : m_Stbd;
        CTEVChannelConfig& r = side == 0 ? port : stbd;
        r.FrequencyAdjust = Data(c.freqAdjust);
        r.Mode = Data(c.mode);
        r.Bandwidth = Data(c.bandwidth);
        r.Cycles = Data(c.cycles);
        r.DutyCycle = Data(c.duty);
        r.TransmitEnable = c.txEnable->isChecked();
        r.ChirpUp = c.chirpUp->isChecked();
        r.UseFilter = c.useFilter->isChecked();
        r.AdaptiveChirp = c.adaptive->isChecked();
        // Shared boxes, repeated for each side so that both records agree.
        r.UseMaxPingRate = m_pMaxPingRate->isChecked();
        r.SecurityMode = m_pSecurity->isChecked();
    }
    if (m_pManager)
        m_pManager->SetAutoDutyCycle(m_pAutoDuty->isChecked());
}

void CTEVConfigDlg::UpdateSystemInfo()
{
    if (!m_pManager)
        return;
    // One copy of the identity serves all the labels, so they describe the same moment.
    const CTEVSonarManager::Identity id = m_pManager->GetIdentity();
    using platform::Format;
    m_pTcuVersion->setText(Q(Format("%d.%d.%d", id.tcuMajor, id.tcuMinor, id.tcuRevision)));
    m_pTcuSerial->setText(Q(id.tcuSerial));
    m_pSonarVersion->setText(Q(Format("%d.%d", id.sonarMajor, id.sonarMinor)));
    m_pPortXducer->setText(Q(id.portTransducer));
    m_pStbdXducer->setText(Q(id.stbdTransducer));
    m_pAuxSerial->setText(Q(id.auxSerial));
    // Pressure sensor first, then altimeter: a unit with just a pressure sensor shows
    // "PRESSURE/NONE".
    m_pAuxConfig->setText(Q(Format("%s/%s", id.pressurePresent ? "PRESSURE" : "NONE",
                                   id.altimeterPresent ? "ALTIMETER" : "NONE")));
    m_pAuxVersion->setText(Q(Format("%d.%d.%d", id.auxMajor, id.auxMinor, id.auxRevision)));
    // The zero button and the altimeter list can be used only while the matching device is
    // reported present.
    m_pZero->setEnabled(id.pressurePresent);
    m_pAltimeter->setEnabled(id.altimeterPresent);
}

void CTEVConfigDlg::ApplyAltimeterRange()
{
    // Without a pick the factor in force stays.
    if (!m_pManager || m_pAltimeter->currentIndex() < 0)
        return;
    // The list holds percent and the manager takes a fraction: 75 is passed as 0.75.
    m_pManager->SetAltimeterRangeFactor(m_pAltimeter->currentData().toInt() / 100.0);
}

// Reads the controls into fresh records and queues both channels together. The altimeter factor is
// not part of those records, so it is handed over in a separate call.
void CTEVConfigDlg::OnApply()
{
    CTEVChannelConfig port, stbd;
    ReadControls(port, stbd);
    if (!m_pManager)
        return;
    m_pManager->QueueChannelConfigs(port, stbd);
    ApplyAltimeterRange();
}

void CTEVConfigDlg::OnZeroPressure()
{
    if (m_pManager)
        m_pManager->ZeroPressure();
}
