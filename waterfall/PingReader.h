#pragma once
// The packet buffer of a window that shows one ping: one SDS packet (header and payload) read
// from the data manager into a buffer made once, and decoded per channel. A side counts as
// loaded only when its packet was read whole and its channel decoded; otherwise its record
// is emptied, so that a stale ping is never taken for the current one.
#include "data/SonarRecord.h"
#include "settings/ImageAdjustmentSettings.h"

#include <cstdint>
#include <vector>

class CDataManager;

class CPingReader {
public:
    // Payload bytes the buffer holds behind the 16-byte header.
    static constexpr int kPayloadCapacity = 264172;

    CPingReader();

    // Reads the packet of a header-index entry; false for a negative entry, no data manager, a
    // failed read, or a payload longer than the buffer (refused before it is read).
    bool Read(CDataManager* dm, int entry);
    // Decodes a channel of the packet last read; on failure the record is emptied.
    bool Decode(CSonarRecord& record, int channelId) const;
    // Reads and decodes both sides; the starboard side reuses the packet when it shares the
    // port side's entry. Sides that fail are emptied.
    struct Loaded {
        bool port = false;
        bool starboard = false;
    };
    Loaded LoadPair(CDataManager* dm, int portEntry, int portId, int stbdEntry, int stbdId, CSonarRecord& port,
                    CSonarRecord& starboard);

    // Packets read since construction (a shared packet counts once).
    int GetReadCount() const { return m_reads; }
    const std::uint8_t* Buffer() const { return m_packet.data(); }

private:
    std::vector<std::uint8_t> m_packet;
    bool m_valid = false;
    int m_reads = 0;
};
