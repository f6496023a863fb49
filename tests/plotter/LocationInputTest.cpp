// Typed positions are stored only when they read as positions of the format in use.
#include "plotter/LocationInput.h"

#include "data/SDSDefs.h"

#include <gtest/gtest.h>

// Each row is parsed into a fresh location holding a position no row expects, so a row passes only
// if an accepted text replaces both coordinates and a refused one leaves both as they were.
TEST(LocationInput, AcceptsTheFormatsTextsAndRefusesTheRest)
{
    // A null first text marks the row that takes both of its texts from the known UTM position
    // below. The expected lat and lon are read only when ok is true. Seconds count too: 52 30
    // 36.00 is 52 + 30/60 + 36/3600 = 52.51.
    struct Case {
        int format;
        const char* first;
        const char* second;
        bool ok;
        double lat, lon;
    } cases[] = {
        {CLocation::FORMAT_DEGREES_MINUTES, "52 30.0000 N", "4 15.0000 E", true, 52.5, 4.25},
        {CLocation::FORMAT_DEGREES_MINUTES, "52\xC2\xB0 30.0000' S", "4\xC2\xB0 15.0000' W", true, -52.5, -4.25},
        {CLocation::FORMAT_DEGREES, "60.2500 N", "10.5000 E", true, 60.25, 10.5},
        {CLocation::FORMAT_DMS, "52 30 36.00 N", "4 0 0.00 E", true, 52.51, 4.0},
        {CLocation::FORMAT_DEGREES_MINUTES, "abc", "4 15.0000 E", false, 0, 0},
        {CLocation::FORMAT_DEGREES_MINUTES, "", "4 15.0000 E", false, 0, 0},
        {CLocation::FORMAT_DEGREES_MINUTES, "95 00.0000 N", "4 15.0000 E", false, 0, 0},
        {CLocation::FORMAT_DEGREES_MINUTES, "52 30.0000 N", "181 0.0000 E", false, 0, 0},
        {CLocation::FORMAT_DEGREES_MINUTES, "52 75.0000 N", "4 15.0000 E", false, 0, 0},
        {CLocation::FORMAT_DEGREES_MINUTES, "52 30.0000 E", "4 15.0000 E", false, 0, 0},
        {CLocation::FORMAT_DEGREES_MINUTES, "52 30.0000 N", "4 15.0000 N", false, 0, 0},
        {CLocation::FORMAT_DEGREES_MINUTES, "52 30 x N", "4 15.0000 E", false, 0, 0},
        {CLocation::FORMAT_UTM, nullptr, nullptr, true, 52.0, 4.85},
        {CLocation::FORMAT_UTM, "north 31U", "627106.0 31U", false, 0, 0},
        {CLocation::FORMAT_UTM, "5761038.0 99U", "627106.0 99U", false, 0, 0},
    };
    // The UTM texts of a known position, as the location writes them.
    const CLocation known(52.0, 4.85, 2, CLocation::FORMAT_UTM);
    // These strings must outlive the loop, since the UTM row points into them through c_str().
    const std::string northing = known.FormatLatitude(false), easting = known.FormatLongitude(false);
    for (Case c : cases) {
        if (!c.first) {
            c.first = northing.c_str();
            c.second = easting.c_str();
        }
        CLocation loc(1.0, 2.0, 4, c.format);
        const bool ok = ParseLocationChecked(loc, c.first, c.second);
        EXPECT_EQ(ok, c.ok) << c.first << " / " << c.second;
        if (c.ok) {
            EXPECT_NEAR(loc.GetLatitude(), c.lat, 0.01) << c.first;
            EXPECT_NEAR(loc.GetLongitude(), c.lon, 0.01) << c.second;
        } else {
            // Exact comparison: one bad text, such as "abc" beside a good longitude, must leave
            // the other coordinate unstored as well.
            EXPECT_DOUBLE_EQ(loc.GetLatitude(), 1.0) << c.first;
            EXPECT_DOUBLE_EQ(loc.GetLongitude(), 2.0) << c.second;
        }
    }
}
