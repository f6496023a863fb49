// A survey continued the next day after the sonar was power-cycled: its clock starts again and
// the reader joins day 2 on a few seconds after day 1's last ping. Each day is a run of its own
// for every look-up by time, so the mosaic, its coverage and the tracks of the two days together
// are those of each day recorded apart, and no fix of either is told as a jump; in one picture
// with other surveys it keeps its runs as alone.
#include "support/CoverageGeometry.h"
#include "support/SceneGenerator.h"
#include "support/SessionSurvey.h"

#include "formats/XtfWriter.h"
#include "mosaic/JoinedXtfSource.h"
#include "mosaic/MosaicCoverage.h"
#include "mosaic/SurveyToGeoTiff.h"
#include "recording/TargetExport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <gdal_priv.h>
#include <ogr_geometry.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

namespace fs = std::filesystem;
using namespace sessionsurvey;

namespace {

constexpr double kResolution = 0.25;

// A survey's products: the painted pixels (on the grid's own lattice, which every export near
// here shares), the covered area, the towfish track's points and what was told.
struct Products {
    std::set<std::pair<long long, long long>> pixels;
    std::unique_ptr<OGRGeometry> coverage;
    std::size_t trackPoints = 0;
    std::vector<std::size_t> towfishLines, boatLines;   // points of each line
    std::string mosaicMessage;
    std::vector<std::string> targetNotes;
    int leftOut = 0;
};

std::set<std::pair<long long, long long>> ReadPixels(const fs::path& path)
{
    std::set<std::pair<long long, long long>> out;
    GDALAllRegister();
    GDALDataset* ds = GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY);
    if (!ds)
        return out;
    const int w = ds->GetRasterXSize(), h = ds->GetRasterYSize();
    double gt[6] = {};
    ds->GetGeoTransform(gt);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h);
    if (ds->GetRasterBand(1)->RasterIO(GF_Read, 0, 0, w, h, pixels.data(), w, h, GDT_Byte, 0, 0) == CE_None) {
        const long long x0 = std::llround(gt[0] / gt[1]), y0 = std::llround(gt[3] / -gt[5]);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                if (pixels[static_cast<std::size_t>(r) * w + c])
                    out.insert({x0 + c, y0 - r});
    }
    GDALClose(GDALDataset::ToHandle(ds));
    return out;
}

std::unique_ptr<OGRGeometry> Coverage(const std::vector<TargetCoveragePolygon>& areas)
{
    return std::unique_ptr<OGRGeometry>(CoverageAreas(areas)->UnionCascaded());
}

// Square metres of an area in degrees near day 1.
double SquareMetres(const OGRGeometry& g)
{
    const double cosLat = std::cos(kDayOneLatitude * 3.14159265358979323846 / 180);
    double area = 0;
    if (const OGRSurface* s = dynamic_cast<const OGRSurface*>(&g))
        area = s->get_Area();
    else if (const OGRMultiSurface* m = dynamic_cast<const OGRMultiSurface*>(&g))
        area = m->get_Area();
    return area * kMetresPerDegree * kMetresPerDegree * cosLat;
}

Products Export(CDataManager& dm, const fs::path& folder)
{
    Products p;
    CDataManagerXTFSource source(&dm);
    MosaicOptions options;
    options.resolution = kResolution;
    CSurveyToGeoTIFF exporter(source, options);
    const fs::path tif = folder / "mosaic.tif";
    const MosaicExportResult result = exporter.Write(tif.string());
    EXPECT_TRUE(result.written) << result.error;
    p.pixels = ReadPixels(tif);
    p.mosaicMessage = CSurveyToGeoTIFF::ResultMessage(result);
    p.leftOut = result.counts.leftOut.Pings();
    std::vector<TargetCoveragePolygon> areas;
    std::string why;
    EXPECT_TRUE(FindCoveredSwath(source, options, &areas, &why)) << why;
    p.coverage = Coverage(areas);
    CDataManagerTargetSource targets(&dm);
    std::vector<TargetTrackLine> towfish, boat;
    targets.GetTracks(&towfish, &boat);
    for (const TargetTrackLine& line : towfish) {
        p.trackPoints += line.lonLat.size();
        p.towfishLines.push_back(line.lonLat.size());
    }
    for (const TargetTrackLine& line : boat)
        p.boatLines.push_back(line.lonLat.size());
    TargetExportResult told;
    told.trackLeftOut = targets.GetTrackLeftOut();
    p.targetNotes = told.Notes(TargetFormat::GeoPackage);
    return p;
}

} // namespace

TEST(ContinuedSurvey, TheTwoDaysTogetherAreTheDaysApart)
{
    struct Case {
        const char* name;
        double east;
    };
    for (const Case c : {Case{"day 2 begins 2 km east", 2000.0}, Case{"day 2 begins 60 m east", 60.0}}) {
        SCOPED_TRACE(c.name);
        const DayTwoStart where = EastOfDayOne(c.east);
        testsupport::TempDir both, first, second;
        Products together, dayOne, dayTwo;
        {
            CDataManager dm;
            ASSERT_TRUE(Record(dm, both.path(), DayTwo::ClockRestarted, where));
            together = Export(dm, both.path());
        }
        {
            CDataManager dm;
            ASSERT_TRUE(RecordDayOne(dm, first.path()));
            ASSERT_TRUE(PlayBack(dm, first.path(), kPingsPerDay));
            dayOne = Export(dm, first.path());
        }
        {
            CDataManager dm;
            ASSERT_TRUE(RecordDayTwoAlone(dm, second.path(), DayTwo::ClockRestarted, where));
            dayTwo = Export(dm, second.path());
        }

        // The mosaic: the pixels either day painted alone, and no others.
        std::set<std::pair<long long, long long>> apart = dayOne.pixels;
        apart.insert(dayTwo.pixels.begin(), dayTwo.pixels.end());
        ASSERT_GT(dayOne.pixels.size(), 10000u);
        ASSERT_GT(dayTwo.pixels.size(), 10000u);
        std::size_t differ = 0;
        for (const auto& px : together.pixels)
            differ += apart.count(px) ? 0 : 1;
        for (const auto& px : apart)
            differ += together.pixels.count(px) ? 0 : 1;
        EXPECT_LE(static_cast<double>(differ), 0.005 * static_cast<double>(apart.size()))
            << differ * kResolution * kResolution << " m2 differ of " << apart.size() * kResolution * kResolution;

        // The coverage the same way.
        ASSERT_TRUE(together.coverage && dayOne.coverage && dayTwo.coverage);
        std::unique_ptr<OGRGeometry> apartArea(dayOne.coverage->Union(dayTwo.coverage.get()));
        std::unique_ptr<OGRGeometry> difference(together.coverage->SymDifference(apartArea.get()));
        ASSERT_TRUE(apartArea && difference);
        EXPECT_GT(SquareMetres(*apartArea), 5000.0);
        EXPECT_LE(SquareMetres(*difference), 0.005 * SquareMetres(*apartArea))
            << SquareMetres(*difference) << " m2 differ of " << SquareMetres(*apartArea);

        // Whole tracks, and nothing told as a jump.
        EXPECT_EQ(together.trackPoints, dayOne.trackPoints + dayTwo.trackPoints);
        EXPECT_GT(dayTwo.trackPoints, 200u);
        // A line a day: none drawn across from day 1's end to day 2's start.
        ASSERT_EQ(dayOne.towfishLines.size(), 1u);
        ASSERT_EQ(dayTwo.towfishLines.size(), 1u);
        EXPECT_EQ(together.towfishLines, (std::vector<std::size_t>{dayOne.trackPoints, dayTwo.trackPoints}));
        EXPECT_EQ(together.boatLines, (std::vector<std::size_t>{dayOne.boatLines.at(0), dayTwo.boatLines.at(0)}));
        EXPECT_EQ(together.leftOut, 0);
        EXPECT_EQ(together.mosaicMessage.find("vessel"), std::string::npos) << together.mosaicMessage;
        EXPECT_TRUE(together.targetNotes.empty());
    }
}

namespace {

struct Picture {
    std::set<std::pair<long long, long long>> pixels;
    MosaicCounts counts;
};

Picture Paint(CXTFSource& source, const fs::path& tif)
{
    MosaicOptions options;
    options.resolution = kResolution;
    const MosaicExportResult result = CSurveyToGeoTIFF(source, options).Write(tif.string());
    EXPECT_TRUE(result.written) << result.error;
    return {ReadPixels(tif), result.counts};
}

} // namespace

// In one picture with another survey, recorded at the same hours by another vessel 4 km east
// with a fix 100 km off, the continued survey keeps its runs and the other its fixes left out:
// the picture is the two surveys' apart, and what is told of their positions adds up.
TEST(ContinuedSurvey, InAPictureOfSeveralSurveysEachKeepsItsRunsAndItsFixesLeftOut)
{
    testsupport::TempDir first, second, out;
    CDataManager continued, other;
    ASSERT_TRUE(Record(continued, first.path(), DayTwo::ClockRestarted, EastOfDayOne(2000.0)));
    scene::CScene s;
    s.lines.push_back({kDayOneLatitude, 4.06, 0, 2.0, 100});
    s.badFixes.push_back({0, 53, 100000.0});
    ASSERT_TRUE(s.Open(other, second.path() / "JUMP.sds"));
    CDataManagerXTFSource a(&continued), b(&other);
    const Picture alone[] = {Paint(a, out / "a.tif"), Paint(b, out / "b.tif")};
    CJoinedXTFSource joined({&b, &a});
    const Picture together = Paint(joined, out / "joined.tif");

    EXPECT_EQ(alone[1].counts.leftOut.Pings(), 10);
    EXPECT_EQ(together.counts.leftOut.Pings(), alone[0].counts.leftOut.Pings() + alone[1].counts.leftOut.Pings());
    EXPECT_EQ(together.counts.withoutPosition, alone[0].counts.withoutPosition + alone[1].counts.withoutPosition);
    EXPECT_EQ(together.counts.placed, alone[0].counts.placed + alone[1].counts.placed);
    std::set<std::pair<long long, long long>> apart = alone[0].pixels;
    apart.insert(alone[1].pixels.begin(), alone[1].pixels.end());
    ASSERT_GT(alone[0].pixels.size(), 10000u);
    ASSERT_GT(alone[1].pixels.size(), 10000u);
    EXPECT_TRUE(together.pixels == apart) << together.pixels.size() << " pixels painted, " << apart.size() << " apart";

    // Each ping's course made good: from the fixes of its own run in its own survey, a second
    // either side, as that survey alone gives it.
    for (int i = 0; i < joined.GetSonarElementCount(); ++i) {
        CSonarElement ping;
        ASSERT_TRUE(joined.GetSonarElement(i, &ping));
        CXTFSource& own = joined.SurveyOf(i) == 0 ? static_cast<CXTFSource&>(b) : a;
        for (const double span : {-1.0, 1.0}) {
            CNavElement got, want;
            const bool found = joined.GetTowfishPositionInRun(ping.pingTime + span, ping.pingTime, &got);
            ASSERT_EQ(found, own.GetTowfishPositionInRun(ping.pingTime + span, ping.pingTime, &want)) << "ping " << i;
            if (found) {
                ASSERT_EQ(got.latitude, want.latitude) << "ping " << i;
                ASSERT_EQ(got.longitude, want.longitude) << "ping " << i;
            }
        }
    }
}

// Packet indexes of surveys long enough that joined they would not fit an index are not read
// as another packet: such a ping is not read at all, the others are as they were.
TEST(ContinuedSurvey, APacketIndexTooLargeOnceJoinedIsNoPingRead)
{
    // A survey that reads as one whose packets come after two thousand million others.
    class Far : public CDataManagerXTFSource {
    public:
        using CDataManagerXTFSource::CDataManagerXTFSource;
        bool GetSonarElement(int index, CSonarElement* out) override
        {
            if (!CDataManagerXTFSource::GetSonarElement(index, out))
                return false;
            for (std::int32_t& packet : out->channelRecordIndex)
                if (packet >= 0)
                    packet += 2000000000;
            return true;
        }
    };
    testsupport::TempDir first, second;
    CDataManager near, far;
    ASSERT_TRUE(RecordDayOne(near, first.path()));
    ASSERT_TRUE(PlayBack(near, first.path(), kPingsPerDay));
    ASSERT_TRUE(RecordDayOne(far, second.path()));
    ASSERT_TRUE(PlayBack(far, second.path(), kPingsPerDay));
    CDataManagerXTFSource a(&near);
    Far b(&far);
    CJoinedXTFSource joined({&a, &b});
    ASSERT_EQ(joined.GetSonarElementCount(), 2 * kPingsPerDay);
    int read = 0;
    for (int i = 0; i < joined.GetSonarElementCount(); ++i) {
        CSonarElement ping;
        if (!joined.GetSonarElement(i, &ping)) {
            EXPECT_EQ(joined.SurveyOf(i), 1) << "ping " << i;
            continue;
        }
        ++read;
        // Each packet named is the one the survey's own ping names.
        CSonarElement own;
        ASSERT_TRUE(a.GetSonarElement(i, &own));
        for (std::size_t k = 0; k < std::size(ping.channelRecordIndex); ++k) {
            if (own.channelRecordIndex[k] < 0)
                continue;
            SDSHeader got{}, want{};
            ASSERT_TRUE(joined.GetSDSHeader(ping.channelRecordIndex[k], &got));
            ASSERT_TRUE(a.GetSDSHeader(own.channelRecordIndex[k], &want));
            EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "ping " << i;
        }
    }
    EXPECT_EQ(read, kPingsPerDay);
}
