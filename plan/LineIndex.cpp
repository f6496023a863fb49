#include "plan/LineIndex.h"

#include "plan/HelperThreads.h"
#include "plan/HugePages.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

namespace {

// Places along a line where the distance to its neighbours is measured.
constexpr int kSamples = 9;
// Below this a neighbour is the line itself where the two cross.
constexpr double kSameLine = 1e-3;
// Directions a ray's search tells apart: segments within one run on a frame of their own, so
// that long parallel lines have thin boxes however they lie.
constexpr int kDirections = 64;
// Segments under a leaf of a direction's tree.
constexpr std::size_t kLeaf = 4;
// From this many segments a direction's tree grows on this many threads at the most.
constexpr std::uint32_t kSharedSegments = 1 << 16;
constexpr unsigned kTreeThreads = 4;

constexpr double kPi = 3.14159265358979323846;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// Where the normal through p (unit n) meets the segment a-b: its signed distance along n;
// false when it misses.
bool NormalMeets(double px, double py, double nx, double ny, const CLineIndex::Segment& seg, double* s)
{
    const double ex = seg.bx - seg.ax, ey = seg.by - seg.ay;
    const double det = nx * -ey + ex * ny;
    if (std::fabs(det) < 1e-12)
        return false;
    const double rx = seg.ax - px, ry = seg.ay - py;
    const double along = (rx * -ey + ex * ry) / det;
    const double u = (nx * ry - ny * rx) / det;
    if (u < 0 || u > 1)
        return false;
    *s = along;
    return true;
}

// Where a ray from p along d enters the box, within [0, most]; false when it misses there.
bool Enters(const CLineIndex::Box& b, double px, double py, double dx, double dy, double most, double* t)
{
    double lo = 0, hi = most;
    auto slab = [&](double p, double d, double a, double z) {
        if (std::fabs(d) < 1e-300)
            return p >= a && p <= z;
        double t0 = (a - p) / d, t1 = (z - p) / d;
        if (t0 > t1)
            std::swap(t0, t1);
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
        return lo <= hi;
    };
    if (!slab(px, dx, b.x0, b.x1) || !slab(py, dy, b.y0, b.y1))
        return false;
    *t = lo;
    return true;
}

} // namespace

void CLineIndex::Direction::Grow(std::uint32_t* next, std::vector<Task> tasks, const std::vector<Box>& boxes,
                                 std::vector<double>* centre, std::uint32_t aside, std::vector<Task>* set)
{
    // An explicit stack: a tree of a million segments is deep enough without recursion.
    while (!tasks.empty()) {
        const Task t = tasks.back();
        tasks.pop_back();
        if (set && t.end - t.begin <= aside) {
            set->push_back(t);
            continue;
        }
        Box box, centres;
        for (std::uint32_t k = t.begin; k < t.end; ++k) {
            const Box& b = boxes[ids[k]];
            box.Add(b);
            centres.Add(0.5 * (b.x0 + b.x1), 0.5 * (b.y0 + b.y1));
        }
        Node& node = nodes[t.node];
        node.box = box;
        if (t.end - t.begin <= kLeaf) {
            node.first = t.begin;
            node.count = t.end - t.begin;
            continue;
        }
        const bool alongX = centres.x1 - centres.x0 >= centres.y1 - centres.y0;
        for (std::uint32_t k = t.begin; k < t.end; ++k) {
            const Box& b = boxes[ids[k]];
            (*centre)[ids[k]] = alongX ? b.x0 + b.x1 : b.y0 + b.y1;
        }
        const std::uint32_t mid = t.begin + (t.end - t.begin) / 2;
        std::nth_element(ids.begin() + t.begin, ids.begin() + mid, ids.begin() + t.end,
                         [&](std::uint32_t a, std::uint32_t b) { return (*centre)[a] < (*centre)[b]; });
        const std::uint32_t child = *next;
        *next += 2;
        node.first = child;
        tasks.push_back({child, t.begin, mid});
        tasks.push_back({child + 1, mid, t.end});
    }
}

void CLineIndex::Direction::Split(const std::vector<Box>& boxes, std::vector<double>* centre)
{
    const auto n = static_cast<std::uint32_t>(ids.size());
    // The tree's nodes are known in number before it grows: split at medians down to leaves
    // of kLeaf, a run of m segments makes 1 node, or 1 and those of its two halves.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> made;   // (m, its nodes), of the few m met
    std::function<std::uint32_t(std::uint32_t)> nodesOf = [&](std::uint32_t m) -> std::uint32_t {
        if (m <= kLeaf)
            return 1;
        for (const auto& [size, count] : made)
            if (size == m)
                return count;
        const std::uint32_t count = 1 + nodesOf(m / 2) + nodesOf(m - m / 2);
        made.emplace_back(m, count);
        return count;
    };
    hugepages::Assign(&nodes, nodesOf(n), Node());
    std::uint32_t next = 1;
    std::vector<Task> set;
    // A big direction's top is split here; below, its subtrees grow on threads of their own,
    // each over its own run of ids and its own run of nodes, laid out in a fixed order: the
    // tree is the same however the threads ran.
    const bool shared = n >= kSharedSegments;
    Grow(&next, {{0, 0, n}}, boxes, centre, shared ? n / (2 * kTreeThreads) : 0, shared ? &set : nullptr);
    std::vector<std::uint32_t> firsts;
    for (const Task& t : set) {
        firsts.push_back(next);
        next += nodesOf(t.end - t.begin) - 1;
    }
    std::atomic<std::size_t> taken{0};
    auto grow = [&] {
        for (std::size_t k; (k = taken.fetch_add(1)) < set.size();) {
            std::uint32_t mine = firsts[k];
            Grow(&mine, {set[k]}, boxes, centre, 0, nullptr);
        }
    };
    CHelperThreads helpers;
    for (unsigned k = 1; !set.empty() && k < std::min<unsigned>(std::thread::hardware_concurrency(), kTreeThreads); ++k)
        if (!helpers.Add(grow))
            break;
    grow();
    helpers.Join();
}

void CLineIndex::Direction::Build(const std::vector<Segment>& segments, std::vector<Box>* boxes, std::vector<double>* centre)
{
    // The frame along the segments' mean direction, each weighted by its length, on doubled
    // angles so that a line and one run the other way count alike.
    double sx = 0, sy = 0;
    for (std::uint32_t id : ids) {
        const Segment& g = segments[id];
        const double ex = g.bx - g.ax, ey = g.by - g.ay, length = std::hypot(ex, ey);
        sx += (ex * ex - ey * ey) / length;
        sy += 2 * ex * ey / length;
    }
    const double angle = 0.5 * std::atan2(sy, sx);
    c = std::cos(angle);
    s = std::sin(angle);
    for (std::uint32_t id : ids) {
        const Segment& g = segments[id];
        Box& b = (*boxes)[id];
        b = Box();
        b.Add(c * g.ax + s * g.ay, -s * g.ax + c * g.ay);
        b.Add(c * g.bx + s * g.by, -s * g.bx + c * g.by);
        // Widened by the rounding of the turn, so that a ray that meets a segment at its end
        // is not turned away at its box.
        const double pad = 1e-9 * (1 + std::max({std::fabs(b.x0), std::fabs(b.x1), std::fabs(b.y0), std::fabs(b.y1)}));
        b.x0 -= pad;
        b.y0 -= pad;
        b.x1 += pad;
        b.y1 += pad;
    }
    Split(*boxes, centre);
}

double CLineIndex::Direction::Nearest(const std::vector<Segment>& segments, double px, double py, double nx,
                                      double ny, int line, double best) const
{
    const double fx = c * px + s * py, fy = -s * px + c * py;
    const double dx = c * nx + s * ny, dy = -s * nx + c * ny;
    // Each step takes one node off and puts two on at the most: the stack holds no more than
    // the tree is deep, and a tree split at its medians is 32 deep at the most.
    std::array<std::pair<double, std::uint32_t>, 64> stack;
    std::size_t size = 0;
    double t = 0;
    if (!nodes.empty() && Enters(nodes[0].box, fx, fy, dx, dy, best, &t))
        stack[size++] = {t, 0};
    while (size > 0) {
        const auto [entry, index] = stack[--size];
        if (entry > best)
            continue;
        const Node& node = nodes[index];
        if (node.count > 0) {
            for (std::uint32_t k = node.first; k < node.first + node.count; ++k) {
                const Segment& seg = segments[ids[k]];
                double at = 0;
                if (seg.line != line && NormalMeets(px, py, nx, ny, seg, &at) && at >= kSameLine)
                    best = std::min(best, at);
            }
            continue;
        }
        double ta = 0, tb = 0;
        const bool a = Enters(nodes[node.first].box, fx, fy, dx, dy, best, &ta);
        const bool b = Enters(nodes[node.first + 1].box, fx, fy, dx, dy, best, &tb);
        // The nearer child is searched first: what it finds may rule the other out.
        if (a && b && ta < tb) {
            stack[size++] = {tb, node.first + 1};
            stack[size++] = {ta, node.first};
        } else {
            if (a)
                stack[size++] = {ta, node.first};
            if (b)
                stack[size++] = {tb, node.first + 1};
        }
    }
    return best;
}

void CLineIndex::Build(const std::vector<PlaneLine>& lines)
{
    Build(
        lines.size(), [&lines](std::size_t i) { return lines[i].size(); },
        [&lines](std::size_t i, std::size_t k) { return lines[i][k]; });
}

void CLineIndex::Build(std::size_t count, const SizeOf& size, const PointOf& point)
{
    m_segments.clear();
    m_directions.clear();
    std::size_t most = 0;
    for (std::size_t i = 0; i < count; ++i)
        most += std::max<std::size_t>(size(i), 1) - 1;
    hugepages::Reserve(&m_segments, most);
    double xMin = std::numeric_limits<double>::infinity(), yMin = xMin, xMax = -xMin, yMax = -xMin, total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = size(i);
        // Each point asked once: a track's million are a call each.
        std::pair<double, double> a = n > 0 ? point(i, 0) : std::pair<double, double>();
        for (std::size_t k = 1; k < n; ++k) {
            const auto b = point(i, k);
            const auto [ax, ay] = std::exchange(a, b);
            const auto [bx, by] = b;
            const double length = std::hypot(bx - ax, by - ay);
            if (!(length > 0) || !std::isfinite(length))
                continue;
            m_segments.push_back({ax, ay, bx, by, static_cast<int>(i), static_cast<int>(k - 1)});
            total += length;
            xMin = std::min({xMin, ax, bx});
            xMax = std::max({xMax, ax, bx});
            yMin = std::min({yMin, ay, by});
            yMax = std::max({yMax, ay, by});
        }
    }
    if (m_segments.empty())
        return;
    m_x0 = xMin;
    m_y0 = yMin;
    m_extent = std::hypot(xMax - xMin, yMax - yMin);
    // The plan's scale: about one segment to a cell of the area the lines cover (of the extent,
    // for lines on one straight course, which cover none), and never less than a sixteenth of
    // the mean segment.
    const double n = static_cast<double>(m_segments.size());
    m_cell = std::max({std::sqrt((xMax - xMin) * (yMax - yMin) / n), m_extent / std::sqrt(n), total / (16 * n), 1e-3});
    BuildDirections();
}

void CLineIndex::Direction::Within(double px, double py, double radius, std::vector<int>* found) const
{
    const double fx = c * px + s * py, fy = -s * px + c * py;
    std::vector<std::uint32_t> stack;
    if (!nodes.empty())
        stack.push_back(0);
    while (!stack.empty()) {
        const Node& node = nodes[stack.back()];
        stack.pop_back();
        const double dx = std::max({node.box.x0 - fx, 0.0, fx - node.box.x1});
        const double dy = std::max({node.box.y0 - fy, 0.0, fy - node.box.y1});
        if (!(std::hypot(dx, dy) <= radius))
            continue;
        if (node.count > 0) {
            for (std::uint32_t k = node.first; k < node.first + node.count; ++k)
                found->push_back(static_cast<int>(ids[k]));
        } else {
            stack.push_back(node.first);
            stack.push_back(node.first + 1);
        }
    }
}

void CLineIndex::Near(double x, double y, double radius, std::vector<int>* found) const
{
    found->clear();
    if (m_segments.empty() || !std::isfinite(x) || !std::isfinite(y))
        return;
    // Each segment lies under one direction's tree, once: a position however far off costs
    // the few boxes that rule it out.
    for (const Direction& d : m_directions)
        d.Within(x, y, std::max(radius, 0.0), found);
    std::sort(found->begin(), found->end());
}

void CLineIndex::BuildDirections()
{
    // Each segment's direction first, so that each direction's ids are given their room at once.
    std::vector<unsigned char> of(m_segments.size());
    std::array<std::size_t, kDirections> counts{};
    for (std::size_t id = 0; id < m_segments.size(); ++id) {
        const Segment& g = m_segments[id];
        double angle = std::atan2(g.by - g.ay, g.bx - g.ax);
        angle = angle < 0 ? angle + kPi : angle;
        const int d = std::clamp(static_cast<int>(angle / kPi * kDirections), 0, kDirections - 1);
        of[id] = static_cast<unsigned char>(d);
        ++counts[static_cast<std::size_t>(d)];
    }
    std::vector<std::vector<std::uint32_t>> ids(kDirections);
    for (std::size_t d = 0; d < ids.size(); ++d)
        hugepages::Reserve(&ids[d], counts[d]);
    for (std::size_t id = 0; id < m_segments.size(); ++id)
        ids[of[id]].push_back(static_cast<std::uint32_t>(id));
    of = std::vector<unsigned char>();
    // Each segment's box on its direction's frame and its place in a split, for every tree.
    std::vector<Box> boxes;
    std::vector<double> centre;
    hugepages::Assign(&boxes, m_segments.size(), Box());
    hugepages::Assign(&centre, m_segments.size(), 0.0);
    std::size_t big = 0;
    for (auto& group : ids) {
        if (group.empty())
            continue;
        big += group.size() >= kSharedSegments;
        m_directions.emplace_back();
        m_directions.back().ids = std::move(group);
    }
    // Directions share no segment, so each writes only its own boxes and centres: the big ones
    // (a lawnmower track's two courses) grow side by side, the same trees as one after another.
    std::atomic<std::size_t> taken{0};
    auto build = [&] {
        for (std::size_t k; (k = taken.fetch_add(1)) < m_directions.size();)
            m_directions[k].Build(m_segments, &boxes, &centre);
    };
    CHelperThreads helpers;
    for (std::size_t k = 1; k < std::min<std::size_t>(big, kTreeThreads); ++k)
        if (!helpers.Add(build))
            break;
    build();
    helpers.Join();
}

double CLineIndex::NearestAlong(double px, double py, double nx, double ny, int line) const
{
    double best = std::numeric_limits<double>::infinity();
    for (const Direction& d : m_directions)
        best = d.Nearest(m_segments, px, py, nx, ny, line, best);
    return best;
}

namespace {

// Over a line of n points, point(k) its k-th: the segments' lengths are worked out again on each
// walk rather than kept, which for a track of a million points are 8 MB.
template <typename Point>
std::pair<double, double> HalfWidthsOf(std::size_t n, const Point& point, int i, const CLineIndex& index)
{
    auto length = [&point](std::size_t k) {
        const auto [ax, ay] = point(k);
        const auto [bx, by] = point(k + 1);
        return std::hypot(bx - ax, by - ay);
    };
    double total = 0;
    for (std::size_t k = 0; k + 1 < n; ++k)
        total += length(k);
    // Every sample's segment found in one walk along the line, each sample's distance taken off
    // by the same steps as a walk of its own would: a track of a million points is walked twice,
    // not once for each sample.
    std::array<double, kSamples> at{};
    std::array<std::size_t, kSamples> seg{};
    std::array<double, kSamples> segLength{};
    if (total > 0) {
        for (int sample = 0; sample < kSamples; ++sample)
            at[sample] = total * (sample + 0.5) / kSamples;
        std::size_t k = 0;
        double here = length(0);
        for (int sample = 0; sample < kSamples; ++sample) {
            // The samples lie in order along the line: this one's segment is at or past the last's.
            while (k + 2 < n && at[sample] > here) {
                for (int later = sample; later < kSamples; ++later)
                    at[later] -= here;
                here = length(++k);
            }
            seg[sample] = k;
            segLength[sample] = here;
        }
    }
    std::vector<double> port, starboard;
    for (int sample = 0; sample < kSamples && total > 0; ++sample) {
        const std::size_t k = seg[sample];
        const double here = segLength[sample];
        if (here <= 0)
            continue;
        const auto [ax, ay] = point(k);
        const auto [bx, by] = point(k + 1);
        const double tx = (bx - ax) / here, ty = (by - ay) / here;
        const double px = ax + tx * at[sample], py = ay + ty * at[sample];
        // Starboard of the direction (tx, ty) is (ty, -tx).
        if (const double s = index.NearestAlong(px, py, ty, -tx, i); std::isfinite(s))
            starboard.push_back(s);
        if (const double s = index.NearestAlong(px, py, -ty, tx, i); std::isfinite(s))
            port.push_back(s);
    }
    return {port.empty() ? 0 : Median(port) / 2, starboard.empty() ? 0 : Median(starboard) / 2};
}

} // namespace

std::pair<double, double> LineNeighbourHalfWidths(const PlaneLine& line, int i, const CLineIndex& index)
{
    return HalfWidthsOf(line.size(), [&line](std::size_t k) { return line[k]; }, i, index);
}

std::pair<double, double> LineNeighbourHalfWidths(const std::vector<double>& x, const std::vector<double>& y, int i,
                                                  const CLineIndex& index)
{
    return HalfWidthsOf(std::min(x.size(), y.size()), [&](std::size_t k) { return std::make_pair(x[k], y[k]); }, i, index);
}

std::vector<std::pair<double, double>> NeighbourHalfWidths(const std::vector<PlaneLine>& lines, const CLineIndex& index,
                                                          const PlanProgress& progress)
{
    std::vector<std::pair<double, double>> widths;
    widths.reserve(lines.size());
    const auto total = static_cast<long long>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (progress && i % 1024 == 0)
            progress(static_cast<long long>(i), total);
        widths.push_back(LineNeighbourHalfWidths(lines[i], static_cast<int>(i), index));
    }
    if (progress)
        progress(total, total);
    return widths;
}
