// Which positions a towfish could have reached: jumps beyond 20 m/s from the last position kept
// are left out and counted, whatever the positions in between; a first position that was the
// jump gives way once the others agree among themselves for ten seconds.
#include "data/PlausibleFixes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Metres north of 52 N as degrees of latitude.
double North(double metres)
{
    return 52.0 + metres / 111257.0;
}

} // namespace

TEST(PlausibleFixes, LeavesOutWhatNoVesselReachesFromTheLastKept)
{
    struct Fix {
        double time, north;
        bool kept;
    };
    struct Case {
        const char* name;
        std::vector<Fix> fixes;
        int jumps;
    };
    const Case cases[] = {
        {"steady 5 m/s", {{0, 0, true}, {1, 5, true}, {2, 10, true}}, 0},
        {"19 m/s kept, 21 m/s not", {{0, 0, true}, {1, 19, true}, {2, 40, false}, {3, 58, true}}, 1},
        // Judged against the last kept, not the one just left out.
        {"one jump", {{0, 0, true}, {1, 100000, false}, {2, 10, true}, {3, 15, true}}, 1},
        // Positions left out one after another are one jump; apart, two.
        {"two positions of one jump", {{0, 0, true}, {1, 5000, false}, {1.1, 5001, false}, {2, 10, true}}, 1},
        {"two jumps", {{0, 0, true}, {1, 5000, false}, {2, 10, true}, {3, 9000, false}, {4, 20, true}}, 2},
        {"files out of order", {{100, 0, true}, {90, 40, true}, {95, 5000, false}}, 1},
        {"the first fix was the jump",
         {{0, 100000, true}, {1, 0, false}, {5, 10, false}, {10, 20, false}, {11, 22, true}, {12, 24, true}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPlausibleFixes plausible;
        int leftOut = 0;
        for (const Fix& f : c.fixes) {
            EXPECT_EQ(plausible.Keep(f.time, North(f.north), 4.0), f.kept) << f.time;
            leftOut += f.kept ? 0 : 1;
        }
        EXPECT_EQ(plausible.LeftOut(), leftOut);
        EXPECT_EQ(plausible.Jumps(), c.jumps);
    }
    CPlausibleFixes plausible;
    EXPECT_TRUE(plausible.Keep(0, 52.0, 179.9999));
    EXPECT_TRUE(plausible.Keep(1, 52.0, -179.9999)) << "14 m across 180 degrees";
    EXPECT_FALSE(plausible.Keep(2, 52.0, std::nan("")));

    EXPECT_EQ(CPlausibleFixes::Note(0), "");
    EXPECT_EQ(CPlausibleFixes::Note(1), "1 fix that jumps further than a vessel can move was left out.");
    EXPECT_EQ(CPlausibleFixes::Note(3), "3 fixes that jump further than a vessel can move were left out.");
}
