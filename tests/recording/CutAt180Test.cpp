// Tracks and swaths cut at 180 degrees when a point of them is no position: the point is left
// out alone, the rest of the line or area is cut as it would be without it.
#include "recording/CutAt180.h"
#include "support/BoundedChild.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Points = std::vector<std::pair<double, double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Points PartOf(const OGRMultiLineString& parts, int i)
{
    Points out;
    const OGRLineString* line = parts.getGeometryRef(i);
    for (int k = 0; k < line->getNumPoints(); ++k)
        out.emplace_back(line->getX(k), line->getY(k));
    return out;
}

void ExpectPoints(const Points& got, const Points& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << "point " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << "point " << i;
    }
}

// A track east across 180 degrees cut where points of it are none: the point is left out alone.
void LinesWithPointsThatAreNone()
{
    // A track east across 180 degrees: cut into the part up to 180 and the part from -180.
    const Points west = {{179.0, 10.0}, {179.5, 10.5}, {180.0, 10.75}};
    const Points east = {{-180.0, 10.75}, {-179.5, 11.0}, {-179.0, 11.0}};
    const Points track = {{179.0, 10.0}, {179.5, 10.5}, {-179.5, 11.0}, {-179.0, 11.0}};
    struct Case {
        const char* name;
        std::size_t at;           // where the bad point goes in
        std::pair<double, double> bad;
    } cases[] = {
        {"no longitude first", 0, {kNaN, 10.0}},
        {"an infinite longitude first", 0, {kInf, 10.0}},
        {"a huge longitude first", 0, {1e300, 10.0}},
        {"a huge negative longitude first", 0, {-1e18, 10.0}},
        {"a huge longitude in the middle", 2, {1e300, 10.5}},
        {"no longitude in the middle", 2, {kNaN, 10.5}},
        {"no latitude in the middle", 1, {179.2, kNaN}},
        {"a latitude beyond the pole last", 4, {-179.0, 1e200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Points line = track;
        line.insert(line.begin() + static_cast<std::ptrdiff_t>(c.at), c.bad);
        const OGRMultiLineString parts = CutLineAt180(line);
        ASSERT_EQ(parts.getNumGeometries(), 2);
        ExpectPoints(PartOf(parts, 0), west);
        ExpectPoints(PartOf(parts, 1), east);
    }
    // Nothing but points that are none: no line.
    EXPECT_TRUE(CutLineAt180({{kNaN, 1.0}, {1e300, 2.0}, {3.0, kInf}}).IsEmpty());
}

// A square degree across 180 degrees whose first point is none: cut without it.
void AreasWhoseFirstPointIsNone()
{
    // A square degree across 180 degrees, its first point none.
    for (const double bad : {kNaN, kInf, 1e300}) {
        SCOPED_TRACE(bad);
        const TargetCoveragePolygon area = {
            {{bad, 5.0}, {179.5, 0.0}, {180.5, 0.0}, {180.5, 1.0}, {179.5, 1.0}, {179.5, 0.0}}};
        const OGRMultiPolygon parts = CutAreaAt180(area);
        ASSERT_EQ(parts.getNumGeometries(), 2);
        double area180 = 0;
        for (const OGRPolygon* part : parts) {
            EXPECT_TRUE(part->IsValid());
            OGREnvelope box;
            part->getEnvelope(&box);
            EXPECT_TRUE(box.MinX >= -180.0 && box.MaxX <= 180.0) << box.MinX << " " << box.MaxX;
            EXPECT_NEAR(part->get_Area(), 0.5, 1e-9);
            area180 += part->get_Area();
        }
        EXPECT_NEAR(area180, 1.0, 1e-9);
    }
    // An outer ring with no positions in it: no area, and its hole is none either.
    const TargetCoveragePolygon none = {{{kNaN, 0.0}, {kNaN, 1.0}, {1e300, 1.0}},
                                        {{179.8, 0.2}, {180.2, 0.2}, {180.2, 0.8}, {179.8, 0.2}}};
    EXPECT_TRUE(CutAreaAt180(none).IsEmpty());
}

} // namespace

// Each runs in a child bounded in time: a cut that took its reference from a point that is no
// position would count turns of the globe without end.
TEST(CutAt180, APointThatIsNoPositionIsLeftOutAlone)
{
    EXPECT_TRUE(testsupport::RunBounded(LinesWithPointsThatAreNone, std::chrono::seconds(20)));
}

TEST(CutAt180, AnAreaWhoseFirstPointIsNoPositionIsCutWithoutIt)
{
    EXPECT_TRUE(testsupport::RunBounded(AreasWhoseFirstPointIsNone, std::chrono::seconds(20)));
}
