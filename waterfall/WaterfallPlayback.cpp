/*
 * Holds the playback position and speed, and works out which ping a marker leads to and whether a
 * ping is live. The position and its element change together, by lookup in the data manager or as
 * given to Follow. The wheel borrows the speed: OnWheel saves it once, and repeated OnDecay calls
 * run the wheel's speed down and then put the saved one back.
 */
#include "waterfall/WaterfallPlayback.h"

#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "events/Marker.h"
#include "platform/Format.h"
#include "recording/DataManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

void CWaterfallPlayback::SetDataManager(CDataManager* dm)
{
    m_dm = dm;
    ResetPosition();
}

void CWaterfallPlayback::ResetPosition()
{
    m_position = -1;
    m_element = nullptr;
}

void CWaterfallPlayback::SetPlaybackSpeed(int speed)
{
    m_speed = std::clamp(speed, -kMaxSpeed, kMaxSpeed);
}

void CWaterfallPlayback::AddPlaybackSpeed(int delta)
{
    m_speed = std::clamp(m_speed + delta, -kMaxWheelSpeed, kMaxWheelSpeed);
}

void CWaterfallPlayback::OnWheel(int delta)
{
    // Only the first turn saves the speed; later ones would save a speed the wheel itself had set.
    if (!m_wheelActive)
        m_speedBeforeWheel = m_speed;
    m_wheelActive = true;
    const int notches = std::abs(delta) / 120;
    AddPlaybackSpeed(delta < 0 ? -10 * notches : 10 * notches);
}

// Moves the speed 10 towards zero and ends once it reaches or crosses it: 25, 15, 5, then -5 is
// replaced by the saved speed and true is returned.
bool CWaterfallPlayback::OnDecay()
{
    bool over;
    if (m_speed <= 0) {
        SetPlaybackSpeed(m_speed + 10);
        over = m_speed >= 0;
    } else {
        SetPlaybackSpeed(m_speed - 10);
        over = m_speed <= 0;
    }
    if (over) {
        SetPlaybackSpeed(m_speedBeforeWheel);
        m_wheelActive = false;
    }
    return over;
}

bool CWaterfallPlayback::SetPlaybackPosition(int index)
{
    if (!m_dm)
        return false;
    // An empty record has count 0, which makes the index -1 and fails the test below.
    index = std::min(std::max(index, 0), m_dm->GetSonarElementCount() - 1);
    if (index < 0)
        return false;
    const CSonarElement* element = m_dm->GetSonarElement(index);
    if (!element)
        return false;
    // Stored only after the lookup succeeded, so a failed move keeps the old position.
    m_position = index;
    m_element = element;
    return true;
}

bool CWaterfallPlayback::StepPlayback(int step)
{
    if (!m_dm || m_dm->GetSonarElementCount() <= 0)
        return false;
    // Playback that is not stepping counts as success, with the position unchanged.
    if (!m_stepping)
        return true;
    return SetPlaybackPosition(m_position + step);
}

void CWaterfallPlayback::Follow(int position, const CSonarElement* element)
{
    m_position = position;
    m_element = element;
}

int CWaterfallPlayback::JumpOffset(double distance, double spacing)
{
    // The negated comparisons also reject NaN. A distance of 10 at spacing 0.3 gives 33.3, cut to
    // 33 pings.
    if (!(spacing > 0.0) || !std::isfinite(spacing) || !(distance >= 0.0) || distance >= NO_VALUE ||
        !std::isfinite(distance))
        return 0;
    const double pings = distance / spacing;
    // Checked before the cast, as converting a double beyond int's range is undefined.
    if (pings >= 1e9)
        return 0;
    return static_cast<int>(pings);
}

int CWaterfallPlayback::MarkerTarget(const TMarker* marker, int viewChannels) const
{
    return MarkerTarget(m_dm, marker, false, viewChannels);
}

// Returns -1 for no target; test for it first, because SetPlaybackPosition would turn -1 into ping
// 0.
int CWaterfallPlayback::MarkerTarget(CDataManager* dm, const TMarker* marker, bool firstView, int viewChannels)
{
    if (!marker || !dm || marker->IsWaypoint())
        return -1;
    int index = marker->SonarElementIndex;
    if (index < 0)
        index = dm->FindSonarElementIndex(marker->Time);
    const CSonarElement* element = dm->GetSonarElement(index);
    if (!element)
        return -1;
    auto valid = [element](int slot) { return slot >= 0 && element->channels[slot].valid; };
    const int portSlot = SelectDisplayChannel(firstView, true, viewChannels, element);
    const int stbdSlot = SelectDisplayChannel(firstView, false, viewChannels, element);
    const int slot = valid(portSlot) ? portSlot : (valid(stbdSlot) ? stbdSlot : -1);
    if (slot < 0)
        return index;
    // With Height 0, Width 20 and spacing 0.5 the target lies 40 pings after the marker's own.
    const double distance = marker->Height < 1.0 ? marker->Width : marker->Height;
    return index + JumpOffset(distance, element->alongTrackSpacing[slot]);
}

bool CWaterfallPlayback::IsLive(CDataManager* dm, const CSonarElement& ping)
{
    // Written as a negated test so that a NaN time counts as not live.
    if (!dm || !(std::fabs(dm->GetLastSonarElementTime() - ping.pingTime) < 1.0))
        return false;
    if (!dm->IsRecording())
        return true;
    SDSIndexEntry entry;
    if (!dm->CopyHeaderIndexEntry(ping.pingRecordIndex, &entry))
        return false;
    // The file being written is the session's; an older one is the session's only when no
    // file after it begins another (a new file every hour does not).
    return !dm->SessionStartsAfter(entry.fileIndex);
}

std::string CWaterfallPlayback::SpeedText(bool synced, int speed)
{
    if (synced)
        return "Synced";
    if (speed < 0)
        return platform::Format("%iX REVERSE", -speed);
    if (speed == 0)
        return "STOPPED";
    return platform::Format("%iX FORWARD", speed);
}
