#pragma once
// The contacts of a recording's pings, as the batch and the live search find them: each ping's
// two sides read the way the mosaic reads them (through CXTFSource), its altitude the bottom
// track's (the altimeter's where the track has none), the way along the track from the
// towfish's positions, and each contact placed on the ground by the one echo rule. A search
// goes on from where it stopped, so a live one follows the pings as they come.
#include "contacts/ContactDetector.h"
#include "tracking/BottomTracker.h"
#include "data/SonarRecord.h"

#include <functional>
#include <string>
#include <vector>

class CXTFSource;

struct TFoundContact {
    CContact contact;
    double time = 0;           // s since 1970, of its ping
    int fileIndex = -1;        // the data file that holds its ping, -1 unknown
    bool placed = false;       // a position: the towfish had one at its ping
    double latitude = 0, longitude = 0;
};

struct ContactSearchOptions {
    CContactParams params;
    CBottomTrackParams track;
};

class CContactSearch {
public:
    // Pings this far apart (m) or this long apart (s) are another run of the survey.
    static constexpr double kRunBreakMetres = 50;
    static constexpr double kRunBreakSeconds = 10;

    CContactSearch(CXTFSource& source, const ContactSearchOptions& options);

    // Looks at the pings from the next one up to (not including) end; contacts they close are
    // added to found. Progress(done, end) is asked at every ping; false stops the search there
    // (false back).
    bool Run(int end, std::vector<TFoundContact>* found, const std::function<bool(int, int)>& progress = {});
    // The pings ended: the contacts still open are closed.
    void Finish(std::vector<TFoundContact>* found);
    // The next ping to look at.
    int Next() const { return m_next; }

private:
    void Look(int element);
    void Place(std::vector<TFoundContact>* found);

    CXTFSource& m_source;
    ContactSearchOptions m_options;
    CContactDetector m_detector;
    // Closed at a break in the run, not placed yet.
    std::vector<CContact> m_pending;
    int m_next = 0;
    std::vector<unsigned char> m_packet;
    CSonarRecord m_records[2];
    // Where the last ping lay, for the way along the track.
    bool m_havePlace = false;
    double m_lastLat = 0, m_lastLon = 0, m_lastTime = 0, m_along = 0;
};

// The picture of a contact for its list and its KMZ: its pings (rows, the first at the top)
// and its side's samples from a little before its echo to a little past its shadow, grey as the
// samples' levels, written as JPEG into jpeg; false when its pings cannot be read.
bool ContactSnapshot(CXTFSource& source, const TFoundContact& found, std::vector<unsigned char>* jpeg);
