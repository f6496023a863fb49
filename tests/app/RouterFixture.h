/*
 * Messages sent to the frame window go straight into the router's WindowProc; the router calls
 * back into the host, which logs many of the calls as text and answers with values the test sets
 * or with fixed ones. RouterRig wires these together with a subscribed recorder window, so a test
 * can send one message and then check its result, the host's log and what the subscriber received.
 * Two small templates pack pointers into message parameters, and a separate reader looks up
 * registry values in the file itself.
 */
#pragma once
// A frame endpoint that hands every message to a CMessageRouter, and a host that records
// what the router asked of the frame and of the (not yet attached) data manager.
#include "Recorder.h"
#include "app/FrameSettings.h"
#include "app/MessageRouter.h"
#include "platform/Registry.h"

#include <QSettings>
#include <QString>

#include <map>
#include <string>
#include <vector>

class CTestFrame : public CWnd {
public:
    // Must be set before the window gets a handle or a message, since WindowProc follows it
    // without a test for null.
    CMessageRouter* router = nullptr;

protected:
    LRESULT WindowProc(UINT msg, WPARAM w, LPARAM l) override { return router->WindowProc(msg, w, l); }
};

// Calls are logged as the method's name, in some cases followed by numbers, such as "JumpToMarker
// 3". Called() compares the whole string, so the wording and spacing a test looks for must match
// exactly.
class CTestHost : public CRouterHost {
public:
    std::vector<std::string> calls;
    std::vector<UINT> defaults;
    CDataManager* lastDm = nullptr;
    int addIndex = -1;
    bool setOk = false;
    bool deleteOk = false;
    bool hasWaterfallView = false;
    LRESULT waterfallAnswer = 0;
    LRESULT selectResult = 0;
    std::function<int()> createSettingsWindow;
    WPARAM paletteW = 0;
    CDataOutputSettings* dataOutput = nullptr;
    bool large = false;
    double elapsed = -1;
    bool live = false;

    LRESULT DefaultProcessing(UINT msg, WPARAM, LPARAM) override
    {
        defaults.push_back(msg);
        // A fixed value by which a test can recognise an answer that came through default
        // processing.
        return 77;
    }
    void ApplyAdvancedMode() override { calls.push_back("ApplyAdvancedMode"); }
    LRESULT SelectSonarInterface(WPARAM index, LPARAM start) override
    {
        calls.push_back("SelectSonarInterface " + std::to_string(index) + " " + std::to_string(start));
        return selectResult;
    }
    LRESULT SetSonarManagers(CSonarManagerSettings*) override
    {
        calls.push_back("SetSonarManagers");
        return 5;
    }
    int CreateSettingsWindow() override
    {
        calls.push_back("CreateSettingsWindow");
        return createSettingsWindow ? createSettingsWindow() : -1;
    }
    void RestartApplication() override { calls.push_back("RestartApplication"); }
    void JumpToMarker(int index) override { calls.push_back("JumpToMarker " + std::to_string(index)); }
    LRESULT CaptureMarkerImage(CDataManager* dm, int index) override
    {
        lastDm = dm;
        calls.push_back("CaptureMarkerImage " + std::to_string(index));
        return index;
    }
    void OnWheelSpeed(WPARAM w, LPARAM) override { calls.push_back("OnWheelSpeed " + std::to_string(w)); }
    void ApplyLargeToolbarButtons(bool l) override
    {
        calls.push_back("ApplyLargeToolbarButtons");
        large = l;
    }
    void PostToPaletteBar(WPARAM w, LPARAM) override
    {
        calls.push_back("PostToPaletteBar");
        paletteW = w;
    }
    void SetToolbarElapsedTime(double seconds, bool isLive) override
    {
        elapsed = seconds;
        live = isLive;
    }
    bool RefreshElementRows(WPARAM, LRESULT* result) override
    {
        // The result is written only when the method returns true, so with no waterfall view the
        // caller's value stays as it was.
        if (hasWaterfallView)
            *result = waterfallAnswer;
        return hasWaterfallView;
    }
    void CloseDataManager(CDataManager* dm) override
    {
        lastDm = dm;
        calls.push_back("CloseDataManager");
    }
    void ConnectDataOutput(CDataManager* dm, CDataOutputSettings* settings) override
    {
        lastDm = dm;
        dataOutput = settings;
        calls.push_back("ConnectDataOutput");
    }
    void SaveSurveyDocument(CDataManager* dm) override
    {
        lastDm = dm;
        calls.push_back("SaveSurveyDocument");
    }
    void StartReaderThread(CDataManager* dm) override
    {
        lastDm = dm;
        calls.push_back("StartReaderThread");
    }
    // The number asked for comes back in the answer: 3 gives 1003, which shows that it arrived
    // unchanged.
    LRESULT GetReadFile(CDataManager*, int n) override { return 1000 + n; }
    int GetSDSHeader(CDataManager*, int position, void* header) override
    {
        calls.push_back("GetSDSHeader " + std::to_string(position));
        return header ? 1 : 0;
    }
    int GetSDSData(CDataManager*, int position, void*, int size) override
    {
        calls.push_back("GetSDSData " + std::to_string(position) + " " + std::to_string(size));
        return size >= 0 ? 1 : 0;
    }
    int AddMarker(CDataManager*, TMarker*) override
    {
        calls.push_back("AddMarker");
        return addIndex;
    }
    // Only index 2 is found, and the marker passed in is left unfilled either way.
    bool GetMarker(CDataManager*, int index, TMarker*) override { return index == 2; }
    bool SetMarker(CDataManager*, int, TMarker*) override
    {
        calls.push_back("SetMarker");
        return setOk;
    }
    bool DeleteMarker(CDataManager*, int) override
    {
        calls.push_back("DeleteMarker");
        return deleteOk;
    }
    int GetMarkerCount(CDataManager*) override { return 12; }
    int GetNextMarkerID(CDataManager*) override { return 13; }
    int AddLaybackEvent(CDataManager*, CLaybackEvent*) override
    {
        calls.push_back("AddLaybackEvent");
        return addIndex;
    }
    bool GetLaybackEvent(CDataManager*, int index, CLaybackEvent*) override { return index == 1; }
    bool GetLaybackEventAtTime(CDataManager*, double time, CLaybackEvent*) override { return time >= 100.0; }
    bool SetLaybackEvent(CDataManager*, int, CLaybackEvent*) override
    {
        calls.push_back("SetLaybackEvent");
        return setOk;
    }
    bool DeleteLaybackEvent(CDataManager*, int) override
    {
        calls.push_back("DeleteLaybackEvent");
        return deleteOk;
    }
    int GetLaybackEventCount(CDataManager*) override { return 6; }
    int GetLaybackTimeIndexCount(CDataManager*) override { return 5; }

    bool Called(const std::string& what) const
    {
        for (const auto& c : calls)
            if (c == what)
                return true;
        return false;
    }
};


// A value as the registry file holds it, read by a reader of its own ("" when missing).
inline std::string RegistryFileValue(const std::string& key, const std::string& name)
{
    QSettings file(QString::fromStdString(platform::Registry::FilePath()), QSettings::IniFormat);
    QString k = QString::fromStdString(key);
    // QSettings separates groups with '/', so the key A\B with the name C is looked up as A/B/C;
    // an empty key leaves the name alone at the top level.
    k.replace('\\', '/');
    QString full = k.isEmpty() ? QString::fromStdString(name) : k + "/" + QString::fromStdString(name);
    return file.value(full).toString().toStdString();
}

// The router is given the addresses of the frame and the host, and the frame that of the router,
// so a rig has to stay where it was built: a copy would point into the original.
struct RouterRig {
    CTestFrame frame;
    CTestHost host;
    CMessageRouter router{&frame, &host};
    CRecorderWnd sub;

    RouterRig()
    {
        frame.router = &router;
        frame.CreateHandle();
        router.Subscribers().Subscribe(&sub);
        SetRegistryPaths(router);
    }
    LRESULT Send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return frame.SendMessage(msg, w, l); }
};

// The address goes in just as the argument's own type has it, without conversion to a base class.
// When a base does not lie at the start of the object, cast to that base first.
template <class T>
WPARAM W(T* p)
{
    return reinterpret_cast<WPARAM>(p);
}

template <class T>
LPARAM L(T* p)
{
    return reinterpret_cast<LPARAM>(p);
}
