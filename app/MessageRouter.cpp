/*
 * Decides for each message that reaches the frame whether it is answered here, acted on, passed to
 * the subscribers, or several of these. WindowProc tries a chain of handlers in a fixed order: a
 * handler that returns true has given the final answer, and one that returns false lets the
 * message go on, often with a result already set. The handlers share the master copies of the
 * settings, the playback position of both views and the attached data manager. Work that belongs
 * to other subsystems goes through the host, and changes to markers and layback events are posted
 * back to the frame so that they are relayed in their turn.
 */
#include "app/MessageRouter.h"

#include "app/kit/MessageArgs.h"
#include "app/kit/SettingsSheet.h"
#include "recording/DataManager.h"
#include "res/Resource.h"

#include <algorithm>

namespace {

// The pages 1827 can show; the per-view ones have an object for each view.
constexpr UINT kSettingsPageIds[] = {IDD_SURVEY_SETTINGS_PAGE,    IDD_ALARMS_PAGE,           IDD_NMEA_PAGE,
                                     IDD_SONAR_INTERFACE_PAGE,    IDD_UNITS_PAGE,            IDD_PLOTTER_PAGE,
                                     IDD_IMAGE_ADJUSTMENT_PAGE,   IDD_MAG_INPUT_PAGE,        IDD_WATERFALL_SETTINGS_PAGE,
                                     IDD_DATA_OUTPUT_PAGE,        IDD_ZOOM_PAGE,             IDD_SONAR_RESOLUTION_PAGE,
                                     IDD_ALTITUDE_SOURCE_PAGE};
// Only for these pages does the view asked for matter; any other page is looked up under its first
// object.
constexpr UINT kPerViewPageIds[] = {IDD_IMAGE_ADJUSTMENT_PAGE, IDD_WATERFALL_SETTINGS_PAGE, IDD_ZOOM_PAGE};

} // namespace

// A settings pair whose pointers are unpacked and answered as the group's own type: the
// sender's group reaches CopyFrom as its CSettings base, the master copy is answered as the
// group, each by a checked conversion.
template <UINT Setter, UINT Getter>
CMessageRouter::SettingsRow CMessageRouter::Row(CSettings* master, CSettingsReg* reg)
{
    // The row starts without its two conversions. A row whose getter is 0 never gets an answer
    // function, so it must not be found by FindGetter.
    CMessageRouter::SettingsRow row{Setter, Getter, master, reg, nullptr, nullptr};
    row.unpack = [](WPARAM wParam) -> const CSettings* { return MsgW<Setter>(wParam); };
    if constexpr (Getter != 0)
        row.answer = [](CSettings* m) {
            return MsgResult<Getter>(dynamic_cast<typename TMessageArgs<Getter>::R>(m));
        };
    return row;
}

// Without a host the router falls back on its own default one, so the handlers use host_ without
// testing it.
CMessageRouter::CMessageRouter(CWnd* frame, CRouterHost* host) : frame_(frame), host_(host ? host : &defaultHost_)
{
    // Each row points at members of this router, so the table is only good for the object that
    // built it. A group is usually given twice because the row needs it both as the settings to
    // copy and as the registry object to save. The changed message for the sonar settings has no
    // getter, but it copies and saves into the same master as their setter. A new group needs only
    // a row here, unless its setter has an extra step.
    rows_ = {
        Row<WM_VORN_SETSONARSETTINGS, WM_VORN_GETSONARSETTINGS>(&sonarSettings_, &sonarSettings_),
        Row<WM_VORN_SONARSETTINGSCHANGED, 0>(&sonarSettings_, &sonarSettings_),
        Row<WM_VORN_SETSONARRESOLUTIONSETTINGS, WM_VORN_GETSONARRESOLUTIONSETTINGS>(
            &sonarResolution_, &sonarResolution_),
        Row<WM_VORN_SETIMAGEADJUSTMENTSETTINGS, WM_VORN_GETIMAGEADJUSTMENTSETTINGS>(
            &imageAdjustment_[0], &imageAdjustment_[0]),
        Row<WM_VORN_SETIMAGEADJUSTMENTSETTINGS2, WM_VORN_GETIMAGEADJUSTMENTSETTINGS2>(
            &imageAdjustment_[1], &imageAdjustment_[1]),
        Row<WM_VORN_SETPALETTESETTINGS, WM_VORN_GETPALETTESETTINGS>(&palette_[0], &palette_[0]),
        Row<WM_VORN_SETPALETTESETTINGS2, WM_VORN_GETPALETTESETTINGS2>(&palette_[1], &palette_[1]),
        Row<WM_VORN_SETZOOMSETTINGS, WM_VORN_GETZOOMSETTINGS>(&zoom_[0], &zoom_[0]),
        Row<WM_VORN_SETZOOMSETTINGS2, WM_VORN_GETZOOMSETTINGS2>(&zoom_[1], &zoom_[1]),
        Row<WM_VORN_SETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS>(
            &waterfallFeatures_[0], &waterfallFeatures_[0]),
        Row<WM_VORN_SETWATERFALLFEATURESETTINGS2, WM_VORN_GETWATERFALLFEATURESETTINGS2>(
            &waterfallFeatures_[1], &waterfallFeatures_[1]),
        Row<WM_VORN_SETUNITSETTINGS, WM_VORN_GETUNITSETTINGS>(&units_, &units_),
        Row<WM_VORN_SETPLOTTERSETTINGS, WM_VORN_GETPLOTTERSETTINGS>(&plotter_, &plotter_),
        Row<WM_VORN_SETAPPLICATIONSETTINGS, WM_VORN_GETAPPLICATIONSETTINGS>(&application_, &application_),
        Row<WM_VORN_SETMAGNETOMETERSETTINGS, WM_VORN_GETMAGNETOMETERSETTINGS>(&magnetometer_, &magnetometer_),
        Row<WM_VORN_SETDATAOUTPUTSETTINGS, WM_VORN_GETDATAOUTPUTSETTINGS>(&dataOutput_, &dataOutput_),
        Row<WM_VORN_SETCLIPSETTINGS, WM_VORN_GETCLIPSETTINGS>(&clips_, &clips_),
        Row<WM_VORN_SETALTITUDESOURCESETTINGS, WM_VORN_GETALTITUDESOURCESETTINGS>(&altitudeSource_, &altitudeSource_),
        Row<WM_VORN_SETSURVEYLINESSETTINGS, WM_VORN_GETSURVEYLINESSETTINGS>(&surveyLines_, &surveyLines_),
        // Copied but never saved: no registry class.
        Row<WM_VORN_SETSONARCAPS, WM_VORN_GETSONARCAPS>(&sonarCaps_, nullptr),
    };
}

const CMessageRouter::SettingsRow* CMessageRouter::FindSetter(UINT msg) const
{
    for (const auto& row : rows_)
        if (row.setter == msg)
            return &row;
    return nullptr;
}

// Finds the row whose master copy answers this message, or null when it is no getter.
const CMessageRouter::SettingsRow* CMessageRouter::FindGetter(UINT msg) const
{
    // The test for 0 keeps message 0 from matching a row that has no getter, whose answer function
    // is null.
    for (const auto& row : rows_)
        if (row.getter != 0 && row.getter == msg)
            return &row;
    return nullptr;
}

// Any view other than 0 means view 2. The element is kept as a pointer, not copied, so it has to
// be replaced or reset before the element goes away.
void CMessageRouter::SetPlaybackPosition(int view, int position, CSonarElement* element)
{
    position_[view ? 1 : 0] = position;
    element_[view ? 1 : 0] = element;
}

void CMessageRouter::SetPlaybackSpeed(int speed)
{
    // A speed outside the range is cut to the nearer limit, not refused: 70 becomes 50.
    playbackSpeed_ = std::clamp(speed, -50, 50);
}

int CMessageRouter::AdjustPlaybackSpeed(int delta)
{
    // The change is added to the current speed and the sum is limited: 95 plus 10 gives 100.
    playbackSpeed_ = std::clamp(playbackSpeed_ + delta, -100, 100);
    return 1;
}

// Registers the objects that ShowSettingsPage later looks up by dialog id. An id that is not in
// the list of known pages is refused and nothing is stored.
bool CMessageRouter::SetSettingsPage(UINT dialogId, CSettingsPage* view1, CSettingsPage* view2)
{
    if (std::find(std::begin(kSettingsPageIds), std::end(kSettingsPageIds), dialogId) == std::end(kSettingsPageIds))
        return false;
    // A second registration replaces the pointers of the first, so each id has one entry and no
    // old page object is found again.
    for (auto& entry : pages_) {
        if (entry.dialogId == dialogId) {
            entry.page[0] = view1;
            entry.page[1] = view2;
            return true;
        }
    }
    pages_.push_back({dialogId, {view1, view2}});
    return true;
}

// Puts both views at "nothing on display", which is position -1 and a null element. It runs
// whenever the data manager changes, because a position in the earlier data means nothing in the
// new.
void CMessageRouter::ResetPositions()
{
    SetPlaybackPosition(0, -1, nullptr);
    SetPlaybackPosition(1, -1, nullptr);
}

// A posted message is handled after the current one, so the sender of a change has its answer
// before the subscribers hear of it. Without a frame the message is dropped.
void CMessageRouter::PostToSelf(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (frame_)
        frame_->PostMessage(msg, wParam, lParam);
}

LRESULT CMessageRouter::SendToSelf(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Through the frame's window when it has one, so the message takes the frame's way in.
    if (frame_ && frame_->GetSafeHwnd())
        return frame_->SendMessage(msg, wParam, lParam);
    // With no window to send to, the router handles the message itself and the caller still gets a
    // result.
    return WindowProc(msg, wParam, lParam);
}

LRESULT CMessageRouter::CopyAndSave(const SettingsRow& row, WPARAM wParam)
{
    // A refused copy answers 0 and leaves the registry alone. The extra steps in
    // HandleSettingsGroup depend on this answer.
    if (!row.master->CopyFrom(row.unpack(wParam)))
        return 0;
    // Null for a group that is held only in memory, such as the sonar caps.
    if (row.reg)
        row.reg->Save();
    return 1;
}

LRESULT CMessageRouter::ShowSettingsPage(WPARAM dialogId, LPARAM view)
{
    // This comes first because the host may create the sheet during the call; the pointer is
    // tested only afterwards.
    host_->CreateSettingsWindow();
    if (!sheet_ || !sheet_->HasWindow())
        return 1;
    CSettingsPage* page = nullptr;
    const bool perView =
        std::find(std::begin(kPerViewPageIds), std::end(kPerViewPageIds), dialogId) != std::end(kPerViewPageIds);
    // The second object is taken only for a per-view page with view 1. The zoom page with view 1
    // gives page[1], while the units page with view 1 still gives page[0].
    for (const auto& entry : pages_)
        if (entry.dialogId == dialogId)
            page = entry.page[perView && view == 1 ? 1 : 0];
    int index = page ? sheet_->GetPageIndex(page) : -1;
    if (index >= 0)
        sheet_->SetActivePage(index);
    // The sheet comes up even when the page was not found, on whichever page was active; the 0
    // answered below tells the sender so.
    sheet_->ShowCentered();
    return index >= 0 ? 1 : 0;
}

// Detaches the data manager, has the host close the survey's one, and then tells the subscribers.
LRESULT CMessageRouter::ClearDataManager(WPARAM wParam, LPARAM lParam)
{
    playbackSpeed_ = 0;
    // Detached before the close, so a marker or layback message that arrives while the host is
    // closing finds no manager and is not handled on one that is going away.
    dataManager_ = nullptr;
    ResetPositions();
    host_->CloseDataManager(surveyDataManager_);
    host_->SetToolbarElapsedTime(0.0, true);
    SendToSelf(WM_VORN_SETDATAMANAGER, 0, 0);
    subscribers_.SendToAll(WM_VORN_SETDATAMANAGER, 0, 0);
    // Sent last, with the sender's own arguments, when the subscribers have already been told that
    // there is no data manager.
    subscribers_.SendToAll(WM_VORN_CLEARDATAMANAGER, wParam, lParam);
    return 1;
}

// Handles what needs an attached data manager; WindowProc calls it only while there is one. The
// result reaches the sender when this returns true, and otherwise only for an added marker.
bool CMessageRouter::AnswerDataManagerCase(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    CDataManager* dm = dataManager_;
    switch (msg) {
    case WM_VORN_MARKEREVENT_ADD: {
        TMarker* marker = MsgW<WM_VORN_MARKEREVENT_ADD>(wParam);
        // A null marker is treated like a failed add and gives -1, so nothing is announced. Zero
        // is a valid answer.
        int added = marker ? host_->AddMarker(dm, marker) : -1;
        // The last argument says what happened: 1 after an add, 2 after a delete, 3 after a set.
        // Layback events use the same numbers.
        if (added >= 0)
            PostToSelf(WM_VORN_MARKEREVENT_CHANGED, MsgW<WM_VORN_MARKEREVENT_CHANGED>(added), 1);
        result = MsgResult<WM_VORN_MARKEREVENT_ADD>(added);
        return false;  // relayed as well
    }
    case WM_VORN_MARKEREVENT_GET:
        // Without a place to write to, the answer is 0 and the host is not asked.
        result = lParam && host_->GetMarker(dm, MsgW<WM_VORN_MARKEREVENT_GET>(wParam),
                                            MsgL<WM_VORN_MARKEREVENT_GET>(lParam))
                     ? 1
                     : 0;
        return true;
    case WM_VORN_MARKEREVENT_NEXTID:
        result = MsgResult<WM_VORN_MARKEREVENT_NEXTID>(host_->GetNextMarkerID(dm));
        return true;
    case WM_VORN_MARKEREVENT_SET: {
        bool ok = lParam && host_->SetMarker(dm, MsgW<WM_VORN_MARKEREVENT_SET>(wParam),
                                             MsgL<WM_VORN_MARKEREVENT_SET>(lParam));
        // The sender's own wParam goes into the announcement, so subscribers learn which marker
        // was changed.
        if (ok)
            PostToSelf(WM_VORN_MARKEREVENT_CHANGED, wParam, 3);
        result = ok ? 1 : 0;
        return true;
    }
    case WM_VORN_MARKEREVENT_DELETE: {
        // Only a deletion that happened is announced.
        bool ok = host_->DeleteMarker(dm, MsgW<WM_VORN_MARKEREVENT_DELETE>(wParam));
        if (ok)
            PostToSelf(WM_VORN_MARKEREVENT_CHANGED, wParam, 2);
        result = ok ? 1 : 0;
        return true;
    }
    case WM_VORN_MARKEREVENT_COUNT:
        result = MsgResult<WM_VORN_MARKEREVENT_COUNT>(host_->GetMarkerCount(dm));
        return true;
    case WM_VORN_SYNCTIME:
        // The clock is set only while a data manager is attached, but the message is relayed
        // either way.
        referenceTime_.SetTime(MsgW<WM_VORN_SYNCTIME>(wParam));
        return false;
    case WM_VORN_LAYBACKEVENT_ADD: {
        CLaybackEvent* event = MsgW<WM_VORN_LAYBACKEVENT_ADD>(wParam);
        // A null event counts as a failed add. The answer to the sender is 0 in both cases; the
        // number of a new event travels in the posted message.
        int added = event ? host_->AddLaybackEvent(dm, event) : -1;
        if (added >= 0)
            PostToSelf(WM_VORN_LAYBACKEVENT_CHANGED, MsgW<WM_VORN_LAYBACKEVENT_CHANGED>(added), 1);
        result = 0;
        return true;
    }
    case WM_VORN_LAYBACKEVENT_GET:
        result = lParam && host_->GetLaybackEvent(dm, MsgW<WM_VORN_LAYBACKEVENT_GET>(wParam),
                                                  MsgL<WM_VORN_LAYBACKEVENT_GET>(lParam))
                     ? 1 : 0;
        return true;
    case WM_VORN_LAYBACKEVENT_FIND: {
        const double* time = MsgW<WM_VORN_LAYBACKEVENT_FIND>(wParam);
        // The time arrives as a pointer, so it is tested before it is read.
        result = time && lParam &&
                         host_->GetLaybackEventAtTime(dm, *time, MsgL<WM_VORN_LAYBACKEVENT_FIND>(lParam))
                     ? 1 : 0;
        return true;
    }
    case WM_VORN_LAYBACKEVENT_SET: {
        bool ok = lParam && host_->SetLaybackEvent(dm, MsgW<WM_VORN_LAYBACKEVENT_SET>(wParam),
                                                   MsgL<WM_VORN_LAYBACKEVENT_SET>(lParam));
        if (ok)
            PostToSelf(WM_VORN_LAYBACKEVENT_CHANGED, wParam, 3);
        result = ok ? 1 : 0;
        return true;
    }
    case WM_VORN_LAYBACKEVENT_DELETE: {
        bool ok = host_->DeleteLaybackEvent(dm, MsgW<WM_VORN_LAYBACKEVENT_DELETE>(wParam));
        if (ok)
            PostToSelf(WM_VORN_LAYBACKEVENT_CHANGED, wParam, 2);
        result = ok ? 1 : 0;
        return true;
    }
    case WM_VORN_LAYBACKEVENT_COUNT:
        result = MsgResult<WM_VORN_LAYBACKEVENT_COUNT>(host_->GetLaybackEventCount(dm));
        return true;
    case WM_VORN_LAYBACKEVENT_INDEXCOUNT:
        result = host_->GetLaybackTimeIndexCount(dm);
        return true;
    default:
        return false;
    }
}

// Position queries answer at once; 1933 stores view 2's position and goes on to the relay.
bool CMessageRouter::AnswerPositionQuery(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // These come first in WindowProc, so a query answered here never reaches the settings table or
    // the subscribers.
    switch (msg) {
    case WM_VORN_GETPLAYBACKINDEX:
        result = MsgResult<WM_VORN_GETPLAYBACKINDEX>(position_[0]);
        return true;
    case WM_VORN_GETPLAYBACKELEMENT:
        result = MsgResult<WM_VORN_GETPLAYBACKELEMENT>(element_[0]);
        return true;
    case WM_VORN_GETPLAYBACKINDEX2:
        result = position_[1];
        return true;
    case WM_VORN_GETPLAYBACKELEMENT2:
        result = MsgResult<WM_VORN_GETPLAYBACKELEMENT2>(element_[1]);
        return true;
    case WM_VORN_GETALARMSPAGE:
        result = MsgResult<WM_VORN_GETALARMSPAGE>(alarmsPage_);
        return true;
    case WM_VORN_GETSDSRECORD: {
        TSDSDataRequest* request = MsgL<WM_VORN_GETSDSRECORD>(lParam);
        // The header call is not told the size of the buffer, so the size is checked here: a
        // request with 15 gets 0 and its buffer is not touched. The data call below passes the
        // size on instead.
        result = dataManager_ && request && request->size >= 16
                     ? host_->GetSDSHeader(dataManager_, request->position, request->buffer)
                     : 0;
        return true;
    }
    case WM_VORN_GETSDSDATA: {
        TSDSDataRequest* request = MsgL<WM_VORN_GETSDSDATA>(lParam);
        result = dataManager_ && request
                     ? host_->GetSDSData(dataManager_, request->position, request->buffer, request->size)
                     : 0;
        return true;
    }
    case WM_VORN_PLAYBACKPOSITION2:
        SetPlaybackPosition(1, MsgW<WM_VORN_PLAYBACKPOSITION2>(wParam), MsgL<WM_VORN_PLAYBACKPOSITION2>(lParam));
        // The handlers that follow leave the result alone for this message, so the sender gets
        // this 1 after the relay.
        result = 1;
        return false;
    default:
        return false;
    }
}

bool CMessageRouter::HandlePlaybackSpeed(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (msg) {
    case WM_VORN_SETPLAYBACKSPEED:
        // The router keeps the limited speed, while the subscribers are relayed the value as it
        // was sent.
        SetPlaybackSpeed(MsgW<WM_VORN_SETPLAYBACKSPEED>(wParam));
        return false;
    case WM_VORN_GETPLAYBACKSPEED:
        result = playbackSpeed_;
        return true;
    case WM_VORN_PAUSEPLAYBACK:
        // A wParam of 1 stops playback and any other value lets it run. With an lParam other than
        // 0 the running state stays as it is, and the message is only relayed.
        if (lParam == 0)
            SetPlaybackRunning(wParam != 1);
        return false;
    default:
        return false;
    }
}

// Getters answer the master copy; setters copy and save it, then the extra step of a few.
bool CMessageRouter::HandleSettingsGroup(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    // A getter ends here, with a pointer to the master copy itself and not to a snapshot.
    if (const SettingsRow* row = FindGetter(msg)) {
        result = row->answer(row->master);
        return true;
    }
    const SettingsRow* row = FindSetter(msg);
    if (!row)
        return false;
    // The master is copied and saved before the relay, so a subscriber that asks for the group
    // while handling the setter gets the new values. The message is relayed even when the copy was
    // refused.
    result = CopyAndSave(*row, wParam);
    switch (msg) {
    case WM_VORN_SETPALETTESETTINGS:
        // The bar gets the frame's own copy: a post outlives the sender's object.
        if (result)
            host_->PostToPaletteBar(MsgW<WM_VORN_SETPALETTESETTINGS>(&palette_[0]), lParam);
        break;
    case WM_VORN_SETSONARRESOLUTIONSETTINGS:
        if (result) {
            // The sample count belongs to the sonar settings, so it is carried over first and then
            // the whole group is sent to the active manager. With no active manager only the
            // master copy changes.
            sonarSettings_.Samples = sonarResolution_.AcrossTrackResolution;
            if (activeSonarManager_)
                activeSonarManager_->SendMessage(WM_VORN_SETSONARSETTINGS,
                                                 MsgW<WM_VORN_SETSONARSETTINGS>(&sonarSettings_), 0);
        }
        break;
    case WM_VORN_SETAPPLICATIONSETTINGS:
        if (result)
            host_->ApplyLargeToolbarButtons(application_.LargeToolbarButtons);
        break;
    case WM_VORN_SETDATAOUTPUTSETTINGS:
        // The connection is made with the survey's data manager, which need not be the one
        // attached for playback. The result is set to 0 only after this test, because the test
        // needs the outcome of the copy.
        if (result)
            host_->ConnectDataOutput(surveyDataManager_, &dataOutput_);
        result = 0;
        break;
    default:
        break;
    }
    return false;
}

// The frame's own queries, answered and not relayed.
bool CMessageRouter::AnswerFrameQuery(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (msg) {
    case WM_VORN_GETADVANCEDMODE:
        result = advancedMode_ ? 1 : 0;
        return true;
    case WM_VORN_GETSONARMANAGERS:
        result = MsgResult<WM_VORN_GETSONARMANAGERS>(&sonarManagers_);
        return true;
    case WM_VORN_SETSONARMANAGERS:
        // An empty request is answered with 0 and does not reach the host.
        result = wParam ? host_->SetSonarManagers(MsgW<WM_VORN_SETSONARMANAGERS>(wParam)) : 0;
        return true;
    case WM_VORN_GETDATAMANAGER:
        // This is the survey's manager, not the attached one that the marker and reader messages
        // work on. ClearDataManager resets only the attached pointer itself.
        result = MsgResult<WM_VORN_GETDATAMANAGER>(surveyDataManager_);
        return true;
    case WM_VORN_SHOWSETTINGSPAGE:
        result = ShowSettingsPage(wParam, lParam);
        return true;
    case WM_VORN_GETNMEAMANAGER:
        result = MsgResult<WM_VORN_GETNMEAMANAGER>(nmeaManager_);
        return true;
    case WM_VORN_GETFILEPREFIX:
        result = MsgResult<WM_VORN_GETFILEPREFIX>(&filePrefix_);
        return true;
    case WM_VORN_GETFILENOTE:
        result = MsgResult<WM_VORN_GETFILENOTE>(&fileNote_);
        return true;
    case WM_VORN_GETSURVEY: {
        // Only a copy leaves the recorder: its survey gains files on the producers' threads.
        CSurvey* out = MsgW<WM_VORN_GETSURVEY>(wParam);
        // Answers 1 only when there is a place to copy to, a survey manager, and a copy that
        // succeeded.
        result = out && surveyDataManager_ && surveyDataManager_->CopySurvey(out) ? 1 : 0;
        return true;
    }
    case WM_VORN_GETSURVEYLINES:
        result = host_->GetSurveyLines(MsgW<WM_VORN_GETSURVEYLINES>(wParam)) ? 1 : 0;
        return true;
    case WM_VORN_SUBSCRIBE:
        result = subscribers_.Subscribe(MsgW<WM_VORN_SUBSCRIBE>(wParam)) ? 1 : 0;
        return true;
    case WM_VORN_UNSUBSCRIBE:
        result = subscribers_.Unsubscribe(MsgW<WM_VORN_UNSUBSCRIBE>(wParam)) ? 1 : 0;
        return true;
    case WM_VORN_GETDATAFILE:
        // Reads from the attached manager, so the answer is 0 after a clear.
        result = dataManager_ ? host_->GetReadFile(dataManager_, MsgW<WM_VORN_GETDATAFILE>(wParam)) : 0;
        return true;
    case WM_VORN_GETMAGNETOMETERMANAGER:
        result = MsgResult<WM_VORN_GETMAGNETOMETERMANAGER>(&magManager_);
        return true;
    case WM_VORN_GETGAINRAMPSETTINGS:
        result = MsgResult<WM_VORN_GETGAINRAMPSETTINGS>(&gainRamps_);
        return true;
    case WM_VORN_WHEELSPEED:
        host_->OnWheelSpeed(wParam, lParam);
        result = 1;
        return true;
    case WM_VORN_REFRESHELEMENTROWS:
        // Here the host decides whether the message is finished; if it says no, the message goes
        // on to the relay.
        return host_->RefreshElementRows(wParam, &result);
    default:
        return false;
    }
}

// The frame's actions; most go on to the relay with the result they set.
bool CMessageRouter::HandleFrameAction(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (msg) {
    case WM_VORN_SETGAINRAMPSETTINGS:
        // Only the bins are taken over. A zero wParam leaves the ramps as they were, yet the
        // message is still relayed.
        if (wParam)
            gainRamps_.CopyBins(MsgW<WM_VORN_SETGAINRAMPSETTINGS>(wParam));
        result = 0;
        return false;
    case WM_VORN_SETADVANCEDMODE:
        // Applying the mode relays it itself.
        advancedMode_ = wParam == 1;
        // The flag is stored before this call, so a query for the mode that is sent while it is
        // being applied gets the new value.
        host_->ApplyAdvancedMode();
        result = 1;
        return true;
    case WM_VORN_SETDATAMANAGER:
        // A zero wParam detaches the manager. Pointer and positions are both up to date before the
        // relay, so a subscriber that asks back does not get an element of the earlier data.
        dataManager_ = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        ResetPositions();
        result = 1;
        return false;
    case WM_VORN_CLEARDATAMANAGER:
        // ClearDataManager tells the subscribers itself, so returning true here keeps the message
        // from being relayed a second time.
        result = ClearDataManager(wParam, lParam);
        return true;
    case WM_VORN_SELECTSONARINTERFACE:
        // The host's answer goes back to the sender, but only after the subscribers have seen the
        // message.
        result = host_->SelectSonarInterface(wParam, lParam);
        return false;
    case WM_VORN_NAVRECORD:
        result = 1;
        return false;
    case WM_VORN_SETSURVEY:
        // Nothing is kept: the survey is asked of its data manager whenever it is wanted. The
        // settings pages are no subscribers, so the sheet is told itself.
        if (sheet_)
            sheet_->SurveyChanged(MsgW<WM_VORN_SETSURVEY>(wParam));
        // This runs before the relay, so when the main frame sends out the survey's lines, the
        // subscribers have them before they hear of the new survey.
        host_->SurveyLinesFollow(MsgW<WM_VORN_SETSURVEY>(wParam));
        result = 1;
        return false;
    case WM_VORN_SETSURVEYLINES: {
        // The frame relays its own copy of what it kept; the reason is the sender's alone.
        std::string* why = lParam ? MsgL<WM_VORN_SETSURVEYLINES>(lParam) : nullptr;
        TSurveyLines* lines = MsgW<WM_VORN_SETSURVEYLINES>(wParam);
        // Missing lines and lines the host refuses both answer 0. The message itself ends here,
        // because the main frame relays the lines once it has accepted them.
        result = lines && host_->SetSurveyLines(lines, why) ? 1 : 0;
        return true;
    }
    case WM_VORN_JUMPTOMARKER:
        host_->JumpToMarker(MsgW<WM_VORN_JUMPTOMARKER>(wParam));
        return false;
    case WM_VORN_SAVESURVEY:
        // Without an attached manager nothing is saved and the result stays 0, but the message is
        // still relayed.
        if (dataManager_) {
            host_->SaveSurveyDocument(dataManager_);
            result = 1;
        }
        return false;
    case WM_VORN_CAPTUREMARKERIMAGE:
        // Without an attached manager the answer is -1, not 0.
        result = dataManager_ ? host_->CaptureMarkerImage(dataManager_, MsgW<WM_VORN_CAPTUREMARKERIMAGE>(wParam)) : -1;
        return false;
    case WM_VORN_STARTDATAREADER:
        if (dataManager_) {
            host_->StartReaderThread(dataManager_);
            result = 1;
        }
        return false;
    case WM_VORN_RESTART:
        host_->RestartApplication();
        return false;
    default:
        return false;
    }
}

// The way in for all the frame's messages. The order of the handlers matters: the first to return
// true ends the chain, and a result set by one that returns false is carried on to the sender.
LRESULT CMessageRouter::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Closing: nothing from WM_USER up goes anywhere.
    if (closing_ && msg >= WM_USER)
        return 0;

    LRESULT result = 0;
    if (AnswerPositionQuery(msg, wParam, lParam, result) || HandlePlaybackSpeed(msg, wParam, lParam, result))
        return result;

    // From here every message is relayed unless its case answers directly.
    if (HandleSettingsGroup(msg, wParam, lParam, result) || AnswerFrameQuery(msg, wParam, lParam, result) ||
        HandleFrameAction(msg, wParam, lParam, result))
        return result;

    // Markers, layback events and the reference clock, only while a data manager is attached.
    if (dataManager_) {
        // Kept apart from the result so far, so that a case which is relayed does not overwrite
        // it. Only the number of an added marker is taken over below.
        LRESULT answer = 0;
        if (AnswerDataManagerCase(msg, wParam, lParam, answer))
            return answer;
        if (msg == WM_VORN_MARKEREVENT_ADD)
            result = answer;
    }

    // Relay what is above WM_USER; the rest is the frame's own.
    if (msg > WM_USER) {
        // The subscribers get the arguments exactly as they came in, after the router has updated
        // its own state. WM_USER itself is not relayed; it goes to the host with the lower
        // messages.
        subscribers_.SendToAll(msg, wParam, lParam);
        return result;
    }
    // The host's answer replaces any result set above.
    return host_->DefaultProcessing(msg, wParam, lParam);
}
