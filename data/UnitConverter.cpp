/*
 * Converts values between units of one quantity by multiplying into its base unit and out again,
 * with factors from a fixed table. A converter stores list positions, not unit ids, so the
 * quantity has to be set before the units are looked up in it. Positions are kept unchecked; the
 * unit getters and both conversions bring them into range as they read the table.
 */
#include "data/UnitConverter.h"

namespace {

constexpr int kQuantities = 5;
constexpr int kMaxUnits = 5;

// The three arrays run in parallel: position i holds one unit's id and both its factors. Entries
// past count are zero, which would read as unit 0 with factor 0, so every search or lookup has to
// stop at count.
struct QuantityTable {
    int count;
    int units[kMaxUnits];
    double toBase[kMaxUnits];
    double fromBase[kMaxUnits];
};

// The two factors of a unit are kept as given, not derived from each other.
constexpr QuantityTable kTables[kQuantities] = {
    {3, {0, 1, 2}, {1.0, 0.3048, 0.9144}, {1.0, 3.2808, 1.0936}},
    {4, {0, 4, 5, 6}, {1.0, 1000.0, 1609.344, 1852.0}, {1.0, 0.001, 0.0006213712, 0.00053996}},
    {2, {0, 1}, {1.0, 0.3048}, {1.0, 3.2808}},
    {5, {7, 8, 9, 10, 11}, {1.0, 0.3048, 0.514444, 0.2777778, 0.44704}, {1.0, 3.2808, 1.94385, 3.6, 2.23694}},
    {1, {12}, {1.0}, {1.0}},
};

struct UnitName {
    const char* name;
    const char* abbreviation;
};

// The position is the unit id, so the order follows the UNIT_ constants and a new name goes at the
// end.
constexpr UnitName kNames[] = {
    {"meters", "m"},
    {"feet", "ft"},
    {"yards", "yd"},
    {"fathoms", "fth"},
    {"kilometers", "km"},
    {"miles", "mi"},
    {"nautical miles", "nm"},
    {"meters per second", "m/s"},
    {"feet per second", "f/s"},
    {"knots", "kt"},
    {"kilometers per hour", "kmph"},
    {"miles per hour", "mph"},
    {"gammas", "G"},
};

bool ValidQuantity(int q)
{
    return q >= 0 && q < kQuantities;
}

// An index that came from outside (a stored unit not in the list) reads as the first
// unit rather than past the table.
int SafeIndex(const QuantityTable& t, int index)
{
    return (index >= 0 && index < t.count) ? index : 0;
}

} // namespace

CUnitConverter::CUnitConverter() : m_quantity(0), m_sourceIndex(0), m_targetIndex(0) {}

CUnitConverter::CUnitConverter(int quantity, int sourceUnitId, int targetUnitId)
    : m_quantity(quantity), m_sourceIndex(0), m_targetIndex(0)
{
    SetSourceUnit(sourceUnitId);
    SetTargetUnit(targetUnitId);
}

void CUnitConverter::SetQuantity(int quantity)
{
    // The stored positions stay and now point into the new list: position 2 is yards for length
    // but miles for distance. Set both units again after this.
    m_quantity = quantity;
}

int CUnitConverter::SetSourceUnit(int unitId)
{
    m_sourceIndex = FindUnitIndex(m_quantity, unitId);
    return m_sourceIndex;
}

void CUnitConverter::SetTargetUnit(int unitId)
{
    m_targetIndex = FindUnitIndex(m_quantity, unitId);
}

void CUnitConverter::SetSourceIndex(int index)
{
    m_sourceIndex = index;
}

int CUnitConverter::GetSourceUnit() const
{
    const QuantityTable& t = kTables[ValidQuantity(m_quantity) ? m_quantity : 0];
    return t.units[SafeIndex(t, m_sourceIndex)];
}

int CUnitConverter::GetTargetUnit() const
{
    const QuantityTable& t = kTables[ValidQuantity(m_quantity) ? m_quantity : 0];
    return t.units[SafeIndex(t, m_targetIndex)];
}

int CUnitConverter::GetUnitCount() const
{
    return GetUnitCount(m_quantity);
}

std::string CUnitConverter::GetTargetUnitName(bool abbreviated) const
{
    if (!ValidQuantity(m_quantity))
        return "??";
    return GetUnitName(GetTargetUnit(), abbreviated);
}

double CUnitConverter::Convert(double value) const
{
    if (!ValidQuantity(m_quantity))
        return 0.0;
    const QuantityTable& t = kTables[m_quantity];
    // 10 knots to kilometers per hour: 10 * 0.514444 * 3.6 = 18.519984.
    return value * t.toBase[SafeIndex(t, m_sourceIndex)] * t.fromBase[SafeIndex(t, m_targetIndex)];
}

double CUnitConverter::ConvertBack(double value) const
{
    if (!ValidQuantity(m_quantity))
        return 0.0;
    const QuantityTable& t = kTables[m_quantity];
    // Divides by the very factors Convert multiplies with, so a round trip closes up to rounding.
    // The opposite factors would not do: for feet, 0.3048 * 3.2808 is 0.99998784, not 1.
    return value / t.fromBase[SafeIndex(t, m_targetIndex)] / t.toBase[SafeIndex(t, m_sourceIndex)];
}

std::string CUnitConverter::GetUnitName(int unitId, bool abbreviated)
{
    if (unitId < 0 || unitId >= static_cast<int>(sizeof kNames / sizeof kNames[0]))
        return abbreviated ? "??" : "unknown";
    return abbreviated ? kNames[unitId].abbreviation : kNames[unitId].name;
}

int CUnitConverter::FindUnitIndex(int quantity, int unitId)
{
    if (!ValidQuantity(quantity))
        return -1;
    const QuantityTable& t = kTables[quantity];
    for (int i = 0; i < t.count; ++i)
        if (t.units[i] == unitId)
            return i;
    return t.count;
}

int CUnitConverter::GetUnitCount(int quantity)
{
    return ValidQuantity(quantity) ? kTables[quantity].count : 0;
}

bool CUnitConverter::IsUnitOfQuantity(int quantity, int unitId)
{
    int i = FindUnitIndex(quantity, unitId);
    // Fathoms in the length list give position 3 with a count of 3 and fail the second test; the
    // -1 of an unknown quantity fails the first.
    return i >= 0 && i < GetUnitCount(quantity);
}
