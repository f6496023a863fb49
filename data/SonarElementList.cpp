/*
 * Stores a ping by swapping the caller's block pointers for kept ones, then appending the element.
 * The time check comes first, so a ping refused as too early adds no blocks. Elements point into
 * the block stores, so both are emptied together.
 */
#include "data/SonarElementList.h"

#include <algorithm>
#include <iterator>

int CSonarElementList::Add(const CSonarElement& element, const CNavElement* sharedNavigation)
{
    // Only a ping strictly later than the last is stored (written to refuse a NaN time too).
    if (!IsEmpty() && !(element.pingTime > GetEndTime()))
        return 0;
    CSonarElement stored = element;
    ChannelBlock channels;
    for (int i = 0; i < SONAR_SLOT_COUNT; ++i)
        channels.values[i] = element.channels[i];
    const ChannelBlock* keptChannels = m_channels.Keep(channels);
    // Offered before Keep, the caller's fix becomes the last block, so Keep finds it equal and
    // returns that pointer without making a copy.
    if (sharedNavigation && std::memcmp(static_cast<const void*>(sharedNavigation),
                                        static_cast<const void*>(element.navigation), sizeof(CNavElement)) == 0)
        m_navigation.Offer(sharedNavigation);
    stored.navigation = m_navigation.Keep(*element.navigation);
    stored.sensors = m_sensors.Keep(*element.sensors);
    stored.status = m_status.Keep(*element.status);
    // Blocks kept before a failure stay without an element; a next ping with equal values reuses
    // them.
    if (!keptChannels || !stored.navigation || !stored.sensors || !stored.status)
        return 0;
    stored.channels = keptChannels->values;
    return Append(stored) ? 1 : 0;
}

bool CSonarElementList::Ready(platform::Fill fill) noexcept
{
    // Every part takes the kind, also after one found no memory: none keeps the last source's.
    const bool ready[] = {TTimedElementList::Ready(fill), m_channels.Ready(fill), m_navigation.Ready(fill),
                          m_sensors.Ready(fill), m_status.Ready(fill)};
    return std::all_of(std::begin(ready), std::end(ready), [](bool r) { return r; });
}

void CSonarElementList::RemoveAll()
{
    TTimedElementList::RemoveAll();
    m_channels.Clear();
    m_navigation.Clear();
    m_sensors.Clear();
    m_status.Clear();
}

std::size_t CSonarElementList::GetSharedBlockCount() const
{
    // A shared fix used in place of a copy is not counted.
    return m_channels.size() + m_navigation.size() + m_sensors.size() + m_status.size();
}
