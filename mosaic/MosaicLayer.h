#pragma once
// The open survey's mosaic as the plotters show it, under the track and over the chart. It
// pulls pings from the data manager as the views do, on the user-interface thread and never
// on the recording path: a bounded slice at a time, keeping its own place, so that it may fall
// behind and catches up without missing a ping. It paints through the same engine as the
// GeoTIFF export, and draws into a 32-bit picture for any view that maps its pixels to
// positions.
#include "mosaic/MosaicEngine.h"

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CDataManager;
class CDataManagerXTFSource;

class CMosaicLayer {
public:
    explicit CMosaicLayer(const MosaicOptions& options = {});
    ~CMosaicLayer();
    CMosaicLayer(const CMosaicLayer&) = delete;
    CMosaicLayer& operator=(const CMosaicLayer&) = delete;

    // The survey's data manager; another one, or none, starts the picture again.
    void SetDataManager(CDataManager* dm);
    CDataManager* GetDataManager() const { return m_dm; }
    // Processing, palette and resolution of pings painted from now on; the picture starts again.
    void SetOptions(const MosaicOptions& options);
    // Forgets the picture; the pings are painted again from the first.
    void Reset();
    // Paints pings up to (not including) element `end`, for at most budgetMs; true when it
    // painted anything. An end before the pings already painted (playback went back, or the
    // survey shrank) starts the picture again, to be painted up to end.
    bool CatchUp(int end, int budgetMs);
    int NextElement() const { return m_next; }
    // Grows with every strip painted and every reset.
    std::uint64_t Generation() const { return m_generationBase + (m_engine ? m_engine->Generation() : 0); }
    bool HasPicture() const { return m_engine && !m_engine->Canvas().Empty(); }
    CMosaicEngine* Engine() { return m_engine.get(); }

    // The position of a view pixel (its centre at x + 0.5, y + 0.5); false where there is none.
    using PixelToGeo = std::function<bool(double x, double y, double* latitude, double* longitude)>;
    // Draws the picture into argb (width x height, 0xAARRGGBB premultiplied by its alpha) at
    // opacity 0..1; pixels no ping reached are made transparent. False when there is nothing
    // to draw.
    bool Render(const PixelToGeo& toGeo, int width, int height, std::uint32_t* argb, double opacity);
    // View pixels x0..x1, y0..y1, the ends not included.
    struct ViewRect {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool Empty() const { return x1 <= x0 || y1 <= y0; }
    };
    // Brings a picture Render drew for the same view up to date: only the pixels whose canvas
    // pixel lies where strips were painted since, the rest as it is. Another size or opacity,
    // or a picture started again, draws it whole. True when the picture shows anything; drawn
    // (when given) gets what was drawn again: runs of pixels along a row (one pixel high), or
    // one rectangle of the whole view.
    bool Update(const PixelToGeo& toGeo, int width, int height, std::uint32_t* argb, double opacity,
                std::vector<ViewRect>* drawn = nullptr);

private:
    static constexpr int kStep = 16;
    // The view's pixels every kStep as canvas pixel positions, kept for updates.
    struct Lattice {
        bool valid = false;
        int nx = 0, ny = 0, width = 0, height = 0;
        std::uint32_t alpha = 0;
        std::array<std::uint32_t, 256> colours{};   // premultiplied by alpha
        std::uint64_t generationBase = 0;
        bool drew = false;
        std::vector<double> gx, gy;
        std::vector<char> ok;
        // A cell's pixels fall in canvas blocks x0..x1, y0..y1 (ends included); none unless any.
        struct Reach {
            bool any = false;
            std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        };
        int cellsX = 0;
        std::vector<Reach> reach;
    };
    // Beyond this many canvas pixels off the grid's origin nothing is painted.
    static constexpr double kFar = 1e15;
    // Within this many, a cell's positions step in fixed point.
    static constexpr double kNear = 1 << 30;
    void MakeColours();
    class LevelReader;
    // The canvas blocks painted since the picture was drawn, a bitmap over their bounds.
    struct ChangedBlocks {
        const char* bits = nullptr;
        std::int64_t b0 = 0, r0 = 0, bw = 0, bh = 0;
        static constexpr int kShift = std::countr_zero(static_cast<unsigned>(CMosaicEngine::kChangeBlock));
        static_assert((1 << kShift) == CMosaicEngine::kChangeBlock);
        bool Has(std::int64_t col, std::int64_t row) const
        {
            // An arithmetic shift: the block of a negative column is below it.
            const std::int64_t c = (col >> kShift) - b0, r = (row >> kShift) - r0;
            return c >= 0 && r >= 0 && c < bw && r < bh && bits[r * bw + c];
        }
    };
    // Draws the view pixels of lattice cell i, j; true when any drawn shows the mosaic. Given
    // changed blocks, only the pixels whose canvas pixel lies in one, each row's run of them
    // added to runs.
    bool DrawCell(LevelReader& levels, int i, int j, std::uint32_t* argb, const ChangedBlocks* changed,
                  std::vector<ViewRect>* runs);

    MosaicOptions m_options;
    CDataManager* m_dm = nullptr;
    std::unique_ptr<CDataManagerXTFSource> m_source;
    std::unique_ptr<CMosaicEngine> m_engine;
    int m_next = 0;
    std::uint64_t m_generationBase = 0;
    std::array<std::uint32_t, 256> m_colours{};
    Lattice m_lattice;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_blocks;   // painted since the picture was drawn
    std::vector<char> m_paintedBlocks;
};
