#pragma once
// The picture of a mosaic as it is painted: an unbounded grid of pixels in square tiles, made
// when first painted, each pixel a level 1..255 or nothing (0). Where pings overlap, the rule
// chosen decides: the newest, the brightest, the mean, or the better look (the ping that sees the
// pixel better keeps it, the two blended where neither sees it much better, so that no seam
// shows). Newest and brightest keep the level alone, a byte a pixel; the mean keeps its sum and
// count in four, the better look its level and the look it was painted with in two. Tiles beyond a memory budget
// go to a scratch file (unlinked, so nothing is left behind; in TMPDIR unless given a folder)
// and come back when touched, so that the memory a mosaic takes does not grow with the survey's
// length.
//
// The rows of tiles may be dealt out to bands (tile row r to band r mod bands), each with its
// own tiles, budget share and scratch file: threads that each paint only the rows of one band
// never share anything, so a strip can be painted by several at once. Reading is for one
// thread while nobody paints.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

enum class MosaicOverlap : int { Newest = 0, Brightest = 1, Mean = 2, BetterLook = 3 };

class CMosaicCanvas {
public:
    static constexpr int kTileSize = 256;
    static constexpr std::size_t kTilePixels = std::size_t(kTileSize) * kTileSize;
    static constexpr std::size_t kDefaultBudget = std::size_t(96) << 20;

    explicit CMosaicCanvas(MosaicOverlap overlap, std::size_t memoryBudget = kDefaultBudget, int bands = 1);
    ~CMosaicCanvas();
    CMosaicCanvas(const CMosaicCanvas&) = delete;
    CMosaicCanvas& operator=(const CMosaicCanvas&) = delete;

    // Where the scratch files go, before any tile has gone there (an export's: beside its output).
    void SetScratchFolder(std::string folder) { m_scratchFolder = std::move(folder); }

    MosaicOverlap Overlap() const { return m_overlap; }
    std::size_t TileBytes() const { return m_cellBytes * kTilePixels; }
    int Bands() const { return static_cast<int>(m_bands.size()); }
    // The band of a row of pixels.
    int BandOf(std::int64_t row) const
    {
        const auto n = static_cast<std::int64_t>(m_bands.size());
        if (n == 1)
            return 0;
        const std::int64_t b = FloorDiv(row, kTileSize) % n;
        return static_cast<int>(b < 0 ? b + n : b);
    }

    // n levels 1..255 along a row (south) from col eastwards, by the overlap rule; a 0 leaves
    // its pixel as it is. In Mean, a cell holds the sum in its high 24 bits and the count in
    // its low 8; a pixel stops taking pings at 255. One tile lookup per tile the run crosses, not one per pixel.
    void PutRun(std::int64_t col, std::int64_t row, int n, const std::uint8_t* levels,
                const std::uint8_t* looks = nullptr)
    {
        PutRun(BandOf(row), col, row, n, levels, looks);
    }
    // As above for a row whose band (BandOf(row)) the caller knows: a painter of one band
    // spares the division a row.
    // looks: in BetterLook, how well the ping sees each pixel, 1..255 (none: all alike).
    void PutRun(int band, std::int64_t col, std::int64_t row, int n, const std::uint8_t* levels,
                const std::uint8_t* looks = nullptr);
    // The cells of a tile, made when first painted: kTileSize rows of kTileSize cells of
    // CellBytes() each, for the painter of its band (BandOf its rows) to lay runs into with
    // Lay. Valid until that painter's next call on the canvas for another tile.
    std::uint8_t* TileCells(int band, std::int64_t tileCol, std::int64_t tileRow)
    {
        Band& b = *m_bands[static_cast<std::size_t>(band)];
        const TileKey key = Key(tileCol, tileRow);
        if (!b.last || key != b.lastKey) {
            b.last = Touch(b, tileCol, tileRow, key, true);
            b.lastKey = key;
        }
        return Bytes(*b.last);
    }
    std::size_t CellBytes() const { return m_cellBytes; }
    // A level laid into cell i of a tile by the overlap rule R; 0 leaves it as it is. In Mean,
    // a cell (four bytes) holds the sum in its high 24 bits and the count in its low 8.
    // Looks this far apart or more: the better one alone; nearer, the two blended.
    static constexpr int kBlendLooks = 8;
    template <MosaicOverlap R>
    static void LayAt(std::uint8_t* cells, int i, std::uint8_t level, std::uint8_t look = 1)
    {
        if constexpr (R == MosaicOverlap::BetterLook) {
            auto* c = reinterpret_cast<std::uint16_t*>(cells);
            const std::uint32_t cell = c[i];
            const int held = static_cast<int>(cell & 0xFFu), heldLook = static_cast<int>((cell >> 8) & 0xFFu);
            const int d = int(look) - heldLook;
            if (!level || d <= -kBlendLooks)
                return;
            if (!held || d >= kBlendLooks) {
                c[i] = static_cast<std::uint16_t>(level | (std::uint32_t(look) << 8));
                return;
            }
            // The share of the new ping, 0..256 as its look goes from far worse to far better.
            const int t = (d + kBlendLooks) * 128 / kBlendLooks;
            const int blended = std::max(1, (held * (256 - t) + level * t + 128) >> 8);
            c[i] = static_cast<std::uint16_t>(blended | (std::max(heldLook, int(look)) << 8));
        } else if constexpr (R == MosaicOverlap::Newest) {
            cells[i] = level ? level : cells[i];
        } else if constexpr (R == MosaicOverlap::Brightest) {
            cells[i] = std::max(cells[i], level);
        } else {
            auto* sum = reinterpret_cast<std::uint32_t*>(cells);
            if (level && (sum[i] & 0xFFu) != 0xFFu)
                sum[i] += (std::uint32_t(level) << 8) + 1u;
        }
    }
    // n levels laid into cells of one tile row by the overlap rule, as PutRun lays them.
    void Lay(std::uint8_t* cells, int n, const std::uint8_t* levels, const std::uint8_t* looks = nullptr) const
    {
        switch (m_overlap) {
        case MosaicOverlap::BetterLook:
            for (int i = 0; i < n; ++i)
                LayAt<MosaicOverlap::BetterLook>(cells, i, levels[i], looks ? looks[i] : 1);
            break;
        case MosaicOverlap::Newest:
            for (int i = 0; i < n; ++i)
                LayAt<MosaicOverlap::Newest>(cells, i, levels[i]);
            break;
        case MosaicOverlap::Brightest:
            for (int i = 0; i < n; ++i)
                LayAt<MosaicOverlap::Brightest>(cells, i, levels[i]);
            break;
        case MosaicOverlap::Mean:
            for (int i = 0; i < n; ++i)
                LayAt<MosaicOverlap::Mean>(cells, i, levels[i]);
            break;
        }
    }
    // The level at a pixel; 0 where nothing was painted. Inline: a picture drawn from the
    // canvas asks it of every pixel, mostly in the tile it asked before.
    std::uint8_t Get(std::int64_t col, std::int64_t row)
    {
        const std::int64_t tc = FloorDiv(col, kTileSize), tr = FloorDiv(row, kTileSize);
        Band& band = m_single ? *m_single : *m_bands[static_cast<std::size_t>(BandOf(row))];
        const TileKey key = Key(tc, tr);
        Tile* t = (band.last && key == band.lastKey) ? band.last : Touch(band, tc, tr, key, false);
        if (!t)
            return 0;
        band.last = t;
        band.lastKey = key;
        const std::size_t i = std::size_t((row - tr * kTileSize) * kTileSize + (col - tc * kTileSize));
        if (m_cellBytes == 1)
            return Bytes(*t)[i];
        // The better look's cells: the level in the low byte of two.
        if (m_cellBytes == 2)
            return static_cast<std::uint8_t>(reinterpret_cast<const std::uint16_t*>(t->cells.get())[i]);
        return MeanLevel(t->cells[i]);
    }
    // The levels of a painted tile, kTileSize rows of kTileSize bytes, to read in place while
    // nobody paints and only until the next call that touches a tile; null for a tile never
    // painted, and for a canvas that keeps the mean (four bytes a pixel: Get reads it).
    const std::uint8_t* TileLevels(std::int64_t tileCol, std::int64_t tileRow);
    // The levels of a whole tile (kTileSize rows of kTileSize, a row every stride bytes of
    // out), 0 where nothing was painted; false (out cleared) for a tile never painted.
    bool ReadTile(std::int64_t tileCol, std::int64_t tileRow, std::uint8_t* out, std::ptrdiff_t stride = kTileSize);
    // As ReadTile, for a picture read out once (an export's file): the tile is let go once
    // read, and one in the scratch file is read from there, so that reading out a canvas larger
    // than its budget spills nothing more. Read or painted again, it is found empty; the tile
    // count and bounds stay as painted. Several threads may take tiles at once (each a tile of
    // its own, nobody painting): a file's workers read the picture out side by side.
    bool TakeTile(std::int64_t tileCol, std::int64_t tileRow, std::uint8_t* out, std::ptrdiff_t stride = kTileSize);

    bool Empty() const { return TileCount() == 0; }
    // The painted tiles' bounds, inclusive; false while none is.
    bool TileBounds(std::int64_t* col0, std::int64_t* row0, std::int64_t* col1, std::int64_t* row1) const;
    std::size_t ResidentBytes() const;
    std::size_t TileCount() const;

    static std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
    {
        const std::int64_t q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }

private:
    // A tile's column and row, whole: tiles far from the origin never share a key.
    struct TileKey {
        std::int64_t col = 0, row = 0;
        auto operator<=>(const TileKey&) const = default;
    };
    struct TileKeyHash {
        std::size_t operator()(const TileKey& k) const
        {
            return std::hash<std::uint64_t>()(std::uint64_t(k.col) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(k.row));
        }
    };
    // Cells come from calloc: memory fresh from the system is zero already, and clearing it
    // again was most of what making a tile cost.
    struct FreeCells {
        void operator()(std::uint32_t* p) const { std::free(p); }
    };
    struct Tile {
        // Words, so that the mean's cells are; newest and brightest read them as bytes.
        std::unique_ptr<std::uint32_t[], FreeCells> cells;
        std::uint64_t used = 0;
    };
    struct Band {
        // Held by TakeTile while it looks a tile up and lets it go; painting never takes it.
        std::mutex taking;
        std::size_t budgetTiles = 4;
        std::unordered_map<TileKey, std::unique_ptr<Tile>, TileKeyHash> resident;
        std::unordered_map<TileKey, std::int64_t, TileKeyHash> spilled;   // offset in the scratch file
        int scratch = -1;
        std::int64_t scratchEnd = 0;
        bool scratchFailed = false;
        std::vector<std::unique_ptr<Tile>> free;
        Tile* last = nullptr;
        TileKey lastKey;
        std::uint64_t clock = 0;
        std::size_t tileCount = 0;
        bool haveBounds = false;
        std::int64_t col0 = 0, row0 = 0, col1 = 0, row1 = 0;
    };
    static TileKey Key(std::int64_t tileCol, std::int64_t tileRow) { return {tileCol, tileRow}; }
    // The first cell of a pixel's row within its tile.
    std::uint8_t* Row(Band& band, std::int64_t col, std::int64_t row)
    {
        const std::int64_t tc = FloorDiv(col, kTileSize), tr = FloorDiv(row, kTileSize);
        const TileKey key = Key(tc, tr);
        if (!band.last || key != band.lastKey) {
            band.last = Touch(band, tc, tr, key, true);
            band.lastKey = key;
        }
        return Bytes(*band.last) + m_cellBytes * std::size_t((row - tr * kTileSize) * kTileSize + (col - tc * kTileSize));
    }
    // The tile, loaded from the scratch file or made when create; null when absent.
    Tile* Touch(Band& band, std::int64_t tileCol, std::int64_t tileRow, TileKey key, bool create);
    void Evict(Band& band);
    // A tile from the band's free ones, or made (made set: cleared).
    std::unique_ptr<Tile> FreeTile(Band& band, bool* made);
    // A spilled tile's cells from the scratch file at at (cleared when it cannot be read).
    void Load(const Band& band, std::int64_t at, Tile& tile) const;
    bool Spill(Band& band, TileKey key, const Tile& tile);
    static std::uint8_t* Bytes(const Tile& t) { return reinterpret_cast<std::uint8_t*>(t.cells.get()); }
    // A tile's levels into out, a row every stride bytes.
    void CopyLevels(const Tile& t, std::uint8_t* out, std::ptrdiff_t stride) const;
    static std::uint8_t MeanLevel(std::uint32_t cell)
    {
        const std::uint32_t count = cell & 0xFFu;
        if (count == 0)
            return 0;
        const std::uint32_t mean = ((cell >> 8) + count / 2) / count;
        return static_cast<std::uint8_t>(mean < 1 ? 1 : mean > 255 ? 255 : mean);
    }

    MosaicOverlap m_overlap;
    std::size_t m_cellBytes;
    std::string m_scratchFolder;
    std::vector<std::unique_ptr<Band>> m_bands;
    Band* m_single = nullptr;   // the one band, when there is one: a picture drawn asks for every pixel
};
