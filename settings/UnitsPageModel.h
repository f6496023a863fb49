#pragma once
// What the units page offers and how a choice becomes unit settings, without a widget: the
// entries of its six lists, the entry that shows a group's value, and the checked change of
// a group by a chosen entry. The page only shows these and passes the operator's choice.
#include "platform/Types.h"

#include <array>
#include <string>
#include <vector>

class CUnitSettings;

class CUnitsPageModel {
public:
    enum Box { LENGTH, DISTANCE, DEPTH, SPEED, LOCATION_TYPE, LOCATION_DIGITS, BOX_COUNT };

    struct TEntry {
        std::string text;
        int data;  // a unit's position in its quantity's list, the type or the digit count
    };
    struct TBox {
        UINT controlId;
        UINT labelId;
        const char* label;
        bool sorted;  // the four unit lists show their entries alphabetically
    };

    static const TBox& GetBox(Box box);
    // In insertion order.
    static std::vector<TEntry> GetEntries(Box box);
    // The data of the entry that shows the group's value; -1 when none does (a display unit
    // outside its quantity's list).
    static int GetSelectedData(Box box, const CUnitSettings& settings);
    // Sets the value the entry stands for; false, leaving the group as it was, for data that
    // is not one of the box's entries.
    static bool ApplyChoice(Box box, int data, CUnitSettings* settings);
};
