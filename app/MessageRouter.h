#pragma once
// The main frame's message router: it answers the getters from the frame's master copies
// and members, copies and saves the settings groups on their setters, performs the frame's
// own actions and relays everything else numbered above WM_USER to the subscribed windows.
// The frame's window procedure hands every message to CMessageRouter::WindowProc; what the
// router cannot do itself (windows, the data manager's work) it asks of its CRouterHost.
#include "app/kit/Messages.h"
#include "app/SubscriberList.h"
#include "data/ReferenceTime.h"
#include "settings/GainRampSettings.h"
#include "settings/SettingsReg.h"
#include "settings/SonarCaps.h"
#include "settings/SonarManagerSettings.h"

#include <string>
#include <vector>

class CAlarmsPage;
class CDataManager;
class CLaybackEvent;
class CMagInputManager;
class CNMEAManager;
class CSettingsPage;
class CSonarElement;
class CSurvey;
class ISettingsSheet;
struct TMarker;
struct TSurveyLines;

// The frame's side of the router: its windows and its data manager. Each default does
// nothing and answers what "nothing done" means for its message.
class CRouterHost {
public:
    virtual ~CRouterHost() = default;

    // Messages numbered WM_USER and below (the frame's own message handling).
    virtual LRESULT DefaultProcessing(UINT /*msg*/, WPARAM /*wParam*/, LPARAM /*lParam*/) { return 0; }

    // Frame actions.
    virtual void ApplyAdvancedMode() {}
    virtual LRESULT SelectSonarInterface(WPARAM /*index*/, LPARAM /*start*/) { return 0; }
    virtual LRESULT SetSonarManagers(CSonarManagerSettings* /*table*/) { return 0; }
    // 0 when the settings window exists with its window created, -1 otherwise.
    virtual int CreateSettingsWindow() { return -1; }
    virtual void RestartApplication() {}
    virtual void JumpToMarker(int /*index*/) {}
    // The index of the marker whose image was captured, -1 when none was.
    virtual LRESULT CaptureMarkerImage(CDataManager* /*dm*/, int /*index*/) { return -1; }
    virtual void OnWheelSpeed(WPARAM /*wParam*/, LPARAM /*lParam*/) {}
    virtual void ApplyLargeToolbarButtons(bool /*large*/) {}
    // Posts 1825 to the palette colour bar of view 1's waterfall toolbar.
    virtual void PostToPaletteBar(WPARAM /*wParam*/, LPARAM /*lParam*/) {}
    virtual void SetToolbarElapsedTime(double /*seconds*/, bool /*live*/) {}
    // 1895: false when there is no main waterfall view; otherwise its answer in result.
    virtual bool RefreshElementRows(WPARAM /*index*/, LRESULT* /*result*/) { return false; }

    // The survey lines: a survey opened (null: closed), so its lines are read; a copy of the
    // lines in force (false without a survey that keeps them); a change kept and relayed to
    // the subscribers (false, why telling the reason, when refused).
    virtual void SurveyLinesFollow(const CSurvey* /*survey*/) {}
    virtual bool GetSurveyLines(TSurveyLines* /*out*/) { return false; }
    virtual bool SetSurveyLines(const TSurveyLines* /*lines*/, std::string* why)
    {
        if (why)
            *why = "Survey lines are not kept here.";
        return false;
    }

    // The data manager's operations.
    virtual void CloseDataManager(CDataManager* /*dm*/) {}
    virtual void ConnectDataOutput(CDataManager* /*dm*/, CDataOutputSettings* /*settings*/) {}
    virtual void SaveSurveyDocument(CDataManager* /*dm*/) {}
    virtual void StartReaderThread(CDataManager* /*dm*/) {}
    virtual LRESULT GetReadFile(CDataManager* /*dm*/, int /*fileNumber*/) { return 0; }
    virtual int GetSDSHeader(CDataManager* /*dm*/, int /*position*/, void* /*header*/) { return 0; }
    virtual int GetSDSData(CDataManager* /*dm*/, int /*position*/, void* /*buffer*/, int /*size*/) { return 0; }
    virtual int AddMarker(CDataManager* /*dm*/, TMarker* /*marker*/) { return -1; }
    virtual bool GetMarker(CDataManager* /*dm*/, int /*index*/, TMarker* /*marker*/) { return false; }
    virtual bool SetMarker(CDataManager* /*dm*/, int /*index*/, TMarker* /*marker*/) { return false; }
    virtual bool DeleteMarker(CDataManager* /*dm*/, int /*index*/) { return false; }
    virtual int GetMarkerCount(CDataManager* /*dm*/) { return 0; }
    virtual int GetNextMarkerID(CDataManager* /*dm*/) { return 0; }
    virtual int AddLaybackEvent(CDataManager* /*dm*/, CLaybackEvent* /*event*/) { return -1; }
    virtual bool GetLaybackEvent(CDataManager* /*dm*/, int /*index*/, CLaybackEvent* /*event*/) { return false; }
    virtual bool GetLaybackEventAtTime(CDataManager* /*dm*/, double /*time*/, CLaybackEvent* /*event*/) { return false; }
    virtual bool SetLaybackEvent(CDataManager* /*dm*/, int /*index*/, CLaybackEvent* /*event*/) { return false; }
    virtual bool DeleteLaybackEvent(CDataManager* /*dm*/, int /*index*/) { return false; }
    virtual int GetLaybackEventCount(CDataManager* /*dm*/) { return 0; }
    virtual int GetLaybackTimeIndexCount(CDataManager* /*dm*/) { return 0; }
};

class CMessageRouter {
public:
    // frame: the window the router serves (change notices are posted to it, 1638 is sent to
    // it); host: the frame's side. Neither is owned.
    CMessageRouter(CWnd* frame, CRouterHost* host);
    CMessageRouter(const CMessageRouter&) = delete;
    CMessageRouter& operator=(const CMessageRouter&) = delete;

    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);

    CSubscriberList& Subscribers() { return subscribers_; }

    // Frame state the router answers from and changes.
    void SetClosing(bool closing) { closing_ = closing; }
    bool IsClosing() const { return closing_; }
    CDataManager* GetDataManager() const { return dataManager_; }
    void SetSurveyDataManager(CDataManager* dm) { surveyDataManager_ = dm; }
    CDataManager* GetSurveyDataManager() const { return surveyDataManager_; }
    void SetActiveSonarManager(CWnd* manager) { activeSonarManager_ = manager; }
    CWnd* GetActiveSonarManager() const { return activeSonarManager_; }
    void SetNMEAManager(CNMEAManager* manager) { nmeaManager_ = manager; }
    CNMEAManager* GetNMEAManager() const { return nmeaManager_; }
    void SetMagnetometerManager(CMagInputManager* manager) { magManager_ = manager; }
    CMagInputManager* GetMagnetometerManager() const { return magManager_; }
    void SetAdvancedMode(bool on) { advancedMode_ = on; }
    bool GetAdvancedMode() const { return advancedMode_; }

    // Display positions (view 0 and 1) and elements; -1 and null when none.
    void SetPlaybackPosition(int view, int position, CSonarElement* element);
    int GetPlaybackPosition(int view) const { return position_[view ? 1 : 0]; }
    CSonarElement* GetPlaybackElement(int view) const { return element_[view ? 1 : 0]; }
    // Clamped to -50 .. +50.
    void SetPlaybackSpeed(int speed);
    // speed += delta, clamped to -100 .. +100 (a wheel burst); 1.
    int AdjustPlaybackSpeed(int delta);
    int GetPlaybackSpeed() const { return playbackSpeed_; }
    void SetPlaybackRunning(bool running) { playbackRunning_ = running; }
    bool IsPlaybackRunning() const { return playbackRunning_; }

    // The settings window and the pages 1827 shows, by dialog id; a per-view page has one
    // object for each view. Ids outside the page table are ignored.
    void SetSettingsSheet(ISettingsSheet* sheet) { sheet_ = sheet; }
    bool SetSettingsPage(UINT dialogId, CSettingsPage* view1, CSettingsPage* view2 = nullptr);
    void SetAlarmsPage(CAlarmsPage* page) { alarmsPage_ = page; }

    // The master copies.
    CSonarSettingsReg& SonarSettings() { return sonarSettings_; }
    CZellTowedSettingsReg& ZellTowedSettings() { return zellTowedSettings_; }
    CSonarResolutionSettingsReg& SonarResolutionSettings() { return sonarResolution_; }
    CImageAdjustmentSettingsReg& ImageAdjustmentSettings(int view) { return imageAdjustment_[view ? 1 : 0]; }
    CPaletteSettingsReg& PaletteSettings(int view) { return palette_[view ? 1 : 0]; }
    CZoomSettingsReg& ZoomSettings(int view) { return zoom_[view ? 1 : 0]; }
    CWaterfallFeatureSettingsReg& WaterfallFeatureSettings(int view) { return waterfallFeatures_[view ? 1 : 0]; }
    CPlotterSettingsReg& PlotterSettings() { return plotter_; }
    CUnitSettingsReg& UnitSettings() { return units_; }
    CApplicationSettingsReg& ApplicationSettings() { return application_; }
    CMagnetometerSettingsReg& MagnetometerSettings() { return magnetometer_; }
    CDataOutputSettingsReg& DataOutputSettings() { return dataOutput_; }
    CAlarmsSettingsReg& AlarmsSettings() { return alarms_; }
    CClipSettingsReg& ClipSettings() { return clips_; }
    CAltitudeSourceSettingsReg& AltitudeSourceSettings() { return altitudeSource_; }
    CSurveyLinesSettingsReg& SurveyLinesSettings() { return surveyLines_; }
    CSonarCaps& SonarCaps() { return sonarCaps_; }
    CGainRampSettings& GainRampSettings() { return gainRamps_; }
    CSonarManagerSettings& SonarManagers() { return sonarManagers_; }
    std::string& FilePrefix() { return filePrefix_; }
    std::string& FileNote() { return fileNote_; }

private:
    // One setter and getter pair on a registry-backed master copy.
    struct SettingsRow {
        UINT setter;
        UINT getter;
        CSettings* master;
        CSettingsReg* reg;
        const CSettings* (*unpack)(WPARAM);  // the setter's group as its base
        LRESULT (*answer)(CSettings*);       // the master copy as the getter's group
    };
    template <UINT Setter, UINT Getter>
    static SettingsRow Row(CSettings* master, CSettingsReg* reg);

    // The router's phases, in the order WindowProc runs them; each answers true when the
    // message is answered with result and goes no further.
    bool AnswerPositionQuery(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool HandlePlaybackSpeed(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool HandleSettingsGroup(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool AnswerFrameQuery(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);
    bool HandleFrameAction(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    const SettingsRow* FindSetter(UINT msg) const;
    const SettingsRow* FindGetter(UINT msg) const;
    LRESULT CopyAndSave(const SettingsRow& row, WPARAM wParam);
    LRESULT ShowSettingsPage(WPARAM dialogId, LPARAM view);
    LRESULT ClearDataManager(WPARAM wParam, LPARAM lParam);
    void ResetPositions();
    void PostToSelf(UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT SendToSelf(UINT msg, WPARAM wParam, LPARAM lParam);
    // The frame's cases that answer directly; true when msg was one of them.
    bool AnswerDataManagerCase(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result);

    CWnd* frame_;
    CRouterHost* host_;
    CRouterHost defaultHost_;
    CSubscriberList subscribers_;
    CReferenceTime referenceTime_;

    bool closing_ = false;
    CDataManager* dataManager_ = nullptr;
    CDataManager* surveyDataManager_ = nullptr;
    CWnd* activeSonarManager_ = nullptr;
    CNMEAManager* nmeaManager_ = nullptr;
    CMagInputManager* magManager_ = nullptr;
    bool advancedMode_ = false;

    int position_[2] = {-1, -1};
    CSonarElement* element_[2] = {nullptr, nullptr};
    int playbackSpeed_ = 0;
    bool playbackRunning_ = true;

    ISettingsSheet* sheet_ = nullptr;
    struct PageEntry {
        UINT dialogId;
        CSettingsPage* page[2];
    };
    std::vector<PageEntry> pages_;
    CAlarmsPage* alarmsPage_ = nullptr;

    CSonarSettingsReg sonarSettings_;
    CZellTowedSettingsReg zellTowedSettings_;
    CSonarResolutionSettingsReg sonarResolution_;
    CImageAdjustmentSettingsReg imageAdjustment_[2];
    CPaletteSettingsReg palette_[2];
    CZoomSettingsReg zoom_[2];
    CWaterfallFeatureSettingsReg waterfallFeatures_[2];
    CPlotterSettingsReg plotter_;
    CUnitSettingsReg units_;
    CApplicationSettingsReg application_;
    CMagnetometerSettingsReg magnetometer_;
    CDataOutputSettingsReg dataOutput_;
    CAlarmsSettingsReg alarms_;
    CAltitudeSourceSettingsReg altitudeSource_;
    CSurveyLinesSettingsReg surveyLines_;
    CClipSettingsReg clips_;
    CSonarCaps sonarCaps_;
    CGainRampSettings gainRamps_;
    CSonarManagerSettings sonarManagers_;
    std::string filePrefix_ = "FILE";
    std::string fileNote_;

    std::vector<SettingsRow> rows_;
};
