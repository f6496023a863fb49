#include "mosaic/MosaicLayer.h"

#include "data/SonarElement.h"
#include "formats/XtfWriter.h"
#include "platform/Clock.h"
#include "recording/DataManager.h"
#include "waterfall/DisplayParms.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// floor() for values far within the range of a 64-bit integer, without the library's call:
// a picture takes it twice a pixel.
inline std::int64_t FloorOf(double v)
{
    const auto i = static_cast<std::int64_t>(v);
    return i - (static_cast<double>(i) > v);
}

} // namespace

// A canvas's levels read a pixel at a time, a tile's bytes in place while its pixels follow
// each other in it; for a canvas of four bytes a pixel (the mean, the better look), through Get.
class CMosaicLayer::LevelReader {
public:
    explicit LevelReader(CMosaicCanvas& canvas) : m_canvas(canvas), m_direct(canvas.CellBytes() == 1) {}
    std::uint8_t At(std::int64_t col, std::int64_t row)
    {
        if (!m_direct)
            return m_canvas.Get(col, row);
        // Arithmetic shifts: the tile of a negative column is below it.
        const std::int64_t tc = col >> kShift, tr = row >> kShift;
        if (!m_have || tc != m_tc || tr != m_tr) {
            // A tile never painted is remembered too: most of a view lies where no ping was.
            m_tile = m_canvas.TileLevels(tc, tr);
            m_tc = tc;
            m_tr = tr;
            m_have = true;
        }
        return m_tile ? m_tile[((row & kMask) << kShift) | (col & kMask)] : 0;
    }

private:
    static constexpr int kShift = std::countr_zero(static_cast<unsigned>(CMosaicCanvas::kTileSize));
    static_assert((1 << kShift) == CMosaicCanvas::kTileSize);
    static constexpr std::int64_t kMask = CMosaicCanvas::kTileSize - 1;
    CMosaicCanvas& m_canvas;
    bool m_direct;
    bool m_have = false;
    std::int64_t m_tc = 0, m_tr = 0;
    const std::uint8_t* m_tile = nullptr;
};

CMosaicLayer::CMosaicLayer(const MosaicOptions& options) : m_options(options)
{
    MakeColours();
}

CMosaicLayer::~CMosaicLayer() = default;

void CMosaicLayer::MakeColours()
{
    if (m_options.palette >= 0) {
        const PaletteEntries entries = CDisplayParms::MakePalette(m_options.palette, m_options.invertPalette, false);
        for (int i = 0; i < 256; ++i)
            m_colours[static_cast<std::size_t>(i)] = CDisplayParms::ToRgb32(entries[static_cast<std::size_t>(i)]);
    } else {
        for (std::uint32_t i = 0; i < 256; ++i)
            m_colours[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
    }
}

void CMosaicLayer::SetOptions(const MosaicOptions& options)
{
    m_options = options;
    MakeColours();
    Reset();
}

void CMosaicLayer::SetDataManager(CDataManager* dm)
{
    if (dm == m_dm)
        return;
    m_dm = dm;
    Reset();
}

void CMosaicLayer::Reset()
{
    // The generation goes on growing, so that a picture drawn before the reset never looks current.
    m_generationBase = Generation() + 1;
    m_engine.reset();
    m_source.reset();
    m_next = 0;
}

bool CMosaicLayer::CatchUp(int end, int budgetMs)
{
    if (!m_dm)
        return false;
    const int count = m_dm->GetSonarElementCount();
    end = std::min(end, count);
    // Playback went back (or the survey shrank): strips past the position cannot be taken out
    // of a picture that later pings painted over, so it is painted again from the first ping,
    // as the export of the same pings paints it.
    bool withdrawn = false;
    if (end < m_next) {
        withdrawn = HasPicture();
        Reset();
    }
    if (m_next >= end)
        return withdrawn;
    if (!m_source)
        m_source = std::make_unique<CDataManagerXTFSource>(m_dm);
    const std::uint64_t start = platform::GetTickCount64();
    const std::uint64_t before = Generation();
    while (m_next < end) {
        if (!m_engine) {
            // The grid is set by the first ping that has a position: its zone, and the
            // resolution its range and samples choose unless one was given.
            const CSonarElement* e = m_dm->GetSonarElement(m_next);
            CNavElement nav;
            if (e && m_dm->GetTowfishPositionAtTime(e->pingTime, &nav) && nav.IsPositionValid()) {
                int samples = 0;
                for (int s = 0; s < SONAR_SLOT_COUNT; ++s)
                    samples = std::max(samples, static_cast<int>(e->sampleCounts[s]));
                const double resolution = m_options.resolution > 0
                                              ? m_options.resolution
                                              : CMosaicEngine::AutomaticResolution(e->GetMaxTotalRangeMetres(), samples);
                auto engine = std::make_unique<CMosaicEngine>(*m_source, m_options);
                if (engine->Begin(nav.latitude, nav.longitude, resolution)) {
                    engine->TrackChanges(true);
                    m_engine = std::move(engine);
                }
            }
            if (!m_engine) {
                ++m_next;
                continue;
            }
        }
        m_engine->AddPing(m_next++);
        if (platform::GetTickCount64() - start >= static_cast<std::uint64_t>(budgetMs))
            break;
    }
    return withdrawn || Generation() != before;
}

bool CMosaicLayer::Render(const PixelToGeo& toGeo, int width, int height, std::uint32_t* argb, double opacity)
{
    m_lattice.valid = false;
    if (width < 1 || height < 1 || !argb)
        return false;
    std::fill(argb, argb + static_cast<std::size_t>(width) * height, 0u);
    if (!HasPicture())
        return false;
    const std::uint32_t alpha = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0)) << 24;
    if (!alpha)
        return false;
    CMosaicEngine& engine = *m_engine;
    const double r = engine.Resolution();
    // Grid positions of a lattice of view pixels, every kStep, projected once; the pixels
    // between take them bilinearly, which is exact to well under a pixel at any plotter scale.
    Lattice& l = m_lattice;
    l.nx = width / kStep + 2;
    l.ny = height / kStep + 2;
    l.width = width;
    l.height = height;
    l.alpha = alpha;
    const std::uint32_t a8 = alpha >> 24;
    for (std::size_t k = 0; k < m_colours.size(); ++k) {
        const std::uint32_t c = m_colours[k];
        auto scaled = [&](int shift) { return ((((c >> shift) & 0xFFu) * a8 + 127u) / 255u) << shift; };
        l.colours[k] = alpha | scaled(16) | scaled(8) | scaled(0);
    }
    l.gx.assign(static_cast<std::size_t>(l.nx) * l.ny, 0.0);
    l.gy.assign(l.gx.size(), 0.0);
    l.ok.assign(l.gx.size(), 0);
    for (int j = 0; j < l.ny; ++j)
        for (int i = 0; i < l.nx; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * l.nx + i;
            double lat, lon;
            if (!toGeo(i * kStep + 0.5, j * kStep + 0.5, &lat, &lon))
                continue;
            double x, y;
            if (!engine.Projection().Forward(lat, lon, &x, &y))
                continue;
            l.gx[k] = (x - engine.OriginX()) / r;
            l.gy[k] = (engine.OriginY() - y) / r;
            l.ok[k] = 1;
        }
    // Each cell's reach in blocks of the canvas, for updates to find the cells a strip touched:
    // every pixel of a cell lies within its corners' bounds (a hair wider, so that rounding in
    // the cell's own steps cannot reach past them).
    constexpr int kBlock = CMosaicEngine::kChangeBlock;
    constexpr double kHair = 1e-6;
    const int cellsX = (width + kStep - 1) / kStep, cellsY = (height + kStep - 1) / kStep;
    l.cellsX = cellsX;
    l.reach.assign(static_cast<std::size_t>(cellsX) * cellsY, Lattice::Reach{});
    for (int j = 0; j < cellsY; ++j)
        for (int i = 0; i < cellsX; ++i) {
            const std::size_t k00 = static_cast<std::size_t>(j) * l.nx + i, k10 = k00 + 1, k01 = k00 + l.nx,
                              k11 = k01 + 1;
            Lattice::Reach& r = l.reach[static_cast<std::size_t>(j) * cellsX + i];
            if (!(l.ok[k00] && l.ok[k10] && l.ok[k01] && l.ok[k11]))
                continue;
            const double minX = std::min({l.gx[k00], l.gx[k10], l.gx[k01], l.gx[k11]});
            const double maxX = std::max({l.gx[k00], l.gx[k10], l.gx[k01], l.gx[k11]});
            const double minY = std::min({l.gy[k00], l.gy[k10], l.gy[k01], l.gy[k11]});
            const double maxY = std::max({l.gy[k00], l.gy[k10], l.gy[k01], l.gy[k11]});
            // Far off the grid's range a cell reaches nothing painted.
            if (!(std::fabs(minX) < kFar && std::fabs(maxX) < kFar && std::fabs(minY) < kFar && std::fabs(maxY) < kFar))
                continue;
            r.x0 = static_cast<std::int64_t>(std::floor(std::floor(minX - kHair) / kBlock));
            r.x1 = static_cast<std::int64_t>(std::floor(std::floor(maxX + kHair) / kBlock));
            r.y0 = static_cast<std::int64_t>(std::floor(std::floor(minY - kHair) / kBlock));
            r.y1 = static_cast<std::int64_t>(std::floor(std::floor(maxY + kHair) / kBlock));
            r.any = true;
        }
    l.valid = true;
    l.generationBase = m_generationBase;
    bool all = false;
    engine.TakeChanged(&m_blocks, &all);
    bool drew = false;
    LevelReader levels(engine.Canvas());
    for (int j = 0; j * kStep < height; ++j)
        for (int i = 0; i * kStep < width; ++i)
            drew = DrawCell(levels, i, j, argb, nullptr, nullptr) || drew;
    l.drew = drew;
    return drew;
}

bool CMosaicLayer::Update(const PixelToGeo& toGeo, int width, int height, std::uint32_t* argb, double opacity,
                          std::vector<ViewRect>* drawn)
{
    if (drawn)
        drawn->clear();
    const std::uint32_t alpha = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0)) << 24;
    Lattice& l = m_lattice;
    auto whole = [&] {
        if (drawn)
            drawn->push_back(ViewRect{0, 0, width, height});
        return Render(toGeo, width, height, argb, opacity);
    };
    if (!l.valid || !HasPicture() || !argb || l.width != width || l.height != height || l.alpha != alpha ||
        l.generationBase != m_generationBase)
        return whole();
    bool all = false;
    if (!m_engine->TakeChanged(&m_blocks, &all))
        return l.drew;
    if (all)
        return whole();
    // The painted blocks as a bitmap over their bounds.
    std::int64_t b0 = m_blocks.front().first, b1 = b0, r0 = m_blocks.front().second, r1 = r0;
    for (const auto& [c, r] : m_blocks) {
        b0 = std::min(b0, c);
        b1 = std::max(b1, c);
        r0 = std::min(r0, r);
        r1 = std::max(r1, r);
    }
    const std::int64_t bw = b1 - b0 + 1, bh = r1 - r0 + 1;
    if (bw * bh > (std::int64_t(1) << 24))
        return whole();
    std::vector<char>& painted = m_paintedBlocks;
    painted.assign(static_cast<std::size_t>(bw * bh), 0);
    for (const auto& [c, r] : m_blocks)
        painted[static_cast<std::size_t>((r - r0) * bw + (c - b0))] = 1;
    const ChangedBlocks changed{painted.data(), b0, r0, bw, bh};
    // The cells whose reach holds a painted block.
    LevelReader levels(m_engine->Canvas());
    for (int j = 0; j * kStep < height; ++j)
        for (int i = 0; i * kStep < width; ++i) {
            const Lattice::Reach& r = l.reach[static_cast<std::size_t>(j) * l.cellsX + i];
            if (!r.any || r.x1 < b0 || r.x0 > b1 || r.y1 < r0 || r.y0 > r1)
                continue;
            const std::int64_t x0 = std::max(r.x0, b0) - b0, x1 = std::min(r.x1, b1) - b0;
            const std::int64_t y0 = std::max(r.y0, r0) - r0, y1 = std::min(r.y1, r1) - r0;
            bool reached = false;
            for (std::int64_t y = y0; y <= y1 && !reached; ++y)
                for (std::int64_t x = x0; x <= x1 && !reached; ++x)
                    reached = painted[static_cast<std::size_t>(y * bw + x)] != 0;
            if (reached)
                l.drew = DrawCell(levels, i, j, argb, &changed, drawn) || l.drew;
        }
    return l.drew;
}

bool CMosaicLayer::DrawCell(LevelReader& levels, int i, int j, std::uint32_t* argb, const ChangedBlocks* changed,
                            std::vector<ViewRect>* runs)
{
    const Lattice& l = m_lattice;
    const std::size_t k00 = static_cast<std::size_t>(j) * l.nx + i, k10 = k00 + 1, k01 = k00 + l.nx, k11 = k01 + 1;
    const int x0 = i * kStep, x1 = std::min(x0 + kStep, l.width);
    const int y0 = j * kStep, y1 = std::min(y0 + kStep, l.height);
    // A cell whose corners have no position, or lie far off the grid's range, shows nothing.
    bool ok = l.ok[k00] && l.ok[k10] && l.ok[k01] && l.ok[k11];
    bool near = true;
    for (const std::size_t k : {k00, k10, k01, k11}) {
        ok = ok && std::fabs(l.gx[k]) < kFar && std::fabs(l.gy[k]) < kFar;
        near = near && std::fabs(l.gx[k]) < kNear && std::fabs(l.gy[k]) < kNear;
    }
    if (!ok) {
        for (int y = y0; y < y1; ++y)
            std::fill(argb + static_cast<std::size_t>(y) * l.width + x0, argb + static_cast<std::size_t>(y) * l.width + x1, 0u);
        return false;
    }
    const std::uint32_t* colours = l.colours.data();
    const int n = x1 - x0;
    std::int64_t cols[kStep], rows[kStep];
    bool drew = false;
    for (int y = y0; y < y1; ++y) {
        const double fy = static_cast<double>(y - y0) / kStep;
        // The row's ends between the cell's corners; the pixels between step evenly, in fixed
        // point with 32 bits of fraction where the positions leave room for it.
        const double ax = l.gx[k00] * (1 - fy) + l.gx[k01] * fy, ay = l.gy[k00] * (1 - fy) + l.gy[k01] * fy;
        const double bx = l.gx[k10] * (1 - fy) + l.gx[k11] * fy, by = l.gy[k10] * (1 - fy) + l.gy[k11] * fy;
        if (near) {
            constexpr double kOne = 4294967296.0;
            std::int64_t px = std::llround(ax * kOne), py = std::llround(ay * kOne);
            const std::int64_t dx = std::llround((bx - ax) / kStep * kOne), dy = std::llround((by - ay) / kStep * kOne);
            for (int k = 0; k < n; ++k, px += dx, py += dy) {
                cols[k] = px >> 32;
                rows[k] = py >> 32;
            }
        } else {
            for (int k = 0; k < n; ++k) {
                const double fx = static_cast<double>(k) / kStep;
                cols[k] = FloorOf(ax * (1 - fx) + bx * fx);
                rows[k] = FloorOf(ay * (1 - fx) + by * fx);
            }
        }
        std::uint32_t* out = argb + static_cast<std::size_t>(y) * l.width + x0;
        std::uint32_t any = 0;
        int first = n, last = -1;
        for (int k = 0; k < n; ++k) {
            // A pixel whose canvas pixel lies in no painted block shows what it showed.
            if (changed) {
                if (!changed->Has(cols[k], rows[k]))
                    continue;
                first = std::min(first, k);
                last = k;
            }
            const std::uint8_t level = levels.At(cols[k], rows[k]);
            // Level 0 is transparent.
            out[k] = level ? colours[level] : 0u;
            any |= level;
        }
        if (runs && last >= first)
            runs->push_back(ViewRect{x0 + first, y, x0 + last + 1, y + 1});
        drew = drew || any != 0;
    }
    return drew;
}
