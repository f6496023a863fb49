/*
 * Holds a picture as tiles made on demand, split into bands that each have their own tile map,
 * budget and scratch file. PutRun cuts a run at tile edges; Touch finds a tile, loads it back or
 * makes it, and Evict writes the least recently used ones out when a band is full. ReadTile and
 * TileLevels also go through Touch, while TakeTile removes the tile it reads. Only TakeTile locks
 * a band, so several threads may take tiles from one band together, but the other calls need the
 * band to themselves.
 */
#include "mosaic/MosaicCanvas.h"

#include "mosaic/ScratchFile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>

// The overlap rule fixes the width of a cell: four bytes for a mean, two for the better look, one
// for the rest.
CMosaicCanvas::CMosaicCanvas(MosaicOverlap overlap, std::size_t memoryBudget, int bands)
    : m_overlap(overlap),
      m_cellBytes(overlap == MosaicOverlap::Mean         ? sizeof(std::uint32_t)
                  : overlap == MosaicOverlap::BetterLook ? sizeof(std::uint16_t)
                                                         : 1),
      m_scratchFolder(scratch::TempFolder())
{
    bands = std::max(bands, 1);
    for (int i = 0; i < bands; ++i) {
        m_bands.push_back(std::make_unique<Band>());
        // A budget of 100 tiles over 8 bands gives 12 each. Over 40 bands it would give 2, which
        // is raised to 4, so many bands together can exceed memoryBudget.
        m_bands.back()->budgetTiles = std::max<std::size_t>(memoryBudget / TileBytes() / bands, 4);
    }
    if (bands == 1)
        m_single = m_bands.front().get();
}

CMosaicCanvas::~CMosaicCanvas()
{
    for (const auto& band : m_bands)
        if (band->scratch >= 0)
            close(band->scratch);
}

void CMosaicCanvas::PutRun(int bandIndex, std::int64_t col, std::int64_t row, int n, const std::uint8_t* levels,
                           const std::uint8_t* looks)
{
    Band& band = *m_bands[static_cast<std::size_t>(bandIndex)];
    while (n > 0) {
        const std::int64_t tc = FloorDiv(col, kTileSize);
        const int within = static_cast<int>(col - tc * kTileSize);
        // A run of 20 that starts 6 cells before a tile's right edge lays 6 cells first, then goes
        // on with 14 from the next tile's first column.
        const int take = std::min(n, kTileSize - within);
        Lay(Row(band, col, row), take, levels, looks);
        col += take;
        levels += take;
        // A null looks stays null instead of being moved along.
        looks = looks ? looks + take : nullptr;
        n -= take;
    }
}

bool CMosaicCanvas::ReadTile(std::int64_t tileCol, std::int64_t tileRow, std::uint8_t* out, std::ptrdiff_t stride)
{
    Band& band = *m_bands[static_cast<std::size_t>(BandOf(tileRow * kTileSize))];
    const TileKey key = Key(tileCol, tileRow);
    // Touch is told not to create, so reading an empty place leaves the tile count and bounds
    // alone. It may still load a spilled tile and evict others, which is why reading changes the
    // band.
    Tile* t = (band.last && key == band.lastKey) ? band.last : Touch(band, tileCol, tileRow, key, false);
    if (!t) {
        for (int r = 0; r < kTileSize; ++r)
            std::memset(out + r * stride, 0, kTileSize);
        return false;
    }
    band.last = t;
    band.lastKey = key;
    CopyLevels(*t, out, stride);
    return true;
}

bool CMosaicCanvas::TakeTile(std::int64_t tileCol, std::int64_t tileRow, std::uint8_t* out, std::ptrdiff_t stride)
{
    Band& band = *m_bands[static_cast<std::size_t>(BandOf(tileRow * kTileSize))];
    const TileKey key = Key(tileCol, tileRow);
    std::unique_ptr<Tile> tile;
    std::int64_t at = -1;
    {
        std::lock_guard<std::mutex> held(band.taking);
        // Memory is searched before the file: a tile loaded back by Touch keeps its entry in
        // spilled, and the copy there may be older.
        if (const auto it = band.resident.find(key); it != band.resident.end()) {
            tile = std::move(it->second);
            band.resident.erase(it);
            // The tile is leaving the band, and the shortcut would otherwise point at memory
            // reused or freed.
            if (band.last == tile.get())
                band.last = nullptr;
        } else if (const auto spilled = band.spilled.find(key); spilled != band.spilled.end()) {
            // Straight from the scratch file into a tile of its own: none still to come goes
            // out to make room.
            bool made;
            tile = FreeTile(band, &made);
            at = spilled->second;
            band.spilled.erase(spilled);
        }
    }
    if (!tile) {
        for (int r = 0; r < kTileSize; ++r)
            std::memset(out + r * stride, 0, kTileSize);
        return false;
    }
    // Still -1 for a tile that was in memory. The file is read outside the lock, into a tile no
    // other thread can reach.
    if (at >= 0)
        Load(band, at, *tile);
    CopyLevels(*tile, out, stride);
    std::lock_guard<std::mutex> held(band.taking);
    // Up to four spare tiles are kept for the next loads; beyond that the memory is freed.
    if (band.free.size() < 4)
        band.free.push_back(std::move(tile));
    return true;
}

void CMosaicCanvas::CopyLevels(const Tile& t, std::uint8_t* out, std::ptrdiff_t stride) const
{
    if (m_cellBytes == 1) {
        if (stride == kTileSize) {
            std::memcpy(out, Bytes(t), kTilePixels);
            return;
        }
        for (int r = 0; r < kTileSize; ++r)
            std::memcpy(out + r * stride, Bytes(t) + r * kTileSize, kTileSize);
        return;
    }
    // The rule looked at once, not at every pixel: a byte stored may alias the canvas's members.
    if (m_overlap == MosaicOverlap::BetterLook) {
        // The low byte of a cell is its level: 0x03C8 gives 0xC8, or 200.
        const auto* cells = reinterpret_cast<const std::uint16_t*>(t.cells.get());
        for (int r = 0; r < kTileSize; ++r) {
            const std::uint16_t* in = cells + std::size_t(r) * kTileSize;
            std::uint8_t* o = out + r * stride;
            for (int c = 0; c < kTileSize; ++c)
                o[c] = static_cast<std::uint8_t>(in[c] & 0xFFu);
        }
        return;
    }
    const std::uint32_t* cells = t.cells.get();
    for (int r = 0; r < kTileSize; ++r) {
        const std::uint32_t* in = cells + std::size_t(r) * kTileSize;
        std::uint8_t* o = out + r * stride;
        for (int c = 0; c < kTileSize; ++c)
            o[c] = MeanLevel(in[c]);
    }
}

// Lends the tile's own memory, its rows one after another, so the pointer is good only until a
// later call evicts or takes the tile. Wider cells would need converting and give null, as a
// missing tile does.
const std::uint8_t* CMosaicCanvas::TileLevels(std::int64_t tileCol, std::int64_t tileRow)
{
    if (m_cellBytes != 1)
        return nullptr;
    Band& band = *m_bands[static_cast<std::size_t>(BandOf(tileRow * kTileSize))];
    const TileKey key = Key(tileCol, tileRow);
    Tile* t = (band.last && key == band.lastKey) ? band.last : Touch(band, tileCol, tileRow, key, false);
    if (!t)
        return nullptr;
    band.last = t;
    band.lastKey = key;
    return Bytes(*t);
}

// In tiles, both ends included: bands reaching over columns 2 to 5 and 4 to 9 give 2 to 9. When no
// tile was ever made, the outputs are left unset.
bool CMosaicCanvas::TileBounds(std::int64_t* col0, std::int64_t* row0, std::int64_t* col1, std::int64_t* row1) const
{
    bool any = false;
    for (const auto& b : m_bands) {
        if (!b->haveBounds)
            continue;
        *col0 = any ? std::min(*col0, b->col0) : b->col0;
        *row0 = any ? std::min(*row0, b->row0) : b->row0;
        *col1 = any ? std::max(*col1, b->col1) : b->col1;
        *row1 = any ? std::max(*row1, b->row1) : b->row1;
        any = true;
    }
    return any;
}

// Leaves out the spare tiles waiting in the free lists.
std::size_t CMosaicCanvas::ResidentBytes() const
{
    std::size_t n = 0;
    for (const auto& b : m_bands)
        n += b->resident.size();
    return n * TileBytes();
}

// Counts tiles as they are made, so spilled and taken ones are included.
std::size_t CMosaicCanvas::TileCount() const
{
    std::size_t n = 0;
    for (const auto& b : m_bands)
        n += b->tileCount;
    return n;
}

CMosaicCanvas::Tile* CMosaicCanvas::Touch(Band& band, std::int64_t tileCol, std::int64_t tileRow, TileKey key, bool create)
{
    if (auto it = band.resident.find(key); it != band.resident.end()) {
        // The clock rises at each stamp, so a lower value means a tile touched longer ago.
        it->second->used = ++band.clock;
        return it->second.get();
    }
    if (!create && !band.spilled.contains(key))
        return nullptr;
    // Done before FreeTile, so that the tile just put out can be used for the new one. If nothing
    // could be spilled, the band grows past its budget.
    if (band.resident.size() >= band.budgetTiles)
        Evict(band);
    // Found after Evict: its spills may have grown the map and moved what was found before.
    const auto spilled = band.spilled.find(key);
    bool made;
    std::unique_ptr<Tile> tile = FreeTile(band, &made);
    if (spilled != band.spilled.end()) {
        Load(band, spilled->second, *tile);
    } else {
        // A reused tile still holds another tile's cells.
        if (!made)
            std::memset(tile->cells.get(), 0, TileBytes());
        // Only for a new tile: one loaded back was counted, and its bounds taken, when it was
        // made.
        ++band.tileCount;
        if (!band.haveBounds) {
            band.col0 = band.col1 = tileCol;
            band.row0 = band.row1 = tileRow;
            band.haveBounds = true;
        } else {
            band.col0 = std::min(band.col0, tileCol);
            band.col1 = std::max(band.col1, tileCol);
            band.row0 = std::min(band.row0, tileRow);
            band.row1 = std::max(band.row1, tileRow);
        }
    }
    tile->used = ++band.clock;
    Tile* raw = tile.get();
    band.resident.emplace(key, std::move(tile));
    return raw;
}

// A spare tile comes back with its old contents, a new one with zeros; made tells the caller
// which, so that it clears only when it has to.
std::unique_ptr<CMosaicCanvas::Tile> CMosaicCanvas::FreeTile(Band& band, bool* made)
{
    std::unique_ptr<Tile> tile;
    *made = band.free.empty();
    if (!*made) {
        tile = std::move(band.free.back());
        band.free.pop_back();
        return tile;
    }
    tile = std::make_unique<Tile>();
    // Made cleared.
    tile->cells.reset(static_cast<std::uint32_t*>(std::calloc((TileBytes() + 3) / 4, sizeof(std::uint32_t))));
    if (!tile->cells)
        throw std::bad_alloc();
    return tile;
}

// pread leaves no file position behind, so threads can load from one scratch file at once. After a
// failed or short read the tile is blank rather than partly filled.
void CMosaicCanvas::Load(const Band& band, std::int64_t at, Tile& tile) const
{
    if (pread(band.scratch, tile.cells.get(), TileBytes(), at) != static_cast<ssize_t>(TileBytes()))
        std::memset(tile.cells.get(), 0, TileBytes());
}

bool CMosaicCanvas::Spill(Band& band, TileKey key, const Tile& tile)
{
    // A scratch file that could not be opened is not tried again, whereas a failed write is tried
    // again at a later eviction.
    if (band.scratchFailed)
        return false;
    if (band.scratch < 0) {
        band.scratch = scratch::Open(m_scratchFolder);
        if (band.scratch < 0) {
            band.scratchFailed = true;
            return false;
        }
    }
    std::int64_t at;
    // A tile spilled before goes back to its own place, so the file grows by one tile at most for
    // each key.
    if (auto it = band.spilled.find(key); it != band.spilled.end()) {
        at = it->second;
    } else {
        at = band.scratchEnd;
    }
    if (pwrite(band.scratch, tile.cells.get(), TileBytes(), at) != static_cast<ssize_t>(TileBytes()))
        return false;
    // True for a new place only, as those already given out lie below the end. The entry is made
    // after a full write, so that spilled does not list a tile that never reached the file.
    if (at == band.scratchEnd) {
        band.scratchEnd += static_cast<std::int64_t>(TileBytes());
        band.spilled[key] = at;
    }
    return true;
}

void CMosaicCanvas::Evict(Band& band)
{
    // The least recently used quarter goes out in one go, so that a sweep over many tiles does
    // not pay a search of the resident ones at every tile it touches.
    std::vector<std::pair<std::uint64_t, TileKey>> order;
    order.reserve(band.resident.size());
    for (const auto& [key, tile] : band.resident)
        order.emplace_back(tile->used, key);
    const std::size_t n = std::max<std::size_t>(order.size() / 4, 1);
    // Puts the n lowest stamps in front without sorting the rest. With 10 tiles resident n is 2;
    // with fewer than 8 it is 1.
    std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(n - 1), order.end());
    for (std::size_t i = 0; i < n; ++i) {
        const auto it = band.resident.find(order[i].second);
        // A tile the scratch file cannot take stays in memory: a picture is never given up.
        if (!Spill(band, it->first, *it->second))
            continue;
        if (band.last == it->second.get())
            band.last = nullptr;
        band.free.push_back(std::move(it->second));
        band.resident.erase(it);
    }
    // Of ten tiles put out at once, four stay as spares and six give their memory back.
    if (band.free.size() > 4)
        band.free.resize(4);
}
