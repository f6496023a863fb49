/*
 * Keeps the survey's packet index and, as entries are appended, the times of its first and last
 * timed SYNC. Add updates both, GetSyncDuration subtracts them, and RemoveAll resets them with the
 * count so that the next survey starts afresh.
 */
#include "data/HeaderIndexList.h"

#include "data/SDSDefs.h"

int CHeaderIndexList::Add(const SDSIndexEntry& entry)
{
    if (!m_entries.Append(entry))
        return -1;
    if (IsTimedSync(entry)) {
        if (!m_syncSeen) {
            m_firstSyncTime = entry.time;
            m_syncSeen = true;
        }
        // The latest added, not the greatest: the duration relies on SYNCs arriving in time order.
        m_lastSyncTime = entry.time;
    }
    return GetCount() - 1;
}

bool CHeaderIndexList::IsTimedSync(const SDSIndexEntry& entry)
{
    return entry.tag == SDS_TAG_SYNC && entry.time > 0;
}

int CHeaderIndexList::GetCapacity() const
{
    std::size_t capacity = m_entries.capacity();
    // Before any memory is taken, the size of the first block stands in for zero.
    return capacity == 0 ? kGrowBy : static_cast<int>(capacity);
}

SDSIndexEntry* CHeaderIndexList::GetAt(int i)
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return &m_entries[static_cast<std::size_t>(i)];
}

const SDSIndexEntry* CHeaderIndexList::GetAt(int i) const
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return &m_entries[static_cast<std::size_t>(i)];
}

double CHeaderIndexList::GetSyncDuration() const
{
    return m_syncSeen ? m_lastSyncTime - m_firstSyncTime : 0.0;
}

void CHeaderIndexList::RemoveAll()
{
    // The blocks stay for the next survey (filling fresh memory costs more than indexing).
    m_entries.ClearKeepCapacity();
    m_firstSyncTime = 0;
    m_lastSyncTime = 0;
    m_syncSeen = false;
}
