#pragma once
// The windows around a waterfall view in the tests: a main window that answers the settings
// getters from its own copies and records every message, and a frame (a widget holding the
// view's splitter) that records what the view tells its frame.
#include "app/kit/MessageArgs.h"
#include "events/Marker.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "waterfall/WaterfallGeometry.h"
#include "settings/AltitudeSourceSettings.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/PaletteSettings.h"
#include "settings/UnitSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "settings/ZoomSettings.h"

#include <QSplitter>
#include <QWidget>

#include <vector>

namespace viewtest {

struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class CMainStub : public CWnd {
public:
    std::vector<Received> received;
    CPaletteSettings palette[2];
    CImageAdjustmentSettings adjust[2];
    CWaterfallFeatureSettings features[2];
    CZoomSettings zoom[2];
    CUnitSettings units;
    CAltitudeSourceSettings altitude;
    // The frame's data manager work: markers are stored there; picks are copied.
    CDataManager* dm = nullptr;
    std::vector<TWaterfallPick> picks;

    CMainStub()
    {
        CreateHandle();
        for (auto& a : adjust)
            a.ViewRawData = true;   // index = sample value: pixels a test can predict
        for (auto& p : palette)
            p.PaletteIndex = 0;
    }
    ~CMainStub() override { DestroyHandle(); }

    int Count(UINT msg) const
    {
        int n = 0;
        for (const auto& r : received)
            n += r.msg == msg;
        return n;
    }
    const Received* Last(UINT msg) const
    {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (it->msg == msg)
                return &*it;
        return nullptr;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        received.push_back({msg, wParam, lParam});
        auto answer = [](CSettings& s) { return reinterpret_cast<LRESULT>(s.GetSettings()); };
        switch (msg) {
        case WM_VORN_GETPALETTESETTINGS: return answer(palette[0]);
        case WM_VORN_GETPALETTESETTINGS2: return answer(palette[1]);
        case WM_VORN_GETIMAGEADJUSTMENTSETTINGS: return answer(adjust[0]);
        case WM_VORN_GETIMAGEADJUSTMENTSETTINGS2: return answer(adjust[1]);
        case WM_VORN_GETWATERFALLFEATURESETTINGS: return answer(features[0]);
        case WM_VORN_GETWATERFALLFEATURESETTINGS2: return answer(features[1]);
        case WM_VORN_GETZOOMSETTINGS: return answer(zoom[0]);
        case WM_VORN_GETZOOMSETTINGS2: return answer(zoom[1]);
        case WM_VORN_GETUNITSETTINGS: return answer(units);
        case WM_VORN_GETALTITUDESOURCESETTINGS: return answer(altitude);
        case WM_VORN_MARKEREVENT_ADD:
            return dm ? dm->AddMarker(MsgW<WM_VORN_MARKEREVENT_ADD>(wParam)) : -1;
        case WM_VORN_WATERFALLDEPTHPICKED:
            picks.push_back(*MsgW<WM_VORN_WATERFALLDEPTHPICKED>(wParam));
            return 1;
        default: return 1;
        }
    }
};

// The frame that holds a view in its splitter.
class CFrameStub : public QWidget, public CWnd {
public:
    std::vector<Received> received;
    QSplitter* splitter;

    CFrameStub()
    {
        CreateHandle();
        splitter = new QSplitter(Qt::Vertical, this);
    }
    ~CFrameStub() override { DestroyHandle(); }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        received.push_back({msg, wParam, lParam});
        return 1;
    }
};

} // namespace viewtest
