/*
 * Turns dotted IPv4 texts into numbers and back, lists the machine's adapters, and forwards
 * packets to one configured destination. Connect copies the settings, drops the old link and opens
 * a new one through OpenLocked, which Open shares. Send then filters each packet by its tag
 * against those settings before it asks whether there is a link. Settings, link, connected flag
 * and the assembly buffer change only under m_lock, while the error code is atomic so that
 * GetError can read it without waiting.
 */
#include "recording/DataOutput.h"

#include "platform/Format.h"
#include "platform/MessageBox.h"

#include "platform/Trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

std::uint32_t ParseDottedAddress(const std::string& text)
{
    std::uint32_t result = 0;
    const char* p = text.c_str();
    for (int field = 0; field < 4; ++field) {
        char* end = nullptr;
        const unsigned long v = *p ? std::strtoul(p, &end, 10) : 0;
        // A number over 255 keeps its low byte, so 300 becomes 44; IsCompleteDottedAddress is the
        // strict check.
        result = (result << 8) | static_cast<std::uint32_t>(v & 0xFF);
        if (end && end != p)
            p = end;
        // Anything but a dot after a number ends the parse, leaving the later fields 0.
        if (*p == '.')
            ++p;
        else
            p = p + std::strlen(p);
    }
    return result;
}

bool IsCompleteDottedAddress(const std::string& text)
{
    int fields = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        // Taking up to four digits lets the test below reject a long field such as "0001", and
        // keeps the value at 9999 at most, so it cannot overflow.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        // The fourth number must end the text, so "1.2.3.4." fails here.
        if (++fields == 4)
            return i == text.size();
        if (i >= text.size() || text[i] != '.')
            return false;
        ++i;
    }
}

std::string FormatDottedAddress(std::uint32_t a)
{
    return platform::Format("%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

std::uint32_t BroadcastAddress(const std::string& address, const std::string& mask)
{
    const std::uint32_t m = ParseDottedAddress(mask);
    return (ParseDottedAddress(address) & m) | ~m;
}

std::vector<NetworkAdapterAddress> ListNetworkAdapters()
{
    std::vector<NetworkAdapterAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    std::vector<std::string> seen;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask)
            continue;
        // The loopback interface is no network adapter: it is offered as the local broadcast.
        if (i->ifa_flags & IFF_LOOPBACK)
            continue;
        // Only the first address of each adapter.
        const std::string name = i->ifa_name ? i->ifa_name : "";
        bool known = false;
        for (const auto& s : seen)
            known = known || s == name;
        if (known)
            continue;
        seen.push_back(name);
        // The system holds addresses in network byte order; the formatter expects the first number
        // in the highest byte.
        const auto address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
        const auto mask = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
        if (address == 0)
            continue;
        NetworkAdapterAddress a{FormatDottedAddress(address), FormatDottedAddress(mask)};
        TRACE("IP Address: %s\n", a.address.c_str());
        TRACE("IP Mask:    %s\n", a.mask.c_str());
        out.push_back(a);
    }
    freeifaddrs(list);
    return out;
}

CDataOutput::CDataOutput() = default;

CDataOutput::~CDataOutput()
{
    Close();
}

CDataOutput& CDataOutput::Instance()
{
    static CDataOutput output;
    return output;
}

bool CDataOutput::IsIncluded(const CDataOutputSettings& s, std::uint32_t tag)
{
    switch (tag) {
    case SDS_TAG_SNR:
    case SDS_TAG_SNR2:
    case SDS_TAG_ZELL: return s.IncludeSonarData;
    case SDS_TAG_NAV: return s.IncludeNavData;
    case SDS_TAG_FAT: return s.IncludeFathoData;
    case SDS_TAG_NMEA: return s.IncludeNMEAData;
    case SDS_TAG_ORNT: return s.IncludeOrientationData;
    case SDS_TAG_MAG: return s.IncludeMagData;
    case SDS_TAG_TEV:
    case SDS_TAG_WYR:
    case SDS_TAG_WYQ:
    case SDS_TAG_PT:
    case SDS_TAG_QOLT: return s.IncludeCustomData;
    default: return true;
    }
}

bool CDataOutput::Connect(const CDataOutputSettings* settings)
{
    bool opened;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_settings.CopyFrom(settings))
            return false;
        m_link.Close();
        // Cleared before opening, because OpenLocked sets it only on success: a disabled or failed
        // output then makes Send refuse included packets.
        m_connected = false;
        opened = OpenLocked();
    }
    // Shown without the lock: the reader goes on (its sends fail quietly) while the box is up.
    if (!opened)
        platform::AfxMessageBox(platform::Format("Failed to connect Data Output. Error #%ul.", GetError()));
    return true;
}

bool CDataOutput::Open()
{
    // The mutex is not recursive, so code already holding it must call OpenLocked instead.
    std::lock_guard<std::mutex> guard(m_lock);
    return OpenLocked();
}

bool CDataOutput::OpenLocked()
{
    m_error = 0;
    if (!m_settings.Enable)
        return true;
    if (!IsValidDataOutputPort(m_settings.DestPort)) {
        m_error = EINVAL;
        return false;
    }
    if (m_link.Connect(m_settings.DestIPAddr, m_settings.DestPort) != 1) {
        // Read before Close, which could change errno; EINVAL stands in for 0 so that a failure
        // never looks like no error.
        m_error = static_cast<DWORD>(errno ? errno : EINVAL);
        m_link.Close();
        return false;
    }
    m_connected = true;
    return true;
}

bool CDataOutput::Close()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_connected = false;
    return m_link.Close() == 1;
}

CDataOutputSettings CDataOutput::GetSettings() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_settings;
}

bool CDataOutput::Send(const SDSHeader* header, const void* payload)
{
    if (!header || !payload)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    // Asked before the connection, so a packet the operator left out counts as handled even with
    // no link.
    if (!IsIncluded(m_settings, header->tag))
        return true;
    if (!m_connected)
        return false;
    const std::size_t total = sizeof(SDSHeader) + header->length;
    // Checked before the copy and before the size is narrowed to int.
    if (total > static_cast<std::size_t>(io::kMaxSDSPacket))
        return false;
    const char* block = reinterpret_cast<const char*>(header);
    // A payload lying directly behind its header goes out in place; otherwise both are joined in
    // m_block, which keeps its memory for later packets.
    if (payload != header + 1) {
        m_block.resize(total);
        std::memcpy(m_block.data(), header, sizeof(SDSHeader));
        std::memcpy(m_block.data() + sizeof(SDSHeader), payload, header->length);
        block = m_block.data();
    }
    return m_link.Send(block, static_cast<int>(total)) == 1;
}
