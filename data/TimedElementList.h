#pragma once
// What the element lists share: copies of the elements that never move, a contiguous copy of
// their times for the search, and the first and last time. No lock of its own.
#include "data/GrowingArray.h"
#include "data/StableArray.h"
#include "data/TimeSearch.h"

#include <algorithm>
#include <cstddef>

template <class Element, int GrowBy, double Element::*TimeField>
class TTimedElementList {
public:
    static constexpr int kGrowBy = GrowBy;

    TTimedElementList() = default;
    TTimedElementList(const TTimedElementList&) = delete;
    TTimedElementList& operator=(const TTimedElementList&) = delete;

    int GetCount() const { return static_cast<int>(m_elements.size()); }
    int GetCapacity() const
    {
        std::size_t capacity = m_elements.capacity();
        return capacity == 0 ? kGrowBy : static_cast<int>(capacity);
    }
    // Valid until RemoveAll or destruction; null outside 0..count-1.
    Element* GetAt(int i)
    {
        if (i < 0 || i >= GetCount())
            return nullptr;
        return &m_elements[static_cast<std::size_t>(i)];
    }
    const Element* GetAt(int i) const
    {
        if (i < 0 || i >= GetCount())
            return nullptr;
        return &m_elements[static_cast<std::size_t>(i)];
    }
    double GetStartTime() const { return m_startTime; }
    double GetEndTime() const { return m_endTime; }
    double GetDuration() const { return m_startTime == 0 ? 0.0 : m_endTime - m_startTime; }
    // i with time(i) <= time <= time(i + 1); -1 outside the span or when empty. The last
    // element's time gives the index before the last.
    int FindIndex(double time) const
    {
        return FindTimeIndex(m_times.data(), m_times.size(), m_startTime, m_endTime, time);
    }
    // FindIndex's answer, searched outwards from an index thought to be close (a lookup a
    // few seconds from the last one then costs a few steps, not a whole binary search).
    int FindIndexNear(double time, int near) const
    {
        const int n = static_cast<int>(m_times.size());
        if (n < 3 || near < 0 || near >= n || !(time >= m_startTime && time <= m_endTime))
            return FindIndex(time);
        int lo = near, hi = near;
        int step = 1;
        if (m_times[static_cast<std::size_t>(near)] <= time) {
            hi = std::min(near + 1, n - 1);
            while (hi < n - 1 && m_times[static_cast<std::size_t>(hi)] < time) {
                lo = hi;
                hi = std::min(hi + step, n - 1);
                step *= 2;
            }
        } else {
            while (lo > 0 && m_times[static_cast<std::size_t>(lo)] > time) {
                hi = lo;
                lo = std::max(lo - step, 0);
                step *= 2;
            }
        }
        // A pair, as the whole search always answers with one.
        if (lo == hi) {
            if (hi > 0)
                lo = hi - 1;
            else
                hi = lo + 1;
        }
        const int r = FindTimeIndex(m_times.data() + lo, static_cast<std::size_t>(hi - lo + 1),
                                    m_times[static_cast<std::size_t>(lo)], m_times[static_cast<std::size_t>(hi)], time);
        return r < 0 ? FindIndex(time) : lo + r;
    }
    // Memory for the first elements, taken before they come, for elements filled as `fill` says.
    // Both parts take the kind, also when the first finds no memory.
    bool Ready(platform::Fill fill) noexcept
    {
        const bool elements = m_elements.ReserveFirstBlock(fill);
        const bool times = m_times.ReserveFirstRegion(fill);
        return elements && times;
    }
    // The blocks stay for the next survey (filling fresh memory costs more than indexing).
    void RemoveAll()
    {
        m_elements.ClearKeepCapacity();
        m_times.clear();
        m_startTime = 0;
        m_endTime = 0;
    }

protected:
    ~TTimedElementList() = default;

    // False, with nothing kept, when no memory could be had.
    bool Append(const Element& element)
    {
        const double time = element.*TimeField;
        if (!m_times.push_back(time))
            return false;
        if (!m_elements.Append(element)) {
            m_times.pop_back();
            return false;
        }
        if (m_elements.size() == 1)
            m_startTime = time;
        m_endTime = time;
        return true;
    }

    bool IsEmpty() const { return m_elements.empty(); }

private:
    // Huge pages from the first block when filled in bulk: the list grows with the survey.
    CStableArray<Element, GrowBy, platform::kHugeMemoryPage> m_elements;
    CGrowingArray<double> m_times;
    double m_startTime = 0;
    double m_endTime = 0;
};
