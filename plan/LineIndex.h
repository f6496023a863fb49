#pragma once
// The lines of a plan on its plane, indexed by where their segments run, so that what lies near
// a position, and what a ray meets first, is found without looking at every line: the segments
// of each direction lie on a frame turned to it, under a tree of boxes, so that long parallel
// lines have thin boxes however they lie and a block of a hundred thousand lines and a track of
// a million points cost about the same per question.
#include <cstdint>
#include <functional>
#include <limits>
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
    // The same of count lines given point by point, size(i) points of the i-th, point(i, k) its
    // k-th, so that lines kept another way need not be copied to be indexed.
    using SizeOf = std::function<std::size_t(std::size_t i)>;
    using PointOf = std::function<std::pair<double, double>(std::size_t i, std::size_t k)>;
    void Build(std::size_t count, const SizeOf& size, const PointOf& point);

    // The segments that may come within radius of (x, y): every one that does, in the order
    // they were built (line by line, along each), each once; some a little further too.
    void Near(double x, double y, double radius, std::vector<int>* found) const;
    // How far along the ray from (x, y) in the unit direction (dx, dy) it first meets a segment
    // of a line other than line, a millimetre out at the least; infinity when it meets none.
    double NearestAlong(double x, double y, double dx, double dy, int line) const;
    const Segment& At(int id) const { return m_segments[static_cast<std::size_t>(id)]; }
    int Count() const { return static_cast<int>(m_segments.size()); }
    // The plan's scale, metres (about a segment's share of the area the lines cover), and the
    // diagonal of what the lines cover.
    double Cell() const { return m_cell; }
    double Extent() const { return m_extent; }

    struct Box {
        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
        void Add(double x, double y)
        {
            x0 = x < x0 ? x : x0;
            x1 = x > x1 ? x : x1;
            y0 = y < y0 ? y : y0;
            y1 = y > y1 ? y : y1;
        }
        void Add(const Box& b)
        {
            Add(b.x0, b.y0);
            Add(b.x1, b.y1);
        }
    };

private:
    // The segments of one direction on a frame turned to it, under a tree of boxes: a ray's
    // search costs the boxes it passes on its way to the nearest, not the segments about it.
    struct Direction {
        double c = 1, s = 0;   // the frame: x along the direction
        struct Node {
            Box box;
            std::uint32_t first = 0, count = 0;   // a leaf's segments; else its children are first, first + 1
        };
        std::vector<Node> nodes;
        std::vector<std::uint32_t> ids;

        // The nodes to make: a node, over ids[begin, end).
        struct Task {
            std::uint32_t node, begin, end;
        };
        // Grows the tasks' subtrees, their nodes' children taken from next on; with set, a task
        // of no more than aside segments is left in it instead, to grow apart.
        void Grow(std::uint32_t* next, std::vector<Task> tasks, const std::vector<Box>& boxes,
                  std::vector<double>* centre, std::uint32_t aside, std::vector<Task>* set);
        void Split(const std::vector<Box>& boxes, std::vector<double>* centre);
        void Build(const std::vector<Segment>& segments, std::vector<Box>* boxes, std::vector<double>* centre);
        void Within(double px, double py, double radius, std::vector<int>* found) const;
        double Nearest(const std::vector<Segment>& segments, double px, double py, double nx, double ny, int line,
                       double best) const;
    };

    void BuildDirections();

    double m_cell = 1, m_x0 = 0, m_y0 = 0, m_extent = 0;
    std::vector<Segment> m_segments;
    std::vector<Direction> m_directions;
};

// Half the distance from each line to its nearest neighbour to port and to starboard, measured
// square to it at places along it (the median of them, so that a neighbour shorter than the
// line, or one converging on it, does not decide alone); 0 on a side with none. progress, when
// given, hears the lines measured of all of them now and then.
using PlanProgress = std::function<void(long long done, long long total)>;
// The same of one line, the i-th of those the index holds.
std::pair<double, double> LineNeighbourHalfWidths(const PlaneLine& line, int i, const CLineIndex& index);
// The same of a line given as its points' x and y.
std::pair<double, double> LineNeighbourHalfWidths(const std::vector<double>& x, const std::vector<double>& y, int i,
                                                  const CLineIndex& index);
std::vector<std::pair<double, double>> NeighbourHalfWidths(const std::vector<PlaneLine>& lines, const CLineIndex& index,
                                                          const PlanProgress& progress = {});
