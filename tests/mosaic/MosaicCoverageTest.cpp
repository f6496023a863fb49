// The coverage the pings covered, for any path the towfish took: surveys along circles, bends,
// U-turns and crossing lines are written as SDS streams, read by a real data manager, and the
// area the mosaic engine says they covered is compared by GEOS with the swath worked out from
// the path itself. Across 180 degrees the tracks and the coverage reach a GIS cut there, and
// GDAL reads them back valid.
#include "formats/XtfWriter.h"
#include "mosaic/MosaicCoverage.h"
#include "mosaic/MosaicOutline.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "recording/DataManager.h"
#include "recording/TargetExport.h"
#include "support/CoverageGeometry.h"
#include "support/SceneGenerator.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gdal_alg.h>
#include <gdal_priv.h>
#include <ogr_geometry.h>
#include <ogr_spatialref.h>
#include <ogrsf_frmts.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kPi = scene::kPi;

// Where the towfish is t seconds into its path: metres east and north of the path's origin.
struct Spot {
    double east, north;
};
using Path = std::function<Spot(double t)>;

// A towfish along a path, pinging ten times a second, its position ten times a second from
// three seconds before the first ping to three after the last (unless said otherwise), the
// altimeter reading 8 m.
struct PathSurvey {
    double lat = 52.0, lon = 4.0;   // the path's origin
    double seconds = 0;
    Path path;
    double range = 60, altitude = 8;
    int samples = 300;
    double pingsPerSecond = 10, fixesPerSecond = 10;
    double fixesBeyond = 3;         // seconds of fixes before the first ping and after the last
    // The NAV heading t seconds into the path (a gyro's); none: the course.
    std::function<double(double t)> heading;
    bool navHeading = true;         // false: the fixes carry no heading, the course alone
    // Each side's range (metres; port 0, starboard 1) at t; none: range.
    std::function<double(double t, int side)> sideRange;

    double SwathHalfWidth() const { return std::sqrt(range * range - altitude * altitude); }

    void LatLonOf(const Spot& s, double* outLat, double* outLon) const
    {
        scene::Offset(lat, lon, s.east, s.north, outLat, outLon);
    }
    Spot SpotOf(double pointLat, double pointLon) const
    {
        return {scene::Wrap(pointLon - lon) * scene::MetresPerDegreeLon(lat),
                (pointLat - lat) * scene::MetresPerDegreeLat(lat)};
    }
    int Pings() const { return static_cast<int>(seconds * pingsPerSecond); }

    sdsbuild::Bytes Build() const
    {
        using namespace sdsbuild;
        Bytes all = Sync(0, 1700000000);
        auto add = [&](const Bytes& b) { all.insert(all.end(), b.begin(), b.end()); };
        auto stamp = [&](double t) {
            return static_cast<std::uint32_t>(std::lround((t + fixesBeyond + 1.0) * 1000.0));
        };
        auto fix = [&](double t) {
            const Spot a = path(t - 0.05), b = path(t + 0.05), here = path(t);
            const double course = std::fmod(std::atan2(b.east - a.east, b.north - a.north) * 180 / kPi + 360, 360);
            const double speed = std::hypot(b.east - a.east, b.north - a.north) / 0.1;
            double fixLat, fixLon;
            LatLonOf(here, &fixLat, &fixLon);
            const double towards = heading ? heading(t) : course;
            add(Nav(stamp(t), fixLat, fixLon, static_cast<float>(course),
                    navHeading ? static_cast<float>(towards) : scene::kNoReading, static_cast<float>(speed)));
        };
        auto fixTime = [&](int f) { return f / fixesPerSecond; };
        int f = static_cast<int>(std::lround(-fixesBeyond * fixesPerSecond));
        for (int p = 0; p < Pings(); ++p) {
            const double t = p / pingsPerSecond;
            for (; fixTime(f) <= t + 1e-9; ++f)
                fix(fixTime(f));
            add(Fat(stamp(t), 2, 30.f, static_cast<float>(altitude)));
            std::vector<Snr2Channel> channels(2);   // port 1, starboard 2
            channels[1].id = 2;
            for (Snr2Channel& c : channels) {
                const double metres = sideRange ? sideRange(t, c.id == 2 ? 1 : 0) : range;
                c.range = static_cast<float>(metres * 1000.0 / 1500.0);
                c.format = 1;
                c.samples.assign(static_cast<std::size_t>(samples), 40);
            }
            add(Snr2(static_cast<std::uint32_t>(p + 1), 1500.f, channels, stamp(t)));
        }
        for (; fixTime(f) <= Pings() / pingsPerSecond + fixesBeyond + 1e-9; ++f)
            fix(fixTime(f));
        return all;
    }

    bool Open(CDataManager& dm, const fs::path& file) const
    {
        testsupport::WriteFile(file, std::string(reinterpret_cast<const char*>(Build().data()), Build().size()));
        return dm.OpenStreamFile(file.string()) &&
               testsupport::WaitUntil(
                   [&] { return dm.GetSonarElementCount() >= Pings() && dm.IsReaderCaughtUp(); }, 60000);
    }

    // The path, a point every ping, in metres.
    OGRLineString Line() const
    {
        OGRLineString line;
        for (int p = 0; p < Pings(); ++p) {
            const Spot s = path(p / pingsPerSecond);
            line.addPoint(s.east, s.north);
        }
        return line;
    }

    // The swath the pings reached: every point within a swath's half width of the path,
    // but for the round ends a buffer gives an open path.
    std::unique_ptr<OGRGeometry> TrueSwath(bool closed) const
    {
        const OGRLineString line = Line();
        std::unique_ptr<OGRGeometry> swath(line.Buffer(SwathHalfWidth(), 64));
        if (closed)
            return swath;
        const double w = SwathHalfWidth() + 1;
        for (const double t : {0.0, (Pings() - 1) / pingsPerSecond}) {
            // Behind the first ping and ahead of the last.
            const double back = t == 0.0 ? -1.0 : 1.0;
            const Spot a = path(t), b = path(t + back / pingsPerSecond);
            const double len = std::hypot(b.east - a.east, b.north - a.north);
            const double ux = (b.east - a.east) / len, uy = (b.north - a.north) / len;
            OGRLinearRing ring;
            const double corners[][2] = {{0.0, -w}, {0.0, w}, {w + 5, w}, {w + 5, -w}, {0.0, -w}};
            for (const auto& [along, across] : corners)
                ring.addPoint(a.east + along * ux + across * uy, a.north + along * uy - across * ux);
            OGRPolygon cap;
            cap.addRing(&ring);
            swath.reset(swath->Difference(&cap));
        }
        return swath;
    }

    // The covered area the mosaic finds, in metres.
    std::unique_ptr<OGRMultiPolygon> Covered(CDataManager& dm, int* invalid) const
    {
        CDataManagerXTFSource source(&dm);
        std::vector<TargetCoveragePolygon> areas;
        std::string why;
        EXPECT_TRUE(FindCoveredSwath(source, MosaicOptions(), &areas, &why)) << why;
        auto covered = std::make_unique<OGRMultiPolygon>();
        *invalid = 0;
        for (const TargetCoveragePolygon& area : areas) {
            OGRPolygon polygon;
            for (const TargetCoverageRing& ring : area) {
                OGRLinearRing r;
                for (const auto& [pointLon, pointLat] : ring) {
                    const Spot s = SpotOf(pointLat, pointLon);
                    r.addPoint(s.east, s.north);
                }
                polygon.addRing(&r);
            }
            *invalid += polygon.IsValid() ? 0 : 1;
            covered->addGeometry(&polygon);
        }
        return covered;
    }
};

struct Shape {
    const char* name;
    double seconds;
    Path path;
    bool closed;
    std::vector<Spot> gaps;   // points no swath reaches
};

// A circle of 100 m radius; a dogleg with a 90 degree bend of 15 m radius; three lines of a
// lawnmower 160 m apart joined by U-turns, so that a band 41 m wide between each two lies
// beyond either swath; a figure eight whose lines cross at right angles.
std::vector<Shape> Shapes()
{
    const double turn = 15, straight = 200;
    const double arc = kPi / 2 * turn;
    auto dogleg = [=](double t) -> Spot {
        const double d = 2.0 * t;
        if (d < straight)
            return {0, d};
        if (d < straight + arc) {
            const double a = (d - straight) / turn;
            return {turn - turn * std::cos(a), straight + turn * std::sin(a)};
        }
        return {turn + (d - straight - arc), straight + turn};
    };
    const double length = 300, radius = 80, uturn = kPi * radius;
    auto lawnmower = [=](double t) -> Spot {
        double d = 2.0 * t;
        double x = 0;
        for (int leg = 0; leg < 3; ++leg) {
            const bool north = leg % 2 == 0;
            if (d < length || leg == 2)
                return {x, north ? d : length - d};
            d -= length;
            if (d < uturn) {
                const double a = d / radius;
                return {x + radius - radius * std::cos(a), north ? length + radius * std::sin(a) : -radius * std::sin(a)};
            }
            d -= uturn;
            x += 2 * radius;
        }
        return {x, 0};
    };
    const double omega = 3.0 / 368.0;
    auto eight = [=](double t) -> Spot { return {260 * std::sin(omega * t), 130 * std::sin(2 * omega * t)}; };
    auto circle = [](double t) -> Spot { return {100 - 100 * std::cos(t / 50), 100 * std::sin(t / 50)}; };
    return {
        {"circle", 1.05 * 2 * kPi * 50, circle, true, {{100, 0}, {100, 35}, {135, 0}, {65, 0}}},
        {"dogleg", (2 * straight + arc) / 2.0, dogleg, false, {{-80, 100}, {100, 100}, {200, 300}}},
        {"lawnmower", (3 * length + 2 * uturn) / 2.0, lawnmower, false, {{80, 150}, {80, 10}, {240, 150}, {240, 290}}},
        {"figure eight", 1.03 * 2 * kPi / omega, eight, true, {{170, 0}, {-170, 0}, {150, 10}, {-190, -10}}},
    };
}

double AreaOf(const OGRGeometry& g)
{
    return OGR_G_Area(OGRGeometry::ToHandle(const_cast<OGRGeometry*>(&g)));
}

// The holes of a polygon or of the polygons of a collection.
int HolesOf(const OGRGeometry& g)
{
    if (const auto* polygon = dynamic_cast<const OGRPolygon*>(&g))
        return polygon->getNumInteriorRings();
    int holes = 0;
    if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(&g))
        for (const OGRGeometry* member : *collection)
            holes += HolesOf(*member);
    return holes;
}

} // namespace

TEST(MosaicCoverage, IsTheSwathThePingsReachedForAnyPath)
{
    for (const Shape& shape : Shapes()) {
        SCOPED_TRACE(shape.name);
        testsupport::TempDir dir;
        PathSurvey survey;
        survey.seconds = shape.seconds;
        survey.path = shape.path;
        CDataManager dm;
        ASSERT_TRUE(survey.Open(dm, dir / "path.sds"));
        int invalid = 0;
        const std::unique_ptr<OGRMultiPolygon> covered = survey.Covered(dm, &invalid);
        dm.Close();
        EXPECT_EQ(invalid, 0);
        ASSERT_FALSE(covered->IsEmpty());
        const std::unique_ptr<OGRGeometry> truth = survey.TrueSwath(shape.closed);
        const std::unique_ptr<OGRGeometry> reached(covered->Intersection(truth.get()));
        const std::unique_ptr<OGRGeometry> beyond(covered->Difference(truth.get()));
        ASSERT_TRUE(reached && beyond);
        EXPECT_GE(AreaOf(*reached) / AreaOf(*truth), 0.97);
        EXPECT_LE(AreaOf(*beyond) / AreaOf(*truth), 0.03);
        // Every gap outside: the holes the swath leaves, and no more of them.
        for (const Spot& gap : shape.gaps) {
            const OGRPoint point(gap.east, gap.north);
            EXPECT_FALSE(covered->Intersects(&point)) << gap.east << " " << gap.north;
        }
        EXPECT_EQ(HolesOf(*covered), HolesOf(*truth));
    }
}

namespace {

struct DatasetCloser {
    void operator()(GDALDataset* ds) const { GDALClose(GDALDataset::ToHandle(ds)); }
};
using Dataset = std::unique_ptr<GDALDataset, DatasetCloser>;

// Every polygon and every line of a geometry, whatever collection holds them.
void Gather(const OGRGeometry* g, OGRMultiPolygon* polygons, std::vector<const OGRLineString*>* lines)
{
    if (!g)
        return;
    if (const auto* polygon = dynamic_cast<const OGRPolygon*>(g))
        polygons->addGeometry(polygon);
    else if (const auto* line = dynamic_cast<const OGRLineString*>(g))
        lines->push_back(line);
    else if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(g))
        for (const OGRGeometry* member : *collection)
            Gather(member, polygons, lines);
}

// Each longitude of a geometry's points.
void Longitudes(const OGRGeometry* g, std::vector<double>* out)
{
    if (const auto* curve = dynamic_cast<const OGRSimpleCurve*>(g))
        for (int i = 0; i < curve->getNumPoints(); ++i)
            out->push_back(curve->getX(i));
    else if (const auto* polygon = dynamic_cast<const OGRPolygon*>(g))
        for (const OGRLinearRing* ring : *polygon)
            Longitudes(ring, out);
    else if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(g))
        for (const OGRGeometry* member : *collection)
            Longitudes(member, out);
}

} // namespace

// A towfish circling on 180 degrees: in every format the track and the coverage come cut there
// into parts each side, valid, and every position of the track lies in the coverage.
TEST(MosaicCoverage, AcrossTheAntimeridianTrackAndCoverageAreCutThere)
{
    testsupport::TempDir dir;
    PathSurvey survey;
    survey.lat = -17.0;
    survey.lon = 180.0 - 100.0 / scene::MetresPerDegreeLon(-17.0);
    survey.seconds = 1.05 * 2 * kPi * 50;
    survey.path = [](double t) -> Spot { return {100 - 100 * std::cos(t / 50), 100 * std::sin(t / 50)}; };
    CDataManager dm;
    ASSERT_TRUE(survey.Open(dm, dir / "dateline.sds"));
    CMosaicTargetSource source(&dm, MosaicOptions());
    GDALAllRegister();
    for (const TargetFormat format : {TargetFormat::GeoPackage, TargetFormat::GeoJson, TargetFormat::Kml}) {
        SCOPED_TRACE(CTargetExport::FormatName(format));
        TargetExportOptions options;
        options.format = format;
        options.tracks = true;
        options.coverage = true;
        const fs::path out = dir / (std::string("t.") + CTargetExport::FormatExtension(format));
        const TargetExportResult result = CTargetExport(source, options).Write(out.string());
        ASSERT_TRUE(result.ok) << result.error;

        OGRMultiPolygon coverage;
        std::vector<const OGRLineString*> track, unused;
        std::vector<std::unique_ptr<OGRFeature>> features;
        std::vector<Dataset> datasets;
        for (const char* layerName : {"coverage", "towfish_track"}) {
            OGRLayer* layer = nullptr;
            if (format == TargetFormat::GeoJson) {
                const fs::path file = dir / (std::string("t_") + layerName + ".geojson");
                EXPECT_EQ(testsupport::ReadFile(file).find("\"crs\""), std::string::npos);
                datasets.emplace_back(GDALDataset::Open(file.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
                layer = datasets.back() ? datasets.back()->GetLayer(0) : nullptr;
            } else {
                datasets.emplace_back(GDALDataset::Open(out.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY));
                layer = datasets.back() ? datasets.back()->GetLayerByName(layerName) : nullptr;
            }
            ASSERT_TRUE(layer) << layerName;
            for (auto& f : *layer) {
                const OGRGeometry* g = f->GetGeometryRef();
                ASSERT_TRUE(g);
                EXPECT_TRUE(g->IsValid()) << layerName;
                std::vector<double> lons;
                Longitudes(g, &lons);
                for (const double lon : lons)
                    ASSERT_TRUE(lon >= -180.0 && lon <= 180.0) << lon;
                Gather(g, &coverage, std::string(layerName) == "coverage" ? &unused : &track);
                features.emplace_back(f.release());
            }
        }
        // The circle crosses 180 twice: its track in three parts, the coverage in parts each side.
        EXPECT_EQ(track.size(), 3u);
        int east = 0, west = 0;
        for (const OGRPolygon* part : coverage) {
            OGREnvelope box;
            part->getEnvelope(&box);
            east += box.MinX > 0 ? 1 : 0;
            west += box.MaxX < 0 ? 1 : 0;
            if (format == TargetFormat::GeoJson) {
                EXPECT_FALSE(part->getExteriorRing()->isClockwise());
            }
        }
        EXPECT_GE(east, 1);
        EXPECT_GE(west, 1);
        EXPECT_EQ(east + west, coverage.getNumGeometries());
        int points = 0, outside = 0;
        for (const OGRLineString* line : track)
            for (int i = 0; i < line->getNumPoints(); ++i, ++points) {
                const OGRPoint p(line->getX(i), line->getY(i));
                outside += coverage.Intersects(&p) ? 0 : 1;
            }
        EXPECT_GT(points, 1000);
        EXPECT_EQ(outside, 0);
    }
    dm.Close();
}


namespace {

// The survey's coverage, read from its recording, is valid polygons apart and holds every
// place the towfish was at the times given.
void ExpectValidAndCoveringItsPath(const PathSurvey& survey, const fs::path& file, std::initializer_list<double> times)
{
    CDataManager dm;
    ASSERT_TRUE(survey.Open(dm, file));
    int invalid = 0;
    const std::unique_ptr<OGRMultiPolygon> covered = survey.Covered(dm, &invalid);
    dm.Close();
    EXPECT_EQ(invalid, 0);
    ASSERT_TRUE(covered && !covered->IsEmpty());
    EXPECT_TRUE(covered->IsValid());
    for (const double t : times) {
        const Spot s = survey.path(t);
        const OGRPoint point(s.east, s.north);
        const std::unique_ptr<OGRGeometry> near(point.Buffer(1.0));
        EXPECT_TRUE(covered->Intersects(near.get())) << "where it was at " << t << " s";
    }
}

} // namespace

// A towfish that stops, stands, turns in place and goes on while a side's range changes (the
// operator shortening it, or the range not reaching past the altitude): the coverage is valid
// polygons still, and holds every place the towfish stood.
TEST(MosaicCoverage, IsValidWhereTheTowfishStandsOrTurnsInPlace)
{
    // 20 s north at 2 m/s, 40 s standing, 20 s east.
    auto stopAndGo = [](double t) -> Spot {
        if (t < 20)
            return {0, 2 * t};
        if (t < 60)
            return {0, 40};
        return {2 * (t - 60), 40};
    };
    auto course = [](double t) { return t < 60 ? 0.0 : 90.0; };
    struct Case {
        const char* name;
        std::function<double(double t)> heading;
        std::function<double(double t, int side)> range;
    } cases[] = {
        {"standing while the port range steps", course,
         [](double t, int side) { return side == 0 && t >= 25 && t < 55 ? (int(t / 3) % 2 ? 25.0 : 60.0) : 60.0; }},
        {"standing while the starboard range shrinks below the altitude and grows again", course,
         [](double t, int side) { return side == 1 && t >= 25 && t < 55 ? 6.0 + std::fabs(t - 40) * 3.6 : 60.0; }},
        {"turning once round in place while the port range steps", [](double t) {
             return t < 20 ? 0.0 : t < 60 ? std::fmod((t - 20) * 9.0, 360.0) : 90.0;
         },
         [](double t, int side) { return side == 0 && t >= 20 && t < 60 ? (int(t / 4) % 2 ? 20.0 : 60.0) : 60.0; }},
        {"swinging about in place while both ranges change", [](double t) {
             return t < 20 ? 0.0 : t < 60 ? std::fmod(360.0 + 40.0 * std::sin((t - 20) / 3.0), 360.0) : 90.0;
         },
         [](double t, int side) {
             return t >= 20 && t < 60 ? 35.0 + 25.0 * std::sin(t / (side ? 2.0 : 5.0)) : 60.0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        PathSurvey survey;
        survey.seconds = 80;
        survey.path = stopAndGo;
        survey.heading = c.heading;
        survey.sideRange = c.range;
        ExpectValidAndCoveringItsPath(survey, dir / "standing.sds", {0.0, 10.0, 20.0, 40.0, 59.0, 70.0, 79.0});
    }
}

// A circle run exactly once round, its fixes (one a second, without a heading) starting and ending
// with its pings, so that the course made good is one-sided at either end and its heading swings
// a second in: the mosaic the export writes holds a level in every pixel its coverage says the
// pings covered. Where the last pings meet the first lies the pixel the last ping paints ahead,
// narrower on the mosaic's grid than on the coverage's; where the port swath reaches past the
// circle's centre, its far edge sweeps back while the towfish moves less than half a pixel a
// ping. The coverage's edges lie within half its metre pixel of the swath: its last metre is not
// asked.
TEST(MosaicCoverage, AClosedCircleIsPaintedWhereverItsCoverageSays)
{
    const struct Case {
        const char* name;
        double radius, speed, range, pingsPerSecond, resolution;
    } cases[] = {
        {"100 m radius, 60 m range, 10 pings a second, 0.2 m pixels", 100, 2, 60, 10, 0.2},
        {"40 m radius, 75 m range reaching past the centre, 30 pings a second, 0.1 m pixels", 40, 1.5, 75, 30, 0.1},
    };
    GDALAllRegister();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        PathSurvey survey;
        survey.seconds = 2 * kPi * c.radius / c.speed;
        survey.path = [&c](double t) -> Spot {
            const double a = c.speed * t / c.radius;
            return {c.radius - c.radius * std::cos(a), c.radius * std::sin(a)};
        };
        survey.range = c.range;
        survey.pingsPerSecond = c.pingsPerSecond;
        survey.fixesPerSecond = 1;
        survey.fixesBeyond = 0;
        survey.navHeading = false;
        CDataManager dm;
        ASSERT_TRUE(survey.Open(dm, dir / "circle.sds"));
        CDataManagerXTFSource source(&dm);
        std::vector<TargetCoveragePolygon> areas;
        std::string why;
        ASSERT_TRUE(FindCoveredSwath(source, MosaicOptions(), &areas, &why)) << why;
        MosaicOptions options;
        options.resolution = c.resolution;
        const fs::path tif = dir / "circle.tif";
        const MosaicExportResult written = CSurveyToGeoTIFF(source, options).Write(tif.string());
        dm.Close();
        ASSERT_TRUE(written.written) << written.error;

        const Dataset picture(GDALDataset::Open(tif.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
        ASSERT_TRUE(picture);
        double transform[6];
        ASSERT_EQ(picture->GetGeoTransform(transform), CE_None);
        const int width = picture->GetRasterXSize(), height = picture->GetRasterYSize();
        OGRSpatialReference grid, wgs84;
        ASSERT_EQ(grid.importFromWkt(picture->GetProjectionRef()), OGRERR_NONE);
        wgs84.SetWellKnownGeogCS("WGS84");
        grid.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        wgs84.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        const std::unique_ptr<OGRMultiPolygon> coveredAreas = CoverageAreas(areas);
        OGRMultiPolygon& covered = *coveredAreas;
        const std::unique_ptr<OGRCoordinateTransformation> toGrid(OGRCreateCoordinateTransformation(&wgs84, &grid));
        ASSERT_TRUE(toGrid);
        ASSERT_EQ(covered.transform(toGrid.get()), OGRERR_NONE);
        const std::unique_ptr<OGRGeometry> inside(covered.Buffer(-1.0));
        ASSERT_TRUE(inside && !inside->IsEmpty());

        // The coverage burnt into the picture's grid: 1 in every pixel whose centre it holds.
        const Dataset claimed(GetGDALDriverManager()->GetDriverByName("MEM")->Create("", width, height, 1, GDT_Byte,
                                                                                    nullptr));
        ASSERT_TRUE(claimed);
        claimed->SetGeoTransform(transform);
        int bandList = 1;
        double burn = 1;
        OGRGeometryH shape = OGRGeometry::ToHandle(inside.get());
        ASSERT_EQ(GDALRasterizeGeometries(GDALDataset::ToHandle(claimed.get()), 1, &bandList, 1, &shape, nullptr,
                                          nullptr, &burn, nullptr, nullptr, nullptr),
                  CE_None);
        const auto pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        std::vector<std::uint8_t> levels(pixels), inCoverage(pixels);
        ASSERT_EQ(picture->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, width, height, levels.data(), width, height,
                                                      GDT_Byte, 0, 0),
                  CE_None);
        ASSERT_EQ(claimed->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, width, height, inCoverage.data(), width, height,
                                                      GDT_Byte, 0, 0),
                  CE_None);
        int hasNoData = 0;
        const double noData = picture->GetRasterBand(1)->GetNoDataValue(&hasNoData);
        ASSERT_TRUE(hasNoData);
        std::size_t unpainted = 0;
        OGRMultiPoint where;
        for (std::size_t i = 0; i < pixels; ++i) {
            if (!inCoverage[i] || levels[i] != noData)
                continue;
            ++unpainted;
            if (where.getNumGeometries() < 3) {
                const double x = static_cast<double>(i % static_cast<std::size_t>(width)) + 0.5;
                const double y = static_cast<double>(i / static_cast<std::size_t>(width)) + 0.5;
                const OGRPoint point(transform[0] + x * transform[1], transform[3] + y * transform[5]);
                where.addGeometry(&point);
            }
        }
        EXPECT_EQ(unpainted, 0u) << "pixels the coverage claims unpainted, " << unpainted * c.resolution * c.resolution
                                 << " square metres, at " << where.exportToWkt();
    }
}

// A heading that swings from side to side faster than the towfish moves, one side's range short
// of the altitude: each ping's swath lies across the last one's, and simplifying the outline
// makes its pieces overlap; the coverage is still valid polygons apart from each other.
TEST(MosaicCoverage, IsValidWhereTheHeadingSwingsFasterThanTheTowfishMoves)
{
    testsupport::TempDir dir;
    PathSurvey survey;
    survey.seconds = 40;
    survey.path = [](double t) -> Spot { return {0, 0.5 * t}; };
    // 80 degrees either side of north, a ping each way.
    survey.heading = [](double t) { return int(t * 10) % 2 ? 80.0 : 280.0; };
    survey.sideRange = [](double, int side) { return side == 0 ? 5.0 : 60.0; };
    ExpectValidAndCoveringItsPath(survey, dir / "swinging.sds", {0.0, 10.0, 20.0, 39.0});
}

// A piece of the outline that folds on itself keeps the area it covers: one whose third corner
// lies on its first edge (a swath's end come to rest on the last one's, where the crossing test
// sees no crossing) and a ring that crosses itself are made valid, not dropped.
TEST(MosaicCoverage, APieceThatFoldsOnItselfKeepsTheAreaItCovers)
{
    using Ring = std::vector<std::pair<double, double>>;
    const struct {
        const char* name;
        Ring ring;
        double area;
    } cases[] = {
        {"a corner on the first edge", {{0, 0}, {10, 0}, {5, 0}, {5, 5}}, 12.5},
        {"a ring crossing itself", {{0, 0}, {10, 10}, {10, 0}, {0, 10}}, 50},
        {"a valid square", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OGRLinearRing* ring = new OGRLinearRing;
        for (const auto& [x, y] : c.ring)
            ring->addPoint(x, y);
        ring->closeRings();
        OGRPolygon piece;
        piece.addRingDirectly(ring);
        OGRMultiPolygon out;
        mosaicoutline::AddValid(&piece, &out);
        EXPECT_TRUE(out.IsValid());
        EXPECT_NEAR(out.get_Area(), c.area, 1e-9);
    }
}
