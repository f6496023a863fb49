#pragma once
// The A-mode picture without the window: one bar per screen column, its top the processed
// amplitude of the sample at that column's range. Port runs from the centre (its nadir) to
// the left edge, starboard from the centre to the right; a side shown alone fills the width.
// The ping is read from the data manager and decoded here; a side that cannot be read or
// decoded lies flat.
#include "data/SonarRecord.h"
#include "settings/ImageAdjustmentSettings.h"
#include "tracking/BottomTracker.h"
#include "waterfall/DisplayPing.h"

#include <vector>

class CDataManager;
class CSonarElement;

class CAModeTrace {
public:
    // Every column back at the baseline (the height, which draws no bar).
    void Resize(int width, int height);
    void ShowSides(bool port, bool starboard);
    bool IsPortShown() const { return m_portShown; }
    bool IsStarboardShown() const { return m_starboardShown; }
    void ResetTraces();
    // Forgets the ping: nothing is drawn until the next load.
    void Clear();

    // Picks each side's slot of the element for the view and loads it.
    void Refresh(CDataManager* dm, const CSonarElement* element, bool firstView, int viewChannels,
                 const CImageAdjustmentSettings& adjust);
    void LoadPing(CDataManager* dm, int portEntry, int portId, int stbdEntry, int stbdId,
                  const CImageAdjustmentSettings& adjust);
    void BuildTrace(bool port, const double* samples, int count,
                    const CSonarRecord::ColourScale& scale = CSonarRecord::ColourScale{});
    // Takes the ping from one shared with other instruments instead of its own.
    void SharePing(CDisplayPing* ping) { m_ping = ping ? ping : &m_ownPing; }
    void ClearMissingSides(bool portMissing, bool starboardMissing);

    // Whether Refresh asks the tracker for the ping shown, with these values.
    void SetTracking(bool on, const CBottomTrackParams& params);
    // The column of the shown ping's bottom pick on one side; -1 for none.
    int PickColumn(bool port) const;
    const CBottomPick& GetPick() const { return m_pick; }

    // Columns per side: half the width with both sides shown, else the whole width.
    int ColumnsPerSide() const;
    struct Bar {
        int x;
        int top;
        bool port;
    };
    // The bars to draw from the baseline up; none without a loaded ping.
    std::vector<Bar> Bars() const;

    bool HasData() const { return m_hasData; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    const std::vector<int>& PortTrace() const { return m_port; }
    const std::vector<int>& StarboardTrace() const { return m_starboard; }
    const CPingReader& Reader() const { return m_ping->Reader(); }

private:
    int m_width = 0;
    int m_height = 0;
    bool m_portShown = true;
    bool m_starboardShown = true;
    bool m_hasData = false;
    std::vector<int> m_port;
    std::vector<int> m_starboard;
    bool m_tracking = false;
    CBottomTrackStream m_track;
    CBottomPick m_pick;
    int m_pickCount[2] = {0, 0};  // samples of each side the pick was made in
    CDisplayPing m_ownPing;
    CDisplayPing* m_ping = &m_ownPing;
};
