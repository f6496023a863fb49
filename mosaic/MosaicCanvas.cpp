#include "mosaic/MosaicCanvas.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

CMosaicCanvas::CMosaicCanvas(MosaicOverlap overlap, std::size_t memoryBudget)
    : m_overlap(overlap), m_cellBytes(overlap == MosaicOverlap::Mean ? sizeof(std::uint32_t) : 1),
      m_budgetTiles(std::max<std::size_t>(memoryBudget / TileBytes(), 4))
{
}

CMosaicCanvas::~CMosaicCanvas()
{
    if (m_scratch)
        std::fclose(m_scratch);
}

void CMosaicCanvas::PutRun(std::int64_t col, std::int64_t row, int n, const std::uint8_t* levels)
{
    while (n > 0) {
        const std::int64_t tc = FloorDiv(col, kTileSize);
        const int within = static_cast<int>(col - tc * kTileSize);
        const int take = std::min(n, kTileSize - within);
        std::uint8_t* cell = Row(col, row);
        switch (m_overlap) {
        case MosaicOverlap::Newest:
            for (int i = 0; i < take; ++i)
                cell[i] = levels[i] ? levels[i] : cell[i];
            break;
        case MosaicOverlap::Brightest:
            for (int i = 0; i < take; ++i)
                cell[i] = std::max(cell[i], levels[i]);
            break;
        case MosaicOverlap::Mean: {
            // Row() stepped in whole cells of four bytes.
            auto* sum = reinterpret_cast<std::uint32_t*>(cell);
            for (int i = 0; i < take; ++i)
                if (levels[i] && (sum[i] & 0xFFu) != 0xFFu)
                    sum[i] += (std::uint32_t(levels[i]) << 8) + 1u;
            break;
        }
        }
        col += take;
        levels += take;
        n -= take;
    }
}

bool CMosaicCanvas::ReadTile(std::int64_t tileCol, std::int64_t tileRow, std::uint8_t* out)
{
    const std::uint64_t key = Key(tileCol, tileRow);
    Tile* t = (m_last && key == m_lastKey) ? m_last : Touch(tileCol, tileRow, key, false);
    if (!t) {
        std::memset(out, 0, kTilePixels);
        return false;
    }
    m_last = t;
    m_lastKey = key;
    if (m_cellBytes == 1) {
        std::memcpy(out, Bytes(*t), kTilePixels);
        return true;
    }
    const std::uint32_t* cells = t->cells.get();
    for (std::size_t i = 0; i < kTilePixels; ++i)
        out[i] = MeanLevel(cells[i]);
    return true;
}

bool CMosaicCanvas::TileBounds(std::int64_t* col0, std::int64_t* row0, std::int64_t* col1, std::int64_t* row1) const
{
    if (!m_haveBounds)
        return false;
    *col0 = m_col0;
    *row0 = m_row0;
    *col1 = m_col1;
    *row1 = m_row1;
    return true;
}

CMosaicCanvas::Tile* CMosaicCanvas::Touch(std::int64_t tileCol, std::int64_t tileRow, std::uint64_t key, bool create)
{
    if (auto it = m_resident.find(key); it != m_resident.end()) {
        it->second->used = ++m_clock;
        return it->second.get();
    }
    const auto spilled = m_spilled.find(key);
    if (spilled == m_spilled.end() && !create)
        return nullptr;
    if (m_resident.size() >= m_budgetTiles)
        Evict();
    std::unique_ptr<Tile> tile;
    bool clear = true;
    if (!m_free.empty()) {
        tile = std::move(m_free.back());
        m_free.pop_back();
    } else {
        tile = std::make_unique<Tile>();
        // Made cleared.
        tile->cells = std::make_unique<std::uint32_t[]>((TileBytes() + 3) / 4);
        clear = false;
    }
    if (spilled != m_spilled.end()) {
        const ssize_t got = pread(fileno(m_scratch), tile->cells.get(), TileBytes(), spilled->second);
        if (got != static_cast<ssize_t>(TileBytes()))
            std::memset(tile->cells.get(), 0, TileBytes());
    } else {
        if (clear)
            std::memset(tile->cells.get(), 0, TileBytes());
        ++m_tileCount;
        if (!m_haveBounds) {
            m_col0 = m_col1 = tileCol;
            m_row0 = m_row1 = tileRow;
            m_haveBounds = true;
        } else {
            m_col0 = std::min(m_col0, tileCol);
            m_col1 = std::max(m_col1, tileCol);
            m_row0 = std::min(m_row0, tileRow);
            m_row1 = std::max(m_row1, tileRow);
        }
    }
    tile->used = ++m_clock;
    Tile* raw = tile.get();
    m_resident.emplace(key, std::move(tile));
    return raw;
}

bool CMosaicCanvas::Spill(std::uint64_t key, const Tile& tile)
{
    if (m_scratchFailed)
        return false;
    if (!m_scratch) {
        m_scratch = std::tmpfile();
        if (!m_scratch) {
            m_scratchFailed = true;
            return false;
        }
    }
    std::int64_t at;
    if (auto it = m_spilled.find(key); it != m_spilled.end()) {
        at = it->second;
    } else {
        at = m_scratchEnd;
    }
    if (pwrite(fileno(m_scratch), tile.cells.get(), TileBytes(), at) != static_cast<ssize_t>(TileBytes()))
        return false;
    if (at == m_scratchEnd) {
        m_scratchEnd += static_cast<std::int64_t>(TileBytes());
        m_spilled[key] = at;
    }
    return true;
}

void CMosaicCanvas::Evict()
{
    // The least recently used quarter goes out in one go, so that a sweep over many tiles does
    // not pay a search of the resident ones at every tile it touches.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> order;
    order.reserve(m_resident.size());
    for (const auto& [key, tile] : m_resident)
        order.emplace_back(tile->used, key);
    const std::size_t n = std::max<std::size_t>(order.size() / 4, 1);
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n - 1), order.end());
    for (std::size_t i = 0; i < n; ++i) {
        const auto it = m_resident.find(order[i].second);
        // A tile the scratch file cannot take stays in memory: a picture is never given up.
        if (!Spill(it->first, *it->second))
            continue;
        if (m_last == it->second.get())
            m_last = nullptr;
        m_free.push_back(std::move(it->second));
        m_resident.erase(it);
    }
    if (m_free.size() > 4)
        m_free.resize(4);
}
