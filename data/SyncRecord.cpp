#include "data/SyncRecord.h"

#include <cstring>

int CSyncRecord::FromPacket(const SDSHeader* header, const void* payload)
{
    if (!header || header->tag != SDS_TAG_SYNC || header->length < SDS_SYNC_LENGTH)
        return 0;
    const auto* p = payload ? static_cast<const BYTE*>(payload)
                            : reinterpret_cast<const BYTE*>(header) + SDS_HEADER_SIZE;
    m_valid = header->headerChecksum == SDSHeaderChecksum(header);
    m_timeStamp = header->timeStamp;
    std::memcpy(&m_referenceTime, p, 4);
    std::memcpy(&m_interval, p + 4, 2);
    return 1;
}
