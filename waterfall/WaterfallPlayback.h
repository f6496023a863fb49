#pragma once
// Waterfall View 2's own playback clock without the window: the display position and its
// element, the speed (elements per 99 ms step, -50..50; a wheel burst reaches -100..100) and
// the wheel burst that decays towards 0 in steps of 10 every 250 ms before the speed of
// before returns. Also the marker jump: the marker's ping plus the pings its size spans.
#include <string>

class CDataManager;
class CSonarElement;
class TMarker;

class CWaterfallPlayback {
public:
    static constexpr int kMaxSpeed = 50;
    static constexpr int kMaxWheelSpeed = 100;

    void SetDataManager(CDataManager* dm);
    CDataManager* GetDataManager() const { return m_dm; }

    void SetPlaybackSpeed(int speed);
    void AddPlaybackSpeed(int delta);
    int GetPlaybackSpeed() const { return m_speed; }

    void EnableStepping(bool on) { m_stepping = on; }
    bool IsSteppingEnabled() const { return m_stepping; }

    // A wheel message's delta (120 a notch): the burst starts or grows; the caller then
    // starts the 250 ms decay timer.
    void OnWheel(int delta);
    // One decay step; true when the burst is over (the caller ends the timer).
    bool OnDecay();
    bool IsWheelActive() const { return m_wheelActive; }
    int GetSpeedBeforeWheel() const { return m_speedBeforeWheel; }

    // Clamped to the element list; false without data or element.
    bool SetPlaybackPosition(int index);
    bool StepPlayback(int step);
    // The display position as shown (following View 1 while synced).
    void Follow(int position, const CSonarElement* element);
    int GetPosition() const { return m_position; }
    const CSonarElement* GetElement() const { return m_element; }
    void ResetPosition();

    // Where a marker jump lands; -1 for none (no marker or data, a waypoint, no element).
    int MarkerTarget(const TMarker* marker, int viewChannels) const;
    // The same for either view: the marker's ping plus the pings its height (or width) spans at
    // the along-track spacing of the channel the view shows on its port side, or else on its
    // starboard side; the marker's own ping when neither side shows a valid channel.
    static int MarkerTarget(CDataManager* dm, const TMarker* marker, bool firstView, int viewChannels);
    // Pings a marker of that distance spans at that spacing; 0 when either has no meaning.
    static int JumpOffset(double distance, double spacing);

    // Whether either view shows the ping live: within 1 s of the newest ping and, while
    // recording, recorded in the session being recorded. After Continue Survey the newest ping
    // is the previous session's until the new session's first one comes.
    static bool IsLive(CDataManager* dm, const CSonarElement& ping);

    // "Synced", "%iX REVERSE", "STOPPED" or "%iX FORWARD".
    static std::string SpeedText(bool synced, int speed);

private:
    CDataManager* m_dm = nullptr;
    int m_speed = 0;
    bool m_stepping = true;
    bool m_wheelActive = false;
    int m_speedBeforeWheel = 0;
    int m_position = -1;
    const CSonarElement* m_element = nullptr;
};
