#pragma once
// How to reach the selected marker or waypoint from the vessel: range, bearing relative to
// the heading, distance ahead and to the side, and the time to come abreast at the present
// speed. The range and bearing window draws what this computes.
#include "data/Location.h"
#include "data/NavRecord.h"
#include "events/Marker.h"
#include "settings/UnitSettings.h"

#include <string>

class CRangeBearing {
public:
    // 0 -> 90, 90 -> 0, 180 -> 270, 270 -> 180: compass degrees as a counter-clockwise angle
    // from east, in [0, 360) for compass values in [0, 360).
    static double CompassToMath(double compass);
    // Flat-earth direction from one position to another, degrees counter-clockwise from
    // east, in [0, 360). The east component is scaled by the cosine of the mean latitude,
    // as distances are, so bearing and range describe the same displacement.
    static double BearingBetween(const CLocation& from, const CLocation& to);

    void SetMarker(const TMarker& marker) { m_marker = marker; m_markerValid = marker.IsValid(); }
    void DropMarker() { m_markerValid = false; }
    void SetNavRecord(const CNavRecord& nav) { m_nav = nav; }
    void SetSwathHalfWidth(double metres) { m_swathHalfWidth = metres; }
    // Everything but the swath half-width and the last navigation back to the start.
    void Clear();
    // False (nothing changed) without a marker or a vessel position.
    bool Recompute();

    bool IsMarkerValid() const { return m_markerValid; }
    bool IsHeadingValid() const { return m_headingValid; }
    bool IsSpeedValid() const { return m_speedValid; }
    const TMarker& GetMarker() const { return m_marker; }
    const CNavRecord& GetNavRecord() const { return m_nav; }
    double GetRange() const { return m_range; }
    double GetAlong() const { return m_along; }
    double GetAcross() const { return m_across; }
    // Clockwise from the heading, in [0, 360).
    double GetRelativeBearing() const { return m_relativeBearing; }
    double GetNorthAngle() const { return m_northAngle; }
    double GetEta() const { return m_eta; }
    double GetSwathHalfWidth() const { return m_swathHalfWidth; }
    bool IsAhead() const { return m_along >= 0.0; }
    bool IsRight() const { return m_across > 0.0; }
    // The target lies beyond the swath's edge, also when no swath width is known.
    bool IsOutsideSwath() const;
    // across / half-width inside the swath, in [-1, 1]; 0 when outside.
    double GetSwathRatio() const;

    std::string BearingText() const;
    std::string RangeText(const CUnitSettings& units) const;
    std::string EtaText() const;
    std::string RealText(const CUnitSettings& units) const;
    std::string SwathText(const CUnitSettings& units) const;

private:
    TMarker m_marker;
    CNavRecord m_nav;
    bool m_markerValid = false;
    bool m_headingValid = false;
    bool m_speedValid = false;
    double m_across = 0.0;
    double m_along = 0.0;
    double m_relativeBearing = 90.0;
    double m_range = 0.0;
    double m_swathHalfWidth = 0.0;
    double m_northAngle = 90.0;
    double m_eta = 0.0;
};
