#pragma once
// Which of a run's fixes a vessel could have made. A receiver scatters its fixes about the
// track (a few metres, whatever its rate) and may lie for a while: settling far off after it
// starts, or jumping for a stretch and coming back. Each fix is judged against the run as a
// whole, not against the first fix kept: the fixes that follow one another within a vessel's
// speed and the receiver's scatter hang together, and the body of them that spans the most of
// the run is the track; the rest is left out, in stretches, and the pings in them are counted.
#include <cmath>
#include <string>
#include <vector>

struct PlausibleFix {
    double time = 0;   // seconds
    double latitude = 0, longitude = 0;
};

// A fix as the picture takes it: on the line the run's fixes about it make good.
struct SmoothedFix {
    double latitude = NAN, longitude = NAN;
    double east = NAN, north = NAN;   // metres a second made good
};

// Fixes left out one after another.
struct LeftOutStretch {
    double start = 0;   // the first fix left out
    double end = 0;     // the next fix kept; without one, a fix's interval after the last left out
    int fixes = 0;
    double metres = 0;  // from the fix kept nearest in time
    double ping = NAN;  // the time of the ping that looked it up, if one did
};

class CPlausibleFixes {
public:
    // Metres a second no towed survey reaches.
    static constexpr double kMostSpeed = 20.0;

    // The fixes of one run, in time order: whether each is kept. leftOut (optional) receives
    // the stretches left out, in order. A fix with a coordinate that is no number is left out.
    static std::vector<bool> Judge(const std::vector<PlausibleFix>& run, std::vector<LeftOutStretch>* leftOut = nullptr);
    // The scatter of a run's fixes about their track: metres, one axis, one standard deviation.
    static double Scatter(const std::vector<PlausibleFix>& run);

    // The longest a smoothing window grows (seconds), however much the fixes scatter.
    static constexpr double kLongestWindow = 60.0;
    // Seconds of fixes a line is fitted through so that the speed it makes good errs by no more
    // than a few centimetres a second (a degree or two of course at a towing speed) for the
    // scatter at the rate; 0 without scatter.
    static double SmoothingWindow(double scatter, double fixesPerSecond);
    // The used fixes of a run (in time order) each moved onto the line fitted through the used
    // fixes about it over the smoothing window, with the speed it makes good; a fix not used
    // gets no numbers. A fix sent again with a later time (both coordinates those of the last
    // new one) counts in the line once, when it was new; the repeat is put on the line at its
    // own time. False, and nothing smoothed, when the fixes scatter too little for a window of
    // three fixes: a clean track stays where its fixes put it.
    static bool Smooth(const std::vector<PlausibleFix>& run, const std::vector<bool>& used,
                       std::vector<SmoothedFix>* smoothed);
};

// The pings an export left out for their fixes, and the stretches those lie in.
class CFixesLeftOut {
public:
    // One ping more, in stretch (at stretch.ping).
    void Add(const LeftOutStretch& stretch);
    int Pings() const { return m_pings; }
    int Stretches() const { return static_cast<int>(m_stretches.size()); }
    // The time the pings left out span, each as long as the pings' interval; a stretch with
    // one ping, or pings of no time, as long as its fixes.
    double Seconds() const;
    // "The positions of 300 pings over 30 s were left out: ..."; empty for none.
    std::string Note() const;

private:
    struct Met {
        LeftOutStretch stretch;
        int pings = 0;
        double first = HUGE_VAL, last = -HUGE_VAL;   // ping times
    };
    std::vector<Met> m_stretches;
    int m_pings = 0;
    double m_nearest = 0, m_furthest = 0;
};
