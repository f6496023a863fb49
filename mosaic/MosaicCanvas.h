#pragma once
// The picture of a mosaic as it is painted: an unbounded grid of pixels in square tiles, made
// when first painted, each pixel a level 1..255 or nothing (0). Where pings overlap, the rule
// chosen decides: the newest, the brightest or the mean. Tiles beyond a memory budget go to a
// scratch file (unlinked, so nothing is left behind) and come back when touched, so that the
// memory a mosaic takes does not grow with the survey's length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

enum class MosaicOverlap : int { Newest = 0, Brightest = 1, Mean = 2 };

class CMosaicCanvas {
public:
    static constexpr int kTileSize = 256;
    static constexpr std::size_t kTileBytes = sizeof(std::uint32_t) * kTileSize * kTileSize;
    static constexpr std::size_t kDefaultBudget = std::size_t(96) << 20;

    explicit CMosaicCanvas(MosaicOverlap overlap, std::size_t memoryBudget = kDefaultBudget);
    ~CMosaicCanvas();
    CMosaicCanvas(const CMosaicCanvas&) = delete;
    CMosaicCanvas& operator=(const CMosaicCanvas&) = delete;

    MosaicOverlap Overlap() const { return m_overlap; }

    // level 1..255 at a pixel (column east, row south).
    void Put(std::int64_t col, std::int64_t row, std::uint8_t level)
    {
        std::uint32_t& cell = Cell(col, row);
        switch (m_overlap) {
        case MosaicOverlap::Newest:
            cell = level;
            break;
        case MosaicOverlap::Brightest:
            if (level > cell)
                cell = level;
            break;
        case MosaicOverlap::Mean:
            // Sum in the high 24 bits, count in the low 8; a pixel stops taking pings at 255.
            if ((cell & 0xFFu) != 0xFFu)
                cell += (std::uint32_t(level) << 8) + 1u;
            break;
        }
    }
    // The level at a pixel; 0 where nothing was painted.
    std::uint8_t Get(std::int64_t col, std::int64_t row);
    // The levels of a whole tile (kTileSize rows of kTileSize), 0 where nothing was painted;
    // false (out cleared) for a tile never painted.
    bool ReadTile(std::int64_t tileCol, std::int64_t tileRow, std::uint8_t* out);

    bool Empty() const { return m_tileCount == 0; }
    // The painted tiles' bounds, inclusive; false while none is.
    bool TileBounds(std::int64_t* col0, std::int64_t* row0, std::int64_t* col1, std::int64_t* row1) const;
    std::size_t ResidentBytes() const { return m_resident.size() * kTileBytes; }
    std::size_t TileCount() const { return m_tileCount; }

    static std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
    {
        const std::int64_t q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }

private:
    struct Tile {
        std::vector<std::uint32_t> cells;
        std::uint64_t used = 0;
    };
    static std::uint64_t Key(std::int64_t tileCol, std::int64_t tileRow)
    {
        return (std::uint64_t(std::uint32_t(std::int32_t(tileCol))) << 32) | std::uint32_t(std::int32_t(tileRow));
    }
    std::uint32_t& Cell(std::int64_t col, std::int64_t row)
    {
        const std::int64_t tc = FloorDiv(col, kTileSize), tr = FloorDiv(row, kTileSize);
        const std::uint64_t key = Key(tc, tr);
        if (!m_last || key != m_lastKey) {
            m_last = Touch(tc, tr, key, true);
            m_lastKey = key;
        }
        return m_last->cells[std::size_t((row - tr * kTileSize) * kTileSize + (col - tc * kTileSize))];
    }
    // The tile, loaded from the scratch file or made when create; null when absent.
    Tile* Touch(std::int64_t tileCol, std::int64_t tileRow, std::uint64_t key, bool create);
    void Evict();
    bool Spill(std::uint64_t key, const Tile& tile);
    static std::uint8_t Level(std::uint32_t cell, MosaicOverlap overlap);

    MosaicOverlap m_overlap;
    std::size_t m_budgetTiles;
    std::unordered_map<std::uint64_t, std::unique_ptr<Tile>> m_resident;
    std::unordered_map<std::uint64_t, std::int64_t> m_spilled;   // offset in the scratch file
    std::FILE* m_scratch = nullptr;
    std::int64_t m_scratchEnd = 0;
    bool m_scratchFailed = false;
    std::vector<std::unique_ptr<Tile>> m_free;
    Tile* m_last = nullptr;
    std::uint64_t m_lastKey = 0;
    std::uint64_t m_clock = 0;
    std::size_t m_tileCount = 0;
    bool m_haveBounds = false;
    std::int64_t m_col0 = 0, m_row0 = 0, m_col1 = 0, m_row1 = 0;
};
