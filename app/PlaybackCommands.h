#pragma once
// View 1's position commands without the window: set the position, jump to a time, Home, the
// speed buttons and the jump to a marker. Positions live in the router; every move is
// announced through the frame (1839), which relays it.
#include <string>

class CDataManager;
class CMessageRouter;
class CSonarElement;
class CWnd;

class CPlaybackCommands {
public:
    CPlaybackCommands(CMessageRouter& router, CWnd* frame) : m_router(router), m_frame(frame) {}

    // Clamped to the element list; false without data or element.
    bool SetPlaybackPosition(int index);
    // time on the survey's time line; the element at or before it, the first one before it.
    bool JumpToTime(double time);
    // seconds after the first SYNC, as the Jump to Time dialog gives them.
    bool JumpToElapsed(double seconds);
    // The newest ping. While the data is still being indexed the newest ping is not known yet:
    // the view then holds with nothing on display, the status line says how far the reading
    // is, and the view goes to the newest ping once the index has caught up.
    bool Home();
    // True while Home waits for the index; the view clock does not step meanwhile.
    bool IsWaitingForIndex();
    // Each tick of the view clock: finishes a waiting Home once the index has caught up.
    void OnViewTick();
    void FastForward();
    void Reverse();
    void Stop();
    // Selects the marker everywhere (1869), then moves past it; false for a waypoint or a
    // marker that cannot be read or has no element.
    bool JumpToMarker(int markerIndex);

private:
    void ShowStatus(const std::string& text);
    void StopWaiting();

    CMessageRouter& m_router;
    CWnd* m_frame;
    // The source a waiting Home belongs to: another one, or the same after a close, ends it.
    CDataManager* m_waitingFor = nullptr;
    unsigned m_waitingCloseCount = 0;
};
