/*
 * Pins down the numbers, names and fallbacks of the unit converter. A converter holds a quantity
 * plus a source and a target position in that quantity's unit list, and both conversions and names
 * are looked up through those positions. The tests therefore cover exact factors first, then what
 * is read when the quantity or a position does not exist.
 */
#include "data/UnitConverter.h"

#include <gtest/gtest.h>

namespace {

TEST(UnitConverter, ConversionsOfTheTable)
{
    struct Case {
        int quantity, source, target;
        double in, out;
    };
    // Expected values follow the table's rounded factors, not exact ratios. A yard is 0.9144 m and
    // a metre 3.2808 ft, so one yard gives 2.99996352 ft; expecting 3 would miss the 1e-9
    // tolerance.
    const Case cases[] = {
        {UNIT_QUANTITY_DEPTH, UNIT_METERS, UNIT_FEET, 10.0, 32.808},
        {UNIT_QUANTITY_SPEED, UNIT_METERS_PER_SECOND, UNIT_KNOTS, 1.0, 1.94385},
        {UNIT_QUANTITY_SPEED, UNIT_KNOTS, UNIT_METERS_PER_SECOND, 1.0, 0.514444},
        {UNIT_QUANTITY_SPEED, UNIT_METERS_PER_SECOND, UNIT_KILOMETERS_PER_HOUR, 10.0, 36.0},
        {UNIT_QUANTITY_DISTANCE, UNIT_KILOMETERS, UNIT_MILES, 1.0, 0.6213712},
        {UNIT_QUANTITY_DISTANCE, UNIT_NAUTICAL_MILES, UNIT_METERS, 1.0, 1852.0},
        {UNIT_QUANTITY_LENGTH, UNIT_YARDS, UNIT_FEET, 1.0, 0.9144 * 3.2808},
        {UNIT_QUANTITY_MAGNETOMETER, UNIT_GAMMAS, UNIT_GAMMAS, 48123.5, 48123.5},
    };
    for (const Case& c : cases) {
        CUnitConverter conv(c.quantity, c.source, c.target);
        EXPECT_NEAR(conv.Convert(c.in), c.out, 1e-9) << c.quantity << " " << c.source << "->" << c.target;
        // ConvertBack must invert the same factor Convert used. Going back from knots with the
        // table's own 0.514444 would give 1.94385 * 0.514444, about 1.000002, and fail here.
        EXPECT_NEAR(conv.ConvertBack(conv.Convert(c.in)), c.in, 1e-9 * c.in);
    }
    CUnitConverter kmToMiles(UNIT_QUANTITY_DISTANCE, UNIT_KILOMETERS, UNIT_MILES);
    EXPECT_NEAR(kmToMiles.ConvertBack(0.6213712), 1.0, 1e-12);
    CUnitConverter mToFt(UNIT_QUANTITY_DEPTH, UNIT_METERS, UNIT_FEET);
    EXPECT_NEAR(mToFt.ConvertBack(32.808), 10.0, 1e-12);
    // The factors are the table's own, not reciprocals of each other.
    EXPECT_NE(mToFt.Convert(1.0), 1.0 / 0.3048);
}

TEST(UnitConverter, DefaultAndUnknownQuantity)
{
    CUnitConverter def;
    EXPECT_EQ(def.GetQuantity(), 0);
    EXPECT_EQ(def.GetSourceUnit(), UNIT_METERS);
    EXPECT_EQ(def.GetTargetUnit(), UNIT_METERS);
    EXPECT_DOUBLE_EQ(def.Convert(3.5), 3.5);

    CUnitConverter odd;
    odd.SetQuantity(7);
    // An unknown quantity yields 0 both ways instead of passing the value through, unlike a unit
    // missing from a known list, which acts as that list's first unit.
    EXPECT_EQ(odd.Convert(5.0), 0.0);
    EXPECT_EQ(odd.ConvertBack(5.0), 0.0);
    EXPECT_EQ(odd.GetTargetUnitName(false), "??");
    EXPECT_EQ(odd.GetSourceUnit(), UNIT_METERS);  // reads the Length list
    EXPECT_EQ(CUnitConverter::FindUnitIndex(7, 0), -1);
}

TEST(UnitConverter, NamesAndCounts)
{
    // GetUnitName takes a unit id, not a position in a quantity's list; the flag picks the
    // abbreviation.
    EXPECT_EQ(CUnitConverter::GetUnitName(3, false), "fathoms");
    EXPECT_EQ(CUnitConverter::GetUnitName(3, true), "fth");
    EXPECT_EQ(CUnitConverter::GetUnitName(99, false), "unknown");
    EXPECT_EQ(CUnitConverter::GetUnitName(99, true), "??");
    EXPECT_EQ(CUnitConverter::GetUnitName(-1, true), "??");
    EXPECT_EQ(CUnitConverter::GetUnitName(10, true), "kmph");
    const int counts[] = {3, 4, 2, 5, 1};
    for (int q = 0; q < 5; ++q) {
        CUnitConverter c;
        c.SetQuantity(q);
        EXPECT_EQ(c.GetUnitCount(), counts[q]);
    }
    CUnitConverter speed(UNIT_QUANTITY_SPEED, UNIT_METERS_PER_SECOND, UNIT_METERS_PER_SECOND);
    speed.SetTargetUnit(UNIT_KNOTS);
    EXPECT_EQ(speed.GetTargetIndex(), 2);
    EXPECT_EQ(speed.GetTargetUnitName(false), "knots");
    EXPECT_EQ(speed.GetTargetUnitName(true), "kt");
    // SetSourceUnit returns the position found: 4 is the last of the five speed units.
    EXPECT_EQ(speed.SetSourceUnit(UNIT_MILES_PER_HOUR), 4);
    EXPECT_EQ(speed.GetSourceUnit(), UNIT_MILES_PER_HOUR);
}

// A unit that is not in the quantity's list (a stored id from outside) has no position:
// the converter then reads the list's first unit instead of past the table.
TEST(UnitConverter, UnitOutsideItsListFallsBackToFirst)
{
    CUnitConverter depth(UNIT_QUANTITY_DEPTH, UNIT_METERS, UNIT_FEET);
    depth.SetTargetUnit(UNIT_KNOTS);
    EXPECT_EQ(depth.GetTargetIndex(), 2);  // the list length
    EXPECT_EQ(depth.GetTargetUnit(), UNIT_METERS);
    EXPECT_DOUBLE_EQ(depth.Convert(4.0), 4.0);
    EXPECT_DOUBLE_EQ(depth.ConvertBack(4.0), 4.0);
    EXPECT_EQ(depth.GetTargetUnitName(true), "m");

    CUnitConverter mag(UNIT_QUANTITY_MAGNETOMETER, UNIT_GAMMAS, UNIT_GAMMAS);
    // One position below zero, one just past the single-entry list and one far beyond it; each
    // must read entry 0.
    for (int index : {-5, 1, 1000000}) {
        mag.SetSourceIndex(index);
        EXPECT_DOUBLE_EQ(mag.Convert(2.0), 2.0) << index;
        EXPECT_EQ(mag.GetSourceUnit(), UNIT_GAMMAS);
    }
    EXPECT_FALSE(CUnitConverter::IsUnitOfQuantity(UNIT_QUANTITY_DISTANCE, UNIT_FEET));
    EXPECT_TRUE(CUnitConverter::IsUnitOfQuantity(UNIT_QUANTITY_DISTANCE, UNIT_NAUTICAL_MILES));
    EXPECT_FALSE(CUnitConverter::IsUnitOfQuantity(9, UNIT_METERS));
}

} // namespace
