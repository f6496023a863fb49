#pragma once
// The helm's figures for the active line, worked out at each navigation update: the towfish's
// and the boat's cross-track error, how far along the line the towfish is, the distance and
// time to its end at the speed made good along it, the course to steer back onto it, and
// whether the towfish is further off than allowed or has come to the line's end. No widgets:
// the helm window, the alarm and the plotters read these.
#include "plan/LineGuidance.h"

#include <deque>
#include <limits>
#include <string>

struct HelmFix {
    double time = 0;                 // seconds
    double towfishLat = 0, towfishLon = 0;
    bool boat = false;               // a boat position beside the towfish's
    double boatLat = 0, boatLon = 0;
};

struct HelmFigures {
    bool valid = false;              // an active line and a fix that could be placed
    int line = -1;
    std::string name;
    double along = 0;                // metres of the line behind the towfish
    double towfishCrossTrack = 0;    // metres, + starboard of the line's direction
    bool boatKnown = false;
    double boatCrossTrack = 0;
    double toEnd = 0;                // metres still to run
    double speedMadeGood = std::numeric_limits<double>::quiet_NaN();   // m/s along the line
    double timeToEnd = std::numeric_limits<double>::quiet_NaN();       // seconds; NaN when not closing
    double courseToSteer = 0;        // degrees true
    bool offLine = false;            // the towfish is further off than allowed
    bool atEnd = false;              // the towfish has run the line to its end
};

class CHelmGuide {
public:
    // Speed made good is taken over this many seconds of fixes.
    static constexpr double kSpeedSpan = 10.0;

    // False (why says why) for a plan that cannot be used; no line is active then.
    bool SetPlan(const CSurveyPlan& plan, std::string* why = nullptr);
    // The line run now (an index of the plan; -1 none). Its speed made good starts again.
    bool SetActiveLine(int line);
    int ActiveLine() const { return m_active; }
    // The line after the active one in the order to run; -1 at the last.
    int NextLine() const;
    void SetAllowedCrossTrack(double metres) { m_allowed = metres; }
    double AllowedCrossTrack() const { return m_allowed; }

    // The figures at a fix; a fix earlier than the last one starts the speed again.
    HelmFigures Update(const HelmFix& fix);

private:
    CSurveyPlan m_plan;
    CLineGuide m_guide;
    int m_active = -1;
    double m_allowed = 10.0;
    struct Past {
        double time, along;
    };
    std::deque<Past> m_past;
};
