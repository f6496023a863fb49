#pragma once
// What the element lists share: copies of the elements that never move, a contiguous copy of
// their times for the search, and the first and last time. No lock of its own.
#include "data/StableArray.h"
#include "data/TimeSearch.h"

#include <cstddef>
#include <vector>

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
        try {
            m_times.push_back(time);
        } catch (...) {
            return false;
        }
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
    CStableArray<Element, GrowBy> m_elements;
    std::vector<double> m_times;
    double m_startTime = 0;
    double m_endTime = 0;
};
