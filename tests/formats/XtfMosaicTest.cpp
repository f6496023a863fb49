// A crabbing survey's XTF, written as loggers write it (the latest fix repeated on every ping
// with its fix time, the towfish's heading in SensorHeading and the vessel's in ShipGyro; 8, 16,
// 32-bit and float samples, a quiet first ping) and as the program's own export writes it, is
// mosaicked as the survey's own recording of the same pings is: the painted area within 2 % and
// every reflector within max(0.5 m, a pixel) of where the recording's mosaic puts it.
#include "support/SceneGenerator.h"

#include "data/SDSDefs.h"
#include "data/SDSPayloads.h"
#include "formats/XtfWriter.h"
#include "mosaic/MosaicEngine.h"
#include "recording/XtfSurvey.h"
#include "support/TestSupport.h"
#include "support/XtfBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kResolution = 0.25;
constexpr double kCentreLat = 52.0005, kCentreLon = 4.0007;
constexpr double kSyncTime = 1700000000.0;   // the scene's first SYNC

// A line at 30 degrees, the towfish crabbing 10 degrees to starboard of its course, reflectors
// abeam of it on both sides (across its own heading) along the line.
scene::CScene Crabbing()
{
    scene::CScene s;
    s.range = 50;
    s.samples = 500;
    s.altitude = 8;
    s.crab = 10;
    s.sonarHeading = true;
    const scene::Line line{52.0, 4.0, 30, 2.0, 60};
    s.lines.push_back(line);
    const double across[] = {-35, -18, 15, 28, 42};
    const double h = (line.heading + s.crab) * scene::kPi / 180;
    for (std::size_t k = 0; k < std::size(across); ++k) {
        double lat, lon;
        scene::CScene::At(line, 10.0 + 9.0 * static_cast<double>(k), &lat, &lon);
        scene::Offset(lat, lon, across[k] * std::cos(h), -across[k] * std::sin(h), &lat, &lon);
        s.reflectors.push_back({lat, lon});
    }
    return s;
}

// The recording's pings as a logger keeps them.
struct LoggedPing {
    double time = 0;
    std::uint32_t number = 0;
    double fixTime = 0, lat = 0, lon = 0;
    float shipGyro = 0, sensorHeading = 0, altitude = 0;
    float range[2] = {};
    std::vector<double> samples[2];   // port, starboard, near range first
};

// The scene's stream read back: each ping with the latest fix before it and its headings.
std::vector<LoggedPing> Logged(const sdsbuild::Bytes& stream)
{
    std::vector<LoggedPing> pings;
    LoggedPing next;
    for (std::size_t at = 0; at + SDS_HEADER_SIZE <= stream.size();) {
        SDSHeader h;
        std::memcpy(&h, stream.data() + at, sizeof h);
        const BYTE* p = stream.data() + at + SDS_HEADER_SIZE;
        at += SDS_HEADER_SIZE + h.length;
        const double time = kSyncTime + h.timeStamp / 1000.0;
        const SDSPayload decoded = SDSDecodePayload(h.tag, p, h.length);
        if (const auto* nav = std::get_if<SDSNavPayload>(&decoded)) {
            next.fixTime = time;
            next.lat = nav->latitude;
            next.lon = nav->longitude;
            next.shipGyro = nav->heading;
        } else if (const auto* o = std::get_if<SDSOrntPayload>(&decoded)) {
            next.sensorHeading = o->heading;
        } else if (const auto* fat = std::get_if<SDSFatPayload>(&decoded)) {
            next.altitude = fat->second;
        } else if (h.tag == SDS_TAG_SNR2) {
            next.time = time;
            next.number = static_cast<std::uint32_t>(pings.size() + 1);
            for (int side = 0; side < 2; ++side) {
                SDSSnr2Channel ch;
                EXPECT_TRUE(SDSFindSnr2Channel(p, h.length, side == 0 ? CHANNEL_PORT1 : CHANNEL_STBD1, &ch));
                next.range[side] = ch.descriptor.range / 1000.f * 1500.f;
                next.samples[side].assign(p + ch.dataOffset, p + ch.dataOffset + ch.descriptor.sampleCount);
            }
            pings.push_back(next);
        }
    }
    return pings;
}

struct SampleKind {
    const char* name;
    int bytes, format;
    double scale;   // of the scene's 8-bit levels
};

// The logged pings as an XTF file of that kind, the first ping ten times quieter.
void WriteLogged(const fs::path& path, const std::vector<LoggedPing>& pings, const SampleKind& kind)
{
    using namespace xtfbuild;
    const File f = TwoSides(kind.bytes, kind.format);
    Bytes b = Header(f);
    for (const LoggedPing& lp : pings) {
        Ping p;
        p.time = lp.time;
        p.number = lp.number;
        p.sensorLat = lp.lat;
        p.sensorLon = lp.lon;
        p.fixTime = lp.fixTime;
        p.heading = lp.sensorHeading;
        p.shipCourse = lp.shipGyro;   // ShipGyro
        p.altitude = lp.altitude;
        for (int side = 0; side < 2; ++side) {
            PingChannel c;
            c.number = side;
            c.slantRange = lp.range[side];
            const double gain = &lp == &pings.front() ? 0.1 : 1.0;
            for (const double v : lp.samples[side])
                c.samples.push_back(kind.format == 5 ? v * kind.scale * gain : std::round(v * kind.scale * gain));
            p.channels.push_back(std::move(c));
        }
        Append(b, PingRecord(f, p));
    }
    Save(path.string(), b);
}

// What a mosaic of the survey gives: its painted pixels, and where each reflector shows (grid
// metres: the brightest pixels within 8 m of where it lies, when they are a spot and not the
// seabed's level all round; none otherwise).
struct Laid {
    long painted = 0;
    std::vector<std::pair<double, double>> reflectors;
    int placed = 0;
};

Laid Lay(CDataManager& dm, const scene::CScene& s)
{
    CDataManagerXTFSource source(&dm);
    MosaicOptions options;
    options.resolution = kResolution;
    options.normalize = MosaicNormalize::None;
    options.overlap = MosaicOverlap::Brightest;
    CMosaicEngine engine(source, options);
    Laid laid;
    if (!engine.Begin(kCentreLat, kCentreLon, kResolution)) {
        ADD_FAILURE() << "the grid was not set up";
        return laid;
    }
    for (int i = 0; i < source.GetSonarElementCount(); ++i)
        engine.AddPing(i);
    engine.Finish();
    laid.placed = engine.Counts().placed;
    CMosaicCanvas& canvas = engine.Canvas();
    std::int64_t c0, r0, c1, r1;
    if (!canvas.TileBounds(&c0, &r0, &c1, &r1))
        return laid;
    std::vector<std::uint8_t> tile(CMosaicCanvas::kTilePixels);
    for (std::int64_t tr = r0; tr <= r1; ++tr)
        for (std::int64_t tc = c0; tc <= c1; ++tc) {
            canvas.ReadTile(tc, tr, tile.data());
            laid.painted += std::count_if(tile.begin(), tile.end(), [](std::uint8_t v) { return v != 0; });
        }
    const auto reach = static_cast<std::int64_t>(8.0 / kResolution);
    for (const scene::Reflector& r : s.reflectors) {
        double x = 0, y = 0;
        engine.Projection().Forward(r.lat, r.lon, &x, &y);
        const auto col = static_cast<std::int64_t>(std::floor((x - engine.OriginX()) / kResolution));
        const auto row = static_cast<std::int64_t>(std::floor((engine.OriginY() - y) / kResolution));
        int top = 0;
        double sx = 0, sy = 0, n = 0;
        for (int pass = 0; pass < 2; ++pass)
            for (std::int64_t rr = row - reach; rr <= row + reach; ++rr)
                for (std::int64_t cc = col - reach; cc <= col + reach; ++cc) {
                    const int v = canvas.Get(cc, rr);
                    if (pass == 0)
                        top = std::max(top, v);
                    else if (v == top && top > 0) {
                        sx += engine.OriginX() + (static_cast<double>(cc) + 0.5) * kResolution;
                        sy += engine.OriginY() - (static_cast<double>(rr) + 0.5) * kResolution;
                        n += 1;
                    }
                }
        const bool spot = n > 0 && n <= 40;
        laid.reflectors.emplace_back(spot ? sx / n : HUGE_VAL, spot ? sy / n : HUGE_VAL);
    }
    return laid;
}

// The survey made of an XTF file, open in dm with every ping read.
bool OpenXtf(CDataManager& dm, const fs::path& xtf, const fs::path& folder, std::size_t pings)
{
    CXtfSurveyBuilder builder;
    XtfSurveyResult result;
    if (!builder.Build({xtf.string()}, folder.string(), "S", &result)) {
        ADD_FAILURE() << result.error;
        return false;
    }
    return dm.OpenSurvey(result.documentPath, SurveyUse::Export) &&
           testsupport::WaitUntil([&] { return dm.IsReaderCaughtUp() && dm.GetSonarElementCount() >= static_cast<int>(pings); },
                                  30000);
}

} // namespace

TEST(XtfMosaic, LoggersAndTheProgramsOwnXtfMosaicAsTheSurveysOwnRecording)
{
    const scene::CScene s = Crabbing();
    const std::vector<LoggedPing> logged = Logged(s.Build());
    ASSERT_EQ(logged.size(), 600u);
    testsupport::TempDir dir;
    CDataManager own;
    ASSERT_TRUE(s.Open(own, dir.path() / "OWN.sds"));
    const Laid mine = Lay(own, s);
    ASSERT_GT(mine.painted, 50000);
    ASSERT_EQ(mine.placed, 600);
    for (const auto& [x, y] : mine.reflectors)
        ASSERT_NE(x, HUGE_VAL) << "a reflector does not show in the recording's mosaic";

    const SampleKind kinds[] = {
        {"8-bit", 1, 8, 1.0},
        {"16-bit", 2, 3, 257.0},
        {"32-bit", 4, 2, 200.0},
        {"float", 4, 5, 1.0 / 255.0},
        {"the program's own export", 0, 0, 0.0},
    };
    for (const SampleKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const fs::path xtf = dir.path() / (std::string(kind.name).substr(0, 5) + ".xtf");
        if (kind.bytes > 0) {
            WriteLogged(xtf, logged, kind);
        } else {
            CDataManagerXTFSource source(&own);
            CXTFWriter writer(&source);
            ASSERT_TRUE(writer.WriteFile(xtf.c_str(), 0, own.GetSonarElementCount() - 1));
        }
        CDataManager dm;
        ASSERT_TRUE(OpenXtf(dm, xtf, dir.path() / (xtf.stem().string() + " survey"), logged.size()));
        const Laid laid = Lay(dm, s);
        EXPECT_EQ(laid.placed, mine.placed);
        EXPECT_NEAR(static_cast<double>(laid.painted), static_cast<double>(mine.painted), 0.02 * mine.painted);
        for (std::size_t k = 0; k < s.reflectors.size(); ++k) {
            const double dx = laid.reflectors[k].first - mine.reflectors[k].first;
            const double dy = laid.reflectors[k].second - mine.reflectors[k].second;
            EXPECT_LE(std::hypot(dx, dy), std::max(0.5, kResolution)) << "reflector " << k;
        }
        dm.Close();
    }
    own.Close();
}
