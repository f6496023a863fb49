// The chart layer against the S-57 test cells, read in place, and damaged copies of them.
#include "data/Location.h"
#include "plotter/charts/ChartLayer.h"
#include "support/TestSupport.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <gdal.h>
#include <ogr_api.h>

#include <cmath>
#include <cstdlib>
#include <set>

namespace fs = std::filesystem;
using testsupport::TempDir;

namespace {

// The path is the read-only test data folder, so a test that changes a cell works on a copy in its
// own TempDir.
fs::path ChartFolder() { return testsupport::TestData("s57"); }

// Feature counts per object class as the reader library gives them for one cell.
std::map<std::string, int> ReaderCounts(const fs::path& cell, const char* updates)
{
    // GDAL opens nothing until its drivers are registered. Registering again on a later call does
    // no harm.
    GDALAllRegister();
    // GDAL takes its open options as an array of NAME=VALUE strings ended by a null pointer, so
    // the closing nullptr has to stay.
    const char* options[] = {updates, nullptr};
    std::map<std::string, int> out;
    // The fourth argument, left null, lets any registered driver try the file; the fifth carries
    // the update option. If the open fails the map stays empty, and a comparison with the layer's
    // counts then fails instead of crashing.
    GDALDatasetH ds = GDALOpenEx(cell.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, nullptr, options, nullptr);
    if (!ds)
        return out;
    for (int i = 0; i < GDALDatasetGetLayerCount(ds); ++i) {
        OGRLayerH layer = GDALDatasetGetLayer(ds, i);
        // TRUE makes GDAL count even when that means reading through the whole layer; with FALSE
        // it may answer -1 for a count it does not have at hand.
        const int n = static_cast<int>(OGR_L_GetFeatureCount(layer, TRUE));
        // DSID is the layer for the data set's own record, not an object class on the chart.
        // Classes without features are left out as well, so the map can be compared whole with the
        // layer's featureCounts.
        if (n > 0 && std::string(OGR_L_GetName(layer)) != "DSID")
            out[OGR_L_GetName(layer)] = n;
    }
    // The names come from GDAL as pointers into the open data set. They have been copied into the
    // map's strings by now, so closing is possible here and not earlier.
    GDALClose(ds);
    return out;
}

// Positions inside areas of the test cells, away from their edges.
constexpr double LAND_LAT = -32.47998, LAND_LON = 60.92578;        // harbour cell, land
constexpr double DEEP_LAT = -32.43816, DEEP_LON = 61.07378;        // 200 m depth area

// Draws the layer on a white sheet of the layer's own size, so a pixel the chart leaves alone
// stays white. The size must have been set before. A failed draw is reported as a test failure,
// but the image still comes back to the caller.
QImage Render(const CChartLayer& layer, bool quick)
{
    QImage image(layer.Width(), layer.Height(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    EXPECT_TRUE(layer.Draw(painter, quick));
    return image;
}

// Looks up the pixel under a position with the layer's own projection, cutting the fraction off: x
// = 512.9 reads column 512. The image must have been rendered with the layer's present view, and
// the position must lie inside it.
QColor Probe(const QImage& image, const CChartLayer& layer, double lat, double lon)
{
    const QPointF p = layer.GeoToPixel(lat, lon);
    return image.pixelColor(static_cast<int>(p.x()), static_cast<int>(p.y()));
}

// Fits the extent of the cells that were read into the view, so the layer must be open. A failed
// ASSERT in here ends this helper and not the test that called it.
void ShowWholeChart(CChartLayer& layer)
{
    CGeoRect chart;
    ASSERT_TRUE(layer.ChartExtent(chart));
    // The size goes first because the rectangle is fitted into it. At 32.4 degrees south the
    // chart's 11 minutes of longitude are about as long as 9.3 minutes of latitude, against its 10
    // minutes of height. On a sheet of 1000 by 800 that leaves blank strips at the sides, which is
    // where the tests look for untouched white.
    ASSERT_TRUE(layer.SetSize(1000, 800));
    ASSERT_TRUE(layer.SetPositionAndScale(chart));
}

} // namespace

TEST(ChartLayer, OpensTheTestCellsWithTheirUpdateAndCountsWhatTheReaderCounts)
{
    CChartLayer layer;
    ASSERT_TRUE(layer.Open(ChartFolder()));
    // The text after << is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(layer.OpenProblems().empty()) << layer.OpenProblems().front();
    const auto cells = layer.Cells();
    ASSERT_EQ(cells.size(), 3u);
    std::set<std::string> names;
    for (const CChartCellInfo& cell : cells) {
        names.insert(cell.name);
        // The whole maps are compared, so a class missing on one side fails as surely as a wrong
        // number.
        EXPECT_EQ(cell.featureCounts, ReaderCounts(ChartFolder() / cell.name, "UPDATES=APPLY")) << cell.name;
        if (cell.name == "AA400008.000") {
            EXPECT_EQ(cell.updateNumber, 1);
            // the update adds one seabed area to the eleven of the base cell
            EXPECT_EQ(cell.featureCounts.at("SBDARE"), 12);
            // Reading the same cell without its update gives 11, which shows that the twelfth area
            // comes from the update and not from the base cell.
            EXPECT_EQ(ReaderCounts(ChartFolder() / cell.name, "UPDATES=IGNORE").at("SBDARE"), 11);
        }
    }
    // With the size of 3 checked above, equality of the sets also rules out a cell listed twice.
    EXPECT_EQ(names, (std::set<std::string>{"AA400002.000", "AA400008.000", "AA500001.000"}));
    // the harbour cell draws over the two approach cells
    EXPECT_EQ(cells.back().name, "AA500001.000");
    // The band agrees with the digit after the two letters of the cell name, 5 in AA500001.
    EXPECT_EQ(cells.back().usageBand, 5);

    CGeoRect chart;
    ASSERT_TRUE(layer.ChartExtent(chart));
    // The extent covers the three cells together. The tolerance of 1e-5 degrees is about one metre
    // of latitude.
    EXPECT_NEAR(chart.north, -32.333333, 1e-5);
    EXPECT_NEAR(chart.south, -32.5, 1e-5);
    EXPECT_NEAR(chart.west, 60.9, 1e-5);
    EXPECT_NEAR(chart.east, 61.083333, 1e-5);
}

TEST(ChartLayer, GeoToPixelAndBackAgreeAndTheScaleIsTheDisplayScale)
{
    struct Case { int w, h; long scale; double lat, lon; };
    // The last case sits half a degree west of the 180 degree meridian. Half its width is 960
    // pixels at 1:1,500,000, which passes the meridian as soon as a pixel is 0.04 mm wide. The
    // later check that east is greater than west therefore needs an east edge that is not wrapped
    // round to negative longitudes.
    const Case cases[] = {
        {1000, 800, 5000, -32.42, 61.0},
        {640, 480, 45000, 57.5, -3.2},
        {1920, 1080, 1500000, 0.0, 179.5},
    };
    for (const Case& c : cases) {
        CChartLayer layer;
        ASSERT_TRUE(layer.SetSize(c.w, c.h));
        // The position is pinned to the middle pixel before the scale is set. The checks on the
        // centre below thus also show that a change of scale leaves the pinned position where it
        // was.
        ASSERT_TRUE(layer.SetPosition(c.lat, c.lon, QPointF(c.w / 2.0, c.h / 2.0)));
        ASSERT_TRUE(layer.SetDisplayScale(c.scale));
        const QPointF centre = layer.GeoToPixel(c.lat, c.lon);
        EXPECT_NEAR(centre.x(), c.w / 2.0, 1e-6);
        EXPECT_NEAR(centre.y(), c.h / 2.0, 1e-6);
        // Points at the edges, one between pixels, and (w, h), which is one past the last pixel.
        // Going to a position and back has to land within one pixel of the start.
        for (const QPointF px : {QPointF(0, 0), QPointF(c.w - 1, 17), QPointF(3.5, c.h - 1), QPointF(c.w, c.h)}) {
            double lat, lon;
            layer.PixelToGeo(px, lat, lon);
            const QPointF back = layer.GeoToPixel(lat, lon);
            EXPECT_LT(std::hypot(back.x() - px.x(), back.y() - px.y()), 1.0);
        }
        // A pixel is the display scale times the pixel size on the ground, across and down.
        const CGeoRect view = layer.ViewExtent();
        // The default pixel size applies because this layer was never given another one. With it,
        // the ground distance for one pixel grows in step with the scale number.
        const double metresPerPixel = c.scale * CChartLayer::DEFAULT_PIXEL_SIZE_METRES;
        EXPECT_GT(view.north, view.south);
        EXPECT_GT(view.east, view.west);
        // Height is measured along the centre's meridian and width along its parallel, because the
        // ground length of a degree of longitude depends on the latitude.
        const double down = CLocation(view.north, c.lon).DistanceTo(CLocation(view.south, c.lon));
        const double across = CLocation(c.lat, view.west).DistanceTo(CLocation(c.lat, view.east));
        // The check is on the ratio of measured to expected distance, so the same one percent
        // holds for a view of a few kilometres and for one of hundreds.
        EXPECT_NEAR(down / (c.h * metresPerPixel), 1.0, 0.01) << c.scale;
        EXPECT_NEAR(across / (c.w * metresPerPixel), 1.0, 0.01) << c.scale;
    }
}

// Sets a good size and scale first, then tries one bad value after another. It is not enough for a
// call to return false: the checks at the end show that the earlier state is still there.
TEST(ChartLayer, RefusesSizesScalesAndRectanglesOfNothing)
{
    CChartLayer layer;
    ASSERT_TRUE(layer.SetSize(800, 600));
    ASSERT_TRUE(layer.SetDisplayScale(12000));
    EXPECT_FALSE(layer.SetDisplayScale(0));
    EXPECT_FALSE(layer.SetDisplayScale(-5000));
    EXPECT_FALSE(layer.SetSize(0, 600));
    EXPECT_FALSE(layer.SetSize(800, -1));
    EXPECT_FALSE(layer.SetPixelSizeMetres(0.0));
    // Both latitudes are -32.4, so the rectangle has no height and no scale could be worked out
    // from it.
    EXPECT_FALSE(layer.SetPositionAndScale(CGeoRect{-32.4, -32.4, 61.0, 60.9}));
    // A NaN taken into the position would spread to every result computed from it. The isfinite
    // check on the view below would show it.
    EXPECT_FALSE(layer.SetPosition(NAN, 61.0, QPointF(0, 0)));
    EXPECT_EQ(layer.DisplayScale(), 12000);
    EXPECT_EQ(layer.Width(), 800);
    // The view is still computed after all the refusals, which shows that no zero, negative or NaN
    // value got into the state behind it.
    const CGeoRect view = layer.ViewExtent();
    EXPECT_TRUE(std::isfinite(view.north) && std::isfinite(view.east));
    EXPECT_GT(view.north, view.south);
}

// A negative change goes to a smaller scale number, which is closer in, and a positive one goes
// further out. No cells need to be open for this.
TEST(ChartLayer, ScaleStepsMoveInAndOutAndSayWhenTheyRunOut)
{
    CChartLayer layer;
    struct Case { long from, change, to; bool allowed; };
    // From 5000 the neighbours are 3000 and 8000, and two steps in give 2000. 4000 is not a step
    // itself, so it moves to the nearest step on the side asked for, 3000 or 5000. At either end
    // the scale given comes back with false, also for 300, which lies below the smallest step. A
    // change of 0 is allowed and changes nothing.
    const Case cases[] = {
        {5000, -1, 3000, true},   {5000, 1, 8000, true},       {5000, -2, 2000, true},
        {4000, -1, 3000, true},   {4000, 1, 5000, true},       {500, -1, 500, false},
        {300, -1, 300, false},    {50000000, 1, 50000000, false}, {5000, 0, 5000, true},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the result is written even when the step is refused.
        long to = -1;
        EXPECT_EQ(layer.CalculateNewDisplayScale(c.from, c.change, to), c.allowed) << c.from << " " << c.change;
        EXPECT_EQ(to, c.to) << c.from << " " << c.change;
    }
}

TEST(ChartLayer, DrawsLandAndDeepWaterWhereTheCellsHaveThem)
{
    CChartLayer layer;
    ASSERT_TRUE(layer.Open(ChartFolder()));
    ShowWholeChart(layer);
    // The quick drawing leaves out soundings and symbols, so the probes meet the fill of an area
    // and not a figure printed on top of it.
    const QImage quick = Render(layer, true);
    EXPECT_EQ(Probe(quick, layer, LAND_LAT, LAND_LON), CChartLayer::LandColour());
    EXPECT_EQ(Probe(quick, layer, DEEP_LAT, DEEP_LON), CChartLayer::DeepWaterColour());
    // beyond the cells nothing is drawn
    EXPECT_EQ(quick.pixelColor(2, 2), QColor(Qt::white));
    // With this variable set to a file name, the full drawing is saved there for someone to look
    // at. It has no effect on the outcome of the test.
    if (const char* dump = std::getenv("ONDRELL_CHART_PNG"))
        Render(layer, false).save(dump);

    // A deep contour below the area's depth shades it as shallower water.
    layer.SetDeepContourMetres(500.0);
    // The area is 200 m deep. With the deep contour at 500 m it no longer counts as deep, so the
    // same pixel has to change colour.
    const QColor shaded = Probe(Render(layer, true), layer, DEEP_LAT, DEEP_LON);
    EXPECT_NE(shaded, CChartLayer::DeepWaterColour());
    // More blue than red means the area is still filled as water; blank white would have the two
    // equal.
    EXPECT_GT(shaded.blue(), shaded.red());
}

// Switches groups off one after another and compares each picture with the one before it, so every
// step has to take something away by itself. Comparing with the full picture alone would let a
// later step pass on the strength of an earlier one.
TEST(ChartLayer, DrawingOptionsChangeWhatIsDrawn)
{
    CChartLayer layer;
    ASSERT_TRUE(layer.Open(ChartFolder()));
    ShowWholeChart(layer);
    const QImage full = Render(layer, false);
    EXPECT_NE(full, Render(layer, true)) << "a simplified chart leaves soundings and symbols out";

    layer.SetViewingGroup(33010, false);
    const QImage noSoundings = Render(layer, false);
    EXPECT_NE(full, noSoundings);
    layer.SetViewingGroupRange(27000, 27230, false);
    const QImage noAids = Render(layer, false);
    EXPECT_NE(noSoundings, noAids);
    // The three text groups go off together, and the check is only that some text disappears with
    // them.
    layer.SetTextGroup(10, false);
    layer.SetTextGroup(20, false);
    layer.SetTextGroup(21, false);
    EXPECT_NE(noAids, Render(layer, false));
    // Switching everything back on has to give the first picture again, pixel for pixel. This
    // shows that the options leave nothing behind and that drawing the same view twice gives the
    // same result.
    layer.SetViewingGroupRange(0, CChartLayer::VIEWING_GROUP_COUNT, true);
    layer.SetTextGroup(10, true);
    layer.SetTextGroup(20, true);
    layer.SetTextGroup(21, true);
    EXPECT_EQ(full, Render(layer, false));
}

TEST(ChartLayer, AFailedDrawSaysWhy)
{
    CChartLayer closed;
    // The size is set so that the missing chart is what stops this draw.
    closed.SetSize(100, 100);
    QImage image(100, 100, QImage::Format_RGB32);
    std::string why;
    {
        // The inner block ends this painter before another one starts on the same image below; Qt
        // allows one active painter at a time on an image.
        QPainter painter(&image);
        EXPECT_FALSE(closed.Draw(painter, false, &why));
        EXPECT_FALSE(why.empty());
    }
    CChartLayer open;
    ASSERT_TRUE(open.Open(ChartFolder()));
    // A painter made without a device is not active. The layer has cells by now but still no size.
    QPainter inactive;
    // Cleared before each attempt, so a reason left from the last one cannot pass for a new one.
    why.clear();
    EXPECT_FALSE(open.Draw(inactive, false, &why));
    EXPECT_FALSE(why.empty());
    QPainter painter(&image);
    why.clear();
    EXPECT_FALSE(open.Draw(painter, false, &why)) << "a view without a size draws nothing";
    EXPECT_FALSE(why.empty());
}

TEST(ChartLayer, MissingOrEmptyFoldersSaySoOnce)
{
    TempDir tmp;
    fs::create_directories(tmp / "empty");
    testsupport::WriteFile(tmp / "notcells" / "README.TXT", "no cells here");
    // A folder that does not exist, one with nothing in it and one holding some other file are to
    // end alike: not open, with a single line for the folder.
    for (const fs::path& folder : {tmp / "missing", tmp / "empty", tmp / "notcells"}) {
        CChartLayer layer;
        EXPECT_FALSE(layer.Open(folder)) << folder;
        EXPECT_FALSE(layer.IsOpen());
        EXPECT_EQ(layer.OpenProblems().size(), 1u) << folder;
    }
}

TEST(ChartLayer, DamagedCellsOpenWhatTheyCanAndSayWhatTheyCouldNot)
{
    TempDir tmp;
    const std::string whole = testsupport::ReadFile(ChartFolder() / "AA400002.000");
    // Guards the cut below: half of a much smaller file might not reach the feature records.
    ASSERT_GT(whole.size(), 10000u);
    // cut in the middle of the feature records
    testsupport::WriteFile(tmp / "AA400002.000", whole.substr(0, whole.size() / 2));
    std::string flipped = testsupport::ReadFile(ChartFolder() / "AA400008.000");
    // Turns over all bits of every 61st byte, at 24, 85, 146 and so on, leaving the 24-byte leader
    // of the first record alone. The test does not fix whether such a cell is read or refused,
    // only that it gets no more than one line.
    for (std::size_t i = 24; i < flipped.size(); i += 61)
        flipped[i] = static_cast<char>(~flipped[i]);
    testsupport::WriteFile(tmp / "AA400008.000", flipped);
    testsupport::WriteFile(tmp / "AA400099.000", "not a cell at all");
    fs::copy_file(ChartFolder() / "AA500001.000", tmp / "AA500001.000");

    CChartLayer layer;
    // One readable cell is enough for Open to succeed, whatever happened to the others beside it.
    ASSERT_TRUE(layer.Open(tmp.path()));
    std::set<std::string> readCells;
    for (const CChartCellInfo& c : layer.Cells())
        readCells.insert(c.name);
    EXPECT_TRUE(readCells.count("AA500001.000"));
    EXPECT_FALSE(readCells.count("AA400099.000"));

    // one line per cell with a problem, naming it
    std::set<std::string> reported;
    // The text before the first colon is the file name. insert() reports false for a name it
    // already holds, which catches a second line about the same cell.
    for (const std::string& problem : layer.OpenProblems())
        EXPECT_TRUE(reported.insert(problem.substr(0, problem.find(':'))).second) << problem;
    EXPECT_TRUE(reported.count("AA400099.000"));
    EXPECT_TRUE(reported.count("AA400002.000"));
    EXPECT_FALSE(reported.count("AA500001.000"));

    // The land probed here belongs to the intact harbour cell, so the damaged cells around it must
    // not keep it from being drawn.
    ShowWholeChart(layer);
    const QImage image = Render(layer, false);
    EXPECT_EQ(Probe(image, layer, LAND_LAT, LAND_LON), CChartLayer::LandColour());
}

TEST(ChartLayer, UpdatesThatWereNotAppliedAreSaidOneByOne)
{
    const std::string base = testsupport::ReadFile(ChartFolder() / "AA400008.000");
    const std::string update = testsupport::ReadFile(ChartFolder() / "AA400008.001");
    // The cases below cut and garble at fixed offsets in this file, so another size would mean the
    // damage falls elsewhere. A cut at 2108, for example, takes off just the last byte.
    ASSERT_EQ(update.size(), 2109u);
    // Inverting the byte changes it whatever its value was, and the file keeps its length.
    auto garbled = [&update](std::size_t at) {
        std::string g = update;
        g[at] = static_cast<char>(~g[at]);
        return g;
    };
    // The same records as a second update: its data set name and update number say 2.
    std::string second = update;
    // The literal is written in pieces because a hex escape takes in every hex digit that follows:
    // \x1f directly before a 1 would be read as one longer escape.
    const std::string dsid = std::string("AA400008.001\x1f" "1\x1f" "1\x1f");
    const std::size_t dsidAt = second.find(dsid);
    ASSERT_NE(dsidAt, std::string::npos);
    // The replacement is as long as what it replaces, so the lengths and positions stored in the
    // file still hold.
    second.replace(dsidAt, dsid.size(), std::string("AA400008.002\x1f" "1\x1f" "2\x1f"));
    struct Case {
        const char* what;
        std::map<std::string, std::string> updates;   // extension -> bytes
        // The number of the last update applied; 0 means the base cell alone.
        int reached;
        std::vector<int> notApplied;
        std::map<std::string, std::string> said;      // update file -> reason
    };
    // Where the first update's bytes are saved as .002 or .003, they still call themselves update
    // 1. The line expected is about the gap or the failure before it, so that reason comes ahead
    // of what the file says of itself.
    const Case cases[] = {
        {"all applied", {{".001", update}}, 1, {}, {}},
        {"out of sequence", {{".002", update}}, 0, {2}, {{"AA400008.002", "update 1 before it is missing"}}},
        {"cut short", {{".001", update.substr(0, update.size() / 2)}}, 0, {1},
         {{"AA400008.001", "the file is damaged"}}},
        {"cut short, and one after it", {{".001", update.substr(0, 100)}, {".002", update}}, 0, {1, 2},
         {{"AA400008.001", "the file is damaged"}, {"AA400008.002", "update 1 before it could not be applied"}}},
        {"a gap after one applied", {{".001", update}, {".003", update}}, 1, {3},
         {{"AA400008.003", "update 2 before it is missing"}}},
        // Damaged in its later part, the update fails the whole reading or leaves it half
        // applied; the base cell alone is read instead.
        {"cut at 1800", {{".001", update.substr(0, 1800)}}, 0, {1}, {{"AA400008.001", "the file is damaged"}}},
        {"cut at 2000", {{".001", update.substr(0, 2000)}}, 0, {1}, {{"AA400008.001", "the file is damaged"}}},
        {"cut at 2108", {{".001", update.substr(0, 2108)}}, 0, {1}, {{"AA400008.001", "the file is damaged"}}},
        {"garbled at 2050", {{".001", garbled(2050)}}, 0, {1}, {{"AA400008.001", "the file is damaged"}}},
        {"garbled at 1300", {{".001", garbled(1300)}}, 0, {1}, {{"AA400008.001", "the file is damaged"}}},
        {"garbled at 100", {{".001", garbled(100)}}, 0, {1}, {{"AA400008.001", "the file is damaged"}}},
        // Only the damaged one is left out: the good one before it stays applied.
        {"a good update, then a damaged one", {{".001", update}, {".002", second.substr(0, 2000)}}, 1, {2},
         {{"AA400008.002", "the file is damaged"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, so the update files of one case cannot be picked up by the next.
        TempDir tmp;
        testsupport::WriteFile(tmp / "AA400008.000", base);
        for (const auto& [ext, bytes] : c.updates)
            testsupport::WriteFile(tmp / ("AA400008" + ext), bytes);
        CChartLayer layer;
        EXPECT_TRUE(layer.Open(tmp.path()));
        // The checks below use Cells()[0]. An ASSERT would protect them too, but it would end the
        // test and skip the remaining cases.
        if (layer.Cells().size() != 1u) {
            ADD_FAILURE() << layer.Cells().size() << " cells read";
            continue;
        }
        EXPECT_EQ(layer.Cells()[0].updateNumber, c.reached);
        EXPECT_EQ(layer.Cells()[0].updatesNotApplied, c.notApplied);
        // the update adds one seabed area: nothing of a damaged one is half applied
        EXPECT_EQ(layer.Cells()[0].featureCounts.at("SBDARE"), 11 + c.reached);
        std::map<std::string, std::string> said;
        for (const std::string& problem : layer.OpenProblems()) {
            const std::string file = problem.substr(0, problem.find(':'));
            EXPECT_NE(file, "AA400008.000") << "the intact base cell is blamed: " << problem;
            said[file] = problem;
        }
        // Equal sizes, together with finding each expected file below, mean that no other file is
        // reported.
        EXPECT_EQ(said.size(), c.said.size());
        for (const auto& [file, reason] : c.said) {
            // Looked up with count() first, because operator[] would add an empty line for a file
            // that was not reported.
            if (!said.count(file)) {
                ADD_FAILURE() << file << " is not named";
                continue;
            }
            EXPECT_NE(said[file].find("not applied"), std::string::npos) << said[file];
            EXPECT_NE(said[file].find(reason), std::string::npos) << said[file];
        }
    }
}

TEST(ChartLayer, TheFolderWalkLooksInAnExchangeSetAndStopsAtItsDepth)
{
    // Makes the folders above the file before writing it.
    auto Put = [](const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        testsupport::WriteFile(file, bytes);
    };
    TempDir tmp;
    // The same bytes go under both names, so the name of the cell found tells which of the two
    // places was searched.
    const std::string cell = testsupport::ReadFile(ChartFolder() / "AA500001.000");
    // an exchange set under the chosen folder, and a cell too deep in a tree beside it
    Put(tmp / "ENC_ROOT" / "AA" / "AA500001" / "AA500001.000", cell);
    Put(tmp / "ENC_ROOT" / "CATALOG.031", "catalogue");
    // Seven folders down. The cell in the exchange set is three folders down and is the one that
    // has to be found.
    Put(tmp / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "AA400002.000", cell);
    CChartLayer layer;
    ASSERT_TRUE(layer.Open(tmp.path()));
    ASSERT_EQ(layer.Cells().size(), 1u);
    EXPECT_EQ(layer.Cells()[0].name, "AA500001.000");

    // without an exchange set the walk goes a few folders down, not to the bottom
    TempDir deep;
    // One folder down is reached and seven are not. The exact limit between them is left open by
    // this test.
    Put(deep / "x" / "AA500001.000", cell);
    Put(deep / "a" / "b" / "c" / "d" / "e" / "f" / "g" / "AA400002.000", cell);
    CChartLayer walked;
    ASSERT_TRUE(walked.Open(deep.path()));
    ASSERT_EQ(walked.Cells().size(), 1u);
    EXPECT_EQ(walked.Cells()[0].name, "AA500001.000");
}
