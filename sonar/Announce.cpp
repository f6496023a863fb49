/*
 * Listens for the announcements that sonar units send as datagrams and keeps a list with one entry
 * per address. OnReceive empties the socket and hands each datagram to TakeDatagram, which checks
 * it, replaces the announced address by the sender's and adds the unit or refreshes its time.
 * m_Lock guards the list, while the count and the new-unit flag are atomics beside it. The getters
 * copy an entry out under the lock and format it afterwards.
 */
#include "sonar/Announce.h"

#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/Trace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

// TakeDatagram copies the bytes straight into the struct, so any padding would shift the fields.
static_assert(sizeof(CAnnounce::ANNOUNCEMENT) == CAnnounce::ANNOUNCEMENT_SIZE, "announcement is 36 bytes");

CAnnounce::CAnnounce()
{
    Clear();
}

CAnnounce::~CAnnounce()
{
    // Called in the destructor body, while the list and its lock still exist; members are
    // destroyed only after it.
    Stop(1000);
}

bool CAnnounce::Listen()
{
    return Bind(m_nListenPort) != 0;
}

void CAnnounce::StopListening()
{
    Close();
}

void CAnnounce::OnReceive()
{
    // One datagram is one announcement: a short one is never completed from the next.
    BYTE datagram[512];
    // Reads until recvfrom fails. MSG_DONTWAIT makes an empty queue such a failure, so the loop
    // ends instead of blocking; an interrupted call is repeated.
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t r = ::recvfrom(m_Socket, datagram, sizeof datagram, MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        TakeDatagram(datagram, static_cast<int>(r), ntohl(from.sin_addr.s_addr));
    }
}

void CAnnounce::TakeDatagram(const BYTE* data, int length, std::uint32_t sourceAddress)
{
    // Must precede the copy, which always reads the full announcement. Longer datagrams are
    // accepted and their extra bytes ignored.
    if (!data || length < ANNOUNCEMENT_SIZE) {
        ++m_nDropped;
        return;
    }
    ANNOUNCEMENT a;
    std::memcpy(&a, data, sizeof a);
    // The name comes from the network and may lack a terminator; this one keeps the %s in GetName
    // inside the array.
    a.name[31] = '\0';
    const DWORD announced = ntohl(a.address);
    // The unit is reached where its datagram came from; a unit that announces another
    // address (a second interface, a stale setting) is traced, not believed.
    if (announced != sourceAddress)
        TRACE("CAnnounce: unit %s announces address %s\n", platform::Format("%u.%u.%u.%u", sourceAddress >> 24,
                                                                             (sourceAddress >> 16) & 0xFF,
                                                                             (sourceAddress >> 8) & 0xFF,
                                                                             sourceAddress & 0xFF)
                                                               .c_str(),
              platform::Format("%u.%u.%u.%u", announced >> 24, (announced >> 16) & 0xFF, (announced >> 8) & 0xFF,
                               announced & 0xFF)
                  .c_str());
    // Done before the search, so that units are told apart by the address they really send from.
    a.address = sourceAddress;
    bool added = false;
    {
        std::lock_guard<std::mutex> g(m_Lock);
        bool known = false;
        for (TCU_ENTRY& e : m_Units) {
            if (e.announcement.address == a.address) {
                // Only the time is refreshed: a known unit keeps the name of its first
                // announcement until Clear empties the list.
                e.lastSeen = platform::GetTickCount32();
                known = true;
                break;
            }
        }
        if (!known) {
            m_Units.push_back(TCU_ENTRY{a, platform::GetTickCount32()});
            // Stored under the lock, so the count changes together with the list.
            m_nCount.store(static_cast<int>(m_Units.size()));
            added = true;
        }
    }
    if (added)
        m_bNewBox.store(true);
}

void CAnnounce::Clear()
{
    // One lock covers all three, so no unit can be added between emptying the list and zeroing the
    // count.
    std::lock_guard<std::mutex> g(m_Lock);
    m_Units.clear();
    m_nCount.store(0);
    m_bNewBox.store(false);
}

bool CAnnounce::GetEntry(int index, ANNOUNCEMENT& out) const
{
    std::lock_guard<std::mutex> g(m_Lock);
    if (index < 0 || index >= static_cast<int>(m_Units.size()))
        return false;
    // Copies instead of returning a reference, since a later push_back or Clear would invalidate
    // it once the lock is released.
    out = m_Units[static_cast<std::size_t>(index)].announcement;
    return true;
}

bool CAnnounce::GetAddressText(int index, std::string& text) const
{
    ANNOUNCEMENT a;
    if (!GetEntry(index, a))
        return false;
    // Takes the bytes from the highest down, as the address is in host order: 0xC0A8010A gives
    // 192.168.1.10.
    text = platform::Format("%u.%u.%u.%u", a.address >> 24, (a.address >> 16) & 0xFF, (a.address >> 8) & 0xFF,
                            a.address & 0xFF);
    return true;
}

bool CAnnounce::GetName(int index, std::string& text) const
{
    ANNOUNCEMENT a;
    if (!GetEntry(index, a))
        return false;
    text = platform::Format("%s", a.name);
    return true;
}
