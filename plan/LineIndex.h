#pragma once
// The lines of a plan on its plane, indexed by where their segments run, so that what lies near
// a position is found without looking at every line: each segment is kept under the cells of a
// grid it passes through, the cells sorted, so that a neighbourhood is a few binary searches.
// The grid's cell follows the plan's own scale, so a block of a hundred thousand lines and a
// track of a million points cost the same per question.
#include <cstdint>
#include <utility>
#include <vector>

using PlaneLine = std::vector<std::pair<double, double>>;   // x east, y north, metres

class CLineIndex {
public:
    struct Segment {
        double ax, ay, bx, by;
        int line;      // index in the lines built from
        int index;     // the segment's first point in its line
    };

    void Build(const std::vector<PlaneLine>& lines);

    // The segments that may come within radius of (x, y): every one that does, in the order
    // they were built (line by line, along each), each once; some a little further too.
    void Near(double x, double y, double radius, std::vector<int>* found) const;
    const Segment& At(int id) const { return m_segments[static_cast<std::size_t>(id)]; }
    // The grid's cell, metres, and the diagonal of what the lines cover.
    double Cell() const { return m_cell; }
    double Extent() const { return m_extent; }

private:
    std::uint64_t Key(double x, double y) const;
    double m_cell = 1, m_x0 = 0, m_y0 = 0, m_extent = 0;
    std::vector<Segment> m_segments;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> m_cells;   // sorted by cell
};

// Half the distance from each line to its nearest neighbour to port and to starboard, measured
// square to it at places along it (the median of them, so that a neighbour shorter than the
// line, or one converging on it, does not decide alone); 0 on a side with none.
std::vector<std::pair<double, double>> NeighbourHalfWidths(const std::vector<PlaneLine>& lines, const CLineIndex& index);
