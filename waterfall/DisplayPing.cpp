/*
 * Keeps the last decoded port and starboard records so that repeated requests for the same ping
 * need no new read or decode. Load compares each side's stored identity with the request, reads
 * what differs and clears what fails; Normalised then processes a held record on demand. Both
 * sides share one reader, so a side must be decoded before the next packet is read.
 */
#include "waterfall/DisplayPing.h"

#include "recording/DataManager.h"

#include <cstring>

bool CDisplayPing::Same(const Held& side, CDataManager* dm, int entry, int channelId)
{
    // An entry number alone is not enough, as it could name another packet after a close; the
    // close count and then the header bytes must match too.
    if (!side.loaded || !dm || entry < 0 || side.dm != dm || side.closes != dm->GetCloseCount() ||
        side.entry != entry || side.channelId != channelId)
        return false;
    SDSHeader header;
    return dm->GetSDSHeader(entry, &header) && std::memcmp(&header, &side.header, sizeof header) == 0;
}

int CDisplayPing::Find(CDataManager* dm, int entry, int channelId)
{
    for (int s = 0; s < 2; ++s)
        if (Same(m_sides[s], dm, entry, channelId))
            return s;
    return -1;
}

// Load calls this only after a successful Read, since it decodes from the reader's buffer. The
// identity is stored even if decoding fails, but loaded is then false and Same rejects the side.
bool CDisplayPing::Take(Held& side, CDataManager* dm, int entry, int channelId)
{
    side.dm = dm;
    side.closes = dm->GetCloseCount();
    side.entry = entry;
    side.channelId = channelId;
    side.processed = false;
    side.loaded = m_reader.Decode(side.record, channelId);
    if (side.loaded)
        std::memcpy(&side.header, m_reader.Buffer(), sizeof side.header);
    return side.loaded;
}

CPingReader::Loaded CDisplayPing::Load(CDataManager* dm, int portEntry, int portId, int stbdEntry, int stbdId)
{
    Held& port = m_sides[0];
    Held& stbd = m_sides[1];
    CPingReader::Loaded loaded;
    const bool portSame = Same(port, dm, portEntry, portId);
    // The starboard side of the same packet needs no second look at its header.
    const bool stbdSame = portSame && stbdEntry == portEntry
                              ? stbd.loaded && stbd.dm == dm && stbd.closes == port.closes &&
                                    stbd.entry == stbdEntry && stbd.channelId == stbdId
                              : Same(stbd, dm, stbdEntry, stbdId);
    if (portSame && stbdSame)
        return {true, true};
    bool portRead = false;
    if (portSame) {
        loaded.port = true;
    } else {
        portRead = m_reader.Read(dm, portEntry);
        loaded.port = portRead && Take(port, dm, portEntry, portId);
        // Without the clear, Side would go on handing out the previous ping's samples.
        if (!loaded.port) {
            port.record.Clear();
            port.loaded = false;
        }
    }
    if (stbdSame) {
        loaded.starboard = true;
    } else {
        // With both entries 7, the packet is read once and decoded twice. If port was kept, this
        // call has read nothing yet, so starboard reads the packet itself.
        const bool shared = portRead && stbdEntry >= 0 && stbdEntry == portEntry;
        const bool read = shared || m_reader.Read(dm, stbdEntry);
        loaded.starboard = read && Take(stbd, dm, stbdEntry, stbdId);
        if (!loaded.starboard) {
            stbd.record.Clear();
            stbd.loaded = false;
        }
    }
    return loaded;
}

const CSonarRecord& CDisplayPing::Normalised(bool port, const CImageAdjustmentSettings& a)
{
    Held& side = m_sides[port ? 0 : 1];
    const CImageProcessing::Gain gain = a.Processing().gain;
    // The record is processed in place, so callers alternating between two gains redo the work
    // each time, and a reference returned earlier shows the newer gain.
    if (side.loaded && !(side.processed && side.gain == gain)) {
        // Processing starts from the samples as decoded.
        if (side.processed)
            side.record.ResetProcessed();
        side.record.ApplyGainAndNormalise(gain);
        side.processed = true;
        side.gain = gain;
    }
    return side.record;
}

// One instance serves the whole process, built on first use. A Load by one user replaces the sides
// for the others, so each has to load before reading them.
CDisplayPing& SharedDisplayPing()
{
    static CDisplayPing ping;
    return ping;
}
