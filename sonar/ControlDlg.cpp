/*
 * Turns operator actions, navigation speed and messages from the main frame into one set of
 * requested settings, m_requested. An action changes that set, brings the controls and the ping
 * rate up to date, and sends the result to the main frame. Settings reported by the sonar are kept
 * apart in m_reported, and only their link state is taken over into the request. Controls are
 * built in the constructor, but get their values in Create, which must run before the panel is
 * used. Choices such as the speed mode and the disabled delay persist in the registry.
 */
#include "sonar/ControlDlg.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "data/NavRecord.h"
#include "platform/Format.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"
#include "settings/RegistryString.h"
#include "sonar/SonarControl.h"
#include "sonar/SonarManager.h"
#include "sonar/SpinButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Posted to itself: the speed of a recorded fix is applied on a later turn of the event
// loop, never inside the recording thread's call.
constexpr UINT WM_CONTROLDLG_NAVSPEED = 0x8000 + 1;

// A COLORREF holds red in its lowest byte and blue in its third, the reverse of the usual RRGGBB
// notation.
constexpr COLORREF kRed = 0x0000FF;

// Picks the bytes out from the low end: 0x0000FF gives red 255, green 0 and blue 0.
QColor FromColorRef(COLORREF c)
{
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

void SetTextRed(QPushButton* button, bool red)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, red ? FromColorRef(kRed) : QColor(Qt::black));
    button->setPalette(palette);
}

} // namespace

// Null units leave m_units at its defaults until WM_VORN_SETUNITSETTINGS brings others.
CControlDlg::CControlDlg(QWidget* parent, const CUnitSettings* units) : QWidget(parent)
{
    if (units)
        m_units = *units;
    setWindowTitle("Sonar Control Window");
    BuildControls();
}

CControlDlg::~CControlDlg() = default;

void CControlDlg::BuildControls()
{
    auto* power = new QGroupBox("Sonar Power", this);
    m_on = new QPushButton("ON", power);
    m_off = new QPushButton("OFF", power);
    // Checkable, so that ShowPower can hold one button down. A click toggles only the button
    // clicked; ShowPower then sets both, which keeps them opposite.
    m_on->setCheckable(true);
    m_off->setCheckable(true);
    auto* powerLayout = new QHBoxLayout(power);
    powerLayout->addWidget(m_on);
    powerLayout->addWidget(m_off);

    auto* transducers = new QGroupBox("Transducers", this);
    m_portList = new QComboBox(transducers);
    m_stbdList = new QComboBox(transducers);
    m_lock = new QCheckBox("Lock", transducers);
    auto* transducerLayout = new QGridLayout(transducers);
    transducerLayout->addWidget(new QLabel("Port:", transducers), 0, 0);
    transducerLayout->addWidget(m_portList, 0, 1);
    transducerLayout->addWidget(new QLabel("STBD:", transducers), 1, 0);
    transducerLayout->addWidget(m_stbdList, 1, 1);
    transducerLayout->addWidget(m_lock, 0, 2, 2, 1);

    auto* range = new QGroupBox("Range", this);
    m_rangeDown = new QPushButton("<", range);
    m_rangeBox = new QComboBox(range);
    m_rangeBox->setEditable(true);
    m_rangeUp = new QPushButton(">", range);
    m_rangeDown->setFixedWidth(28);
    m_rangeUp->setFixedWidth(28);
    auto* rangeLayout = new QHBoxLayout(range);
    rangeLayout->addWidget(m_rangeDown);
    rangeLayout->addWidget(m_rangeBox, 1);
    rangeLayout->addWidget(m_rangeUp);

    auto* delay = new QGroupBox("Range Delay", this);
    m_delaySlider = new QSlider(Qt::Horizontal, delay);
    m_delayLabel = new QLabel("0.0 m", delay);
    m_disable = new QCheckBox("Disable", delay);
    auto* delayLayout = new QGridLayout(delay);
    delayLayout->addWidget(m_delaySlider, 0, 0, 1, 2);
    delayLayout->addWidget(m_delayLabel, 1, 0);
    delayLayout->addWidget(m_disable, 1, 1);

    auto* speed = new QGroupBox("Speed Over Ground", this);
    m_manual = new QRadioButton("Manual", speed);
    m_auto = new QRadioButton("Auto", speed);
    m_speedBox = new QLineEdit(speed);
    m_speedBox->setReadOnly(true);
    m_speedBox->setAutoFillBackground(true);
    auto* spin = new CSpinButton(speed);
    // The spin button holds no value of its own: it passes on steps, and OnSpin turns them into a
    // speed.
    spin->onStep = [this](int delta) { OnSpin(delta); };
    m_spin = spin;
    m_pingRateLabel = new QLabel("0.0 Hz", speed);
    auto* speedLayout = new QGridLayout(speed);
    speedLayout->addWidget(m_manual, 0, 0);
    speedLayout->addWidget(m_auto, 0, 1);
    speedLayout->addWidget(m_speedBox, 1, 0, 1, 2);
    speedLayout->addWidget(m_spin, 1, 2);
    speedLayout->addWidget(new QLabel("Ping Rate:", speed), 2, 0);
    speedLayout->addWidget(m_pingRateLabel, 2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(power);
    layout->addWidget(transducers);
    layout->addWidget(range);
    layout->addWidget(delay);
    layout->addWidget(speed);
    layout->addStretch(1);

    // The clicked and activated signals come from user actions, not from setChecked or
    // setCurrentIndex, so refreshing these controls does not run the handlers. The slider's
    // valueChanged also fires when code moves it, which is why code that sets the slider blocks
    // its signals first.
    connect(m_on, &QPushButton::clicked, this, [this] { OnPowerOn(); });
    connect(m_off, &QPushButton::clicked, this, [this] { OnPowerOff(); });
    connect(m_rangeBox, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnRangeSelected(i); });
    connect(m_rangeDown, &QPushButton::clicked, this, [this] { OnRangeDown(); });
    connect(m_rangeUp, &QPushButton::clicked, this, [this] { OnRangeUp(); });
    connect(m_delaySlider, &QSlider::valueChanged, this, [this](int position) { OnDelayScroll(position); });
    connect(m_disable, &QCheckBox::clicked, this, [this] { OnDisableDelay(); });
    connect(m_portList, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnPortSelected(i); });
    connect(m_stbdList, qOverload<int>(&QComboBox::activated), this, [this](int i) { OnStbdSelected(i); });
    connect(m_lock, &QCheckBox::clicked, this, [this] { OnLock(); });
    connect(m_manual, &QRadioButton::clicked, this, [this] { OnManual(); });
    connect(m_auto, &QRadioButton::clicked, this, [this] { OnAuto(); });
}

bool CControlDlg::Create(UINT /*templateId*/, QWidget* parent)
{
    if (parent)
        setParent(parent);
    if (!GetSafeHwnd() && !CreateHandle())
        return false;
    // The order matters: ResetControls gives the slider its 0 to 100 range, LoadRegistryValues
    // then sets the speed and the Disable box, and UpdateControls reads all of these to show the
    // request.
    ResetControls();
    LoadRegistryValues();
    UpdateControls(&m_requested);
    return true;
}

void CControlDlg::FillRangeList()
{
    // The list's bounds are not this window's: its buttons keep 5 ... 500.
    double minimum = 0, maximum = 0, step = 0;
    // The three bounds are required outputs of the call and are dropped here; stepping and
    // selecting use m_minRange and m_maxRange.
    FillRangeComboBox(m_rangeBox, &m_requested.Range, &minimum, &maximum, &step, &m_units);
}

void CControlDlg::ShowPower(bool on)
{
    m_on->setChecked(on);
    m_off->setChecked(!on);
    SetTextRed(m_on, on);
    SetTextRed(m_off, !on);
}

void CControlDlg::ResetControls()
{
    ShowPower(false);
    FillRangeList();
    // Automatic speed is the default when the registry holds no choice. The spin button works only
    // in manual mode.
    const bool autoSpeed = static_cast<DWORD>(CRegistryDword(RegistryPath("SOG Auto"), 1)) == 1;
    m_auto->setChecked(autoSpeed);
    m_manual->setChecked(!autoSpeed);
    m_spin->setEnabled(!autoSpeed);
    // Disabled until UpdateControls sees a link state other than not connected.
    m_on->setEnabled(false);
    m_off->setEnabled(false);
    m_rangeBox->setEnabled(false);
    m_speedBox->setEnabled(false);
    // Without the blocker, setRange or setValue could reach OnDelayScroll, which would overwrite
    // the requested delay and send settings while the window is still being set up.
    QSignalBlocker block(m_delaySlider);
    m_delaySlider->setRange(0, 100);
    m_delaySlider->setTickInterval(10);
    m_delaySlider->setTickPosition(QSlider::TicksBelow);
    m_delaySlider->setValue(0);
}

void CControlDlg::LoadRegistryValues()
{
    // This flag changes what ON means: OnPowerOn then requests Mode 1 with Power 0, and
    // UpdateControls still shows that as ON.
    m_transmitPowerDisabled = static_cast<DWORD>(CRegistryDword(RegistryPath("Sonar Control\\Disable Transmit Power"), 0)) != 0;
    // The speed is stored as text, with 1.8 as the value when none is saved.
    m_speed = platform::ParseDouble(static_cast<std::string>(CRegistryString(RegistryPath("Sonar Control\\SOG"), "1.8")).c_str());
    const bool disabled = static_cast<DWORD>(CRegistryDword(RegistryPath("Sonar Control\\Range Delay Disabled"), 0)) != 0;
    m_disable->setChecked(disabled);
    // Kept in step with the box, so that clearing it after a restart makes OnDisableDelay restore
    // the delay loaded below.
    m_delayDisabled = disabled;
    m_savedRangeDelay = platform::ParseDouble(
        static_cast<std::string>(CRegistryString(RegistryPath("Sonar Control\\Last Range Delay"), "NULL")).c_str());
    m_lock->setChecked(static_cast<DWORD>(CRegistryDword(RegistryPath("Sonar Control\\Transducers Locked"), 1)) != 0);
}

std::string CControlDlg::LengthText(double metres) const
{
    return platform::Format("%0.1f %s", m_units.LengthToDisplay(metres), m_units.GetLengthUnitName(true).c_str());
}

void CControlDlg::SendSettings()
{
    SendToMainWindow(WM_VORN_SETSONARSETTINGS, MsgW<WM_VORN_SETSONARSETTINGS>(&m_requested), 0);
}

// Replaces the whole request with a copy of the main frame's settings. Without an answer the
// request stays as it was.
void CControlDlg::FetchMasterSettings()
{
    if (const CSonarSettings* master = MsgResult<WM_VORN_GETSONARSETTINGS>(SendToMainWindow(WM_VORN_GETSONARSETTINGS)))
        m_requested = *master;
}

double CControlDlg::ComputePingRate(double range, double delay)
{
    // The speed goes in by address, so this call may change m_speed as well as return the rate.
    // Callers that compare, show or test the speed must do so afterwards.
    return ComputeSonarPingRate(range, delay, &m_speed, m_caps, m_resolution);
}

void CControlDlg::UpdatePingRate(CSonarSettings* s)
{
    // Computed first, because the alarm test and the speed text below must use the speed as this
    // call leaves it.
    s->PingRate = ComputePingRate(s->Range, s->RangeDelay);
    m_speedAlarm = IsSpeedTooHigh(m_speed, s->PingRate, s->Range, s->RangeDelay, m_resolution);
    // The speed is kept in the program's own unit and converted only for display.
    m_speedBox->setText(QString::fromStdString(
        platform::Format("%0.1f %s", m_units.SpeedToDisplay(m_speed), m_units.GetSpeedUnitName(true).c_str())));
    QPalette palette = m_speedBox->palette();
    // Not for the disabled group: without a link the box must look disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::Base, m_speedAlarm ? FromColorRef(kRed) : QColor(Qt::white));
    m_speedBox->setPalette(palette);
    m_pingRateLabel->setText(QString::fromStdString(platform::Format("%0.1f Hz", s->PingRate)));
}

void CControlDlg::UpdateControls(CSonarSettings* s)
{
    if (!s)
        return;
    // ON needs a Mode above 0, and also Power 1 unless transmit power is disabled. With it
    // disabled, Power 0 and Mode 1 show ON; otherwise the same pair shows OFF.
    ShowPower((s->Power == 1 || m_transmitPowerDisabled) && s->Mode > 0);

    {
        QSignalBlocker block(m_rangeBox);
        // Only the text is rounded to a whole display unit; the requested range keeps its exact
        // value.
        const double shown = std::round(m_units.LengthToDisplay(s->Range));
        m_rangeBox->setEditText(QString::fromStdString(
            platform::Format("%0.1f %s", shown, m_units.GetLengthUnitName(true).c_str())));
    }
    m_delayLabel->setText(m_disable->isChecked() ? QString("Disabled") : QString::fromStdString(LengthText(s->RangeDelay)));
    {
        // The slider holds whole percents, so a signal from here would feed a truncated delay
        // back. A delay of 10.7 in a range of 50 is 21.4 percent, the slider takes 21, and
        // OnDelayScroll would turn that into 10.5 and send it.
        QSignalBlocker block(m_delaySlider);
        // A range of 0 or less gives position 0 instead of a division by zero, and the clamp below
        // holds a delay longer than the range at 100.
        const double share = s->Range > 0 ? 100.0 * s->RangeDelay / s->Range : 0.0;
        m_delaySlider->setValue(static_cast<int>(std::clamp(share, 0.0, 100.0)));
    }

    // Writes the new rate into the settings passed in, so a caller that sends them afterwards
    // sends the rate shown.
    UpdatePingRate(s);

    {
        QSignalBlocker blockPort(m_portList);
        QSignalBlocker blockStbd(m_stbdList);
        // Looks up by item data, not by list position. An index that is not in the list gives -1,
        // which leaves the box with no selection.
        m_portList->setCurrentIndex(m_portList->findData(s->LeftTransducerIndex));
        m_stbdList->setCurrentIndex(m_stbdList->findData(s->RightTransducerIndex));
    }

    // Reasserts automatic mode at each refresh, which keeps the spin button disabled and writes
    // the choice to the registry again.
    if (m_auto->isChecked())
        OnAuto();

    // Every state other than SONAR_NOT_CONNECTED counts as linked. The Lock and Disable boxes and
    // the speed mode buttons are not in the list and keep their own state.
    const bool linked = s->LinkState != SONAR_NOT_CONNECTED;
    for (QWidget* w : std::initializer_list<QWidget*>{m_on, m_off, m_rangeBox, m_rangeDown, m_rangeUp, m_speedBox,
                                                      m_delaySlider, m_portList, m_stbdList})
        w->setEnabled(linked);
}

// Rebuilds both lists from m_caps and so loses the selections. The caller must run UpdateControls
// afterwards to select the requested pair again.
void CControlDlg::FillTransducerLists()
{
    QSignalBlocker blockPort(m_portList);
    QSignalBlocker blockStbd(m_stbdList);
    m_portList->clear();
    m_stbdList->clear();
    const auto& port = m_caps.PortTransducers;
    const auto& stbd = m_caps.StbdTransducers;
    for (std::size_t i = 0; i < port.size(); ++i) {
        // The item data is the position in the capability list; OnPortSelected later reads it back
        // as the transducer index to request.
        m_portList->addItem(QString::fromStdString(TransducerEntryText(port[i].Frequency, port[i].Serial)),
                            static_cast<int>(i));
        // The 300 kHz heads cannot be locked together; the last position decides.
        const bool threeHundred = IsThreeHundredKHzHead(port[i].Frequency)
                               || (i < stbd.size() && IsThreeHundredKHzHead(stbd[i].Frequency));
        m_lock->setEnabled(!threeHundred);
    }
    for (std::size_t i = 0; i < stbd.size(); ++i)
        m_stbdList->addItem(QString::fromStdString(TransducerEntryText(stbd[i].Frequency, stbd[i].Serial)),
                            static_cast<int>(i));
}

void CControlDlg::ShowAndSend()
{
    // Updating comes before sending because it recalculates the ping rate inside m_requested; in
    // the other order the sonar would be sent the old rate.
    UpdateControls(&m_requested);
    SendSettings();
}

void CControlDlg::OnPowerOn()
{
    // With transmit power disabled the sonar is still switched to Mode 1, but no transmit power is
    // requested.
    m_requested.Power = m_transmitPowerDisabled ? 0 : 1;
    m_requested.Mode = 1;
    ShowPower(true);
    ShowAndSend();
}

void CControlDlg::OnPowerOff()
{
    m_requested.Power = 0;
    m_requested.Mode = 0;
    ShowPower(false);
    ShowAndSend();
}

void CControlDlg::OnRangeSelected(int index)
{
    // A negative index means that no entry is selected, so there is no text to read a range from.
    if (index < 0)
        return;
    m_requested.Range = RangeFromListEntry(m_rangeBox->itemText(index).toStdString(), m_units, m_minRange, m_maxRange);
    // The delay may not exceed the range. With a delay of 80, a change of range from 100 to 50
    // cuts the delay to 50.
    m_requested.RangeDelay = std::min(m_requested.RangeDelay, m_requested.Range);
    m_requested.PingRate = ComputePingRate(m_requested.Range, m_requested.RangeDelay);
    ShowAndSend();
}

void CControlDlg::OnRangeDown()
{
    // Steps from the requested range, not from the text in the box, which is rounded. The delay is
    // then cut to the new range, as for a selected entry.
    m_requested.Range = StepRange(m_requested.Range, false, m_units, m_minRange, m_minRange, m_maxRange);
    m_requested.RangeDelay = std::min(m_requested.RangeDelay, m_requested.Range);
    m_requested.PingRate = ComputePingRate(m_requested.Range, m_requested.RangeDelay);
    ShowAndSend();
}

void CControlDlg::OnRangeUp()
{
    // The same path as OnRangeDown, with true asking for the next range up.
    m_requested.Range = StepRange(m_requested.Range, true, m_units, m_minRange, m_minRange, m_maxRange);
    m_requested.RangeDelay = std::min(m_requested.RangeDelay, m_requested.Range);
    m_requested.PingRate = ComputePingRate(m_requested.Range, m_requested.RangeDelay);
    ShowAndSend();
}

void CControlDlg::OnDelayScroll(int position)
{
    // The position is a percentage of the current range: 25 at a range of 200 requests a delay of
    // 50. While the delay is disabled, moving the slider keeps it at 0.
    m_requested.RangeDelay = m_disable->isChecked() ? 0.0 : std::clamp(position / 100.0, 0.0, 1.0) * m_requested.Range;
    ShowAndSend();
}

void CControlDlg::OnDisableDelay()
{
    const bool checked = m_disable->isChecked();
    if (checked) {
        // Saved before the request is zeroed, as this is the value that clearing the box brings
        // back.
        m_savedRangeDelay = m_requested.RangeDelay;
        m_delayDisabled = true;
        m_requested.RangeDelay = 0;
    } else if (m_delayDisabled) {
        m_requested.RangeDelay = m_savedRangeDelay;
        m_delayDisabled = false;
    }
    ShowAndSend();
    CRegistryDword(RegistryPath("Sonar Control\\Range Delay Disabled"), 0) = checked ? 1u : 0u;
    // Written on both paths, so a restart while the delay is disabled can still restore it. The
    // text keeps two decimals.
    CRegistryString(RegistryPath("Sonar Control\\Last Range Delay"), "NULL") = platform::Format("%0.2f", m_savedRangeDelay);
}

void CControlDlg::OnPortSelected(int index)
{
    if (index < 0)
        return;
    m_requested.LeftTransducerIndex = m_portList->itemData(index).toInt();
    const auto& stbd = m_caps.StbdTransducers;
    // The other side follows only when locked, when it has an entry at the same position, and when
    // that head is above 300. A head at exactly 300 is left alone.
    if (m_lock->isChecked() && index < m_stbdList->count() && index < static_cast<int>(stbd.size())
        && stbd[static_cast<std::size_t>(index)].Frequency > 300) {
        // Both lists use the position as the transducer index, so the same value names the
        // matching head on the other side.
        m_requested.RightTransducerIndex = m_requested.LeftTransducerIndex;
        QSignalBlocker block(m_stbdList);
        m_stbdList->setCurrentIndex(index);
    }
    SendSettings();
}

void CControlDlg::OnStbdSelected(int index)
{
    if (index < 0)
        return;
    m_requested.RightTransducerIndex = m_stbdList->itemData(index).toInt();
    const auto& port = m_caps.PortTransducers;
    // The mirror of OnPortSelected: here the port head must exist at this position and be above
    // 300 before it follows.
    if (m_lock->isChecked() && index < m_portList->count() && index < static_cast<int>(port.size())
        && port[static_cast<std::size_t>(index)].Frequency > 300) {
        m_requested.LeftTransducerIndex = m_requested.RightTransducerIndex;
        QSignalBlocker block(m_portList);
        m_portList->setCurrentIndex(index);
    }
    SendSettings();
}

void CControlDlg::OnLock()
{
    const auto& port = m_caps.PortTransducers;
    const auto& stbd = m_caps.StbdTransducers;
    // The choice is saved only if the first head on either side is above 300. Otherwise the box
    // still acts in this session, but the stored value stays as it was.
    if ((!port.empty() && port[0].Frequency > 300) || (!stbd.empty() && stbd[0].Frequency > 300))
        CRegistryDword(RegistryPath("Sonar Control\\Transducers Locked"), 1) = m_lock->isChecked() ? 1u : 0u;
}

void CControlDlg::OnManual()
{
    m_spin->setEnabled(true);
    m_manual->setChecked(true);
    m_auto->setChecked(false);
    // ResetControls reads this value, so manual mode returns the next time the window is created.
    CRegistryDword(RegistryPath("SOG Auto"), 1) = 0u;
}

void CControlDlg::OnAuto()
{
    // UpdateControls also calls this at each refresh in automatic mode, so it must not refresh the
    // controls or send settings itself: a call back to UpdateControls would recurse without end.
    m_spin->setEnabled(false);
    m_auto->setChecked(true);
    m_manual->setChecked(false);
    CRegistryDword(RegistryPath("SOG Auto"), 1) = 1u;
}

void CControlDlg::OnSpin(int delta)
{
    // In automatic mode the speed belongs to the navigation fixes, so steps are ignored.
    if (!m_manual->isChecked() || delta == 0)
        return;
    // The sign is reversed: a delta of -1 adds one kSpeedStep and +1 takes one off. The size of
    // delta does not matter, so -3 also adds a single step.
    m_speed += delta < 0 ? kSpeedStep : -kSpeedStep;
    // Must follow the step, because this call also brings the new speed within its bounds before
    // it is shown and sent.
    m_requested.PingRate = ComputePingRate(m_requested.Range, m_requested.RangeDelay);
    UpdatePingRate(&m_requested);
    SendSettings();
}

void CControlDlg::ApplyNavigationSpeed()
{
    // Cleared before the mode is tested. If the early return left it set, WM_VORN_NAVRECORD would
    // never post again and automatic speed would stop following the fixes.
    m_navSpeedPosted = false;
    if (!m_auto->isChecked())
        return;
    // The old values are compared only after ComputePingRate, which may adjust the speed. A fix
    // beyond a bound, adjusted to the speed already in use, therefore sends nothing.
    const double speed = m_speed, rate = m_requested.PingRate;
    m_speed = m_navSpeed;
    m_requested.PingRate = ComputePingRate(m_requested.Range, m_requested.RangeDelay);
    // Fixes come ten times a second, mostly at the speed before: the settings are sent (and
    // saved) only when the speed or the ping rate moves.
    if (m_speed == speed && m_requested.PingRate == rate)
        return;
    UpdatePingRate(&m_requested);
    SendSettings();
}

LRESULT CControlDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SONARSETTINGSCHANGED: {
        const CSonarSettings* reported = MsgW<WM_VORN_SONARSETTINGSCHANGED>(wParam);
        if (!reported)
            return 0;
        // The full report is kept for GetReportedSettings. The other values in it do not overwrite
        // what the operator has requested.
        m_reported = *reported;
        // The main frame's settings are fetched only when the link changes to connected, not at
        // each report, so repeated reports cannot undo requests made since.
        if (m_reported.LinkState != m_requested.LinkState) {
            m_requested.LinkState = m_reported.LinkState;
            if (m_reported.LinkState == SONAR_CONNECTED)
                FetchMasterSettings();
        }
        UpdateControls(&m_requested);
        return 1;
    }
    case WM_VORN_SETSONARCAPS: {
        const CSonarCaps* caps = MsgW<WM_VORN_SETSONARCAPS>(wParam);
        if (!caps)
            return 0;
        m_caps = *caps;
        // The lists must be rebuilt before UpdateControls, which finds the selected transducers
        // among their entries.
        FillRangeList();
        FillTransducerLists();
        UpdateControls(&m_requested);
        return 1;
    }
    case WM_VORN_SETSONARRESOLUTIONSETTINGS: {
        const CSonarResolutionSettings* resolution = MsgW<WM_VORN_SETSONARRESOLUTIONSETTINGS>(wParam);
        if (!resolution)
            return 0;
        m_resolution = *resolution;
        // The requested sample count follows the across-track resolution. The refresh below also
        // recalculates the ping rate; nothing is sent from here.
        m_requested.Samples = m_resolution.AcrossTrackResolution;
        UpdateControls(&m_requested);
        return 1;
    }
    case WM_VORN_NAVRECORD: {
        // Sent from the recording thread under the data manager's lock: keep the speed and
        // act on it on a later turn.
        const CNavRecord* record = MsgW<WM_VORN_NAVRECORD>(wParam);
        if (record && m_auto->isChecked() && IsValue(record->GetSpeed())) {
            m_navSpeed = record->GetSpeed();
            // At most one message is waiting at a time. Fixes that arrive before it is handled
            // only replace m_navSpeed, so the latest one counts. If posting fails the flag stays
            // false and the next fix tries again.
            if (!m_navSpeedPosted)
                m_navSpeedPosted = PostMessage(WM_CONTROLDLG_NAVSPEED);
        }
        return 1;
    }
    case WM_CONTROLDLG_NAVSPEED:
        ApplyNavigationSpeed();
        return 1;
    case WM_VORN_SETUNITSETTINGS: {
        const CUnitSettings* units = MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
        if (!units)
            return 0;
        m_units = *units;
        // The units are replaced first, so both the range entries and the texts refreshed by
        // ShowAndSend are in the new unit.
        FillRangeList();
        ShowAndSend();
        return 1;
    }
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
