/*
 * Lets the operator choose a preset or type six alarm limits, and keeps the applied ones in metres
 * and degrees. A preset choice runs SelectPreset, which has ApplyPreset work out the values and
 * then fills the edits and labels. OnApply passes the edits through ValidateAndStore, which
 * replaces m_applied only when every check passes. m_unitSettings follows the main window's units,
 * while m_shownUnits stays with the text in the edits. The tables, captions and edits share one
 * order, so an index below 4 means a depth or altitude and 4 or 5 an angle.
 */
#include "settings/AlarmsPage.h"

#include "app/kit/DialogHelpers.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "res/Resource.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>
#include <cstdlib>

namespace {

// Metres and degrees: depth warning, depth alarm, altitude warning, altitude alarm, roll
// alarm, pitch alarm.
constexpr CAlarmsSettings::Limits kBareTowfish = {200.0, 250.0, 6.0, 3.0, 20.0, 18.5};
constexpr CAlarmsSettings::Limits kDepressor = {260.0, 300.0, 8.0, 4.0, 22.0, 19.0};
constexpr CAlarmsSettings::Limits kAlarmsOff = {0, 0, 0, 0, 0, 0};

// In the order of the Preset enum, because the combo's index is used directly as the preset.
const char* const kPresetNames[] = {"Bare Towfish", "Towfish with Depressor & Keel Weight", "Custom", "Alarms Off"};
const char* const kCaptions[] = {"Depth Warning:", "Depth Alarm:", "Altitude Warning:", "Altitude Alarm:",
                                 "Roll Alarm:", "Pitch Alarm:"};
const char* const kNames[] = {"Depth Warning", "Depth Alarm", "Altitude Warning", "Altitude Alarm", "Roll  Alarm",
                              "Pitch Alarm"};

} // namespace

CAlarmsPage::CAlarmsPage(QWidget* parent) : CSettingsPage(IDD_ALARMS_PAGE, "Sonar Alarms and Warnings", parent)
{
    // The preset's own values: the limits are held in metres whatever unit is shown.
    CUnitSettings metres;
    metres.SetDepthDisplayUnit(UNIT_METERS);
    m_applied.SetLimitsFromDisplay(kBareTowfish, metres);

    m_combo = new QComboBox(this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("System Configuration", this), 0, 0);
    grid->addWidget(m_combo, 0, 1, 1, 2);
    for (int i = 0; i < 6; ++i) {
        m_edits[static_cast<std::size_t>(i)] = new QLineEdit(this);
        grid->addWidget(new QLabel(kCaptions[i], this), i + 1, 0);
        grid->addWidget(m_edits[static_cast<std::size_t>(i)], i + 1, 1);
        QLabel* unit = new QLabel(i < 4 ? "Units" : "deg", this);
        // Only the depth unit labels are kept, as SelectPreset rewrites them; "deg" never changes.
        if (i < 4)
            m_units[static_cast<std::size_t>(i)] = unit;
        grid->addWidget(unit, i + 1, 2);
        // textEdited is emitted for typing but not for setText, so filling the edits from a preset
        // does not by itself mark the page modified.
        connect(m_edits[static_cast<std::size_t>(i)], &QLineEdit::textEdited, this, [this] { SetModified(true); });
    }
    grid->addWidget(new QPushButton("Load Default Settings", this), 7, 0);
    grid->setRowStretch(8, 1);
    connect(m_combo, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Clearing and refilling the combo also emits this signal, with -1 once it is empty; only
        // a change outside OnInitDialog's filling may select a preset.
        if (m_filling || index < 0)
            return;
        SelectPreset(index);
        SetModified(true);
    });
}

CAlarmsPage::~CAlarmsPage() = default;

void CAlarmsPage::FetchUnits()
{
    // With no answer the units fetched earlier stay in force.
    if (const CUnitSettings* units = MsgResult<WM_VORN_GETUNITSETTINGS>(SendToMainWindow(WM_VORN_GETUNITSETTINGS)))
        m_unitSettings = *units;
}

void CAlarmsPage::ApplyPreset(int preset)
{
    const CAlarmsSettings::Limits* metres = preset == BARE_TOWFISH ? &kBareTowfish
                                            : preset == DEPRESSOR  ? &kDepressor
                                            : preset == ALARMS_OFF ? &kAlarmsOff
                                                                   : nullptr;
    // CUSTOM has no table: it starts from the limits last applied, converted to the current unit.
    if (!metres) {
        m_shown = m_applied.GetLimitsForDisplay(m_unitSettings);
        return;
    }
    m_shown = *metres;
    // Only the four depths are converted; roll and pitch keep the degrees copied above.
    for (int i = 0; i < 4; ++i)
        m_shown[static_cast<std::size_t>(i)] = m_unitSettings.DepthToDisplay((*metres)[static_cast<std::size_t>(i)]);
}

void CAlarmsPage::SelectPreset(int preset)
{
    ApplyPreset(preset);
    m_shownUnits = m_unitSettings;
    const QString unit = QString::fromStdString(m_unitSettings.GetDepthUnitName(true));
    for (QLabel* label : m_units)
        label->setText(unit);
    for (int i = 0; i < 6; ++i) {
        QLineEdit* edit = m_edits[static_cast<std::size_t>(i)];
        edit->setEnabled(preset == CUSTOM);
        // ValidateAndStore reads this text back, so a limit is applied as rounded here: 200 m
        // shown in feet becomes 656.17, which is stored as about 200.0006 m.
        edit->setText(QString::fromStdString(platform::Format("%4.2f", m_shown[static_cast<std::size_t>(i)])));
    }
}

bool CAlarmsPage::OnInitDialog()
{
    FetchUnits();
    m_filling = true;
    m_combo->clear();
    for (int i = 0; i < 4; ++i)
        m_combo->addItem(kPresetNames[i], i);
    m_combo->setCurrentIndex(m_preset);
    m_filling = false;
    // Called directly because the handler ignored setCurrentIndex while m_filling was set; this
    // also leaves the page unmodified.
    SelectPreset(m_preset);
    return true;
}

bool CAlarmsPage::OnSetActive()
{
    SubclassAllControlsDynamically(this);
    // The edits are left as they are, so that values typed but not applied survive a look at
    // another page; they show the new depth unit when a preset is selected again.
    FetchUnits();
    return true;
}

bool CAlarmsPage::OnApply()
{
    if (!ValidateAndStore())
        return false;
    return CSettingsPage::OnApply();
}

bool CAlarmsPage::ValidateAndStore()
{
    if (m_combo->currentIndex() >= 0)
        m_preset = m_combo->currentIndex();
    CAlarmsSettings::Limits values{};
    // Errors are gathered rather than returned one by one, so that a single message box lists them
    // all.
    std::string errors;
    for (int i = 0; i < 6; ++i) {
        const QByteArray text = m_edits[static_cast<std::size_t>(i)]->text().trimmed().toUtf8();
        char* end = nullptr;
        // end must reach the end of the text, so "12 m" is refused, while spaces around a plain
        // number were trimmed before.
        const double v = platform::ParseDouble(text.constData(), &end);
        // An empty or wordy limit would read as 0, which silently means "no alarm".
        if (text.isEmpty() || end == text.constData() || *end != '\0' || !std::isfinite(v))
            errors += platform::Format("Not a number: %s = \"%s\" \r\n", kNames[i], text.constData());
        values[static_cast<std::size_t>(i)] = v;
    }
    // The edits are read in the unit their labels show, which is the unit in force when they
    // were filled: depths typed in feet are never taken as metres after a change of unit.
    const CUnitSettings& units = m_shownUnits;
    const std::string depthUnit = units.GetDepthUnitName(true);
    // Depths are checked in the shown unit, from 0 to 10000 m converted: in feet the upper bound
    // is about 32808.40.
    const double low = units.DepthToDisplay(0.0), high = units.DepthToDisplay(10000.0);
    // Altitudes come first, then depths, roll and pitch; this sets only the order of the messages.
    const int order[6] = {2, 3, 0, 1, 4, 5};
    for (int i : order) {
        const bool depth = i < 4;
        const double min = depth ? low : 0.0, max = depth ? high : 90.0;
        const std::string unit = depth ? depthUnit : "deg";
        const double v = values[static_cast<std::size_t>(i)];
        if (v < min || v > max)
            errors += platform::Format("%s %s%s%4.2lf%s %s%4.2lf%s %s%4.2lf%s \r\n", "Out of range: ", kNames[i], " = ",
                                       v, unit.c_str(), " min = ", min, unit.c_str(), " max= ", max, unit.c_str());
    }
    // An altitude alarm lies at or below its warning (3 and 6 for the bare towfish), a depth alarm
    // at or above its own (250 and 200). Equal values pass, so the all-zero "Alarms Off" preset
    // can be applied.
    if (values[3] > values[2])
        errors += "Altitude Alarm  > Altitude Warning \r\n";
    if (values[0] > values[1])
        errors += "Depth Alarm  <  Depth Warning\r\n";
    if (!errors.empty()) {
        platform::AfxMessageBox("Errors: \r\n" + errors);
        return false;
    }
    m_applied.SetLimitsFromDisplay(values, units);
    return true;
}
