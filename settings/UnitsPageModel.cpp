/*
 * Turns unit and location settings into list entries and turns a chosen entry back into a setting.
 * An entry's data is a position in its list, whereas the settings hold display units, so the unit
 * boxes translate between the two through CUnitConverter. GetEntries builds a list,
 * GetSelectedData finds the position to highlight, and ApplyChoice checks a position against the
 * same list before it writes. The two location boxes skip the translation because their data is
 * the stored value itself. No state is kept between calls.
 */
#include "settings/UnitsPageModel.h"

#include "data/UnitConverter.h"
#include "platform/Format.h"
#include "settings/UnitSettings.h"

namespace {

// Indexed directly by Box, so the rows must stay in the order of the enum.
constexpr CUnitsPageModel::TBox kBoxes[CUnitsPageModel::BOX_COUNT] = {
    {1193, 1398, "Small Ranges:", true},
    {1194, 1399, "Long Ranges:", true},
    {1195, 1400, "Depth:", true},
    {1196, 1401, "Velocity:", true},
    {1396, 1402, "Location Type:", false},
    {1397, 1403, "Location Significant Digits:", false},
};

// The index of a text is the location type that gets stored, so reordering the texts would change
// the meaning of saved settings.
constexpr const char* kLocationTypes[] = {"Lat/Long Decimal Degrees", "Lat/Long Decimal Minutes",
                                          "Lat/Long Decimal Seconds", "UTM"};
// Inclusive: the list runs from 0 to 8 and so has nine entries.
constexpr int kMaxDigits = 8;

// The quantity a unit box edits, -1 for the location boxes.
int QuantityOf(CUnitsPageModel::Box box)
{
    switch (box) {
    case CUnitsPageModel::LENGTH: return UNIT_QUANTITY_LENGTH;
    case CUnitsPageModel::DISTANCE: return UNIT_QUANTITY_DISTANCE;
    case CUnitsPageModel::DEPTH: return UNIT_QUANTITY_DEPTH;
    case CUnitsPageModel::SPEED: return UNIT_QUANTITY_SPEED;
    default: return -1;
    }
}

// Translates a list position into the converter's unit by selecting it as the source of a
// temporary converter and reading the unit back.
int UnitAt(int quantity, int position)
{
    CUnitConverter converter(quantity, 0, 0);
    converter.SetSourceIndex(position);
    return converter.GetSourceUnit();
}

int DisplayUnit(CUnitsPageModel::Box box, const CUnitSettings& s)
{
    switch (box) {
    case CUnitsPageModel::LENGTH: return s.GetLengthDisplayUnit();
    case CUnitsPageModel::DISTANCE: return s.GetDistanceDisplayUnit();
    case CUnitsPageModel::DEPTH: return s.GetDepthDisplayUnit();
    // Stands for SPEED; GetSelectedData answers the location boxes before it gets here.
    default: return s.GetSpeedDisplayUnit();
    }
}

} // namespace

const CUnitsPageModel::TBox& CUnitsPageModel::GetBox(Box box)
{
    return kBoxes[box];
}

std::vector<CUnitsPageModel::TEntry> CUnitsPageModel::GetEntries(Box box)
{
    std::vector<TEntry> entries;
    if (box == LOCATION_TYPE) {
        for (int i = 0; i < static_cast<int>(std::size(kLocationTypes)); ++i)
            entries.push_back({kLocationTypes[i], i});
    } else if (box == LOCATION_DIGITS) {
        for (int i = 0; i <= kMaxDigits; ++i)
            entries.push_back({platform::Format("%d", i), i});
    } else {
        const int quantity = QuantityOf(box);
        // The position is stored as data, so a list that is shown sorted still hands back the
        // right unit.
        for (int i = 0; i < CUnitConverter::GetUnitCount(quantity); ++i)
            entries.push_back({CUnitConverter::GetUnitName(UnitAt(quantity, i), false), i});
    }
    return entries;
}

int CUnitsPageModel::GetSelectedData(Box box, const CUnitSettings& settings)
{
    if (box == LOCATION_TYPE)
        return settings.GetLocationType();
    if (box == LOCATION_DIGITS)
        return settings.GetLocationDigits();
    // Searches for the position whose unit equals the stored one, the reverse of the UnitAt call
    // in ApplyChoice.
    const int quantity = QuantityOf(box);
    const int unit = DisplayUnit(box, settings);
    for (int i = 0; i < CUnitConverter::GetUnitCount(quantity); ++i)
        if (UnitAt(quantity, i) == unit)
            return i;
    return -1;
}

bool CUnitsPageModel::ApplyChoice(Box box, int data, CUnitSettings* settings)
{
    // The box is checked first because GetEntries has no entries of its own for a value outside
    // the enum.
    if (!settings || box < 0 || box >= BOX_COUNT)
        return false;
    const std::vector<TEntry> entries = GetEntries(box);
    // For LOCATION_DIGITS the nine entries accept 0 to 8, so a 9 is refused and the settings stay
    // untouched.
    if (data < 0 || data >= static_cast<int>(entries.size()))
        return false;
    // Relies on the four unit boxes standing before LOCATION_TYPE in the enum. The location boxes
    // have no quantity, so they get a 0 that their cases don't use.
    const int unit = box < LOCATION_TYPE ? UnitAt(QuantityOf(box), data) : 0;
    switch (box) {
    case LENGTH: settings->SetLengthDisplayUnit(unit); break;
    case DISTANCE: settings->SetDistanceDisplayUnit(unit); break;
    case DEPTH: settings->SetDepthDisplayUnit(unit); break;
    case SPEED: settings->SetSpeedDisplayUnit(unit); break;
    case LOCATION_TYPE: settings->SetLocationType(data); break;
    case LOCATION_DIGITS: settings->SetLocationDigits(data); break;
    default: return false;
    }
    return true;
}
