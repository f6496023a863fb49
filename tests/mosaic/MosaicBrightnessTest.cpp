// The mosaic's brightness is the seabed's: on a scene whose beam is strong below the horizontal
// and weak under the towfish and far out, with one side's gain below the other's, a sand looks
// one way across the swath, both sides and every line, and a brighter patch stays brighter;
// the tables learned are the beam the scene drew, whatever targets and shadows lie in it.
#include "support/SeabedBlocks.h"

#include "formats/XtfWriter.h"
#include "mosaic/MosaicBrightness.h"
#include "mosaic/MosaicLayer.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using beamscene::CBeamScene;

namespace {

struct Survey {
    testsupport::TempDir dir;
    CDataManager dm;
    CDataManagerXTFSource source{&dm};

    explicit Survey(const CBeamScene& s) { EXPECT_TRUE(s.Open(dm, dir.path() / "BEAM.sds")); }
};

// The image adjustment as a new operator has it (the view's automatic gain on each ping).
MosaicOptions Options(MosaicNormalize normalize)
{
    MosaicOptions o;
    o.resolution = 0.5;
    o.normalize = normalize;
    return o;
}

// The tables' medians by side and whole degree below the horizontal, read from their CSV.
struct Tables {
    std::map<int, double> median[2];
    std::map<int, long> learned[2];
};

Tables ReadTables(const fs::path& path)
{
    Tables t;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "channel,frequency_hz,range_m,samples,side,by,bin_from,bin_to,samples_learned,median,gain\r");
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line.substr(0, line.size() - 1));
        for (std::string cell; std::getline(row, cell, ',');)
            cells.push_back(cell);
        if (cells.size() < 10 || cells[5] != "grazing_deg")
            continue;
        const int side = cells[4] == "port" ? 0 : 1;
        const int from = std::stoi(cells[6]);
        t.learned[side][from] = std::stol(cells[8]);
        t.median[side][from] = cells[9].empty() ? 0.0 : std::stod(cells[9]);
    }
    return t;
}

} // namespace

TEST(MosaicBrightness, OneSeabedLooksOneWayAcrossTheSwathBothSidesAndEveryLine)
{
    const CBeamScene scene;
    Survey survey(scene);
    struct Case {
        MosaicNormalize normalize;
        MosaicOverlap overlap;
    };
    for (const Case c : {Case{MosaicNormalize::GrazingAngle, MosaicOverlap::Newest},
                         Case{MosaicNormalize::None, MosaicOverlap::Newest}}) {
        SCOPED_TRACE(static_cast<int>(c.normalize));
        MosaicOptions options = Options(c.normalize);
        options.overlap = c.overlap;
        const fs::path out = survey.dir.path() / "beam.tif";
        const MosaicExportResult result = CSurveyToGeoTIFF(survey.source, options).Write(out.string());
        ASSERT_TRUE(result.written) << result.error;
        const beamscene::Blocks blocks = beamscene::ReadBlocks(out.string(), scene, 10.0);
        ASSERT_TRUE(blocks.read);
        ASSERT_GE(blocks.sand.size(), 60u);
        ASSERT_GE(blocks.patch.size(), 2u);
        std::printf("sand blocks %zu spread %.3f mean %.1f, patch %.1f\n", blocks.sand.size(), blocks.sandSpread(),
                    blocks.sandMean(), blocks.patchMean());
        if (c.normalize == MosaicNormalize::None) {
            // The scene shows the sonar without normalising: the test's scene is a fair one.
            EXPECT_GT(blocks.sandSpread(), 1.5);
            continue;
        }
        EXPECT_LE(blocks.sandSpread(), 1.05);
        // The patch, 2.5 times the sand, stays clearly brighter.
        EXPECT_GT(blocks.patchMean(), 2.0 * blocks.sandMean());
        EXPECT_LT(blocks.patchMean(), 3.0 * blocks.sandMean());
    }
}

TEST(MosaicBrightness, ASeabedThreeTimesAsBrightStaysSoOverTheWatersLevelAnywhereInTheSwath)
{
    // The water's own level lies under every sample, above the faint seabed under the towfish
    // and far out: taken out before dividing, a patch three times the sand shows at three times
    // it wherever it lies in the swath, not flattened where the seabed is faint.
    CBeamScene scene;
    scene.floor = 1500;
    scene.patchStrength = 3;
    Survey survey(scene);
    MosaicOptions options = Options(MosaicNormalize::GrazingAngle);
    options.overlap = MosaicOverlap::Newest;
    const fs::path out = survey.dir.path() / "floor.tif";
    const MosaicExportResult result = CSurveyToGeoTIFF(survey.source, options).Write(out.string());
    ASSERT_TRUE(result.written) << result.error;
    const beamscene::Blocks blocks = beamscene::ReadBlocks(out.string(), scene, 5.0);
    ASSERT_TRUE(blocks.read);
    ASSERT_GE(blocks.sand.size(), 100u);
    ASSERT_GE(blocks.patch.size(), 8u);
    EXPECT_LE(blocks.sandSpread(), 1.08);
    for (const beamscene::Block& b : blocks.patch)
        EXPECT_NEAR(b.mean / blocks.sandMean(), 3.0, 0.3);
}

TEST(MosaicBrightness, TablesAreTheBeamTheSceneDrewAndTargetsAndShadowsBarelyMoveThem)
{
    // Samples as they were sent and bins as their mean: the tables then hold the scene's echo.
    MosaicOptions options = Options(MosaicNormalize::GrazingAngle);
    options.imageAdjustment.SubSampleType = 1;
    Tables tables[2];
    for (const bool targets : {false, true}) {
        CBeamScene scene;
        scene.targets = targets;
        Survey survey(scene);
        CSurveyToGeoTIFF exporter(survey.source, options);
        const fs::path csv = survey.dir.path() / "tables.csv";
        exporter.WriteTablesTo(csv.string());
        const MosaicExportResult result = exporter.Write((survey.dir.path() / "beam.tif").string());
        ASSERT_TRUE(result.written) << result.error;
        tables[targets] = ReadTables(csv);
    }
    // Far out (under 13 degrees) a bin holds the swath's last metres only; under the towfish
    // (over 65) a few samples a ping.
    // Steeper than about 40 degrees a ground bin spans more than a degree: some degrees have
    // no bin of their own and take their neighbours'.
    const Tables& t = tables[0];
    std::vector<double> ratios;
    int checked[2] = {};
    for (int side = 0; side < 2; ++side)
        for (int d = 13; d <= 65; ++d)
            if (t.learned[side].at(d) >= static_cast<long>(CMosaicBrightness::kLeastSamples)) {
                ratios.push_back(t.median[side].at(d) / (CBeamScene::Beam(d + 0.5) * CBeamScene::kSideGain[side]));
                ++checked[side];
            }
    ASSERT_GE(checked[0], 35);
    ASSERT_GE(checked[1], 35);
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const double scale = sorted[sorted.size() / 2];
    ASSERT_GT(scale, 0);
    for (int side = 0; side < 2; ++side)
        for (int d = 13; d <= 65; ++d) {
            SCOPED_TRACE(std::to_string(side) + " at " + std::to_string(d) + " degrees");
            if (t.learned[side].at(d) < static_cast<long>(CMosaicBrightness::kLeastSamples))
                continue;
            const double drawn = scale * CBeamScene::Beam(d + 0.5) * CBeamScene::kSideGain[side];
            EXPECT_NEAR(t.median[side].at(d), drawn, 0.05 * drawn);
            EXPECT_NEAR(tables[1].median[side].at(d), t.median[side].at(d), 0.02 * t.median[side].at(d));
        }
}

// The tables land with the picture as every export lands: never through a link planted at
// a name, never over a file of the user's beside them, no temporary left behind; and tables
// that cannot be written keep the picture from landing too.
TEST(MosaicBrightness, TheTablesLandWithThePictureAndTouchNothingElse)
{
    const CBeamScene scene;
    Survey survey(scene);
    const fs::path dir = survey.dir.path();
    const MosaicOptions options = Options(MosaicNormalize::GrazingAngle);
    const fs::path victim = dir / "victim.txt";
    testsupport::WriteFile(victim, "the user's");
    fs::create_symlink(victim, dir / "linked.csv.part");
    testsupport::WriteFile(dir / "own.csv.part", "the user's own");
    for (const char* name : {"linked", "own"}) {
        SCOPED_TRACE(name);
        CSurveyToGeoTIFF exporter(survey.source, options);
        const fs::path csv = dir / (std::string(name) + ".csv");
        exporter.WriteTablesTo(csv.string());
        const MosaicExportResult result = exporter.Write((dir / (std::string(name) + ".tif")).string());
        ASSERT_TRUE(result.written) << result.error;
        EXPECT_FALSE(ReadTables(csv).median[0].empty());
    }
    EXPECT_EQ(testsupport::ReadFile(victim), "the user's");
    EXPECT_TRUE(fs::is_symlink(dir / "linked.csv.part"));
    EXPECT_EQ(testsupport::ReadFile(dir / "own.csv.part"), "the user's own");
    EXPECT_EQ(testsupport::FileNames(dir),
              (std::vector<std::string>{"BEAM.sds", "linked.csv", "linked.csv.part", "linked.tif", "own.csv",
                                        "own.csv.part", "own.tif", "victim.txt"}));

    // Beside the picture where a folder has their name, or in a folder that is not there.
    const fs::path beside = dir / "beside";
    fs::create_directories(beside / "folder.csv");
    for (const fs::path& csv : {beside / "folder.csv", beside / "missing" / "t.csv"}) {
        SCOPED_TRACE(csv.string());
        CSurveyToGeoTIFF exporter(survey.source, options);
        exporter.WriteTablesTo(csv.string());
        const MosaicExportResult result = exporter.Write((beside / "m.tif").string());
        EXPECT_FALSE(result.written);
        EXPECT_EQ(result.error.rfind("The brightness tables could not be written to " + csv.string() + ": ", 0), 0u)
            << result.error;
        EXPECT_EQ(testsupport::FileNames(beside), std::vector<std::string>{"folder.csv"});
    }
}

TEST(MosaicBrightness, ABinOrSideWithTooFewSamplesTakesItsNeighbours)
{
    // Port learned at 20 and 40 degrees only, starboard nothing: 30 degrees lies between its
    // neighbours, starboard paints as port, and a table never divides by nothing.
    CMosaicBrightness table;
    const CMosaicBrightness::Key key{1, 100000.f, 50.f, 500};
    const double altitude = 10, bin = 0.5;
    const std::size_t n = 100;   // 50 m of ground
    std::vector<float> values(n, -1.f);
    auto groundBinAt = [&](double degrees) {
        return static_cast<std::size_t>(altitude / std::tan(degrees * 3.14159265358979 / 180.0) / bin);
    };
    const std::size_t at20 = groundBinAt(20.5), at40 = groundBinAt(40.5);
    values[at20] = 0.8f;
    values[at40] = 0.4f;
    for (int ping = 0; ping < 64; ++ping)
        table.Learn(key, 0, values.data(), n, bin, altitude);
    table.Freeze();
    EXPECT_NEAR(table.Median(key, 0, true, 20), 0.8, 0.8 * 0.03);
    EXPECT_NEAR(table.Median(key, 0, true, 40), 0.4, 0.4 * 0.03);
    EXPECT_NEAR(table.Median(key, 0, true, 30), 0.6, 0.6 * 0.05);
    // Beyond the last bin learned, the nearest one.
    EXPECT_NEAR(table.Median(key, 0, true, 5), 0.8, 0.8 * 0.03);
    EXPECT_NEAR(table.Median(key, 0, true, 80), 0.4, 0.4 * 0.03);

    std::vector<std::uint8_t> port(n), starboard(n);
    std::vector<float> seabed(n);
    for (std::size_t j = 0; j < n; ++j)
        seabed[j] = j == 0 ? -1.f : 0.4f;
    table.Apply(key, 0, seabed.data(), n, bin, altitude, port.data());
    table.Apply(key, 1, seabed.data(), n, bin, altitude, starboard.data());
    EXPECT_EQ(port, starboard);
    EXPECT_EQ(port[0], 0);   // no sample, no level
    EXPECT_NEAR(port[at40], CMosaicBrightness::kSeabedLevel * 255, 2);
    // Another channel was never learned: painted as it is, not divided by nothing.
    std::vector<std::uint8_t> other(n);
    table.Apply({2, 100000.f, 50.f, 500}, 0, seabed.data(), n, bin, altitude, other.data());
    EXPECT_EQ(other[at40], static_cast<std::uint8_t>(0.4 * 255));
}

TEST(MosaicBrightness, ARunningTableSettlesAndThenMovesSlowly)
{
    // The live layer's table: a seabed at 0.3 settles to the picture's level within the first
    // pings; when the seabed turns twice as bright, a minute of pings later the picture shows
    // it brighter still, not levelled at once (no flicker), and the table follows over minutes.
    CMosaicBrightness table(true);
    const CMosaicBrightness::Key key{1, 100000.f, 50.f, 500};
    const std::size_t n = 100;
    std::vector<float> values(n, 0.3f);
    std::vector<std::uint8_t> levels(n);
    const int level = static_cast<int>(CMosaicBrightness::kSeabedLevel * 255);
    for (int ping = 0; ping < 600; ++ping)
        table.Apply(key, 0, values.data(), n, 0.5, 10, levels.data());
    EXPECT_NEAR(levels[50], level, 2);
    std::fill(values.begin(), values.end(), 0.6f);
    table.Apply(key, 0, values.data(), n, 0.5, 10, levels.data());
    EXPECT_NEAR(levels[50], 2 * level, 3);
    for (int ping = 0; ping < 300; ++ping)
        table.Apply(key, 0, values.data(), n, 0.5, 10, levels.data());
    EXPECT_GT(levels[50], level * 3 / 2);
    for (int ping = 0; ping < 20000; ++ping)
        table.Apply(key, 0, values.data(), n, 0.5, 10, levels.data());
    EXPECT_NEAR(levels[50], level, 2);
}

TEST(MosaicBrightness, TheLiveLayerTakesThePatternOutAsItPaints)
{
    // The layer learns as the pings come: once its tables settled on the first line, the
    // sand of the last lines looks one way across their swaths and sides.
    const CBeamScene scene;
    Survey survey(scene);
    CMosaicLayer layer(Options(MosaicNormalize::GrazingAngle));
    layer.SetDataManager(&survey.dm);
    const int pings = survey.dm.GetSonarElementCount();
    while (layer.NextElement() < pings)
        ASSERT_TRUE(layer.CatchUp(pings, 1000));
    CMosaicEngine& engine = *layer.Engine();
    CMosaicCanvas& canvas = engine.Canvas();
    std::int64_t c0, r0, c1, r1;
    ASSERT_TRUE(canvas.TileBounds(&c0, &r0, &c1, &r1));
    std::map<std::pair<int, int>, std::pair<double, int>> blocks;   // sum, pixels; -1 pixels: a hole
    const double r = engine.Resolution();
    for (std::int64_t row = r0 * CMosaicCanvas::kTileSize; row < (r1 + 1) * CMosaicCanvas::kTileSize; ++row)
        for (std::int64_t col = c0 * CMosaicCanvas::kTileSize; col < (c1 + 1) * CMosaicCanvas::kTileSize; ++col) {
            double lat, lon, e, n;
            ASSERT_TRUE(engine.Projection().Inverse(engine.OriginX() + (col + 0.5) * r, engine.OriginY() - (row + 0.5) * r,
                                                    &lat, &lon));
            scene.FromLatLon(lat, lon, &e, &n);
            auto& b = blocks[{static_cast<int>(std::floor(e / 10)), static_cast<int>(std::floor(n / 10))}];
            const int v = canvas.Get(col, row);
            if (b.second >= 0)
                b = v ? std::pair{b.first + v, b.second + 1} : std::pair{0.0, -1};
        }
    std::vector<double> sand;
    for (const auto& [key, b] : blocks)
        // The last two lines' ground, whole blocks of sand.
        if (key.first >= 9 && b.second >= 360)
            sand.push_back(b.first / b.second);
    ASSERT_GE(sand.size(), 40u);
    const auto [lo, hi] = std::minmax_element(sand.begin(), sand.end());
    std::printf("live: %zu sand blocks, %.1f to %.1f\n", sand.size(), *lo, *hi);
    EXPECT_LE(*hi / *lo, 1.05);
    EXPECT_NEAR((*hi + *lo) / 2, CMosaicBrightness::kSeabedLevel * 255, 0.1 * CMosaicBrightness::kSeabedLevel * 255);
}

TEST(MosaicBrightness, TablesAreKeptBySettingWithinAHundredthAndBoundedInNumber)
{
    // A range drifting a centimetre a ping (or a sound speed changing) is one setting: its pings
    // share a table and are painted at the picture's level, a setting between those learned
    // too; a range doubling makes tables up to the bound, and the pings past it share their
    // channel's nearest, never a table a ping. The live layer's running tables alike.
    const std::size_t n = 100;
    const std::vector<float> values(n, 0.3f);
    const int level = static_cast<int>(CMosaicBrightness::kSeabedLevel * 255);
    struct Case {
        const char* what;
        int pings;
        float step;                 // metres of range a ping
        std::size_t least, most;    // tables kept
        int probe;                  // the ping whose setting is painted after
    };
    for (const bool running : {false, true})
        for (const Case c : {Case{"drifting a centimetre", 100, 0.01f, 1, 2, 77},
                             Case{"doubling", 200, 0.25f, CMosaicBrightness::kMostTables,
                                  CMosaicBrightness::kMostTables, 199}}) {
            SCOPED_TRACE(std::string(c.what) + (running ? ", running" : ", frozen"));
            CMosaicBrightness table(running);
            std::vector<std::uint8_t> levels(n);
            auto key = [&](int ping) { return CMosaicBrightness::Key{1, 100000.f, 50.f + c.step * ping, 500}; };
            for (int ping = 0; ping < c.pings; ++ping) {
                if (running)
                    table.Apply(key(ping), 0, values.data(), n, 0.5, 10, levels.data());
                else
                    table.Learn(key(ping), 0, values.data(), n, 0.5, 10);
            }
            table.Freeze();
            ASSERT_LE(table.Keys().size(), c.most);
            EXPECT_GE(table.Keys().size(), c.least);
            table.Apply(key(c.probe), 0, values.data(), n, 0.5, 10, levels.data());
            EXPECT_NEAR(levels[50], level, 2);
            // Another channel shares nothing: painted as it is.
            table.Apply({2, 100000.f, 50.f, 500}, 0, values.data(), n, 0.5, 10, levels.data());
            EXPECT_EQ(levels[50], static_cast<std::uint8_t>(0.3 * 255));
        }
}

TEST(MosaicBrightness, TablesLearnedOnSeveralThreadsAreTheTablesLearnedOnOne)
{
    // An export's readers each count into their own learner: the tables frozen from them hold
    // the same counts and medians as one thread learning every ping in order, for more settings
    // than a learner keeps of its own (the rest counted into the tables themselves).
    constexpr int kThreads = 4, kPings = 240, kSettings = 10;
    const std::size_t n = 300;
    std::vector<std::vector<float>> pings(kPings, std::vector<float>(n));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> brightness(0.01f, 2.f);
    for (auto& ping : pings)
        for (float& v : ping)
            v = random() % 10 == 0 ? -1.f : brightness(random);
    auto key = [](int ping) { return CMosaicBrightness::Key{1 + ping % kSettings, 100000.f, 50.f, 500}; };
    // A line's altitude changes now and then: each thread's bins of the angles are made again.
    auto altitude = [](int ping) { return ping % 7 == 0 ? 0.0 : 8.0 + ping % 3; };
    auto sortedCsv = [](const CMosaicBrightness& t) {
        std::vector<std::string> rows;
        std::stringstream in(t.Csv());
        for (std::string row; std::getline(in, row);)
            rows.push_back(row);
        std::sort(rows.begin(), rows.end());
        return rows;
    };

    CMosaicBrightness one;
    for (int p = 0; p < kPings; ++p)
        for (int side = 0; side < 2; ++side)
            one.Learn(key(p), side, pings[static_cast<std::size_t>(p)].data(), n, 0.25, altitude(p));
    one.Freeze();

    CMosaicBrightness several;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        CMosaicBrightness::Learner* learner = several.NewLearner();
        ASSERT_NE(learner, nullptr);
        threads.emplace_back([&, t, learner] {
            for (int p = t; p < kPings; p += kThreads)
                for (int side = 0; side < 2; ++side)
                    several.Learn(learner, key(p), side, pings[static_cast<std::size_t>(p)].data(), n, 0.25,
                                  altitude(p));
        });
    }
    for (std::thread& t : threads)
        t.join();
    several.Freeze();

    ASSERT_EQ(several.Keys().size(), static_cast<std::size_t>(kSettings));
    EXPECT_EQ(sortedCsv(several), sortedCsv(one));
    // A running table takes its medians as it learns: it has no learners of its own.
    EXPECT_EQ(CMosaicBrightness(true).NewLearner(), nullptr);
}
