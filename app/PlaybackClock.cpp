/*
 * Advances playback and lets the mouse wheel change its speed for a short while. StepPlayback
 * reads the position from the router, stores the new one there and then announces it to the frame.
 * OnWheelSpeed remembers the speed in force before a burst, and OnRampTimer steps back towards it
 * until it is restored.
 */
#include "app/PlaybackClock.h"

#include "app/kit/MessageArgs.h"
#include "app/MessageRouter.h"
#include "recording/DataManager.h"
#include "res/Resource.h"

#include <cstdint>

CPlaybackClock::CPlaybackClock(CMessageRouter& router, CWnd* frame) : router_(router), frame_(frame) {}

bool CPlaybackClock::StepPlayback(int step)
{
    CDataManager* dm = router_.GetDataManager();
    if (!dm)
        return false;
    const int count = dm->GetSonarElementCount();
    if (count < 1)
        return false;
    if (!router_.IsPlaybackRunning())
        return true;

    // In 64 bits: a position near the end plus a large step must not wrap.
    std::int64_t index = static_cast<std::int64_t>(router_.GetPlaybackPosition(0)) + step;
    if (index < 0)
        index = 0;
    if (index >= count)
        index = count - 1;
    // The position is stored before the message goes out, so a receiver that asks the router finds
    // the new one. A null element is stored too, but not announced.
    CSonarElement* element = dm->GetSonarElement(static_cast<int>(index));
    router_.SetPlaybackPosition(0, static_cast<int>(index), element);
    if (!element)
        return false;
    frame_->SendMessage(WM_VORN_PLAYBACKPOSITION, MsgW<WM_VORN_PLAYBACKPOSITION>(index),
                        MsgL<WM_VORN_PLAYBACKPOSITION>(element));
    return true;
}

void CPlaybackClock::OnWheelSpeed(WPARAM wParam, LPARAM)
{
    const int delta = GET_WHEEL_DELTA_WPARAM(wParam);
    // Saved on the first notch only; a later notch would save the already changed speed.
    if (!rampActive_)
        speedBeforeWheel_ = router_.GetPlaybackSpeed();
    rampActive_ = true;
    frame_->SetTimer(ID_TIMER_WHEEL_RAMP, 250);
    // Whole notches only; C++ division truncates toward zero for either sign.
    router_.AdjustPlaybackSpeed((delta / 120) * 10);
}

void CPlaybackClock::OnRampTimer()
{
    const int speed = router_.GetPlaybackSpeed();
    bool done;
    if (speed <= 0) {
        router_.SetPlaybackSpeed(speed + 10);
        done = router_.GetPlaybackSpeed() >= speedBeforeWheel_;
    } else {
        router_.SetPlaybackSpeed(speed - 10);
        done = speedBeforeWheel_ >= router_.GetPlaybackSpeed();
    }
    // Steps of 10 can overshoot, so the saved speed is set exactly: from 25 with 20 saved, the
    // step gives 15, then 20.
    if (done) {
        frame_->KillTimer(ID_TIMER_WHEEL_RAMP);
        router_.SetPlaybackSpeed(speedBeforeWheel_);
        rampActive_ = false;
    }
}
