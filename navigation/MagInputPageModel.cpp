/*
 * Maps between the magnetometer group and the entries of two fixed lists, where a type is stored
 * as its position and a baud rate as its number.
 */
#include "navigation/MagInputPageModel.h"

#include "settings/MagnetometerSettings.h"

#include <cstdlib>
#include <string_view>

namespace {

// The position is the MagType value, so "866" is type 3; reordering would change the meaning of
// stored settings.
const std::array<const char*, 6> kTypes = {"None", "Proton 4", "SeaSPY", "866", "880", "ASCII"};
const std::array<const char*, 11> kBauds = {"300",   "1200",  "2400",  "4800",  "9600", "14400",
                                            "19200", "28800", "38400", "57600", "115200"};

} // namespace

const std::array<const char*, 6>& CMagInputPageModel::GetTypes()
{
    return kTypes;
}

const std::array<const char*, 11>& CMagInputPageModel::GetBauds()
{
    return kBauds;
}

int CMagInputPageModel::TypeEntryOf(const CMagnetometerSettings& settings)
{
    // Type 5 shows "ASCII", while -1 or 6 shows entry 0.
    return settings.MagType >= 0 && settings.MagType < static_cast<int>(kTypes.size()) ? settings.MagType : 0;
}

int CMagInputPageModel::BaudEntryOf(const CMagnetometerSettings& settings)
{
    // Compared as text: 9600 becomes "9600" and gives entry 4, while 0 matches nothing and gives
    // entry 0.
    const std::string wanted = std::to_string(settings.Baud);
    for (std::size_t i = 0; i < kBauds.size(); ++i)
        if (std::string_view(kBauds[i]).starts_with(wanted))
            return static_cast<int>(i);
    return 0;
}

void CMagInputPageModel::Apply(int typeEntry, const std::string& baudText, const std::string& portName,
                               CMagnetometerSettings* settings)
{
    // An empty text reads as 0.
    settings->Baud = std::atoi(baudText.c_str());
    settings->PortName = portName;
    settings->MagType = typeEntry;
}
