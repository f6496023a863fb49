/*
 * Computes 256-entry colour palettes from formulas and hands them out as entries or as 32-bit
 * colours. Stage fills a plain table of byte triples, either from curves written for all 256 steps
 * or, for indices 5 to 11, by stretching the 64 rows of MakeTable through ExpandTable. MakePalette
 * then applies the inversion and the two reserved marks, in that order. The two byte conversions,
 * Capped and Trunc, differ on values out of range, so swapping one for the other can change a
 * palette.
 */
#include "waterfall/DisplayParms.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace {

struct Rgb {
    double r, g, b;
};
using Staged = std::array<std::array<std::uint8_t, 3>, 256>;
using Table64 = std::array<Rgb, 64>;

// Truncation toward zero taken as a 16-bit unsigned number, anything above 255 saturated:
// a negative intermediate lands high and shows as 255, as the original maps do.
std::uint8_t Capped(double x)
{
    // Infinities and NaN have no integer value to wrap. Of the rest, -0.5 truncates to 0, while
    // -1.5 becomes -1, wraps to 65535 and gives 255.
    if (!std::isfinite(x))
        return 255;
    const auto v = static_cast<std::uint16_t>(static_cast<long long>(std::trunc(x)) & 0xFFFF);
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

// Unlike Capped, negative values give 0; the test is written so that NaN does too.
std::uint8_t Trunc(double x)
{
    if (!(x > 0))
        return 0;
    return x >= 255 ? 255 : static_cast<std::uint8_t>(x);
}

// Keeps four decimals, so 1/24 becomes 0.0417; the rows are cut to this before ExpandTable blends
// them.
double Round4(double x)
{
    // Ties to the even digit: the default rounding mode.
    return std::nearbyint(x * 10000.0) / 10000.0;
}

// Ramps red, green and blue in turn, each starting once the one before is full: red reaches 1 at
// row 23, green runs from 1/24 at row 24 to 1 at row 47, blue from 1/16 at row 48 to 1 at row 63.
Rgb HotRow(int r)
{
    Rgb c;
    c.r = std::min(1.0, (r + 1) / 24.0);
    c.g = r < 24 ? 0.0 : (r < 48 ? (r - 23) / 24.0 : 1.0);
    c.b = r < 48 ? 0.0 : (r - 47) / 16.0;
    return c;
}

Table64 MakeTable(int index)
{
    Table64 t{};
    for (int r = 0; r < 64; ++r) {
        const double g = r / 63.0;
        const Rgb hot = HotRow(r);
        Rgb c{};
        switch (index) {
        case 5: {   // HSV: hue r/64, full saturation and value
            // Dividing by 64 rather than 63 keeps h below 6: the last row lies at 5.906, just
            // short of the red of row 0.
            const double h = r / 64.0 * 6.0;
            const int sector = static_cast<int>(std::floor(h)) % 6;
            const double f = h - std::floor(h);
            const double q = 1.0 - f;
            switch (sector) {
            case 0: c = {1, f, 0}; break;
            case 1: c = {q, 1, 0}; break;
            case 2: c = {0, 1, f}; break;
            case 3: c = {0, q, 1}; break;
            case 4: c = {f, 0, 1}; break;
            default: c = {1, 0, q}; break;
            }
            break;
        }
        case 6: c = hot; break;
        case 7:
            c = {std::sqrt((2 * g + hot.r) / 3), std::sqrt((2 * g + hot.g) / 3), std::sqrt((2 * g + hot.b) / 3)};
            break;
        case 8: c = {g, 1 - g, 1}; break;
        // Hot enters with red and blue swapped, so its early red ramp tints the dark greys blue.
        case 9: c = {(7 * g + hot.b) / 8, (7 * g + hot.g) / 8, (7 * g + hot.r) / 8}; break;
        case 11: c = {std::min(1.0, 1.25 * g), std::min(1.0, 0.7812 * g), std::min(1.0, 0.4975 * g)}; break;
        case 10: {
            // Whole sixteenths: no rounding needed.
            auto jet = [r](int s) { return std::max(0.0, std::min({1.0, (r - s + 1) / 16.0, (s + 48 - r) / 16.0})); };
            // jet(s) rises from row s, holds 1 from row s + 15 to s + 32 and is back at 0 by row s
            // + 48. Blue, with s = -8, thus opens at 9/16 on row 0, and red, with s = 24, closes
            // at 9/16 on row 63.
            t[static_cast<std::size_t>(r)] = {jet(24), jet(8), jet(-8)};
            continue;
        }
        default: break;
        }
        t[static_cast<std::size_t>(r)] = {Round4(c.r), Round4(c.g), Round4(c.b)};
    }
    return t;
}

// Four entries per table row, each row reached from the one before in quarter steps.
void ExpandTable(const Table64& t, Staged& out)
{
    auto put = [&out](int i, double r, double g, double b) {
        out[static_cast<std::size_t>(i)] = {Trunc(255 * r), Trunc(255 * g), Trunc(255 * b)};
    };
    // Row 0 has no row before it to blend from, so its colour fills four entries.
    for (int i = 0; i < 4; ++i)
        put(i, t[0].r, t[0].g, t[0].b);
    for (int r = 1; r < 64; ++r) {
        const Rgb& cur = t[static_cast<std::size_t>(r)];
        const Rgb& prev = t[static_cast<std::size_t>(r - 1)];
        for (int k = 0; k < 4; ++k) {
            // The previous row's share is 3/4, 1/2, 1/4, then 0, so entry 4r + 3 is row r itself.
            // In Hot, rows 0 and 1 hold red 0.0417 and 0.0833, so entry 4 blends to 0.0521 and is
            // stored as 13.
            const double w = (3 - k) / 4.0;
            put(4 * r + k, cur.r + (prev.r - cur.r) * w, cur.g + (prev.g - cur.g) * w, cur.b + (prev.b - cur.b) * w);
        }
    }
}

void Stage(int index, Staged& s)
{
    // Brings a square of 0 to 255 back into that range: k * 128 * 128 is 64.25.
    const double k = 255.0 / (255.0 * 255.0);
    switch (index) {
    case 1:   // Brown
        for (int i = 0; i < 256; ++i) {
            const double d = i - 255.0;
            s[static_cast<std::size_t>(i)] = {Trunc(255 - k * d * d), Trunc(k * i * i), 0};
        }
        return;
    case 2:   // Bronze: Gold without blue
    case 3:   // Gold
        for (int i = 0; i < 256; ++i) {
            std::uint8_t red;
            if (i < 192) {
                // Entries 0 to 2 give n = 0, whose logarithm is minus infinity and would leave
                // Capped as 255, so they are set to 0 directly.
                const int n = (i + 1) / 4;
                red = n == 0 ? 0 : Capped(63 * std::log(static_cast<double>(n)));
            } else {
                const double d = i - 255.0;
                red = Capped(255 - k * d * d);
            }
            // d runs from -1 to just under 1, and green is the mean of a cubic in d and the plain
            // ramp: 0 at entry 0, 128 at entry 128, 254 at entry 255.
            const double d = (i - 128) / 128.0;
            const std::uint8_t green = Capped(((255 - (127 - 128 * d * d * d)) + i) / 2);
            // q is at least 9, so the division below never meets zero. Blue is still 1 at entry
            // 128 and saturates from entry 249.
            const double q = 264.0 - i;
            const std::uint8_t blue = index == 2 ? 0 : Capped(255 * (i / (q * q)));
            s[static_cast<std::size_t>(i)] = {red, green, blue};
        }
        return;
    case 4:   // Mixed
        for (int i = 0; i < 256; ++i) {
            double r, g, b;
            // Red follows two parabolas that meet at 102 on entry 85; the second ends at 255.
            if (i <= 85)
                r = 102 - (102.0 / (85.0 * 85.0)) * (i - 85.0) * (i - 85.0);
            else
                r = 255 - (153.0 / (170.0 * 170.0)) * (i - 255.0) * (i - 255.0);
            // Green stands at 119 on entry 119, eases back to 102 by entry 135 and ends at 235.
            if (i <= 55)
                g = (85.0 / (51.0 * 51.0)) * i * i;
            else if (i <= 119)
                g = (i - 56) * 34.0 / 63.0 + 85;
            else if (i <= 135)
                g = 119 - (i - 120) * 17.0 / 15.0;
            else
                g = (i - 136) * 133.0 / 119.0 + 102;
            // Blue goes from 1 at entry 0 to 122 at entry 35, then from 129 at entry 36 down to 0
            // at entry 127.
            if (i <= 35)
                b = 255 - (255.0 / (127.5 * 127.5)) * (i - 127.0) * (i - 127.0);
            else if (i <= 127)
                b = (255.0 / (127.5 * 127.5)) * (i - 127.0) * (i - 127.0);
            else
                b = 0;
            s[static_cast<std::size_t>(i)] = {Capped(r), Capped(g), Capped(b)};
        }
        return;
    case 5: case 6: case 7: case 8: case 9: case 10: case 11:
        ExpandTable(MakeTable(index), s);
        return;
    case 12:
        for (auto& c : s)
            c = {0, 0, 0};
        return;
    default:  // Gray, also for any index without a palette of its own
        for (int i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            s[static_cast<std::size_t>(i)] = {v, v, v};
        }
        return;
    }
}

} // namespace

PaletteEntries CDisplayParms::MakePalette(int index, bool invert, bool reserveMarks)
{
    Staged staged{};
    Stage(index, staged);
    PaletteEntries out{};
    for (int i = 0; i < 256; ++i) {
        const auto& c = staged[static_cast<std::size_t>(i)];
        PaletteEntry& e = out[static_cast<std::size_t>(invert ? 255 - i : i)];
        e.red = c[0];
        e.green = c[1];
        e.blue = c[2];
        e.flags = PC_RESERVED;
    }
    // Done after the inversion, so the marks stand at entries 0 and 1 either way and replace the
    // colours there; an inverted Gray loses its two brightest steps.
    if (reserveMarks) {
        out[0] = {255, 255, 255, PC_RESERVED};
        out[1] = {255, 0, 0, PC_RESERVED};
    }
    return out;
}

void CDisplayParms::ApplyPalette(ColourTable& table, int index, bool invert, bool reserveMarks)
{
    m_entries = MakePalette(index, invert, reserveMarks);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = ToRgb32(m_entries[i]);
}

bool CDisplayParms::GetPaletteName(std::string& name, int index)
{
    // The order has to match the indices in Stage. Index 12, the black palette, has no name and is
    // refused below.
    static const char* const kNames[kNamedPalettes] = {"Gray", "Brown", "Bronze", "Gold", "Mixed", "HSV",
                                                      "Hot",  "Pink",  "Cool",   "Bone", "Jet",   "Copper"};
    if (index < 0 || index >= kNamedPalettes)
        return false;
    name = kNames[index];
    return true;
}
