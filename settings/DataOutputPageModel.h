#pragma once
// What the data output page offers and how the operator's entries become the data output
// group, without a widget: the seven packet groups with their boxes, the usual ports, the
// reading of the typed port and the checks an apply makes before anything is sent.
#include "platform/Types.h"
#include "settings/DataOutputSettings.h"

#include <array>
#include <cstdint>
#include <string>

constexpr UINT IDC_DATA_OUTPUT_ENABLE = 14531;
constexpr UINT IDC_DATA_OUTPUT_ADDRESS = 1769;
constexpr UINT IDC_DATA_OUTPUT_ADDRESS_CHOICES = 1439;
constexpr UINT IDC_DATA_OUTPUT_PORT = 1770;
constexpr UINT IDC_DATA_OUTPUT_PORT_CHOICES = 1440;
constexpr UINT IDC_DATA_OUTPUT_SONAR = 1776;
constexpr UINT IDC_DATA_OUTPUT_NAV = 1771;
constexpr UINT IDC_DATA_OUTPUT_FATHO = 1772;
constexpr UINT IDC_DATA_OUTPUT_NMEA = 1773;
constexpr UINT IDC_DATA_OUTPUT_ORIENTATION = 1774;
constexpr UINT IDC_DATA_OUTPUT_MAG = 1778;
constexpr UINT IDC_DATA_OUTPUT_CUSTOM = 1775;
constexpr UINT IDC_DATA_OUTPUT_DEFAULTS = 1303;

class CDataOutputPageModel {
public:
    static constexpr const char* kPortRefused = "Please enter a destination port from 1 to 65535.";
    static constexpr const char* kAddressRefused =
        "Please enter a destination address of four numbers from 0 to 255, such as 192.168.1.255.";
    static constexpr const char* kLocalBroadcast = "127.255.255.255";

    struct TFlag {
        UINT controlId;
        const char* label;
        bool CDataOutputSettings::*member;
    };
    struct TPort {
        const char* text;
        int port;
    };
    static const std::array<TFlag, 7>& GetFlags();
    static const std::array<TPort, 3>& GetPorts();

    // The entry of an adapter's broadcast address in the address list.
    static std::string AdapterEntry(std::uint32_t broadcast, int adapter);
    static std::string LocalBroadcastEntry();

    // The typed port: leading digits as a number, 0 without any; a number too long for the
    // range reads as 65536, one below -1 as -1, so that the check refuses it.
    static int ParsePort(const std::string& text);

    enum Refusal { ACCEPTED, ADDRESS_REFUSED, PORT_REFUSED };
    // The check of an apply: a partial address would be sent with zeros for its missing
    // numbers; a port outside 1..65535 cannot be used. The address is checked first.
    static Refusal Check(const std::string& addressText, int port);
    static const char* RefusalText(Refusal refusal);

    // What "Set Defaults" shows: the group's defaults, with the enable box as it is.
    static CDataOutputSettings Defaults(bool enable);
};
