#pragma once
// Which of a run's fixes a vessel could have made. A receiver scatters its fixes about the
// track (a few metres, whatever its rate) and may lie for a while: settling far off after it
// starts, or jumping for a stretch and coming back. Each fix is judged against the run as a
// whole, not against the first fix kept: the fixes that follow one another within a vessel's
// speed and the receiver's scatter hang together, and the body of them that spans the most of
// the run is the track; the rest is left out, in stretches, and the pings in them are counted.
// A logger that sends the last fix again on every ping, and a receiver that repeats its fix
// through a dropout, add no fix: a repeat is the fix it repeats, at that fix's time.
#include <cmath>
#include <string>
#include <vector>

struct PlausibleFix {
    double time = 0;   // seconds: the record's (a logger stamps a repeated fix with its ping's)
    double latitude = 0, longitude = 0;
    // The time the receiver made the fix, where the format tells it (a fix-time field, a
    // navigation packet's own time); no number: the record's time, or for a repeat the time
    // of the record it repeats.
    double fixTime = NAN;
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

// Fixes that step at once and stay there: a change of positioning source or of datum. Both
// sides are kept, each a run of its own.
struct PositionStep {
    double time = 0;     // the first fix after the step
    double metres = 0;   // from the last fix before it
};

// A fix repeated for longer than the receiver takes to make one. Pings in it lie between the
// fix and the next one; with no next one the fix is stale and they stay on it.
struct FixStall {
    double start = 0;     // the fix repeated
    double end = 0;       // the next fix; the last repeat for a stale fix
    double metres = NAN;  // to the next fix; no number for a stale fix
    double ping = NAN;    // the time of the ping that looked it up, if one did
    bool Stale() const { return !std::isfinite(metres); }
};

// What a run's fixes tell of its track, record by record.
struct FixJudgement {
    std::vector<bool> kept;
    std::vector<LeftOutStretch> leftOut;   // in time order
    std::vector<PositionStep> steps;
    std::vector<FixStall> stalls;
};

class CPlausibleFixes {
public:
    // Metres a second no towed survey reaches.
    static constexpr double kMostSpeed = 20.0;
    // Seconds fixes that agree must span to be a run of their own beside another; shorter, they
    // are a receiver settling or a stretch off. No rule gives the figure: a receiver may settle
    // far off for two minutes after it starts, so a run is longer than that, at either end.
    static constexpr double kLeastRun = 120.0;

    // The fixes of one run, in time order: whether each is kept. leftOut (optional) receives
    // the stretches left out, in order. A fix with a coordinate that is no number is left out.
    static std::vector<bool> Judge(const std::vector<PlausibleFix>& run, std::vector<LeftOutStretch>* leftOut = nullptr);
    // The same with the steps that stay and the stalls.
    static FixJudgement JudgeRun(const std::vector<PlausibleFix>& run);
    // The scatter of a run's fixes about their track: metres, one axis, one standard deviation.
    static double Scatter(const std::vector<PlausibleFix>& run);
    // The same for each record of a run in time order, of the fixes within `seconds` of its
    // time: a run judged as it grows and the whole run smooth a fix alike where both hold them.
    static std::vector<double> LocalScatter(const std::vector<PlausibleFix>& run, double seconds);
    // For each record the one whose fix it is: itself for a new fix, the first of a repeated
    // position for a repeat; -1 for a record with a coordinate that is no number.
    static std::vector<long> Origins(const std::vector<PlausibleFix>& run);
    // The time the fix of a record (not a repeat) was made.
    static double FixTime(const PlausibleFix& fix) { return std::isfinite(fix.fixTime) ? fix.fixTime : fix.time; }

    // The longest a smoothing window grows (seconds), however much the fixes scatter.
    static constexpr double kLongestWindow = 60.0;
    // Seconds of fixes a line is fitted through so that the speed it makes good errs by no more
    // than a few centimetres a second (a degree or two of course at a towing speed) for the
    // scatter at the rate; 0 without scatter.
    static double SmoothingWindow(double scatter, double fixesPerSecond);
    // The used fixes of a run (in time order) each moved onto the track the used fixes about
    // it make good over the smoothing window (a line; a curve where the course turns), with
    // the speed it makes good; a fix not used gets no numbers. A fix sent again counts once,
    // at its fix time; the repeat is put where the track has got to since, but no further
    // than the receiver's interval: a repeat is no news of where the vessel went. False, and
    // nothing smoothed, when the fixes scatter too little for a window of three fixes: a
    // clean track stays where its fixes put it.
    static bool Smooth(const std::vector<PlausibleFix>& run, const std::vector<bool>& used,
                       std::vector<SmoothedFix>* smoothed);
};

// "1 ping", "3 pings": a count and its noun, one or many.
std::string CountOf(int count, const char* one, const char* many);
// A time of day, "10:02:30", of seconds (since midnight or 1970).
std::string TimeOfDayText(double seconds);
// "The positions step 300 m at 10:02:30 and stay: check the positioning source."
std::string StepNote(const PositionStep& step);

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
    // "The positions of 300 pings over 30 s were left out: ..."; each stretch told once with
    // its time, pings, seconds and distance; empty for none.
    std::string Note() const;

private:
    struct Met {
        LeftOutStretch stretch;
        int pings = 0;
        double first = HUGE_VAL, last = -HUGE_VAL;   // ping times
    };
    static double SecondsOf(const Met& m);
    std::vector<Met> m_stretches;
    int m_pings = 0;
    double m_nearest = 0, m_furthest = 0;
};

// The pings placed on a fix repeated for long: between it and the next, or on a stale fix.
class CFixStalls {
public:
    // One ping more, in stall (at stall.ping).
    void Add(const FixStall& stall);
    int Pings() const;
    int Stalls() const { return static_cast<int>(m_stalls.size()); }
    // One sentence a stall, in order; empty for none.
    std::string Note() const;

private:
    struct Met {
        FixStall stall;
        int pings = 0;
    };
    std::vector<Met> m_stalls;
};
