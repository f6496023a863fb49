// The palettes: the published check values of every palette, the edge indices, inversion,
// reserve marks and the names.
#include "waterfall/DisplayParms.h"

#include <gtest/gtest.h>

namespace {

// Compares generated palettes entry by entry with fixed colours, then checks how inversion,
// reserve marks and the colour table build on them, and how names map to indices. Rgb holds plain
// ints so that literals and loop counters can serve as expected colours. Is returns an assertion
// result that carries both colours, so a mismatch shows the values and not just a false condition.
struct Rgb {
    int r, g, b;
};

::testing::AssertionResult Is(const PaletteEntry& e, Rgb want)
{
    if (e.red == want.r && e.green == want.g && e.blue == want.b)
        return ::testing::AssertionSuccess();
    // The casts print numbers; a byte-sized component would be streamed as a character.
    return ::testing::AssertionFailure() << "got " << int(e.red) << "," << int(e.green) << "," << int(e.blue)
                                         << " want " << want.r << "," << want.g << "," << want.b;
}

} // namespace

TEST(DisplayParms, CheckValuesOfEveryPalette)
{
    // Indices 1 to 11 only: Gray at 0 and black at 12 follow simple rules and are checked over all
    // their entries in the next test.
    const struct {
        int index;
        Rgb at[5];   // entries 0, 64, 128, 192, 255
    } cases[] = {
        {1, {{0, 0, 0}, {111, 16, 0}, {191, 64, 0}, {239, 144, 0}, {255, 255, 0}}},
        {2, {{0, 0, 0}, {174, 88, 0}, {218, 128, 0}, {239, 168, 0}, {255, 254, 0}}},
        {3, {{0, 0, 0}, {174, 88, 0}, {218, 128, 1}, {239, 168, 9}, {255, 254, 255}}},
        {4, {{0, 0, 1}, {95, 89, 62}, {169, 109, 0}, {233, 164, 0}, {255, 235, 0}}},
        {5, {{255, 0, 0}, {145, 255, 0}, {0, 255, 237}, {109, 0, 255}, {255, 0, 23}}},
        {6, {{10, 0, 0}, {172, 0, 0}, {255, 87, 0}, {255, 255, 3}, {255, 255, 255}}},
        {7, {{30, 0, 0}, {158, 102, 102}, {207, 170, 146}, {232, 232, 181}, {255, 255, 255}}},
        {8, {{0, 255, 255}, {61, 193, 255}, {126, 128, 255}, {191, 63, 255}, {255, 0, 255}}},
        {9, {{0, 0, 1}, {54, 54, 75}, {110, 121, 142}, {167, 199, 199}, {255, 255, 255}}},
        {10, {{0, 0, 143}, {0, 131, 255}, {131, 255, 139}, {255, 139, 0}, {143, 0, 0}}},
        {11, {{0, 0, 0}, {77, 48, 30}, {158, 98, 62}, {239, 149, 95}, {255, 199, 126}}},
    };
    // Runs parallel to the at array: position k here names the entry whose colour is at[k].
    const int entries[] = {0, 64, 128, 192, 255};
    for (const auto& c : cases) {
        const PaletteEntries p = CDisplayParms::MakePalette(c.index, false, false);
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(Is(p[static_cast<std::size_t>(entries[k])], c.at[k]))
                << "palette " << c.index << " entry " << entries[k];
        // The flag is on all 256 entries even though the reserve marks, the third argument, are
        // off.
        for (const PaletteEntry& e : p)
            EXPECT_EQ(e.flags, CDisplayParms::PC_RESERVED);
    }
}

TEST(DisplayParms, EdgeIndicesInversionAndReserveMarks)
{
    // 12 is black; any index without a palette is Gray.
    for (const PaletteEntry& e : CDisplayParms::MakePalette(12, false, false))
        EXPECT_TRUE(Is(e, {0, 0, 0}));
    for (int index : {0, 13, 255, -1}) {
        const PaletteEntries p = CDisplayParms::MakePalette(index, false, false);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE(Is(p[static_cast<std::size_t>(i)], {i, i, i})) << index << " " << i;
    }
    // Gold and Bronze: the logarithm of 0 and 1 gives red 0 for the first seven entries.
    for (int index : {2, 3}) {
        const PaletteEntries p = CDisplayParms::MakePalette(index, false, false);
        for (int i = 0; i <= 6; ++i)
            EXPECT_EQ(p[static_cast<std::size_t>(i)].red, 0) << index << " " << i;
        // Entry 7 is the first with any red, which fixes both ends of the dark stretch.
        EXPECT_GT(p[7].red, 0);
    }
    // Inverted Gray gives entry 100 the level 255 - 100 = 155, and black and white change places.
    const PaletteEntries inverted = CDisplayParms::MakePalette(0, true, false);
    EXPECT_TRUE(Is(inverted[0], {255, 255, 255}));
    EXPECT_TRUE(Is(inverted[255], {0, 0, 0}));
    EXPECT_TRUE(Is(inverted[100], {155, 155, 155}));
    // The marks replace entries 0 and 1 with white and red whether or not the palette is inverted.
    // Without them, entry 0 of palette 10 is 0, 0, 143.
    for (bool invert : {false, true}) {
        const PaletteEntries marked = CDisplayParms::MakePalette(10, invert, true);
        EXPECT_TRUE(Is(marked[0], {255, 255, 255}));
        EXPECT_TRUE(Is(marked[1], {255, 0, 0}));
    }

    // The colour table a picture uses.
    CDisplayParms parms;
    ColourTable table{};
    parms.ApplyPalette(table, 1, false, false);
    // The table packs opaque alpha, red, green and blue from the top byte down: 0x6F, 0x10 and
    // 0x00 are the 111, 16, 0 of palette 1. The object keeps the same palette for Entries().
    EXPECT_EQ(table[64], 0xFF6F1000u);
    EXPECT_TRUE(Is(parms.Entries()[64], {111, 16, 0}));
}

TEST(DisplayParms, NamesOfTheTwelveNamedPalettes)
{
    std::string name = "unchanged";
    std::vector<std::string> names;
    // The loop ends at the first index without a name, so names must run from 0 without a gap.
    // Their order is the palette index: "Gold" is 3.
    for (int i = 0; CDisplayParms::GetPaletteName(name, i); ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Gray", "Brown", "Bronze", "Gold", "Mixed", "HSV", "Hot", "Pink",
                                               "Cool", "Bone", "Jet", "Copper"}));
    name = "kept";
    // Index 12 does make a palette, the black one, but has no name. A failed lookup leaves the
    // caller's string as it was.
    EXPECT_FALSE(CDisplayParms::GetPaletteName(name, 12));
    EXPECT_FALSE(CDisplayParms::GetPaletteName(name, -1));
    EXPECT_EQ(name, "kept");
}
