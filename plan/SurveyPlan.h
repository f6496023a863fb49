#pragma once
// A survey plan: named lines in the order the crew is to run them. A line's direction is the
// order of its points. Positions are WGS 84 degrees. No widgets: the Survey Lines window, the
// plotters, the helm and the command line all work on this one model.
#include <string>
#include <vector>

struct PlanPoint {
    double lat = 0;
    double lon = 0;
};

struct PlanLine {
    std::string name;
    int number = 0;                 // its place in the order to run, from 1
    std::vector<PlanPoint> points;
};

// A line's name is text: UTF-8, without control characters.
bool IsText(const std::string& name);

class CSurveyPlan {
public:
    const std::vector<PlanLine>& Lines() const { return m_lines; }
    bool IsEmpty() const { return m_lines.empty(); }
    int Count() const { return static_cast<int>(m_lines.size()); }

    // Lines are kept in their order to run; the numbers follow their places.
    void SetLines(std::vector<PlanLine> lines);
    void Add(PlanLine line);
    // False for a name that is empty, not text, or another line's.
    bool Rename(int index, const std::string& name);
    // Moves the line at from to the place to (both indexes of the order).
    bool Move(int from, int to);
    bool Reverse(int index);
    bool Remove(int index);
    // The index of the line of that name; -1 when none has it.
    int Find(const std::string& name) const;

    // Why the plan cannot be used (no lines, a name that is not text or that two lines have, a
    // line of one point, a position that is not a position, a line across 180 degrees or over a
    // pole); empty when it can.
    std::string Problem() const;

private:
    void Renumber();
    std::vector<PlanLine> m_lines;
};
