#include "mosaic/SurveyToGeoTiff.h"

#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "recording/XtfWriter.h"
#include "waterfall/DisplayParms.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gdal_priv.h>
#include <memory>
#include <mutex>
#include <ogr_spatialref.h>
#include <unistd.h>

namespace {

constexpr int kTile = CMosaicCanvas::kTileSize;

class CCanvasDataset;

// The canvas as a raster GDAL reads block by block: one block a tile, so that the copy into
// the file never holds more of the picture than GDAL's own cache.
class CCanvasBand final : public GDALRasterBand {
public:
    CCanvasBand(CCanvasDataset* ds, CMosaicCanvas* canvas, std::int64_t col0, std::int64_t row0,
                GDALColorTable* colours);
    CPLErr IReadBlock(int blockX, int blockY, void* data) override;
    double GetNoDataValue(int* success) override
    {
        if (success)
            *success = TRUE;
        return 0;
    }
    GDALColorInterp GetColorInterpretation() override { return m_colours ? GCI_PaletteIndex : GCI_GrayIndex; }
    GDALColorTable* GetColorTable() override { return m_colours; }

private:
    CMosaicCanvas* m_canvas;
    std::int64_t m_col0, m_row0;
    GDALColorTable* m_colours;
};

class CCanvasDataset final : public GDALDataset {
public:
    CCanvasDataset(CMosaicEngine& engine, std::int64_t tileCol0, std::int64_t tileRow0, int tilesX, int tilesY,
                   GDALColorTable* colours)
    {
        nRasterXSize = tilesX * kTile;
        nRasterYSize = tilesY * kTile;
        const double r = engine.Resolution();
        m_transform[0] = engine.OriginX() + static_cast<double>(tileCol0 * kTile) * r;
        m_transform[1] = r;
        m_transform[2] = 0;
        m_transform[3] = engine.OriginY() - static_cast<double>(tileRow0 * kTile) * r;
        m_transform[4] = 0;
        m_transform[5] = -r;
        m_srs.importFromEPSG(engine.Projection().Epsg());
        m_srs.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        SetBand(1, new CCanvasBand(this, &engine.Canvas(), tileCol0 * kTile, tileRow0 * kTile, colours));
    }
    CPLErr GetGeoTransform(double* t) override
    {
        std::copy(m_transform, m_transform + 6, t);
        return CE_None;
    }
    const OGRSpatialReference* GetSpatialRef() const override { return &m_srs; }

private:
    double m_transform[6];
    OGRSpatialReference m_srs;
};

CCanvasBand::CCanvasBand(CCanvasDataset* ds, CMosaicCanvas* canvas, std::int64_t col0, std::int64_t row0,
                         GDALColorTable* colours)
    : m_canvas(canvas), m_col0(col0), m_row0(row0), m_colours(colours)
{
    poDS = ds;
    nBand = 1;
    eDataType = GDT_Byte;
    nBlockXSize = kTile;
    nBlockYSize = kTile;
    nRasterXSize = ds->GetRasterXSize();
    nRasterYSize = ds->GetRasterYSize();
}

CPLErr CCanvasBand::IReadBlock(int blockX, int blockY, void* data)
{
    m_canvas->ReadTile(m_col0 / kTile + blockX, m_row0 / kTile + blockY, static_cast<std::uint8_t*>(data));
    return CE_None;
}

struct ProgressState {
    const CSurveyToGeoTIFF::Progress* progress;
    double from, span;
    bool cancelled = false;
};

int CPL_STDCALL GdalProgress(double done, const char*, void* arg)
{
    auto* state = static_cast<ProgressState*>(arg);
    if (state->progress && *state->progress && !(*state->progress)(state->from + state->span * done)) {
        state->cancelled = true;
        return FALSE;
    }
    return TRUE;
}

// A name beside path that no other file has: the temporary file the GeoTIFF is written to.
std::string TemporaryBeside(const std::string& path, std::string* why)
{
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        *why = platform::Format("The mosaic could not be written to %s: %s.", path.c_str(), std::strerror(errno));
        return {};
    }
    close(fd);
    return std::string(name.data());
}

bool SyncFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

} // namespace

bool WriteMosaicGeoTiff(CMosaicEngine& engine, const std::string& path, const CSurveyToGeoTIFF::Progress& progress,
                        std::string* why, bool* cancelled, int* width, int* height)
{
    static std::once_flag registered;
    std::call_once(registered, [] { GDALAllRegister(); });
    *cancelled = false;
    std::int64_t c0, r0, c1, r1;
    if (!engine.Canvas().TileBounds(&c0, &r0, &c1, &r1)) {
        *why = CSurveyToGeoTIFF::kNoPings;
        return false;
    }
    const std::int64_t tilesX = c1 - c0 + 1, tilesY = r1 - r0 + 1;
    if (tilesX * kTile > CSurveyToGeoTIFF::kMostPixels || tilesY * kTile > CSurveyToGeoTIFF::kMostPixels) {
        *why = platform::Format("The mosaic would be %lld by %lld pixels at %g m per pixel: choose a coarser "
                                "resolution.",
                                static_cast<long long>(tilesX * kTile), static_cast<long long>(tilesY * kTile),
                                engine.Resolution());
        return false;
    }
    GDALDriver* cog = GetGDALDriverManager()->GetDriverByName("COG");
    if (!cog) {
        *why = "This installation of GDAL cannot write Cloud-Optimised GeoTIFF files.";
        return false;
    }
    std::unique_ptr<GDALColorTable> colours;
    const MosaicOptions& o = engine.Options();
    if (o.palette >= 0) {
        colours = std::make_unique<GDALColorTable>();
        const PaletteEntries entries = CDisplayParms::MakePalette(o.palette, o.invertPalette, false);
        const GDALColorEntry none{0, 0, 0, 0};
        colours->SetColorEntry(0, &none);
        for (int i = 1; i < 256; ++i) {
            const PaletteEntry& e = entries[static_cast<std::size_t>(i)];
            const GDALColorEntry c{e.red, e.green, e.blue, 255};
            colours->SetColorEntry(i, &c);
        }
    }
    CCanvasDataset source(engine, c0, r0, static_cast<int>(tilesX), static_cast<int>(tilesY), colours.get());
    const std::string temporary = TemporaryBeside(path, why);
    if (temporary.empty())
        return false;

    CPLStringList options;
    options.SetNameValue("COMPRESS", "DEFLATE");
    options.SetNameValue("BLOCKSIZE", "256");
    options.SetNameValue("BIGTIFF", "IF_SAFER");
    options.SetNameValue("OVERVIEWS", "AUTO");
    // Grey levels average into overviews; palette indexes must not.
    options.SetNameValue("RESAMPLING", colours ? "NEAREST" : "AVERAGE");
    ProgressState state{&progress, 0.0, 1.0};
    // GDAL's complaints become the one reason given, not lines of its own on stderr.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    struct PopHandler {
        ~PopHandler() { CPLPopErrorHandler(); }
    } pop;
    CPLErrorReset();
    errno = 0;
    GDALDataset* out = cog->CreateCopy(temporary.c_str(), &source, FALSE, options.List(), GdalProgress, &state);
    const int error = errno;
    bool ok = out != nullptr;
    if (out) {
        // Closing flushes what is still buffered: a full disk may show only here.
        CPLErrorReset();
        GDALClose(GDALDataset::ToHandle(out));
        ok = CPLGetLastErrorType() < CE_Failure;
    }
    ok = ok && SyncFile(temporary);
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        *why = platform::Format("The mosaic could not be written to %s: %s.", path.c_str(), std::strerror(errno));
        std::remove(temporary.c_str());
        return false;
    }
    if (!ok) {
        std::remove(temporary.c_str());
        // GDAL's own leftovers of an overview written aside.
        std::remove((temporary + ".ovr.tmp").c_str());
        if (state.cancelled) {
            *cancelled = true;
            *why = CSurveyToGeoTIFF::kCancelled;
        } else {
            std::string reason = CPLGetLastErrorMsg();
            if (reason.empty())
                reason = std::strerror(error ? error : EIO);
            *why = platform::Format("The mosaic could not be written to %s: %s", path.c_str(), reason.c_str());
        }
        return false;
    }
    if (width)
        *width = static_cast<int>(tilesX * kTile);
    if (height)
        *height = static_cast<int>(tilesY * kTile);
    return true;
}

CSurveyToGeoTIFF::CSurveyToGeoTIFF(CXTFSource& source, const MosaicOptions& options)
    : m_source(source), m_options(options)
{
}

bool CSurveyToGeoTIFF::Wanted(int element)
{
    if (m_files.empty())
        return true;
    CSonarElement e;
    if (!m_source.GetSonarElement(element, &e))
        return false;
    int first = -1;
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        const int h = e.GetChannelHeaderIndex(slot);
        if (h >= 0 && (first < 0 || h < first))
            first = h;
    }
    int file = -1;
    return first >= 0 && m_source.GetPacketFileIndex(first, &file) &&
           std::find(m_files.begin(), m_files.end(), file) != m_files.end();
}

MosaicExportResult CSurveyToGeoTIFF::Write(const std::string& path, const Progress& progress)
{
    MosaicExportResult result;
    const int count = m_source.GetSonarElementCount();
    std::vector<int> elements;
    for (int i = 0; i < count; ++i)
        if (Wanted(i))
            elements.push_back(i);
    if (elements.empty()) {
        result.error = kNoPings;
        return result;
    }
    auto report = [&](double done) {
        if (progress && !progress(done)) {
            result.cancelled = true;
            result.error = kCancelled;
            return false;
        }
        return true;
    };

    // The survey's centre and the range that sets the automatic resolution. Longitudes are
    // taken as the nearest turn to the first one, so that a survey across 180 stays whole.
    bool any = false;
    double south = 0, north = 0, west = 0, east = 0, reference = 0;
    double range = 0;
    int samples = 0;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        CSonarElement e;
        CNavElement nav;
        if (!m_source.GetSonarElement(elements[k], &e))
            continue;
        range = std::max(range, e.GetMaxTotalRangeMetres());
        for (int s = 0; s < SONAR_SLOT_COUNT; ++s)
            samples = std::max(samples, static_cast<int>(e.sampleCounts[s]));
        if (!m_source.GetTowfishPositionAtTime(e.pingTime, &nav) || !nav.IsPositionValid())
            continue;
        if (!any) {
            reference = nav.longitude;
            south = north = nav.latitude;
            west = east = reference;
            any = true;
            continue;
        }
        const double lon = reference + CMosaicProjection::WrapLongitude(nav.longitude - reference);
        south = std::min(south, nav.latitude);
        north = std::max(north, nav.latitude);
        west = std::min(west, lon);
        east = std::max(east, lon);
    }
    if (!any) {
        result.error = kNoNavigation;
        return result;
    }
    if (!report(0.0))
        return result;
    const double resolution =
        m_options.resolution > 0 ? m_options.resolution : CMosaicEngine::AutomaticResolution(range, samples);
    CMosaicEngine engine(m_source, m_options);
    if (!engine.Begin((south + north) / 2, CMosaicProjection::WrapLongitude((west + east) / 2), resolution,
                      &result.error))
        return result;
    result.epsg = engine.Projection().Epsg();
    result.resolution = resolution;

    // Painting takes most of the time; the file the rest.
    constexpr double kPaintShare = 0.7;
    const std::size_t every = std::max<std::size_t>(elements.size() / 200, 1);
    for (std::size_t k = 0; k < elements.size(); ++k) {
        engine.AddPing(elements[k]);
        if (k % every == 0 && !report(kPaintShare * static_cast<double>(k) / elements.size()))
            return result;
    }
    engine.Finish();
    result.counts = engine.Counts();
    if (engine.Canvas().Empty()) {
        result.error = result.counts.placed == 0 && result.counts.withoutPosition > 0 ? kNoNavigation : kNoPings;
        return result;
    }
    Progress rest = [&](double done) { return report(kPaintShare + (1 - kPaintShare) * done); };
    bool cancelled = false;
    if (!WriteMosaicGeoTiff(engine, path, rest, &result.error, &cancelled, &result.width, &result.height)) {
        result.cancelled = cancelled;
        return result;
    }
    result.written = true;
    result.error.clear();
    return result;
}

std::string CSurveyToGeoTIFF::ResultMessage(const MosaicExportResult& r)
{
    if (!r.written)
        return r.error;
    std::string text = "Successfully generated the GeoTIFF mosaic.";
    if (r.counts.withoutPosition > 0)
        text += platform::Format("\n\n%d pings without a position were left out.", r.counts.withoutPosition);
    return text;
}
