#include "app/MessageRouter.h"

#include "app/SettingsSheet.h"

#include <algorithm>

namespace {

// The pages 1827 can show; the per-view ones have an object for each view.
constexpr UINT kSettingsPageIds[] = {104, 107, 124, 127, 128, 129, 139, 183, 210, 212, 23348, 23354};
constexpr UINT kPerViewPageIds[] = {139, 210, 23348};

template <class T>
T* Ptr(std::uintptr_t value)
{
    return reinterpret_cast<T*>(value);
}

template <class T>
LRESULT Answer(T* pointer)
{
    return reinterpret_cast<LRESULT>(pointer);
}

} // namespace

CMessageRouter::CMessageRouter(CWnd* frame, CRouterHost* host) : frame_(frame), host_(host ? host : &defaultHost_)
{
    rows_ = {
        {WM_VORN_SETSONARSETTINGS, WM_VORN_GETSONARSETTINGS, &sonarSettings_, &sonarSettings_},
        {WM_VORN_SONARSETTINGSCHANGED, 0, &sonarSettings_, &sonarSettings_},
        {WM_VORN_SETSONARRESOLUTIONSETTINGS, WM_VORN_GETSONARRESOLUTIONSETTINGS, &sonarResolution_, &sonarResolution_},
        {WM_VORN_SETIMAGEADJUSTMENTSETTINGS, WM_VORN_GETIMAGEADJUSTMENTSETTINGS, &imageAdjustment_[0], &imageAdjustment_[0]},
        {WM_VORN_SETIMAGEADJUSTMENTSETTINGS2, WM_VORN_GETIMAGEADJUSTMENTSETTINGS2, &imageAdjustment_[1], &imageAdjustment_[1]},
        {WM_VORN_SETPALETTESETTINGS, WM_VORN_GETPALETTESETTINGS, &palette_[0], &palette_[0]},
        {WM_VORN_SETPALETTESETTINGS2, WM_VORN_GETPALETTESETTINGS2, &palette_[1], &palette_[1]},
        {WM_VORN_SETZOOMSETTINGS, WM_VORN_GETZOOMSETTINGS, &zoom_[0], &zoom_[0]},
        {WM_VORN_SETZOOMSETTINGS2, WM_VORN_GETZOOMSETTINGS2, &zoom_[1], &zoom_[1]},
        {WM_VORN_SETWATERFALLFEATURESETTINGS, WM_VORN_GETWATERFALLFEATURESETTINGS, &waterfallFeatures_[0], &waterfallFeatures_[0]},
        {WM_VORN_SETWATERFALLFEATURESETTINGS2, WM_VORN_GETWATERFALLFEATURESETTINGS2, &waterfallFeatures_[1], &waterfallFeatures_[1]},
        {WM_VORN_SETUNITSETTINGS, WM_VORN_GETUNITSETTINGS, &units_, &units_},
        {WM_VORN_SETPLOTTERSETTINGS, WM_VORN_GETPLOTTERSETTINGS, &plotter_, &plotter_},
        {WM_VORN_SETAPPLICATIONSETTINGS, WM_VORN_GETAPPLICATIONSETTINGS, &application_, &application_},
        {WM_VORN_SETMAGNETOMETERSETTINGS, WM_VORN_GETMAGNETOMETERSETTINGS, &magnetometer_, &magnetometer_},
        {WM_VORN_SETDATAOUTPUTSETTINGS, WM_VORN_GETDATAOUTPUTSETTINGS, &dataOutput_, &dataOutput_},
        {WM_VORN_SETCLIPSETTINGS, WM_VORN_GETCLIPSETTINGS, &clips_, &clips_},
        // Copied but never saved: no registry class.
        {WM_VORN_SETSONARCAPS, WM_VORN_GETSONARCAPS, &sonarCaps_, nullptr},
    };
}

const CMessageRouter::SettingsRow* CMessageRouter::FindSetter(UINT msg) const
{
    for (const auto& row : rows_)
        if (row.setter == msg)
            return &row;
    return nullptr;
}

const CMessageRouter::SettingsRow* CMessageRouter::FindGetter(UINT msg) const
{
    for (const auto& row : rows_)
        if (row.getter != 0 && row.getter == msg)
            return &row;
    return nullptr;
}

void CMessageRouter::SetPlaybackPosition(int view, int position, CSonarElement* element)
{
    position_[view ? 1 : 0] = position;
    element_[view ? 1 : 0] = element;
}

void CMessageRouter::SetPlaybackSpeed(int speed)
{
    playbackSpeed_ = std::clamp(speed, -50, 50);
}

int CMessageRouter::AdjustPlaybackSpeed(int delta)
{
    playbackSpeed_ = std::clamp(playbackSpeed_ + delta, -100, 100);
    return 1;
}

bool CMessageRouter::SetSettingsPage(UINT dialogId, CSettingsPage* view1, CSettingsPage* view2)
{
    if (std::find(std::begin(kSettingsPageIds), std::end(kSettingsPageIds), dialogId) == std::end(kSettingsPageIds))
        return false;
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

void CMessageRouter::ResetPositions()
{
    SetPlaybackPosition(0, -1, nullptr);
    SetPlaybackPosition(1, -1, nullptr);
}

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
    return WindowProc(msg, wParam, lParam);
}

LRESULT CMessageRouter::CopyAndSave(const SettingsRow& row, WPARAM wParam)
{
    if (!row.master->CopyFrom(Ptr<const CSettings>(wParam)))
        return 0;
    if (row.reg)
        row.reg->Save();
    return 1;
}

LRESULT CMessageRouter::ShowSettingsPage(WPARAM dialogId, LPARAM view)
{
    host_->CreateSettingsWindow();
    if (!sheet_ || !sheet_->HasWindow())
        return 1;
    CSettingsPage* page = nullptr;
    const bool perView =
        std::find(std::begin(kPerViewPageIds), std::end(kPerViewPageIds), dialogId) != std::end(kPerViewPageIds);
    for (const auto& entry : pages_)
        if (entry.dialogId == dialogId)
            page = entry.page[perView && view == 1 ? 1 : 0];
    int index = page ? sheet_->GetPageIndex(page) : -1;
    if (index >= 0)
        sheet_->SetActivePage(index);
    sheet_->ShowCentered();
    return index >= 0 ? 1 : 0;
}

LRESULT CMessageRouter::ClearDataManager(WPARAM wParam, LPARAM lParam)
{
    playbackSpeed_ = 0;
    dataManager_ = nullptr;
    ResetPositions();
    host_->CloseDataManager(surveyDataManager_);
    host_->SetToolbarElapsedTime(0.0, true);
    SendToSelf(WM_VORN_SETDATAMANAGER, 0, 0);
    subscribers_.SendToAll(WM_VORN_SETDATAMANAGER, 0, 0);
    subscribers_.SendToAll(WM_VORN_CLEARDATAMANAGER, wParam, lParam);
    return 1;
}

bool CMessageRouter::AnswerDataManagerCase(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    CDataManager* dm = dataManager_;
    const int index = static_cast<int>(wParam);
    switch (msg) {
    case WM_VORN_MARKEREVENT_ADD: {
        auto* marker = Ptr<TMarker>(wParam);
        int added = marker ? host_->AddMarker(dm, marker) : -1;
        if (added >= 0)
            PostToSelf(WM_VORN_MARKEREVENT_CHANGED, static_cast<WPARAM>(added), 1);
        result = added;
        return false;  // relayed as well
    }
    case WM_VORN_MARKEREVENT_GET:
        result = lParam && host_->GetMarker(dm, index, Ptr<TMarker>(static_cast<std::uintptr_t>(lParam))) ? 1 : 0;
        return true;
    case WM_VORN_MARKEREVENT_NEXTID:
        result = host_->GetNextMarkerID(dm);
        return true;
    case WM_VORN_MARKEREVENT_SET: {
        bool ok = lParam && host_->SetMarker(dm, index, Ptr<TMarker>(static_cast<std::uintptr_t>(lParam)));
        if (ok)
            PostToSelf(WM_VORN_MARKEREVENT_CHANGED, wParam, 3);
        result = ok ? 1 : 0;
        return true;
    }
    case WM_VORN_MARKEREVENT_DELETE: {
        // Only a deletion that happened is announced.
        bool ok = host_->DeleteMarker(dm, index);
        if (ok)
            PostToSelf(WM_VORN_MARKEREVENT_CHANGED, wParam, 2);
        result = ok ? 1 : 0;
        return true;
    }
    case WM_VORN_MARKEREVENT_COUNT:
        result = host_->GetMarkerCount(dm);
        return true;
    case WM_VORN_SYNCTIME:
        referenceTime_.SetTime(static_cast<DWORD>(wParam));
        return false;
    case WM_VORN_LAYBACKEVENT_ADD: {
        auto* event = Ptr<CLaybackEvent>(wParam);
        int added = event ? host_->AddLaybackEvent(dm, event) : -1;
        if (added >= 0)
            PostToSelf(WM_VORN_LAYBACKEVENT_CHANGED, static_cast<WPARAM>(added), 1);
        result = 0;
        return true;
    }
    case WM_VORN_LAYBACKEVENT_GET:
        result = lParam && host_->GetLaybackEvent(dm, index, Ptr<CLaybackEvent>(static_cast<std::uintptr_t>(lParam)))
                     ? 1 : 0;
        return true;
    case WM_VORN_LAYBACKEVENT_FIND: {
        const double* time = Ptr<const double>(wParam);
        result = time && lParam &&
                         host_->GetLaybackEventAtTime(dm, *time, Ptr<CLaybackEvent>(static_cast<std::uintptr_t>(lParam)))
                     ? 1 : 0;
        return true;
    }
    case WM_VORN_LAYBACKEVENT_SET: {
        bool ok = lParam && host_->SetLaybackEvent(dm, index, Ptr<CLaybackEvent>(static_cast<std::uintptr_t>(lParam)));
        if (ok)
            PostToSelf(WM_VORN_LAYBACKEVENT_CHANGED, wParam, 3);
        result = ok ? 1 : 0;
        return true;
    }
    case WM_VORN_LAYBACKEVENT_DELETE: {
        bool ok = host_->DeleteLaybackEvent(dm, index);
        if (ok)
            PostToSelf(WM_VORN_LAYBACKEVENT_CHANGED, wParam, 2);
        result = ok ? 1 : 0;
        return true;
    }
    case WM_VORN_LAYBACKEVENT_COUNT:
        result = host_->GetLaybackEventCount(dm);
        return true;
    case WM_VORN_LAYBACKEVENT_INDEXCOUNT:
        result = host_->GetLaybackTimeIndexCount(dm);
        return true;
    default:
        return false;
    }
}

LRESULT CMessageRouter::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // 1. Closing: nothing from WM_USER up goes anywhere.
    if (closing_ && msg >= WM_USER)
        return 0;

    LRESULT result = 0;

    // 2. Position queries.
    switch (msg) {
    case WM_VORN_GETPLAYBACKINDEX:
        return position_[0];
    case WM_VORN_GETPLAYBACKELEMENT:
        return Answer(element_[0]);
    case WM_VORN_GETPLAYBACKINDEX2:
        return position_[1];
    case WM_VORN_GETPLAYBACKELEMENT2:
        return Answer(element_[1]);
    case WM_VORN_GETALARMSPAGE:
        return Answer(alarmsPage_);
    case WM_VORN_GETSDSRECORD: {
        auto* request = Ptr<TSDSDataRequest>(static_cast<std::uintptr_t>(lParam));
        if (!dataManager_ || !request || request->size < 16)
            return 0;
        return host_->GetSDSHeader(dataManager_, request->position, request->buffer);
    }
    case WM_VORN_GETSDSDATA: {
        auto* request = Ptr<TSDSDataRequest>(static_cast<std::uintptr_t>(lParam));
        if (!dataManager_ || !request)
            return 0;
        return host_->GetSDSData(dataManager_, request->position, request->buffer, request->size);
    }
    case WM_VORN_PLAYBACKPOSITION2:
        SetPlaybackPosition(1, static_cast<int>(wParam), Ptr<CSonarElement>(static_cast<std::uintptr_t>(lParam)));
        result = 1;
        break;
    default:
        break;
    }

    // 3. Playback speed.
    switch (msg) {
    case WM_VORN_SETPLAYBACKSPEED:
        SetPlaybackSpeed(static_cast<int>(static_cast<LPARAM>(wParam)));
        break;
    case WM_VORN_GETPLAYBACKSPEED:
        return playbackSpeed_;
    case WM_VORN_PAUSEPLAYBACK:
        if (lParam == 0)
            SetPlaybackRunning(wParam != 1);
        break;
    default:
        break;
    }

    // 4. From here every message is relayed unless its case answers directly.

    // 5. Frame cases.
    if (const SettingsRow* row = FindGetter(msg))
        return Answer(row->master->GetSettings());
    if (const SettingsRow* row = FindSetter(msg)) {
        result = CopyAndSave(*row, wParam);
        switch (msg) {
        case WM_VORN_SETPALETTESETTINGS:
            // The bar gets the frame's own copy: a post outlives the sender's object.
            if (result)
                host_->PostToPaletteBar(Answer(palette_[0].GetSettings()), lParam);
            break;
        case WM_VORN_SETSONARRESOLUTIONSETTINGS:
            if (result) {
                sonarSettings_.Samples = sonarResolution_.AcrossTrackResolution;
                if (activeSonarManager_)
                    activeSonarManager_->SendMessage(WM_VORN_SETSONARSETTINGS, Answer(sonarSettings_.GetSettings()), 0);
            }
            break;
        case WM_VORN_SETAPPLICATIONSETTINGS:
            if (result)
                host_->ApplyLargeToolbarButtons(application_.LargeToolbarButtons);
            break;
        case WM_VORN_SETDATAOUTPUTSETTINGS:
            if (result)
                host_->ConnectDataOutput(surveyDataManager_, &dataOutput_);
            result = 0;
            break;
        default:
            break;
        }
    }

    switch (msg) {
    case WM_VORN_GETADVANCEDMODE:
        return advancedMode_ ? 1 : 0;
    case WM_VORN_GETSONARMANAGERS:
        return Answer(&sonarManagers_);
    case WM_VORN_SETSONARMANAGERS:
        if (!wParam)
            return 0;
        return host_->SetSonarManagers(Ptr<CSonarManagerSettings>(wParam));
    case WM_VORN_GETDATAMANAGER:
        return Answer(surveyDataManager_);
    case WM_VORN_SHOWSETTINGSPAGE:
        return ShowSettingsPage(wParam, lParam);
    case WM_VORN_GETNMEAMANAGER:
        return Answer(nmeaManager_);
    case WM_VORN_GETFILEPREFIX:
        return Answer(&filePrefix_);
    case WM_VORN_GETFILENOTE:
        return Answer(&fileNote_);
    case WM_VORN_GETSURVEY:
        return Answer(survey_);
    case WM_VORN_SUBSCRIBE:
        return subscribers_.Subscribe(Ptr<CWnd>(wParam)) ? 1 : 0;
    case WM_VORN_UNSUBSCRIBE:
        return subscribers_.Unsubscribe(Ptr<CWnd>(wParam)) ? 1 : 0;
    case WM_VORN_GETDATAFILE:
        return dataManager_ ? host_->GetReadFile(dataManager_, static_cast<int>(wParam)) : 0;
    case WM_VORN_GETMAGNETOMETERMANAGER:
        return Answer(&magManager_);
    case WM_VORN_GETGAINRAMPSETTINGS:
        return Answer(&gainRamps_);
    case WM_VORN_SETGAINRAMPSETTINGS:
        if (wParam)
            gainRamps_.CopyBins(Ptr<const CGainRampSettings>(wParam));
        result = 0;
        break;
    case WM_VORN_WHEELSPEED:
        host_->OnWheelSpeed(wParam, lParam);
        return 1;
    case WM_VORN_REFRESHELEMENTROWS: {
        LRESULT answer = 0;
        if (host_->RefreshElementRows(wParam, &answer))
            return answer;
        break;
    }
    case WM_VORN_SETADVANCEDMODE:
        // Applying the mode relays it itself.
        advancedMode_ = wParam == 1;
        host_->ApplyAdvancedMode();
        return 1;
    case WM_VORN_SETDATAMANAGER:
        dataManager_ = Ptr<CDataManager>(wParam);
        ResetPositions();
        result = 1;
        break;
    case WM_VORN_CLEARDATAMANAGER:
        return ClearDataManager(wParam, lParam);
    case WM_VORN_SELECTSONARINTERFACE:
        result = host_->SelectSonarInterface(wParam, lParam);
        break;
    case WM_VORN_NAVRECORD:
        result = 1;
        break;
    case WM_VORN_SETSURVEY:
        // A closed survey is forgotten: its object is gone.
        survey_ = Ptr<CSurvey>(wParam);
        result = 1;
        break;
    case WM_VORN_JUMPTOMARKER:
        host_->JumpToMarker(static_cast<int>(wParam));
        break;
    case WM_VORN_SAVESURVEY:
        if (dataManager_) {
            host_->SaveSurveyDocument(dataManager_);
            result = 1;
        }
        break;
    case WM_VORN_CAPTUREMARKERIMAGE:
        result = dataManager_ ? host_->CaptureMarkerImage(dataManager_, static_cast<int>(wParam)) : -1;
        break;
    case WM_VORN_STARTDATAREADER:
        if (dataManager_) {
            host_->StartReaderThread(dataManager_);
            result = 1;
        }
        break;
    case WM_VORN_RESTART:
        host_->RestartApplication();
        break;
    default:
        break;
    }

    // 6. Data manager cases, only while one is attached.
    if (dataManager_) {
        LRESULT answer = 0;
        if (AnswerDataManagerCase(msg, wParam, lParam, answer))
            return answer;
        if (msg == WM_VORN_MARKEREVENT_ADD)
            result = answer;
    }

    // 7. Relay what is above WM_USER; the rest is the frame's own.
    if (msg > WM_USER) {
        subscribers_.SendToAll(msg, wParam, lParam);
        return result;
    }
    return host_->DefaultProcessing(msg, wParam, lParam);
}
