#pragma once
// The 256-colour maps through which the waterfall views and the palette bars show their
// 8-bit pictures: a palette chosen by index, optionally inverted, and the palettes' names.
#include <array>
#include <cstdint>
#include <string>

struct PaletteEntry {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t flags = 0;
};

using PaletteEntries = std::array<PaletteEntry, 256>;
// One 0xFFRRGGBB colour per palette index, ready for a 32-bit picture.
using ColourTable = std::array<std::uint32_t, 256>;

class CDisplayParms {
public:
    static constexpr std::uint8_t PC_RESERVED = 0x01;
    static constexpr int kNamedPalettes = 12;

    CDisplayParms() = default;
    virtual ~CDisplayParms() = default;

    // The 256 entries of palette `index` (0..11 named, 12 black, any other Gray); invert
    // reverses the order; reserveMarks then makes entry 0 white and entry 1 red.
    static PaletteEntries MakePalette(int index, bool invert, bool reserveMarks);

    // Makes the palette, keeps its entries and loads them into the caller's colour table.
    void ApplyPalette(ColourTable& table, int index, bool invert, bool reserveMarks);

    // The display name of palettes 0..11; false (name unchanged) for any other index.
    static bool GetPaletteName(std::string& name, int index);

    static std::uint32_t ToRgb32(const PaletteEntry& e)
    {
        return 0xFF000000u | (std::uint32_t(e.red) << 16) | (std::uint32_t(e.green) << 8) | e.blue;
    }

    const PaletteEntries& Entries() const { return m_entries; }

private:
    PaletteEntries m_entries{};
};
