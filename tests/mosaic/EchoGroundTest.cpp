// One ground position for an echo: a target clicked on the waterfall's echo of a reflector
// lies where the reflector lies and where the mosaic paints that echo, on a flat and on a
// sloping seabed, on the slant-range and the corrected picture, with a range delay, and with the
// towfish crabbing along its course.
#include "support/SceneGenerator.h"

#include "data/EchoGround.h"
#include "events/Marker.h"
#include "formats/XtfWriter.h"
#include "mosaic/MosaicEngine.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "support/TestSupport.h"
#include "waterfall/WaterfallGeometry.h"
#include "waterfall/WaterfallRaster.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace {

using scene::CScene;

constexpr double kResolution = 0.1;
// A picture of both sides, 400 pixels a side: 0.15 m a pixel at 60 m.
constexpr int kWidth = 800;

// Metres between two positions, on the scene's own local plane.
double Metres(double lat0, double lon0, double lat1, double lon1)
{
    const double east = scene::Wrap(lon1 - lon0) * scene::MetresPerDegreeLon(lat0);
    const double north = (lat1 - lat0) * scene::MetresPerDegreeLat(lat0);
    return std::hypot(east, north);
}

// A line heading 30 degrees through 52 N 4.2 E, and reflectors abeam of it on both sides,
// far enough apart that each echo is plainly one reflector's.
CScene Scene()
{
    CScene s;
    s.range = 60;
    s.samples = 1200;
    s.altitude = 8;
    s.waterColumn = true;
    s.rangeDelay = 2;
    const double heading = 30, h = heading * scene::kPi / 180, length = 120;
    scene::Line l{};
    scene::Offset(52.0, 4.2, -length / 2 * std::sin(h), -length / 2 * std::cos(h), &l.lat, &l.lon);
    l.heading = heading;
    l.speed = 2.5;
    l.seconds = length / l.speed;
    s.lines.push_back(l);
    const double placed[][2] = {{-40, -35}, {-25, 25}, {-10, -15}, {5, 45}, {20, -28}, {35, 12}};
    for (const auto& [along, across] : placed) {
        scene::Reflector r{};
        scene::Offset(52.0, 4.2, along * std::sin(h) + across * std::cos(h), along * std::cos(h) - across * std::sin(h),
                      &r.lat, &r.lon);
        s.reflectors.push_back(r);
    }
    return s;
}

// The mosaic of the survey, and where it painted each reflector's echo: the centroid of the
// brightest pixels within 4 m of where the reflector lies.
class PaintedEchoes {
public:
    PaintedEchoes(CXTFSource& source, const CScene& s) : m_engine(source, Options())
    {
        EXPECT_TRUE(m_engine.Begin(52.0, 4.2, kResolution));
        for (int i = 0; i < source.GetSonarElementCount(); ++i)
            m_engine.AddPing(i);
        m_engine.Finish();
        for (const scene::Reflector& r : s.reflectors)
            m_echoes.push_back(Find(r));
    }
    // False when nothing near the reflector stands out.
    bool EchoOf(std::size_t reflector, CLocation* at) const
    {
        *at = m_echoes[reflector];
        return at->IsLatitudeValid();
    }

private:
    static MosaicOptions Options()
    {
        MosaicOptions o;
        o.resolution = kResolution;
        return o;
    }
    int Level(std::int64_t col, std::int64_t row)
    {
        const std::int64_t tc = col >= 0 ? col / CMosaicCanvas::kTileSize : -1 - (-1 - col) / CMosaicCanvas::kTileSize;
        const std::int64_t tr = row >= 0 ? row / CMosaicCanvas::kTileSize : -1 - (-1 - row) / CMosaicCanvas::kTileSize;
        auto [tile, fresh] = m_tiles.try_emplace({tc, tr});
        if (fresh) {
            tile->second.assign(CMosaicCanvas::kTilePixels, 0);
            m_engine.Canvas().ReadTile(tc, tr, tile->second.data());
        }
        return tile->second[static_cast<std::size_t>((row - tr * CMosaicCanvas::kTileSize) * CMosaicCanvas::kTileSize +
                                                     (col - tc * CMosaicCanvas::kTileSize))];
    }
    CLocation Find(const scene::Reflector& r)
    {
        double x = 0, y = 0;
        if (!m_engine.Projection().Forward(r.lat, r.lon, &x, &y))
            return {};
        const auto c0 = static_cast<std::int64_t>((x - m_engine.OriginX()) / kResolution);
        const auto r0 = static_cast<std::int64_t>((m_engine.OriginY() - y) / kResolution);
        const int w = static_cast<int>(4.0 / kResolution);
        int best = 0;
        double sum = 0;
        int n = 0;
        for (std::int64_t row = r0 - w; row <= r0 + w; ++row)
            for (std::int64_t col = c0 - w; col <= c0 + w; ++col)
                if (const int v = Level(col, row)) {
                    best = std::max(best, v);
                    sum += v;
                    ++n;
                }
        if (n == 0 || best < sum / n + 40)
            return {};
        double sx = 0, sy = 0;
        int m = 0;
        for (std::int64_t row = r0 - w; row <= r0 + w; ++row)
            for (std::int64_t col = c0 - w; col <= c0 + w; ++col)
                if (Level(col, row) >= best - 10) {
                    sx += m_engine.OriginX() + (col + 0.5) * kResolution;
                    sy += m_engine.OriginY() - (row + 0.5) * kResolution;
                    ++m;
                }
        double lat = 0, lon = 0;
        if (!m_engine.Projection().Inverse(sx / m, sy / m, &lat, &lon))
            return {};
        return CLocation(lat, lon);
    }

    CMosaicEngine m_engine;
    std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint8_t>> m_tiles;
    std::vector<CLocation> m_echoes;
};

// A waterfall picture of the whole line, a row a ping, samples shown as they are.
class Picture {
public:
    Picture(CDataManager& dm, bool corrected) : m_geometry(m_raster, &dm)
    {
        CWaterfallFeatureSettings features;
        features.SpeedOverGroundCorrection = false;
        features.SlantRangeCorrection = corrected;
        m_raster.SetFeatures(features);
        CImageAdjustmentSettings adjust;
        adjust.ViewRawData = true;
        m_raster.SetImageAdjustment(adjust);
        m_raster.SetDataManager(&dm);
        m_raster.Resize(kWidth, dm.GetSonarElementCount() + 10);
        m_raster.SetChannels(true, true);
        m_raster.Redraw(dm.GetSonarElementCount() - 1);
    }
    // Every pixel that shows a reflector's echo.
    std::vector<QPoint> Echoes() const
    {
        std::vector<QPoint> out;
        for (int y = 0; y < m_raster.Height(); ++y)
            if (const std::uint8_t* row = m_raster.PictureRow(y))
                for (int x = 0; x < kWidth; ++x)
                    if (row[x] >= 200)
                        out.emplace_back(x, y);
        return out;
    }
    const CWaterfallGeometry& Geometry() const { return m_geometry; }

private:
    CWaterfallRaster m_raster;
    CWaterfallGeometry m_geometry;
};

} // namespace

TEST(EchoGround, HorizontalRangeOverAFlatSeabed)
{
    struct Case {
        double slant, altitude, ground;
    } cases[] = {
        {10, 6, 8},          // the seabed abeam
        {5, 8, 0},           // the water column: under the towfish
        {8, 8, 0},           // the first return, straight below
        {10, 0, 10},         // no altitude: the slant range
        {10, -3, 10},
        {10, NAN, 10},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(EchoGroundRange(c.slant, c.altitude), c.ground, 1e-12) << c.slant << " at " << c.altitude;
        if (c.altitude > 0 && c.ground > 0) {
            EXPECT_NEAR(EchoSlantRange(c.ground, c.altitude), c.slant, 1e-12);
        }
    }
}

TEST(EchoGround, TargetsLieOnTheirReflectorsAndOnTheMosaicsEchoes)
{
    struct Case {
        const char* name;
        double slope, crab;
        bool crabInNav;
    } cases[] = {
        {"flat seabed", 0, 0, false},
        // The altimeter reads 8 m at the start of the line and 20 m at its end.
        {"sloping seabed", 0.1, 0, false},
        // The towfish's own heading in its orientation packets, the boat's on the course.
        {"towfish crabbing 10 degrees", 0, 10, false},
        // No orientation packet: the NAV heading tells the towfish's axis, as a gyro does, and
        // the course made good lies 10 degrees off it.
        {"towfish crabbing 10 degrees, its axis in the NAV heading", 0, 10, true},
    };
    // Within half a metre or a pixel, whichever is more: the waterfall's pixel is 0.15 m.
    const double tolerance = std::max(0.5, 60.0 / (kWidth / 2));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CScene s = Scene();
        s.slope = c.slope;
        s.crab = c.crab;
        s.sonarHeading = c.crab != 0 && !c.crabInNav;
        s.crabInNavHeading = c.crabInNav;
        testsupport::TempDir dir;
        CDataManager dm;
        ASSERT_TRUE(s.Open(dm, dir.path() / "SCENE.sds"));
        CDataManagerXTFSource source(&dm);
        const PaintedEchoes mosaic(source, s);
        for (std::size_t i = 0; i < s.reflectors.size(); ++i) {
            CLocation painted;
            ASSERT_TRUE(mosaic.EchoOf(i, &painted)) << "the mosaic shows no echo of reflector " << i;
            EXPECT_LE(Metres(s.reflectors[i].lat, s.reflectors[i].lon, painted.GetLatitude(), painted.GetLongitude()),
                      std::max(0.5, kResolution))
                << "the mosaic paints reflector " << i << " off where it lies";
        }
        for (const bool corrected : {false, true}) {
            SCOPED_TRACE(corrected ? "corrected picture" : "slant-range picture");
            const Picture picture(dm, corrected);
            std::vector<int> heard(s.reflectors.size(), 0);
            for (const QPoint& p : picture.Echoes()) {
                TMarker m;
                bool slantRange = true;
                ASSERT_TRUE(picture.Geometry().FillMarker(p.x(), p.y(), 32, &m, &slantRange));
                EXPECT_FALSE(slantRange);
                // The marker keeps the range as the picture shows it.
                EXPECT_DOUBLE_EQ(m.Range, picture.Geometry().GetRangeAt(p.x(), p.y()));
                ASSERT_TRUE(m.Location.IsLatitudeValid() && m.Location.IsLongitudeValid());
                const double lat = m.Location.GetLatitude(), lon = m.Location.GetLongitude();
                std::size_t nearest = 0;
                for (std::size_t i = 1; i < s.reflectors.size(); ++i)
                    if (Metres(lat, lon, s.reflectors[i].lat, s.reflectors[i].lon) <
                        Metres(lat, lon, s.reflectors[nearest].lat, s.reflectors[nearest].lon))
                        nearest = i;
                const scene::Reflector& r = s.reflectors[nearest];
                ++heard[nearest];
                EXPECT_LE(Metres(r.lat, r.lon, lat, lon), tolerance)
                    << "the target of the echo at " << p.x() << ", " << p.y() << " is off its reflector " << nearest;
                CLocation painted;
                ASSERT_TRUE(mosaic.EchoOf(nearest, &painted)) << "the mosaic shows no echo of reflector " << nearest;
                EXPECT_LE(Metres(painted.GetLatitude(), painted.GetLongitude(), lat, lon), tolerance)
                    << "the target of the echo at " << p.x() << ", " << p.y() << " is off the mosaic's echo";
            }
            for (std::size_t i = 0; i < heard.size(); ++i)
                EXPECT_GT(heard[i], 0) << "no echo of reflector " << i << " on the picture";
        }
    }
}

TEST(EchoGround, WithoutAnAltitudeATargetLiesAtItsSlantRangeAndSaysSo)
{
    CScene s = Scene();
    s.altitude = 0;
    s.waterColumn = false;
    testsupport::TempDir dir;
    CDataManager dm;
    ASSERT_TRUE(s.Open(dm, dir.path() / "SCENE.sds"));
    const Picture picture(dm, false);
    const std::vector<QPoint> echoes = picture.Echoes();
    ASSERT_FALSE(echoes.empty());
    for (const QPoint& p : echoes) {
        TMarker m;
        bool slantRange = false;
        ASSERT_TRUE(picture.Geometry().FillMarker(p.x(), p.y(), 32, &m, &slantRange));
        EXPECT_TRUE(slantRange);
        CNavElement fish;
        ASSERT_TRUE(dm.GetTowfishPositionForElement(m.SonarElementIndex, &fish));
        EXPECT_NEAR(Metres(fish.latitude, fish.longitude, m.Location.GetLatitude(), m.Location.GetLongitude()),
                    m.Range, 0.2);
    }
}
