#include "mosaic/SurveyToGeoTiff.h"

#include "mosaic/CogFile.h"
#include "mosaic/ReadingSpool.h"
#include "mosaic/ScratchFile.h"
#include "mosaic/WorkerPool.h"

#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "formats/XtfWriter.h"
#include "platform/Format.h"
#include "platform/WriteAll.h"
#include "recording/ExportLanding.h"
#include "waterfall/DisplayParms.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kTile = CMosaicCanvas::kTileSize;
static_assert(kTile == CogPicture::kTileSize, "the file is read a canvas tile at a time");

// The pings read, decoded and processed on other threads ahead of the one that paints them,
// into a ring of a few readings: memory stays bounded however long the survey. Readers that
// fill the ring sleep until half of it is free again, so that a wake-up, dear on a busy
// machine, buys several pings' work rather than one.
class CReadAhead {
public:
    static constexpr std::size_t kRing = 64;

    // learn: each ping read to learn from and keep (ReadToLearn), not to paint at once.
    CReadAhead(CMosaicEngine& engine, const std::vector<int>& elements, bool learn = false)
        : m_engine(engine), m_elements(elements), m_learn(learn)
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned readers = std::clamp(cores - 1, 1u, 3u);
        // Those the system gives; with none, Take reads on the painter's thread.
        m_threads.Start(static_cast<int>(readers), [this](int) { Run(); });
    }
    ~CReadAhead() { m_threads.Stop(m_lock, m_stop, m_space); }
    CReadAhead(const CReadAhead&) = delete;
    CReadAhead& operator=(const CReadAhead&) = delete;

    // Reading k, in order; valid until Done(k). A painter that has to wait waits for the next
    // few readings at once: a wake-up a ping cost more than the ping's painting.
    CMosaicEngine::Reading& Take(std::size_t k)
    {
        Slot& slot = m_ring[k % kRing];
        if (m_threads.Size() == 0) {
            ReadInto(k, slot, m_ownReader);
            return slot.reading;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        if (!slot.ready) {
            m_waitingFor = k;
            m_waitUntil = std::min(k + kWakeFor, m_elements.size());
            m_ready.wait(lock, [&] { return ReadyUntil(k, m_waitUntil); });
            m_waitingFor = kNone;
        }
        return slot.reading;
    }
    void Done(std::size_t k)
    {
        bool wake;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_ring[k % kRing].ready = false;
            m_painted = k + 1;
            wake = m_sleeping > 0 && m_next < m_painted + kRing / 2;
        }
        if (wake)
            m_space.notify_all();
    }

private:
    static constexpr std::size_t kNone = ~std::size_t(0);
    static constexpr std::size_t kWakeFor = 8;
    static_assert(kWakeFor <= kRing / 2, "the readings waited for must fit in the ring with the readers' slack");
    // Readings from up to until all read; under m_lock.
    bool ReadyUntil(std::size_t from, std::size_t until) const
    {
        for (std::size_t i = from; i < until; ++i)
            if (!m_ring[i % kRing].ready)
                return false;
        return true;
    }
    struct Slot {
        CMosaicEngine::Reading reading;
        bool ready = false;
    };
    void ReadInto(std::size_t k, Slot& slot, CMosaicEngine::Reader& reader)
    {
        try {
            if (m_learn)
                m_engine.ReadToLearn(m_elements[k], &slot.reading, reader);
            else
                m_engine.Read(m_elements[k], &slot.reading, reader);
        } catch (const std::exception&) {
            // No memory for one ping's samples: that ping is counted unreadable.
            slot.reading.read = false;
        }
    }
    void Run()
    {
        CMosaicEngine::Reader reader;
        for (;;) {
            std::size_t k;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                // A slot is free once the painter is done with the reading kRing before.
                if (!m_stop && m_next < m_elements.size() && m_next >= m_painted + kRing) {
                    ++m_sleeping;
                    m_space.wait(lock, [&] { return m_stop || m_next < m_painted + kRing / 2; });
                    --m_sleeping;
                }
                if (m_stop || m_next >= m_elements.size())
                    return;
                k = m_next++;
            }
            Slot& slot = m_ring[k % kRing];
            ReadInto(k, slot, reader);
            bool wake;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                slot.ready = true;
                wake = m_waitingFor != kNone && k >= m_waitingFor && k < m_waitUntil &&
                       ReadyUntil(m_waitingFor, m_waitUntil);
            }
            if (wake)
                m_ready.notify_one();
        }
    }

    CMosaicEngine& m_engine;
    const std::vector<int>& m_elements;
    const bool m_learn;
    Slot m_ring[kRing];
    std::mutex m_lock;
    std::condition_variable m_ready, m_space;
    std::size_t m_next = 0, m_painted = 0, m_waitingFor = kNone, m_waitUntil = 0;
    int m_sleeping = 0;
    bool m_stop = false;
    CMosaicEngine::Reader m_ownReader;
    CWorkerPool m_threads;
};

} // namespace

namespace {

// What the picture's values are, so that a GIS and a processor read them right: the band's
// description and the picture's metadata, as GDAL keeps them in a GeoTIFF.
std::string ValuesMetadata(const MosaicOptions& o)
{
    const bool normalised = o.normalize != MosaicNormalize::None;
    const int seabed = static_cast<int>(CMosaicBrightness::kSeabedLevel * 255);
    const std::string description =
        normalised ? platform::Format("Seabed brightness normalised by the survey's own brightness tables: the "
                                      "seabed's median at level %d, linear; 0 no data",
                                      seabed)
                   : std::string("The display's levels, as the image adjustment makes them; 0 no data");
    std::string xml = "<GDALMetadata>\n";
    auto item = [&](const char* name, const std::string& value) {
        xml += platform::Format("  <Item name=\"%s\">%s</Item>\n", name, value.c_str());
    };
    item("BRIGHTNESS", normalised ? "normalised by the survey's own tables" : "the display's levels");
    item("NORMALIZE", normalised ? "grazing" : "none");
    if (normalised) {
        item("SEABED_MEDIAN_LEVEL", std::to_string(seabed));
        item("SCALE", "linear");
    }
    xml += "  <Item name=\"DESCRIPTION\" sample=\"0\" role=\"description\">" + description + "</Item>\n";
    return xml + "</GDALMetadata>";
}

// The canvas as the file's picture, read out once: its tiles are let go as they are read.
// False with why when nothing was painted or it is too large.
bool PictureOf(CMosaicEngine& engine, const std::string& path, CogPicture* picture, std::string* why)
{
    std::int64_t c0, r0, c1, r1;
    CMosaicCanvas& canvas = engine.Canvas();
    if (!canvas.TileBounds(&c0, &r0, &c1, &r1)) {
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
    const MosaicOptions& o = engine.Options();
    picture->tilesX = static_cast<int>(tilesX);
    picture->tilesY = static_cast<int>(tilesY);
    picture->readTile = [&canvas, c0, r0](int tx, int ty, std::uint8_t* out, std::ptrdiff_t stride) {
        return canvas.TakeTile(c0 + tx, r0 + ty, out, stride);
    };
    picture->palette = o.palette >= 0;
    if (picture->palette) {
        const PaletteEntries entries = CDisplayParms::MakePalette(o.palette, o.invertPalette, false);
        picture->colours.assign(3 * 256, 0);
        // Index 0 is nodata.
        for (std::size_t i = 1; i < 256; ++i) {
            picture->colours[3 * i] = entries[i].red;
            picture->colours[3 * i + 1] = entries[i].green;
            picture->colours[3 * i + 2] = entries[i].blue;
        }
    }
    const double r = engine.Resolution();
    picture->resolution = r;
    picture->originX = engine.OriginX() + static_cast<double>(c0 * kTile) * r;
    picture->originY = engine.OriginY() - static_cast<double>(r0 * kTile) * r;
    picture->epsg = engine.Projection().Epsg();
    picture->memoryBudget = o.memoryBudget;
    picture->scratchFolder = scratch::FolderOf(path);
    picture->metadata = ValuesMetadata(o);
    return true;
}

// The text file's temporary staged and written whole; false with the error.
bool StageBeside(CExportLanding& landing, const MosaicTextFile& beside, int* error)
{
    std::string temporary;
    if (!landing.Stage(beside.path, &temporary, error))
        return false;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    const int writeError = platform::WriteAll(fd, beside.text.data(), beside.text.size()) ? 0 : errno;
    const int closeError = ::close(fd) != 0 ? errno : 0;
    *error = writeError ? writeError : closeError;
    return *error == 0;
}

// The picture into its temporary; false with the reason (after "could not be written to PATH: "),
// or cancelled.
bool WritePicture(const std::string& temporary, const CogPicture& picture, const CSurveyToGeoTIFF::Progress& progress,
                  std::string* reason, bool* cancelled)
{
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *reason = platform::Format("%s.", std::strerror(errno));
        return false;
    }
    bool ok = CCogFile::Write(fd, picture, progress, reason, cancelled);
    if (::close(fd) != 0 && ok) {
        *reason = platform::Format("%s.", std::strerror(errno));
        ok = false;
    }
    return ok;
}

} // namespace

bool WriteMosaicGeoTiff(CMosaicEngine& engine, const std::string& path, const CSurveyToGeoTIFF::Progress& progress,
                        std::string* why, bool* cancelled, int* width, int* height, const MosaicTextFile* beside)
{
    *cancelled = false;
    CogPicture picture;
    if (!PictureOf(engine, path, &picture, why))
        return false;
    // Every failure names the path asked for, never the temporary.
    auto failed = [&](int error) {
        *why = *cancelled ? std::string(CSurveyToGeoTIFF::kCancelled)
                          : platform::Format("The mosaic could not be written to %s: %s.", path.c_str(),
                                             std::strerror(error));
        return false;
    };
    auto besideFailed = [&](int error) {
        *why = platform::Format("%s could not be written to %s: %s.", beside->what.c_str(), beside->path.c_str(),
                                std::strerror(error));
        return false;
    };
    CExportLanding landing;
    // A set lands in one folder: a text file elsewhere lands on its own, after the picture.
    CExportLanding besideElsewhere;
    const bool together = beside && fs::path(scratch::FolderOf(beside->path)).lexically_normal() ==
                                        fs::path(scratch::FolderOf(path)).lexically_normal();
    std::string temporary, reason, where;
    int error = 0;
    if (!landing.Stage(path, &temporary, &error))
        return failed(error);
    if (beside && !StageBeside(together ? landing : besideElsewhere, *beside, &error))
        return besideFailed(error);
    if (!WritePicture(temporary, picture, progress, &reason, cancelled)) {
        if (*cancelled)
            return failed(0);
        *why = platform::Format("The mosaic could not be written to %s: %s", path.c_str(), reason.c_str());
        return false;
    }
    if (!landing.Land(&where, &error))
        return beside && where == beside->path ? besideFailed(error) : failed(error);
    if (beside && !together && !besideElsewhere.Land(&where, &error))
        return besideFailed(error);
    if (width)
        *width = picture.tilesX * kTile;
    if (height)
        *height = picture.tilesY * kTile;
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
    int file = -1;
    return m_source.GetSonarElement(element, &e) && m_source.GetPingFileIndex(e, &file) &&
           std::find(m_files.begin(), m_files.end(), file) != m_files.end();
}

bool FindMosaicFootprint(CXTFSource& source, const std::vector<int>& elements, MosaicFootprint* footprint)
{
    // Longitudes are taken as the nearest turn to the first one, so that a survey across 180
    // stays whole.
    bool any = false;
    double south = 0, north = 0, west = 0, east = 0, reference = 0;
    *footprint = MosaicFootprint();
    for (int element : elements) {
        CSonarElement e;
        CNavElement nav;
        if (!source.GetSonarElement(element, &e))
            continue;
        footprint->range = std::max(footprint->range, e.GetMaxTotalRangeMetres());
        for (int s = 0; s < SONAR_SLOT_COUNT; ++s)
            footprint->samples = std::max(footprint->samples, static_cast<int>(e.sampleCounts[s]));
        if (!source.GetTowfishPositionAtTime(e.pingTime, &nav) || !nav.IsPositionValid())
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
    footprint->centreLatitude = (south + north) / 2;
    footprint->centreLongitude = CMosaicProjection::WrapLongitude((west + east) / 2);
    footprint->south = south;
    footprint->north = north;
    footprint->west = west;
    footprint->east = east;
    return any;
}

bool MosaicFits(const CMosaicEngine& engine, const MosaicFootprint& footprint, std::string* why)
{
    // The box's edges on the grid: a grid's extremes over a box of latitudes and longitudes lie
    // on its edges.
    constexpr int kSteps = 64;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool any = false;
    for (int i = 0; i <= kSteps; ++i) {
        const double f = static_cast<double>(i) / kSteps;
        const double lat = footprint.south + f * (footprint.north - footprint.south);
        const double lon = footprint.west + f * (footprint.east - footprint.west);
        const std::pair<double, double> edges[4] = {
            {footprint.south, lon}, {footprint.north, lon}, {lat, footprint.west}, {lat, footprint.east}};
        for (const auto& [la, lo] : edges) {
            double x, y;
            if (!engine.Projection().Forward(la, CMosaicProjection::WrapLongitude(lo), &x, &y))
                continue;
            x0 = any ? std::min(x0, x) : x;
            x1 = any ? std::max(x1, x) : x;
            y0 = any ? std::min(y0, y) : y;
            y1 = any ? std::max(y1, y) : y;
            any = true;
        }
    }
    if (!any)
        return true;   // the pings say where they lie as they are painted
    // A ping reaches its range either side (a hundredth more for the grid's scale); the canvas is
    // laid in whole tiles.
    const double reach = 2 * std::max(footprint.range, 0.0) * 1.01;
    const double wide = x1 - x0 + reach, high = y1 - y0 + reach;
    const double r = engine.Resolution();
    if (std::max(wide, high) < r) {
        *why = platform::Format("At %g m per pixel the whole survey (%.0f by %.0f m) is less than a pixel: no mosaic "
                                "was written. Choose a finer resolution.",
                                r, wide, high);
        return false;
    }
    const double most = CSurveyToGeoTIFF::kMostPixels - 2.0 * kTile;
    if (wide / r <= most && high / r <= most)
        return true;
    *why = platform::Format("The mosaic would be %.0f by %.0f pixels at %g m per pixel, more than the %d a side a "
                            "file takes: no mosaic was written. Choose %g m per pixel or coarser.",
                            std::ceil(wide / r), std::ceil(high / r), r, CSurveyToGeoTIFF::kMostPixels,
                            CMosaicEngine::RoundResolution(std::max(wide, high) / most));
    return false;
}

namespace {

// Every this many pings the progress is told (and Cancel heard): some 200 times a pass.
std::size_t Every(const std::vector<int>& elements)
{
    return std::max<std::size_t>(elements.size() / 200, 1);
}

// The plain picture: each ping painted as it is read.
bool PaintAsRead(CMosaicEngine& engine, const std::vector<int>& elements, const CSurveyToGeoTIFF::Progress& told)
{
    const std::size_t every = Every(elements);
    CReadAhead ahead(engine, elements);
    for (std::size_t k = 0; k < elements.size(); ++k) {
        engine.Paint(ahead.Take(k));
        ahead.Done(k);
        if (k % every == 0 && !told(static_cast<double>(k) / elements.size()))
            return false;
    }
    return true;
}

// Normalising: every ping read once, learned from and kept; painted from what was kept once the
// tables are frozen. False with why empty when told to stop.
bool LearnThenPaint(CMosaicEngine& engine, const std::vector<int>& elements, const std::string& path,
                    const CSurveyToGeoTIFF::Progress& told, std::string* why)
{
    // Reading is most of the work; levelling and painting what was kept the rest.
    constexpr double kReadShare = 0.8;
    const std::size_t every = Every(elements);
    const double n = static_cast<double>(elements.size());
    auto failed = [&] {
        *why = platform::Format("The mosaic could not be written to %s: no scratch space in %s for the pings read: "
                                "%s.",
                                path.c_str(), scratch::FolderOf(path).c_str(), std::strerror(errno ? errno : EIO));
        return false;
    };
    CReadingSpool spool(engine.Options().memoryBudget / 2, scratch::FolderOf(path));
    engine.BeginLearning();
    {
        CReadAhead ahead(engine, elements, true);
        for (std::size_t k = 0; k < elements.size(); ++k) {
            const bool kept = spool.Keep(ahead.Take(k));
            ahead.Done(k);
            if (!kept)
                return failed();
            if (k % every == 0 && !told(kReadShare * static_cast<double>(k) / n))
                return false;
        }
    }
    engine.FreezeBrightness();
    if (!spool.Rewind())
        return failed();
    CMosaicEngine::Reading reading;
    for (std::size_t k = 0; k < elements.size(); ++k) {
        if (!spool.Next(&reading))
            return failed();
        engine.Level(reading);
        engine.Paint(reading);
        if (k % every == 0 && !told(kReadShare + (1 - kReadShare) * static_cast<double>(k) / n))
            return false;
    }
    return true;
}

} // namespace

std::vector<int> CSurveyToGeoTIFF::Elements()
{
    std::vector<int> elements;
    const int count = m_source.GetSonarElementCount();
    for (int i = 0; i < count; ++i)
        if (Wanted(i))
            elements.push_back(i);
    return elements;
}

bool CSurveyToGeoTIFF::Begin(CMosaicEngine& engine, const std::vector<int>& elements, const std::string& path,
                             MosaicExportResult* result)
{
    MosaicFootprint footprint;
    if (!FindMosaicFootprint(m_source, elements, &footprint)) {
        result->error = kNoNavigation;
        return false;
    }
    // 0 is automatic; any other that is not a finite positive number the engine refuses.
    const double resolution = m_options.resolution != 0
                                  ? m_options.resolution
                                  : CMosaicEngine::AutomaticResolution(footprint.range, footprint.samples);
    if (!engine.Begin(footprint.centreLatitude, footprint.centreLongitude, resolution, &result->error) ||
        !MosaicFits(engine, footprint, &result->error))
        return false;
    // Half the cores paint, the other half read ahead; a small machine paints on this thread.
    const unsigned cores = std::thread::hardware_concurrency();
    engine.PaintOnThreads(cores >= 4 ? static_cast<int>(std::min(4u, cores / 2)) : 1);
    engine.Canvas().SetScratchFolder(scratch::FolderOf(path));
    result->epsg = engine.Projection().Epsg();
    result->resolution = resolution;
    return true;
}

std::string CSurveyToGeoTIFF::WhyEmpty(const MosaicCounts& counts)
{
    if (counts.placed == 0 && counts.withoutPosition > 0)
        return kNoNavigation;
    if (counts.beyondReach > 0 && counts.beyondReach == counts.unreadable)
        return kBeyondReach;
    return kNoPings;
}

MosaicExportResult CSurveyToGeoTIFF::Write(const std::string& path, const Progress& progress)
{
    MosaicExportResult result;
    auto report = [&](double done) {
        if (progress && !progress(done)) {
            result.cancelled = true;
            result.error = kCancelled;
            return false;
        }
        return true;
    };
    const std::vector<int> elements = Elements();
    if (elements.empty()) {
        result.error = kNoPings;
        return result;
    }
    CMosaicEngine engine(m_source, m_options);
    if (!Begin(engine, elements, path, &result) || !report(0.0))
        return result;
    // Painting takes most of the time; the file the rest.
    constexpr double kPaintShare = 0.7;
    const Progress painting = [&](double done) { return report(kPaintShare * done); };
    if (engine.Brightness() ? !LearnThenPaint(engine, elements, path, painting, &result.error)
                            : !PaintAsRead(engine, elements, painting))
        return result;
    engine.Finish();
    result.counts = engine.Counts();
    if (engine.Canvas().Empty()) {
        result.error = WhyEmpty(result.counts);
        return result;
    }
    const Progress rest = [&](double done) { return report(kPaintShare + (1 - kPaintShare) * done); };
    bool cancelled = false;
    MosaicTextFile tables;
    const bool withTables = !m_tablesPath.empty() && engine.Brightness();
    if (withTables)
        tables = {m_tablesPath, engine.Brightness()->Csv(), "The brightness tables"};
    if (!WriteMosaicGeoTiff(engine, path, rest, &result.error, &cancelled, &result.width, &result.height,
                            withTables ? &tables : nullptr)) {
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
    for (const std::string& note : Notes(r.counts))
        text += "\n\n" + note;
    return text;
}

std::vector<std::string> CSurveyToGeoTIFF::Notes(const MosaicCounts& counts)
{
    std::vector<std::string> notes;
    if (counts.withoutPosition > 0)
        notes.push_back(platform::Format("%d pings without a position were left out.", counts.withoutPosition));
    if (counts.leftOut.Pings() > 0)
        notes.push_back(counts.leftOut.Note());
    if (counts.offGrid > 0)
        notes.push_back(platform::Format("%d pings too far from the map's zone to be drawn at their size were left out.",
                                         counts.offGrid));
    return notes;
}
