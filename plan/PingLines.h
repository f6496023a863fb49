#pragma once
// Which line of a plan a ping was on, as the exports write it: the line being run when the ping
// was recorded (between its Start and its End or Left line event); else the line nearest to the
// towfish among those whose length (run-in and run-out included) spans its position along them
// and whose corridor holds it (half the distance to the neighbouring line on that side; on a
// side with no neighbour, the sonar's range); else none. With it the towfish's distance along
// that line from its first point, and its distance off it, + to starboard of the line's
// direction. The pings CSV takes its columns from here and the XTF export its line names, so
// that both give a ping the same line.
#include "events/LineEvent.h"
#include "formats/XtfWriter.h"
#include "plan/LineGuidance.h"
#include "recording/PingsExport.h"

#include <memory>
#include <string>
#include <vector>

class CDataManager;

class CPingLines : public CPingColumns {
public:
    // The plan of a plan file; false (why says why) when it cannot be read or used. A line's
    // corridor is measured the first time a ping comes near it: a big plan costs what the
    // survey runs over.
    bool ReadPlan(const std::string& path, std::string* why);
    // False (why says why) for a plan that cannot be used.
    bool SetPlan(const CSurveyPlan& plan, std::string* why);
    // The same, the plan's room given back as soon as its lines are placed.
    bool SetPlan(CSurveyPlan&& plan, std::string* why);

    // How far a line reaches to a side with no neighbour: the sonar's range, metres.
    void SetLoneRange(double metres);
    // The survey's line events, in the order they happened; those of lines the plan does not
    // have are passed over.
    void SetLineEvents(const std::vector<CLineEvent>& events);
    // What of a survey decides its pings' lines: the largest range of its pings, and its line
    // events (`<survey>.lines.xml`). False (why says why) when the events cannot be read; the
    // pings are then placed by their positions alone.
    bool TakeSurvey(CDataManager& dm, std::string* why);

    // The line a ping recorded at time (the pings' time scale) with the towfish there was on,
    // and where on it; false when none. Without a position (located false) only a line being
    // run is found, and where on it is left out.
    bool At(double time, bool located, double lat, double lon, LinePosition* at, std::string* name) const;

    // line, along_m, cross_track_m: empty cells where the ping was on no line, or where on it
    // is unknown.
    std::vector<std::string> Names() const override;
    std::vector<std::string> Cells(double time, bool located, double lat, double lon) const override;

    // The plan kept beside the survey's document (CSurveyLinesKeeper), with the survey taken;
    // null when there is none, or when it cannot be read (why then says why).
    static std::shared_ptr<CPingLines> KeptFor(CDataManager& dm, std::string* why);
    // The line names of these lines for the XTF export; they stay alive as long as it does.
    static XTFLineName NamesFor(std::shared_ptr<const CPingLines> lines);

private:
    void SetCorridors();
    // The index of the line of that name; -1 when none has it.
    int Find(const std::string& name) const;

    struct Run {
        double from, to;   // seconds, both included
        int line;
    };
    std::vector<std::string> m_names;   // the plan's lines' names, in its order
    CLineGuide m_guide;
    double m_loneRange = 0;
    std::vector<Run> m_runs;   // in time order, none overlapping
};

// The largest range a side (metres) among the survey's pings from..to-1: how far a line reaches
// to a side with no line beside it, for the pings' lines and for the plan's gaps alike.
double LargestRange(CDataManager& dm, int from, int to);

// Lets Survey to XTF name the lines of the plan kept beside the survey.
void InstallKeptPlanLineNames();
