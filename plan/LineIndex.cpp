#include "plan/LineIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Places along a line where the distance to its neighbours is measured.
constexpr int kSamples = 9;
// Below this a neighbour is the line itself where the two cross.
constexpr double kSameLine = 1e-3;
// Cells either way of a grid's origin that a key can tell apart.
constexpr double kMostCells = 2147483647.0;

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

} // namespace

std::uint64_t CLineIndex::Key(double x, double y) const
{
    const double ix = std::clamp(std::floor((x - m_x0) / m_cell), -kMostCells, kMostCells) + kMostCells;
    const double iy = std::clamp(std::floor((y - m_y0) / m_cell), -kMostCells, kMostCells) + kMostCells;
    return (static_cast<std::uint64_t>(ix) << 32) | static_cast<std::uint64_t>(iy);
}

void CLineIndex::Build(const std::vector<PlaneLine>& lines)
{
    m_segments.clear();
    m_cells.clear();
    double xMin = std::numeric_limits<double>::infinity(), yMin = xMin, xMax = -xMin, yMax = -xMin, total = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        for (std::size_t k = 1; k < lines[i].size(); ++k) {
            const auto& [ax, ay] = lines[i][k - 1];
            const auto& [bx, by] = lines[i][k];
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
    if (m_segments.empty())
        return;
    m_x0 = xMin;
    m_y0 = yMin;
    m_extent = std::hypot(xMax - xMin, yMax - yMin);
    // About one segment to a cell of the area the lines cover, and never so small a cell that
    // the segments' cells outnumber the segments more than some thirty times over.
    const double n = static_cast<double>(m_segments.size());
    m_cell = std::max({std::sqrt((xMax - xMin) * (yMax - yMin) / n), total / (16 * n), m_extent / kMostCells, 1e-3});
    // Each segment under the cell of every point half a cell apart along it: any point of it is
    // then within a quarter of a cell of one of them.
    const double step = m_cell / 2;
    for (std::size_t id = 0; id < m_segments.size(); ++id) {
        const Segment& s = m_segments[id];
        const double steps = std::ceil(std::hypot(s.bx - s.ax, s.by - s.ay) / step);
        std::uint64_t last = 0;
        for (double k = 0; k <= steps; ++k) {
            const double t = k / steps;
            const std::uint64_t key = Key(s.ax + (s.bx - s.ax) * t, s.ay + (s.by - s.ay) * t);
            if (k == 0 || key != last)
                m_cells.emplace_back(key, static_cast<std::uint32_t>(id));
            last = key;
        }
    }
    std::sort(m_cells.begin(), m_cells.end());
    m_cells.erase(std::unique(m_cells.begin(), m_cells.end()), m_cells.end());
}

void CLineIndex::Near(double x, double y, double radius, std::vector<int>* found) const
{
    found->clear();
    if (m_segments.empty() || !std::isfinite(x) || !std::isfinite(y))
        return;
    const double reach = std::max(radius, 0.0) + m_cell / 4;
    const double x0 = std::floor((x - reach - m_x0) / m_cell), x1 = std::floor((x + reach - m_x0) / m_cell);
    const double y0 = std::floor((y - reach - m_y0) / m_cell), y1 = std::floor((y + reach - m_y0) / m_cell);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > static_cast<double>(m_cells.size())) {
        // A reach wider than the grid is worth searching: every segment.
        for (std::size_t id = 0; id < m_segments.size(); ++id)
            found->push_back(static_cast<int>(id));
        return;
    }
    for (double ix = x0; ix <= x1; ++ix)
        for (double iy = y0; iy <= y1; ++iy) {
            const std::uint64_t key = Key(m_x0 + (ix + 0.5) * m_cell, m_y0 + (iy + 0.5) * m_cell);
            auto it = std::lower_bound(m_cells.begin(), m_cells.end(), std::make_pair(key, std::uint32_t{0}));
            for (; it != m_cells.end() && it->first == key; ++it)
                found->push_back(static_cast<int>(it->second));
        }
    std::sort(found->begin(), found->end());
    found->erase(std::unique(found->begin(), found->end()), found->end());
}

std::vector<std::pair<double, double>> NeighbourHalfWidths(const std::vector<PlaneLine>& lines, const CLineIndex& index)
{
    std::vector<std::pair<double, double>> widths;
    widths.reserve(lines.size());
    std::vector<int> found;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const PlaneLine& line = lines[i];
        std::vector<double> lengths;
        double total = 0;
        for (std::size_t k = 1; k < line.size(); ++k) {
            lengths.push_back(std::hypot(line[k].first - line[k - 1].first, line[k].second - line[k - 1].second));
            total += lengths.back();
        }
        // The nearest other line that the normal through (px, py), unit (nx, ny), meets ahead:
        // walked out from the line a cell at a time, until what is left is further than it.
        auto nearestAhead = [&](double px, double py, double nx, double ny) {
            double best = std::numeric_limits<double>::infinity();
            const double step = index.Cell() / 2;
            for (double t = 0; t - step / 2 <= std::min(best, index.Extent() + step); t += step) {
                index.Near(px + nx * t, py + ny * t, step / 2, &found);
                for (int id : found) {
                    const CLineIndex::Segment& seg = index.At(id);
                    double s = 0;
                    if (seg.line != static_cast<int>(i) && NormalMeets(px, py, nx, ny, seg, &s) && s >= kSameLine)
                        best = std::min(best, s);
                }
            }
            return best;
        };
        std::vector<double> port, starboard;
        for (int sample = 0; sample < kSamples && total > 0; ++sample) {
            double at = total * (sample + 0.5) / kSamples;
            std::size_t k = 0;
            while (k + 1 < lengths.size() && at > lengths[k]) {
                at -= lengths[k];
                ++k;
            }
            if (lengths[k] <= 0)
                continue;
            const auto& a = line[k];
            const auto& b = line[k + 1];
            const double tx = (b.first - a.first) / lengths[k], ty = (b.second - a.second) / lengths[k];
            const double px = a.first + tx * at, py = a.second + ty * at;
            // Starboard of the direction (tx, ty) is (ty, -tx).
            if (const double s = nearestAhead(px, py, ty, -tx); std::isfinite(s))
                starboard.push_back(s);
            if (const double s = nearestAhead(px, py, -ty, tx); std::isfinite(s))
                port.push_back(s);
        }
        widths.emplace_back(port.empty() ? 0 : Median(port) / 2, starboard.empty() ? 0 : Median(starboard) / 2);
    }
    return widths;
}
