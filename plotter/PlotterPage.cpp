/*
 * Builds the plotter settings page in code and moves values between its widgets, the copy in
 * m_settings and the main frame. OnSetActive refills the chart list, fetches settings and units
 * and subscribes the page's window; ShowSettings then fills the widgets, and ReadControls carries
 * them back into the copy when OnApply runs. OnOK sends that copy to the frame. WindowProc
 * receives the frame's messages and keeps m_units and m_boat current. The range is held in metres
 * and converted through m_units, so the units must be in place before the fields are shown or
 * read.
 */
#include "plotter/PlotterPage.h"

#include "app/kit/FolderDialog.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/PageSettings.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "plotter/LocationInput.h"
#include "plotter/PlotterModel.h"
#include "plotter/charts/EncxPlotter.h"
#include "res/Resource.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

// One runner is shared by all pages. It is empty until SetChartConfigRunner stores one, and
// calling an empty std::function throws, so OnConfigure tests it first.
CPlotterPage::ChartConfigRunner& TheRunner()
{
    static CPlotterPage::ChartConfigRunner runner;
    return runner;
}

} // namespace

// The widgets have the page as parent, so Qt deletes them with it. Numeric object names are the
// keys that Edit, Label and Check search for.
CPlotterPage::CPlotterPage() : CSettingsPage(IDD_PLOTTER_PAGE, "Navigation & Fathometer::Plotter")
{
    auto* grid = new QGridLayout(this);
    // An id of 0 leaves the label without an object name, for captions that are not looked up
    // later.
    auto label = [this](unsigned id, const char* text) {
        auto* l = new QLabel(text, this);
        if (id)
            l->setObjectName(QString::number(id));
        return l;
    };
    // textEdited fires for typing but not for setText, so filling the fields in ShowSettings does
    // not mark the page as modified.
    auto edit = [this](unsigned id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        connect(e, &QLineEdit::textEdited, this, [this] { SetModified(true); });
        return e;
    };
    // clicked fires for the user's clicks but not for setChecked, so loading the settings leaves
    // the modified state alone. The right-to-left layout puts the box on the right of its text.
    auto check = [this](unsigned id, const char* text) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(QString::number(id));
        c->setLayoutDirection(Qt::RightToLeft);
        connect(c, &QCheckBox::clicked, this, [this] { SetModified(true); });
        return c;
    };
    m_latitudeLabel = label(1404, "Center Latitude:");
    m_latitude = edit(1224);
    m_longitudeLabel = label(1405, "Center Longitude:");
    m_longitude = edit(1228);
    auto* useBoat = new QPushButton("Use Boat Location", this);
    useBoat->setObjectName("1276");
    connect(useBoat, &QPushButton::clicked, this, [this] { OnUseBoatLocation(); });
    m_example = label(1406, "Example");
    m_range = edit(1243);
    m_rangeUnit = label(1280, "Units");
    m_grid = check(1277, "Draw Latitude/Longitude Grid");
    m_labels = check(1278, "Draw Latitude/Longitude Labels");
    m_boatIcon = check(1279, "Draw Boat Icon");
    m_swath = check(1283, "Draw Swath");
    m_mosaic = check(0, "Draw Mosaic");
    // Replaces the name "0" that the check helper has just given, so Check cannot find this box by
    // number.
    m_mosaic->setObjectName("DrawMosaic");
    m_mosaicOpacity = new QSpinBox(this);
    m_mosaicOpacity->setObjectName("MosaicOpacity");
    m_mosaicOpacity->setRange(0, 100);
    m_mosaicOpacity->setSuffix(" %");
    // valueChanged also fires when code sets the value, unlike the signals used above, so
    // ShowSettings blocks it while loading. The same holds for the chart list's
    // currentIndexChanged.
    connect(m_mosaicOpacity, &QSpinBox::valueChanged, this, [this] { SetModified(true); });
    m_hours = edit(1262);
    m_minutes = edit(1264);
    m_seconds = edit(1265);
    m_chart = new QComboBox(this);
    m_chart->setObjectName("1300");
    connect(m_chart, &QComboBox::currentIndexChanged, this, [this] { SetModified(true); });
    auto* configure = new QPushButton("Configure", this);
    configure->setObjectName("1305");
    connect(configure, &QPushButton::clicked, this, [this] { OnConfigure(); });
    m_chartFolder = new QLineEdit(this);
    m_chartFolder->setObjectName("ChartFolder");
    m_chartFolder->setPlaceholderText("the chart type's own folder");
    connect(m_chartFolder, &QLineEdit::textEdited, this, [this] { SetModified(true); });
    auto* browse = new QPushButton("Browse...", this);
    browse->setObjectName("ChartFolderBrowse");
    connect(browse, &QPushButton::clicked, this, [this] { OnBrowseChartFolder(); });

    // The row number advances on the last widget of each row. The longitude label, its field and
    // the boat button thus share row 1, in columns 0, 1 to 3 and 4.
    int row = 0;
    grid->addWidget(m_latitudeLabel, row, 0);
    grid->addWidget(m_latitude, row++, 1, 1, 3);
    grid->addWidget(m_longitudeLabel, row, 0);
    grid->addWidget(m_longitude, row, 1, 1, 3);
    grid->addWidget(useBoat, row++, 4);
    grid->addWidget(m_example, row++, 0, 1, 5);
    grid->addWidget(label(1072, "Range:"), row, 0);
    grid->addWidget(m_range, row, 1);
    grid->addWidget(m_rangeUnit, row++, 2);
    grid->addWidget(m_grid, row++, 0, 1, 3);
    grid->addWidget(m_labels, row++, 0, 1, 3);
    grid->addWidget(m_boatIcon, row++, 0, 1, 3);
    grid->addWidget(m_swath, row++, 0, 1, 3);
    grid->addWidget(m_mosaic, row, 0, 1, 2);
    grid->addWidget(label(0, "Mosaic Opacity:"), row, 2);
    grid->addWidget(m_mosaicOpacity, row++, 3);
    grid->addWidget(label(0, "Coverage History:"), row, 0);
    grid->addWidget(m_hours, row, 1);
    grid->addWidget(m_minutes, row, 2);
    grid->addWidget(m_seconds, row++, 3);
    grid->addWidget(label(0, "(Hours : Minutes : Seconds)"), row++, 1, 1, 3);
    grid->addWidget(label(0, "Electronic Chart Background"), row++, 0, 1, 3);
    grid->addWidget(m_chart, row, 0, 1, 3);
    grid->addWidget(configure, row++, 3);
    grid->addWidget(label(0, "Chart Folder:"), row, 0);
    grid->addWidget(m_chartFolder, row, 1, 1, 3);
    grid->addWidget(browse, row++, 4);
    // This row is one past the last used, and its stretch takes up the spare height so that the
    // controls stay together at the top.
    grid->setRowStretch(row, 1);
}

CPlotterPage::~CPlotterPage()
{
    // The frame's list must not keep a window that is gone.
    Unsubscribe();
    DestroyHandle();
}

// Does nothing unless a subscription is in force, so both OnOK and the destructor may call it. The
// flag is cleared before the message goes out, so a call arriving during the send would not send
// again.
void CPlotterPage::Unsubscribe()
{
    if (!m_subscribed)
        return;
    m_subscribed = false;
    SendToMainWindow(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(this));
}

void CPlotterPage::SetChartConfigRunner(ChartConfigRunner runner)
{
    TheRunner() = std::move(runner);
}

// Gives null when no child has both this id and this type: Edit(1277) finds nothing, because 1277
// is a check box.
QLineEdit* CPlotterPage::Edit(unsigned id) const
{
    return findChild<QLineEdit*>(QString::number(id));
}

QLabel* CPlotterPage::Label(unsigned id) const
{
    return findChild<QLabel*>(QString::number(id));
}

QCheckBox* CPlotterPage::Check(unsigned id) const
{
    return findChild<QCheckBox*>(QString::number(id));
}

bool CPlotterPage::OnSetActive()
{
    {
        // Clearing and refilling the list changes its current index, which would otherwise mark
        // the page as modified. The block ends with these braces.
        const QSignalBlocker blocker(m_chart);
        m_chart->clear();
        // A sorted list: the entries in alphabetical order, found by their data.
        m_chart->addItem("None", 0);
        m_chart->addItem("Premium S-57", 1);
        m_chart->addItem("Standard S-57", 2);
        // Nothing is selected until ShowSettings finds the stored chart number among the item
        // data. If it finds none, the list stays empty-handed and ReadControls stores 0.
        m_chart->setCurrentIndex(-1);
    }
    if (HasMainWindow()) {
        // Unapplied edits are dropped: the page shows the frame's values whenever it is selected.
        m_settings.Fetch();
        if (auto* u = MsgResult<WM_VORN_GETUNITSETTINGS>(SendToMainWindow(WM_VORN_GETUNITSETTINGS)))
            m_units = *u;
        // The subscription hands this window to the frame, so the handle is created first. Later
        // activations reuse the existing one.
        if (!GetSafeHwnd())
            CreateHandle();
        m_subscribed = SendToMainWindow(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this)) != 0;
    }
    ShowSettings();
    SetSheetCaption("Plotter Settings");
    return CSettingsPage::OnSetActive();
}

// Works with the digits and format already set on p, so the caller must set them first.
// exampleFormat needs exactly two %s, filled with the latitude's label and its text.
void CPlotterPage::ShowPosition(const CLocation& p, const char* exampleFormat)
{
    m_latitudeLabel->setText(QString::fromStdString("Center " + p.GetLatitudeLabel(false)));
    m_latitude->setText(QString::fromStdString(p.FormatLatitude(true)));
    m_longitudeLabel->setText(QString::fromStdString("Center " + p.GetLongitudeLabel(false)));
    m_longitude->setText(QString::fromStdString(p.FormatLongitude(true)));
    m_example->setText(QString::fromStdString(
        platform::Format(exampleFormat, p.GetLatitudeLabel(false).c_str(), p.FormatLatitude(false).c_str())));
}

void CPlotterPage::ShowSettings()
{
    const CPlotterSettings& settings = m_settings.Get();
    CLocation p = settings.GetCenter();
    p.SetDigits(m_units.GetLocationDigits());
    p.SetFormat(m_units.GetLocationType());
    // A valid boat position is shown in place of the stored centre. Only the fields change here;
    // m_settings keeps its centre until ReadControls runs.
    if (m_boat.IsPositionValid()) {
        p.SetLatitude(m_boat.GetLatitude());
        p.SetLongitude(m_boat.GetLongitude());
    }
    ShowPosition(p, "Example %s %s");
    m_range->setText(QString::fromStdString(platform::Format("%0.2f", MetresToDistanceDisplay(m_units, settings.Range))));
    m_rangeUnit->setText(QString::fromStdString(m_units.GetDistanceUnitName(true)));
    // Splits seconds into three fields: 3725 gives 3725 / 3600 = 1 hour, 62 % 60 = 2 minutes and
    // 3725 % 60 = 5 seconds.
    const int h = settings.CoverageHistory;
    m_hours->setText(QString::number(h / 3600));
    m_minutes->setText(QString::number((h / 60) % 60));
    m_seconds->setText(QString::number(h % 60));
    m_grid->setChecked(settings.DrawLatLongGrid);
    m_labels->setChecked(settings.DrawLatLongLabels);
    m_boatIcon->setChecked(settings.DrawBoatIcon);
    m_swath->setChecked(settings.DrawSwath);
    m_mosaic->setChecked(settings.DrawMosaic);
    {
        const QSignalBlocker blocker(m_mosaicOpacity);
        // Brings a stored value outside 0 to 100 into the spin box's range, so 130 shows as 100.
        m_mosaicOpacity->setValue(std::clamp(settings.MosaicOpacity, 0, 100));
    }
    const int index = m_chart->findData(settings.PlotterChart);
    if (index >= 0) {
        const QSignalBlocker blocker(m_chart);
        m_chart->setCurrentIndex(index);
    }
    m_chartFolder->setText(QString::fromStdString(settings.ChartFolder));
}

bool CPlotterPage::ReadControls(bool report)
{
    // Parsing starts from the stored centre, given the same digits and format that ShowSettings
    // used to write the text.
    CLocation centre = m_settings.Get().GetCenter();
    centre.SetDigits(m_units.GetLocationDigits());
    centre.SetFormat(m_units.GetLocationType());
    const bool centreValid =
        ParseLocationChecked(centre, m_latitude->text().toStdString(), m_longitude->text().toStdString());
    const double range = DistanceDisplayToMetres(m_units, std::atof(m_range->text().toStdString().c_str()));
    // atof gives 0 for text that does not start with a number. The comparison turns away zero,
    // negative and NaN results, and isfinite an infinite one.
    const bool rangeValid = range > 0.0 && std::isfinite(range);
    // Both reporting exits come before the first write to m_settings, which is what keeps a
    // refused page from being half stored.
    if (report && !centreValid) {
        platform::AfxMessageBox(kInvalidLocationMessage, platform::MB_OK | platform::MB_ICONEXCLAMATION);
        m_latitude->setFocus();
        return false;
    }
    if (report && !rangeValid) {
        platform::AfxMessageBox("The range must be greater than 0.", platform::MB_OK | platform::MB_ICONEXCLAMATION);
        m_range->setFocus();
        return false;
    }
    if (centreValid)
        m_settings.Get().SetCenter(centre);
    if (rangeValid)
        m_settings.Get().Range = range;
    // Fields need not stay below 60, since they are summed: 0, 90 and 0 make 5400 seconds and are
    // next shown as 1, 30 and 0. Text that is not a number counts as 0.
    m_settings.Get().CoverageHistory = std::atoi(m_hours->text().toStdString().c_str()) * 3600 +
                                 std::atoi(m_minutes->text().toStdString().c_str()) * 60 +
                                 std::atoi(m_seconds->text().toStdString().c_str());
    m_settings.Get().DrawLatLongGrid = m_grid->isChecked();
    m_settings.Get().DrawLatLongLabels = m_labels->isChecked();
    m_settings.Get().DrawBoatIcon = m_boatIcon->isChecked();
    m_settings.Get().DrawSwath = m_swath->isChecked();
    m_settings.Get().DrawMosaic = m_mosaic->isChecked();
    m_settings.Get().MosaicOpacity = m_mosaicOpacity->value();
    // Without a chart entry chosen (a stored index the list does not hold) the plot has none.
    const QVariant chart = m_chart->currentData();
    const int index = chart.isValid() ? chart.toInt() : 0;
    m_settings.Get().PlotterChart = index >= 0 && index <= 2 ? index : 0;
    m_settings.Get().ChartFolder = m_chartFolder->text().trimmed().toStdString();
    return true;
}

bool CPlotterPage::OnApply()
{
    // Chart and folder are noted before ReadControls overwrites them, as the comparison below
    // needs the old values.
    const int chartBefore = m_settings.Get().PlotterChart;
    const std::string folderBefore = m_settings.Get().ChartFolder;
    if (!ReadControls(true))
        return false;
    // A newly chosen chart folder says once what of it cannot be drawn; the settings apply anyway,
    // and the plotter takes the cells the check read rather than reading the folder again.
    const int chart = m_settings.Get().PlotterChart;
    // Declared at function level, so a check made below is still alive while the base OnApply
    // runs.
    std::optional<CChartFolderCheck> check;
    // Only charts 1 and 2 are checked, and only after a change of chart or folder. Going from 1 to
    // 2 with the same folder checks again; switching the grid alone does not.
    if ((chart == 1 || chart == 2) && (chart != chartBefore || m_settings.Get().ChartFolder != folderBefore)) {
        check.emplace(m_settings.Get().ChartFolder, chart == 1);
        if (const std::string problems = check->Problems(); !problems.empty())
            platform::AfxMessageBox("Some charts cannot be drawn:\n" + problems,
                                    platform::MB_OK | platform::MB_ICONEXCLAMATION);
    }
    return CSettingsPage::OnApply();
}

// The settings go out before the subscription ends. The next OnSetActive subscribes again.
void CPlotterPage::OnOK()
{
    if (HasMainWindow())
        m_settings.Send();
    Unsubscribe();
}

void CPlotterPage::OnUseBoatLocation()
{
    // Without a position from the navigation messages, the current playback element is asked. Its
    // record is written into m_boat, so it also serves later calls and ShowSettings.
    if (!m_boat.IsPositionValid() && HasMainWindow()) {
        auto* element = MsgResult<WM_VORN_GETPLAYBACKELEMENT>(SendToMainWindow(WM_VORN_GETPLAYBACKELEMENT));
        if (element && element->navigation->IsPositionValid())
            element->navigation->ToNavRecord(&m_boat);
    }
    if (!m_boat.IsPositionValid()) {
        platform::AfxMessageBox("The current location is not valid.", platform::MB_OK | platform::MB_ICONEXCLAMATION);
        return;
    }
    CLocation p(m_boat.GetLatitude(), m_boat.GetLongitude(), m_units.GetLocationDigits(), m_units.GetLocationType());
    ShowPosition(p, "Example: %s %s");
    // ShowPosition fills the fields with setText, which does not fire textEdited, so the change
    // must be reported here. The settings take the position when ReadControls next runs.
    SetModified(true);
}

void CPlotterPage::OnBrowseChartFolder()
{
    const std::string current = m_chartFolder->text().trimmed().toStdString();
    CFolderDialog dlg("Chart Folder", current.empty() ? nullptr : current.c_str());
    if (dlg.DoModal() != platform::IDOK)
        return;
    m_chartFolder->setText(QString::fromStdString(dlg.GetFolderPath()));
    // Needed because setText does not fire the signal that typing would. A cancelled dialog
    // returns earlier and leaves both the text and the modified state as they were.
    SetModified(true);
}

void CPlotterPage::OnConfigure()
{
    // Goes by the entry selected now, which may differ from the PlotterChart still in m_settings.
    // No selection becomes -1 and ends in the message, as "None" does.
    const QVariant chart = m_chart->currentData();
    const int index = chart.isValid() ? chart.toInt() : -1;
    if (index != 1 && index != 2) {
        platform::AfxMessageBox("No Configuration Needed For This Chart Type.");
        return;
    }
    // The runner edits m_settings in place, so its changes are there without passing through
    // ReadControls.
    if (TheRunner() && TheRunner()(&m_settings.Get(), m_units))
        SetModified(true);
}

LRESULT CPlotterPage::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_NAVRECORD:
        if (wParam) {
            // Only the copy is updated; the fields are left alone, so incoming navigation does not
            // overwrite what the user is typing.
            m_boat = *MsgW<WM_VORN_NAVRECORD>(wParam);
            return 1;
        }
        break;
    case WM_VORN_SETUNITSETTINGS:
        if (wParam) {
            m_units = *MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
            // Rewrites the fields from m_settings in the new units, replacing text that
            // ReadControls has not yet stored. The range is converted from its metres rather than
            // from the rounded text.
            ShowSettings();
            return 1;
        }
        break;
    case WM_VORN_SETPLOTTERSETTINGS:
        if (wParam) {
            m_settings.Get() = *MsgW<WM_VORN_SETPLOTTERSETTINGS>(wParam);
            ReadControls(false);
        }
        break;
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
