// The tracks a GIS receives leave out the fixes no vessel reaches, as the mosaic does: a fix
// 100 km off a line draws no spike out to it and back.
#include "support/SceneGenerator.h"

#include "recording/TargetExport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

TEST(TrackJumps, AFixNoVesselReachesIsLeftOutOfBothTracks)
{
    testsupport::TempDir dir;
    scene::CScene s;
    s.lines.push_back({52.0, 4.0, 0, 2.0, 100});
    s.badFixes.push_back({0, 53, 100000.0});
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "JUMP.sds"));
    CDataManagerTargetSource source(&dm);
    std::vector<TargetTrackLine> towfish, boat;
    source.GetTracks(&towfish, &boat);
    for (const auto* lines : {&towfish, &boat}) {
        ASSERT_FALSE(lines->empty());
        std::size_t points = 0;
        for (const TargetTrackLine& line : *lines)
            for (const auto& [lon, lat] : line.lonLat) {
                ++points;
                // The line runs north along 4 E: a metre or two of interpolation either way.
                EXPECT_NEAR((lon - 4.0) * scene::MetresPerDegreeLon(52.0), 0.0, 2.0);
            }
        EXPECT_GT(points, 900u);
    }
    // One fix left out: the second up to the next fix has no position, its ten pings told.
    EXPECT_EQ(source.GetTrackLeftOut().Pings(), 10);
    EXPECT_EQ(source.GetTrackLeftOut().Stretches(), 1);
    TargetExportResult result;
    result.trackLeftOut = source.GetTrackLeftOut();
    const std::vector<std::string> notes = result.Notes(TargetFormat::GeoPackage);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "The positions of 10 pings over 1.0 s were left out: their fixes lie 100 km from the rest of "
                        "the run, further than a vessel can move. The stretch begins at 22:14:14.");
}
