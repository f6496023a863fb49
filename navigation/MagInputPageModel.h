#pragma once
// What the magnetometer input page offers and how the operator's choice becomes the
// magnetometer group, without a widget: the types and baud rates it lists, the entries that
// show a group, and the group an apply sends.
#include <array>
#include <string>

class CMagnetometerSettings;

class CMagInputPageModel {
public:
    static const std::array<const char*, 6>& GetTypes();
    static const std::array<const char*, 11>& GetBauds();

    // The type entry that shows the group's type: the type itself, "None" for one outside
    // the list.
    static int TypeEntryOf(const CMagnetometerSettings& settings);
    // The first baud entry that starts with the group's rate; the first entry when none does.
    static int BaudEntryOf(const CMagnetometerSettings& settings);
    // Any type but "None" reads a port: the port, baud and test controls are in use.
    static bool UsesPort(int typeEntry) { return typeEntry != 0; }

    // The choice written into the group: the type entry, the baud entry's text read as a
    // number, and the port's name ("" for "No Port").
    static void Apply(int typeEntry, const std::string& baudText, const std::string& portName,
                      CMagnetometerSettings* settings);
};
