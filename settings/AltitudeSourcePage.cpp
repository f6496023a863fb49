/*
 * Edits the altitude source and the bottom tracking values on a copy of the frame's settings. Each
 * time the page is selected, OnSetActive fetches settings and units, and ShowSettings fills the
 * controls from them. OnApply goes the other way: CAltitudeSourcePageModel::Apply writes the
 * controls' values into the copy, which is then sent.
 */
#include "settings/AltitudeSourcePage.h"

#include "res/Resource.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

CAltitudeSourcePage::CAltitudeSourcePage() : CSettingsPage(IDD_ALTITUDE_SOURCE_PAGE, "Sonar::Altitude Source")
{
    auto* layout = new QVBoxLayout(this);
    auto* sourceBox = new QGroupBox("Altitude Source", this);
    auto* sourceRow = new QVBoxLayout(sourceBox);
    m_source = new QComboBox(sourceBox);
    // The combo's index is handed to the model as the source, so the items must keep the order of
    // SourceTexts.
    for (const char* text : CAltitudeSourcePageModel::SourceTexts())
        m_source->addItem(text);
    sourceRow->addWidget(m_source);
    layout->addWidget(sourceBox);

    auto* trackBox = new QGroupBox("Bottom Tracking", this);
    auto* form = new QFormLayout(trackBox);
    m_sensitivity = new QSpinBox(trackBox);
    m_sensitivity->setRange(1, 100);
    form->addRow("Sensitivity:", m_sensitivity);
    // Builds one row of box and unit label, and sets the caller's two member pointers through the
    // references.
    auto distance = [&](const char* caption, QDoubleSpinBox*& box, QLabel*& unit) {
        auto* row = new QHBoxLayout;
        box = new QDoubleSpinBox(trackBox);
        box->setDecimals(2);
        box->setSingleStep(0.1);
        unit = new QLabel(trackBox);
        row->addWidget(box);
        row->addWidget(unit);
        form->addRow(caption, row);
    };
    distance("Blanking:", m_blanking, m_blankingUnit);
    distance("Least Altitude:", m_least, m_leastUnit);
    layout->addWidget(trackBox);
    layout->addStretch(1);

    // Connected last, so that filling the combo and setting the ranges above do not mark the page
    // modified.
    connect(m_source, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });
    connect(m_sensitivity, &QSpinBox::valueChanged, this, [this] { SetModified(true); });
    connect(m_blanking, &QDoubleSpinBox::valueChanged, this, [this] { SetModified(true); });
    connect(m_least, &QDoubleSpinBox::valueChanged, this, [this] { SetModified(true); });
}

CAltitudeSourcePage::~CAltitudeSourcePage() = default;

bool CAltitudeSourcePage::OnSetActive()
{
    // Unapplied edits are dropped: the page shows the frame's values whenever it is selected.
    if (m_settings.Fetch())
        m_settings.Get().Validate();
    if (const CUnitSettings* units = MsgResult<WM_VORN_GETUNITSETTINGS>(SendToMainWindow(WM_VORN_GETUNITSETTINGS)))
        m_units = *units;
    // Needs both the settings and the units, so it follows the two fetches.
    ShowSettings();
    SetModified(false);
    return CSettingsPage::OnSetActive();
}

void CAltitudeSourcePage::ShowSettings()
{
    const CAltitudeSourcePageModel::Shown shown = CAltitudeSourcePageModel::Show(m_settings.Get(), m_units);
    const double most = CAltitudeSourcePageModel::MaxDistance(m_units);
    const QString unit = QString::fromStdString(m_units.GetDepthUnitName(true));
    m_blankingUnit->setText(unit);
    m_leastUnit->setText(unit);
    // Without the blockers, each value set below would call SetModified(true) as if the operator
    // had changed it; they end with the function.
    const QSignalBlocker b1(m_source), b2(m_sensitivity), b3(m_blanking), b4(m_least);
    m_source->setCurrentIndex(shown.source);
    m_sensitivity->setValue(shown.sensitivity);
    // The range goes first, because a spin box clamps its value to the range in force: its default
    // maximum of 99.99 would cut a larger distance.
    m_blanking->setRange(0, most);
    m_blanking->setValue(shown.blanking);
    m_least->setRange(0, most);
    m_least->setValue(shown.leastAltitude);
}

bool CAltitudeSourcePage::OnApply()
{
    CAltitudeSourcePageModel::Shown shown;
    shown.source = m_source->currentIndex();
    shown.sensitivity = m_sensitivity->value();
    shown.blanking = m_blanking->value();
    shown.leastAltitude = m_least->value();
    // m_units is still the copy the labels and ranges were set from, so the distances are taken in
    // the unit the operator sees.
    CAltitudeSourcePageModel::Apply(shown, m_units, &m_settings.Get());
    m_settings.Send();
    SetModified(false);
    return true;
}
