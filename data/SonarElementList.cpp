#include "data/SonarElementList.h"

#include "data/TimeSearch.h"

int CSonarElementList::Add(const CSonarElement& element)
{
    // Only a ping strictly later than the last is stored (written to refuse a NaN time too).
    if (!m_elements.empty() && !(element.pingTime > m_endTime))
        return 0;
    try {
        m_times.push_back(element.pingTime);
    } catch (...) {
        return 0;
    }
    if (!m_elements.Append(element)) {
        m_times.pop_back();
        return 0;
    }
    if (m_elements.size() == 1)
        m_startTime = element.pingTime;
    m_endTime = element.pingTime;
    return 1;
}

int CSonarElementList::GetCapacity() const
{
    std::size_t capacity = m_elements.capacity();
    return capacity == 0 ? kGrowBy : static_cast<int>(capacity);
}

CSonarElement* CSonarElementList::GetAt(int i)
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return &m_elements[static_cast<std::size_t>(i)];
}

const CSonarElement* CSonarElementList::GetAt(int i) const
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return &m_elements[static_cast<std::size_t>(i)];
}

double CSonarElementList::GetDuration() const
{
    return m_startTime == 0 ? 0.0 : m_endTime - m_startTime;
}

int CSonarElementList::FindIndex(double time) const
{
    return FindTimeIndex(m_times.data(), m_times.size(), m_startTime, m_endTime, time);
}

void CSonarElementList::RemoveAll()
{
    m_elements.Clear();
    m_times.clear();
    m_startTime = 0;
    m_endTime = 0;
}
