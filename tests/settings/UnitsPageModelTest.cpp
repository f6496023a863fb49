/*
 * Checks the units page logic without opening a window: the entries each box offers, the entry
 * that is selected for a CUnitSettings, and the effect of choosing another. The model is used only
 * through static calls that take the box and, where needed, the group, so the tests share no
 * state. An entry's data number is the link between the parts: GetEntries hands it out,
 * GetSelectedData returns it and ApplyChoice accepts it.
 */
#include "settings/UnitSettings.h"
#include "settings/UnitsPageModel.h"

#include <gtest/gtest.h>

namespace {

using M = CUnitsPageModel;

// Keeps only the texts, in list order, so one comparison covers wording, count and order.
std::vector<std::string> Texts(M::Box box)
{
    std::vector<std::string> t;
    for (const auto& e : M::GetEntries(box))
        t.push_back(e.text);
    return t;
}

TEST(UnitsPageModel, EntriesOfEachList)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Texts(M::LENGTH), (V{"meters", "feet", "yards"}));
    EXPECT_EQ(Texts(M::DISTANCE), (V{"meters", "kilometers", "miles", "nautical miles"}));
    EXPECT_EQ(Texts(M::DEPTH), (V{"meters", "feet"}));
    EXPECT_EQ(Texts(M::SPEED),
              (V{"meters per second", "feet per second", "knots", "kilometers per hour", "miles per hour"}));
    EXPECT_EQ(Texts(M::LOCATION_TYPE), (V{"Lat/Long Decimal Degrees", "Lat/Long Decimal Minutes",
                                          "Lat/Long Decimal Seconds", "UTM"}));
    EXPECT_EQ(Texts(M::LOCATION_DIGITS), (V{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
    // Item data is the position in the quantity's list, whatever order the list shows.
    for (int b = 0; b < M::BOX_COUNT; ++b) {
        const auto entries = M::GetEntries(static_cast<M::Box>(b));
        for (std::size_t i = 0; i < entries.size(); ++i)
            EXPECT_EQ(entries[i].data, static_cast<int>(i));
        // Relies on the enum placing the four unit boxes before LOCATION_TYPE. In a list sorted by
        // name, feet would show ahead of meters yet still carry data 1, so a shown row can't stand
        // in for the data.
        EXPECT_EQ(M::GetBox(static_cast<M::Box>(b)).sorted, b < M::LOCATION_TYPE);
    }
}

// The defaults show feet, miles, feet, knots, decimal minutes and 4 digits.
TEST(UnitsPageModel, SelectionShowsTheGroup)
{
    CUnitSettings defaults;
    // Indexed by box value, so it follows the enum order. The second number, 2, is miles in the
    // distance list of meters, kilometers, miles, nautical miles.
    const int expected[M::BOX_COUNT] = {1, 2, 1, 2, 1, 4};
    for (int b = 0; b < M::BOX_COUNT; ++b)
        EXPECT_EQ(M::GetSelectedData(static_cast<M::Box>(b), defaults), expected[b]) << b;
}

TEST(UnitsPageModel, ChoicesChangeOnlyTheirValue)
{
    struct Case {
        M::Box box;
        int data;
        bool taken;
        // The getter to check, so one loop can serve boxes whose values live behind different
        // methods.
        int (CUnitSettings::*get)() const;
        int value;  // after the choice
    };
    // Each accepted choice differs from the default, such as yards against feet, so an ApplyChoice
    // that did nothing would fail. Refused rows expect the default; distance 4 and digits 9 are
    // one past the last entry.
    const Case cases[] = {
        {M::LENGTH, 2, true, &CUnitSettings::GetLengthDisplayUnit, UNIT_YARDS},
        {M::DISTANCE, 3, true, &CUnitSettings::GetDistanceDisplayUnit, UNIT_NAUTICAL_MILES},
        {M::DEPTH, 0, true, &CUnitSettings::GetDepthDisplayUnit, UNIT_METERS},
        {M::SPEED, 4, true, &CUnitSettings::GetSpeedDisplayUnit, UNIT_MILES_PER_HOUR},
        {M::LOCATION_TYPE, 3, true, &CUnitSettings::GetLocationType, LOCATION_UTM},
        {M::LOCATION_DIGITS, 8, true, &CUnitSettings::GetLocationDigits, 8},
        // Refused: data that is no entry of the box leaves the group as it was.
        {M::DISTANCE, 4, false, &CUnitSettings::GetDistanceDisplayUnit, UNIT_MILES},
        {M::DEPTH, -1, false, &CUnitSettings::GetDepthDisplayUnit, UNIT_FEET},
        {M::LOCATION_DIGITS, 9, false, &CUnitSettings::GetLocationDigits, 4},
        {M::LOCATION_TYPE, 4, false, &CUnitSettings::GetLocationType, LOCATION_DEGREES_MINUTES},
    };
    for (const Case& c : cases) {
        // A fresh group for each case keeps one choice from affecting the next.
        CUnitSettings s;
        const CUnitSettings before = s;
        EXPECT_EQ(M::ApplyChoice(c.box, c.data, &s), c.taken) << c.box << " " << c.data;
        EXPECT_EQ((s.*c.get)(), c.value) << c.box << " " << c.data;
        // Every other value stays.
        for (int b = 0; b < M::BOX_COUNT; ++b) {
            if (b != c.box) {
                EXPECT_EQ(M::GetSelectedData(static_cast<M::Box>(b), s),
                          M::GetSelectedData(static_cast<M::Box>(b), before));
            }
        }
    }
    // Data 0 is a valid length entry, so the missing group is the only reason to refuse.
    EXPECT_FALSE(M::ApplyChoice(M::LENGTH, 0, nullptr));
}

} // namespace
