#pragma once
// The rows of an event list: each row owns a copy of its record and is found by the record's
// id. The windows show the rows; what a cell reads is built here, without widgets.
#include "events/LaybackEvent.h"
#include "events/Marker.h"

#include <algorithm>
#include <string>
#include <vector>

class CUnitSettings;

template <class Record>
class CEventRows {
public:
    int Count() const { return static_cast<int>(m_rows.size()); }
    bool Empty() const { return m_rows.empty(); }
    const Record& At(int row) const { return m_rows[static_cast<std::size_t>(row)]; }

    // The row of the record with that id; -1 when none.
    int Find(int id) const
    {
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].id == id)
                return static_cast<int>(i);
        return -1;
    }
    int Append(const Record& r)
    {
        m_rows.push_back(r);
        return Count() - 1;
    }
    void Replace(int row, const Record& r) { m_rows[static_cast<std::size_t>(row)] = r; }
    void Remove(int row) { m_rows.erase(m_rows.begin() + row); }
    void Clear() { m_rows.clear(); }

    // Rows of equal Time keep their order.
    void SortByTime()
    {
        std::stable_sort(m_rows.begin(), m_rows.end(), [](const Record& a, const Record& b) { return a.Time < b.Time; });
    }
    void SortById()
    {
        std::stable_sort(m_rows.begin(), m_rows.end(), [](const Record& a, const Record& b) { return a.id < b.id; });
    }

private:
    std::vector<Record> m_rows;
};

namespace eventrows {

constexpr int kLaybackColumns = 8;
constexpr int kMarkerColumns = 9;

// Heading and the sample text whose width (times 3/2) sizes the column.
const char* LaybackHeading(int column);
const char* LaybackWidthSample(int column);
// surveyStart: the first SYNC time of the survey, the origin of the Time column.
std::string LaybackCell(const CLaybackEvent& e, int column, const CUnitSettings& units, double surveyStart);

std::string MarkerHeading(int column, const CUnitSettings& units);
const char* MarkerWidthSample(int column);
// haveDataManager false: the Time column reads 0, as for a waypoint.
std::string MarkerCell(const TMarker& m, int column, const CUnitSettings& units, double firstSyncTime,
                       bool haveDataManager);

// The file name offered for a clip around a marker: "CLIP_<name>.SDS", with every character
// that could leave the chosen folder (path separators, ':') and every ".." taken out.
std::string ClipFileName(const std::string& markerName);

} // namespace eventrows
