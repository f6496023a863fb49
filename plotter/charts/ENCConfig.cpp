/*
 * Shows a modal dialog that edits the chart display switches and the four depths on private copies
 * of the settings and units. The runner installed at the end copies both in and then runs the
 * dialog. The first show fills the widgets from the copies, and OK reads the widgets back before
 * closing. The caller's settings are written only after an accepted run. Depths are kept in metres
 * and converted to the display unit only while they stand in the edit fields.
 */
#include "plotter/charts/ENCConfig.h"

#include "platform/Format.h"
#include "plotter/PlotterPage.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <cmath>

namespace {

// These numbers become the Qt object names of the dialog and its widgets, so changing one changes
// the name a findChild lookup has to use, for example "1203" for the safety depth field.
constexpr int IDD_ENC_CONFIG = 159;
constexpr int IDC_SHOW_SIMPLIFIED = 1388;
constexpr int IDC_SHOW_SOUNDINGS = 1384;
constexpr int IDC_SHOW_AIDS = 1385;
constexpr int IDC_SHOW_IMPORTANT_TEXT = 1386;
constexpr int IDC_SHOW_OTHER_TEXT = 1387;
constexpr int IDC_DEPTH_UNIT = 1391;
constexpr int IDC_SAFETY_DEPTH = 1203;
constexpr int IDC_SHALLOW_CONTOUR = 1231;
constexpr int IDC_SAFETY_CONTOUR = 1338;
constexpr int IDC_DEEP_CONTOUR = 1259;

QCheckBox* Check(QWidget* parent, const char* text, int id)
{
    auto* box = new QCheckBox(QString::fromUtf8(text), parent);
    box->setObjectName(QString::number(id));
    return box;
}

QLineEdit* Edit(QWidget* parent, int id)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    return edit;
}

// As atof: the leading number, 0 when there is none; "nan" and "inf" are no depths either.
double Atof(const QLineEdit* edit)
{
    const std::string text = edit->text().toStdString();
    const double v = platform::ParseDouble(text.c_str());
    return std::isfinite(v) ? v : 0.0;
}

} // namespace

CENCConfig::CENCConfig(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Chart Configuration");
    setObjectName(QString("Dialog%1").arg(IDD_ENC_CONFIG));
    m_simplified = Check(this, "Show Simplified Chart", IDC_SHOW_SIMPLIFIED);
    m_soundings = Check(this, "Show Depth Soundings", IDC_SHOW_SOUNDINGS);
    m_aids = Check(this, "Show Aids To Navigation", IDC_SHOW_AIDS);
    m_importantText = Check(this, "Show Important Text", IDC_SHOW_IMPORTANT_TEXT);
    m_otherText = Check(this, "Show Other Text", IDC_SHOW_OTHER_TEXT);
    // The text is a placeholder; ShowSettings replaces it with the name of the unit in use.
    m_depthUnit = new QLabel("Meters", this);
    m_depthUnit->setObjectName(QString::number(IDC_DEPTH_UNIT));
    m_depthUnit->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_safetyDepth = Edit(this, IDC_SAFETY_DEPTH);
    m_shallowContour = Edit(this, IDC_SHALLOW_CONTOUR);
    m_safetyContour = Edit(this, IDC_SAFETY_CONTOUR);
    m_deepContour = Edit(this, IDC_DEEP_CONTOUR);

    auto* form = new QFormLayout;
    form->addRow("Depth Units:", m_depthUnit);
    form->addRow("Safety Depth:", m_safetyDepth);
    form->addRow("Shallow Contour:", m_shallowContour);
    form->addRow("Safety Contour:", m_safetyContour);
    form->addRow("Deep Contour:", m_deepContour);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* box : {m_simplified, m_soundings, m_aids, m_importantText, m_otherText})
        layout->addWidget(box);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // OK goes through OnOK, not straight to accept, so the widgets are read before the dialog
    // closes. Cancel leaves m_settings as it was.
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

CENCConfig::~CENCConfig() = default;

void CENCConfig::SetSettings(const CPlotterSettings* settings)
{
    // Null keeps the present copy. Call this before the first show, because the widgets are not
    // refilled later.
    if (settings)
        m_settings = *settings;
}

void CENCConfig::SetUnitSettings(const CUnitSettings* units)
{
    if (units)
        m_units = *units;
}

void CENCConfig::GetSettings(CPlotterSettings* out) const
{
    if (out)
        *out = m_settings;
}

void CENCConfig::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fills the widgets on the first show only, so hiding and showing the same dialog again keeps
    // what the user has typed.
    if (!m_shown) {
        m_shown = true;
        ShowSettings();
    }
}

void CENCConfig::ShowSettings()
{
    m_simplified->setChecked(m_settings.ShowSimplifiedChart);
    m_soundings->setChecked(m_settings.ShowDepthSoundings);
    // The aids box is backed by ShowLights, here and in OnOK; the two methods must keep the same
    // pairing.
    m_aids->setChecked(m_settings.ShowLights);
    m_importantText->setChecked(m_settings.ShowImportantText);
    m_otherText->setChecked(m_settings.ShowOtherText);
    m_depthUnit->setText(QString::fromStdString(m_units.GetDepthUnitName(false)));
    const std::pair<QLineEdit*, double> depths[] = {{m_safetyDepth, m_settings.SafetyDepth},
                                                    {m_shallowContour, m_settings.ShallowContour},
                                                    {m_safetyContour, m_settings.SafetyContour},
                                                    {m_deepContour, m_settings.DeepContour}};
    // OnOK parses this text back, so after OK a depth carries the two decimals shown here,
    // converted to metres.
    for (const auto& [edit, metres] : depths)
        edit->setText(QString::fromStdString(platform::Format("%0.2f", m_units.DepthToDisplay(metres))));
}

// Overwrites only the fields that have a widget; anything else in m_settings stays as SetSettings
// copied it. A depth field without a leading number counts as 0 and does not keep the dialog open.
void CENCConfig::OnOK()
{
    m_settings.ShowSimplifiedChart = m_simplified->isChecked();
    m_settings.ShowDepthSoundings = m_soundings->isChecked();
    m_settings.ShowLights = m_aids->isChecked();
    m_settings.ShowImportantText = m_importantText->isChecked();
    m_settings.ShowOtherText = m_otherText->isChecked();
    m_settings.SafetyDepth = m_units.DepthFromDisplay(Atof(m_safetyDepth));
    m_settings.ShallowContour = m_units.DepthFromDisplay(Atof(m_shallowContour));
    m_settings.SafetyContour = m_units.DepthFromDisplay(Atof(m_safetyContour));
    m_settings.DeepContour = m_units.DepthFromDisplay(Atof(m_deepContour));
    // Must come last: it ends exec() with Accepted, after which the runner copies m_settings out.
    accept();
}

void InstallChartConfigDialog()
{
    CPlotterPage::SetChartConfigRunner([](CPlotterSettings* settings, const CUnitSettings& units) {
        CENCConfig dlg;
        dlg.SetSettings(settings);
        dlg.SetUnitSettings(&units);
        // exec() blocks until the dialog closes. On Cancel the runner returns false before
        // GetSettings, so the caller's settings stay untouched.
        if (dlg.exec() != QDialog::Accepted)
            return false;
        dlg.GetSettings(settings);
        return true;
    });
}
