#pragma once
// View 1's position commands without the window: set the position, jump to a time, Home, the
// speed buttons and the jump to a marker. Positions live in the router; every move is
// announced through the frame (1839), which relays it.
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
    bool Home();
    void FastForward();
    void Reverse();
    void Stop();
    // Selects the marker everywhere (1869), then moves past it; false for a waypoint or a
    // marker that cannot be read or has no element.
    bool JumpToMarker(int markerIndex);

private:
    CMessageRouter& m_router;
    CWnd* m_frame;
};
