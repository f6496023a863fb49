/*
 * Pins down a navigation fix and the time-ordered list that holds such fixes, using positions and
 * angles small enough to work out by hand. A fix starts with its values marked missing, takes them
 * from a packed payload, and is then copied to a record, projected over a flat earth,
 * dead-reckoned or interpolated. Each of those steps has to respect the missing mark: a value that
 * is not there must neither overwrite a good one nor enter a sum. The list tests then ask which
 * pair of neighbouring fixes brackets a time, and expect -1 when none does.
 */
#include "data/Heading.h"
#include "data/NavElement.h"
#include "data/NavElementList.h"
#include "data/NavRecord.h"
#include "data/SDSDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

TEST(Heading, MathAngleCountsFromEastAnticlockwise)
{
    // Slightly more than pi / 180, so the products below match only a conversion that uses this
    // same factor.
    const double deg = 0.017453293005625408;
    const std::pair<double, double> cases[] = {
        {0, 90}, {90, 0}, {180, 270}, {270, 180}, {360, 90}, {-90, 180}, {450, 0}, {460, -10}, {45, 45},
    };
    // The angle is 90 - heading, with one turn added when that is negative: 180 gives -90, then
    // 270. Only one turn is added, so 460 gives -370 and ends at -10.
    for (const auto& [heading, math] : cases)
        EXPECT_DOUBLE_EQ(CHeading(heading).GetMathAngle(), math * deg) << heading;
    // Compared exactly: pi / 2 is 1.5707963267948966 and would fail here.
    EXPECT_EQ(CHeading(0).GetMathAngle(), 1.5707963705062866);
}

TEST(NavElement, ResetsToMissingValues)
{
    CNavElement e;
    EXPECT_EQ(e.time, 0);
    EXPECT_EQ(e.kind, 0);
    EXPECT_FALSE(e.IsPositionValid());
    EXPECT_FALSE(e.IsCourseValid());
    EXPECT_FALSE(e.IsHeadingValid());
    EXPECT_FALSE(e.IsSpeedValid());
    // The mark is a multiple of 1/128 that a float holds exactly, so it compares equal after
    // passing through either width.
    EXPECT_EQ(e.latitude, 99999.9921875);
    EXPECT_FALSE(e.sonarOn);
    EXPECT_FALSE(e.channelOn[3]);
    EXPECT_STREQ(e.GetClassName(), "CNavElement");
}

// Builds the 30-byte packed payload: kind at 0, latitude at 2, longitude at 10, then three floats
// at 18, 22 and 26. The doubles fall on unaligned offsets, hence memcpy rather than a cast or a
// struct, which would bring in padding.
std::vector<std::uint8_t> NavPayload(std::uint16_t kind, double lat, double lon, float cog, float hdg, float sog)
{
    std::vector<std::uint8_t> p(30);
    std::memcpy(&p[0], &kind, 2);
    std::memcpy(&p[2], &lat, 8);
    std::memcpy(&p[10], &lon, 8);
    std::memcpy(&p[18], &cog, 4);
    std::memcpy(&p[22], &hdg, 4);
    std::memcpy(&p[26], &sog, 4);
    return p;
}

TEST(NavElement, TakesThePresentValuesOfANavPayloadOfItsKind)
{
    CNavElement e;
    // The payload is taken only if its kind equals the fix's own, so this must be set before the
    // first call.
    e.kind = 1;
    auto full = NavPayload(1, 37.5, -76.25, 45.5f, 50.0f, 2.5f);
    ASSERT_EQ(e.FromNavPayload(full.data(), full.size()), 1);
    EXPECT_EQ(e.latitude, 37.5);
    EXPECT_EQ(e.longitude, -76.25);
    EXPECT_EQ(e.course, 45.5);
    EXPECT_EQ(e.heading, 50.0);
    EXPECT_EQ(e.speed, 2.5);

    // Latitude, course and speed carry the missing mark, so the fix must keep those three from the
    // full payload and replace only longitude and heading.
    auto partial = NavPayload(1, NO_VALUE_D, 10.0, NO_VALUE, 60.0f, NO_VALUE);
    ASSERT_EQ(e.FromNavPayload(partial.data(), partial.size()), 1);
    EXPECT_EQ(e.latitude, 37.5);     // kept
    EXPECT_EQ(e.longitude, 10.0);
    EXPECT_EQ(e.course, 45.5);       // kept
    EXPECT_EQ(e.heading, 60.0);
    EXPECT_EQ(e.speed, 2.5);

    auto other = NavPayload(2, 1, 2, 3, 4, 5);
    EXPECT_EQ(e.FromNavPayload(other.data(), other.size()), 0);
    EXPECT_EQ(e.FromNavPayload(nullptr, 30), 0);
    EXPECT_EQ(e.FromNavPayload(full.data(), 29), 0);    // too short to hold a fix
    // The refused payloads held longitudes 2 and -76.25; still reading 10 shows that a refusal
    // writes nothing there.
    EXPECT_EQ(e.longitude, 10.0);
}

TEST(NavElement, CopiesItsFixIntoANavRecord)
{
    CNavElement e;
    // These numbers are exact in a float, so the record can be compared without a tolerance.
    e.latitude = 37.25;
    e.longitude = -76.5;
    e.course = 12.5;
    e.speed = 3.25;
    e.heading = NO_VALUE_D;
    CNavRecord record;
    e.ToNavRecord(&record);
    EXPECT_EQ(record.GetLatitude(), 37.25);
    EXPECT_EQ(record.GetLongitude(), -76.5);
    EXPECT_EQ(record.GetCourse(), 12.5f);
    EXPECT_EQ(record.GetSpeed(), 3.25f);
    EXPECT_FALSE(record.IsHeadingValid());    // the missing mark survives the narrowing
}

TEST(NavElement, ProjectionsOnTheFlatEarth)
{
    double dLat, dLon;
    // The arguments after the outputs are distance in metres, latitude, then bearing in degrees.
    // 111240 m makes one degree of latitude.
    CNavElement::ProjectOffset(&dLat, &dLon, 111240, 10, 0);
    EXPECT_NEAR(dLat, 1, 1e-6);
    EXPECT_NEAR(dLon, 0, 1e-6);

    CLocation result;
    CNavElement::ProjectLocation(&result, CLocation(0, 20), 111240, 90);
    EXPECT_EQ(result.GetLatitude(), 0);
    EXPECT_EQ(result.GetLongitude(), 21);

    // A degree of longitude shrinks with the cosine of the latitude: 1 / cos 60 = 2 degrees for
    // the same distance.
    CNavElement::ProjectOffset(&dLat, &dLon, 111240, 60, 90);
    EXPECT_NEAR(dLon, 2, 1e-6);

    // At the pole the cosine is not positive: the longitude step stays undivided.
    CNavElement::ProjectOffset(&dLat, &dLon, 111240, 90, 90);
    EXPECT_NEAR(dLon, 1, 1e-6);

    // The location setters normalise the projected position.
    CNavElement::ProjectLocation(&result, CLocation(0, 179.5), 111240, 90);
    // 179.5 + 1 = 180.5, which is brought back to -179.5.
    EXPECT_NEAR(result.GetLongitude(), -179.5, 1e-9);

    CNavElement e;
    e.latitude = 60;
    e.longitude = 179.5;
    // MovePosition takes the bearing first and the distance second, the reverse of
    // ProjectLocation. At 60 N the step is 2 degrees, so 179.5 becomes 181.5.
    e.MovePosition(90, 111240);
    EXPECT_NEAR(e.longitude, 181.5, 1e-6);     // no normalising
}

TEST(NavElement, DeadReckoning)
{
    CNavElement from;
    from.time = 100;
    from.latitude = 10;
    from.longitude = 20;
    from.course = 180;
    from.speed = 2;
    from.kind = 1;

    CNavElement result;
    ASSERT_EQ(CNavElement::DeadReckon(&result, 110, from), 1);
    // 10 s at 2 m/s is 20 m due south, or 20 / 111240 of a degree.
    EXPECT_NEAR(result.latitude, 10 - 20.0 / 111240, 1e-9);
    EXPECT_NEAR(result.longitude, 20, 1e-9);
    EXPECT_EQ(result.time, 100);               // the time of the starting fix
    EXPECT_EQ(result.kind, 1);

    // East at 60 N: the longitude moves twice as far as at the equator.
    from.course = 90;
    from.latitude = 60;
    ASSERT_EQ(CNavElement::DeadReckon(&result, 110, from), 1);
    EXPECT_NEAR(result.longitude, 20 + 2 * 20.0 / 111240, 1e-9);

    CNavElement untouched;
    untouched.latitude = 1;
    from.speed = NO_VALUE_D;
    // Without a speed there is nothing to reckon from: the call returns 0 and leaves the result's
    // latitude as it was.
    EXPECT_EQ(CNavElement::DeadReckon(&untouched, 110, from), 0);
    EXPECT_EQ(untouched.latitude, 1);
}

// Makes a fix for the interpolation tests. The second time is twice the first, so a result that
// copied one into the other would show.
CNavElement Fix(double time, double course, double heading, double speed, double lat = 10, double lon = 20)
{
    CNavElement e;
    e.time = time;
    e.secondTime = time * 2;
    e.course = course;
    e.heading = heading;
    e.speed = speed;
    e.latitude = lat;
    e.longitude = lon;
    return e;
}

// The turn from a to b is taken as the smaller difference. From 350 to 10 it is +20, so halfway
// gives 360, returned as 0; from 10 to 350 it is -20, so a quarter of the way gives 5. Opposite
// angles, 90 and 270, go up through 180. Beyond b the same rate continues: 10 to 350 at time 50 is
// four spans, 10 - 80 = -70, hence 290.
TEST(NavElement, InterpolatesAnglesTheShortWayRound)
{
    struct Case { double a, b, t, expected; };
    const Case cases[] = {
        {350, 10, 15, 0}, {10, 350, 12.5, 5}, {90, 270, 15, 180}, {0, 90, 20, 90},
        {350, 10, 30, 30},     // extrapolated past b
        {10, 350, 50, 290},    // wraps with fmod, however far
    };
    for (const auto& c : cases) {
        CNavElement a = Fix(10, c.a, c.a, 1), b = Fix(20, c.b, c.b, 3);
        CNavElement r;
        ASSERT_EQ(CNavElement::Interpolate(&r, c.t, a, b), 1);
        EXPECT_NEAR(r.course, c.expected, 1e-9) << c.a << "->" << c.b << " at " << c.t;
        EXPECT_NEAR(r.heading, c.expected, 1e-9);
        EXPECT_GE(r.course, 0);
        // The range is half open: a full turn must come back as 0, not 360.
        EXPECT_LT(r.course, 360);
    }
}

TEST(NavElement, InterpolatesPositionSpeedAndTimes)
{
    CNavElement a = Fix(10, 0, 0, 1, 10, 20), b = Fix(20, 0, 0, 3, 11, 22);
    a.kind = 1;
    a.sonarOn = true;
    a.range = 50;
    a.channelOn[2] = true;
    b.range = 75;
    CNavElement r;
    // 12.5 lies a quarter of the way from 10 to 20, so each interpolated value moves a quarter of
    // its difference.
    CNavElement::Interpolate(&r, 12.5, a, b);
    EXPECT_DOUBLE_EQ(r.time, 12.5);
    EXPECT_DOUBLE_EQ(r.secondTime, 25);
    EXPECT_DOUBLE_EQ(r.latitude, 10.25);
    EXPECT_DOUBLE_EQ(r.longitude, 20.5);
    EXPECT_DOUBLE_EQ(r.speed, 1.5);
    EXPECT_EQ(r.kind, 1);                   // the sonar fields come from a
    EXPECT_TRUE(r.sonarOn);
    EXPECT_EQ(r.range, 50);
    EXPECT_TRUE(r.channelOn[2]);

    // A value missing in either fix leaves the result's own value.
    CNavElement keep;
    keep.speed = 9;
    keep.latitude = 1;
    keep.longitude = 2;
    b.speed = NO_VALUE_D;
    b.longitude = NO_VALUE_D;
    CNavElement::Interpolate(&keep, 15, a, b);
    EXPECT_EQ(keep.speed, 9);
    // Both latitudes were present, yet the result keeps its own: a position is taken as a pair or
    // not at all.
    EXPECT_EQ(keep.latitude, 1);
    EXPECT_EQ(keep.longitude, 2);

    // Fixes either side of 180 degrees: the vessel crossed the line, not the world.
    const CNavElement west = Fix(10, 0, 0, 1, 10, 179.998), east = Fix(20, 0, 0, 1, 10, -179.996);
    // The short way is 0.006 degrees eastward. A quarter of it gives 179.9995; half gives 180.001,
    // which wraps to -179.999.
    for (auto [t, lon] : {std::pair{12.5, 179.9995}, std::pair{15.0, -179.999}}) {
        CNavElement across;
        CNavElement::Interpolate(&across, t, west, east);
        EXPECT_NEAR(across.longitude, lon, 1e-9) << t;
    }
}

// With no time between the fixes the fraction would divide by zero. The first fix is returned
// instead, with its own time 10 rather than the 15 asked for, and the call still reports success.
TEST(NavElement, InterpolationBetweenFixesOfOneTimeGivesTheFirst)
{
    CNavElement a = Fix(10, 30, 40, 1, 10, 20), b = Fix(10, 60, 80, 3, 11, 22);
    CNavElement r;
    ASSERT_EQ(CNavElement::Interpolate(&r, 15, a, b), 1);
    EXPECT_EQ(r.time, 10);
    EXPECT_EQ(r.latitude, 10);
    EXPECT_EQ(r.course, 30);
    EXPECT_EQ(r.heading, 40);
    EXPECT_EQ(r.speed, 1);
    EXPECT_FALSE(std::isnan(r.secondTime));
}

// An index i answers for the pair i and i + 1, so the caller can read both without a further
// check. That is why the last time, 7, gives 1 and not 2, and why times outside the list, or not a
// number, give -1.
TEST(NavElementList, FindsTheFixBeforeATime)
{
    CNavElementList list;
    EXPECT_EQ(list.FindIndex(5), -1);
    EXPECT_EQ(list.GetAt(0), nullptr);
    EXPECT_EQ(list.GetDuration(), 0);
    for (double t : {5.0, 6.0, 7.0}) {
        CNavElement e;
        e.time = t;
        EXPECT_EQ(list.Add(e), static_cast<int>(t) - 5);
    }
    EXPECT_EQ(list.GetStartTime(), 5);
    EXPECT_EQ(list.GetEndTime(), 7);
    EXPECT_EQ(list.GetDuration(), 2);
    EXPECT_EQ(list.FindIndex(6.5), 1);
    EXPECT_EQ(list.FindIndex(5), 0);
    EXPECT_EQ(list.FindIndex(7), 1);          // the last time gives the index before it
    EXPECT_EQ(list.FindIndex(4.9), -1);
    EXPECT_EQ(list.FindIndex(7.1), -1);
    EXPECT_EQ(list.FindIndex(std::nan("")), -1);
    EXPECT_EQ(list.GetAt(2)->time, 7);
    EXPECT_EQ(list.GetAt(3), nullptr);

    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetEndTime(), 0);
    EXPECT_EQ(list.FindIndex(6), -1);
}

TEST(NavElementList, TakesTimesOutOfOrderAndStillAnswers)
{
    CNavElementList list;
    for (double t : {5.0, 9.0, 6.0, 8.0, 7.0, 10.0, 3.0, 11.0}) {
        CNavElement e;
        e.time = t;
        list.Add(e);
    }
    EXPECT_EQ(list.GetEndTime(), 11);
    for (double t = 4.0; t <= 11.0; t += 0.25) {
        int i = list.FindIndex(t);
        // A time may go unanswered when the fixes are out of order, so -1 passes; an index that is
        // returned must still bracket the time.
        if (i >= 0) {
            EXPECT_LE(list.GetAt(i)->time, t);
            EXPECT_GE(list.GetAt(i + 1)->time, t);
        }
    }
}

TEST(NavElementList, GrowsWithoutMovingFixes)
{
    CNavElementList list;
    CNavElement e;
    e.time = 1;
    list.Add(e);
    // Callers may hold on to a pointer from GetAt while fixes are added, so growth must not
    // relocate the stored ones.
    const CNavElement* first = list.GetAt(0);
    for (int i = 1; i <= 500; ++i) {
        e.time = 1 + i;
        ASSERT_EQ(list.Add(e), i);
    }
    EXPECT_EQ(list.GetCapacity(), 1000);
    EXPECT_EQ(list.GetAt(0), first);
    // Fix i has time 1 + i, so 250.5 lies between index 249 (250) and index 250 (251).
    EXPECT_EQ(list.FindIndex(250.5), 249);
}

} // namespace

// The starting index is only a hint: it may speed the search but must not change the answer, even
// when it is -1 or one past the last fix, 300.
TEST(NavElementList, SearchFromANearbyFixFindsWhatTheWholeSearchFinds)
{
    CNavElementList list;
    std::vector<double> times;
    double t = 10.0;
    for (int i = 0; i < 300; ++i) {
        t += (i % 7 == 0) ? 0.05 : 1.0 + (i % 5) * 0.3;   // close pairs and uneven gaps
        CNavElement e;
        e.time = t;
        list.Add(e);
        times.push_back(t);
    }
    for (int near : {-1, 0, 1, 50, 150, 298, 299, 300}) {
        for (double q = times.front() - 1.0; q <= times.back() + 1.0; q += 0.37) {
            const int whole = list.FindIndex(q);
            EXPECT_EQ(list.FindIndexNear(q, near), whole) << "near " << near << " time " << q;
        }
        // Exactly on a fix either neighbouring pair brackets it.
        for (std::size_t i = 0; i < times.size(); i += 13) {
            const int r = list.FindIndexNear(times[i], near);
            ASSERT_GE(r, 0);
            EXPECT_LE(times[static_cast<std::size_t>(r)], times[i]);
            EXPECT_GE(times[static_cast<std::size_t>(r) + 1], times[i]);
        }
    }
}
