#include "waterfall/WaterfallFrame.h"

#include "app/kit/FixedHeightSplitterWnd.h"
#include "settings/RegistryKey.h"
#include "app/kit/MessageArgs.h"
#include "app/kit/StatusBarPanes.h"
#include "data/SonarElement.h"
#include "events/Marker.h"
#include "platform/Format.h"
#include "platform/Trace.h"
#include "recording/DataManager.h"
#include "recording/JumpToTimeDlg.h"
#include "res/Resource.h"
#include "settings/RegistryDword.h"
#include "settings/RegistryKey.h"
#include "settings/UnitSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "waterfall/AModeView.h"
#include "waterfall/RangeRulerView.h"
#include "waterfall/ViewMessages.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/WaterfallView.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kPaneTips[5] = {"Speed", "PORT Freq", "Range / Range Delay", "STBD Freq",
                                      "Range / Range Delay"};
constexpr UINT kPlaybackCommands[5] = {ID_PLAYBACK_HOME, ID_PLAYBACK_JUMP_TO, ID_PLAYBACK_FAST_FORWARD,
                                       ID_PLAYBACK_REVERSE, ID_PLAYBACK_STOP};

// The frame's rows carry the element as the router holds it, not const; nobody writes through it.
CSonarElement* Carried(const CSonarElement* element)
{
    return const_cast<CSonarElement*>(element);
}

} // namespace

CWaterfallFrame::CWaterfallFrame(QWidget* parent) : QMainWindow(parent)
{
    setWindowFlags(Qt::Widget);
    setObjectName("WaterfallFrame2");
    setWindowTitle("Waterfall View 2");
    m_lengthConverter.SetQuantity(0);
    CreateHandle();
}

CWaterfallFrame::~CWaterfallFrame()
{
    KillTimer(kStatusTimer);
    KillTimer(kStepTimer);
    KillTimer(kDecayTimer);
    if (m_splitter && !m_layoutSaved)
        SaveSlaveViewLayout();
    DestroyHandle();
}

bool CWaterfallFrame::Create()
{
    m_toolbar = new CWaterfallToolbar;
    m_toolbar->SetSecondView(true);
    if (!m_toolbar->Create("Waterfall View 2 Toolbar", this, IDR_WATERFALL_TOOLBAR)) {
        TRACE("Failed to create Waterfall View 2 toolbar.\n");
        return false;
    }
    addToolBar(Qt::TopToolBarArea, m_toolbar);

    QStatusBar* status = statusBar();
    for (int i = 0; i < 5; ++i) {
        m_panes[i] = new QLabel(status);
        m_panes[i]->setObjectName(QString("Pane%1").arg(kPaneIds[i]));
        // A minimum wider than the bar leaves would push a pane over its neighbour: panes
        // take their text's width where there is room and share what there is otherwise.
        m_panes[i]->setMinimumWidth(1);
        m_panes[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        m_panes[i]->setMargin(2);
        m_panes[i]->setToolTip(kPaneTips[i]);
        status->addWidget(m_panes[i]);
    }

    m_splitter = new FixedHeightSplitterWnd(this);
    m_splitter->setObjectName("Control59648");
    m_ruler = new CRangeRulerView(m_splitter);
    m_amode = new CAModeView(m_splitter);
    m_waterfall = new CWaterfallView(m_splitter);
    m_ruler->SetSecondView(true);
    m_amode->SetSecondView(true);
    m_waterfall->SetSecondView(true);
    m_splitter->addWidget(m_ruler);
    m_splitter->addWidget(m_amode);
    m_splitter->addWidget(m_waterfall);
    m_splitter->setStretchFactor(2, 1);
    setCentralWidget(m_splitter);
    LoadSlaveViewLayout();

    SetTimer(kStatusTimer, 1000);
    SetTimer(kStepTimer, 99);
    SetSyncWithMaster(m_synced);

    m_waterfall->SetToolBar(m_toolbar);
    m_toolbar->SetView(m_waterfall);
    // The bar passes every broadcast on to the frame and the frame to its views, so they do
    // not subscribe themselves.
    m_waterfall->LoadSettings();
    m_amode->OnInitialUpdate(false);
    m_ruler->OnInitialUpdate(false);
    if (CWnd* main = GetMainWindow()) {
        if (const auto* f = MsgResult<WM_VORN_GETWATERFALLFEATURESETTINGS2>(
                main->SendMessage(WM_VORN_GETWATERFALLFEATURESETTINGS2))) {
            SetSyncWithMaster(f->SyncWithMaster);
            m_viewChannels = f->ViewChannels;
            m_jumpToNewMarker = f->JumpToNewMarkerEvent;
        }
    }
    return true;
}

QLabel* CWaterfallFrame::Pane(UINT id) const
{
    for (int i = 0; i < 5; ++i)
        if (kPaneIds[i] == id)
            return m_panes[i];
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------------------------

void CWaterfallFrame::LoadSlaveViewLayout()
{
    CRegistryDword amodeHeight(RegistryPath("SlaveView", "AModeHeight"), 0, true);
    CRegistryDword rulerHeight(RegistryPath("SlaveView", "RangeRulerHeight"), 0, true);
    CRegistryDword waterfallHeight(RegistryPath("SlaveView", "WaterfallHeight"), 100, true);
    CRegistryDword amodeVisible(RegistryPath("MainView", "AModeVisible"), 1, true);
    CRegistryDword rulerVisible(RegistryPath("MainView", "RangeRulerVisible"), 1, true);
    m_heights[0] = static_cast<int>(static_cast<DWORD>(rulerHeight));
    m_heights[1] = static_cast<int>(static_cast<DWORD>(amodeHeight));
    m_heights[2] = static_cast<int>(static_cast<DWORD>(waterfallHeight));
    m_amodeShown = static_cast<DWORD>(amodeVisible) == 1;
    m_rulerShown = static_cast<DWORD>(rulerVisible) == 1;
    m_splitter->SetRowInfo(1, m_amodeShown ? m_heights[1] : 0);
    m_splitter->SetRowInfo(0, m_rulerShown ? m_heights[0] : 0);
    m_splitter->SetRowInfo(2, m_heights[2]);
    m_splitter->RecalcLayout();
}

void CWaterfallFrame::SaveSlaveViewLayout()
{
    auto current = [this](int row, bool shown) {
        const int h = m_splitter->GetRowHeight(row);
        return static_cast<DWORD>(shown && h > 0 ? h : m_heights[row]);
    };
    CRegistryDword amodeHeight(RegistryPath("SlaveView", "AModeHeight"), 0, true);
    amodeHeight = current(1, m_amodeShown);
    CRegistryDword rulerHeight(RegistryPath("SlaveView", "RangeRulerHeight"), 0, true);
    rulerHeight = current(0, m_rulerShown);
    CRegistryDword waterfallHeight(RegistryPath("SlaveView", "WaterfallHeight"), 100, true);
    waterfallHeight = static_cast<DWORD>(std::max(m_splitter->GetRowHeight(2), 0));
    m_layoutSaved = true;
}

void CWaterfallFrame::ShowRow(int row, bool show, bool& shown, int minimum)
{
    if (show && !shown) {
        if (m_heights[row] < minimum)
            m_heights[row] = minimum;
        m_splitter->SetRowInfo(row, m_heights[row]);
    } else if (!show && shown) {
        const int h = m_splitter->GetRowHeight(row);
        if (h > 0)
            m_heights[row] = h;
        m_splitter->SetRowInfo(row, 0);
    }
    shown = show;
    m_splitter->RecalcLayout();
}

void CWaterfallFrame::ShowAModeRow(bool show)
{
    ShowRow(1, show, m_amodeShown, 5);
}

void CWaterfallFrame::ShowRangeRulerRow(bool show)
{
    ShowRow(0, show, m_rulerShown, 0);
}

// ---------------------------------------------------------------------------------------------
// Playback
// ---------------------------------------------------------------------------------------------

void CWaterfallFrame::SetSyncWithMaster(bool synced)
{
    m_synced = synced;
    if (synced)
        KillTimer(kStepTimer);
    else
        SetTimer(kStepTimer, 99);
    UpdateCommandStates();
}

void CWaterfallFrame::UpdateCommandStates()
{
    if (!m_toolbar)
        return;
    for (UINT id : kPlaybackCommands)
        if (QAction* a = m_toolbar->FindAction(id))
            a->setEnabled(!m_synced);
}

bool CWaterfallFrame::SetPlaybackPosition(int index)
{
    if (!m_playback.SetPlaybackPosition(index))
        return false;
    SendMessage(WM_VORN_PLAYBACKPOSITION2, MsgW<WM_VORN_PLAYBACKPOSITION2>(m_playback.GetPosition()),
                MsgL<WM_VORN_PLAYBACKPOSITION2>(Carried(m_playback.GetElement())));
    return true;
}

bool CWaterfallFrame::StepPlayback(int step)
{
    const int before = m_playback.GetPosition();
    if (!m_playback.StepPlayback(step))
        return false;
    if (!m_playback.IsSteppingEnabled() && before == m_playback.GetPosition())
        return true;
    if (CWnd* main = GetMainWindow())
        main->SendMessage(WM_VORN_PLAYBACKPOSITION2, MsgW<WM_VORN_PLAYBACKPOSITION2>(m_playback.GetPosition()),
                          MsgL<WM_VORN_PLAYBACKPOSITION2>(Carried(m_playback.GetElement())));
    return true;
}

bool CWaterfallFrame::JumpToTime(double time)
{
    CDataManager* dm = m_playback.GetDataManager();
    if (!dm)
        return false;
    return SetPlaybackPosition(dm->FindSonarElementIndex(time));
}

bool CWaterfallFrame::JumpToMarker(const TMarker* marker)
{
    const int target = m_playback.MarkerTarget(marker, m_viewChannels);
    return target >= 0 && SetPlaybackPosition(target);
}

void CWaterfallFrame::UpdateElapsedTime(const CSonarElement& element)
{
    CDataManager* dm = m_playback.GetDataManager();
    if (!dm || !m_toolbar)
        return;
    m_toolbar->SetElapsedTime(element.pingTime - dm->GetFirstSyncTime(),
                              CWaterfallPlayback::IsLive(dm, element));
    m_toolbar->SetRecording(dm->IsRecording());
}

void CWaterfallFrame::OnWheelSpeed(WPARAM wParam)
{
    if (m_synced)
        return;
    m_playback.OnWheel(GET_WHEEL_DELTA_WPARAM(wParam));
    SetTimer(kDecayTimer, 250);
}

void CWaterfallFrame::SetChannels(bool port, bool starboard)
{
    m_channels = port && !starboard ? 1 : (!port && starboard ? 2 : 3);
    SendMessage(WM_VORN_SETCHANNELS2, MsgW<WM_VORN_SETCHANNELS2>(m_channels), 0);
}

void CWaterfallFrame::UpdateStatusBar()
{
    if (!m_panes[0])
        return;
    std::string texts[5] = {CWaterfallPlayback::SpeedText(m_synced, m_playback.GetPlaybackSpeed()), "PORT: Freq",
                            "PORT: Range / Range Delay", "STBD: Freq", "STBD: Range / Range Delay"};
    const CSonarElement* element = m_playback.GetElement();
    if (element && m_playback.GetDataManager()) {
        for (int side = 0; side < 2; ++side) {
            const bool port = side == 0;
            const int slot = SelectDisplayChannel(false, port, m_viewChannels, element);
            int khz = static_cast<int>(GetChannelFrequencyKHz(element, slot));
            if (khz == 287)
                khz = 300;
            if (khz != 0)
                texts[port ? 1 : 3] = platform::Format(port ? "PORT: %03d kHz" : "STBD: %03d kHz", khz);
            double range = 0.0, delay = 0.0;
            if (slot >= 0 && element->IsChannelRangeValid(slot)) {
                range = element->GetChannelRangeMetres(slot);
                delay = element->GetChannelRangeDelayMetres(slot);
            }
            const std::string unit = m_lengthConverter.GetTargetUnitName(true);
            texts[port ? 2 : 4] = platform::Format(
                "Range %0.1f %s Delay: %0.1f %s", std::floor(m_lengthConverter.Convert(range) + 0.5), unit.c_str(),
                std::floor(m_lengthConverter.Convert(delay) + 0.5), unit.c_str());
        }
    }
    for (int i = 0; i < 5; ++i)
        m_panes[i]->setText(QString::fromStdString(texts[i]));
}

void CWaterfallFrame::OnCommand(UINT id)
{
    CDataManager* dm = m_playback.GetDataManager();
    const bool playbackCommand = id == ID_PLAYBACK_HOME || id == ID_PLAYBACK_JUMP_TO ||
                                 id == ID_PLAYBACK_FAST_FORWARD || id == ID_PLAYBACK_REVERSE || id == ID_PLAYBACK_STOP;
    // Greyed while synced: a command that arrives anyway does nothing.
    if (playbackCommand && m_synced)
        return;
    CWnd* main = GetMainWindow();
    switch (id) {
    case ID_PLAYBACK_HOME:
        if (dm && main)
            SetPlaybackPosition(MsgResult<WM_VORN_GETPLAYBACKINDEX>(main->SendMessage(WM_VORN_GETPLAYBACKINDEX)));
        break;
    case ID_PLAYBACK_JUMP_TO:
        if (dm) {
            CJumpToTimeDlg dialog;
            if (main)
                if (const auto* e = MsgResult<WM_VORN_GETPLAYBACKELEMENT>(main->SendMessage(WM_VORN_GETPLAYBACKELEMENT)))
                    dialog.SetTimeSeconds(e->pingTime - dm->GetFirstSyncTime());
            if (CJumpToTimeDlg::RunModal(dialog) == CJumpToTimeDlg::IDOK)
                JumpToTime(dialog.GetTimeSeconds() + dm->GetFirstSyncTime());
        }
        break;
    case ID_PLAYBACK_FAST_FORWARD:
        SetPlaybackSpeed(m_playback.GetPlaybackSpeed() + 1);
        break;
    case ID_PLAYBACK_REVERSE:
        SetPlaybackSpeed(m_playback.GetPlaybackSpeed() - 1);
        break;
    case ID_PLAYBACK_STOP:
        SetPlaybackSpeed(0);
        break;
    case ID_CHANNEL_PORT:
        SetChannels(true, false);
        break;
    case ID_CHANNEL_STBD:
        SetChannels(false, true);
        break;
    case ID_CHANNEL_BOTH:
        SetChannels(true, true);
        break;
    default:
        break;
    }
}

void CWaterfallFrame::OnTimer(UINT_PTR id)
{
    switch (id) {
    case kStatusTimer:
        UpdateStatusBar();
        break;
    case kStepTimer:
        StepPlayback(m_playback.GetPlaybackSpeed());
        if (m_playback.GetElement() && m_playback.GetDataManager())
            UpdateElapsedTime(*m_playback.GetElement());
        else if (m_toolbar)
            m_toolbar->ShowNoPing();
        break;
    case kDecayTimer:
        if (m_playback.OnDecay())
            KillTimer(kDecayTimer);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Messages
// ---------------------------------------------------------------------------------------------

LRESULT CWaterfallFrame::SendToViews(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (!m_waterfall || !m_amode || !m_ruler)
        return 0;
    const LRESULT a = m_waterfall->SendMessage(msg, wParam, lParam);
    const LRESULT b = m_amode->SendMessage(msg, wParam, lParam);
    const LRESULT c = m_ruler->SendMessage(msg, wParam, lParam);
    m_waterfall->SetToolBar(m_toolbar);
    return a || b || c ? 1 : 0;
}

LRESULT CWaterfallFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND) {
        OnCommand(MsgW<WM_COMMAND>(wParam));
        return 0;
    }
    if (msg <= WM_USER)
        return CWnd::WindowProc(msg, wParam, lParam);
    switch (msg) {
    case WM_VORN_SETDATAMANAGER:
        m_playback.SetDataManager(MsgW<WM_VORN_SETDATAMANAGER>(wParam));
        // Following view 1 the step timer is off: the clock changes only with a ping.
        if (m_toolbar)
            m_toolbar->ShowNoPing();
        break;
    case WM_VORN_CLEARDATAMANAGER:
        m_playback.SetDataManager(nullptr);
        if (m_toolbar)
            m_toolbar->ShowNoPing();
        break;
    case WM_VORN_PLAYBACKPOSITION:
        if (m_synced) {
            auto* element = MsgL<WM_VORN_PLAYBACKPOSITION>(lParam);
            m_playback.Follow(MsgW<WM_VORN_PLAYBACKPOSITION>(wParam), element);
            SendToViews(WM_VORN_PLAYBACKPOSITION2, wParam, lParam);
            if (CWnd* main = GetMainWindow())
                main->SendMessage(WM_VORN_PLAYBACKPOSITION2, wParam, lParam);
            if (element)
                UpdateElapsedTime(*element);
        }
        break;
    case WM_VORN_CAPTUREPOSITION:
        // The views show the captured ping, synced or not: so does the clock.
        if (const CSonarElement* element = MsgL<WM_VORN_CAPTUREPOSITION>(lParam))
            UpdateElapsedTime(*element);
        break;
    case WM_VORN_PLAYBACKPOSITION2:
        m_playback.Follow(MsgW<WM_VORN_PLAYBACKPOSITION2>(wParam), MsgL<WM_VORN_PLAYBACKPOSITION2>(lParam));
        break;
    case WM_VORN_SETUNITSETTINGS:
        if (const auto* units = MsgW<WM_VORN_SETUNITSETTINGS>(wParam))
            m_lengthConverter.SetTargetUnit(units->GetLengthDisplayUnit());
        break;
    case WM_VORN_MARKEREVENT_ADD:
        if (m_jumpToNewMarker)
            JumpToMarker(MsgW<WM_VORN_MARKEREVENT_ADD>(wParam));
        break;
    case WM_VORN_SETWATERFALLFEATURESETTINGS2:
        if (const auto* f = MsgW<WM_VORN_SETWATERFALLFEATURESETTINGS2>(wParam)) {
            SetSyncWithMaster(f->SyncWithMaster);
            m_viewChannels = f->ViewChannels;
            m_jumpToNewMarker = f->JumpToNewMarkerEvent;
        }
        break;
    case WM_VORN_GETPLAYBACKINDEX2:
        return m_playback.GetPosition();
    case WM_VORN_GETPLAYBACKELEMENT2:
        return MsgResult<WM_VORN_GETPLAYBACKELEMENT2>(Carried(m_playback.GetElement()));
    case WM_VORN_WHEELSPEED:
        OnWheelSpeed(wParam);
        return 1;
    case WM_VORN_PAUSEPLAYBACK:
        if (lParam == 1)
            m_playback.EnableStepping(wParam != 1);
        break;
    case WM_VORN_SHOWAMODE2:
        ShowAModeRow(wParam != 0);
        break;
    case WM_VORN_SHOWRANGERULER2:
        ShowRangeRulerRow(wParam != 0);
        break;
    default:
        break;
    }
    return SendToViews(msg, wParam, lParam);
}
