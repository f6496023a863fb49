/*
 * Reads one packet at a time into a buffer that later reads overwrite, and decodes channels from
 * it. LoadPair uses this to fill both sides of a ping.
 */
#include "waterfall/PingReader.h"

#include "data/SDSDefs.h"
#include "recording/DataManager.h"

#include <cstring>

CPingReader::CPingReader() : m_packet(sizeof(SDSHeader) + kPayloadCapacity) {}

bool CPingReader::Read(CDataManager* dm, int entry)
{
    // Cleared first, so that after a failed read Decode empties the record instead of using a
    // stale packet.
    m_valid = false;
    if (!dm || entry < 0)
        return false;
    if (!dm->GetSDSHeader(entry, m_packet.data()))
        return false;
    std::uint32_t length;
    std::memcpy(&length, m_packet.data(), sizeof length);
    // The buffer has room for the header and kPayloadCapacity bytes, so a larger length must stop
    // here.
    if (length > static_cast<std::uint32_t>(kPayloadCapacity))
        return false;
    if (!dm->GetSDSData(entry, m_packet.data() + sizeof(SDSHeader), static_cast<int>(length),
                        static_cast<std::size_t>(kPayloadCapacity)))
        return false;
    ++m_reads;
    m_valid = true;
    return true;
}

bool CPingReader::Decode(CSonarRecord& record, int channelId) const
{
    if (m_valid &&
        record.FromPacket(reinterpret_cast<const SDSHeader*>(m_packet.data()), static_cast<WORD>(channelId)) == 1)
        return true;
    record.Clear();
    return false;
}

CPingReader::Loaded CPingReader::LoadPair(CDataManager* dm, int portEntry, int portId, int stbdEntry, int stbdId,
                                          CSonarRecord& port, CSonarRecord& starboard)
{
    Loaded loaded;
    const bool portRead = Read(dm, portEntry);
    loaded.port = portRead && Decode(port, portId);
    if (!portRead)
        port.Clear();
    // When both sides name entry 7, the packet is read once and decoded twice. Port has to be
    // decoded before the second Read, which would overwrite it.
    const bool shared = stbdEntry >= 0 && stbdEntry == portEntry && portRead;
    const bool stbdRead = shared || Read(dm, stbdEntry);
    loaded.starboard = stbdRead && Decode(starboard, stbdId);
    if (!stbdRead)
        starboard.Clear();
    return loaded;
}
