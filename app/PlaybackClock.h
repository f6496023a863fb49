#pragma once
// View 1's display clock: every tick of the frame's view timer moves the display position by
// the playback speed and announces it to every subscriber; a burst of wheel notches speeds
// playback up for a moment and a 250 ms ramp brings it back. Position, speed and the running
// flag live in the router, which answers them to every window.
#include "platform/Wnd.h"

class CMessageRouter;

class CPlaybackClock {
public:
    // frame: the window whose router this is; announcements are sent to it and the ramp
    // timer runs on it. Neither is owned.
    CPlaybackClock(CMessageRouter& router, CWnd* frame);

    // Moves the display position by step, clamped to the element list, and sends 1839 to the
    // frame. False without data or when the element cannot be had; true (nothing moves)
    // while the clock is paused.
    bool StepPlayback(int step);

    // The wheel message's parameters: the high 16 bits of wParam are the signed wheel delta.
    void OnWheelSpeed(WPARAM wParam, LPARAM lParam);
    // One tick of the ramp timer.
    void OnRampTimer();

    bool IsRampActive() const { return rampActive_; }
    int GetSpeedBeforeWheel() const { return speedBeforeWheel_; }

private:
    CMessageRouter& router_;
    CWnd* frame_;
    bool rampActive_ = false;
    int speedBeforeWheel_ = 0;
};
