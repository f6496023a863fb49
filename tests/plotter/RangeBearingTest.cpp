// The bearing maths of the range and bearing window: angles, bearing, along and across
// distances and time to come abreast on known positions.
#include "plotter/RangeBearing.h"

#include "data/SDSDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

CNavRecord Nav(double lat, double lon, float heading, float course, float speed)
{
    CNavRecord r;
    r.SetLatitude(lat);
    r.SetLongitude(lon);
    r.SetHeading(heading);
    r.SetCourse(course);
    r.SetSpeed(speed);
    return r;
}

TMarker Target(double lat, double lon)
{
    TMarker m;
    m.id = 3;
    m.Name = "Wreck";
    m.Location = CLocation(lat, lon);
    return m;
}

// A position metres north and east of another on the flat earth the distances use.
CLocation Moved(double lat, double lon, double north, double east)
{
    CLocation l(lat, lon);
    l.Offset(north, east);
    return l;
}

} // namespace

TEST(RangeBearing, CompassToMathAndBearingBetween)
{
    const std::pair<double, double> angles[] = {{0, 90}, {90, 0}, {180, 270}, {270, 180}, {45, 45}, {359, 91}};
    for (auto [compass, math] : angles)
        EXPECT_DOUBLE_EQ(CRangeBearing::CompassToMath(compass), math) << compass;

    // North-east by 100 m each way is 45 degrees on the ground at every latitude: the east
    // difference in degrees grows with the latitude and is scaled back.
    for (double lat : {0.0, 45.0, 60.0, -60.0}) {
        const CLocation from(lat, 10.0);
        const CLocation to = Moved(lat, 10.0, 100.0, 100.0);
        EXPECT_NEAR(CRangeBearing::BearingBetween(from, to), 45.0, 0.05) << lat;
        EXPECT_NEAR(CRangeBearing::BearingBetween(to, from), 225.0, 0.05) << lat;
        EXPECT_NEAR(CRangeBearing::BearingBetween(from, Moved(lat, 10.0, -50.0, 0.0)), 270.0, 1e-4) << lat;
    }
}

TEST(RangeBearing, RangeBearingAlongAcrossOnKnownPositions)
{
    struct Case {
        double lat;
        float heading;
        double north, east;           // target from the vessel, metres
        double bearing, along, across;
    } cases[] = {
        {52.0, 0, 0, 300, 90, 0, 300},          // due east, heading north
        {60.0, 0, 0, 300, 90, 0, 300},          // the same at 60 N
        {60.0, 0, 300, 300, 45, 300, 300},
        {60.0, 90, 300, 300, 315, 300, -300},   // to the left reads 315, not -45
        {60.0, 180, 200, 0, 180, -200, 0},      // dead astern
        {-33.0, 270, 0, -150, 0, 150, 0},       // dead ahead, heading west
    };
    // The same near 180 degrees, the target across the line from the vessel.
    for (double lon : {5.0, 179.999, -179.999}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(lon);
            CRangeBearing rb;
            CLocation target = Moved(c.lat, lon, c.north, c.east);
            target.Normalize();
            rb.SetMarker(Target(target.GetLatitude(), target.GetLongitude()));
            rb.SetNavRecord(Nav(c.lat, lon, c.heading, NO_VALUE, 2.0f));
            ASSERT_TRUE(rb.Recompute());
            const double range = std::hypot(c.north, c.east);
            EXPECT_NEAR(rb.GetRange(), range, range * 1e-3) << c.lat << " " << c.heading;
            EXPECT_NEAR(rb.GetRelativeBearing(), c.bearing, 0.1) << c.lat << " " << c.heading;
            EXPECT_NEAR(rb.GetAlong(), c.along, 0.5) << c.lat << " " << c.heading;
            EXPECT_NEAR(rb.GetAcross(), c.across, 0.5) << c.lat << " " << c.heading;
            if (std::fabs(c.along) > 1.0) {
                EXPECT_EQ(rb.IsAhead(), c.along > 0);
            }
            EXPECT_GE(rb.GetRelativeBearing(), 0.0);
            EXPECT_LT(rb.GetRelativeBearing(), 360.0);
        }
    }

    // Heading 100, target bearing 080 from the vessel: 340, not -20.
    CRangeBearing rb;
    const CLocation t = Moved(52, 5, 1000 * std::cos(80 * M_PI / 180), 1000 * std::sin(80 * M_PI / 180));
    rb.SetMarker(Target(t.GetLatitude(), t.GetLongitude()));
    rb.SetNavRecord(Nav(52, 5, 100, NO_VALUE, 1));
    rb.Recompute();
    EXPECT_EQ(rb.BearingText(), "340.00\xC2\xBA");
}

TEST(RangeBearing, HeadingFromCourseEtaAndMissingValues)
{
    CRangeBearing rb;
    const CLocation ahead = Moved(52, 5, 150, 0);
    rb.SetMarker(Target(ahead.GetLatitude(), ahead.GetLongitude()));
    // No marker or no position: nothing is computed.
    CRangeBearing none;
    EXPECT_FALSE(none.Recompute());
    rb.SetNavRecord(CNavRecord());
    EXPECT_FALSE(rb.Recompute());

    rb.SetNavRecord(Nav(52, 5, NO_VALUE, 0, 3.0f));   // course stands in for the heading
    ASSERT_TRUE(rb.Recompute());
    EXPECT_TRUE(rb.IsHeadingValid());
    EXPECT_NEAR(rb.GetEta(), 50.0, 0.1);
    EXPECT_EQ(rb.EtaText(), "ETA: 00m 50s");

    for (float speed : {0.0f, -1.0f, static_cast<float>(NO_VALUE)}) {
        rb.SetNavRecord(Nav(52, 5, 0, 0, speed));
        rb.Recompute();
        EXPECT_FALSE(rb.IsSpeedValid()) << speed;
        EXPECT_EQ(rb.EtaText(), "ETA Invalid") << speed;
    }

    // Neither heading nor course: the bearing is invalid and along keeps its last value.
    rb.SetNavRecord(Nav(52, 5.001, NO_VALUE, NO_VALUE, 3.0f));
    rb.Recompute();
    EXPECT_FALSE(rb.IsHeadingValid());
    EXPECT_EQ(rb.BearingText(), "Invalid Bearing");
    EXPECT_NEAR(rb.GetAlong(), 150.0, 0.5);
    EXPECT_NEAR(rb.GetEta(), 50.0, 0.2);

    rb.Clear();
    EXPECT_FALSE(rb.IsMarkerValid());
    EXPECT_DOUBLE_EQ(rb.GetRelativeBearing(), 90.0);
}

TEST(RangeBearing, SwathSideWithoutDividingByAZeroWidth)
{
    CRangeBearing rb;
    const CLocation right = Moved(52, 5, 10, 40);
    rb.SetMarker(Target(right.GetLatitude(), right.GetLongitude()));
    rb.SetNavRecord(Nav(52, 5, 0, NO_VALUE, 1));
    rb.Recompute();
    // No swath known yet: outside, on its side.
    EXPECT_TRUE(rb.IsOutsideSwath());
    EXPECT_TRUE(rb.IsRight());
    EXPECT_EQ(rb.GetSwathRatio(), 0.0);
    rb.SetSwathHalfWidth(80.0);
    EXPECT_FALSE(rb.IsOutsideSwath());
    EXPECT_NEAR(rb.GetSwathRatio(), 0.5, 0.01);
    rb.SetSwathHalfWidth(20.0);
    EXPECT_TRUE(rb.IsOutsideSwath());

    CUnitSettings units;
    const std::string unit = " " + units.GetLengthUnitName(true);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Real: %0.2f", units.LengthToDisplay(10.0));
    EXPECT_EQ(rb.RealText(units), expected + unit);
    std::snprintf(expected, sizeof expected, "Swath: %0.2f", units.LengthToDisplay(40.0));
    EXPECT_EQ(rb.SwathText(units), expected + unit);
}
