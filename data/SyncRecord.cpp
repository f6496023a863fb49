/*
 * Turns one SYNC packet into the record's fields, decoding into a local first so that a refused
 * packet leaves the earlier values.
 */
#include "data/SyncRecord.h"

#include "data/SDSPayloads.h"

int CSyncRecord::FromPacket(const SDSHeader* header, const void* payload)
{
    if (!header || header->tag != SDS_TAG_SYNC)
        return 0;
    // With a null payload, the payload bytes must follow the header in the same buffer.
    const void* p = payload ? payload : reinterpret_cast<const BYTE*>(header) + SDS_HEADER_SIZE;
    SDSSyncPayload sync;
    if (!SDSDecodePayload(header, p, &sync))
        return 0;
    m_valid = header->headerChecksum == SDSHeaderChecksum(header);
    m_timeStamp = header->timeStamp;
    m_referenceTime = sync.referenceTime;
    m_interval = sync.interval;
    return 1;
}
