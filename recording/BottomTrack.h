#pragma once
// The bottom track of a data manager's pings for whoever asks by element: the status bar, the
// alarms, markers, the layback, the survey report, the XTF export and the command line. It
// reads and decodes the pings it needs itself and keeps what it found, so that a ping is
// tracked once however many ask; a ping far from the last one tracked is reached through the
// few before it, so that its answer does not depend on where the asker jumped from.
#include "data/AltitudeSource.h"
#include "data/SonarRecord.h"
#include "tracking/BottomTracker.h"

#include <mutex>
#include <vector>

class CDataManager;

class CBottomTrack {
public:
    // Pings tracked before one asked out of the blue.
    static constexpr int kLeadIn = 8;

    explicit CBottomTrack(CDataManager& dm) : m_dm(dm) {}
    // The tracker's answer for element e with these values; Lost when the ping cannot be had.
    CBottomPick Pick(int element, const CBottomTrackParams& params);
    // The altitude used for element e: the one choice of data/AltitudeSource, with the tracker
    // asked only when the source may take its answer.
    CAltitudeUsed Altitude(int element, AltitudeSource source, const CBottomTrackParams& params);
    // Forgets every answer (the survey was closed).
    void Reset();

private:
    CBottomPick TrackOne(int element);

    CDataManager& m_dm;
    std::mutex m_lock;
    CBottomTrackStream m_stream;
    unsigned m_closes = 0;
    std::vector<unsigned char> m_packet[2];
    CSonarRecord m_records[2];
};
