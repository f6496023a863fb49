#pragma once
// The time-ordered history of the pings of the open survey: a copy of every completed element
// that never moves, the first and last ping time and a search by time. No lock of its own.
#include "data/SonarElement.h"
#include "data/StableArray.h"
#include "sonar/Serializable.h"

#include <vector>

// Never stored: the archive operations only satisfy the serialisable base.
class CSonarElementList : public ISerializable {
public:
    static constexpr int kGrowBy = 1000;

    CSonarElementList() = default;
    ~CSonarElementList() override = default;
    CSonarElementList(const CSonarElementList&) = delete;
    CSonarElementList& operator=(const CSonarElementList&) = delete;

    std::string GetClassName() const override { return "CSonarElementList"; }
    int GetVersion() const override { return 1; }
    int Serialize(CArchive&) override { return 1; }

    // 1 appended; 0 refused (not strictly later than the last ping, or no memory).
    int Add(const CSonarElement& element);
    int GetCount() const { return static_cast<int>(m_elements.size()); }
    int GetCapacity() const;
    // Valid until RemoveAll or destruction; null outside 0..count-1.
    CSonarElement* GetAt(int i);
    const CSonarElement* GetAt(int i) const;
    double GetStartTime() const { return m_startTime; }
    double GetEndTime() const { return m_endTime; }
    double GetDuration() const;
    // The element at or before the time whose successor is at or after it; -1 outside the
    // span or when empty. The last element's time gives the index before the last.
    int FindIndex(double time) const;
    void RemoveAll();

private:
    CStableArray<CSonarElement, kGrowBy> m_elements;
    std::vector<double> m_times;   // contiguous copy of the ping times for the search
    double m_startTime = 0;
    double m_endTime = 0;
};
