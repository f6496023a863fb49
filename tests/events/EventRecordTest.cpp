/*
 * Exercises the layback event and marker records on their own, without the databases that store
 * them. Both start from defaults in which id -1 means not valid. For layback events the main
 * subject is how cable, depth and fixed offsets combine into a position behind the boat. For
 * markers it is the fallbacks for unknown types and the rule that an image file name may only lead
 * into the survey folder.
 */
#include "data/SDSDefs.h"
#include "events/LaybackEvent.h"
#include "events/Marker.h"
#include "events/MarkerTypes.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

TEST(EventRecords, DefaultsAndCopies)
{
    CVORNEvent base;
    EXPECT_EQ(base.id, -1);
    EXPECT_FALSE(base.IsValid());
    // Zero is a valid id, so validity cannot be tested as "non-zero".
    base.id = 0;
    EXPECT_TRUE(base.IsValid());

    CLaybackEvent e;
    EXPECT_FALSE(e.IsValid());
    EXPECT_EQ(e.SonarElementIndex, -1);
    EXPECT_EQ(e.CableOut, NO_VALUE_D);
    EXPECT_EQ(e.DepthBelowWater, NO_VALUE_D);
    EXPECT_DOUBLE_EQ(e.CatenaryAdjustment, 0.05);
    EXPECT_FALSE(e.AutoCableOut);
    EXPECT_FALSE(e.AutoDepth);

    e.id = 3;
    e.Time = 12.5;
    e.RealTime = 1.5;
    e.SonarElementIndex = 9;
    e.XOffset = 2;
    const CLaybackEvent copy(e);
    // Copying, reading and deleting through a base pointer shows that the copy carries both base
    // and derived fields, and that deletion works through the base class.
    CVORNEvent* asBase = new CLaybackEvent(copy);
    EXPECT_EQ(asBase->id, 3);
    EXPECT_EQ(asBase->Time, 12.5);
    EXPECT_EQ(asBase->RealTime, 1.5);
    EXPECT_EQ(asBase->SonarElementIndex, 9);
    EXPECT_EQ(static_cast<CLaybackEvent*>(asBase)->XOffset, 2);
    delete asBase;
    e.SetDefaults();
    EXPECT_EQ(e.id, -1);
    EXPECT_EQ(e.XOffset, 0);
}

TEST(EventRecords, LaybackOffsets)
{
    const double N = NO_VALUE_D;
    // The measured values count only when the matching auto flag is set; without a measurement an
    // auto field falls back to the stored value. With no cable length at all, depth adds nothing
    // and only the X and Y offsets remain.
    struct Case {
        const char* what;
        double x, y, z, cable; bool autoCable; double catenary, depth; bool autoDepth;
        double measuredCable, measuredDepth;
        double expectX, expectY;
    };
    // The catenary share is taken off the cable first, then the depth plus Z offset is the upright
    // side of a right triangle. For 100 of cable, 0.05 and depth 10 that is sqrt(95 * 95 - 10 *
    // 10) = 94.472, added to the Y offset. A depth beyond the shortened cable is held 0.001 short
    // of it, so 10 of cable at depth 20 uses 9.5 and 9.499. A negative depth counts as 0, which is
    // why Z -20 at depth 10 gives the full 95, and a negative cable gives no layback.
    const Case cases[] = {
        {"default", 1.5, 2.5, 0, N, false, 0.05, N, false, N, N, 1.5, 2.5},
        {"stored values", 0, 0, 0, 100, false, 0.05, 10, false, N, N, 0, 94.47221813},
        {"with Y offset", 0, 4, 0, 100, false, 0.05, 10, false, N, N, 0, 98.47221813},
        {"Z offset adds to depth", 0, 0, 2, 100, false, 0.05, 10, false, N, N, 0, 94.23905772},
        {"depth beyond cable", 0, 0, 0, 10, false, 0.05, 20, false, N, N, 0, std::sqrt(9.5 * 9.5 - 9.499 * 9.499)},
        {"auto depth without measurement", 0, 0, 0, 100, false, 0.05, 15, true, N, N, 0, std::sqrt(95.0 * 95 - 15 * 15)},
        {"auto depth measured", 0, 0, 0, 100, false, 0.05, 15, true, N, 12, 0, std::sqrt(95.0 * 95 - 12 * 12)},
        {"measured cable ignored without auto", 0, 0, 0, N, false, 0.05, 10, false, 80, N, 0, 0},
        {"auto cable measured", 0, 0, 0, 100, true, 0.05, 10, false, 80, N, 0, std::sqrt(76.0 * 76 - 10 * 10)},
        {"depth without cable", 3, 1, 5, N, false, 0.5, 10, false, N, N, 3, 1},
        {"negative Z beyond depth", 0, 0, -20, 100, false, 0.05, 10, false, N, N, 0, 95},
        {"negative cable", 0, 0, 0, -5, false, 0.05, 2, false, N, N, 0, 0},
        {"stored 99999.99 counts as present", 0, 0, 0, 99999.99, false, 0, 0, false, N, N, 0, 99999.99},
    };
    for (const Case& c : cases) {
        CLaybackEvent e;
        e.XOffset = c.x;
        e.YOffset = c.y;
        e.ZOffset = c.z;
        e.CableOut = c.cable;
        e.AutoCableOut = c.autoCable;
        e.CatenaryAdjustment = c.catenary;
        e.DepthBelowWater = c.depth;
        e.AutoDepth = c.autoDepth;
        // Starting at -1 shows that both outputs are overwritten, even where the result is 0.
        double x = -1, y = -1;
        e.GetLaybackOffsets(x, y, c.measuredCable, c.measuredDepth);
        EXPECT_DOUBLE_EQ(x, c.expectX) << c.what;
        EXPECT_NEAR(y, c.expectY, 1e-6) << c.what;
        EXPECT_FALSE(std::isnan(y)) << c.what;
        EXPECT_NEAR(e.GetLayback(c.measuredCable, c.measuredDepth), std::hypot(c.expectX, c.expectY), 1e-6) << c.what;
    }
    CLaybackEvent e;
    e.CableOut = 10;
    e.DepthBelowWater = 20;
    double x = 0, y = 0;
    e.GetLaybackOffsets(x, y, NO_VALUE_D, NO_VALUE_D);
    // The limited-depth case again as a plain number: sqrt(90.25 - 90.231001) is about 0.13784.
    EXPECT_NEAR(y, 0.13784, 5e-6);
    e.SetDefaults();
    e.XOffset = 3;
    e.YOffset = 4;
    EXPECT_DOUBLE_EQ(e.GetLayback(NO_VALUE_D, NO_VALUE_D), 5);
}

TEST(EventRecords, MarkerDefaultsColoursAndTypeNames)
{
    TMarker m;
    EXPECT_FALSE(m.IsValid());
    EXPECT_EQ(m.Name, "Default marker name");
    EXPECT_EQ(m.Description, "Default description");
    EXPECT_EQ(m.Filename, "No File Defined");
    EXPECT_EQ(m.HeightText, "0.0 m");
    EXPECT_EQ(m.WidthText, "0.0 m");
    EXPECT_EQ(m.Type, 0);
    EXPECT_EQ(m.Altitude, NO_VALUE_D);
    EXPECT_EQ(m.Height, NO_VALUE_D);
    EXPECT_FALSE(m.Location.IsLatitudeValid());

    m.Location = CLocation(57.5, -3.25);
    m.Name = "MARK0001";
    m.id = 4;
    m.Type = 2;
    m.SetDefaults();
    EXPECT_EQ(m.id, -1);
    EXPECT_EQ(m.Name, "Default marker name");
    EXPECT_EQ(m.Type, 0);
    EXPECT_DOUBLE_EQ(m.Location.GetLatitude(), 57.5);   // the position stays
    EXPECT_DOUBLE_EQ(m.Location.GetLongitude(), -3.25);

    // A COLORREF keeps red in the low byte, so 0x0000FF is red and 0xFF0000 blue. Types outside 0
    // to 4 take the colour of type 0.
    const std::pair<int, COLORREF> colours[] = {
        {0, 0x0000FF}, {1, 0xFF0000}, {2, 0x00FF00}, {3, 0x00FFFF}, {4, 0xFF00FF}, {-1, 0x0000FF}, {5, 0x0000FF}};
    for (auto [type, colour] : colours) {
        m.Type = type;
        EXPECT_EQ(m.GetColor(), colour) << type;
    }

    const char* defaults[] = {"High Priority", "Medium Priority", "Low Priority", "Clear", "Waypoint"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(GetMarkerTypeName(i), defaults[i]);
    EXPECT_EQ(GetMarkerTypeName(5), "error");
    EXPECT_EQ(GetMarkerTypeName(-1), "error");
    // Writes to indexes outside the list are dropped; the loop below checks that no valid name was
    // changed by them.
    SetMarkerTypeName(7, "x");
    SetMarkerTypeName(-1, "x");
    SetMarkerTypeName(4, "Turn point");
    EXPECT_EQ(GetMarkerTypeName(4), "Turn point");
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(GetMarkerTypeName(i), "x");
    // The names are shared by the whole process, so the default is put back for tests that run
    // later.
    SetMarkerTypeName(4, "Waypoint");
}

TEST(EventRecords, MarkerImageStaysInTheSurveyFolder)
{
    testsupport::TempDir outside;
    testsupport::TempDir survey;
    testsupport::WriteFile(outside / "victim.gif", "keep");
    testsupport::WriteFile(survey / "MARK0001.gif", "gif");
    const std::string folder = survey.path().string() + "/";

    TMarker m;
    // Only a bare file name yields a path. Stepping up, an absolute path, "..", an empty name and
    // a backslash are each answered with an empty path, and DeleteImageFile then returns false.
    struct { std::string name; bool hasPath; } cases[] = {
        {"MARK0001.gif", true},
        {"../" + outside.path().filename().string() + "/victim.gif", false},
        {(outside / "victim.gif").string(), false},
        {"..", false},
        {"", false},
        {"sub\\x.gif", false},
    };
    for (const auto& c : cases) {
        m.Filename = c.name;
        EXPECT_EQ(!m.GetImagePath(folder).empty(), c.hasPath) << c.name;
        // Without a survey folder even a good name gives no path, so nothing is resolved against
        // the working directory.
        EXPECT_EQ(m.GetImagePath(""), "") << c.name;
        if (!c.hasPath) {
            EXPECT_FALSE(m.DeleteImageFile(folder)) << c.name;
        }
    }
    // Read after all the refused deletions, to show that the file outside the folder survived
    // them.
    EXPECT_EQ(testsupport::ReadFile(outside / "victim.gif"), "keep");

    m.Filename = "MARK0001.gif";
    EXPECT_EQ(m.GetImagePath(folder), (survey / "MARK0001.gif").string());
    EXPECT_FALSE(m.DeleteImageFile(""));
    EXPECT_TRUE(fs::exists(survey / "MARK0001.gif"));
    EXPECT_TRUE(m.DeleteImageFile(folder));
    EXPECT_FALSE(fs::exists(survey / "MARK0001.gif"));
    // The file is already gone, so a second deletion reports false.
    EXPECT_FALSE(m.DeleteImageFile(folder));
}
