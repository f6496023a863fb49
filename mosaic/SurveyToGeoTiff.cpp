#include "mosaic/SurveyToGeoTiff.h"

#include "mosaic/CogFile.h"

#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "recording/XtfWriter.h"
#include "waterfall/DisplayParms.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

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

    CReadAhead(CMosaicEngine& engine, const std::vector<int>& elements) : m_engine(engine), m_elements(elements)
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const unsigned readers = std::clamp(cores - 1, 1u, 3u);
        for (unsigned i = 0; i < readers; ++i)
            m_threads.emplace_back([this] { Run(); });
    }
    ~CReadAhead()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_space.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    CReadAhead(const CReadAhead&) = delete;
    CReadAhead& operator=(const CReadAhead&) = delete;

    // Reading k, in order; valid until Done(k). A painter that has to wait waits for the next
    // few readings at once: a wake-up a ping cost more than the ping's painting.
    CMosaicEngine::Reading& Take(std::size_t k)
    {
        Slot& slot = m_ring[k % kRing];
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
            try {
                m_engine.Read(m_elements[k], &slot.reading, reader);
            } catch (const std::exception&) {
                // No memory for one ping's samples: that ping is counted unreadable.
                slot.reading.read = false;
            }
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
    Slot m_ring[kRing];
    std::mutex m_lock;
    std::condition_variable m_ready, m_space;
    std::size_t m_next = 0, m_painted = 0, m_waitingFor = kNone, m_waitUntil = 0;
    int m_sleeping = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

// A name beside path that no other file has: the temporary file the GeoTIFF is written to, open
// for writing in fd.
std::string TemporaryBeside(const std::string& path, int* fd, std::string* why)
{
    const std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    *fd = mkostemp(name.data(), O_CLOEXEC);
    if (*fd < 0) {
        *why = platform::Format("The mosaic could not be written to %s: %s.", path.c_str(), std::strerror(errno));
        return {};
    }
    return std::string(name.data());
}

} // namespace

bool WriteMosaicGeoTiff(CMosaicEngine& engine, const std::string& path, const CSurveyToGeoTIFF::Progress& progress,
                        std::string* why, bool* cancelled, int* width, int* height)
{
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
    const MosaicOptions& o = engine.Options();
    CogPicture picture;
    picture.tilesX = static_cast<int>(tilesX);
    picture.tilesY = static_cast<int>(tilesY);
    CMosaicCanvas& canvas = engine.Canvas();
    picture.readTile = [&](int tx, int ty, std::uint8_t* out, std::ptrdiff_t stride) {
        return canvas.ReadTile(c0 + tx, r0 + ty, out, stride);
    };
    picture.palette = o.palette >= 0;
    if (picture.palette) {
        const PaletteEntries entries = CDisplayParms::MakePalette(o.palette, o.invertPalette, false);
        picture.colours.assign(3 * 256, 0);
        // Index 0 is nodata.
        for (std::size_t i = 1; i < 256; ++i) {
            picture.colours[3 * i] = entries[i].red;
            picture.colours[3 * i + 1] = entries[i].green;
            picture.colours[3 * i + 2] = entries[i].blue;
        }
    }
    const double r = engine.Resolution();
    picture.resolution = r;
    picture.originX = engine.OriginX() + static_cast<double>(c0 * kTile) * r;
    picture.originY = engine.OriginY() - static_cast<double>(r0 * kTile) * r;
    picture.epsg = engine.Projection().Epsg();
    picture.memoryBudget = o.memoryBudget;

    int fd = -1;
    const std::string temporary = TemporaryBeside(path, &fd, why);
    if (temporary.empty())
        return false;
    std::string reason;
    bool ok = CCogFile::Write(fd, picture, progress, &reason, cancelled);
    // A file renamed into place must be on the disk first, or a crash could leave it empty.
    if (ok && fsync(fd) != 0) {
        reason = platform::Format("%s.", std::strerror(errno));
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        reason = platform::Format("%s.", std::strerror(errno));
        ok = false;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        reason = platform::Format("%s.", std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        std::remove(temporary.c_str());
        if (*cancelled)
            *why = CSurveyToGeoTIFF::kCancelled;
        else
            *why = platform::Format("The mosaic could not be written to %s: %s", path.c_str(), reason.c_str());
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
    return any;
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

    MosaicFootprint footprint;
    if (!FindMosaicFootprint(m_source, elements, &footprint)) {
        result.error = kNoNavigation;
        return result;
    }
    if (!report(0.0))
        return result;
    const double resolution = m_options.resolution > 0
                                  ? m_options.resolution
                                  : CMosaicEngine::AutomaticResolution(footprint.range, footprint.samples);
    CMosaicEngine engine(m_source, m_options);
    if (!engine.Begin(footprint.centreLatitude, footprint.centreLongitude, resolution, &result.error))
        return result;
    // Half the cores paint, the other half read ahead; a small machine paints on this thread.
    const unsigned cores = std::thread::hardware_concurrency();
    engine.PaintOnThreads(cores >= 4 ? static_cast<int>(std::min(4u, cores / 2)) : 1);
    result.epsg = engine.Projection().Epsg();
    result.resolution = resolution;

    // Painting takes most of the time; the file the rest.
    constexpr double kPaintShare = 0.7;
    const std::size_t every = std::max<std::size_t>(elements.size() / 200, 1);
    {
        CReadAhead ahead(engine, elements);
        for (std::size_t k = 0; k < elements.size(); ++k) {
            engine.Paint(ahead.Take(k));
            ahead.Done(k);
            if (k % every == 0 && !report(kPaintShare * static_cast<double>(k) / elements.size()))
                return result;
        }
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
