#pragma once
// What a point of a waterfall picture means: the ping under it, its range and sample, its
// position on the ground, and the lengths, heights and areas the tools measure between
// points. Reads the raster's ring and the data manager; no window.
#include "data/AltitudeSource.h"
#include "data/EchoGround.h"
#include "data/Location.h"

#include <QPoint>
#include <QRect>

class CDataManager;
class CSonarElement;
class CWaterfallLine;
class CWaterfallRaster;
class TMarker;

// A depth pick, valid only while WM_VORN_WATERFALLDEPTHPICKED is handled.
struct TWaterfallPick {
    int x = 0;
    int y = 0;
    int sampleIndex = -1;
    double range = 0.0;
    int elementIndex = -1;
    const CSonarElement* element = nullptr;
    bool port1 = false;
    bool port2 = false;
    bool stbd1 = false;
    bool stbd2 = false;
};

class CWaterfallGeometry {
public:
    static constexpr int kOffScreen = -10000;
    // The corners an area polygon keeps: closing it adds two more, which always fit.
    static constexpr int kMaxAreaCorners = 253;
    static constexpr int kAreaPointCapacity = kMaxAreaCorners + 2;

    CWaterfallGeometry(const CWaterfallRaster& raster, CDataManager* dm) : m_raster(raster), m_dm(dm) {}

    int Width() const;
    int Height() const;
    int ChannelMode() const;
    bool IsInside(int x, int y) const;

    // Row y counts down from the top row; null without a ring.
    const CWaterfallLine* GetLineAtRow(int y) const;
    const CWaterfallLine* GetLineAt(int /*x*/, int y) const { return GetLineAtRow(y); }
    // The element of the row, null when it has none.
    const CSonarElement* GetElementAtRow(int y) const;
    // The slots a row's element shows on its port and starboard halves (-1 none).
    void GetSlots(const CSonarElement* element, int* portSlot, int* starboardSlot) const;
    static bool HoldsChannel(const CSonarElement* element, int slot);

    bool IsSameSide(int x0, int y0, int x1, int y1) const;
    int GetChannelIdAt(int x, int y) const;
    double GetRangeAt(int x, int y) const;
    int GetSampleIndexAt(int x, int y) const;
    // The echo under the point on the ground; its location is invalid unless the row's towfish
    // position is known.
    TEchoGround GetEchoAt(int x, int y) const;
    CLocation GetLocationAt(int x, int y) const;
    int RangeFractionToX(int channelId, double fraction) const;

    double MeasureDistance(int x0, int y0, int x1, int y1) const;
    double MeasureHeight(QPoint p0, QPoint p1, QPoint p2) const;
    double MeasureArea(const QPoint* points, int count) const;
    int GetAmplitudeAt(int x, int y) const;

    // Where a marker's row and its size put its highlight; false when there is none to show.
    // Without the along-track extent (a row a forward step has just brought in) the highlight
    // is a square of the marker's width.
    bool MarkerHighlight(int rowCounter, QPoint* point, QRect* rect, bool alongTrack = true) const;
    // Fills the record for the point; false when the row has no element. The flags not
    // concerned keep their values.
    bool BuildDepthPick(int x, int y, TWaterfallPick* pick) const;
    // The snapshot square of side s centred on the point, moved to stay in the view.
    QRect SnapshotSquare(int x, int y, int s) const;
    // A new marker at the point, its measures taken over the snapshot square; its names come
    // with its snapshot number. False when the row has no element. slantRange: placed at its
    // slant range, no altitude being known.
    bool FillMarker(int x, int y, int zoomSize, TMarker* marker, bool* slantRange = nullptr) const;

private:
    // The altitude of the row's ping as the operator's altitude source chooses it.
    CAltitudeUsed AltitudeUsed(const CWaterfallLine& line) const;
    // The slot a side of the point shows: port or starboard by channel mode and x.
    int SlotAt(const CSonarElement* element, int x, bool* portSide) const;
    // Pixels from the nadir and the width they are counted against.
    bool NadirDistance(int x, double* d, double* span) const;

    const CWaterfallRaster& m_raster;
    CDataManager* m_dm;
};
