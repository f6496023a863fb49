/*
 * Supplies the fixed tables, list entries and entry checks that the data output page builds on.
 * The page makes its boxes and port list from the two tables, turns typed text into a number with
 * ParsePort, passes address text and port to Check and shows the RefusalText of a refusal. Nothing
 * here keeps state between calls.
 */
#include "settings/DataOutputPageModel.h"

#include "platform/Format.h"
#include "recording/DataOutput.h"

#include <cctype>
#include <cstdlib>

namespace {

// The position in this table ties a box to its flag: the page indexes its own box array by it when
// building, showing and reading. The size 7 is repeated in both headers and must change with the
// table.
const std::array<CDataOutputPageModel::TFlag, 7> kFlags = {{
    {IDC_DATA_OUTPUT_SONAR, "Include Sonar Data", &CDataOutputSettings::IncludeSonarData},
    {IDC_DATA_OUTPUT_NAV, "Include Nav Data", &CDataOutputSettings::IncludeNavData},
    {IDC_DATA_OUTPUT_FATHO, "Include Fatho Data", &CDataOutputSettings::IncludeFathoData},
    {IDC_DATA_OUTPUT_NMEA, "Include NMEA Data", &CDataOutputSettings::IncludeNMEAData},
    {IDC_DATA_OUTPUT_ORIENTATION, "Include Orientation Data", &CDataOutputSettings::IncludeOrientationData},
    {IDC_DATA_OUTPUT_MAG, "Include Mag Data", &CDataOutputSettings::IncludeMagData},
    {IDC_DATA_OUTPUT_CUSTOM, "Include Custom Data", &CDataOutputSettings::IncludeCustomData},
}};

const std::array<CDataOutputPageModel::TPort, 3> kPorts = {{
    {"1409 - TEV/WYN", 1409},
    {"1410 - Alternate TEV/WYN", 1410},
    {"6500 - KVPC", 6500},
}};

} // namespace

const std::array<CDataOutputPageModel::TFlag, 7>& CDataOutputPageModel::GetFlags()
{
    return kFlags;
}

const std::array<CDataOutputPageModel::TPort, 3>& CDataOutputPageModel::GetPorts()
{
    return kPorts;
}

std::string CDataOutputPageModel::AdapterEntry(std::uint32_t broadcast, int adapter)
{
    return platform::Format("%s - Adapter #%d", FormatDottedAddress(broadcast).c_str(), adapter);
}

std::string CDataOutputPageModel::LocalBroadcastEntry()
{
    return std::string(kLocalBroadcast) + " - Local Broadcast";
}

int CDataOutputPageModel::ParsePort(const std::string& text)
{
    std::size_t start = 0, end = text.size();
    // isspace needs the cast, as its behaviour is undefined for a negative char value.
    while (start < end && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    const std::string trimmed = text.substr(start, end - start);
    const long long value = std::strtoll(trimmed.c_str(), nullptr, 10);
    // The limits are applied before the narrowing to int: 4294968705 would otherwise wrap to the
    // usable port 1409, but becomes 65536 here.
    return value > 65535 ? 65536 : (value < -1 ? -1 : static_cast<int>(value));
}

CDataOutputPageModel::Refusal CDataOutputPageModel::Check(const std::string& addressText, int port)
{
    if (!IsCompleteDottedAddress(addressText))
        return ADDRESS_REFUSED;
    if (!IsValidDataOutputPort(port))
        return PORT_REFUSED;
    return ACCEPTED;
}

const char* CDataOutputPageModel::RefusalText(Refusal refusal)
{
    switch (refusal) {
    case ADDRESS_REFUSED: return kAddressRefused;
    case PORT_REFUSED: return kPortRefused;
    case ACCEPTED: break;
    }
    // Reached for ACCEPTED, so the caller gets an empty text rather than null.
    return "";
}

CDataOutputSettings CDataOutputPageModel::Defaults(bool enable)
{
    CDataOutputSettings defaults;
    defaults.Enable = enable;
    return defaults;
}
