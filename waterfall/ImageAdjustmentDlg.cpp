/*
 * Keeps one view's image adjustment settings in step between the main frame and the controls.
 * Messages supply the data manager, the current element and new settings; a 100 ms timer fetches
 * what is still lacking and refreshes the histograms through the shared ping. Operator changes run
 * through OnGainMoved, OnCommand or OnHistogramChanged into SendSettings, which collects the
 * controls into m_settings and sends its address. m_sendEnabled, m_showing and m_initialised stop
 * controls that are merely being filled from sending.
 */
#include "waterfall/ImageAdjustmentDlg.h"

#include "app/kit/Messages.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "waterfall/HistogramCtrl.h"
#include "waterfall/ViewMessages.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

using viewmsg::CopyAnswer;

namespace {

constexpr UINT kLevelIds[4] = {1078, 1080, 1081, 1083};   // port lower, upper; starboard lower, upper

// A level of 0.256 shows as 26; the sign itself is not added.
QString Percent(double level)
{
    return QString::fromStdString(platform::Format("%0.0f", level * 100.0));
}

} // namespace

CImageAdjustmentDlg::CImageAdjustmentDlg(QWidget* parent) : QWidget(parent)
{
    setObjectName("Dialog130");
    CreateHandle();
    auto* grid = new QGridLayout(this);
    auto named = [](QWidget* w, UINT id) {
        w->setObjectName(QString("Control%1").arg(id));
        return w;
    };
    m_port = new CHistogramCtrl(this, 1074, this);
    m_starboard = new CHistogramCtrl(this, 1197, this);
    grid->addWidget(new QLabel("Port Channel", this), 0, 0);
    grid->addWidget(new QLabel("STBD Channel", this), 0, 3);
    grid->addWidget(new QLabel("Data Histogram", this), 0, 1);
    grid->addWidget(new QLabel("Data Histogram", this), 0, 4);
    grid->addWidget(m_port, 1, 0, 1, 2);
    grid->addWidget(m_starboard, 1, 3, 1, 2);
    // The index follows kLevelIds: odd ones are maxima and go one row lower, the last two belong
    // to starboard. So i = 3 is the starboard maximum in row 3, columns 3 and 4.
    for (int i = 0; i < 4; ++i) {
        m_levels[i] = static_cast<QLabel*>(named(new QLabel("0.0", this), kLevelIds[i]));
        grid->addWidget(new QLabel(i % 2 ? "Max:" : "Min:", this), 2 + i % 2, i < 2 ? 0 : 3);
        grid->addWidget(m_levels[i], 2 + i % 2, i < 2 ? 1 : 4);
    }
    for (int side = 0; side < 2; ++side) {
        auto* slider = new QSlider(Qt::Vertical, this);
        named(slider, side == 0 ? 1166 : 1172);
        slider->setRange(0, 100);
        slider->setTickInterval(10);
        slider->setTickPosition(QSlider::TicksBothSides);
        slider->setInvertedAppearance(true);   // position 0 at the top: gain 100
        QObject::connect(slider, &QSlider::valueChanged, this, [this] { OnGainMoved(); });
        (side == 0 ? m_portGain : m_stbdGain) = slider;
        m_gainText[side] = static_cast<QLabel*>(named(new QLabel("0.0", this), side == 0 ? 1367 : 1369));
        grid->addWidget(new QLabel("Gain:", this), 4, side * 3);
        grid->addWidget(m_gainText[side], 4, side * 3 + 1);
        grid->addWidget(slider, 1, side == 0 ? 2 : 5);
    }
    const struct {
        UINT id;
        const char* text;
    } buttons[] = {{1201, "Apply To All Data"}, {1318, "Reset"}, {1361, "<--"}, {1363, "-->"}};
    int column = 0;
    for (const auto& b : buttons) {
        auto* button = new QPushButton(b.text, this);
        named(button, b.id);
        // Copied so that the click handler holds the id itself; the button table is gone once the
        // constructor returns.
        const UINT id = b.id;
        QObject::connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        grid->addWidget(button, 5, column++);
    }
    m_manualGain = static_cast<QCheckBox*>(named(new QCheckBox("Manual Gain", this), 1365));
    m_locked = static_cast<QCheckBox*>(named(new QCheckBox("Locked", this), 1370));
    // clicked, not toggled: only the operator's clicks act.
    QObject::connect(m_manualGain, &QCheckBox::clicked, this, [this] { OnCommand(1365); });
    QObject::connect(m_locked, &QCheckBox::clicked, this, [this] { OnCommand(1370); });
    grid->addWidget(m_manualGain, 6, 0, 1, 2);
    grid->addWidget(m_locked, 6, 3, 1, 2);
}

CImageAdjustmentDlg::~CImageAdjustmentDlg()
{
    KillTimer(kTickTimer);
    DestroyHandle();
}

QLabel* CImageAdjustmentDlg::LevelText(UINT id) const
{
    for (int i = 0; i < 4; ++i)
        if (kLevelIds[i] == id)
            return m_levels[i];
    return nullptr;
}

void CImageAdjustmentDlg::OnInitDialog()
{
    SetTimer(kTickTimer, 100);
    const bool wasEnabled = m_sendEnabled;
    // ShowSettings ends by notifying through the markers, which leads to SendSettings; the
    // defaults shown here must not go out.
    m_sendEnabled = false;
    ShowSettings();
    m_sendEnabled = wasEnabled;
}

void CImageAdjustmentDlg::OnTimer(UINT_PTR id)
{
    if (id == kTickTimer)
        OnTick();
}

void CImageAdjustmentDlg::OnTick()
{
    CWnd* main = GetMainWindow();
    // A hidden tab does no work, so its first settings are fetched on the first tick that finds it
    // visible. Messages still update its pointers and settings meanwhile.
    if (!isVisible() || !main)
        return;
    if (!m_initialised) {
        // Both views' getters answer the same group.
        ApplySettings(MsgResult<WM_VORN_GETIMAGEADJUSTMENTSETTINGS>(main->SendMessage(
            m_secondView ? WM_VORN_GETIMAGEADJUSTMENTSETTINGS2 : WM_VORN_GETIMAGEADJUSTMENTSETTINGS)));
        CopyAnswer<WM_VORN_GETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS2>(
            main, m_features, m_secondView);
        // Opens the way for SendSettings. Set only after the frame has been asked, so that the
        // defaults cannot replace the frame's settings.
        m_initialised = true;
    }
    // Asked again on each tick until there is one, also after WM_VORN_CLEARDATAMANAGER has dropped
    // it.
    if (!m_dm) {
        m_dm = MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER));
        if (!m_dm)
            return;
    }
    // Null until a playback position arrives. The load is repeated on every tick, which picks up a
    // new element, channel choice or gain without a message for each; the shared ping spares the
    // decoding while nothing has changed.
    if (m_element) {
        const bool first = !m_secondView;
        const int portSlot = SelectDisplayChannel(first, true, m_features.ViewChannels, m_element);
        const int stbdSlot = SelectDisplayChannel(first, false, m_features.ViewChannels, m_element);
        LoadPings(m_element->GetChannelHeaderIndex(portSlot), m_element->GetChannelId(portSlot),
                  m_element->GetChannelHeaderIndex(stbdSlot), m_element->GetChannelId(stbdSlot));
    }
}

void CImageAdjustmentDlg::LoadPings(int portEntry, int portId, int stbdEntry, int stbdId)
{
    if (!m_dm)
        return;
    // The histograms show the whole processed range whatever the markers say.
    CDisplayPing& ping = SharedDisplayPing();
    // Needed before each Normalised call: the ping is shared, and another instrument may have
    // loaded a different one since the last tick.
    const CPingReader::Loaded loaded = ping.Load(m_dm, portEntry, portId, stbdEntry, stbdId);
    // A side that failed leaves its histogram as it was.
    if (loaded.port)
        m_port->SetNormalised(ping.Normalised(true, m_settings));
    if (loaded.starboard)
        m_starboard->SetNormalised(ping.Normalised(false, m_settings));
}

void CImageAdjustmentDlg::ApplySettings(const CImageAdjustmentSettings* settings)
{
    if (!settings)
        return;
    m_settings = *settings;
    // Without this the marker notifications in ShowSettings would send the frame its own settings
    // back. Sending is switched on afterwards whatever it was before.
    m_sendEnabled = false;
    ShowSettings();
    m_sendEnabled = true;
}

// Fills every control from m_settings. Callers turn m_sendEnabled off first, because the marker
// updates at the end come back as WM_VORN_HISTOGRAMCHANGED and would send.
void CImageAdjustmentDlg::ShowSettings()
{
    // Each setValue can fire valueChanged at once. OnGainMoved would then read the starboard
    // slider before it has its new position.
    m_showing = true;
    m_portGain->setValue(100 - m_settings.LeftVideoGain);
    m_stbdGain->setValue(100 - m_settings.RightVideoGain);
    m_gainText[0]->setText(QString::number(m_settings.LeftVideoGain));
    m_gainText[1]->setText(QString::number(m_settings.RightVideoGain));
    m_port->lowerLevel() = m_settings.LeftColorScaleMin;
    m_port->upperLevel() = m_settings.LeftColorScaleMax;
    m_starboard->lowerLevel() = m_settings.RightColorScaleMin;
    m_starboard->upperLevel() = m_settings.RightColorScaleMax;
    m_levels[0]->setText(Percent(m_settings.LeftColorScaleMin));
    m_levels[1]->setText(Percent(m_settings.LeftColorScaleMax));
    m_levels[2]->setText(Percent(m_settings.RightColorScaleMin));
    m_levels[3]->setText(Percent(m_settings.RightColorScaleMax));
    // setChecked does not emit clicked, so the boxes need no guard.
    m_manualGain->setChecked(m_settings.ManualVideoGain);
    m_locked->setChecked(m_settings.ColorScalesLocked);
    m_portGain->setEnabled(m_settings.ManualVideoGain);
    m_stbdGain->setEnabled(m_settings.ManualVideoGain);
    m_showing = false;
    // Left until all levels are in place, since each call runs OnHistogramChanged, which reads
    // both histograms.
    m_starboard->UpdateMarkers(true);
    m_port->UpdateMarkers(true);
}

void CImageAdjustmentDlg::ShowLevels()
{
    m_levels[0]->setText(Percent(m_port->lowerLevel()));
    m_levels[1]->setText(Percent(m_port->upperLevel()));
    m_levels[2]->setText(Percent(m_starboard->lowerLevel()));
    m_levels[3]->setText(Percent(m_starboard->upperLevel()));
    SendSettings(false);
}

void CImageAdjustmentDlg::SendSettings(bool applyToAll)
{
    // Before initialisation the controls hold defaults. Returning here also leaves m_settings as
    // it was, not just unsent.
    if (!m_sendEnabled || !m_initialised)
        return;
    // All controls are read, not just the one that changed, so whatever the controls do not yet
    // show is overwritten here.
    m_settings.LeftColorScaleMin = m_port->lowerLevel();
    m_settings.LeftColorScaleMax = m_port->upperLevel();
    m_settings.RightColorScaleMin = m_starboard->lowerLevel();
    m_settings.RightColorScaleMax = m_starboard->upperLevel();
    m_settings.LeftVideoGain = 100 - m_portGain->value();
    m_settings.RightVideoGain = 100 - m_stbdGain->value();
    m_settings.ManualVideoGain = m_manualGain->isChecked();
    m_settings.ColorScalesLocked = m_locked->isChecked();
    // The address of m_settings goes out, not that of a copy: WindowProc recognises the relayed
    // message by it.
    if (CWnd* main = GetMainWindow())
        main->SendMessage(m_secondView ? WM_VORN_SETIMAGEADJUSTMENTSETTINGS2 : WM_VORN_SETIMAGEADJUSTMENTSETTINGS,
                          MsgW<WM_VORN_SETIMAGEADJUSTMENTSETTINGS>(&m_settings), applyToAll ? 1 : 0);
}

void CImageAdjustmentDlg::OnGainMoved()
{
    if (m_showing)
        return;
    // The sliders run opposite to the gain: position 30 means a gain of 70.
    m_gainText[0]->setText(QString::number(100 - m_portGain->value()));
    m_gainText[1]->setText(QString::number(100 - m_stbdGain->value()));
    SendSettings(false);
}

// The cases that change settings follow one order: write m_settings, show it, then send.
// SendSettings reads the controls back, so sending before showing would overwrite the change with
// the old levels.
void CImageAdjustmentDlg::OnCommand(UINT id)
{
    // What a button changes is shown without a send of its own; the one send follows.
    auto showQuietly = [this] {
        const bool was = m_sendEnabled;
        m_sendEnabled = false;
        ShowSettings();
        m_sendEnabled = was;
    };
    switch (id) {
    case 1201:
        SendSettings(true);
        break;
    case 1318:
        // Only the levels are reset; gains, manual gain and lock keep their values.
        m_settings.LeftColorScaleMin = m_settings.RightColorScaleMin = 0.0;
        m_settings.LeftColorScaleMax = m_settings.RightColorScaleMax = 1.0;
        showQuietly();
        SendSettings(false);
        break;
    case 1361:
        // Starboard's levels go to port. Starboard's own are taken from its markers too, so that
        // ShowSettings puts back what they show now.
        m_settings.LeftColorScaleMin = m_starboard->lowerLevel();
        m_settings.LeftColorScaleMax = m_starboard->upperLevel();
        m_settings.RightColorScaleMin = m_starboard->lowerLevel();
        m_settings.RightColorScaleMax = m_starboard->upperLevel();
        showQuietly();
        SendSettings(false);
        break;
    case 1363:
        m_settings.LeftColorScaleMin = m_settings.RightColorScaleMin = m_port->lowerLevel();
        m_settings.LeftColorScaleMax = m_settings.RightColorScaleMax = m_port->upperLevel();
        showQuietly();
        SendSettings(false);
        break;
    case 1365:
    case 1370:
        // Both boxes are read first, as ShowSettings would otherwise set the clicked one back to
        // its stored state. It also enables or disables the gain sliders to match.
        m_settings.ManualVideoGain = m_manualGain->isChecked();
        m_settings.ColorScalesLocked = m_locked->isChecked();
        // Port's levels go to both sides, on unlocking as well as on locking.
        if (id == 1370) {
            m_settings.RightColorScaleMin = m_port->lowerLevel();
            m_settings.RightColorScaleMax = m_port->upperLevel();
            m_settings.LeftColorScaleMin = m_port->lowerLevel();
            m_settings.LeftColorScaleMax = m_port->upperLevel();
        }
        showQuietly();
        SendSettings(false);
        break;
    default:
        break;
    }
}

void CImageAdjustmentDlg::OnHistogramChanged()
{
    // m_settings still holds the levels last stored, which tells the moved side. With both at 0.2
    // to 0.8 and port's upper dragged to 0.7, port differs and starboard takes 0.2 to 0.7. If port
    // agrees, starboard is taken as the source; on a mere resize that copies equal levels.
    if (m_settings.ColorScalesLocked) {
        CHistogramCtrl* taker;
        if (m_settings.LeftColorScaleMax != m_port->upperLevel() ||
            m_settings.LeftColorScaleMin != m_port->lowerLevel()) {
            m_starboard->upperLevel() = m_port->upperLevel();
            m_starboard->lowerLevel() = m_port->lowerLevel();
            taker = m_starboard;
        } else {
            m_port->upperLevel() = m_starboard->upperLevel();
            m_port->lowerLevel() = m_starboard->lowerLevel();
            taker = m_port;
        }
        // Repaints without notifying. A notification would re-enter this method before
        // SendSettings has stored the new levels, find the same difference and notify again.
        taker->UpdateMarkers(false);
    }
    ShowLevels();
}

LRESULT CImageAdjustmentDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const bool first = !m_secondView;
    // True when view and message are both first or both second. It tells the two apart only inside
    // a case pair, as any other message would count as the second view's.
    auto mine = [first](UINT msg, UINT firstMsg) { return first == (msg == firstMsg); };
    switch (msg) {
    case WM_VORN_SETDATAMANAGER:
        m_dm = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        break;
    case WM_VORN_CLEARDATAMANAGER:
        // Dropped together with the manager, so that ticks leave the old element alone until a new
        // playback position arrives.
        m_element = nullptr;
        m_dm = nullptr;
        break;
    case WM_VORN_SETIMAGEADJUSTMENTSETTINGS:
    case WM_VORN_SETIMAGEADJUSTMENTSETTINGS2:
        if (!mine(msg, WM_VORN_SETIMAGEADJUSTMENTSETTINGS))
            break;
        // Our own send comes back relayed: already shown.
        if (MsgW<WM_VORN_SETIMAGEADJUSTMENTSETTINGS2>(wParam) != &m_settings)
            ApplySettings(MsgW<WM_VORN_SETIMAGEADJUSTMENTSETTINGS2>(wParam));
        return 1;
    case WM_VORN_PLAYBACKPOSITION:
    case WM_VORN_PLAYBACKPOSITION2:
        // Just the pointer is kept; the next visible tick loads the ping.
        if (mine(msg, WM_VORN_PLAYBACKPOSITION))
            m_element = MsgL<WM_VORN_PLAYBACKPOSITION2>(lParam);
        break;
    case WM_VORN_SETWATERFALLFEATURESETTINGS:
    case WM_VORN_SETWATERFALLFEATURESETTINGS2:
        if (!mine(msg, WM_VORN_SETWATERFALLFEATURESETTINGS))
            break;
        // The next tick uses the new ViewChannels to choose the port and starboard slots.
        m_features.CopyFrom(MsgW<WM_VORN_SETWATERFALLFEATURESETTINGS2>(wParam));
        return 1;
    case WM_VORN_HISTOGRAMCHANGED:
        // Runs inside the histogram's SendMessage, so a drag step is mirrored, shown and sent
        // before the mouse handler returns.
        OnHistogramChanged();
        return 1;
    default:
        break;
    }
    return CWnd::WindowProc(msg, wParam, lParam);
}
