/*
 * Builds the layback fields and keeps their text in step with m_values. Numbers are held in
 * display units and pass to or from metres at the worksheet and the waterfall pick. A spin step,
 * the worksheet and a unit change first read the typed text with UpdateData(true), then alter
 * m_values and show the result with UpdateData(false). Controls are found by id through
 * m_controls, which the constructor fills.
 */
#include "navigation/LaybackForm.h"

#include "navigation/LaybackOffsetsDlg.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

const char* const kSurfaceTip = "\n\nClick on the first surface return\nin the waterfall to set the Sonar Depth.\n\n";
const char* const kBottomTip =
    "\n\nClick on the first bottom return\nin the waterfall to set the Sonar Depth.\nYou must have valid water "
    "depth data\nto use this feature.\n\n";

QString Id(int id)
{
    return QString::number(id);
}

} // namespace

// Edits, labels, spins, buttons and boxes are entered in m_controls as they are built. The group
// boxes are not, so Control returns null for their ids.
CLaybackForm::CLaybackForm(const TLaybackFormIds& ids, QWidget* parent) : QWidget(parent), m_ids(ids)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* offsets = new QGroupBox("Navigation Offsets", this);
    offsets->setObjectName(Id(ids.offsetsGroup));
    auto* og = new QGridLayout(offsets);
    const struct {
        int label, edit, unit;
        const char* text;
    } rows[] = {{ids.xLabel, ids.xEdit, ids.xUnit, "System Port/STBD Offset from GPS (X):"},
                {ids.yLabel, ids.yEdit, ids.yUnit, "GPS Dist. from Aft of Boat (Y):"},
                {ids.zLabel, ids.zEdit, ids.zUnit, "Height from Boat Tow Point to Water (Z):"}};
    int r = 0;
    for (const auto& row : rows) {
        og->addWidget(AddLabel(row.label, row.text), r, 0);
        og->addWidget(AddEdit(row.edit), r, 1);
        og->addWidget(AddLabel(row.unit, QString()), r, 2);
        ++r;
    }
    auto* worksheet = new QPushButton("Worksheet", offsets);
    worksheet->setObjectName(Id(ids.worksheet));
    m_controls[ids.worksheet] = worksheet;
    og->addWidget(worksheet, r, 1);
    connect(worksheet, &QPushButton::clicked, this, [this] { OnWorksheet(); });
    outer->addWidget(offsets);

    auto* cable = new QGroupBox("Cable Out", this);
    cable->setObjectName(Id(ids.cableGroup));
    auto* cg = new QGridLayout(cable);
    cg->addWidget(AddSpin(ids.cableSpin), 0, 0);
    cg->addWidget(AddEdit(ids.cableEdit), 0, 1);
    cg->addWidget(AddLabel(ids.cableUnit, QString()), 0, 2);
    auto* cableAuto = new QCheckBox("Auto", cable);
    cableAuto->setObjectName(Id(ids.cableAuto));
    // Present but never offered: the cable out is not followed from the pings here.
    cableAuto->setVisible(false);
    cableAuto->setEnabled(false);
    m_controls[ids.cableAuto] = cableAuto;
    cg->addWidget(cableAuto, 0, 3);
    // Connected to clicked, which setChecked does not emit, so SetAutoCableOut can set the box
    // itself without being called again.
    connect(cableAuto, &QCheckBox::clicked, this, [this](bool on) { SetAutoCableOut(on); });
    cg->addWidget(AddLabel(ids.catenaryLabel, "Catenary Adj:"), 1, 0);
    cg->addWidget(AddEdit(ids.catenaryEdit), 1, 1);
    cg->addWidget(AddSpin(ids.catenarySpin), 1, 2);
    outer->addWidget(cable);

    auto* depth = new QGroupBox(ids.depthGroupTitle, this);
    depth->setObjectName(Id(ids.depthGroup));
    auto* dg = new QGridLayout(depth);
    dg->addWidget(AddSpin(ids.depthSpin), 0, 0);
    dg->addWidget(AddEdit(ids.depthEdit), 0, 1);
    dg->addWidget(AddLabel(ids.depthUnit, QString()), 0, 2);
    auto* depthAuto = new QCheckBox("Auto", depth);
    depthAuto->setObjectName(Id(ids.depthAuto));
    m_controls[ids.depthAuto] = depthAuto;
    dg->addWidget(depthAuto, 0, 3);
    connect(depthAuto, &QCheckBox::clicked, this, [this](bool on) { SetAutoDepth(on); });
    auto* pick = new QPushButton("Get Depth From Waterfall", depth);
    pick->setObjectName(Id(ids.pick));
    pick->setCheckable(true);
    m_controls[ids.pick] = pick;
    connect(pick, &QPushButton::clicked, this, [this] { OnPickButton(); });
    dg->addWidget(pick, 1, 0, 1, 2);
    dg->addWidget(new QLabel("Using:", depth), 2, 0);
    auto* mode = new QComboBox(depth);
    mode->setObjectName(Id(ids.pickMode));
    // The item data, 0 or 1, is the mode that DepthFromPick gets, so it must stay with its text if
    // the items are reordered.
    mode->addItem("1st Surface Return", 0);
    mode->addItem("Water Depth - 1st Bottom Return", 1);
    mode->setCurrentIndex(0);
    m_controls[ids.pickMode] = mode;
    dg->addWidget(mode, 2, 1, 1, 3);
    outer->addWidget(depth);

    // Both calls look controls up without a null test, so they must follow the creation of the
    // edits, boxes and unit labels.
    UpdateData(false);
    ShowUnitLabels();
}

QLineEdit* CLaybackForm::AddEdit(int id)
{
    auto* edit = new QLineEdit(this);
    edit->setObjectName(Id(id));
    m_controls[id] = edit;
    // textEdited fires for typing but not for setText, so a value shown by the form does not count
    // as an edit; m_showing guards the same case.
    connect(edit, &QLineEdit::textEdited, this, [this] {
        if (!m_showing && m_onEdited)
            m_onEdited();
    });
    return edit;
}

QLabel* CLaybackForm::AddLabel(int id, const QString& text)
{
    auto* label = new QLabel(text, this);
    label->setObjectName(Id(id));
    m_controls[id] = label;
    return label;
}

// Two arrows stacked in one widget. The id stands for that widget, so disabling it disables both
// arrows, while each arrow passes the id on with its direction.
QWidget* CLaybackForm::AddSpin(int id)
{
    auto* spin = new QWidget(this);
    spin->setObjectName(Id(id));
    auto* layout = new QVBoxLayout(spin);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* up = new QToolButton(spin);
    up->setObjectName(Id(id) + "Up");
    up->setArrowType(Qt::UpArrow);
    auto* down = new QToolButton(spin);
    down->setObjectName(Id(id) + "Down");
    down->setArrowType(Qt::DownArrow);
    layout->addWidget(up);
    layout->addWidget(down);
    connect(up, &QToolButton::clicked, this, [this, id] { OnSpin(id, -1); });
    connect(down, &QToolButton::clicked, this, [this, id] { OnSpin(id, 1); });
    m_controls[id] = spin;
    return spin;
}

bool CLaybackForm::UpdateData(bool save)
{
    // values and ids run in parallel: entry i of one belongs to entry i of the other. A new field
    // needs a place in both, and the loops and the array read must grow with them.
    double* const values[] = {&m_values.XOffset, &m_values.YOffset,           &m_values.ZOffset,
                              &m_values.CableOut, &m_values.CatenaryAdjustment, &m_values.Depth};
    const int ids[] = {m_ids.xEdit, m_ids.yEdit, m_ids.zEdit, m_ids.cableEdit, m_ids.catenaryEdit, m_ids.depthEdit};
    if (!save) {
        m_showing = true;
        for (int i = 0; i < 6; ++i)
            Control<QLineEdit>(ids[i])->setText(QString::fromStdString(layback::FieldText(*values[i])));
        // The boxes are shown here but not read back on save; a click stores its flag through
        // SetAutoDepth or SetAutoCableOut.
        Control<QCheckBox>(m_ids.depthAuto)->setChecked(m_values.AutoDepth);
        Control<QCheckBox>(m_ids.cableAuto)->setChecked(m_values.AutoCableOut);
        m_showing = false;
        return true;
    }
    // Numbers are gathered first and stored only after all six have parsed, so a bad depth in the
    // last field leaves the offsets unchanged too.
    double read[6];
    for (int i = 0; i < 6; ++i) {
        QLineEdit* edit = Control<QLineEdit>(ids[i]);
        if (!layback::ParseField(edit->text().toStdString(), &read[i])) {
            // A value that is not a number is never stored as 0.
            platform::AfxMessageBox(layback::kNotANumber, platform::MB_OK | platform::MB_ICONEXCLAMATION);
            edit->setFocus();
            edit->selectAll();
            return false;
        }
    }
    for (int i = 0; i < 6; ++i)
        *values[i] = read[i];
    return true;
}

// m_values takes the full precision while the fields show two decimals. The next UpdateData(true)
// reads the text back, so 1.234 shows as 1.23 and from then on is 1.23.
void CLaybackForm::SetValues(const TLaybackFields& v)
{
    m_values = v;
    UpdateData(false);
    EnableForAutoFlags();
}

bool CLaybackForm::ChangeUnits(const CUnitSettings& units)
{
    // What is typed is still in the old units, so it is read before m_units changes. ConvertUnits
    // needs the old units as its source as well.
    if (!UpdateData(true))
        UpdateData(false);  // the field that held no number goes back to its last value
    m_values = layback::ConvertUnits(m_values, m_units, units);
    m_units = units;
    UpdateData(false);
    ShowUnitLabels();
    return true;
}

void CLaybackForm::ShowUnitLabels()
{
    const QString length = QString::fromStdString(m_units.GetLengthUnitName(true));
    for (int id : {m_ids.xUnit, m_ids.yUnit, m_ids.zUnit, m_ids.cableUnit})
        Control<QLabel>(id)->setText(length);
    Control<QLabel>(m_ids.depthUnit)->setText(QString::fromStdString(m_units.GetDepthUnitName(true)));
}

void CLaybackForm::SetAutoDepth(bool on)
{
    m_values.AutoDepth = on;
    Control<QCheckBox>(m_ids.depthAuto)->setChecked(on);
    EnableForAutoFlags();
}

void CLaybackForm::SetAutoCableOut(bool on)
{
    m_values.AutoCableOut = on;
    Control<QCheckBox>(m_ids.cableAuto)->setChecked(on);
    EnableForAutoFlags();
}

// With automatic depth the waterfall pick is locked along with the field and its arrows. The
// catenary adjustment stays open in both cases.
void CLaybackForm::EnableForAutoFlags()
{
    for (int id : {m_ids.depthEdit, m_ids.depthSpin, m_ids.pick})
        Control<QWidget>(id)->setEnabled(!m_values.AutoDepth);
    for (int id : {m_ids.cableEdit, m_ids.cableSpin})
        Control<QWidget>(id)->setEnabled(!m_values.AutoCableOut);
}

void CLaybackForm::OnSpin(int spinId, int positionChange)
{
    // The step starts from the text as typed, not from the last stored value: with 12.30 typed
    // over 10.00, the up arrow gives 12.80.
    if (!UpdateData(true))
        return;
    if (spinId == m_ids.cableSpin)
        m_values.CableOut = layback::StepLength(m_values.CableOut, positionChange);
    else if (spinId == m_ids.depthSpin)
        m_values.Depth = layback::StepLength(m_values.Depth, positionChange);
    else if (spinId == m_ids.catenarySpin)
        m_values.CatenaryAdjustment = layback::StepCatenary(m_values.CatenaryAdjustment, positionChange);
    UpdateData(false);
    // UpdateData writes with setText, which emits no textEdited, so a step has to report the edit
    // itself.
    if (m_onEdited)
        m_onEdited();
}

bool CLaybackForm::OnWorksheet()
{
    if (!UpdateData(true))
        return false;
    CLaybackOffsetsDlg dialog(window());
    // The dialog takes metres and converts them by itself, with units it asks the main window for.
    dialog.m_xOffset = m_units.LengthFromDisplay(m_values.XOffset);
    dialog.m_yOffset = m_units.LengthFromDisplay(m_values.YOffset);
    dialog.m_zOffset = m_units.LengthFromDisplay(m_values.ZOffset);
    // While it runs, the dialog holds display units and turns them back to metres only in accept,
    // so after Cancel its offsets must not be read.
    if (dialog.DoModal() != QDialog::Accepted)
        return false;
    m_values.XOffset = m_units.LengthToDisplay(dialog.m_xOffset);
    m_values.YOffset = m_units.LengthToDisplay(dialog.m_yOffset);
    m_values.ZOffset = m_units.LengthToDisplay(dialog.m_zOffset);
    UpdateData(false);
    if (m_onWorksheet)
        m_onWorksheet();
    return true;
}

int CLaybackForm::PickMode() const
{
    return Control<QComboBox>(m_ids.pickMode)->currentData().toInt();
}

// The button is checkable and toggles by itself on a click; m_picking decides, and the checked
// state is set to match it. A second press cancels the pick.
void CLaybackForm::OnPickButton()
{
    auto* button = Control<QPushButton>(m_ids.pick);
    if (m_picking) {
        StopPicking();
        return;
    }
    m_picking = true;
    button->setChecked(true);
    m_tipText = PickMode() == 1 ? kBottomTip : kSurfaceTip;
    QToolTip::showText(button->mapToGlobal(QPoint(button->width(), 0)), m_tipText.trimmed(), button);
}

void CLaybackForm::StopPicking()
{
    m_picking = false;
    Control<QPushButton>(m_ids.pick)->setChecked(false);
}

bool CLaybackForm::OnDepthPicked(double slantRangeMetres, const CSonarElement* element)
{
    // False tells the caller that the pick was not used here, as when another click comes after
    // the first has ended picking.
    if (!m_picking)
        return false;
    double metres = 0;
    if (!layback::DepthFromPick(PickMode(), slantRangeMetres, element, &metres))
        platform::AfxMessageBox("No valid water depth available.", platform::MB_OK);
    // The other fields keep what was typed; one that holds no number keeps its old value.
    if (!UpdateData(true))
        UpdateData(false);
    // Set after the fields were read, since UpdateData(true) would overwrite it with the old depth
    // text.
    m_values.Depth = m_units.DepthToDisplay(metres);
    UpdateData(false);
    StopPicking();
    return true;
}
