// The main frame's answers to the marker and layback messages: the data manager does the
// work; the router posts the change notices.
#include "app/MainFrame.h"

#include "app/Messages.h"
#include "events/LaybackEvent.h"
#include "events/Marker.h"
#include "platform/Format.h"
#include "recording/DataManager.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

int CMainFrame::AddMarker(CDataManager* dm, TMarker* marker)
{
    return dm ? dm->AddMarker(marker) : -1;
}

bool CMainFrame::GetMarker(CDataManager* dm, int index, TMarker* marker)
{
    return dm && dm->GetMarker(index, marker);
}

bool CMainFrame::SetMarker(CDataManager* dm, int index, TMarker* marker)
{
    return dm && dm->SetMarker(index, marker);
}

bool CMainFrame::DeleteMarker(CDataManager* dm, int index)
{
    return dm && dm->DeleteMarker(index);
}

int CMainFrame::GetMarkerCount(CDataManager* dm)
{
    return dm ? dm->GetMarkerCount() : 0;
}

int CMainFrame::GetNextMarkerID(CDataManager* dm)
{
    return dm ? dm->GetNextMarkerID() : 0;
}

int CMainFrame::AddLaybackEvent(CDataManager* dm, CLaybackEvent* event)
{
    return dm ? dm->AddLaybackEvent(event) : -1;
}

bool CMainFrame::GetLaybackEvent(CDataManager* dm, int index, CLaybackEvent* event)
{
    return dm && dm->GetLaybackEvent(index, event);
}

bool CMainFrame::GetLaybackEventAtTime(CDataManager* dm, double time, CLaybackEvent* event)
{
    return dm && dm->GetLaybackEventAtTime(time, event);
}

bool CMainFrame::SetLaybackEvent(CDataManager* dm, int index, CLaybackEvent* event)
{
    return dm && dm->SetLaybackEvent(index, event);
}

bool CMainFrame::DeleteLaybackEvent(CDataManager* dm, int index)
{
    return dm && dm->DeleteLaybackEvent(index);
}

int CMainFrame::GetLaybackEventCount(CDataManager* dm)
{
    return dm ? dm->GetLaybackEventCount() : 0;
}

int CMainFrame::GetLaybackTimeIndexCount(CDataManager* dm)
{
    return dm ? dm->GetLaybackTimeIndexCount() : 0;
}

void CMainFrame::JumpToMarker(int index)
{
    JumpToMarkerPosition(index);
}

bool CMainFrame::JumpToMarkerPosition(int index)
{
    CDataManager* dm = router_.GetDataManager();
    TMarker marker;
    if (!dm || !dm->GetMarker(index, &marker))
        return false;
    SendMessage(WM_VORN_MARKERSELECTED, static_cast<WPARAM>(index), 0);
    if (marker.IsWaypoint())
        return false;

    const int elementIndex =
        marker.SonarElementIndex >= 0 ? marker.SonarElementIndex : dm->FindSonarElementIndex(marker.Time);
    const CSonarElement* element = dm->GetSonarElement(elementIndex);
    if (!element)
        return false;

    // The view is moved past the marker by its size so that the whole target is on screen.
    double distance = IsValue(marker.Height) ? marker.Height : 0.0;
    if (distance < 1.0)
        distance = IsValue(marker.Width) ? marker.Width : 0.0;
    const int channels = router_.WaterfallFeatureSettings(0).ViewChannels;
    int slot = SelectDisplayChannel(true, true, channels, element);
    if (slot < 0 || !element->IsChannelRangeValid(slot))
        slot = SelectDisplayChannel(true, false, channels, element);
    const double spacing = slot >= 0 && slot < SONAR_SLOT_COUNT ? element->alongTrackSpacing[slot] : 0.0;
    const double steps = spacing > 0 ? distance / spacing : 0.0;
    const int offset = std::isfinite(steps) && std::fabs(steps) < 1e9 ? static_cast<int>(steps) : 0;

    const int position = std::clamp(elementIndex + offset, 0, std::max(dm->GetSonarElementCount() - 1, 0));
    CSonarElement* shown = dm->GetSonarElement(position);
    if (!shown)
        return false;
    router_.SetPlaybackPosition(0, position, shown);
    SendMessage(WM_VORN_PLAYBACKPOSITION, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(shown));
    return true;
}

LRESULT CMainFrame::CaptureMarkerImage(CDataManager* dm, int index)
{
    if (!dm || !JumpToMarkerPosition(index))
        return -1;
    SendMessage(WM_VORN_CAPTUREPOSITION, static_cast<WPARAM>(router_.GetPlaybackPosition(0)),
                reinterpret_cast<LPARAM>(router_.GetPlaybackElement(0)));
    const std::string folder = dm->GetSurveyFolder();
    if (folder.empty())
        return -1;
    const std::filesystem::path file =
        std::filesystem::path(folder) / "report" / platform::Format("WF%04i.jpg", index);
    return CaptureWindowToFile(file.string()) ? index : -1;
}
