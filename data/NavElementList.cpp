#include "data/NavElementList.h"

#include "data/TimeSearch.h"

int CNavElementList::Add(const CNavElement& element)
{
    try {
        m_times.push_back(element.time);
    } catch (...) {
        return -1;
    }
    if (!m_elements.Append(element)) {
        m_times.pop_back();
        return -1;
    }
    if (m_elements.size() == 1)
        m_startTime = element.time;
    m_endTime = element.time;
    return GetCount() - 1;
}

int CNavElementList::GetCapacity() const
{
    std::size_t capacity = m_elements.capacity();
    return capacity == 0 ? kGrowBy : static_cast<int>(capacity);
}

CNavElement* CNavElementList::GetAt(int i)
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return &m_elements[static_cast<std::size_t>(i)];
}

const CNavElement* CNavElementList::GetAt(int i) const
{
    if (i < 0 || i >= GetCount())
        return nullptr;
    return &m_elements[static_cast<std::size_t>(i)];
}

double CNavElementList::GetDuration() const
{
    return m_startTime == 0 ? 0.0 : m_endTime - m_startTime;
}

int CNavElementList::FindIndex(double time) const
{
    return FindTimeIndex(m_times.data(), m_times.size(), m_startTime, m_endTime, time);
}

void CNavElementList::RemoveAll()
{
    m_elements.Clear();
    m_times.clear();
    m_startTime = 0;
    m_endTime = 0;
}
