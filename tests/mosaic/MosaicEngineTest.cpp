// The engine's painting held to a canvas known to be right: generated scenes (lines on several
// headings crossing each other, a towfish stopped, sharp turns that fold a strip over itself)
// painted under every overlap rule, on one painter and on four, must give the very canvas
// pinned here, pixel for pixel. The pins were taken from the painter that every faster one
// since must match; a change to what is painted changes them knowingly, never by accident.
#include "support/SceneGenerator.h"

#include "formats/XtfWriter.h"
#include "mosaic/MosaicEngine.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Fingerprint {
    std::uint64_t hash = 1469598103934665603ull;   // FNV-1a
    long painted = 0;
    void Add(const void* data, std::size_t n)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
    }
};

// The canvas's tile bounds and every level within them, and the blocks the strips were noted
// to change (when tracked).
Fingerprint Take(CMosaicEngine& engine, const std::vector<std::pair<std::int64_t, std::int64_t>>* blocks)
{
    Fingerprint f;
    std::int64_t b[4] = {};
    if (!engine.Canvas().TileBounds(&b[0], &b[1], &b[2], &b[3]))
        return f;
    f.Add(b, sizeof b);
    std::vector<std::uint8_t> tile(CMosaicCanvas::kTilePixels);
    for (std::int64_t tr = b[1]; tr <= b[3]; ++tr)
        for (std::int64_t tc = b[0]; tc <= b[2]; ++tc) {
            engine.Canvas().ReadTile(tc, tr, tile.data());
            f.Add(tile.data(), tile.size());
            for (const std::uint8_t v : tile)
                f.painted += v != 0;
        }
    if (blocks)
        f.Add(blocks->data(), blocks->size() * sizeof(blocks->front()));
    return f;
}

struct Scene {
    const char* name;
    scene::CScene scene;
    double resolution;
};

std::vector<Scene> Scenes()
{
    std::vector<Scene> all;
    scene::CScene base;
    base.range = 40;
    base.samples = 400;
    base.altitude = 6;
    base.reflectors.push_back({52.0005, 4.0003});
    {
        // Headings round the compass, crossing: every pixel's pings in order decide.
        scene::CScene s = base;
        s.lines.push_back({52.0, 4.0, 0, 2.5, 30});
        s.lines.push_back({52.0004, 3.9995, 90, 2.5, 25});
        s.lines.push_back({52.0009, 4.0002, 200, 2.5, 30});
        s.lines.push_back({52.0001, 3.9998, 33, 3.0, 20});
        s.lines.push_back({52.0008, 4.0008, 297, 1.5, 20});
        s.lines.push_back({52.0003, 4.0007, 135, 2.0, 20});
        all.push_back({"headings", s, 0.1});
    }
    {
        // Stopped: every ping paints one pixel along its heading over the same line.
        scene::CScene s = base;
        s.lines.push_back({52.0, 4.0, 60, 0.0, 8});
        s.lines.push_back({52.0002, 4.0, 250, 0.3, 8});
        all.push_back({"stopped", s, 0.05});
    }
    {
        // Fixes off the line by a few metres, within the speed allowed, and no heading but the
        // course: the course made good swings sharply and the far edges turn back over
        // themselves; with the sonar's heading the towfish steps sideways across its own swath.
        scene::CScene s = base;
        s.navHeading = false;
        s.lines.push_back({52.0, 4.0, 10, 2.5, 20});
        s.lines.push_back({52.0003, 4.0001, 160, 2.0, 20});
        s.badFixes.push_back({0, 8, 4.0});
        s.badFixes.push_back({0, 14, -3.0});
        s.badFixes.push_back({1, 9, 3.5});
        all.push_back({"turns", s, 0.1});
        s.sonarHeading = true;
        all.push_back({"sideways", s, 0.1});
    }
    return all;
}

} // namespace

TEST(MosaicEngine, PaintsThePinnedCanvasUnderEveryRuleOnOneOrFourPainters)
{
    struct Pin {
        const char* scene;
        MosaicOverlap rule;
        std::uint64_t hash;
    };
    const Pin pins[] = {
        // Placed across the NAV heading, which holds each line's own.
        {"headings", MosaicOverlap::Newest, 0xf1d3638e4220c1ba},
        {"headings", MosaicOverlap::Brightest, 0xa0a0fe5ad62b48f9},
        {"headings", MosaicOverlap::Mean, 0x8e952320730f982a},
        // One level all along: the rules agree.
        {"stopped", MosaicOverlap::Newest, 0x14e4efe656a61ffe},
        {"stopped", MosaicOverlap::Brightest, 0x14e4efe656a61ffe},
        {"stopped", MosaicOverlap::Mean, 0x14e4efe656a61ffe},
        {"turns", MosaicOverlap::Newest, 0xb39142aba7ccc0a6},
        {"turns", MosaicOverlap::Brightest, 0x3f0ef51ebd500ab6},
        {"turns", MosaicOverlap::Mean, 0x22c8815d2ac1ac19},
        {"sideways", MosaicOverlap::Newest, 0x525a0f3aa0b1f58c},
        {"sideways", MosaicOverlap::Brightest, 0x1e734e7b89f83e42},
        {"sideways", MosaicOverlap::Mean, 0xd7e1ff138a76cf47},
    };
    for (const Scene& sc : Scenes()) {
        testsupport::TempDir dir;
        CDataManager dm;
        ASSERT_TRUE(sc.scene.Open(dm, dir.path() / "SCENE.sds")) << sc.name;
        CDataManagerXTFSource source(&dm);
        for (const Pin& pin : pins) {
            if (std::string(pin.scene) != sc.name)
                continue;
            SCOPED_TRACE(testing::Message() << sc.name << ", rule " << static_cast<int>(pin.rule));
            MosaicOptions options;
            options.overlap = pin.rule;
            options.resolution = sc.resolution;
            // The samples as the image adjustment makes them: the pins are the painter's.
            options.normalize = MosaicNormalize::None;
            // One painter as the live layer paints, noting the blocks it changes; four as an
            // export paints.
            CMosaicEngine one(source, options), four(source, options);
            ASSERT_TRUE(one.Begin(52.0005, 4.0003, sc.resolution));
            ASSERT_TRUE(four.Begin(52.0005, 4.0003, sc.resolution));
            one.TrackChanges(true);
            four.PaintOnThreads(4);
            std::vector<std::pair<std::int64_t, std::int64_t>> blocks, taken;
            for (int i = 0; i < source.GetSonarElementCount(); ++i) {
                one.AddPing(i);
                four.AddPing(i);
                bool all = false;
                if (one.TakeChanged(&taken, &all)) {
                    EXPECT_FALSE(all);
                    blocks.insert(blocks.end(), taken.begin(), taken.end());
                }
            }
            one.Finish();
            four.Finish();
            const Fingerprint a = Take(one, nullptr), b = Take(four, nullptr);
            EXPECT_EQ(a.hash, b.hash) << "four painters painted another canvas than one";
            EXPECT_GT(a.painted, 20000);
            const Fingerprint withBlocks = Take(one, &blocks);
            EXPECT_EQ(withBlocks.hash, pin.hash) << "the canvas is not the pinned one";
        }
    }
}

// A grid chosen far from the pings (a survey whose centre lies in another zone) draws them at
// more than twice their size: each is left out and counted, and the canvas stays empty, as a
// canvas of pings drawn at such scales runs to many gigabytes of scratch. The same pings on
// their own zone's grid are painted.
TEST(MosaicEngine, PingsTheGridCannotDrawAtTheirSizeAreLeftOutAndCounted)
{
    scene::CScene s;
    s.range = 40;
    s.samples = 400;
    s.altitude = 6;
    s.lines.push_back({10.0, 4.0, 0, 2.5, 20});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "SCENE.sds"));
    CDataManagerXTFSource source(&dm);
    const int pings = source.GetSonarElementCount();
    ASSERT_GT(pings, 10);
    const struct {
        const char* name;
        double centreLatitude, centreLongitude;
        bool drawn;
    } cases[] = {{"own zone", 10.0, 4.0, true}, {"70 degrees west of the pings", 10.0, -66.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MosaicOptions options;
        options.resolution = 0.1;
        CMosaicEngine engine(source, options);
        ASSERT_TRUE(engine.Begin(c.centreLatitude, c.centreLongitude, options.resolution));
        for (int i = 0; i < pings; ++i)
            engine.AddPing(i);
        engine.Finish();
        const MosaicCounts counts = engine.Counts();
        std::int64_t b[4] = {};
        if (c.drawn) {
            EXPECT_EQ(counts.offGrid, 0);
            EXPECT_GT(counts.placed, pings / 2);
            EXPECT_TRUE(engine.Canvas().TileBounds(&b[0], &b[1], &b[2], &b[3]));
        } else {
            EXPECT_GT(counts.offGrid, pings / 2);
            EXPECT_EQ(counts.offGrid, pings - counts.withoutPosition - counts.unreadable);
            EXPECT_EQ(counts.placed, 0);
            EXPECT_TRUE(engine.Canvas().Empty());
            EXPECT_FALSE(engine.Canvas().TileBounds(&b[0], &b[1], &b[2], &b[3]));
        }
    }
}
