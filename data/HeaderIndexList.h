#pragma once
// One entry per packet of the open survey, in the order the reader found them: time, tag,
// channel and where the packet lies on disk. Entries never move. No lock of its own.
#include "data/StableArray.h"

#include <cstdint>

struct SDSIndexEntry {
    double time;              // s on the survey's time line
    double referenceTime;     // s since 1970
    std::uint32_t tag;
    std::uint32_t subKey;     // SYNC: interval; SNR: channel id; SNR2: channel count; else header byte 12
    std::int32_t fileIndex;   // number of the data file that holds the packet
    std::uint32_t length;     // payload length
    std::int64_t offset;      // byte offset of the header in that file (files can pass 2 GiB)
};
static_assert(sizeof(SDSIndexEntry) == 40, "index entries stay 40 bytes");

class CHeaderIndexList {
public:
    static constexpr int kGrowBy = 100000;

    CHeaderIndexList() = default;
    virtual ~CHeaderIndexList() = default;
    CHeaderIndexList(const CHeaderIndexList&) = delete;
    CHeaderIndexList& operator=(const CHeaderIndexList&) = delete;

    // The new entry's index, or -1 when the list could not grow.
    int Add(const SDSIndexEntry& entry);
    int GetCount() const { return static_cast<int>(m_entries.size()); }
    int GetCapacity() const;
    // Valid until RemoveAll or destruction; null outside 0..count-1.
    SDSIndexEntry* GetAt(int i);
    const SDSIndexEntry* GetAt(int i) const;
    // Whether the entry is a SYNC that sets the first and last SYNC times: one at time 0 does
    // not.
    static bool IsTimedSync(const SDSIndexEntry& entry);
    double GetFirstSyncTime() const { return m_firstSyncTime; }
    // The first SYNC's time, found before it is indexed, so that elapsed times have their
    // origin from the first moment; the first SYNC indexed sets it as it is.
    void ExpectFirstSyncTime(double time)
    {
        if (!m_syncSeen)
            m_firstSyncTime = time;
    }
    double GetLastSyncTime() const { return m_lastSyncTime; }
    double GetSyncDuration() const;
    void RemoveAll();
    // Memory for the first entries, taken before they come, for entries filled as `fill` says.
    bool Ready(platform::Fill fill) noexcept { return m_entries.ReserveFirstBlock(fill); }

private:
    CStableArray<SDSIndexEntry, kGrowBy> m_entries;
    double m_firstSyncTime = 0;
    double m_lastSyncTime = 0;
    bool m_syncSeen = false;
};
