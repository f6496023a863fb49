/*
 * Builds the panel from one table of groups and keeps its labels current by numeric control id.
 * The constructor enters each caption and value label in m_Labels, and SetText and SetColour look
 * them up there. Create clears the readouts and starts the timer. On each visible tick OnTimer
 * asks the main window for the element and the alarms page and passes them to UpdateReadouts,
 * which hands on to the attitude and file parts. Unit settings arrive as window messages and shape
 * the formatted figures. The survey line group stands apart: ShowLineGuidance fills it, outside
 * the timer.
 */
#include "app/StatusDlg.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/Utilities.h"
#include "data/HeaderIndexList.h"
#include "data/Location.h"
#include "data/SonarElement.h"
#include "events/LaybackEvent.h"
#include "navigation/NMEAManager.h"
#include "plan/HelmWatch.h"
#include "platform/Format.h"
#include "recording/DataManager.h"
#include "res/Resource.h"
#include "settings/AlarmsPage.h"
#include "settings/AltitudeSourceSettings.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QColor kRed(0xFF, 0x00, 0x00);
const QColor kYellow(0xFF, 0xFF, 0x00);

// One row of a group. Both ids become keys in m_Labels, so a caption can be rewritten at run time
// just as a value can.
struct Readout {
    const char* caption;
    int captionId;
    int valueId;
    const char* initial;
};
struct Group {
    const char* title;
    int id;
    std::vector<Readout> rows;
};

// Order here is order on screen. The update methods repeat these ids as plain numbers, and SetText
// ignores an id it does not find, so an id changed only here leaves its readout stuck at the
// initial text without any error.
const Group kGroups[] = {
    {"Survey", 1628, {{"Time/Date:", 1185, 1187, "00:00:00"}, {"Elapsed Time:", 1182, 1181, "00:00:00"},
                      {"File:", 1076, 1429, "NO DATA"}}},
    {"Navigation", 1630, {{"Latitude:", 1143, 1142, "NO DATA"}, {"Longitude:", 1144, 1146, "NO DATA"},
                          {"SOG:", 1019, 1147, "NO DATA"}, {"COG:", 1145, 1148, "NO DATA"},
                          {"Heading:", 1153, 1156, "NO DATA"}}},
    {"Fathometer", 1631, {{"Altitude:", 1149, 1150, "NO DATA"}, {"Sonar Depth:", 1152, 1151, "NO DATA"},
                          {"Water Depth:", 1761, 1762, "NO DATA"}, {"Water Temp:", 1763, 1764, "NO DATA"}}},
    {"Orientation", 1632, {{"Sonar Heading:", 1167, 1169, "NO DATA"}, {"Sonar Roll:", 1158, 1162, "NO DATA"},
                           {"Sonar Pitch:", 1160, 1165, "NO DATA"}}},
    {"Layback", 1633, {{"X:", 1171, 1173, "NO DATA"}, {"Y:", 1175, 1177, "NO DATA"},
                       {"Cable Out:", 1180, 1184, "NO DATA"}}},
    {"Magnetometer", 1451, {{"Reading:", 1452, 1450, "NO DATA"}}},
    {"Survey Line", CStatusDlg::ID_LINE_GROUP, {{"Line:", 1765, CStatusDlg::ID_LINE_VALUE, "No line"},
                     {"Cross-track:", 1767, CStatusDlg::ID_CROSS_TRACK_VALUE, "--"}}},
};

std::function<void()>& AlarmSound()
{
    // Built at the first call and shared by every status window, so a sound set before a window
    // exists is kept, and setting one changes it for all.
    static std::function<void()> sound = [] { QApplication::beep(); };
    return sound;
}

// The angle mark that follows roll, pitch, course and heading.
const char* const kDegree = "\xC2\xBA";

std::string Angle(double v)
{
    return platform::Format("%0.2f", v) + kDegree;
}

// Brings an angle into 0 up to, but not including, 360: 365 gives 5 and -10 gives 350.
double Normalised(double degrees)
{
    // fmod keeps the sign of its first argument, so -370 leaves -10 here and needs the turn added
    // below.
    double h = std::fmod(degrees, 360.0);
    if (h < 0.0)
        h += 360.0;
    // A tiny negative remainder plus 360 can round to exactly 360.0, which would print as 360.00
    // where 0.00 is meant.
    return h >= 360.0 ? 0.0 : h;
}

} // namespace

CStatusDlg::CStatusDlg(QWidget* parent) : CBarDialog(IDD_STATUS_DLG, "Status Window", parent)
{
    auto* column = new QVBoxLayout(this);
    // Qt's parent chain owns the boxes, grids and labels. m_Labels only borrows the pointers, so
    // nothing here is deleted by hand.
    for (const Group& g : kGroups) {
        auto* box = new QGroupBox(g.title, this);
        auto* grid = new QGridLayout(box);
        int r = 0;
        for (const Readout& row : g.rows) {
            auto* caption = new QLabel(row.caption, box);
            auto* value = new QLabel(row.initial, box);
            // The id in decimal is also the object name, so findChild can reach a value label
            // without going through m_Labels.
            value->setObjectName(QString::number(row.valueId));
            grid->addWidget(caption, r, 0);
            grid->addWidget(value, r, 1);
            m_Labels[row.captionId] = caption;
            m_Labels[row.valueId] = value;
            ++r;
        }
        // Values take the panel's width; captions keep theirs.
        grid->setColumnStretch(1, 1);
        column->addWidget(box);
    }
    // Takes up spare height, so the groups stay packed at the top when the panel is taller than
    // they need.
    column->addStretch(1);
}

CStatusDlg::~CStatusDlg() = default;

bool CStatusDlg::Create(UINT templateId, QWidget* parent)
{
    // The timer starts only once the base has created the window; after a failure nothing is reset
    // or started.
    if (!CBarDialog::Create(templateId, parent))
        return false;
    ResetReadouts();
    SetTimer(ID_TIMER_READOUTS, 100);
    return true;
}

QLabel* CStatusDlg::Label(int id) const
{
    auto it = m_Labels.find(id);
    return it == m_Labels.end() ? nullptr : it->second;
}

QColor CStatusDlg::LabelColour(int id) const
{
    auto it = m_Colours.find(id);
    return it == m_Colours.end() ? QColor() : it->second;
}

void CStatusDlg::SetText(int id, const std::string& text)
{
    if (QLabel* label = Label(id))
        label->setText(QString::fromStdString(text));
}

// An invalid colour is the way to clear one: it is recorded like any other, and the empty style
// sheet lets the theme's colour return. Text and colour are set separately, so a new text keeps
// the colour already there.
void CStatusDlg::SetColour(int id, const QColor& colour)
{
    QLabel* label = Label(id);
    if (!label)
        return;
    m_Colours[id] = colour;
    label->setStyleSheet(colour.isValid() ? QString("color: %1").arg(colour.name()) : QString());
}

void CStatusDlg::SetAlarmSound(std::function<void()> sound)
{
    // An empty function is replaced by one that does nothing, because ShowLineGuidance calls the
    // sound without testing it and calling an empty std::function throws.
    AlarmSound() = sound ? std::move(sound) : [] {};
}

void CStatusDlg::ShowLineGuidance(const HelmFigures& f)
{
    // Being off line counts only while the figures are valid, so losing the line also ends the
    // alarm.
    const bool alarm = f.valid && f.offLine;
    SetText(ID_LINE_VALUE, f.valid ? f.name : "No line");
    SetText(ID_CROSS_TRACK_VALUE, f.valid ? CrossTrackText(f.towfishCrossTrack, m_Units) : "--");
    SetColour(ID_CROSS_TRACK_VALUE, alarm ? kRed : QColor());
    // Sounds on the rise only: off line for three updates running gives one sound, and a further
    // one needs an update without alarm in between. The flag must therefore be stored after this
    // test.
    if (alarm && !m_crossTrackAlarm)
        AlarmSound()();
    m_crossTrackAlarm = alarm;
}

void CStatusDlg::ResetReadouts()
{
    // The survey line group is left out because the timer does not refill it; its texts would stay
    // blanked until the next ShowLineGuidance.
    for (const Group& g : kGroups)
        for (const Readout& row : g.rows)
            if (g.id != ID_LINE_GROUP)
                SetText(row.valueId, "No Data");
    SetText(1181, "00:00:00");
    SetText(1187, "00::00:00");
}

LRESULT CStatusDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_VORN_SETDATAMANAGER:
        if (wParam)
            m_pDataManager = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        break;
    case WM_VORN_CLEARDATAMANAGER:
        ResetReadouts();
        break;
    case WM_VORN_SETUNITSETTINGS:
        // The settings are copied, so the sender's object need not outlive the message. The new
        // units show from the next refresh.
        if (wParam)
            m_Units = *MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
        break;
    default:
        break;
    }
    // Messages handled above still go on to the base class.
    return CBarDialog::WindowProc(msg, wParam, lParam);
}

void CStatusDlg::OnTimer(UINT_PTR id)
{
    // A hidden window keeps its timer but does no work, so its readouts catch up at the first tick
    // after it is shown.
    if (id != ID_TIMER_READOUTS || !isVisible())
        return;
    CWnd* frame = GetMainWindow();
    if (!frame)
        return;
    // The frame is asked only while no manager is held; one that came by message is used as it is.
    if (!m_pDataManager)
        m_pDataManager = MsgResult<WM_VORN_GETDATAMANAGER>(frame->SendMessage(WM_VORN_GETDATAMANAGER));
    if (!m_pDataManager)
        return;
    // Either answer may be null: without an element UpdateReadouts leaves the texts as they are,
    // and without an alarms page the limits count as zero.
    const auto* element = MsgResult<WM_VORN_GETPLAYBACKELEMENT>(frame->SendMessage(WM_VORN_GETPLAYBACKELEMENT));
    const auto* alarms = MsgResult<WM_VORN_GETALARMSPAGE>(frame->SendMessage(WM_VORN_GETALARMSPAGE));
    UpdateReadouts(element, alarms);
}

void CStatusDlg::UpdateReadouts(const CSonarElement* e, const CAlarmsPage* alarms)
{
    if (!e)
        return;
    const std::string noData = "No Data";
    // Validity is tested on the raw value and not on the converted one, since a no-value mark that
    // has been through a unit conversion may no longer be recognised.
    auto withUnit = [&](double value, double shown, const std::string& unit) {
        return IsValue(value) ? platform::Format("%0.2f %s", shown, unit.c_str()) : noData;
    };

    SetText(1187, FormatGmtDateTime(e->pingReferenceTime));
    // A duration: a survey of 25 hours shows 25:00:00, not 01:00:00.
    SetText(1181, FormatDuration(m_pDataManager ? e->pingTime - m_pDataManager->GetFirstSyncTime() : 0.0));

    const CNavElement& nav = *e->navigation;
    // A position needs both coordinates; with one missing, neither is shown. The captions are
    // rewritten too, as their wording comes from the location format in the unit settings.
    if (IsValue(nav.latitude) && IsValue(nav.longitude)) {
        CLocation where(nav.latitude, nav.longitude, m_Units.GetLocationDigits(), m_Units.GetLocationType());
        SetText(1143, where.GetLatitudeLabel(false));
        SetText(1142, where.FormatLatitude(true));
        SetText(1144, where.GetLongitudeLabel(false));
        SetText(1146, where.FormatLongitude(true));
    } else {
        SetText(1142, noData);
        SetText(1146, noData);
    }
    SetText(1148, IsValue(nav.course) ? Angle(nav.course) : noData);
    SetText(1147, withUnit(nav.speed, m_Units.SpeedToDisplay(nav.speed), m_Units.GetSpeedUnitName(true)));
    SetText(1762, withUnit(e->sensors->waterDepth, m_Units.DepthToDisplay(e->sensors->waterDepth), m_Units.GetDepthUnitName(true)));
    SetText(1764, IsValue(e->sensors->waterTemperature) ? platform::Format("%0.2f C", e->sensors->waterTemperature) : noData);

    // The limits are metres, as the element's depths are.
    const double depthWarning = alarms ? alarms->GetDepthWarning() : 0.0;
    const double depthAlarm = alarms ? alarms->GetDepthAlarm() : 0.0;
    const double altitudeWarning = alarms ? alarms->GetAltitudeWarning() : 0.0;
    const double altitudeAlarm = alarms ? alarms->GetAltitudeAlarm() : 0.0;
    if (IsValue(e->sensors->towfishDepth)) {
        const double d = e->sensors->towfishDepth;
        // Deeper is worse, and a limit must be exceeded: with a warning at 40 and an alarm at 50,
        // 45 and 50 are yellow and 51 is red. An alarm limit of zero switches off the yellow as
        // well.
        SetColour(1151, depthAlarm > 0.0 ? (d > depthAlarm ? kRed : d > depthWarning ? kYellow : QColor()) : QColor());
    }
    SetText(1151, withUnit(e->sensors->towfishDepth, m_Units.DepthToDisplay(e->sensors->towfishDepth), m_Units.GetDepthUnitName(true)));
    // The altitude of the source the operator chose.
    CAltitudeSourceSettings source;
    if (CWnd* frame = GetMainWindow())
        source.CopyFrom(MsgResult<WM_VORN_GETALTITUDESOURCESETTINGS>(frame->SendMessage(WM_VORN_GETALTITUDESOURCESETTINGS)));
    // With a manager and an element index, the altitude comes from the manager's bottom track;
    // otherwise it is chosen from the element alone.
    const CAltitudeUsed used = m_pDataManager && e->elementIndex >= 0
                                   ? m_pDataManager->GetBottomTrack().Altitude(e->elementIndex, source.GetSource(),
                                                                               source.TrackParams())
                                   : ChooseAltitude(source.GetSource(), e, nullptr);
    // An unusable altitude becomes the no-value mark, so withUnit prints "No Data" for it.
    const double altitude = used.valid ? used.metres : NO_VALUE_D;
    if (used.valid) {
        const double a = altitude;
        // Here lower is worse, the reverse of depth: with an alarm at 5 and a warning at 10, 3 is
        // red, 7 is yellow and 10 is plain. A limit of zero needs no test of its own, as no
        // altitude from zero up lies below it.
        SetColour(1150, altitudeAlarm > a ? kRed : altitudeWarning > a ? kYellow : QColor());
    }
    SetText(1150, withUnit(altitude, m_Units.DepthToDisplay(altitude), m_Units.GetDepthUnitName(true)));
    SetText(1450, withUnit(e->sensors->magTotal, m_Units.MagneticToDisplay(e->sensors->magTotal), m_Units.GetMagneticUnitName(true)));
    UpdateAttitudeReadouts(e, alarms);
    UpdateFileReadouts(e);
}

void CStatusDlg::UpdateAttitudeReadouts(const CSonarElement* e, const CAlarmsPage* alarms)
{
    const std::string noData = "No Data";
    if (IsValue(e->sensors->heading)) {
        // Asked at every tick: the manager may be gone since the last one.
        CNMEAManager* nmea = nullptr;
        if (CWnd* frame = GetMainWindow())
            nmea = MsgResult<WM_VORN_GETNMEAMANAGER>(frame->SendMessage(WM_VORN_GETNMEAMANAGER));
        // Without a manager the variation is zero and the sensor's heading is shown uncorrected.
        const double variation = nmea ? nmea->GetMagneticVariation() : 0.0;
        // The sum can leave the circle: a heading of 355 with a variation of 10 makes 365, shown
        // as 5.00.
        SetText(1169, Angle(Normalised(e->sensors->heading + variation)));
    } else {
        SetText(1169, noData);
    }
    const double rollAlarm = alarms ? alarms->GetRollAlarm() : 0.0;
    const double pitchAlarm = alarms ? alarms->GetPitchAlarm() : 0.0;
    if (IsValue(e->sensors->roll)) {
        // The size alone is compared, so one limit serves both sides: at a limit of 10, -12 and 12
        // are both red. Zero means no limit.
        SetColour(1162, rollAlarm > 0.0 && std::fabs(e->sensors->roll) > rollAlarm ? kRed : QColor());
        // The sign stays beside the word: -3.5 reads as -3.50 with "Left", and zero counts as
        // "Right". Pitch follows the same pattern.
        SetText(1162, Angle(e->sensors->roll) + (e->sensors->roll >= 0.0 ? " Right" : " Left"));
    } else {
        SetText(1162, noData);
    }
    if (IsValue(e->sensors->pitch)) {
        SetColour(1165, pitchAlarm > 0.0 && std::fabs(e->sensors->pitch) > pitchAlarm ? kRed : QColor());
        SetText(1165, Angle(e->sensors->pitch) + (e->sensors->pitch >= 0.0 ? " Up" : " Down"));
    } else {
        SetText(1165, noData);
    }
    const CNavElement& nav = *e->navigation;
    SetText(1156, IsValue(nav.heading) ? platform::Format("%0.2f", nav.heading) : noData);
}

void CStatusDlg::UpdateFileReadouts(const CSonarElement* e)
{
    const std::string noData = "No Data";
    const SDSIndexEntry* entry =
        m_pDataManager && e->pingRecordIndex >= 0 ? m_pDataManager->GetHeaderIndexEntry(e->pingRecordIndex) : nullptr;
    // An entry can exist only if there was a manager to give it, so testing the entry also covers
    // the manager used here.
    SetText(1429, entry ? m_pDataManager->GetFileName(static_cast<unsigned>(entry->fileIndex))
                        : std::string("Error retrieving file name."));

    CLaybackEvent layback;
    // The event is looked up by the ping's own time and not by the clock, so playback shows the
    // layback that belongs to the ping on display.
    if (m_pDataManager && m_pDataManager->GetLaybackEventAtTime(e->pingTime, &layback)) {
        double x = 0.0, y = 0.0;
        layback.GetLaybackOffsets(x, y, e->sensors->cableOut, e->sensors->towfishDepth);
        const std::string unit = m_Units.GetLengthUnitName(true);
        SetText(1173, platform::Format("%0.1f %s", m_Units.LengthToDisplay(x), unit.c_str()));
        SetText(1177, platform::Format("%0.1f %s", m_Units.LengthToDisplay(y), unit.c_str()));
        // An event on the automatic cable out stores none: the ping's is the one in use.
        const double cable = IsValue(layback.CableOut) ? layback.CableOut : layback.AutoCableOut ? e->sensors->cableOut : NO_VALUE_D;
        SetText(1184, IsValue(cable) ? platform::Format("%0.1f %s", m_Units.LengthToDisplay(cable), unit.c_str()) : noData);
    } else {
        SetText(1173, noData);
        SetText(1177, noData);
        SetText(1184, noData);
    }
}
