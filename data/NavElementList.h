#pragma once
// The survey's navigation history: fixes in the order they were appended (not checked),
// with the time of the first and last and a search by time. No lock of its own.
#include "data/NavElement.h"
#include "data/StableArray.h"

#include <vector>

class CNavElementList {
public:
    static constexpr int kGrowBy = 500;

    CNavElementList() = default;
    virtual ~CNavElementList() = default;
    CNavElementList(const CNavElementList&) = delete;
    CNavElementList& operator=(const CNavElementList&) = delete;

    // The new element's index, or -1 when no memory could be had.
    int Add(const CNavElement& element);
    int GetCount() const { return static_cast<int>(m_elements.size()); }
    int GetCapacity() const;
    // Valid until RemoveAll or destruction; null outside 0..count-1.
    CNavElement* GetAt(int i);
    const CNavElement* GetAt(int i) const;
    double GetStartTime() const { return m_startTime; }
    double GetEndTime() const { return m_endTime; }
    double GetDuration() const;
    // i with time(i) <= time <= time(i + 1); -1 outside the span or when empty.
    int FindIndex(double time) const;
    void RemoveAll();

private:
    CStableArray<CNavElement, kGrowBy> m_elements;
    std::vector<double> m_times;   // contiguous copy for the search
    double m_startTime = 0;
    double m_endTime = 0;
};
