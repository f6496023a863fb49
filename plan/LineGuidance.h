#pragma once
// Where a position stands against the lines of a plan: how far along a line, how far off it
// (to starboard of its direction, positive), how much of it is left, and the course that
// brings a vessel back onto it. The lines are laid on one plane of metres around the plan.
#include "plan/LineIndex.h"
#include "plan/PlanPlane.h"
#include "plan/SurveyPlan.h"

#include <memory>
#include <string>
#include <vector>

struct LinePosition {
    int line = -1;              // index in the plan
    double along = 0;           // metres from the line's first point, along it
    double crossTrack = 0;      // metres off the line: + starboard of its direction, - port
    double length = 0;          // the line's length, metres
    double toEnd = 0;           // metres along it still to its last point
    double lineBearing = 0;     // degrees true of the line where the position is abeam
    bool spans = false;         // the position lies abeam of the line, between its ends
};

class CLineGuide {
public:
    // The course to steer aims at the point this far ahead on the line, so that a vessel far
    // off closes nearly square and one near it eases on.
    static constexpr double kLookahead = 100.0;

    // False (why says why) for a plan that cannot be used.
    bool SetPlan(const CSurveyPlan& plan, std::string* why = nullptr);
    // The same, the plan's room given back before the lines are indexed.
    bool SetPlan(CSurveyPlan&& plan, std::string* why = nullptr);
    int LineCount() const { return static_cast<int>(m_lines.size()); }

    // The position against line; false for a line that is not there or a position the plane
    // cannot place.
    bool Locate(int line, double lat, double lon, LinePosition* out) const;
    // The line nearest to the position among those that span it; false when none does.
    bool NearestSpanning(double lat, double lon, LinePosition* out) const;

    // Half the distance from each line to its neighbour to port and to starboard, in the
    // plan's order; 0 on a side with none.
    std::vector<std::pair<double, double>> NeighbourHalfWidths(const PlanProgress& progress = {}) const;
    // Each line's corridor: how far to port and to starboard of it a position is still on it
    // (one pair for each line, in the plan's order).
    void SetCorridors(std::vector<std::pair<double, double>> halfWidths);
    // Each line's corridor its neighbour half-widths, lone on a side with none; a line is
    // measured only once a position comes near it, so that a big plan costs what the survey
    // runs over.
    void SetNeighbourCorridors(double lone);
    // The line nearest to the position among those that span it and whose corridor holds it;
    // false when none does. Costs what the lines near the position hold, not the plan.
    bool NearestInCorridor(double lat, double lon, LinePosition* out) const;
    // Degrees true to steer from the position to come back onto its line.
    double CourseToSteer(const LinePosition& at) const;

private:
    struct Line {
        std::vector<double> x, y, start;   // points on the plane and their distance along
        double length = 0;
    };
    // A position against one segment of a line: its distance from it (from the line's
    // extension before the first point and after the last), along and across.
    struct Measure {
        double distance = 0, along = 0, crossTrack = 0;
    };
    bool Place(const CSurveyPlan& plan, std::string* why);
    void BuildIndex();
    bool MeasureSegment(const Line& line, std::size_t i, double px, double py, Measure* out) const;
    std::vector<PlaneLine> PlaneLines() const;
    LinePosition Finish(int index, std::size_t segment, const Measure& m) const;
    bool LocateOnPlane(int line, double px, double py, LinePosition* out) const;
    bool NearestWithin(double px, double py, double radius, const std::vector<int>& near, LinePosition* out) const;
    PlaneLine PlaneLineOf(std::size_t line) const;
    // The corridors as far as they are measured, guarded: the exports ask from their threads.
    struct Corridors;
    std::pair<double, double> CorridorOf(int line) const;
    double Reach(double radius) const;
    double BearingAt(const Line& line, std::size_t segment, double along) const;

    CPlanPlane m_plane;
    std::vector<Line> m_lines;
    CLineIndex m_index;
    std::shared_ptr<Corridors> m_corridors;
};

// Degrees true from one position to another a short way off (metres, not kilometres).
double NearBearing(double lat1, double lon1, double lat2, double lon2);
