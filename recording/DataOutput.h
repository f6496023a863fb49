#pragma once
// The data output: while a survey is recorded, the reader thread hands every packet it reads
// back to the link, which forwards those of the groups the operator included over UDP.
// Connecting, closing and sending take one lock, so the user-interface thread can reconnect
// while the reader sends.
#include "data/SDSDefs.h"
#include "io/SDS_UDP.h"
#include "platform/Types.h"
#include "settings/DataOutputSettings.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The first IPv4 address and mask of each network adapter (not the loopback interface) that
// has one other than 0.0.0.0, as dotted decimal texts, in the system's order.
struct NetworkAdapterAddress {
    std::string address;
    std::string mask;
};
std::vector<NetworkAdapterAddress> ListNetworkAdapters();
// Four decimal numbers separated by dots, the first in the highest byte; missing numbers count
// as 0 and each is masked to 8 bits.
std::uint32_t ParseDottedAddress(const std::string& text);
std::string FormatDottedAddress(std::uint32_t address);
// Exactly four decimal numbers from 0 to 255 separated by dots, nothing else.
bool IsCompleteDottedAddress(const std::string& text);
// (address AND mask) OR (NOT mask).
std::uint32_t BroadcastAddress(const std::string& address, const std::string& mask);
// A destination port the link can use.
inline bool IsValidDataOutputPort(int port) { return port >= 1 && port <= 65535; }

class CDataOutput {
public:
    CDataOutput();
    ~CDataOutput();
    CDataOutput(const CDataOutput&) = delete;
    CDataOutput& operator=(const CDataOutput&) = delete;

    // The program's link: the main frame connects it, the recording reader sends through it.
    static CDataOutput& Instance();

    // Takes a copy of the settings (false for none, and nothing else happens), closes the link
    // and opens it again; a failed open shows "Failed to connect Data Output. Error #%ul.".
    // True once the settings were taken. User-interface thread.
    bool Connect(const CDataOutputSettings* settings);
    // True without connecting while output is disabled; false, with the error kept, when the
    // link cannot be connected (a port outside 1..65535 included).
    bool Open();
    bool Close();
    DWORD GetError() const { return m_error.load(); }
    CDataOutputSettings GetSettings() const;

    // One packet, header then payload; true when its group is not included or it was sent.
    bool Send(const SDSHeader* header, const void* payload);

    // Whether the settings let a packet of this tag through (SYNC, COT1, MARK and every
    // unknown tag always pass).
    static bool IsIncluded(const CDataOutputSettings& settings, std::uint32_t tag);

private:
    bool OpenLocked();

    mutable std::mutex m_lock;
    CDataOutputSettings m_settings;
    CSDS_UDP m_link;
    bool m_connected = false;
    std::atomic<DWORD> m_error{0};
    std::vector<char> m_block;   // a packet whose payload does not follow its header
};
