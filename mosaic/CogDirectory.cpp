/*
 * Builds the opening bytes of a tiled GeoTIFF in memory: header, layout note, then one directory
 * per level, each linked to the next. All of it is appended to one byte vector that starts where
 * the file starts, so a position in the vector is also a file offset. The length depends on how
 * many tiles there are and on the format, not on the offsets and sizes passed in. LayOut relies on
 * this: it calls once with zeros to measure the head, places the tiles after it, then calls again
 * with the real numbers.
 */
#include "mosaic/CogDirectory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kTile = CCogFile::kFileTile;

// The bytes of the file's directories, little-endian.
class CDirectory {
public:
    explicit CDirectory(bool big) : m_big(big) {}
    std::vector<std::uint8_t> bytes;

    void U16(std::uint16_t v) { Put(v, 2); }
    void U32(std::uint32_t v) { Put(v, 4); }
    void U64(std::uint64_t v) { Put(v, 8); }
    void Offset(std::uint64_t v) { Put(v, m_big ? 8 : 4); }
    void Put(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void Align(std::size_t to)
    {
        while (bytes.size() % to)
            bytes.push_back(0);
    }

    // count is the number of values, not bytes, while value holds them already in file order:
    // three doubles give count 3 and 24 bytes.
    struct Entry {
        std::uint16_t tag, type;
        std::uint64_t count;
        std::vector<std::uint8_t> value;
    };
    static constexpr std::uint16_t kAscii = 2, kShort = 3, kLong = 4, kDouble = 12, kLong8 = 16;
    static Entry Shorts(std::uint16_t tag, const std::vector<std::uint16_t>& v)
    {
        Entry e{tag, kShort, v.size(), {}};
        for (std::uint16_t x : v)
            Append(e.value, x, 2);
        return e;
    }
    static Entry Longs(std::uint16_t tag, const std::vector<std::uint32_t>& v)
    {
        Entry e{tag, kLong, v.size(), {}};
        for (std::uint32_t x : v)
            Append(e.value, x, 4);
        return e;
    }
    static Entry Doubles(std::uint16_t tag, const std::vector<double>& v)
    {
        Entry e{tag, kDouble, v.size(), {}};
        for (double x : v) {
            // Copying the bits into an integer lets Append write them low byte first whatever the
            // host's byte order.
            std::uint64_t bits;
            std::memcpy(&bits, &x, 8);
            Append(e.value, bits, 8);
        }
        return e;
    }
    static Entry Ascii(std::uint16_t tag, const std::string& s)
    {
        // The closing zero is part of the count, as TIFF requires: "0" is stored with count 2.
        Entry e{tag, kAscii, s.size() + 1, {}};
        e.value.assign(s.begin(), s.end());
        e.value.push_back(0);
        return e;
    }
    // Not static like the others, since the width follows the format. In the smaller format just
    // the low 4 bytes are kept, so LayOut switches to the larger one when the file would pass
    // 0xFFFFFFFF bytes.
    Entry Offsets(std::uint16_t tag, const std::vector<std::uint64_t>& v) const
    {
        Entry e{tag, m_big ? kLong8 : kLong, v.size(), {}};
        for (std::uint64_t x : v)
            Append(e.value, x, m_big ? 8 : 4);
        return e;
    }

    // One directory at the end of the bytes so far, its values that do not fit in an entry
    // right after it; unless it is the last, the next one follows on an 8-byte boundary.
    void Ifd(std::vector<Entry> entries, bool last)
    {
        // TIFF wants the entries in ascending tag order.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        const std::size_t start = bytes.size();
        const std::size_t inlineBytes = m_big ? 8 : 4;
        // Entry count, entries, then the link to the next directory: 14 entries take 2 + 168 + 4 =
        // 174 bytes in the smaller format, 8 + 280 + 8 = 296 in the larger.
        const std::size_t head = (m_big ? 8 : 2) + entries.size() * (m_big ? 20 : 12) + (m_big ? 8 : 4);
        std::size_t spill = start + head;
        // Spilled values are padded to an even length, 5 bytes taking 6. This sum, the steps of at
        // and the Align(2) below must agree, or the offsets point at the wrong bytes; they do so
        // because start and head are even.
        for (const Entry& e : entries)
            if (e.value.size() > inlineBytes)
                spill += (e.value.size() + 1) & ~std::size_t(1);
        const std::size_t end = spill;
        std::size_t at = start + head;
        if (m_big)
            U64(entries.size());
        else
            U16(static_cast<std::uint16_t>(entries.size()));
        for (const Entry& e : entries) {
            U16(e.tag);
            U16(e.type);
            if (m_big)
                U64(e.count);
            else
                U32(static_cast<std::uint32_t>(e.count));
            if (e.value.size() > inlineBytes) {
                Offset(at);
                at += (e.value.size() + 1) & ~std::size_t(1);
            } else {
                // Short values sit at the front of the field with zeros behind: a single 16-bit 8
                // becomes 08 00 00 00.
                bytes.insert(bytes.end(), e.value.begin(), e.value.end());
                for (std::size_t i = e.value.size(); i < inlineBytes; ++i)
                    bytes.push_back(0);
            }
        }
        // Zero ends the chain. Otherwise this is where Align(8) below will leave the next
        // directory: an end of 1234 links to 1240.
        Offset(last ? 0 : ((end + 7) & ~std::size_t(7)));
        for (const Entry& e : entries)
            if (e.value.size() > inlineBytes) {
                bytes.insert(bytes.end(), e.value.begin(), e.value.end());
                Align(2);
            }
        if (!last)
            Align(8);
    }

private:
    static void Append(std::vector<std::uint8_t>& v, std::uint64_t x, int n)
    {
        for (int i = 0; i < n; ++i)
            v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
    bool m_big;
};

// The note at the file's head that tells readers how it is laid out.
std::string Layout()
{
    // These lines are promises kept in CogFile.cpp: LayOut places tiles row by row after the head,
    // and Deflater::Compress puts the size before each stream and repeats its last four bytes
    // after it. Change them together.
    const std::string body = "LAYOUT=IFDS_BEFORE_DATA\n"
                             "BLOCK_ORDER=ROW_MAJOR\n"
                             "BLOCK_LEADER=SIZE_AS_UINT4\n"
                             "BLOCK_TRAILER=LAST_4_BYTES_REPEATED\n"
                             "KNOWN_INCOMPATIBLE_EDITION=NO\n ";
    char head[64];
    // The size covers the body alone, 140 bytes here, written as 000140.
    std::snprintf(head, sizeof head, "GDAL_STRUCTURAL_METADATA_SIZE=%06zu bytes\n", body.size());
    return head + body;
}

} // namespace

namespace cog {

std::vector<std::uint8_t> Directories(const CogPicture& p, const std::vector<std::pair<int, int>>& levels,
                                      const std::vector<std::vector<std::uint64_t>>& offsets,
                                      const std::vector<std::vector<std::uint64_t>>& counts, bool big)
{
    CDirectory d(big);
    d.bytes.insert(d.bytes.end(), {'I', 'I'});
    if (big) {
        // 43 marks BigTIFF, followed by its offset width of 8 and a zero; 42 below marks classic
        // TIFF.
        d.U16(43);
        d.U16(8);
        d.U16(0);
        d.U64(0);   // the first directory's offset, below
    } else {
        d.U16(42);
        d.U32(0);
    }
    // Readers look for the note straight after the header, so nothing may come between them.
    const std::string note = Layout();
    d.bytes.insert(d.bytes.end(), note.begin(), note.end());
    d.Align(big ? 8 : 2);
    const std::uint64_t first = d.bytes.size();
    // Fills in the zeros left in the header, at byte 8 or 4. In the smaller format the note ends
    // at 8 + 43 + 140 = 191, so the first directory starts at 192.
    for (int i = 0; i < (big ? 8 : 4); ++i)
        d.bytes[static_cast<std::size_t>((big ? 8 : 4) + i)] = static_cast<std::uint8_t>(first >> (8 * i));

    std::vector<std::uint16_t> colourMap;
    // The colours come as red, green, blue per index, but TIFF wants all 256 reds, then greens,
    // then blues, in 16 bits: times 257, 255 becomes 65535. A palette that isn't empty must hold
    // 768 values.
    if (!p.colours.empty())
        for (int channel = 0; channel < 3; ++channel)
            for (int i = 0; i < 256; ++i)
                colourMap.push_back(static_cast<std::uint16_t>(p.colours[static_cast<std::size_t>(3 * i + channel)] * 257));
    for (std::size_t k = 0; k < levels.size(); ++k) {
        std::vector<CDirectory::Entry> e;
        if (k > 0)
            e.push_back(CDirectory::Longs(254, {1}));   // a reduced picture of the one before
        e.push_back(CDirectory::Longs(256, {static_cast<std::uint32_t>(levels[k].first)}));
        e.push_back(CDirectory::Longs(257, {static_cast<std::uint32_t>(levels[k].second)}));
        e.push_back(CDirectory::Shorts(258, {8}));
        e.push_back(CDirectory::Shorts(259, {8}));   // deflate
        // 1 is grey with zero as black, 3 looks pixels up in the colour map.
        e.push_back(CDirectory::Shorts(262, {static_cast<std::uint16_t>(colourMap.empty() ? 1 : 3)}));
        e.push_back(CDirectory::Shorts(277, {1}));
        e.push_back(CDirectory::Shorts(284, {1}));
        if (!colourMap.empty())
            e.push_back(CDirectory::Shorts(320, colourMap));
        e.push_back(CDirectory::Shorts(322, {kTile}));
        e.push_back(CDirectory::Shorts(323, {kTile}));
        e.push_back(d.Offsets(324, offsets[k]));
        e.push_back(d.Offsets(325, counts[k]));
        e.push_back(CDirectory::Shorts(339, {1}));
        // Just the full picture carries the georeferencing: the pixel size, and a tie point
        // setting its top left corner at originX, originY. The EPSG code is stored in 16 bits.
        if (k == 0) {
            e.push_back(CDirectory::Doubles(33550, {p.resolution, p.resolution, 0.0}));
            e.push_back(CDirectory::Doubles(33922, {0.0, 0.0, 0.0, p.originX, p.originY, 0.0}));
            // Projected, pixels as areas, the grid by its EPSG code.
            e.push_back(CDirectory::Shorts(34735, {1, 1, 0, 3, 1024, 0, 1, 1, 1025, 0, 1, 1, 3072, 0, 1,
                                                   static_cast<std::uint16_t>(p.epsg)}));
        }
        if (k == 0 && !p.metadata.empty())
            e.push_back(CDirectory::Ascii(42112, p.metadata));
        // Stated for every level, as Halve also takes zero for unpainted.
        e.push_back(CDirectory::Ascii(42113, "0"));   // nodata
        d.Ifd(std::move(e), k + 1 == levels.size());
    }
    return d.bytes;
}

} // namespace cog
