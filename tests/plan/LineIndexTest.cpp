// The lines' index against a look at every segment over random plans: what comes within a
// radius of a position, and what a ray meets first; and plans of a hundred thousand lines, a line
// of fifty thousand points and a position far off answered in bounded time.
#include "plan/LineIndex.h"
#include "support/BoundedChild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

double Distance(const CLineIndex::Segment& s, double px, double py)
{
    const double ex = s.bx - s.ax, ey = s.by - s.ay;
    const double t = std::clamp(((px - s.ax) * ex + (py - s.ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    return std::hypot(s.ax + t * ex - px, s.ay + t * ey - py);
}

// Where the ray from p along unit d meets the segment, by the crossing of two lines; infinity
// when it misses.
double Meets(const CLineIndex::Segment& s, double px, double py, double dx, double dy)
{
    const double ex = s.bx - s.ax, ey = s.by - s.ay;
    const double cross = dx * ey - dy * ex;
    if (std::fabs(cross) < 1e-12)
        return std::numeric_limits<double>::infinity();
    const double rx = s.ax - px, ry = s.ay - py;
    const double t = (rx * ey - ry * ex) / cross;
    const double u = (rx * dy - ry * dx) / cross;
    return u >= 0 && u <= 1 && t >= 1e-3 ? t : std::numeric_limits<double>::infinity();
}

// Plans of the kinds a survey meets: oblique lines of a few long segments crossing each other;
// a wandering track of short segments; a block of long parallel lines and its ties; long
// tracks of a hundred thousand points.
std::vector<PlaneLine> RandomPlan(std::mt19937& random, int kind)
{
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<PlaneLine> lines;
    if (kind == 0) {
        for (int i = 0; i < 60; ++i) {
            PlaneLine line{{unit(random) * 3000, unit(random) * 2000}};
            for (int k = 0; k < 4; ++k) {
                const double a = unit(random) * 2 * kPi, length = 50 + unit(random) * 1500;
                line.emplace_back(line.back().first + length * std::cos(a), line.back().second + length * std::sin(a));
            }
            lines.push_back(line);
        }
    } else if (kind == 1) {
        PlaneLine track{{0, 0}};
        double heading = 0;
        for (int k = 0; k < 3000; ++k) {
            heading += (unit(random) - 0.5) * 0.6;
            const double step = 0.5 + unit(random) * 4;
            track.emplace_back(track.back().first + step * std::cos(heading), track.back().second + step * std::sin(heading));
        }
        lines.push_back(track);
    } else if (kind == 3) {
        // Straight legs of short steps all of one direction, enough of them that its tree
        // grows on several threads.
        const double a = (std::floor(unit(random) * 64) + 0.5) * kPi / 64;
        for (int i = 0; i < 10; ++i) {
            PlaneLine leg{{-std::sin(a) * 60 * i, std::cos(a) * 60 * i}};
            for (int k = 0; k < 10000; ++k) {
                const double h = a + (unit(random) - 0.5) * 0.015, step = 0.2 + unit(random) * 0.4;
                leg.emplace_back(leg.back().first + step * std::cos(h), leg.back().second + step * std::sin(h));
            }
            lines.push_back(leg);
        }
    } else {
        const double a = unit(random) * kPi, c = std::cos(a), s = std::sin(a);
        for (int i = 0; i < 300; ++i) {
            const double across = i * 7.5;
            lines.push_back({{-s * across, c * across}, {-s * across + c * 4000, c * across + s * 4000}});
        }
        for (int i = 0; i < 5; ++i)
            lines.push_back({{c * 800 * i, s * 800 * i}, {c * 800 * i - s * 2300, s * 800 * i + c * 2300}});
    }
    return lines;
}

} // namespace

// Every segment that comes within the radius is found, each once and in order, for positions
// just within the radius of a segment (where a search that reaches no further than the radius
// over cells misses some) and anywhere about the plan.
TEST(LineIndex, WhatComesWithinARadiusIsFoundAsALookAtEverySegmentFindsIt)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    std::vector<int> found;
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        const std::vector<PlaneLine> lines = RandomPlan(random, kind);
        CLineIndex index;
        index.Build(lines);
        ASSERT_GT(index.Count(), 0);
        int missed = 0;
        for (int q = 0; q < 60000; ++q) {
            const int id = static_cast<int>(unit(random) * index.Count());
            const CLineIndex::Segment& s = index.At(id);
            const double t = unit(random), a = unit(random) * 2 * kPi;
            const double radius = unit(random) * 1.5 * index.Cell(), off = radius * (0.9 + 0.1 * unit(random));
            const double px = s.ax + t * (s.bx - s.ax) + off * std::cos(a), py = s.ay + t * (s.by - s.ay) + off * std::sin(a);
            index.Near(px, py, radius, &found);
            missed += std::binary_search(found.begin(), found.end(), id) ? 0 : 1;
        }
        EXPECT_EQ(missed, 0);

        for (int q = 0; q < 300; ++q) {
            const double px = -1000 + unit(random) * 6000, py = -1000 + unit(random) * 5000;
            const double radius = unit(random) * 3 * index.Cell();
            index.Near(px, py, radius, &found);
            EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
            EXPECT_EQ(std::adjacent_find(found.begin(), found.end()), found.end());
            for (int id = 0; id < index.Count(); ++id) {
                if (Distance(index.At(id), px, py) <= radius) {
                    ASSERT_TRUE(std::binary_search(found.begin(), found.end(), id)) << id << " at " << px << " " << py;
                }
            }
        }
    }
}

// What a ray meets first of the other lines, from places on the lines square to them (as the
// neighbours are measured) and from anywhere in any direction.
TEST(LineIndex, ARayMeetsWhatALookAtEverySegmentMeetsFirst)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        const std::vector<PlaneLine> lines = RandomPlan(random, kind);
        CLineIndex index;
        index.Build(lines);
        int met = 0;
        // Each ray is checked against every segment: fewer of them over the long tracks.
        for (int q = 0; q < (kind == 3 ? 400 : 4000); ++q) {
            const CLineIndex::Segment& s = index.At(static_cast<int>(unit(random) * index.Count()));
            double px = 0, py = 0, dx = 0, dy = 0;
            const int line = q % 2 ? s.line : -1;
            if (q % 2) {
                const double t = unit(random), length = std::hypot(s.bx - s.ax, s.by - s.ay);
                px = s.ax + t * (s.bx - s.ax);
                py = s.ay + t * (s.by - s.ay);
                const double side = q % 4 == 1 ? 1 : -1;
                dx = side * (s.by - s.ay) / length;
                dy = -side * (s.bx - s.ax) / length;
            } else {
                const double a = unit(random) * 2 * kPi;
                px = -1000 + unit(random) * 6000;
                py = -1000 + unit(random) * 5000;
                dx = std::cos(a);
                dy = std::sin(a);
            }
            double want = std::numeric_limits<double>::infinity();
            for (int id = 0; id < index.Count(); ++id)
                if (index.At(id).line != line)
                    want = std::min(want, Meets(index.At(id), px, py, dx, dy));
            const double got = index.NearestAlong(px, py, dx, dy, line);
            if (std::isinf(want)) {
                EXPECT_TRUE(std::isinf(got)) << q << ": " << got;
            } else {
                ++met;
                EXPECT_NEAR(got, want, 1e-6 * (1 + want)) << q;
            }
        }
        EXPECT_GT(met, 200);
    }
}

namespace {

// A block of 98,112 lines 10 km long and 1 m apart: every inner line's neighbours half a metre
// either side, the outer lines' none outside.
void MeasureABlockOf98112Lines()
{
    std::vector<PlaneLine> block;
    const double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
    for (int i = 0; i < 98112; ++i)
        block.push_back({{-c * i, s * i}, {-c * i + s * 10000, s * i + c * 10000}});
    CLineIndex index;
    index.Build(block);
    const auto widths = NeighbourHalfWidths(block, index);
    ASSERT_EQ(widths.size(), block.size());
    EXPECT_NEAR(widths[500].first, 0.5, 1e-6);
    EXPECT_NEAR(widths[500].second, 0.5, 1e-6);
    EXPECT_EQ(widths.front().second + widths.back().first, 0.0);
}

// A line of 50,000 points 2 m apart running due north: no neighbours.
void MeasureALineRunningNorth()
{
    PlaneLine north;
    for (int k = 0; k < 50000; ++k)
        north.emplace_back(0.0, 2.0 * k);
    CLineIndex index;
    index.Build({north});
    const auto widths = NeighbourHalfWidths({north}, index);
    ASSERT_EQ(widths.size(), 1u);
    EXPECT_EQ(widths[0], std::make_pair(0.0, 0.0));
}

// Positions 2^53 cells off, and further, near nothing; a radius past the plan reaches it all.
void AskFarOff()
{
    PlaneLine north;
    for (int k = 0; k < 1000; ++k)
        north.emplace_back(0.0, 2.0 * k);
    CLineIndex index;
    index.Build({north});
    std::vector<int> found;
    for (const double far : {std::ldexp(index.Cell(), 53), 1e300, -1e300}) {
        index.Near(far, far, 10, &found);
        EXPECT_TRUE(found.empty()) << far;
        index.Near(0, far, 10, &found);
        EXPECT_TRUE(found.empty()) << far;
    }
    index.Near(0, 500, 1e300, &found);
    EXPECT_EQ(found.size(), 999u);
}

} // namespace

// Each answered within a bound that the walk along the lines in half-cells, and the count over
// the cells as doubles, never met.
TEST(LineIndex, BigPlansAndFarPositionsAreAnsweredInBoundedTime)
{
    EXPECT_TRUE(testsupport::RunBounded(MeasureABlockOf98112Lines, std::chrono::seconds(60)));
    EXPECT_TRUE(testsupport::RunBounded(MeasureALineRunningNorth, std::chrono::seconds(5)));
    EXPECT_TRUE(testsupport::RunBounded(AskFarOff, std::chrono::seconds(10)));
}
