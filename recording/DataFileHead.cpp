#include "recording/DataFileHead.h"

#include "data/HeaderIndexList.h"
#include "data/SDS.h"
#include "recording/IndexClock.h"
#include "recording/ReadHandles.h"

#include <algorithm>
#include <cerrno>
#include <functional>

#include <unistd.h>

namespace datafilehead {

namespace {

// Hands the whole packets of the file's head to found, in order, until it says it has what it
// looks for. A file that ends within the head is finished: its last bytes are read as such.
bool Probe(const std::string& path, const std::function<bool(const SDSHeader*, std::uint64_t)>& found)
{
    const int fd = CReadHandles::OpenForReading(path);
    if (fd < 0)
        return false;
    CSDS parser;
    parser.StartFile();
    std::size_t seen = 0;
    bool done = false;
    while (!done && seen < PROBE_BYTES) {
        unsigned space = 0;
        BYTE* tail = parser.GetWriteSpace(&space);
        const std::size_t want = std::min<std::size_t>(space, PROBE_BYTES - seen);
        const ssize_t got = ::read(fd, tail, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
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
    ::close(fd);
    return done;
}

} // namespace

bool OpensAsDataFile(const std::string& path)
{
    return Probe(path, [](const SDSHeader*, std::uint64_t) { return true; });
}

std::optional<double> FirstSyncTime(const std::string& path, int surveyVersion)
{
    // No clock before the first file's packets to join or rebase on: a clock of its own times
    // them as the reader's will.
    CIndexClock clock(surveyVersion);
    std::optional<double> time;
    Probe(path, [&](const SDSHeader* packet, std::uint64_t offset) {
        const SDSIndexEntry entry = clock.Entry(reinterpret_cast<const BYTE*>(packet), offset);
        if (CHeaderIndexList::IsTimedSync(entry))
            time = entry.time;
        return time.has_value();
    });
    return time;
}

} // namespace datafilehead
