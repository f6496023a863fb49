/*
 * Checks a geographic position: its setters, its text forms, and its distances, bearings and
 * moves. Formats 0 to 2 write degrees, minutes or seconds and format 3 writes UTM, where northing
 * and easting depend on both coordinates. NO_VALUE_D stands for a missing coordinate and has to
 * survive setting and formatting as invalid. The setters bring values into range, but the
 * two-value constructor and Offset do not, so callers of those normalise for themselves.
 */
#include "data/Location.h"
#include "data/SDSDefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

// The degree sign in UTF-8. As a separate string it can stand before digits, which a hex escape in
// the same literal would swallow.
const std::string kDeg = "\xC2\xB0";

TEST(Location, DefaultIsInvalidWithFourDigitsAndMinutesFormat)
{
    CLocation loc;
    EXPECT_FALSE(loc.IsLatitudeValid());
    EXPECT_FALSE(loc.IsLongitudeValid());
    // The value is a whole number of 128ths, so a double holds it exactly and the comparison needs
    // no tolerance.
    EXPECT_EQ(loc.GetLatitude(), 99999.9921875);
    EXPECT_EQ(loc.GetDigits(), 4);
    EXPECT_EQ(loc.GetFormat(), 1);
    EXPECT_EQ(loc.FormatLatitude(false), "Invalid");
    EXPECT_EQ(loc.FormatLongitude(true), "Invalid");

    CLocation moved(10, 20, 7, 2);
    moved.Reset();
    EXPECT_FALSE(moved.IsLatitudeValid());
    EXPECT_EQ(moved.GetDigits(), 4);
    EXPECT_EQ(moved.GetFormat(), 1);
}

TEST(Location, SettersNormaliseAndClamp)
{
    CLocation loc;
    // Latitude is clamped and longitude wraps: 95 becomes 90, while 190 becomes 190 - 360 = -170.
    loc.SetLatitude(95);
    EXPECT_EQ(loc.GetLatitude(), 90);
    loc.SetLatitude(-91);
    EXPECT_EQ(loc.GetLatitude(), -90);
    loc.SetLongitude(190);
    EXPECT_EQ(loc.GetLongitude(), -170);
    loc.SetLongitude(-190);
    EXPECT_EQ(loc.GetLongitude(), 170);
    // The missing value must not be clamped to 90, which would pass for a valid latitude.
    loc.SetLatitude(NO_VALUE_D);
    EXPECT_FALSE(loc.IsLatitudeValid());

    loc.SetDigits(12);
    EXPECT_EQ(loc.GetDigits(), 8);
    loc.SetDigits(-1);
    EXPECT_EQ(loc.GetDigits(), 0);
    loc.SetFormat(-2);
    EXPECT_EQ(loc.GetFormat(), 0);

    // The two-value constructor neither clamps nor normalises.
    CLocation raw(95, 190);
    EXPECT_EQ(raw.GetLatitude(), 95);
    EXPECT_EQ(raw.GetLongitude(), 190);
}

struct FormatCase {
    double latitude, longitude;
    int digits, format;
    bool symbols;
    std::string lat, lon;
};

TEST(Location, FormatsEveryStyle)
{
    // 37.2625 degrees is 37 degrees 15.75 minutes, or 37 degrees 15 minutes 45 seconds. The sign
    // turns into a letter, with zero counted as east. In the carry case 0.9999999 of a degree is
    // 59.999994 minutes, which rounds to 60.0000 at four digits.
    const FormatCase cases[] = {
        {37.2625, -76.5, 4, 0, false, "37.2625 N", "76.5000 W"},
        {37.2625, -76.5, 4, 0, true, "37.2625" + kDeg + " N", "76.5000" + kDeg + " W"},
        {37.2625, -76.5, 4, 1, false, "37 15.7500 N", "76 30.0000 W"},
        {37.2625, -76.5, 4, 1, true, "37" + kDeg + " 15.7500' N", "76" + kDeg + " 30.0000' W"},
        {37.2625, -76.5, 4, 2, false, "37 15 45.0000 N", "76 30 0.0000 W"},
        {37.2625, -76.5, 4, 2, true, "37" + kDeg + " 15' 45.0000\" N", "76" + kDeg + " 30' 0.0000\" W"},
        {-37.2625, 0.0, 2, 1, false, "37 15.75 S", "0 0.00 E"},
        {10.9999999, 1, 4, 1, false, "10 60.0000 N", "1 0.0000 E"},   // no carry into degrees
        {37.2625, -76.5, 4, 7, false, "37 15.7500 N", "76 30.0000 W"}, // unknown: minutes
        {37.2625, NO_VALUE_D, 4, 1, false, "37 15.7500 N", "Invalid"},
        {37.2625, NO_VALUE_D, 4, 3, false, "Invalid", "Invalid"},     // UTM needs both
    };
    for (const auto& c : cases) {
        CLocation loc(c.latitude, c.longitude, c.digits, c.format);
        EXPECT_EQ(loc.FormatLatitude(c.symbols), c.lat) << c.format << " " << c.symbols;
        EXPECT_EQ(loc.FormatLongitude(c.symbols), c.lon) << c.format << " " << c.symbols;
    }
}

TEST(Location, LabelsFollowTheFormat)
{
    CLocation loc;
    EXPECT_EQ(loc.GetLatitudeLabel(true), "Lat:");
    EXPECT_EQ(loc.GetLatitudeLabel(false), "Latitude:");
    EXPECT_EQ(loc.GetLongitudeLabel(true), "Lon:");
    EXPECT_EQ(loc.GetLongitudeLabel(false), "Longitude:");
    loc.SetFormat(3);
    EXPECT_EQ(loc.GetLatitudeLabel(true), "N:");
    EXPECT_EQ(loc.GetLatitudeLabel(false), "Northing:");
    EXPECT_EQ(loc.GetLongitudeLabel(true), "E:");
    EXPECT_EQ(loc.GetLongitudeLabel(false), "Easting:");
}

TEST(Location, ParsesTypedAndFormattedTexts)
{
    struct Case { std::string text; double latitude; };
    // The expected value is 37 + 15 / 60 + 45 / 3600 = 37.2625. Text without a number sets the
    // latitude to 0, so it does not stay invalid as it was in the new location.
    const Case lat[] = {
        {"37 15.7500 N", 37.2625},
        {"37" + kDeg + " 15.7500' N", 37.2625},
        {"37 15 45.0000 N", 37.2625},
        {"37" + kDeg + " 15' 45.0000\" N", 37.2625},
        {"37 15 45 S", -37.2625},
        {"37" + kDeg + "15.75'N", 37.2625},           // symbols without spaces
        {"37\xB0 15.75' S", -37.2625},               // the old single-byte degree sign
        {"37.2625 S", -37.2625},                     // decimal degrees keep their hemisphere
        {"37  15.75 N", 37.2625},                    // two spaces as separator
        {"nonsense", 0.0},
    };
    for (const auto& c : lat) {
        CLocation loc;
        loc.ParseLatitude(c.text);
        EXPECT_NEAR(loc.GetLatitude(), c.latitude, 1e-12) << c.text;
    }

    // The latitude field of Case holds the expected longitude here. A missing letter means west,
    // and 200 east wraps to -160.
    const Case lon[] = {
        {"76 30.0000 E", 76.5},
        {"76 30.0000 W", -76.5},
        {"76 30", -76.5},                            // no letter: west
        {"200 0 E", -160.0},                         // normalised
    };
    for (const auto& c : lon) {
        CLocation loc;
        loc.ParseLongitude(c.text);
        EXPECT_NEAR(loc.GetLongitude(), c.latitude, 1e-12) << c.text;
    }

    CLocation clamped;
    clamped.ParseLatitude("95 0 N");
    EXPECT_EQ(clamped.GetLatitude(), 90);
}

TEST(Location, FormattedTextParsesBackInEveryFormat)
{
    const double points[][2] = {{37.2625, -76.5}, {-33.91, 18.42}, {0.5, 179.25}, {-0.25, -0.75}};
    for (int format = 0; format <= 3; ++format) {
        for (bool symbols : {false, true}) {
            for (const auto& p : points) {
                CLocation loc(p[0], p[1], 6, format);
                // Starts at 0, 0, which is none of the points, so a text that was not taken shows
                // up as a wrong position.
                CLocation back(0, 0, 6, format);
                back.Parse(loc.FormatLatitude(symbols), loc.FormatLongitude(symbols));
                double tolerance = format == 3 ? 1e-5 : 1e-6;   // UTM: well under a metre
                EXPECT_NEAR(back.GetLatitude(), p[0], tolerance)
                    << format << " " << loc.FormatLatitude(symbols);
                EXPECT_NEAR(back.GetLongitude(), p[1], tolerance)
                    << format << " " << loc.FormatLongitude(symbols);
            }
        }
    }
}

TEST(Location, BearingsToTheFourQuarters)
{
    CLocation origin(0, 0);
    EXPECT_NEAR(origin.BearingTo(CLocation(1, 0)), 0, 1e-5);
    EXPECT_NEAR(origin.BearingTo(CLocation(0, 1)), 90, 1e-5);
    EXPECT_NEAR(origin.BearingTo(CLocation(-1, 0)), 180, 1e-5);
    EXPECT_NEAR(origin.BearingTo(CLocation(0, -1)), 270, 1e-5);
    // A point has no direction to itself; the result is defined as 0.
    EXPECT_EQ(origin.BearingTo(origin), 0);
    double b = CLocation(50, 10).BearingTo(CLocation(49.9, 9.9));
    EXPECT_GE(b, 180);
    EXPECT_LT(b, 270);
}

TEST(Location, DistanceScalesLongitudeByTheCosineOfTheLatitude)
{
    // One degree is taken as 60 nautical miles of 1852 m, which makes 111120 m.
    EXPECT_NEAR(CLocation(0, 0).DistanceTo(CLocation(0, 1)), 111120, 1e-6);
    EXPECT_NEAR(CLocation(0, 0).DistanceTo(CLocation(1, 0)), 111120, 1e-6);
    // At 60 N a degree of longitude is half of one at the equator.
    EXPECT_NEAR(CLocation(60, 0).DistanceTo(CLocation(60, 1)), 55560, 0.01);
    // North-south distances do not depend on the latitude.
    EXPECT_NEAR(CLocation(60, 5).DistanceTo(CLocation(61, 5)), 111120, 1e-6);
    // Sides of 0.3 and 0.4 degrees give 0.5 degree, or 55560 m. The tolerance of 1 m leaves room
    // for the cosine, which is slightly below 1 away from the equator.
    EXPECT_NEAR(CLocation(0, 0).DistanceTo(CLocation(0.3, 0.4)), 0.5 * 111120, 1.0);
}

TEST(Location, LongitudesAreComparedTheShortWayRound)
{
    struct Case { double from, to, difference; };
    // Differences lie above -180 and up to 180: from 179 to -179 is -358 + 360 = 2, and half a
    // turn comes out as +180 in either direction.
    const Case cases[] = {
        {179.0, -179.0, 2.0}, {-179.0, 179.0, -2.0}, {0.0, 180.0, 180.0}, {0.0, -180.0, 180.0},
        {10.0, 20.0, 10.0}, {170.0, -10.0, 180.0}, {-170.0, 10.0, 180.0}, {10.0, 370.0, 0.0}, {180.0, -180.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LongitudeDifference(c.from, c.to), c.difference, 1e-9) << c.from << " " << c.to;
    EXPECT_EQ(NormalizedLongitude(-180.0), 180.0);
    EXPECT_NEAR(NormalizedLongitude(182.5), -177.5, 1e-12);
    EXPECT_EQ(NormalizedLongitude(-45.25), -45.25);

    // A fix just across the line from a plot centred at 179.995 E is 0.006 degrees away, at
    // 52 N about 410 m, and due east.
    const CLocation centre(52.0, 179.995), fix(52.0, -179.999);
    const double metres = 0.006 * 111120.0 * std::cos(52.0 * M_PI / 180.0);
    EXPECT_NEAR(centre.DistanceTo(fix), metres, 0.5);
    EXPECT_NEAR(fix.DistanceTo(centre), metres, 0.5);
    EXPECT_NEAR(centre.BearingTo(fix), 90.0, 0.01);
    EXPECT_NEAR(fix.BearingTo(centre), 270.0, 0.01);

    // A move east across the line, normalised, is the distance moved.
    CLocation moved(52.0, 179.999);
    // At 52 N 500 m is about 0.0073 degree, so the longitude reaches about 180.0063 and normalises
    // to about -179.9937.
    moved.Offset(0.0, 500.0);
    EXPECT_GT(moved.GetLongitude(), 180.0) << "the move itself does not normalise";
    moved.Normalize();
    EXPECT_LT(moved.GetLongitude(), -179.99);
    EXPECT_NEAR(CLocation(52.0, 179.999).DistanceTo(moved), 500.0, 0.5);
    // Without a longitude the distance is the raw one, as before.
    EXPECT_GT(CLocation(52.0, 0.0).DistanceTo(CLocation(52.0, NO_VALUE_D)), 1.0e9);
}

TEST(Location, OffsetMovesByNauticalMileDegrees)
{
    // Repeats the rounded metres-to-miles factor on purpose: an exact 1/60 degree differs by about
    // 1e-7, far more than the 1e-12 allowed below.
    const double step = 1852 * 0.00053996 / 60;
    CLocation loc(10, 20);
    loc.Offset(1852, 0);
    EXPECT_NEAR(loc.GetLatitude(), 10 + step, 1e-12);
    EXPECT_EQ(loc.GetLongitude(), 20);
    loc.Offset(-1852, 0);
    EXPECT_NEAR(loc.GetLatitude(), 10, 1e-12);

    CLocation north(60, 0);
    north.Offset(0, 1852);
    // The cosine of 60 degrees is one half, so the same distance covers twice the longitude.
    EXPECT_NEAR(north.GetLongitude(), 2 * step, 1e-8);
    north.Offset(0, -1852);
    EXPECT_NEAR(north.GetLongitude(), 0, 1e-12);

    // No normalising: the caller sees the raw sum.
    CLocation edge(0, 179.99);
    edge.Offset(0, 10000);
    EXPECT_GT(edge.GetLongitude(), 180);
}

TEST(Location, BandLetters)
{
    // Bands are 8 degrees high and own their southern edge, so 40 is T and 39.99 is S. X is the
    // exception, running from 72 to 84 inclusive, and Z marks latitudes outside -80 to 84.
    const std::pair<double, char> cases[] = {
        {84, 'X'}, {72, 'X'}, {71.9, 'W'}, {0, 'N'}, {-0.1, 'M'}, {-8, 'M'}, {-72.5, 'C'},
        {-80, 'C'}, {-80.1, 'Z'}, {84.1, 'Z'}, {40, 'T'}, {39.99, 'S'},
    };
    for (const auto& [lat, letter] : cases)
        EXPECT_EQ(CLocation::GetUTMBandLetter(lat), letter) << lat;
}

TEST(Location, ToUtmOnTheEquatorAndAcrossIt)
{
    double e = -1, n = -1;
    char zone[8] = {};
    // Longitude 3 is the central meridian of zone 31, which spans 0 to 6, so the easting is
    // exactly the 500000 m offset.
    ASSERT_EQ(CLocation::ToUTM(&e, &n, zone, 0, 3), 1);
    EXPECT_STREQ(zone, "31N");
    EXPECT_NEAR(e, 500000, 1e-6);
    EXPECT_NEAR(n, 0, 1e-6);

    ASSERT_EQ(CLocation::ToUTM(&e, &n, zone, -0.001, 3), 1);
    EXPECT_STREQ(zone, "31M");
    // South of the equator northings count down from 10000000, and 0.001 degree is about 111 m,
    // hence the narrow window.
    EXPECT_LT(n, 10000000);
    EXPECT_GT(n, 9999800);

    // 180 E is the last zone, not a 61st.
    ASSERT_EQ(CLocation::ToUTM(&e, &n, zone, 10, 180), 1);
    EXPECT_STREQ(zone, "60P");
    ASSERT_EQ(CLocation::ToUTM(&e, &n, zone, 10, -180), 1);
    EXPECT_STREQ(zone, "1P");

    // A refused position returns 0 and also sets both outputs to 0, unlike FromUTM below, which
    // leaves them alone when it rejects its input.
    EXPECT_EQ(CLocation::ToUTM(&e, &n, zone, 91, 0), 0);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(CLocation::ToUTM(&e, &n, zone, 0, 181), 0);
    EXPECT_EQ(CLocation::ToUTM(&e, &n, zone, NO_VALUE_D, 0), 0);
}

TEST(Location, FromUtmRejectsBadInputsAndChecksTheBand)
{
    // Values no conversion here would give, so that an output written in spite of a rejection is
    // noticed. FromUTM takes the northing before the easting, the reverse of the order in which
    // ToUTM gives them.
    double lat = 1.5, lon = 2.5;
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, 100, -1, "31N"), 0);
    EXPECT_EQ(lat, 1.5);
    EXPECT_EQ(lon, 2.5);
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, -1, 500000, "31N"), 0);
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, 100, 500000, "61N"), 0);
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, 100, 500000, "0N"), 0);
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, 100, 500000, "31O"), 0);
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, 100, 500000, "31B"), 0);
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, 100, 500000, "31Y"), 0);
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, 100, 500000, "N"), 0);
    EXPECT_EQ(lat, 1.5);
    EXPECT_EQ(lon, 2.5);

    // A point in band S given the letter T: converted, but reported as outside its band.
    double e, n;
    char zone[8];
    ASSERT_EQ(CLocation::ToUTM(&e, &n, zone, 37.2625, -76.5), 1);
    EXPECT_STREQ(zone, "18S");
    // A return of 0 therefore does not prove the outputs untouched: band T starts at 40 N, yet the
    // latitude of 37.2625 is written.
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, n, e, "18T"), 0);
    EXPECT_NEAR(lat, 37.2625, 1e-6);
    EXPECT_EQ(CLocation::FromUTM(&lat, &lon, n, e, "18S"), 1);
    EXPECT_NEAR(lon, -76.5, 1e-6);
}

TEST(Location, UtmCoversEightySouthToEightyFourNorth)
{
    // Points near both ends of the grid, in the tall band X and the southernmost band C, in both
    // hemispheres.
    const double points[][2] = {{83.5, 10.0}, {-79.5, -60.0}, {72.5, 25.0}, {-75.0, 150.0}};
    for (const auto& p : points) {
        double e, n, lat, lon;
        char zone[8];
        ASSERT_EQ(CLocation::ToUTM(&e, &n, zone, p[0], p[1]), 1);
        EXPECT_EQ(CLocation::FromUTM(&lat, &lon, n, e, zone), 1) << p[0] << " " << zone;
        EXPECT_NEAR(lat, p[0], 1e-5);
        EXPECT_NEAR(lon, p[1], 1e-5);
    }
}

TEST(Location, UtmTextRoundTripInOneAndTwoDigitZones)
{
    // Longitude -177 falls in zone 1, the single-digit case; the others fall in zones 18, 34, 30
    // and 59.
    const double points[][2] = {{37.2625, -76.5}, {-33.9, 18.4}, {51.5, -0.12}, {-45.0, 170.0},
                                {10.0, -177.0}};
    for (const auto& p : points) {
        CLocation loc(p[0], p[1], 4, 3);
        std::string north = loc.FormatLatitude(false);
        std::string east = loc.FormatLongitude(false);
        CLocation back(0, 0, 4, 3);
        back.Parse(north, east);
        // 1e-5 degree is about a metre; a tenth of that is "well under a metre".
        EXPECT_NEAR(back.GetLatitude(), p[0], 1e-6) << north << " / " << east;
        EXPECT_NEAR(back.GetLongitude(), p[1], 1e-6) << north << " / " << east;
    }
    // The zone may be given with the easting only.
    CLocation loc(37.2625, -76.5, 4, 3);
    std::string north = loc.FormatLatitude(false);
    // Cuts the northing at its first space, so that the zone is left in the easting text alone.
    north = north.substr(0, north.find(' '));
    CLocation back(0, 0, 4, 3);
    back.Parse(north, loc.FormatLongitude(false));
    EXPECT_NEAR(back.GetLatitude(), 37.2625, 1e-6);
}

TEST(Location, RejectedUtmTextKeepsThePosition)
{
    CLocation loc(12.5, 45.25, 4, 3);
    // There is no zone 61. In UTM format a failed parse changes neither coordinate, while in the
    // default format unreadable text gave latitude 0.
    loc.Parse("4000000 61N", "500000 61N");
    EXPECT_EQ(loc.GetLatitude(), 12.5);
    EXPECT_EQ(loc.GetLongitude(), 45.25);
    loc.Parse("garbage", "more garbage");
    EXPECT_EQ(loc.GetLatitude(), 12.5);
    EXPECT_EQ(loc.GetLongitude(), 45.25);
}

} // namespace
