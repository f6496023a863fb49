#include "mosaic/SurveyToGeoTiff.h"

#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "platform/Format.h"
#include "recording/XtfWriter.h"
#include "waterfall/DisplayParms.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gdal_priv.h>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <ogr_spatialref.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kTile = CMosaicCanvas::kTileSize;
// The file's tiles: four canvas tiles each, so that a quarter as many are compressed, each
// with a set-up (and a wake of a compressing thread) of its own.
constexpr int kFileTile = 2 * kTile;

class CCanvasDataset;

// A tile halved into a quarter of one (a row of kTile / 2 in out every kTile): each pixel the
// mean of the painted pixels of the two by two below it (for palette indexes the first painted
// one), nodata where none was.
void HalveTile(const std::uint8_t* in, std::uint8_t* out, bool nearest)
{
    constexpr int kHalf = kTile / 2;
    // (sum + n / 2) / n for sums up to 4 x 255 + 2, exactly, as a multiply: no division a pixel.
    static constexpr std::uint32_t kPer[5] = {0, 65536, 32768, 21846, 16384};
    for (int y = 0; y < kHalf; ++y) {
        const std::uint8_t* r0 = in + 2 * y * kTile;
        const std::uint8_t* r1 = r0 + kTile;
        std::uint8_t* o = out + y * kTile;
        if (nearest) {
            for (int x = 0; x < kHalf; ++x) {
                const std::uint8_t p0 = r0[2 * x], p1 = r0[2 * x + 1], p2 = r1[2 * x], p3 = r1[2 * x + 1];
                o[x] = p0 ? p0 : p1 ? p1 : p2 ? p2 : p3;
            }
            continue;
        }
        for (int x = 0; x < kHalf; ++x) {
            const std::uint32_t p0 = r0[2 * x], p1 = r0[2 * x + 1], p2 = r1[2 * x], p3 = r1[2 * x + 1];
            const std::uint32_t n = (p0 != 0) + (p1 != 0) + (p2 != 0) + (p3 != 0);
            o[x] = static_cast<std::uint8_t>(((p0 + p1 + p2 + p3 + n / 2) * kPer[n]) >> 16);
        }
    }
}

// The first overview, made a window of tile rows at a time from the canvas on as many threads
// as the canvas has bands (each reading only its own band's tiles), rather than tile by tile
// on the thread that writes the file: it is most of the overviews' work. The window takes at
// most a quarter of the canvas's memory budget (one row of tiles at least), so that a long
// survey's picture is not held twice.
class CFirstOverview {
public:
    CFirstOverview(CMosaicCanvas& canvas, std::int64_t tileCol0, std::int64_t tileRow0, int tilesX, int tilesY,
                   bool nearest, std::size_t memoryBudget)
        : m_canvas(canvas), m_col0(tileCol0), m_row0(tileRow0), m_tilesX(tilesX), m_tilesY(tilesY),
          m_nearest(nearest), m_blocksX((tilesX + 1) / 2)
    {
        const std::size_t rowBytes = static_cast<std::size_t>(m_blocksX) * CMosaicCanvas::kTilePixels;
        m_rows = static_cast<int>(std::clamp<std::size_t>(memoryBudget / 4 / rowBytes, 1, (tilesY + 1) / 2));
    }

    // False when there was no memory for it.
    bool Block(int blockX, int blockY, std::uint8_t* out)
    {
        if ((m_first < 0 || blockY < m_first || blockY >= m_first + m_rows) && !Make(blockY))
            return false;
        const std::size_t at = (static_cast<std::size_t>(blockY - m_first) * m_blocksX + blockX) * CMosaicCanvas::kTilePixels;
        std::memcpy(out, m_window.data() + at, CMosaicCanvas::kTilePixels);
        return true;
    }

private:
    // The window's block rows from first on. Called from within GDAL: nothing may be thrown.
    bool Make(int first)
    {
        m_first = -1;
        try {
            m_window.assign(static_cast<std::size_t>(m_rows) * m_blocksX * CMosaicCanvas::kTilePixels, 0);
        } catch (const std::exception&) {
            return false;
        }
        const int bands = m_canvas.Bands();
        std::atomic<bool> failed{false};
        auto halve = [&](int band) noexcept {
            try {
                HalveBand(band, first);
            } catch (const std::exception&) {
                failed = true;
            }
        };
        std::vector<std::thread> threads;
        for (int band = 1; band < bands; ++band) {
            try {
                threads.emplace_back(halve, band);
            } catch (const std::exception&) {
                // No thread to be had: this band here.
                halve(band);
            }
        }
        halve(0);
        for (std::thread& t : threads)
            t.join();
        if (failed)
            return false;
        m_first = first;
        return true;
    }
    // The canvas tiles of one band in the window's rows, each halved into its quarter of a block.
    void HalveBand(int band, int first)
    {
        std::vector<std::uint8_t> tile(CMosaicCanvas::kTilePixels);
        for (int cy = 2 * first; cy < std::min(2 * (first + m_rows), m_tilesY); ++cy) {
            if (m_canvas.BandOf((m_row0 + cy) * kTile) != band)
                continue;
            for (int cx = 0; cx < m_tilesX; ++cx) {
                if (!m_canvas.ReadTile(m_col0 + cx, m_row0 + cy, tile.data()))
                    continue;
                const std::size_t block =
                    static_cast<std::size_t>(cy / 2 - first) * m_blocksX + static_cast<std::size_t>(cx / 2);
                std::uint8_t* quarter = m_window.data() + block * CMosaicCanvas::kTilePixels +
                                        (cy & 1) * (kTile / 2) * kTile + (cx & 1) * (kTile / 2);
                HalveTile(tile.data(), quarter, m_nearest);
            }
        }
    }

    CMosaicCanvas& m_canvas;
    std::int64_t m_col0, m_row0;
    int m_tilesX, m_tilesY;
    bool m_nearest;
    int m_blocksX;
    int m_rows = 1;
    int m_first = -1;
    std::vector<std::uint8_t> m_window;
};

// One overview level below the first, halved from the level below through GDAL's block cache,
// so that every level reads the picture once, and the writer needs no overview file of its own.
class COverviewBand final : public GDALRasterBand {
public:
    COverviewBand(GDALDataset* ds, GDALRasterBand* below, bool nearest, CFirstOverview* first)
        : m_below(below), m_first(first), m_nearest(nearest)
    {
        poDS = ds;
        nBand = 1;
        eDataType = GDT_Byte;
        nBlockXSize = kTile;
        nBlockYSize = kTile;
        nRasterXSize = (below->GetXSize() + 1) / 2;
        nRasterYSize = (below->GetYSize() + 1) / 2;
    }
    CPLErr IReadBlock(int blockX, int blockY, void* data) override
    {
        auto* out = static_cast<std::uint8_t*>(data);
        if (m_first) {
            if (m_first->Block(blockX, blockY, out))
                return CE_None;
            CPLError(CE_Failure, CPLE_OutOfMemory, "no memory for the picture's overview.");
            return CE_Failure;
        }
        const int blocksX = (m_below->GetXSize() + kTile - 1) / kTile;
        const int blocksY = (m_below->GetYSize() + kTile - 1) / kTile;
        constexpr int kHalf = kTile / 2;
        for (int q = 0; q < 4; ++q) {
            const int cx = 2 * blockX + (q & 1), cy = 2 * blockY + (q >> 1);
            std::uint8_t* quarter = out + (q >> 1) * kHalf * kTile + (q & 1) * kHalf;
            GDALRasterBlock* block = cx < blocksX && cy < blocksY ? m_below->GetLockedBlockRef(cx, cy) : nullptr;
            if (!block) {
                for (int y = 0; y < kHalf; ++y)
                    std::memset(quarter + y * kTile, 0, kHalf);
                continue;
            }
            HalveTile(static_cast<const std::uint8_t*>(block->GetDataRef()), quarter, m_nearest);
            block->DropLock();
        }
        return CE_None;
    }
    double GetNoDataValue(int* success) override
    {
        if (success)
            *success = TRUE;
        return 0;
    }

private:
    GDALRasterBand* m_below;
    // The first level: made from the canvas, not from blocks of GDAL's cache.
    CFirstOverview* m_first;
    bool m_nearest;
};

class COverviewDataset final : public GDALDataset {
public:
    COverviewDataset(GDALRasterBand* below, bool nearest, CFirstOverview* first)
    {
        auto* band = new COverviewBand(this, below, nearest, first);
        nRasterXSize = band->GetXSize();
        nRasterYSize = band->GetYSize();
        SetBand(1, band);
    }
};

// The canvas as a raster GDAL reads block by block: one block a tile, so that the copy into
// the file never holds more of the picture than GDAL's own cache.
class CCanvasBand final : public GDALRasterBand {
public:
    CCanvasBand(CCanvasDataset* ds, CMosaicCanvas* canvas, std::int64_t col0, std::int64_t row0,
                GDALColorTable* colours);
    CPLErr IReadBlock(int blockX, int blockY, void* data) override;
    CPLErr IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void* data, int bufW, int bufH, GDALDataType type,
                     GSpacing pixelSpace, GSpacing lineSpace, GDALRasterIOExtraArg* extra) override;
    double GetNoDataValue(int* success) override
    {
        if (success)
            *success = TRUE;
        return 0;
    }
    GDALColorInterp GetColorInterpretation() override { return m_colours ? GCI_PaletteIndex : GCI_GrayIndex; }
    GDALColorTable* GetColorTable() override { return m_colours; }
    int GetOverviewCount() override { return static_cast<int>(m_overviews.size()); }
    GDALRasterBand* GetOverview(int i) override
    {
        return i >= 0 && i < GetOverviewCount() ? m_overviews[static_cast<std::size_t>(i)]->GetRasterBand(1) : nullptr;
    }

private:
    friend class CCanvasDataset;
    std::vector<std::unique_ptr<COverviewDataset>> m_overviews;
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
        auto* band = new CCanvasBand(this, &engine.Canvas(), tileCol0 * kTile, tileRow0 * kTile, colours);
        SetBand(1, band);
        m_first = std::make_unique<CFirstOverview>(engine.Canvas(), tileCol0, tileRow0, tilesX, tilesY,
                                                   colours != nullptr, engine.Options().memoryBudget);
        // Halved until the picture fits in one of the file's tiles, as GDAL's own overviews would be.
        GDALRasterBand* below = band;
        while (below->GetXSize() > kFileTile || below->GetYSize() > kFileTile) {
            band->m_overviews.push_back(
                std::make_unique<COverviewDataset>(below, colours != nullptr, below == band ? m_first.get() : nullptr));
            below = band->m_overviews.back()->GetRasterBand(1);
        }
    }
    ~CCanvasDataset() override
    {
        // The overviews read the levels below them through the block cache: theirs go first.
        auto* band = static_cast<CCanvasBand*>(GetRasterBand(1));
        while (!band->m_overviews.empty())
            band->m_overviews.pop_back();
        FlushCache(true);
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
    std::unique_ptr<CFirstOverview> m_first;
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

// Whole tiles are copied from the canvas into the caller's buffer: the picture is copied into
// the file once, with no block of GDAL's cache made (and faulted in) for each tile on the way.
CPLErr CCanvasBand::IRasterIO(GDALRWFlag rw, int x, int y, int w, int h, void* data, int bufW, int bufH,
                              GDALDataType type, GSpacing pixelSpace, GSpacing lineSpace, GDALRasterIOExtraArg* extra)
{
    const bool direct = rw == GF_Read && type == GDT_Byte && pixelSpace == 1 && w == bufW && h == bufH &&
                        x % kTile == 0 && y % kTile == 0 && w % kTile == 0 && h % kTile == 0 && w > 0 && h > 0;
    if (!direct)
        return GDALRasterBand::IRasterIO(rw, x, y, w, h, data, bufW, bufH, type, pixelSpace, lineSpace, extra);
    auto* out = static_cast<std::uint8_t*>(data);
    for (int ty = 0; ty < h / kTile; ++ty)
        for (int tx = 0; tx < w / kTile; ++tx) {
            std::uint8_t* corner = out + static_cast<GSpacing>(ty) * kTile * lineSpace + tx * kTile;
            const std::int64_t col = (m_col0 + x) / kTile + tx, row = (m_row0 + y) / kTile + ty;
            m_canvas->ReadTile(col, row, corner, lineSpace);
        }
    return CE_None;
}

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
    // Deflate's fastest level: still deflate, so every reader takes it; the default level
    // took longer than painting the pings.
    options.SetNameValue("LEVEL", "1");
    // Tiles are compressed side by side; the file stays the same.
    options.SetNameValue("NUM_THREADS", "ALL_CPUS");
    options.SetNameValue("BLOCKSIZE", std::to_string(kFileTile).c_str());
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
