/*
 * Lets an operator edit the sonar settings and passes them round a loop. A handler changes
 * m_working, the record being edited, and sends it to the main window; a settings message arriving
 * in WindowProc is kept in m_last, shown, and sent on as a towfish command. The main window's
 * record replaces m_working only when the link state changes. The constructor builds the widgets,
 * then Create makes the window handle and has Initialise load the registry values. Ranges and
 * delays are stored in metres, while steps and limits apply to the displayed unit.
 */
#include "sonar/ZellControlDlg.h"

#include "app/kit/ColorButton.h"
#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "app/kit/Utilities.h"
#include "data/NavRecord.h"
#include "data/SDSDefs.h"
#include "platform/Format.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"
#include "settings/RegistryString.h"
#include "settings/SonarManagerSettings.h"
#include "sonar/SonarControl.h"
#include "sonar/SonarManager.h"
#include "sonar/SpinButton.h"
#include "sonar/ZellTowfishSonarManager.h"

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
#include <cstdlib>

namespace {

constexpr COLORREF kGreen = 0x00FF00;

// Indexed by Pair, so the HF key has to come first in both arrays.
const char* const kDisabledKey[2] = {"Zell Sonar Control\\HF Range Delay Disabled",
                                     "Zell Sonar Control\\LF Range Delay Disabled"};
const char* const kLastDelayKey[2] = {"Zell Sonar Control\\Last HF Range Delay",
                                      "Zell Sonar Control\\Last LF Range Delay"};

QPushButton* SmallButton(const char* text, UINT id, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::number(id));
    b->setFixedWidth(28);
    return b;
}

template <class W>
W* Named(W* w, UINT id)
{
    w->setObjectName(QString::number(id));
    return w;
}

} // namespace

CZellControlDlg::CZellControlDlg(QWidget* parent, const CUnitSettings* units) : QWidget(parent)
{
    // Without unit settings m_units keeps its defaults. Later changes arrive by
    // WM_VORN_SETUNITSETTINGS.
    if (units)
        m_units = *units;
    setWindowTitle("Sonar Control Window");
    setObjectName(QString("Dialog%1").arg(IDD));
    BuildControls();
}

CZellControlDlg::~CZellControlDlg()
{
    DestroyHandle();
}

void CZellControlDlg::BuildControls()
{
    auto* power = new QGroupBox("Sonar Power", this);
    m_on = Named(new CColorButton(kGreen, 0xF0F0F0, power), 1898);
    m_on->setText("ON");
    m_off = Named(new QPushButton("OFF", power), 1899);
    auto* powerLayout = new QHBoxLayout(power);
    powerLayout->addWidget(m_on);
    powerLayout->addWidget(m_off);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(power);

    struct PairIds {
        const char* group;
        const char* view;
        const char* band;
        UINT channels, rangeDown, range, rangeUp, delayDown, slider, delayUp, text, disable;
    };
    // Rows follow Pair and columns follow PairIds. The loop casts i to Pair, so swapping the rows
    // would bind the HF widgets to the LF settings.
    const PairIds ids[2] = {{"Waterfall View 1", "View 1:", "HF", 1439, 1490, 1007, 1309, 1305, 1906, 1303, 1911, 1853},
                            {"Waterfall View 2", "View 2:", "LF", 1440, 1492, 1009, 1311, 1306, 1907, 1304, 1912, 1914}};
    for (int i = 0; i < 2; ++i) {
        const PairIds& id = ids[i];
        const Pair pair = static_cast<Pair>(i);
        auto* group = new QGroupBox(id.group, this);
        auto* grid = new QGridLayout(group);
        grid->addWidget(new QLabel(id.view, group), 0, 0);
        grid->addWidget(new QLabel(id.band, group), 0, 1);
        m_channels[i] = Named(new QComboBox(group), id.channels);
        grid->addWidget(m_channels[i], 0, 2, 1, 3);
        grid->addWidget(new QLabel("Range:", group), 1, 0);
        m_rangeDown[i] = SmallButton("<", id.rangeDown, group);
        m_range[i] = Named(new QComboBox(group), id.range);
        m_rangeUp[i] = SmallButton(">", id.rangeUp, group);
        grid->addWidget(m_rangeDown[i], 1, 1);
        grid->addWidget(m_range[i], 1, 2, 1, 2);
        grid->addWidget(m_rangeUp[i], 1, 4);
        if (pair == HF) {
            m_lock = Named(new QCheckBox("Range Lock", group), 1850);
            grid->addWidget(m_lock, 2, 2, 1, 3);
        }
        grid->addWidget(new QLabel("Range Delay", group), 3, 0);
        m_delayDown[i] = SmallButton("<", id.delayDown, group);
        m_slider[i] = Named(new QSlider(Qt::Horizontal, group), id.slider);
        m_delayUp[i] = SmallButton(">", id.delayUp, group);
        grid->addWidget(m_delayDown[i], 3, 1);
        grid->addWidget(m_slider[i], 3, 2, 1, 2);
        grid->addWidget(m_delayUp[i], 3, 4);
        m_delayText[i] = Named(new QLabel("0.0 m", group), id.text);
        m_disable[i] = Named(new QCheckBox("Disable", group), id.disable);
        grid->addWidget(m_delayText[i], 4, 2);
        grid->addWidget(m_disable[i], 4, 3, 1, 2);
        layout->addWidget(group);

        // activated and clicked do not fire on setCurrentIndex or setChecked, so code may set
        // lists and check boxes without running these handlers. The slider's valueChanged does
        // fire on setValue, which is why those calls are made under a QSignalBlocker. The lambdas
        // copy pair, as the loop variable is gone when they run.
        connect(m_channels[i], qOverload<int>(&QComboBox::activated), this,
                [this, pair](int index) { OnChannelPairSelected(pair, index); });
        connect(m_range[i], qOverload<int>(&QComboBox::activated), this,
                [this, pair](int index) { OnRangeSelected(pair, index); });
        connect(m_rangeDown[i], &QPushButton::clicked, this, [this, pair] { OnRangeStep(pair, false); });
        connect(m_rangeUp[i], &QPushButton::clicked, this, [this, pair] { OnRangeStep(pair, true); });
        connect(m_delayDown[i], &QPushButton::clicked, this, [this, pair] { OnDelayStep(pair, false); });
        connect(m_delayUp[i], &QPushButton::clicked, this, [this, pair] { OnDelayStep(pair, true); });
        connect(m_slider[i], &QSlider::valueChanged, this, [this, pair](int position) { OnDelayScroll(pair, position); });
        connect(m_disable[i], &QCheckBox::clicked, this, [this, pair] { OnDisable(pair); });
    }

    auto* speed = Named(new QGroupBox("Sped Over Ground", this), 1902);
    m_auto = Named(new QRadioButton("Auto", speed), 1909);
    m_manual = Named(new QRadioButton("Manual", speed), 1329);
    m_speedBox = Named(new QLineEdit(speed), 1852);
    m_speedBox->setReadOnly(true);
    auto* spin = new CSpinButton(speed);
    spin->setObjectName("1335");
    spin->onStep = [this](int delta) { OnSpin(delta); };
    m_spin = spin;
    auto* speedLayout = new QGridLayout(speed);
    speedLayout->addWidget(m_auto, 0, 0);
    speedLayout->addWidget(m_manual, 0, 1);
    speedLayout->addWidget(m_speedBox, 1, 0, 1, 2);
    speedLayout->addWidget(m_spin, 1, 2);
    layout->addWidget(speed);
    layout->addStretch(1);

    connect(m_on, &QPushButton::clicked, this, [this] { OnPowerOn(); });
    connect(m_off, &QPushButton::clicked, this, [this] { OnPowerOff(); });
    connect(m_lock, &QCheckBox::clicked, this, [this] { OnRangeLock(); });
    connect(m_auto, &QRadioButton::clicked, this, [this] { OnAuto(); });
    connect(m_manual, &QRadioButton::clicked, this, [this] { OnManual(); });
}

bool CZellControlDlg::Create(UINT /*templateId*/, QWidget* parent)
{
    if (parent)
        setParent(parent);
    if (!GetSafeHwnd() && !CreateHandle())
        return false;
    Initialise();
    return true;
}

void CZellControlDlg::Initialise()
{
    FillRangeLists();
    const bool autoSpeed = static_cast<DWORD>(CRegistryDword(RegistryPath("Zell Sonar Control\\SOG Auto"), 1)) == 1;
    m_auto->setChecked(autoSpeed);
    m_manual->setChecked(!autoSpeed);
    m_spin->setEnabled(!autoSpeed);
    // The slider counts in percent of the range, not in metres. Signals are blocked so that
    // setting it up does not send settings.
    for (QSlider* slider : m_slider) {
        QSignalBlocker block(slider);
        slider->setTickPosition(QSlider::NoTicks);
        slider->setRange(0, 100);
        slider->setTickInterval(10);
        slider->setValue(0);
    }
    FillChannelLists();
    // Enabled when the towfish reports that it is connected.
    EnableAll(false);
    m_speed = platform::ParseDouble(static_cast<std::string>(CRegistryString(RegistryPath("Sonar Control\\SOG"), "1.8")).c_str());
    for (Pair pair : {HF, LF}) {
        const bool disabled = static_cast<DWORD>(CRegistryDword(RegistryPath(kDisabledKey[pair]), 0)) != 0;
        m_disable[pair]->setChecked(disabled);
        m_delayDisabled[pair] = disabled;
        EnableDelayGroup(pair, !disabled && (pair == HF || !m_lock->isChecked()));
        SavedDelay(pair) = platform::ParseDouble(
            static_cast<std::string>(CRegistryString(RegistryPath(kLastDelayKey[pair]), "NULL")).c_str());
    }
    RefreshControls(m_working);
}

void CZellControlDlg::FillRangeLists()
{
    // The helper gets the addresses of members of m_working, so the lists follow the working
    // record even when RefreshControls is showing m_last.
    for (Pair pair : {HF, LF})
        FillRangeComboBox(m_range[pair], &Range(pair), &Minimum(pair), &Maximum(pair), &Step(pair), &m_units);
}

void CZellControlDlg::FillChannelLists()
{
    static const char* const kEntries[] = {"On / On", "On / Off", "Off / On", "Off / Off"};
    for (Pair pair : {HF, LF}) {
        QComboBox* list = m_channels[pair];
        QSignalBlocker block(list);
        list->clear();
        for (int mode = 0; mode < 4; ++mode)
            list->addItem(kEntries[mode], mode);
        const int mode = pair == HF ? m_last.GetHFChannelMode() : m_last.GetLFChannelMode();
        // The item data carries the mode number. For a mode outside 0 to 3 findData gives -1,
        // which leaves the list without a selection.
        list->setCurrentIndex(list->findData(mode));
    }
}

// Truncates rather than rounds: 50 m of a 75 m range is 66.67 percent and gives 66. A delay
// outside the range is clamped to 0 or 100. The negated test also catches a NaN range.
int CZellControlDlg::DelayPosition(double delay, double range)
{
    if (!(range > 0))
        return 0;
    return static_cast<int>(std::clamp(delay / range, 0.0, 1.0) * 100.0);
}

std::string CZellControlDlg::DelayText(double metres) const
{
    return platform::Format("%.0f %s", m_units.LengthToDisplay(metres), m_units.GetLengthUnitName(true).c_str());
}

void CZellControlDlg::ShowSpeed()
{
    m_speedBox->setText(QString::fromStdString(
        platform::Format("%0.1f %s", m_units.SpeedToDisplay(m_speed), m_units.GetSpeedUnitName(true).c_str())));
}

// Switches the ON light off when there is no link but does not light it; that is left to
// OnPowerOn.
void CZellControlDlg::RefreshControls(const CSonarSettings& s)
{
    if (s.LinkState == SONAR_NOT_CONNECTED)
        m_on->SetState(false);
    FillRangeLists();
    {
        // Unblocked, setValue would call OnDelayScroll, which sends the settings again and
        // replaces the delay by a whole percent of the range: 50 m of 75 m shows as 66 and would
        // become 49.5 m.
        QSignalBlocker blockHF(m_slider[HF]);
        QSignalBlocker blockLF(m_slider[LF]);
        m_slider[HF]->setValue(DelayPosition(s.HFRangeDelay, s.HFRange));
        m_slider[LF]->setValue(DelayPosition(s.LFRangeDelay, s.LFRange));
    }
    const QString hf = QString::fromStdString(DelayText(s.HFRangeDelay));
    const QString lf = QString::fromStdString(DelayText(s.LFRangeDelay));
    if (!m_lock->isChecked()) {
        m_delayText[HF]->setText(m_delayDisabled[HF] ? QString("Disabled") : hf);
        m_delayText[LF]->setText(m_delayDisabled[LF] ? QString("Disabled") : lf);
    } else {
        m_delayText[HF]->setText(m_delayDisabled[HF] ? QString("Disabled") : hf);
        // Under the lock the HF flag decides for LF too, and LF's own flag is ignored.
        m_delayText[LF]->setText(m_delayDisabled[HF] ? QString("Disabled") : lf);
    }
    ShowSpeed();
}

// Sets every descendant one by one, so finer states such as a disabled delay group are lost. After
// a connect WindowProc sets the delay groups and the LF range controls again.
void CZellControlDlg::EnableAll(bool enable)
{
    setEnabled(enable);
    for (QWidget* w : findChildren<QWidget*>())
        w->setEnabled(enable);
}

void CZellControlDlg::EnableDelayGroup(Pair pair, bool enable)
{
    m_slider[pair]->setEnabled(enable);
    m_delayDown[pair]->setEnabled(enable);
    m_delayUp[pair]->setEnabled(enable);
}

void CZellControlDlg::EnableLFRangeControls(bool enable)
{
    m_range[LF]->setEnabled(enable);
    m_rangeDown[LF]->setEnabled(enable);
    m_rangeUp[LF]->setEnabled(enable);
    m_disable[LF]->setEnabled(enable);
}

// Hands over the address of m_working rather than a copy, so a handler has to finish its changes,
// the copy to LF under the lock included, before calling this.
void CZellControlDlg::SendWorkingSettings()
{
    SendToMainWindow(WM_VORN_SETSONARSETTINGS, MsgW<WM_VORN_SETSONARSETTINGS>(&m_working), 0);
}

// Replaces the whole working record, including edits not yet sent. Without an answer from the main
// window the record stays as it is.
void CZellControlDlg::FetchMasterSettings()
{
    if (const CSonarSettings* master = MsgResult<WM_VORN_GETSONARSETTINGS>(SendToMainWindow(WM_VORN_GETSONARSETTINGS)))
        m_working = *master;
}

// Gives up silently unless the current manager is a started Zell towfish with its command link up.
// The index is checked before it is used on the array, and dynamic_cast yields null for an empty
// slot as well as for another type of manager.
void CZellControlDlg::SendTowfishCommand(const CSonarSettings& s)
{
    const CSonarManagerSettings* table =
        MsgResult<WM_VORN_GETSONARMANAGERS>(SendToMainWindow(WM_VORN_GETSONARMANAGERS));
    if (!table)
        return;
    const int index = table->CurrentIndex;
    if (index < 0 || index >= MAX_SONAR_MANAGERS)
        return;
    auto* towfish = dynamic_cast<CZellTowfishSonarManager*>(table->Managers[index]);
    if (!towfish || !towfish->IsStarted() || !towfish->IsCommandLinkUp())
        return;
    const std::string command = CZellTowfishSonarManager::BuildSettingsCommand(s);
    TraceToFile("Control String: %s", command.c_str());
    towfish->SendCommand(command);
}

void CZellControlDlg::FollowLock()
{
    if (!m_lock->isChecked())
        return;
    m_working.LFRange = m_working.HFRange;
    m_working.LFRangeDelay = m_working.HFRangeDelay;
}

void CZellControlDlg::OnPowerOn()
{
    m_on->SetState(true);
    m_working.DataOn = 1;
    m_working.TXOn = 1;
    SendWorkingSettings();
}

void CZellControlDlg::OnPowerOff()
{
    m_on->SetState(false);
    m_working.DataOn = 0;
    m_working.TXOn = 0;
    SendWorkingSettings();
}

void CZellControlDlg::OnChannelPairSelected(Pair pair, int index)
{
    if (index < 0)
        return;
    const int mode = m_channels[pair]->itemData(index).toInt();
    if (pair == HF)
        m_working.SetHFChannelMode(mode);
    else
        m_working.SetLFChannelMode(mode);
    SendWorkingSettings();
}

void CZellControlDlg::OnRangeStep(Pair pair, bool up)
{
    // Worked in display units, as the step and limits are: 100 with a step of 25 and a maximum of
    // 110 gives 110. The inner max keeps the upper limit from falling below the lower, for which
    // std::clamp is undefined.
    const double shown = m_units.LengthToDisplay(Range(pair)) + (up ? Step(pair) : -Step(pair));
    Range(pair) = m_units.LengthFromDisplay(std::clamp(shown, Minimum(pair), std::max(Minimum(pair), Maximum(pair))));
    // A shorter range can fall below the delay, so the delay is cut to it before the lock copies
    // both to LF.
    if (!up)
        Delay(pair) = std::min(Delay(pair), Range(pair));
    if (pair == HF)
        FollowLock();
    SendWorkingSettings();
}

void CZellControlDlg::OnRangeSelected(Pair pair, int index)
{
    double shown = 0;
    if (index >= 0)
        shown = std::atof(m_range[pair]->itemText(index).toStdString().c_str());
    // atof took the number at the start of the entry and ignored any text after it. That number is
    // in display units, so it is converted before it is stored.
    Range(pair) = m_units.LengthFromDisplay(shown);
    Delay(pair) = std::min(Delay(pair), Range(pair));
    if (pair == HF)
        FollowLock();
    SendWorkingSettings();
}

void CZellControlDlg::OnDelayStep(Pair pair, bool up)
{
    // Snaps down to a multiple of 5 before stepping: shown in metres, a delay of 37.2 becomes
    // 37.7, then 37, then 35, and a step of 5 leads to 40 going up or 30 going down. The result is
    // then held between 0 and the maximum, and no higher than the range.
    double d = std::trunc(m_units.LengthToDisplay(Delay(pair) + 0.5));
    d -= std::fmod(d, 5.0);
    d += up ? Step(pair) : -Step(pair);
    d = std::min(std::max(d, 0.0), Maximum(pair));
    Delay(pair) = std::min(m_units.LengthFromDisplay(std::max(d, 0.0)), Range(pair));
    if (pair == HF && m_lock->isChecked())
        m_working.LFRangeDelay = m_working.HFRangeDelay;
    SendWorkingSettings();
}

void CZellControlDlg::OnDelayScroll(Pair pair, int position)
{
    // The position is a percentage of the current range: 25 of a 120 m range is 30 m. A disabled
    // delay stays 0 wherever the slider stands.
    Delay(pair) = m_delayDisabled[pair] ? 0.0 : std::clamp(position / 100.0, 0.0, 1.0) * Range(pair);
    if (pair == HF && m_lock->isChecked())
        m_working.LFRangeDelay = m_working.HFRangeDelay;
    SendWorkingSettings();
}

// Unticking puts the saved delay back only if the flag shows that it had been disabled; otherwise
// the current delay stands. The min after it covers a range shortened in the meantime: 40 m
// restored under a 30 m range becomes 30 m.
void CZellControlDlg::OnDisable(Pair pair)
{
    const bool ticked = m_disable[pair]->isChecked();
    EnableDelayGroup(pair, !ticked && (pair == HF || !m_lock->isChecked()));
    if (ticked) {
        SavedDelay(pair) = Delay(pair);
        m_delayDisabled[pair] = true;
        Delay(pair) = 0;
    } else if (m_delayDisabled[pair]) {
        Delay(pair) = SavedDelay(pair);
        m_delayDisabled[pair] = false;
    }
    Delay(pair) = std::min(Delay(pair), Range(pair));
    SendWorkingSettings();
    CRegistryDword(RegistryPath(kDisabledKey[pair]), 0) = ticked ? 1u : 0u;
    CRegistryString(RegistryPath(kLastDelayKey[pair]), "NULL") = platform::Format("%0.2f", SavedDelay(pair));
    // setChecked does not emit clicked, so the LF half is called directly. That call goes no
    // deeper, as its pair is LF.
    if (pair == HF && m_lock->isChecked()) {
        m_disable[LF]->setChecked(ticked);
        OnDisable(LF);
    }
}

void CZellControlDlg::OnRangeLock()
{
    const bool locked = m_lock->isChecked();
    // Runs the HF handlers again for their side effect: with the lock ticked they copy the HF
    // range and delay to LF, with it unticked they leave LF alone. The delay is taken from the
    // slider, so it becomes a whole percent of the range.
    OnRangeSelected(HF, m_range[HF]->currentIndex());
    OnDelayScroll(HF, m_slider[HF]->value());
    EnableLFRangeControls(!locked);
    EnableDelayGroup(LF, !locked && !m_disable[LF]->isChecked());
    if (locked) {
        m_disable[LF]->setChecked(m_disable[HF]->isChecked());
    } else {
        OnDisable(HF);
        OnDisable(LF);
    }
}

void CZellControlDlg::OnAuto()
{
    // The chosen button is checked first because Qt refuses to uncheck the checked button of an
    // exclusive group. The choice is stored at once, for Initialise to read.
    m_auto->setChecked(true);
    m_manual->setChecked(false);
    m_spin->setEnabled(false);
    CRegistryDword(RegistryPath("Zell Sonar Control\\SOG Auto"), 1) = 1u;
}

void CZellControlDlg::OnManual()
{
    m_manual->setChecked(true);
    m_auto->setChecked(false);
    m_spin->setEnabled(true);
    CRegistryDword(RegistryPath("Zell Sonar Control\\SOG Auto"), 1) = 0u;
}

// Only the sign of delta counts, so -1 and -3 both add one step. In Auto the call does nothing, as
// navigation records set the speed there.
void CZellControlDlg::OnSpin(int delta)
{
    if (!m_manual->isChecked())
        return;
    m_speed += delta < 0 ? kSpeedStep : -kSpeedStep;
    ShowSpeed();
    SendWorkingSettings();
}

LRESULT CZellControlDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SONARSETTINGSCHANGED:
    case WM_VORN_SETSONARSETTINGS: {
        const CSonarSettings* s = MsgW<WM_VORN_SETSONARSETTINGS>(wParam);
        if (!s)
            return 1;
        m_last = *s;
        // Compared with the working record, so the block runs once for each link change. EnableAll
        // comes first because it would undo the finer states set after it.
        if (msg == WM_VORN_SONARSETTINGSCHANGED && s->LinkState != m_working.LinkState) {
            const bool connected = s->LinkState == SONAR_CONNECTED;
            EnableAll(connected);
            if (connected) {
                EnableDelayGroup(HF, !m_delayDisabled[HF]);
                EnableDelayGroup(LF, !m_delayDisabled[LF] && !m_lock->isChecked());
                EnableLFRangeControls(!m_lock->isChecked());
            }
            FetchMasterSettings();
            // Set after the fetch, which may bring a different link state; the next message would
            // then count as a change again.
            m_working.LinkState = s->LinkState;
            RefreshControls(m_working);
        }
        RefreshControls(m_last);
        SendTowfishCommand(m_last);
        return 1;
    }
    case WM_VORN_SETSONARCAPS: {
        const CSonarCaps* caps = MsgW<WM_VORN_SETSONARCAPS>(wParam);
        if (!caps)
            return 0;
        m_caps = *caps;
        FillRangeLists();
        FillChannelLists();
        RefreshControls(m_working);
        return 1;
    }
    case WM_VORN_SETSONARRESOLUTIONSETTINGS: {
        if (const CSonarResolutionSettings* resolution = MsgW<WM_VORN_SETSONARRESOLUTIONSETTINGS>(wParam)) {
            m_resolution = *resolution;
            m_working.Samples = m_resolution.AcrossTrackResolution;
            RefreshControls(m_working);
        }
        return 1;
    }
    case WM_VORN_NAVRECORD: {
        // Shown only: the working settings take it at the next spin change.
        const CNavRecord* record = MsgW<WM_VORN_NAVRECORD>(wParam);
        // A speed that fails IsValue leaves the last one standing, as does any record that arrives
        // in Manual.
        if (record && m_auto->isChecked() && IsValue(record->GetSpeed())) {
            m_speed = record->GetSpeed();
            ShowSpeed();
        }
        return 1;
    }
    case WM_VORN_SETUNITSETTINGS: {
        if (const CUnitSettings* units = MsgW<WM_VORN_SETUNITSETTINGS>(wParam)) {
            m_units = *units;
            // Labels and lists are written in display units, so they are redrawn from the stored
            // values.
            RefreshControls(m_working);
            SendTowfishCommand(m_working);
        }
        return 1;
    }
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
