/*
 * Feeds the first bytes of a source to a parser of its own and passes on whole packets until the
 * callback accepts one, the byte limit is reached or the source ends or fails.
 */
#include "formats/PacketProbe.h"

#include "data/SDS.h"

#include <algorithm>

bool ProbePackets(IPacketSource& source, std::size_t bytes, const std::function<bool(const SDSHeader*, std::uint64_t)>& found)
{
    source.KeepQuiet();
    CSDS parser;
    parser.StartFile();
    std::size_t seen = 0;
    bool done = false;
    while (!done && seen < bytes) {
        unsigned space = 0;
        BYTE* tail = parser.GetWriteSpace(&space);
        const std::size_t want = std::min<std::size_t>(space, bytes - seen);
        const ssize_t got = source.IndexAt(seen, tail, want);
        if (got < 0)
            break;
        // Told before the empty commit, so that the loop below can still take the packets that the
        // last bytes make.
        if (got == 0)
            parser.EndOfStream();
        parser.CommitData(static_cast<unsigned>(got));
        seen += static_cast<std::size_t>(got);
        const SDSHeader* packet = nullptr;
        std::uint64_t offset = 0;
        while (!done && parser.GetNextPacketInPlace(&packet, &offset) == 1)
            done = found(packet, offset);
        if (got == 0)
            break;
    }
    return done;
}
