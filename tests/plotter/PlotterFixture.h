#pragma once
// The main window as the plotter meets it in its tests: it answers the settings getters from
// its own copies and keeps a marker list that the marker messages read and change as the
// main frame's store would, and it records every message.
#include "app/kit/MessageArgs.h"
#include "events/Marker.h"
#include "plan/SurveyLines.h"
#include "platform/Wnd.h"
#include "settings/AltitudeSourceSettings.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/PaletteSettings.h"
#include "settings/PlotterSettings.h"
#include "settings/UnitSettings.h"

#include <string>
#include <vector>

namespace plottertest {

struct Received {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class CMainStub : public CWnd {
public:
    std::vector<Received> received;
    std::vector<TMarker> markers;   // slot = id; id -1 for a deleted slot
    CPlotterSettings plotter;
    CUnitSettings units;
    CImageAdjustmentSettings imageAdjustment;   // the mosaic processes its pings by these
    CPaletteSettings palette;
    CAltitudeSourceSettings altitudeSource;
    int nextId = 0;
    LRESULT dataManager = 0;
    std::vector<TMarker> setRecords;
    std::string statusText;   // the last text for the status bar's message pane
    CWnd* subscriber = nullptr;   // set: takes the plotter settings set, as the frame relays them
    TSurveyLines surveyLines;     // the lines in force, as the frame answers them

    CMainStub()
    {
        CreateHandle();
        SetMainWindow(this);
    }
    ~CMainStub() override
    {
        SetMainWindow(nullptr);
        DestroyHandle();
    }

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
    // A live marker at a position.
    int AddMarker(double lat, double lon, int type)
    {
        TMarker m;
        m.id = static_cast<int>(markers.size());
        m.Type = type;
        m.Location = CLocation(lat, lon);
        m.Name = "M" + std::to_string(m.id);
        markers.push_back(m);
        return m.id;
    }

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        received.push_back({msg, wParam, lParam});
        switch (msg) {
        case WM_VORN_GETUNITSETTINGS: return reinterpret_cast<LRESULT>(&units);
        case WM_VORN_GETPLOTTERSETTINGS: return reinterpret_cast<LRESULT>(&plotter);
        case WM_VORN_GETIMAGEADJUSTMENTSETTINGS: return reinterpret_cast<LRESULT>(&imageAdjustment);
        case WM_VORN_GETPALETTESETTINGS: return reinterpret_cast<LRESULT>(&palette);
        case WM_VORN_GETALTITUDESOURCESETTINGS: return reinterpret_cast<LRESULT>(&altitudeSource);
        case WM_VORN_GETDATAMANAGER: return dataManager;
        case WM_VORN_GETSURVEYLINES:
            if (wParam)
                *MsgW<WM_VORN_GETSURVEYLINES>(wParam) = surveyLines;
            return 1;
        case WM_VORN_MARKEREVENT_GET: {
            const TMarker* m = Slot(MsgW<WM_VORN_MARKEREVENT_GET>(wParam));
            if (!m || !lParam)
                return 0;
            *MsgL<WM_VORN_MARKEREVENT_GET>(lParam) = *m;
            return 1;
        }
        case WM_VORN_SETPLOTTERSETTINGS:
            if (subscriber && wParam) {
                plotter = *MsgW<WM_VORN_SETPLOTTERSETTINGS>(wParam);
                subscriber->SendMessage(msg, wParam, lParam);
            }
            return 1;
        case WM_VORN_MARKEREVENT_NEXTID: return nextId++;
        case WM_SETMESSAGESTRING: statusText = lParam ? MsgL<WM_SETMESSAGESTRING>(lParam) : ""; return 0;
        case WM_VORN_MARKEREVENT_ADD: {
            TMarker m = *MsgW<WM_VORN_MARKEREVENT_ADD>(wParam);
            m.id = static_cast<int>(markers.size());
            markers.push_back(m);
            return m.id;
        }
        case WM_VORN_MARKEREVENT_SET: {
            const int i = MsgW<WM_VORN_MARKEREVENT_SET>(wParam);
            TMarker* m = Slot(i);
            if (!m || !lParam)
                return 0;
            setRecords.push_back(*MsgL<WM_VORN_MARKEREVENT_SET>(lParam));
            *m = setRecords.back();
            m->id = i;
            return 1;
        }
        case WM_VORN_MARKEREVENT_DELETE: {
            TMarker* m = Slot(MsgW<WM_VORN_MARKEREVENT_DELETE>(wParam));
            if (!m)
                return 0;
            m->id = -1;
            return 1;
        }
        default: return 1;
        }
    }

private:
    // The marker slot a message names; null when there is none.
    TMarker* Slot(int i)
    {
        return i >= 0 && i < static_cast<int>(markers.size()) ? &markers[static_cast<std::size_t>(i)] : nullptr;
    }
};

} // namespace plottertest
