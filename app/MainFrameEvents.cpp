// The main frame's answers to the marker and layback messages: the data manager does the
// work; the router posts the change notices.
#include "app/MainFrame.h"

#include "app/kit/MessageArgs.h"
#include "app/PlaybackCommands.h"
#include "events/LaybackEvent.h"
#include "events/Marker.h"
#include "platform/Format.h"
#include "recording/DataManager.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

// Marker and layback calls are passed to the data manager given by the caller, which may be null:
// indexes then come back as -1, counts and the next ID as 0, and the rest as false. Jumps go
// through the playback commands instead. Capturing a marker's image joins both: it moves the
// display to the marker, then saves the window into the survey's folder.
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

// False also when there are no playback commands yet, so CaptureMarkerImage gives up instead of
// capturing whatever is on display.
bool CMainFrame::JumpToMarkerPosition(int index)
{
    // Selects the marker and moves past it by its size, on the first side that shows data.
    return playbackCommands_ && playbackCommands_->JumpToMarker(index);
}

// Returns the marker's index on success and -1 on failure. The display is not moved back
// afterwards.
LRESULT CMainFrame::CaptureMarkerImage(CDataManager* dm, int index)
{
    if (!dm || !JumpToMarkerPosition(index))
        return -1;
    // Read after the jump, so this is the ping the display has moved to. It may be null, in which
    // case the toolbar keeps its time.
    CSonarElement* element = router_.GetPlaybackElement(0);
    // Sent, not posted, so it has been handled before the window is captured below.
    SendMessage(WM_VORN_CAPTUREPOSITION, MsgW<WM_VORN_CAPTUREPOSITION>(router_.GetPlaybackPosition(0)),
                MsgL<WM_VORN_CAPTUREPOSITION>(element));
    // The view timer would set the clock only after the capture.
    if (element)
        UpdateToolbarTime(*element);
    const std::string folder = dm->GetSurveyFolder();
    if (folder.empty())
        return -1;
    // The index is padded to four digits, so marker 7 gives report/WF0007.jpg, and capturing the
    // same marker again uses the same name.
    const std::filesystem::path file =
        std::filesystem::path(folder) / "report" / platform::Format("WF%04i.jpg", index);
    return CaptureWindowToFile(file.string()) ? index : -1;
}
