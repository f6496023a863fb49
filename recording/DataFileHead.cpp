#include "recording/DataFileHead.h"

#include "data/HeaderIndexList.h"
#include "formats/InputFormat.h"
#include "formats/PacketProbe.h"
#include "recording/IndexClock.h"

namespace datafilehead {

bool OpensAsDataFile(const std::string& path)
{
    return inputformat::Of(path) != nullptr;
}

std::optional<double> FirstSyncTime(const std::string& path, int surveyVersion)
{
    // No clock before the first file's packets to join or rebase on: a clock of its own times
    // them as the reader's will.
    CIndexClock clock(surveyVersion);
    std::optional<double> time;
    const std::unique_ptr<IPacketSource> source = inputformat::Open(path);
    if (!source)
        return time;
    ProbePackets(*source, PROBE_BYTES, [&](const SDSHeader* packet, std::uint64_t offset) {
        const SDSIndexEntry entry = clock.Entry(reinterpret_cast<const BYTE*>(packet), offset);
        if (CHeaderIndexList::IsTimedSync(entry))
            time = entry.time;
        return time.has_value();
    });
    return time;
}

} // namespace datafilehead
