// The mosaic's canvas against a plain grid: every overlap rule, the rows dealt out to bands,
// and tiles sent to the scratch file and back; and an export's painting on several threads
// against the same pings painted on one.
#include "support/SceneGenerator.h"

#include "formats/XtfWriter.h"
#include "mosaic/MosaicEngine.h"
#include "support/ScratchFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kTile = CMosaicCanvas::kTileSize;

// What each rule makes of the levels a pixel took, in order.
std::uint8_t Expected(MosaicOverlap rule, const std::vector<std::uint8_t>& taken)
{
    std::uint32_t last = 0, most = 0, sum = 0, count = 0;
    for (const std::uint8_t v : taken) {
        if (!v)
            continue;
        last = v;
        most = std::max<std::uint32_t>(most, v);
        if (count < 255) {
            sum += v;
            ++count;
        }
    }
    switch (rule) {
    case MosaicOverlap::Newest:
        return static_cast<std::uint8_t>(last);
    case MosaicOverlap::Brightest:
        return static_cast<std::uint8_t>(most);
    case MosaicOverlap::Mean:
        return count ? static_cast<std::uint8_t>((sum + count / 2) / count) : 0;
    case MosaicOverlap::BetterLook:
        // Runs without looks; the better look has tests of its own.
        break;
    }
    return 0;
}

// Bytes of the nameless files this process holds open in folder: a canvas's scratch files.
std::uintmax_t ScratchBytes(const fs::path& folder)
{
    static const std::string kGone = " (deleted)";
    const fs::path canonical = fs::canonical(folder);
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (!ec && target.ends_with(kGone) &&
            fs::path(target.substr(0, target.size() - kGone.size())).parent_path() == canonical)
            bytes += fs::file_size(fd.path(), ec);
    }
    return bytes;
}

} // namespace

TEST(MosaicCanvas, EveryRuleInBandsAndAfterTheScratchFileKeepsWhatAPlainGridKeeps)
{
    struct Case {
        MosaicOverlap rule;
        int bands;
        std::size_t budget;   // a few tiles' worth sends most of them to the scratch file
    };
    const std::size_t tight = 4 * sizeof(std::uint32_t) * CMosaicCanvas::kTilePixels;
    for (const Case c : {Case{MosaicOverlap::Newest, 1, CMosaicCanvas::kDefaultBudget},
                         Case{MosaicOverlap::Newest, 3, tight}, Case{MosaicOverlap::Brightest, 2, tight},
                         Case{MosaicOverlap::Mean, 1, tight}, Case{MosaicOverlap::Mean, 3, CMosaicCanvas::kDefaultBudget}}) {
        SCOPED_TRACE(testing::Message() << "rule " << static_cast<int>(c.rule) << ", bands " << c.bands
                                        << ", budget " << c.budget);
        CMosaicCanvas canvas(c.rule, c.budget, c.bands);
        std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint8_t>> grid;
        std::mt19937 random(7);
        // Runs across tile edges on both sides of the origin, zeros among the levels, and one
        // pixel painted past the mean's 255 pings.
        for (int k = 0; k < 3000; ++k) {
            const std::int64_t col = static_cast<int>(random() % (5 * kTile)) - 2 * kTile - 40;
            const std::int64_t row = static_cast<int>(random() % (6 * kTile)) - 3 * kTile;
            const int n = 1 + static_cast<int>(random() % 300);
            std::vector<std::uint8_t> levels(static_cast<std::size_t>(n));
            for (auto& v : levels)
                v = random() % 5 == 0 ? 0 : static_cast<std::uint8_t>(1 + random() % 255);
            canvas.PutRun(col, row, n, levels.data());
            for (int i = 0; i < n; ++i)
                grid[{col + i, row}].push_back(levels[static_cast<std::size_t>(i)]);
        }
        for (int k = 0; k < 300; ++k) {
            const std::uint8_t v = k < 255 ? 100 : 250;
            canvas.PutRun(-1, -1, 1, &v);
            grid[{-1, -1}].push_back(v);
        }

        std::int64_t c0, r0, c1, r1;
        ASSERT_TRUE(canvas.TileBounds(&c0, &r0, &c1, &r1));
        EXPECT_EQ(c0, -3);
        EXPECT_EQ(r0, -3);
        std::vector<std::uint8_t> tile(CMosaicCanvas::kTilePixels);
        int wrong = 0, painted = 0;
        for (std::int64_t tr = r0; tr <= r1; ++tr)
            for (std::int64_t tc = c0; tc <= c1; ++tc) {
                canvas.ReadTile(tc, tr, tile.data());
                for (int y = 0; y < kTile; ++y)
                    for (int x = 0; x < kTile; ++x) {
                        const std::int64_t col = tc * kTile + x, row = tr * kTile + y;
                        const auto it = grid.find({col, row});
                        const std::uint8_t want = it == grid.end() ? 0 : Expected(c.rule, it->second);
                        const std::uint8_t got = tile[static_cast<std::size_t>(y * kTile + x)];
                        wrong += got != want || canvas.Get(col, row) != want;
                        painted += want != 0;
                    }
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(painted, 100000);
        EXPECT_EQ(canvas.Get(-1, -1), Expected(c.rule, grid[{-1, -1}]));
        if (c.budget == tight) {
            EXPECT_LE(canvas.ResidentBytes(), c.budget);
        }
    }
}

// The live layer's canvas spills into TMPDIR, an export's into the folder it is given; the
// file has no name, so nothing is left there.
TEST(MosaicCanvas, SpillsIntoTmpdirOrTheFolderGivenAndLeavesNothingThere)
{
    testsupport::TempDir tmp, given;
    testsupport::TmpdirAs tmpdir(tmp.path());
    const std::vector<std::uint8_t> row(kTile, 7);
    for (const bool told : {false, true}) {
        SCOPED_TRACE(told ? "given a folder" : "TMPDIR");
        const std::set<fs::path> before = testsupport::NamelessFileFolders();
        {
            // Four tiles' worth: the rest go to the scratch file.
            CMosaicCanvas canvas(MosaicOverlap::Newest, 4 * CMosaicCanvas::kTilePixels);
            if (told)
                canvas.SetScratchFolder(given.path().string());
            for (int t = 0; t < 12; ++t)
                canvas.PutRun(t * kTile, t, kTile, row.data());
            std::set<fs::path> opened;
            for (const fs::path& f : testsupport::NamelessFileFolders())
                if (!before.contains(f))
                    opened.insert(f);
            EXPECT_EQ(opened, std::set<fs::path>{fs::canonical(told ? given.path() : tmp.path())});
            for (int t = 0; t < 12; ++t)
                EXPECT_EQ(canvas.Get(t * kTile + 5, t), 7) << "tile " << t;
        }
        EXPECT_EQ(testsupport::NamelessFileFolders(), before);
        EXPECT_TRUE(fs::is_empty(tmp.path()));
        EXPECT_TRUE(fs::is_empty(given.path()));
    }
}

TEST(MosaicCanvas, PaintingOnSeveralThreadsPaintsWhatOneThreadPaints)
{
    // Two crossing lines and one turned back over the first: pixels painted by several pings,
    // where only the pings' order decides what stays.
    scene::CScene s;
    s.range = 40;
    s.samples = 400;
    s.altitude = 6;
    s.lines.push_back({52.0, 4.0, 0, 2.5, 40});
    s.lines.push_back({52.0004, 3.9995, 90, 2.5, 30});
    s.lines.push_back({52.0009, 4.0002, 200, 2.5, 40});
    s.reflectors.push_back({52.0005, 4.0003});
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "SCENE.sds"));
    CDataManagerXTFSource source(&dm);

    for (const MosaicOverlap rule : {MosaicOverlap::Newest, MosaicOverlap::Mean}) {
        SCOPED_TRACE(static_cast<int>(rule));
        MosaicOptions options;
        options.overlap = rule;
        CMosaicEngine one(source, options), several(source, options);
        ASSERT_TRUE(one.Begin(52.0005, 4.0003, 0.1));
        ASSERT_TRUE(several.Begin(52.0005, 4.0003, 0.1));
        several.PaintOnThreads(3);
        for (int i = 0; i < source.GetSonarElementCount(); ++i) {
            one.AddPing(i);
            several.AddPing(i);
        }
        one.Finish();
        several.Finish();
        EXPECT_EQ(several.Canvas().Bands(), 3);
        EXPECT_EQ(several.Counts().strips, one.Counts().strips);

        std::int64_t c0, r0, c1, r1, d0, s0, d1, s1;
        ASSERT_TRUE(one.Canvas().TileBounds(&c0, &r0, &c1, &r1));
        ASSERT_TRUE(several.Canvas().TileBounds(&d0, &s0, &d1, &s1));
        EXPECT_EQ(std::vector<std::int64_t>({c0, r0, c1, r1}), std::vector<std::int64_t>({d0, s0, d1, s1}));
        ASSERT_GE(r1 - r0, 2) << "the survey must span several bands";
        std::vector<std::uint8_t> a(CMosaicCanvas::kTilePixels), b(a.size());
        long differ = 0, painted = 0;
        for (std::int64_t tr = r0; tr <= r1; ++tr)
            for (std::int64_t tc = c0; tc <= c1; ++tc) {
                one.Canvas().ReadTile(tc, tr, a.data());
                several.Canvas().ReadTile(tc, tr, b.data());
                for (std::size_t i = 0; i < a.size(); ++i) {
                    differ += a[i] != b[i];
                    painted += a[i] != 0;
                }
            }
        EXPECT_EQ(differ, 0);
        EXPECT_GT(painted, 100000);
    }
}

// An export reads its canvas out once, on several threads at once: each tile taken is let go,
// and one in the scratch file is read from there, so that reading out sends nothing more to the
// scratch file; the levels come out as painted, and a tile taken is gone.
TEST(MosaicCanvas, ReadingOutOnceSpillsNothingMore)
{
    testsupport::TempDir folder;
    for (const auto& [rule, bands] : {std::pair{MosaicOverlap::Newest, 1}, std::pair{MosaicOverlap::Mean, 2},
                                      std::pair{MosaicOverlap::BetterLook, 1}}) {
        SCOPED_TRACE(testing::Message() << "rule " << static_cast<int>(rule) << ", bands " << bands);
        // Four tiles a band in memory; the rest of the four by four go to the scratch file.
        CMosaicCanvas plain(rule), tight(rule, 4 * CMosaicCanvas(rule).TileBytes() * bands, bands);
        tight.SetScratchFolder(folder.path().string());
        std::vector<std::uint8_t> levels(kTile);
        for (int t = 0; t < 16; ++t)
            for (int y = 0; y < kTile; ++y) {
                for (int x = 0; x < kTile; ++x)
                    levels[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(1 + (t * 31 + x + 3 * y) % 250);
                for (CMosaicCanvas* c : {&plain, &tight})
                    c->PutRun((t % 4) * kTile, (t / 4) * kTile + y, kTile, levels.data());
            }
        const std::uintmax_t spilled = ScratchBytes(folder.path());
        ASSERT_GT(spilled, 0u);
        // Four takers, each every fourth tile: both bands' tiles, in memory and spilled, at once.
        std::vector<std::vector<std::uint8_t>> taken(16, std::vector<std::uint8_t>(CMosaicCanvas::kTilePixels));
        std::vector<char> found(16, 0);
        {
            std::vector<std::thread> takers;
            for (int k = 0; k < 4; ++k)
                takers.emplace_back([&, k] {
                    for (int t = k; t < 16; t += 4)
                        found[static_cast<std::size_t>(t)] =
                            tight.TakeTile(t % 4, t / 4, taken[static_cast<std::size_t>(t)].data());
                });
            for (std::thread& taker : takers)
                taker.join();
        }
        std::vector<std::uint8_t> want(CMosaicCanvas::kTilePixels), got(CMosaicCanvas::kTilePixels);
        int wrong = 0;
        for (int t = 0; t < 16; ++t) {
            ASSERT_TRUE(plain.ReadTile(t % 4, t / 4, want.data()));
            EXPECT_TRUE(found[static_cast<std::size_t>(t)]) << "tile " << t;
            wrong += want != taken[static_cast<std::size_t>(t)];
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(ScratchBytes(folder.path()), spilled);
        EXPECT_EQ(tight.ResidentBytes(), 0u);
        EXPECT_FALSE(tight.TakeTile(0, 0, got.data()));
        EXPECT_EQ(got, std::vector<std::uint8_t>(got.size(), 0));
        EXPECT_EQ(tight.TileCount(), 16u);
    }
}
