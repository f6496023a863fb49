#pragma once
// Objects standing proud of the seabed, found in a stream's pings from their echo and acoustic
// shadow. Each side's samples are laid on the ground (the one echo rule from the altitude used)
// in bins a few samples wide and compared with two levels: the water's, read in the water column
// of the same ping, and the seabed's, learned along the track bin by bin (slowly, and not from
// what looks like an echo or a shadow, so that an object leaves it where the seabed puts it).
// A shadow is a run of bins near the water's level where the seabed should be, darker by half
// than the seabed that comes back behind it, with a bright echo just before it; its length and
// the range of its far end give the object's height by the height tool's rule. Runs of
// neighbouring pings that overlap on the ground are one contact, so an object of many pieces
// (a wreck, a debris field) is one. Seabed texture and brighter patches have no shadow, fish and
// the surface return no shadow on the seabed, the water column and the nadir are not looked at,
// speckle does not hold over pings, and a stone's shadow gives a height under the one asked.
#include <memory>
#include <vector>

class CSonarRecord;

struct CContactParams {
    // The least height (m) of a contact reported.
    double leastHeight = 0.5;
    bool operator==(const CContactParams&) const = default;
    // Values out of their ranges brought into them.
    CContactParams Checked() const;
};

// One ping as the detector takes it.
struct CContactPing {
    int element = 0;           // the ping's number in the stream, as the caller counts them
    double along = 0;          // metres along the track, growing from ping to ping
    double altitude = 0;       // the altitude used (m); 0 or less: none, nothing is looked for
    const CSonarRecord* sides[2] = {nullptr, nullptr};   // port, starboard; null: none
};

struct CContact {
    int ping = 0;              // the element in the middle of it, where it is placed
    int firstPing = 0, lastPing = 0;
    bool starboard = false;
    int sample = 0;            // the sample of its centre in `ping`
    double slantRange = 0;     // m, of its centre in `ping`
    double altitude = 0;       // m, the altitude of `ping`
    // Ground ranges (m) in `ping`'s frame: the echo's near edge, the shadow's start (the
    // object's far side), the shadow's far edge, and the centre it is placed at.
    double nearGround = 0, shadowGround = 0, farGround = 0, centreGround = 0;
    double along = 0;          // m along the track of its centre
    double length = 0;         // along the track (m)
    double width = 0;          // across (m)
    double height = 0;         // from the shadow (m)
    double score = 0;          // 0 to 1
};

class CContactDetector {
public:
    explicit CContactDetector(const CContactParams& params = {});
    ~CContactDetector();
    CContactDetector(const CContactDetector&) = delete;
    CContactDetector& operator=(const CContactDetector&) = delete;

    void SetParams(const CContactParams& params) { m_params = params.Checked(); }
    const CContactParams& Params() const { return m_params; }
    // Forgets everything learned and every contact not yet closed.
    void Reset();
    // The next ping of the stream; contacts that it closes are kept for Take.
    void Add(const CContactPing& ping);
    // Closes every contact still open (the stream ended).
    void Finish();
    // The contacts closed since the last Take, in the order they closed.
    std::vector<CContact> Take();

    struct Hit;
    struct Track;
    class Side;

private:
    void Close(Track& track, bool starboard);

    CContactParams m_params;
    std::unique_ptr<Side> m_sides[2];
    std::vector<CContact> m_closed;
};
