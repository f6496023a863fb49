/*
 * Shows a sonar element's housekeeping values as rows of labels and refreshes them from a timer.
 * The tables below pair control ids with captions and starting texts; the constructor turns them
 * into labels kept in a map by id, and updates write through that map. Create must run before
 * anything refreshes: it makes the handle, starts the timer and subscribes to the main window. A
 * timer tick asks the main window for the current element and passes it through four update steps.
 * Closing ends the timer and the subscription.
 */
#include "sonar/ExtStatusDlg.h"

#include "app/kit/MessageArgs.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "res/Resource.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// One row of a group. The id is the key under which updates find the value label, so it must be
// unique across the tables: a second use would take the first label's place in the map.
struct ReadoutDef {
    int id;
    const char* label;
    const char* initial;
};

// Readouts by group, as the window lays them out.
const ReadoutDef kSonar[] = {
    {1188, "Sonar Temperature:", "32 C"},   {1189, "Acceleration X:", "0 G"}, {1190, "Acceleration Y:", "0 G"},
    {1192, "Acceleration Z:", "0 G"},       {1191, "Mag X:", "0 Gamma"},    {1195, "Mag Y:", "0 Gamma"},
    {1196, "Mag Z:", "0 Gamma"},            {1194, "Topside Temp:", "Not Available"},
    {1722, "Topside VIN:", "00.00 VDC"},    {1723, "Topside VOUT:", "00.00 VDC"},
    {1726, "Topside IOUT:", "0.000 A"},
};
const ReadoutDef kPort[] = {{1711, "Mode:", "OFF"}, {1713, "Center Freq:", "000.0 kHz"},
                            {1715, "Bandwidth:", "000.0 kHz"}, {1717, "Duty Cycle:", "00.00 %"}};
const ReadoutDef kStbd[] = {{1718, "Mode:", "OFF"}, {1719, "Center Freq:", "000.0 kHz"},
                            {1720, "Bandwidth:", "000.0 kHz"}, {1721, "Duty Cycle:", "00.00 %"}};
const ReadoutDef kPressure[] = {{1758, "Pressure:", "30.000 Bar"}, {1759, "Pres. Offset:", "1.05 Bar"},
                                {1760, "Water Temp:", "28.00 C"}};
const ReadoutDef kChannels[] = {
    {1712, "CH0", "OFF"}, {1714, "Freq:", "000.0 kHz"}, {1716, "Duty Cycle:", "00.00 %"},
    {1725, "CH1", "OFF"}, {1727, "Freq:", "000.0 kHz"}, {1728, "Duty Cycle:", "00.00 %"},
    {1730, "CH2", "OFF"}, {1745, "Freq:", "000.0 kHz"}, {1733, "Duty Cycle:", "00.00 %"},
    {1736, "CH3", "OFF"}, {1734, "Freq:", "000.0 kHz"}, {1738, "Duty Cycle:", "00.00 %"},
    {1739, "VIN", "00.00 VDC"}, {1743, "IIN (Master)", "0.000 A"}, {1740, "IIN (Slave)", "0.000 A"},
    {1744, "Total Power:", "00.00 W"}, {1746, "Max Temp:", "00.00 C"},
};
// The first 19 readouts, which a reset marks unavailable.
const int kResettable[] = {1188, 1189, 1190, 1192, 1191, 1195, 1196, 1711, 1713, 1715,
                           1717, 1718, 1719, 1720, 1721, 1194, 1722, 1723, 1726};
// Indexed by channel, then by name, frequency and duty cycle. The ids follow no sequence (channel
// 2 has 1730, 1745, 1733), so they cannot be computed.
const int kEntryIds[4][3] = {{1712, 1714, 1716}, {1725, 1727, 1728}, {1730, 1745, 1733}, {1736, 1734, 1738}};

QString F(const std::string& s)
{
    return QString::fromStdString(s);
}

QString ModeText(int type)
{
    switch (type) {
    case 0: return "Disabled";
    case 1: return "CW";
    case 2: return "Chirp UP";
    case 3: return "Chirp DOWN";
    default: return "Unknown";
    }
}

QString ChannelName(int id)
{
    switch (id) {
    case 1: return "PORT 1";
    case 2: return "STBD 1";
    case 16: return "PORT 2";
    case 32: return "STBD 2";
    default: return "Unknown";
    }
}

} // namespace

CExtStatusDlg::CExtStatusDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Extended Sonar Status");
    setObjectName(QString("Dialog%1").arg(IDD_EXT_STATUS_DLG));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    // Row i of the box holds defs[i], caption in column 0 and value in column 1. Qt's parent chain
    // owns the widgets, so the map keeps plain pointers that need no deletion.
    auto group = [&](const char* title, const ReadoutDef* defs, std::size_t n) {
        auto* box = new QGroupBox(title, this);
        auto* grid = new QGridLayout(box);
        for (std::size_t i = 0; i < n; ++i) {
            grid->addWidget(new QLabel(defs[i].label, box), static_cast<int>(i), 0);
            auto* value = new QLabel(defs[i].initial, box);
            value->setObjectName(QString::number(defs[i].id));
            grid->addWidget(value, static_cast<int>(i), 1);
            m_Readouts[defs[i].id] = value;
        }
        layout->addWidget(box);
    };
    group("WYQ Extended Information", kSonar, std::size(kSonar));
    group("Port Channel Information", kPort, std::size(kPort));
    group("STBD Channel Information", kStbd, std::size(kStbd));
    group("Pressure Sensor", kPressure, std::size(kPressure));
    group("Velkin", kChannels, std::size(kChannels));
}

CExtStatusDlg::~CExtStatusDlg()
{
    DestroyHandle();
}

bool CExtStatusDlg::Create(UINT templateId, QWidget* owner)
{
    // Refuses another template, and a second call while a handle exists, which would otherwise
    // subscribe again.
    if (templateId != IDD_EXT_STATUS_DLG || GetSafeHwnd())
        return false;
    // A tool window of its owner stays above it.
    if (owner)
        setParent(owner, Qt::Tool);
    if (!CreateHandle())
        return false;
    // Replaces starting texts such as "32 C" before the window is visible. The pressure and
    // channel groups are not reset and keep theirs until an update writes them.
    ResetReadouts();
    SetTimer(kTimer, 250);
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_SUBSCRIBE, MsgW<WM_VORN_SUBSCRIBE>(this));
    // setParent hides a widget, so showing has to come after it.
    show();
    return true;
}

QString CExtStatusDlg::Readout(int id) const
{
    const auto it = m_Readouts.find(id);
    return it == m_Readouts.end() ? QString() : it->second->text();
}

void CExtStatusDlg::Set(int id, const QString& text)
{
    const auto it = m_Readouts.find(id);
    if (it != m_Readouts.end())
        it->second->setText(text);
}

void CExtStatusDlg::ResetReadouts()
{
    for (int id : kResettable)
        Set(id, "Not Available");
}

LRESULT CExtStatusDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case WM_CLOSE:
        // The window is hidden here and its handle is kept until the destructor, so the timer and
        // the subscription must be ended explicitly or they would carry on behind a hidden window.
        KillTimer(kTimer);
        if (CWnd* main = GetMainWindow())
            main->SendMessage(WM_VORN_UNSUBSCRIBE, MsgW<WM_VORN_UNSUBSCRIBE>(this));
        hide();
        return 0;
    case WM_VORN_SETDATAMANAGER:
        m_pDataManager = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        return 1;
    case WM_VORN_SETUNITSETTINGS:
        // The settings are copied, so the sender's object need not outlive the message; a null
        // pointer keeps the units in use.
        if (wParam)
            m_UnitSettings = *MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
        return 1;
    case WM_VORN_CLEARDATAMANAGER:
        m_pDataManager = nullptr;
        ResetReadouts();
        return 1;
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}

void CExtStatusDlg::OnTimer(UINT_PTR id)
{
    if (id != kTimer)
        return;
    CWnd* main = GetMainWindow();
    if (!isVisible() || !main)
        return;
    // The manager itself is not read here: a non-null pointer is just the condition for asking for
    // an element. After a clear message the next tick asks the main window again, and a null
    // answer leaves the readouts as they are.
    if (!m_pDataManager) {
        m_pDataManager = MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER));
        if (!m_pDataManager)
            return;
    }
    UpdateReadouts(MsgResult<WM_VORN_GETPLAYBACKELEMENT>(main->SendMessage(WM_VORN_GETPLAYBACKELEMENT)));
}

void CExtStatusDlg::UpdateReadouts(const CSonarElement* e)
{
    if (!e)
        return;
    UpdateSensorReadouts(e);
    UpdateWaveformReadouts(e);
    UpdateChannelEntries(e);
    UpdatePowerReadouts(e);
}

void CExtStatusDlg::UpdateSensorReadouts(const CSonarElement* e)
{
    using platform::Format;
    const QString na = "Not Available";
    // The ordinal sign stands for the degree sign, as the readout has always shown it.
    Set(1188, e->IsSonarTemperatureValid() ? F(Format("%0.2f", e->status->sonarTemperature)) + QChar(0xBA) : "Not Avaialble");
    Set(1189, e->IsAccelerationXValid() ? F(Format("%0.2f G", e->status->accelerationX)) : na);
    Set(1190, e->IsAccelerationYValid() ? F(Format("%0.2f G", e->status->accelerationY)) : na);
    Set(1192, e->IsAccelerationZValid() ? F(Format("%0.2f G", e->status->accelerationZ)) : na);
    const std::string unit = m_UnitSettings.GetMagneticUnitName(true);
    Set(1191, e->IsMagXValid() ? F(Format("%0.2f %s", m_UnitSettings.MagneticToDisplay(e->sensors->magX), unit.c_str())) : na);
    Set(1195, e->IsMagYValid() ? F(Format("%0.2f %s", m_UnitSettings.MagneticToDisplay(e->sensors->magY), unit.c_str())) : na);
    Set(1196, e->IsMagZValid() ? F(Format("%0.2f, %s", m_UnitSettings.MagneticToDisplay(e->sensors->magZ), unit.c_str())) : na);

    Set(1722, e->IsTopsideVinValid() ? F(Format("%0.2f VDC", e->status->topsideVin)) : na);
    Set(1723, e->IsTopsideVoutValid() ? F(Format("%0.2f VDC", e->status->topsideVout)) : na);
    Set(1726, e->IsTopsideCurrentValid() ? F(Format("%0.3f A", e->status->topsideCurrent)) : na);
    Set(1194, e->IsTopsideTemperatureValid() ? F(Format("%0.1f C", e->status->topsideTemperature)) : na);

    // These have no "Not Available" branch: when an element lacks a valid pressure or water
    // temperature, the last figures stay on screen. The offset is shown under the pressure's
    // validity.
    if (e->IsPressureValid()) {
        Set(1758, F(Format("%0.4f Bar", e->sensors->pressure)));
        Set(1759, F(Format("%0.4f Bar", e->sensors->zeroOffset)));
    }
    if (e->IsWaterTemperatureValid())
        Set(1760, F(Format("%0.2f C", e->sensors->waterTemperature)));
}

void CExtStatusDlg::UpdateWaveformReadouts(const CSonarElement* e)
{
    using platform::Format;
    const int waveIds[2][4] = {{1711, 1713, 1715, 1717}, {1718, 1719, 1720, 1721}};
    for (int side = 0; side < 2; ++side) {
        const SDSWaveformDescriptor& w = e->status->waveforms[side];
        Set(waveIds[side][0], ModeText(w.type));
        Set(waveIds[side][1], F(Format("%0.1f kHz", w.startFrequency)));
        Set(waveIds[side][2], F(Format("%0.1f kHz", w.endFrequency)));
        // The duty is a fraction: 0.05 shows as "5.0 %".
        Set(waveIds[side][3], F(Format("%0.1f %%", w.duty * 100.0)));
    }
}

void CExtStatusDlg::UpdateChannelEntries(const CSonarElement* e)
{
    using platform::Format;
    for (int i = 0; i < 4; ++i) {
        const SDSZellChannelRecord& s = e->status->channelStatus[i];
        // Entry 0 counts as present whatever its enable field says; the others need a non-zero
        // one. Entry 0 with frequency 0 therefore falls through to the last branch and shows OFF.
        const bool present = i == 0 || s.enable != 0;
        if (present && s.frequency > 0) {
            Set(kEntryIds[i][0], ChannelName(s.channelId));
            Set(kEntryIds[i][1], F(Format("%0.1f kHz", s.frequency)));
            Set(kEntryIds[i][2], F(Format("%0.1f %%", e->GetChannelDutyCycle(i) * 100.0)));
        } else if (present && i > 0) {
            // An enabled channel without a frequency keeps the name it last showed; its two
            // figures become NA.
            Set(kEntryIds[i][1], "NA");
            Set(kEntryIds[i][2], "NA");
        } else {
            Set(kEntryIds[i][0], "OFF");
            Set(kEntryIds[i][1], "NA");
            Set(kEntryIds[i][2], "NA");
        }
    }
}

void CExtStatusDlg::UpdatePowerReadouts(const CSonarElement* e)
{
    using platform::Format;
    bool valid[4];
    bool any = false;
    for (int i = 0; i < 4; ++i)
        any |= (valid[i] = e->channels[i].valid);
    // Returning here also protects the search for the first valid channel at the end, which has no
    // upper bound and would run past the array if no flag were set.
    if (!any) {
        for (int id : {1739, 1743, 1740, 1744, 1746})
            Set(id, "NA");
        return;
    }
    double v[4], c[4], t[4];
    for (int i = 0; i < 4; ++i) {
        v[i] = e->GetChannelVoltage(i);
        c[i] = e->GetChannelCurrent(i);
        t[i] = e->GetChannelTemperature(i);
    }
    QString vin = "NA";
    // The first voltage strictly between 0 and 50 wins, whatever its valid flag: with 0, 24.1,
    // 24.3 and 0 the readout is "24.10 VDC", from channel 1.
    for (int i = 0; i < 4; ++i)
        if (v[i] > 0 && v[i] < 50) {
            vin = F(Format("%0.2f VDC", v[i]));
            break;
        }
    Set(1739, vin);
    auto current = [&](int id, int a, int b) {
        // Slot a is preferred and b stands in when a is invalid. With channel 0 invalid and
        // channel 1 valid at 1.5 A, readout 1743 shows "1.50 A"; with neither valid it shows NA.
        const int slot = valid[a] ? a : valid[b] ? b : -1;
        if (slot < 0)
            Set(id, "NA");
        else if (c[slot] > 0 && c[slot] < 50)
            Set(id, F(Format("%0.2f A", c[slot])));
    };
    current(1743, 0, 1);
    current(1740, 2, 3);
    float power = 0;
    bool havePower = true;
    // Channel 0, or 1 in its absence, supplies the voltage for the whole sum, and channel 3, or
    // else 2, adds its current. With 24 V and 0.5 A on channel 0 and 0.25 A on channel 3, (0.5 +
    // 0.25) * 24 shows as "18.000 W".
    if (valid[0] || valid[1]) {
        const int k = valid[0] ? 0 : 1;
        const float vk = static_cast<float>(v[k]), ck = static_cast<float>(c[k]);
        if (valid[3])
            power = (ck + static_cast<float>(c[3])) * vk;
        else if (valid[2])
            power = (ck + static_cast<float>(c[2])) * vk;
        else
            power = vk * ck;
    } else if (valid[2]) {
        power = static_cast<float>(v[2]) * static_cast<float>(c[2]);
    } else if (valid[3]) {
        power = static_cast<float>(v[3]) * static_cast<float>(c[3]);
    } else {
        havePower = false;
    }
    if (havePower)
        Set(1744, F(Format("%0.3f W", power)));
    int first = 0;
    while (!valid[first])
        ++first;
    Set(1746, t[first] > 0 && t[first] < 100 ? F(Format("%0.1f C", t[first])) : QString("NA"));
}
