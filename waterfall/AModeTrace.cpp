/*
 * Turns one ping's samples into a bar height per screen column and places the tracker's bottom
 * pick among those columns. Refresh chooses the element's slots, LoadPing fetches both sides
 * through the CDisplayPing, and BuildTrace writes the heights, which Bars later pairs with x
 * positions. Both sides share one column layout, set by Resize and ShowSides through
 * ColumnsPerSide, so those come before a load. Heights count down from the top, with m_height
 * standing for no bar.
 */
#include "waterfall/AModeTrace.h"

#include "data/SonarElement.h"

#include <algorithm>
#include <cmath>

void CAModeTrace::Resize(int width, int height)
{
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    m_port.assign(static_cast<std::size_t>(m_width), m_height);
    m_starboard.assign(static_cast<std::size_t>(m_width), m_height);
}

// Both vectors stay a full width long whatever is shown, so either side can later fill the view
// without another Resize.
void CAModeTrace::ShowSides(bool port, bool starboard)
{
    m_portShown = port;
    m_starboardShown = starboard;
}

void CAModeTrace::ResetTraces()
{
    std::fill(m_port.begin(), m_port.end(), m_height);
    std::fill(m_starboard.begin(), m_starboard.end(), m_height);
}

void CAModeTrace::Clear()
{
    ResetTraces();
    m_hasData = false;
    m_pick = CBottomPick{};
    m_track.Reset();
}

int CAModeTrace::ColumnsPerSide() const
{
    // With both sides shown, an odd width leaves its last column unused: 801 pixels give 400 a
    // side.
    return m_portShown && m_starboardShown ? m_width / 2 : m_width;
}

void CAModeTrace::Refresh(CDataManager* dm, const CSonarElement* element, bool firstView, int viewChannels,
                          const CImageAdjustmentSettings& adjust)
{
    if (!dm || !element)
        return;
    const int portSlot = SelectDisplayChannel(firstView, true, viewChannels, element);
    const int stbdSlot = SelectDisplayChannel(firstView, false, viewChannels, element);
    LoadPing(dm, element->GetChannelHeaderIndex(portSlot), portSlot >= 0 ? element->GetChannelId(portSlot) : 0,
             element->GetChannelHeaderIndex(stbdSlot), stbdSlot >= 0 ? element->GetChannelId(stbdSlot) : 0, adjust);
    // The old pick goes before the tracking check, so a ping shown with tracking off carries none.
    m_pick = CBottomPick{};
    if (!m_tracking)
        return;
    const CSonarRecord* sides[2] = {nullptr, nullptr};
    for (int s = 0; s < 2; ++s) {
        const CSonarRecord& r = m_ping->Side(s == 0);
        sides[s] = r.IsValid() ? &r : nullptr;
        // Kept here because m_ping may be shared and hold another ping by the time PickColumn
        // runs.
        m_pickCount[s] = r.GetSampleCount();
    }
    m_pick = m_track.Track(element->elementIndex, sides[0], sides[1]);
}

void CAModeTrace::SetTracking(bool on, const CBottomTrackParams& params)
{
    m_tracking = on;
    m_track.SetParams(params);
    if (!on)
        m_pick = CBottomPick{};
}

// Finds the first column whose sample is at or past the pick. With 1000 samples on 400 columns,
// sample 6 gives ceil(2.4) = 3, the column BuildTrace filled from sample 7; on a port side that is
// column 396.
int CAModeTrace::PickColumn(bool port) const
{
    const int s = port ? 0 : 1;
    const int j = m_pick.sample[s];
    const int count = m_pickCount[s];
    const int n = ColumnsPerSide();
    if (!m_hasData || j < 0 || count < 1 || j >= count || n < 1 || !(port ? m_portShown : m_starboardShown))
        return -1;
    // The inverse of BuildTrace's walk: column i shows sample i * count / n.
    const int i = std::min(n - 1, static_cast<int>(std::ceil(j * static_cast<double>(n) / count)));
    const bool both = m_portShown && m_starboardShown;
    return port ? n - 1 - i : (both ? n + i : i);
}

void CAModeTrace::LoadPing(CDataManager* dm, int portEntry, int portId, int stbdEntry, int stbdId,
                           const CImageAdjustmentSettings& adjust)
{
    if (!dm)
        return;
    // Set even when neither side can be read, so Bars then returns flat columns rather than
    // nothing.
    m_hasData = true;
    const CPingReader::Loaded loaded = m_ping->Load(dm, portEntry, portId, stbdEntry, stbdId);
    // The loop below skips missing sides, which would leave the previous ping's bars standing.
    ClearMissingSides(!loaded.port, !loaded.starboard);
    for (const bool port : {true, false}) {
        if (!(port ? loaded.port : loaded.starboard))
            continue;
        // Only the samples under the columns take the colour scale.
        if (adjust.ViewRawData) {
            const CSonarRecord& r = m_ping->Side(port);
            BuildTrace(port, r.GetRawData(), r.GetSampleCount());
        } else {
            const CSonarRecord& r = m_ping->Normalised(port, adjust);
            BuildTrace(port, r.GetProcessedData(), r.GetSampleCount(), r.GetColourScale(adjust.Processing()));
        }
    }
}

// Takes one sample per column, without averaging, in steps of count / n: 1000 samples on 400
// columns show samples 0, 2, 5, 7 and so on, while 3 samples on 6 columns show each one twice.
void CAModeTrace::BuildTrace(bool port, const double* v, int count, const CSonarRecord::ColourScale& scale)
{
    if (!v || count <= 0 || !(port ? m_portShown : m_starboardShown))
        return;
    m_hasData = true;
    const int n = ColumnsPerSide();
    if (n <= 0)
        return;
    std::vector<int>& trace = port ? m_port : m_starboard;
    const double h = m_height;
    const double step = static_cast<double>(count) / n;
    double p = 0.0;
    for (int i = 0; i < n; ++i) {
        int s = static_cast<int>(p);
        // Rounding summed up in p could carry the last column past the final sample.
        if (s >= count)
            s = count - 1;
        // Bars beyond the view are clipped; an almost empty colour-scale window scales to
        // values no int holds, so y is kept within a view height of the picture.
        double y = (1.0 - scale(v[s])) * h;
        // A NaN would pass through clamp and has no int value, so it becomes the baseline. A
        // scaled value of 0.25 at height 100 gives 75, a bar over the lowest quarter.
        if (std::isnan(y))
            y = h;
        y = std::clamp(y, -h, 2.0 * h);
        const int bar = static_cast<int>(y);
        // Port is stored mirrored, its first sample at index n - 1 beside the centre, so Bars can
        // use the index as x.
        trace[static_cast<std::size_t>(port ? n - 1 - i : i)] = bar;
        p += step;
    }
}

void CAModeTrace::ClearMissingSides(bool portMissing, bool starboardMissing)
{
    const int n = std::min(ColumnsPerSide(), m_width);
    for (int i = 0; i < n; ++i) {
        if (portMissing)
            m_port[static_cast<std::size_t>(i)] = m_height;
        if (starboardMissing)
            m_starboard[static_cast<std::size_t>(i)] = m_height;
    }
}

std::vector<CAModeTrace::Bar> CAModeTrace::Bars() const
{
    std::vector<Bar> bars;
    if (!m_hasData)
        return bars;
    const int n = ColumnsPerSide();
    const bool both = m_portShown && m_starboardShown;
    bars.reserve(static_cast<std::size_t>(2 * n));
    for (int i = 0; i < n; ++i) {
        if (m_portShown)
            bars.push_back({i, m_port[static_cast<std::size_t>(i)], true});
        if (m_starboardShown)
            bars.push_back({both ? n + i : i, m_starboard[static_cast<std::size_t>(i)], false});
    }
    return bars;
}
