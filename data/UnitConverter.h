#pragma once
// One quantity converted from its data unit to the operator's display unit and back,
// through the quantity's base unit (metre, or metre per second for speeds).
#include <string>

// Quantities.
constexpr int UNIT_QUANTITY_LENGTH = 0;
constexpr int UNIT_QUANTITY_DISTANCE = 1;
constexpr int UNIT_QUANTITY_DEPTH = 2;
constexpr int UNIT_QUANTITY_SPEED = 3;
constexpr int UNIT_QUANTITY_MAGNETOMETER = 4;

// Unit ids.
constexpr int UNIT_METERS = 0;
constexpr int UNIT_FEET = 1;
constexpr int UNIT_YARDS = 2;
constexpr int UNIT_FATHOMS = 3;
constexpr int UNIT_KILOMETERS = 4;
constexpr int UNIT_MILES = 5;
constexpr int UNIT_NAUTICAL_MILES = 6;
constexpr int UNIT_METERS_PER_SECOND = 7;
constexpr int UNIT_FEET_PER_SECOND = 8;
constexpr int UNIT_KNOTS = 9;
constexpr int UNIT_KILOMETERS_PER_HOUR = 10;
constexpr int UNIT_MILES_PER_HOUR = 11;
constexpr int UNIT_GAMMAS = 12;

class CUnitConverter {
public:
    CUnitConverter();
    CUnitConverter(int quantity, int sourceUnitId, int targetUnitId);

    void SetQuantity(int quantity);
    int GetQuantity() const { return m_quantity; }
    // The index becomes the unit's position in the quantity's list (the list length when
    // the unit is not in it); the source form answers that index.
    int SetSourceUnit(int unitId);
    void SetTargetUnit(int unitId);
    void SetSourceIndex(int index);
    int GetSourceIndex() const { return m_sourceIndex; }
    int GetTargetIndex() const { return m_targetIndex; }

    int GetSourceUnit() const;
    int GetTargetUnit() const;
    int GetUnitCount() const;
    std::string GetTargetUnitName(bool abbreviated) const;

    double Convert(double value) const;      // data unit -> display unit
    double ConvertBack(double value) const;  // display unit -> data unit

    static std::string GetUnitName(int unitId, bool abbreviated);
    // The first position of the unit in the quantity's list, the list length when it is
    // absent, -1 for an unknown quantity.
    static int FindUnitIndex(int quantity, int unitId);
    static int GetUnitCount(int quantity);
    static bool IsUnitOfQuantity(int quantity, int unitId);

private:
    int m_quantity;
    int m_sourceIndex;
    int m_targetIndex;
};
