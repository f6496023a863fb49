#include "mosaic/MosaicCanvas.h"

#include <algorithm>
#include <cstring>
#include <unistd.h>

CMosaicCanvas::CMosaicCanvas(MosaicOverlap overlap, std::size_t memoryBudget)
    : m_overlap(overlap), m_budgetTiles(std::max<std::size_t>(memoryBudget / kTileBytes, 4))
{
}

CMosaicCanvas::~CMosaicCanvas()
{
    if (m_scratch)
        std::fclose(m_scratch);
}

std::uint8_t CMosaicCanvas::Level(std::uint32_t cell, MosaicOverlap overlap)
{
    if (overlap != MosaicOverlap::Mean)
        return static_cast<std::uint8_t>(cell);
    const std::uint32_t count = cell & 0xFFu;
    if (count == 0)
        return 0;
    const std::uint32_t mean = ((cell >> 8) + count / 2) / count;
    return static_cast<std::uint8_t>(std::clamp<std::uint32_t>(mean, 1, 255));
}

std::uint8_t CMosaicCanvas::Get(std::int64_t col, std::int64_t row)
{
    const std::int64_t tc = FloorDiv(col, kTileSize), tr = FloorDiv(row, kTileSize);
    const std::uint64_t key = Key(tc, tr);
    Tile* t = (m_last && key == m_lastKey) ? m_last : Touch(tc, tr, key, false);
    if (!t)
        return 0;
    m_last = t;
    m_lastKey = key;
    return Level(t->cells[std::size_t((row - tr * kTileSize) * kTileSize + (col - tc * kTileSize))], m_overlap);
}

bool CMosaicCanvas::ReadTile(std::int64_t tileCol, std::int64_t tileRow, std::uint8_t* out)
{
    const std::uint64_t key = Key(tileCol, tileRow);
    Tile* t = (m_last && key == m_lastKey) ? m_last : Touch(tileCol, tileRow, key, false);
    if (!t) {
        std::memset(out, 0, std::size_t(kTileSize) * kTileSize);
        return false;
    }
    m_last = t;
    m_lastKey = key;
    const std::size_t n = std::size_t(kTileSize) * kTileSize;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = Level(t->cells[i], m_overlap);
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
    if (!m_free.empty()) {
        tile = std::move(m_free.back());
        m_free.pop_back();
    } else {
        tile = std::make_unique<Tile>();
        tile->cells.resize(std::size_t(kTileSize) * kTileSize);
    }
    if (spilled != m_spilled.end()) {
        const ssize_t got = pread(fileno(m_scratch), tile->cells.data(), kTileBytes, spilled->second);
        if (got != static_cast<ssize_t>(kTileBytes))
            std::fill(tile->cells.begin(), tile->cells.end(), 0u);
    } else {
        std::fill(tile->cells.begin(), tile->cells.end(), 0u);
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
    if (pwrite(fileno(m_scratch), tile.cells.data(), kTileBytes, at) != static_cast<ssize_t>(kTileBytes))
        return false;
    if (at == m_scratchEnd) {
        m_scratchEnd += static_cast<std::int64_t>(kTileBytes);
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
