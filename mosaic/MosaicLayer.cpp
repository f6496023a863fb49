#include "mosaic/MosaicLayer.h"

#include "data/SonarElement.h"
#include "platform/Clock.h"
#include "recording/DataManager.h"
#include "recording/XtfWriter.h"
#include "waterfall/DisplayParms.h"

#include <algorithm>
#include <cmath>
#include <vector>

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
    m_engine.reset();
    m_source.reset();
    m_next = 0;
}

bool CMosaicLayer::CatchUp(int end, int budgetMs)
{
    if (!m_dm)
        return false;
    const int count = m_dm->GetSonarElementCount();
    if (count < m_next)
        Reset();
    end = std::min(end, count);
    if (m_next >= end)
        return false;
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
                if (engine->Begin(nav.latitude, nav.longitude, resolution))
                    m_engine = std::move(engine);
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
    return Generation() != before;
}

bool CMosaicLayer::Render(const PixelToGeo& toGeo, int width, int height, std::uint32_t* argb, double opacity)
{
    if (width < 1 || height < 1 || !argb)
        return false;
    std::fill(argb, argb + static_cast<std::size_t>(width) * height, 0u);
    if (!HasPicture())
        return false;
    const std::uint32_t alpha = static_cast<std::uint32_t>(std::lround(std::clamp(opacity, 0.0, 1.0) * 255.0)) << 24;
    if (!alpha)
        return false;
    CMosaicEngine& engine = *m_engine;
    CMosaicCanvas& canvas = engine.Canvas();
    const double r = engine.Resolution();
    // Grid positions of a lattice of view pixels, every kStep, projected once; the pixels
    // between take them bilinearly, which is exact to well under a pixel at any plotter scale.
    constexpr int kStep = 16;
    const int nx = width / kStep + 2, ny = height / kStep + 2;
    std::vector<double> gx(static_cast<std::size_t>(nx) * ny), gy(gx.size());
    std::vector<char> ok(gx.size(), 0);
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            const std::size_t k = static_cast<std::size_t>(j) * nx + i;
            double lat, lon;
            if (!toGeo(i * kStep + 0.5, j * kStep + 0.5, &lat, &lon))
                continue;
            double x, y;
            if (!engine.Projection().Forward(lat, lon, &x, &y))
                continue;
            gx[k] = (x - engine.OriginX()) / r;
            gy[k] = (engine.OriginY() - y) / r;
            ok[k] = 1;
        }
    bool drew = false;
    for (int y = 0; y < height; ++y) {
        const int j = y / kStep;
        const double fy = static_cast<double>(y - j * kStep) / kStep;
        std::uint32_t* out = argb + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int i = x / kStep;
            const std::size_t k00 = static_cast<std::size_t>(j) * nx + i, k10 = k00 + 1, k01 = k00 + nx,
                              k11 = k01 + 1;
            if (!(ok[k00] && ok[k10] && ok[k01] && ok[k11]))
                continue;
            const double fx = static_cast<double>(x - i * kStep) / kStep;
            const double px = (gx[k00] * (1 - fx) + gx[k10] * fx) * (1 - fy) + (gx[k01] * (1 - fx) + gx[k11] * fx) * fy;
            const double py = (gy[k00] * (1 - fx) + gy[k10] * fx) * (1 - fy) + (gy[k01] * (1 - fx) + gy[k11] * fx) * fy;
            const std::uint8_t level =
                canvas.Get(static_cast<std::int64_t>(std::floor(px)), static_cast<std::int64_t>(std::floor(py)));
            if (level) {
                out[x] = (m_colours[level] & 0x00FFFFFFu) | alpha;
                drew = true;
            }
        }
    }
    return drew;
}
