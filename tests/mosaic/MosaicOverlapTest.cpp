// Where lines overlap, the better look: each stretch of seabed is painted by the line that sees
// it better (not under its towfish, not at its far range, else the nearer), the join blended
// over a few pixels, and a line's nadir filled by its neighbour.
#include "support/SeabedBlocks.h"

#include "formats/XtfWriter.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using beamscene::CBeamScene;

namespace {

// The scene recorded and mosaicked with the options into dir: the picture's path, or none when
// either failed.
fs::path Mosaic(const CBeamScene& scene, const MosaicOptions& options, const testsupport::TempDir& dir)
{
    CDataManager dm;
    if (!scene.Open(dm, dir.path() / "LINES.sds"))
        return {};
    CDataManagerXTFSource source(&dm);
    const fs::path out = dir.path() / "lines.tif";
    return CSurveyToGeoTIFF(source, options).Write(out.string()).written ? out : fs::path();
}

} // namespace

TEST(MosaicOverlap, TheBetterLookKeepsEachStretchBlendsTheJoinAndFillsTheNadir)
{
    // The second line's gain stands out, so that a pixel tells which line painted it; it is
    // painted after the first, so that the newest ping would win wherever they overlap.
    CBeamScene scene;
    scene.lineGain = {1.0, 1.8, 1.0, 1.0};
    testsupport::TempDir dir;
    MosaicOptions options;
    options.resolution = 0.5;
    EXPECT_EQ(options.overlap, MosaicOverlap::BetterLook);
    const fs::path out = Mosaic(scene, options, dir);
    ASSERT_FALSE(out.empty());

    // Across the first two lines (east 0 and 40), clear of the patch: the mean level every half
    // metre east.
    std::vector<double> sum(120, 0.0), count(120, 0.0);
    ASSERT_TRUE(beamscene::ForEachPixel(out.string(), scene, [&](double e, double n, int v, double) {
        const int k = static_cast<int>(std::floor((e + 10) * 2));
        if (n > 15 && n < 40 && v && k >= 0 && k < 120) {
            sum[static_cast<std::size_t>(k)] += v;
            ++count[static_cast<std::size_t>(k)];
        }
    }));
    auto mean = [&](double from, double to) {
        double s = 0, c = 0;
        for (int k = static_cast<int>((from + 10) * 2); k < static_cast<int>((to + 10) * 2); ++k) {
            s += sum[static_cast<std::size_t>(k)];
            c += count[static_cast<std::size_t>(k)];
        }
        return c > 0 ? s / c : 0.0;
    };
    // Each line where it sees best: the first from 9 to 15 m out, the second 9 to 15 m out on
    // its side, nearer to it than to the first.
    const double first = mean(9, 15), second = mean(25, 31);
    std::printf("first %.1f second %.1f nadir of the second %.1f\n", first, second, mean(39, 41));
    ASSERT_GT(first, 0);
    EXPECT_GT(second, 1.5 * first);
    // Under the second line its neighbours' look, not its own.
    EXPECT_NEAR(mean(39, 41), first, 0.12 * first);
    // Half way between the lines the two are blended over a few pixels, not cut.
    int between = 0;
    for (double e = 15; e < 25; e += 0.5) {
        const double m = mean(e, e + 0.5);
        between += m > first + 0.15 * (second - first) && m < second - 0.15 * (second - first);
    }
    EXPECT_GE(between, 3);
    EXPECT_LE(between, 12);
}

TEST(MosaicOverlap, ABetterLookReplacesAWorseOneIsIgnoredAndLooksAlikeBlend)
{
    struct Case {
        const char* name;
        int look0, look1;   // the first ping's look, the second's
        int lo, hi;         // the level kept, from the first's 100 and the second's 200
    };
    const int k = CMosaicCanvas::kBlendLooks;
    for (const Case c : {Case{"far better", 100, 100 + k, 200, 200}, Case{"far worse", 100, 100 - k, 100, 100},
                         Case{"alike", 100, 100, 149, 151}, Case{"a little better", 100, 100 + k / 2, 170, 180},
                         Case{"nothing held", 0, 1, 200, 200}}) {
        SCOPED_TRACE(c.name);
        CMosaicCanvas canvas(MosaicOverlap::BetterLook);
        const std::uint8_t first = 100, second = 200;
        const auto look0 = static_cast<std::uint8_t>(c.look0), look1 = static_cast<std::uint8_t>(c.look1);
        if (c.look0 > 0)
            canvas.PutRun(-3, 5, 1, &first, &look0);
        canvas.PutRun(-3, 5, 1, &second, &look1);
        EXPECT_GE(canvas.Get(-3, 5), c.lo);
        EXPECT_LE(canvas.Get(-3, 5), c.hi);
        std::uint8_t tile[CMosaicCanvas::kTilePixels];
        ASSERT_TRUE(canvas.ReadTile(-1, 0, tile));
        EXPECT_EQ(tile[5 * CMosaicCanvas::kTileSize + CMosaicCanvas::kTileSize - 3], canvas.Get(-3, 5));
    }
}

// A nadir 15 % brighter than the seabed over its first 2 m each side, under every line of a
// block: where a neighbour's middle or far swath covers it, the better look paints the
// neighbour's, and the stripe is gone; the picture's own brightness rule or the display's
// levels alike. A lone line, which nothing covers, shows it: the measure sees a stripe.
TEST(MosaicOverlap, TheNadirsStripeIsGoneWhereANeighbourCoversIt)
{
    // The mean level within 1.5 m of each line, clear of the patch.
    auto stripe = [](const CBeamScene& scene, MosaicNormalize normalize) {
        testsupport::TempDir dir;
        MosaicOptions options;
        options.resolution = 0.25;
        options.normalize = normalize;
        const fs::path out = Mosaic(scene, options, dir);
        EXPECT_FALSE(out.empty());
        double sum = 0, count = 0;
        EXPECT_TRUE(beamscene::ForEachPixel(out.string(), scene, [&](double e, double n, int v, double) {
            for (int li = 0; li < scene.lines && v && n > 85 && n < 115; ++li)
                if (std::abs(e - li * scene.spacing) < 1.5) {
                    sum += v;
                    ++count;
                }
        }));
        return count > 0 ? sum / count : 0.0;
    };
    struct Case {
        const char* name;
        MosaicNormalize normalize;
        int lines;
        double spacing;
        double lo, hi;   // the stripe's level over the same block's without it
    };
    for (const Case& c : {Case{"a lone line", MosaicNormalize::None, 1, 40, 1.10, 1.20},
                          Case{"covered by the far swath", MosaicNormalize::None, 4, 40, 0.98, 1.02},
                          Case{"covered by the middle swath", MosaicNormalize::None, 4, 25, 0.98, 1.02},
                          Case{"covered, the seabed's brightness", MosaicNormalize::GrazingAngle, 4, 40, 0.98, 1.02}}) {
        SCOPED_TRACE(c.name);
        CBeamScene scene;
        scene.lines = c.lines;
        scene.spacing = c.spacing;
        // The beam as strong under the towfish as anywhere, so that its nadir is no darker than
        // the seabed beside it.
        scene.flatBeam = true;
        const double plain = stripe(scene, c.normalize);
        scene.nadirStrength = 1.15;
        const double striped = stripe(scene, c.normalize);
        ASSERT_GT(plain, 0);
        EXPECT_GE(striped / plain, c.lo);
        EXPECT_LE(striped / plain, c.hi);
    }
}
