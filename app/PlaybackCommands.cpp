/*
 * Turns operator commands into positions and speeds held by the router. The jumps and Home all end
 * in SetPlaybackPosition, which clamps the index, stores it and announces it to the frame. When
 * Home comes before the reader has caught up, it only records what it waits for; OnViewTick then
 * has to be called repeatedly to show progress and finish the move. Any position set in between
 * cancels the wait.
 */
#include "app/PlaybackCommands.h"

#include "app/kit/MessageArgs.h"
#include "app/MessageRouter.h"
#include "app/kit/Messages.h"
#include "data/SonarElement.h"
#include "events/Marker.h"
#include "platform/Format.h"
#include "recording/DataManager.h"
#include "waterfall/WaterfallPlayback.h"

#include <algorithm>
#include <cmath>

bool CPlaybackCommands::SetPlaybackPosition(int index)
{
    // A position chosen by the operator ends a Home that waits.
    StopWaiting();
    CDataManager* dm = m_router.GetDataManager();
    if (!dm)
        return false;
    const int count = dm->GetSonarElementCount();
    // With no elements the index becomes -1, because std::clamp needs an upper bound that is not
    // below the lower one. With 10 elements, 25 becomes 9.
    index = count > 0 ? std::clamp(index, 0, count - 1) : -1;
    CSonarElement* element = index >= 0 ? dm->GetSonarElement(index) : nullptr;
    // The router is updated even without an element, so on failure it holds the new index with a
    // null element.
    m_router.SetPlaybackPosition(0, index, element);
    if (!element)
        return false;
    if (m_frame)
        m_frame->SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(index),
                             MsgL<WM_VORN_PLAYBACKPOSITION>(element));
    return true;
}

bool CPlaybackCommands::JumpToTime(double time)
{
    CDataManager* dm = m_router.GetDataManager();
    if (!dm || !std::isfinite(time))
        return false;
    int index = dm->FindSonarElementIndex(time);
    // Outside the pings: the nearer end.
    if (index < 0 && dm->GetSonarElementCount() > 0) {
        const CSonarElement* first = dm->GetSonarElement(0);
        // With pings from 100 to 200, time 50 gives index 0 and time 250 the last index.
        index = first && time < first->pingTime ? 0 : dm->GetSonarElementCount() - 1;
    }
    return SetPlaybackPosition(index);
}

bool CPlaybackCommands::JumpToElapsed(double seconds)
{
    CDataManager* dm = m_router.GetDataManager();
    return dm && JumpToTime(dm->GetFirstSyncTime() + seconds);
}

bool CPlaybackCommands::Home()
{
    CDataManager* dm = m_router.GetDataManager();
    if (!dm)
        return false;
    if (dm->IsReaderCaughtUp())
        return SetPlaybackPosition(dm->GetSonarElementCount() - 1);
    // An old ping must not be shown as if it were live.
    m_waitingFor = dm;
    // The close count tells a source that was closed and reused apart from the one Home was asked
    // for, although the pointer is the same.
    m_waitingCloseCount = dm->GetCloseCount();
    m_router.SetPlaybackPosition(0, -1, nullptr);
    // Called at once so that the progress text appears without waiting for the next tick.
    OnViewTick();
    return true;
}

bool CPlaybackCommands::IsWaitingForIndex()
{
    if (!m_waitingFor)
        return false;
    // The pointers are compared first: the close count is read only from a manager that the router
    // still hands out.
    if (m_router.GetDataManager() != m_waitingFor || m_waitingFor->GetCloseCount() != m_waitingCloseCount)
        StopWaiting();
    return m_waitingFor != nullptr;
}

void CPlaybackCommands::OnViewTick()
{
    if (!IsWaitingForIndex())
        return;
    CDataManager* dm = m_waitingFor;
    if (dm->IsReaderCaughtUp()) {
        // This also ends the wait and clears the status text, through StopWaiting.
        SetPlaybackPosition(dm->GetSonarElementCount() - 1);
        return;
    }
    // Keeps the text sensible at both ends: no files reads as 1 of 1, and a read index of 3 with 3
    // files as 3 of 3.
    const int files = std::max(dm->GetFileCount(), 1);
    ShowStatus(platform::Format("Reading the survey up to its newest ping: data file %d of %d, %d pings so far...",
                                std::min(dm->GetCurrentReadFile() + 1, files), files, dm->GetSonarElementCount()));
}

void CPlaybackCommands::StopWaiting()
{
    if (!m_waitingFor)
        return;
    m_waitingFor = nullptr;
    ShowStatus(std::string());
}

void CPlaybackCommands::ShowStatus(const std::string& text)
{
    if (m_frame)
        m_frame->SendMessage(WM_SETMESSAGESTRING, 0, MsgL<WM_SETMESSAGESTRING>(text.c_str()));
}

void CPlaybackCommands::FastForward()
{
    m_router.SetPlaybackSpeed(m_router.GetPlaybackSpeed() + 1);
}

void CPlaybackCommands::Reverse()
{
    m_router.SetPlaybackSpeed(m_router.GetPlaybackSpeed() - 1);
}

void CPlaybackCommands::Stop()
{
    m_router.SetPlaybackSpeed(0);
}

bool CPlaybackCommands::JumpToMarker(int markerIndex)
{
    CDataManager* dm = m_router.GetDataManager();
    if (!dm || !m_frame)
        return false;
    TMarker marker;
    if (m_frame->SendMessage(WM_VORN_MARKEREVENT_GET, MsgW<WM_VORN_MARKEREVENT_GET>(markerIndex),
                             MsgL<WM_VORN_MARKEREVENT_GET>(&marker)) != 1)
        return false;
    m_frame->SendMessage(WM_VORN_MARKERSELECTED, MsgW<WM_VORN_MARKERSELECTED>(markerIndex), 0);
    // The selection has already been announced here, so it stands even when no target is found and
    // the position does not move.
    const int target = CWaterfallPlayback::MarkerTarget(dm, &marker, true,
                                                        m_router.WaterfallFeatureSettings(0).ViewChannels);
    return target >= 0 && SetPlaybackPosition(target);
}
