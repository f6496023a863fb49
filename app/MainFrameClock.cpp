// The main frame's window procedure, its timers, the display clock and the status bar.
#include "app/MainFrame.h"

#include "app/kit/MessageArgs.h"
#include "app/PlaybackCommands.h"
#include "app/SimpleSplashWnd.h"
#include "app/kit/Utilities.h"
#include "events/EventControlBar.h"
#include "events/LineEventList.h"
#include "events/MarkerDlg.h"
#include "navigation/NMEAManager.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "plotter/PlotterControlBar.h"
#include "recording/SurveyDataManager.h"
#include "res/Resource.h"
#include "settings/AlarmsPage.h"
#include "waterfall/PaletteDisplayStatic.h"
#include "waterfall/WaterfallPlayback.h"
#include "waterfall/WaterfallToolbar.h"
#include "waterfall/WaterfallView.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

// Messages enter through WindowProc, which passes nearly all of them to the router and does the
// frame's own work just before or after it, while DefaultProcessing holds the answers for close,
// destroy, commands and message strings. Timers drive the rest. The view timer steps playback and
// then sets the toolbar clock from the ping on display; the status bar timer checks the altitude
// alarm, then gathers inputs from the router and managers for panes_ and copies the resulting
// texts and colours to the labels. Playback speed is kept by the router, stepping by clock_. The
// data manager calls at the end accept a null manager.
LRESULT CMainFrame::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // FinishLine posts this message and it ends here, without reaching the router. While the frame
    // closes no question is opened; only the flag is cleared that keeps FinishLine from offering a
    // second line.
    if (msg == kMsgOfferNextLine) {
        if (router_.IsClosing())
            offeringNextLine_ = false;
        else
            OfferNextLine(nextLineFinished_);
        return 0;
    }
    // Marker edits typed in the last seconds reach the store while it is still open.
    if (msg == WM_VORN_CLEARDATAMANAGER && !router_.IsClosing() && eventBar_)
        eventBar_->GetMarkerDlg()->SavePendingEdits();
    // The router goes first because OnNavigationUpdate reads what the message has changed: the
    // newest recorded fix, or the ping now on display. Its result is kept and returned unchanged.
    const LRESULT result = router_.WindowProc(msg, wParam, lParam);
    // The helm follows the fixes as they are recorded, and the ping shown as a survey plays.
    if (!router_.IsClosing() && (msg == WM_VORN_NAVRECORD || msg == WM_VORN_PLAYBACKPOSITION))
        OnNavigationUpdate();
    return result;
}

LRESULT CMainFrame::DefaultProcessing(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The cases here return 0 without calling the base class. That holds for WM_CLOSE too when the
    // operator declines to quit, so the base class does not act on a refused close.
    switch (msg) {
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_COMMAND:
        OnCommand(MsgW<WM_COMMAND>(wParam));
        return 0;
    case WM_SETMESSAGESTRING:
        // Drawn at once: a sender may wait for the disk right after.
        ShowWaiting(lParam ? MsgL<WM_SETMESSAGESTRING>(lParam) : "");
        return 0;
    default:
        return CWnd::WindowProc(msg, wParam, lParam);
    }
}

void CMainFrame::OnTimer(UINT_PTR id)
{
    switch (id) {
    case ID_TIMER_STARTUP:
        CompleteStartup();
        break;
    case ID_TIMER_WHEEL_RAMP:
        clock_.OnRampTimer();
        break;
    case ID_TIMER_STATUS_BAR:
        UpdateAltitudeAlarm();
        UpdateStatusBar();
        break;
    case ID_TIMER_VIEW:
        // A fix announced before the recorder read it back reaches the helm at the next tick.
        if (CDataManager* dm = router_.GetDataManager()) {
            // Needed only while recording, since WM_VORN_PLAYBACKPOSITION brings the helm up to
            // date during playback. Repeated ticks cost little: OnNavigationUpdate returns when
            // the fix has the time it last handled.
            if (dm->IsRecording())
                OnNavigationUpdate();
            // A survey opened is read after its line events were shown: their times follow
            // its first SYNC once it is known.
            if (eventBar_)
                eventBar_->GetLineEventList()->SetSurveyStart(dm->GetFirstSyncTime());
        }
        // The commands get the tick before playback is stepped, because StepPlayback asks them
        // whether they still wait for a ping.
        playbackCommands_->OnViewTick();
        // The speed itself is the step: at speed 3 the clock is asked for a step of 3 at each view
        // tick, so the pace on screen also depends on the timer's period.
        StepPlayback(router_.GetPlaybackSpeed());
        // Looked up after the step, so that the toolbar shows the time of the ping just reached
        // and not of the one left behind.
        if (CSonarElement* element = router_.GetPlaybackElement(0))
            UpdateToolbarTime(*element);
        else if (waterfallToolbar_)
            waterfallToolbar_->ShowNoPing();
        break;
    default:
        break;
    }
    CWnd::OnTimer(id);
}

void CMainFrame::CompleteStartup()
{
    // Killed before anything else: the timer would fire again, and a second tick would run the
    // whole start-up once more.
    KillTimer(ID_TIMER_STARTUP);
    // These two are posted and wait in the queue, whereas the sonar settings further down are sent
    // and are handled before the next statement runs.
    PostMessage(WM_VORN_SETUNITSETTINGS, MsgW<WM_VORN_SETUNITSETTINGS>(router_.UnitSettings().GetSettings()), 0);
    PostMessage(WM_VORN_SETCHANNELS, MsgW<WM_VORN_SETCHANNELS>(channels_), 0);

    std::string path = commandLine_;
    // The whole command line is taken as one path and every quote in it is dropped: "D:/My
    // Surveys/a.dat" in quotes becomes D:/My Surveys/a.dat, with its space kept.
    path.erase(std::remove(path.begin(), path.end(), '"'), path.end());
    if (!path.empty()) {
        // A failure is only reported in the title; start-up goes on without a survey. The title
        // names the opened source on success, but the path as given on failure, when there may be
        // no source to ask.
        if (OpenSurvey(path)) {
            AddToRecentFileList();
            SetTitleText(platform::Format("opened \"%s\"",
                                          GetFileNameFromPath(surveyDataManager_->GetSourceName()).c_str()));
        } else {
            SetTitleText(platform::Format("failed to open \"%s\"", GetFileNameFromPath(path).c_str()));
        }
    }

    // Cleared after the command line's survey has been tried and before the sonar settings go out.
    initialising_ = false;
    CSonarSettings* sonar = router_.SonarSettings().GetSettings();
    if (CWnd* manager = router_.GetActiveSonarManager())
        manager->SendMessage(WM_VORN_SETSONARSETTINGS, MsgW<WM_VORN_SETSONARSETTINGS>(sonar), 0);
    SendMessage(WM_VORN_SONARSETTINGSCHANGED, MsgW<WM_VORN_SONARSETTINGSCHANGED>(sonar), 0);
    if (plotterBar_)
        plotterBar_->SendToView(WM_PAINT, 0, 0);

    if (splash_) {
        splash_->SetStatusText("Done Initializing!");
        // Half a second for the operator to read it, without holding the frame up.
        QTimer::singleShot(500, this, [this] {
            // Asked again because the splash window can be gone by the time the half second is
            // over. The frame is the timer's context object, so Qt drops the call if the frame is
            // destroyed first.
            if (!splash_)
                return;
            splash_->DestroyWindow();
            delete splash_;
            splash_ = nullptr;
        });
    }
}

// Returns true while the commands wait, although nothing was stepped; otherwise the answer is the
// clock's own.
bool CMainFrame::StepPlayback(int step)
{
    // Home waits for the newest ping: nothing older is stepped onto meanwhile.
    if (playbackCommands_->IsWaitingForIndex())
        return true;
    return clock_.StepPlayback(step);
}

void CMainFrame::SetPlaybackSpeed(int speed)
{
    router_.SetPlaybackSpeed(speed);
}

int CMainFrame::AdjustPlaybackSpeed(int delta)
{
    return router_.AdjustPlaybackSpeed(delta);
}

void CMainFrame::SetPlaybackRunning(bool running)
{
    router_.SetPlaybackRunning(running);
}

void CMainFrame::OnWheelSpeed(WPARAM wParam, LPARAM lParam)
{
    clock_.OnWheelSpeed(wParam, lParam);
}

// The bottom track is looked up by the ping's index, so it needs a ping, a data manager and an
// index of 0 or more. Without one of these ChooseAltitude decides from the element alone, which
// may be null, and gets no track.
CAltitudeUsed CMainFrame::AltitudeUsed(const CSonarElement* element)
{
    const CAltitudeSourceSettings& source = router_.AltitudeSourceSettings();
    CDataManager* dm = router_.GetDataManager();
    if (!element || !dm || element->elementIndex < 0)
        return ChooseAltitude(source.GetSource(), element, nullptr);
    return dm->GetBottomTrack().Altitude(element->elementIndex, source.GetSource(), source.TrackParams());
}

// Sets the alert only with a ping on display, a waterfall view, a LinkState of exactly 2 and a
// valid altitude. In the other cases it returns early and the view's alerts stay as they were.
void CMainFrame::UpdateAltitudeAlarm()
{
    const CSonarElement* element = router_.GetPlaybackElement(0);
    if (!element || !waterfallView_ || router_.SonarSettings().LinkState != 2)
        return;
    const CAltitudeUsed altitude = AltitudeUsed(element);
    if (!altitude.valid)
        return;
    waterfallView_->GetAlerts().SetAltitude(altitude.metres, alarmsPage_ ? &alarmsPage_->GetAppliedLimits() : nullptr,
                                            router_.UnitSettings());
}

void CMainFrame::UpdateToolbarTime(const CSonarElement& element)
{
    CDataManager* dm = router_.GetDataManager();
    if (!dm || !waterfallToolbar_)
        return;
    // Seconds since the survey's first SYNC: a ping at 1250.5 with the first SYNC at 1200.0 shows
    // 50.5.
    waterfallToolbar_->SetElapsedTime(element.pingTime - dm->GetFirstSyncTime(),
                                      CWaterfallPlayback::IsLive(dm, element));
    waterfallToolbar_->SetRecording(dm->IsRecording());
}

// Label i belongs to panes_.Pane(i), and UpdateStatusBar relies on that order. GetPaneText finds a
// label by its object name, "Pane" and the id, with 0 kept for the message pane.
void CMainFrame::CreateStatusBarPanes()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QString("Bar%1").arg(AFX_IDW_STATUS_BAR));
    messagePane_ = new QLabel(bar);
    messagePane_->setObjectName("Pane0");
    // An explicit minimum replaces the one QLabel derives from its text, so a long message is cut
    // instead of forcing the window wider.
    messagePane_->setMinimumWidth(1);
    bar->addWidget(messagePane_, 1);
    for (int i = 0; i < CStatusBarPanes::kPaneCount; ++i) {
        const StatusPane& pane = panes_.Pane(i);
        auto* label = new QLabel(QString::fromStdString(pane.text), bar);
        label->setObjectName(QString("Pane%1").arg(pane.id));
        // At least the pane's width; wider where this platform's font needs it.
        label->setMinimumWidth(pane.width);
        label->setToolTip(QString::fromStdString(pane.tooltip));
        label->setAlignment(Qt::AlignCenter);
        // Without this a label does not paint its palette's Window colour, and the pane colours
        // would not show.
        label->setAutoFillBackground(true);
        bar->addPermanentWidget(label);
        paneLabels_.push_back(label);
    }
    // The panes' first colours (the SOG pane's grey).
    for (int i = 0; i < CStatusBarPanes::kPaneCount; ++i) {
        if (const auto& colour = panes_.Pane(i).colour) {
            QPalette p = paneLabels_[static_cast<std::size_t>(i)]->palette();
            p.setColor(QPalette::Window, QColor(GetRValue(*colour), GetGValue(*colour), GetBValue(*colour)));
            paneLabels_[static_cast<std::size_t>(i)]->setPalette(p);
        }
    }
}

void CMainFrame::UpdateStatusBar()
{
    // Empty until CreateStatusBarPanes has run; after that there is one label for each pane, which
    // the indexing below depends on.
    if (paneLabels_.empty())
        return;
    statusBar()->setMinimumHeight(20);

    StatusBarInputs in;
    CDataManager* dm = router_.GetDataManager();
    in.element = router_.GetPlaybackElement(0);
    in.altitude = AltitudeUsed(in.element);
    in.dataManagerAttached = dm != nullptr;
    in.attachedRecording = dm && dm->IsRecording();
    in.recordingDuration = surveyDataManager_->GetSyncDuration();
    in.viewChannels = router_.WaterfallFeatureSettings(0).ViewChannels;
    in.linkState = router_.SonarSettings().LinkState;
    in.virtualAcrossTrackResolution = router_.SonarResolutionSettings().VirtualAcrossTrackResolution;
    in.units = &router_.UnitSettings();
    in.alarms = alarmsPage_ ? &alarmsPage_->GetAppliedLimits() : nullptr;
    in.playbackSpeed = router_.GetPlaybackSpeed();
    in.waterfallViewExists = waterfallView_ != nullptr;
    in.positionErrorEstimate = nmeaManager_ ? nmeaManager_->GetPositionErrorEstimate() : NO_VALUE_D;
    panes_.Update(in);
    // Sonar data lost while recording: the message pane follows the totals by cause.
    if (const std::string totals = lossTicker_.Poll(platform::GetTickCount64()); !totals.empty())
        SetStatusText("%s", totals.c_str());

    for (int i = 0; i < CStatusBarPanes::kPaneCount; ++i) {
        const StatusPane& pane = panes_.Pane(i);
        QLabel* label = paneLabels_[static_cast<std::size_t>(i)];
        const QString text = QString::fromStdString(pane.text);
        // Compared first, here and for the colour, so that an unchanged pane is not laid out and
        // painted again at every tick.
        if (label->text() != text)
            label->setText(text);
        if (pane.colour) {
            const QColor colour(GetRValue(*pane.colour), GetGValue(*pane.colour), GetBValue(*pane.colour));
            if (label->palette().color(QPalette::Window) != colour) {
                QPalette p = label->palette();
                p.setColor(QPalette::Window, colour);
                label->setPalette(p);
            }
        }
    }
}

// Keeps at most 255 characters: vsnprintf cuts a longer text and still ends it with a null. Text
// from elsewhere must go in through "%s", as the callers here do, or a percent sign in it would be
// read as a format. The text is stored even before the message pane exists.
void CMainFrame::SetStatusText(const char* fmt, ...)
{
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof(buffer), fmt ? fmt : "", args);
    va_end(args);
    statusText_ = buffer;
    if (messagePane_) {
        messagePane_->setText(QString::fromStdString(statusText_));
        // Whole where the pane cuts it: a narrow window, a wide font.
        messagePane_->setToolTip(messagePane_->text());
    }
}

QString CMainFrame::GetPaneText(UINT id) const
{
    if (id == 0)
        return messagePane_ ? messagePane_->text() : QString();
    for (QLabel* label : paneLabels_)
        if (label->objectName() == QString("Pane%1").arg(id))
            return label->text();
    return QString();
}

// Returns -1 both for an unknown pane and for one without a colour. The wider type keeps that
// apart from real colours: white is 16777215, and no colour is negative.
long long CMainFrame::GetPaneColour(UINT id) const
{
    const StatusPane* pane = panes_.FindPane(id);
    return pane && pane->colour ? static_cast<long long>(*pane->colour) : -1;
}

void CMainFrame::ApplyLargeToolbarButtons(bool large)
{
    if (waterfallToolbar_)
        waterfallToolbar_->setIconSize(large ? QSize(32, 32) : QSize(16, 16));
}

void CMainFrame::PostToPaletteBar(WPARAM wParam, LPARAM lParam)
{
    if (waterfallToolbar_ && waterfallToolbar_->PaletteBar())
        waterfallToolbar_->PaletteBar()->PostMessage(WM_VORN_SETPALETTESETTINGS, wParam, lParam);
}

void CMainFrame::SetToolbarElapsedTime(double seconds, bool live)
{
    if (!waterfallToolbar_)
        return;
    // The survey has just gone: with no ping left on display nothing is live.
    if (!router_.GetDataManager()) {
        waterfallToolbar_->ShowNoPing();
        return;
    }
    waterfallToolbar_->SetElapsedTime(seconds, live);
}

// The return value tells whether the view was there to be asked; the view's own answer goes into
// *result, which is left untouched on false.
bool CMainFrame::RefreshElementRows(WPARAM index, LRESULT* result)
{
    if (!waterfallView_ || !waterfallView_->GetSafeHwnd())
        return false;
    *result = waterfallView_->SendMessage(WM_VORN_REFRESHELEMENTROWS, index, 0);
    return true;
}

void CMainFrame::CloseDataManager(CDataManager* dm)
{
    // The manager says what it waits for while the survey's last document reaches the disk.
    if (dm)
        dm->Close();
}

// setText only schedules a paint, which would not come while the thread is busy; repaint draws
// before returning.
void CMainFrame::ShowWaiting(const char* text)
{
    SetStatusText("%s", text);
    if (messagePane_)
        messagePane_->repaint();
}

void CMainFrame::SaveSurveyDocument(CDataManager* dm)
{
    if (dm)
        dm->SaveSurveyDocument();
}

void CMainFrame::StartReaderThread(CDataManager* dm)
{
    if (dm)
        dm->StartReaderThread();
}

LRESULT CMainFrame::GetReadFile(CDataManager* dm, int fileNumber)
{
    return dm ? MsgResult<WM_VORN_GETDATAFILE>(dm->GetReadFile(fileNumber)) : 0;
}

int CMainFrame::GetSDSHeader(CDataManager* dm, int position, void* header)
{
    return dm && header && dm->GetSDSHeader(position, header) ? 1 : 0;
}

int CMainFrame::GetSDSData(CDataManager* dm, int position, void* buffer, int size)
{
    if (!dm || !buffer || size < 0)
        return 0;
    // The size also goes in as an unsigned value, which is why negative sizes are refused above:
    // -1 would turn into the largest size_t.
    return dm->GetSDSData(position, buffer, size, static_cast<std::size_t>(size)) ? 1 : 0;
}
