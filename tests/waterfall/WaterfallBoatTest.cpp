// The boat and towfish outline: placement at headings, the heading and swath lines, selection.
#include "waterfall/WaterfallBoat.h"

#include <gtest/gtest.h>

TEST(WaterfallBoat, OutlinePlacedAtAHeading)
{
    const struct {
        double heading;
        std::vector<BoatPoint> corners;
    } cases[] = {
        {0, {{100, 100}, {110, 120}, {110, 140}, {90, 140}, {90, 120}}},
        // cos(90 degrees) is a tiny positive number: truncation puts two corners at 91.
        {90, {{100, 100}, {80, 110}, {60, 110}, {60, 91}, {80, 91}}},
        {180, {{100, 100}, {90, 80}, {90, 60}, {109, 60}, {109, 80}}},
    };
    for (const auto& c : cases) {
        CWaterfallBoat boat;
        boat.SetHeading(c.heading);
        boat.SetPosition(100, 100);
        EXPECT_EQ(boat.GetOutline(), c.corners) << c.heading;
    }

    // A heading set without a new placement changes nothing drawn.
    CWaterfallBoat boat;
    boat.SetPosition(100, 100);
    boat.SetHeading(90);
    EXPECT_EQ(boat.GetOutline(), cases[0].corners);

    CWaterfallBoat fish;
    fish.SetShape(1);
    fish.SetPosition(0, 0);
    EXPECT_EQ(fish.GetOutline().size(), 14u);
    fish.SetShape(7);
    fish.SetPosition(0, 0);
    EXPECT_TRUE(fish.GetOutline().empty());
}

TEST(WaterfallBoat, HeadingAndSwathLinesAndSelection)
{
    CWaterfallBoat boat;
    boat.SetShowHeadingLine(true);
    boat.SetShowSwath(true);
    boat.SetSwathWidth(21);   // half width 10: lines at local x 0 and 20
    boat.SetHeadingLineLength(300, 200);
    boat.SetPosition(100, 100);
    EXPECT_TRUE(boat.IsHeadingLineShown());
    EXPECT_EQ(boat.GetHeadingLineStart(), (BoatPoint{100, 140}));
    EXPECT_EQ(boat.GetHeadingLineEnd(), (BoatPoint{100, -200}));
    EXPECT_EQ(boat.GetSwathStart(0), (BoatPoint{110, 140}));
    EXPECT_EQ(boat.GetSwathEnd(0), (BoatPoint{110, -200}));
    EXPECT_EQ(boat.GetSwathStart(1), (BoatPoint{90, 140}));

    EXPECT_EQ(boat.GetFillColor(), RGB(255, 255, 0));
    EXPECT_FALSE(boat.SetSelected(true));
    EXPECT_EQ(boat.GetFillColor(), RGB(255, 255, 255));
    EXPECT_TRUE(boat.SetSelected(false));
}
