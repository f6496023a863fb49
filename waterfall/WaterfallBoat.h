#pragma once
// A small vessel or towfish symbol placed at a screen point and turned to a heading, with an
// optional heading line ahead of it and two dotted swath lines beside that. The class only
// computes the placed outline and lines; the window that shows it paints them.
#include "platform/Types.h"

#include <vector>

struct BoatPoint {
    int x = 0;
    int y = 0;
    bool operator==(const BoatPoint&) const = default;
};

class CWaterfallBoat {
public:
    CWaterfallBoat();
    virtual ~CWaterfallBoat();

    // 0 boat (5 points), 1 towfish (14 points); any other number leaves no outline.
    void SetShape(int shape);
    int GetShape() const { return m_shape; }
    // The local point placed at the position and about which the outline turns.
    void SetOrigin(int x, int y) { m_origin = {x, y}; }
    // Degrees clockwise from screen up.
    void SetHeading(double degrees) { m_heading = degrees; }
    bool SetSelected(bool selected);
    void SetFillColor(COLORREF colour) { m_fill = colour; }
    void SetShowHeadingLine(bool show) { m_showHeadingLine = show; }
    // The larger of the width and height (the caller passes its client size).
    void SetHeadingLineLength(int width, int height) { m_headingLineLength = width > height ? width : height; }
    void SetShowSwath(bool show) { m_showSwath = show; }
    void SetSwathWidth(int pixels) { m_swathWidth = pixels; }
    void SetSizeHint(int) {}

    // Places the outline and the lines at (x, y) with the heading, shape and flags in force.
    void SetPosition(int x, int y);

    // A local point relative to the origin, turned by the heading (truncated toward zero).
    BoatPoint RotatePoint(double dx, double dy) const;

    // What the last placement computed.
    const std::vector<BoatPoint>& GetOutline() const { return m_placed; }
    BoatPoint GetPosition() const { return m_position; }
    bool IsSelected() const { return m_selected; }
    COLORREF GetFillColor() const { return m_selected ? m_selectedFill : m_fill; }
    COLORREF GetFrameColor() const { return m_frame; }
    bool IsHeadingLineShown() const { return m_placedHeadingLine; }
    BoatPoint GetHeadingLineStart() const { return m_headingStart; }
    BoatPoint GetHeadingLineEnd() const { return m_headingEnd; }
    COLORREF GetHeadingLineColor() const { return m_headingColour; }
    bool IsSwathShown() const { return m_placedSwath; }
    // line 0 or 1: start and end.
    BoatPoint GetSwathStart(int line) const { return m_swathStart[line ? 1 : 0]; }
    BoatPoint GetSwathEnd(int line) const { return m_swathEnd[line ? 1 : 0]; }
    COLORREF GetSwathColor() const { return m_swathColour; }

private:
    BoatPoint Place(double localX, double localY) const;

    int m_shape = 0;
    BoatPoint m_position;
    COLORREF m_fill = RGB(255, 255, 0);
    COLORREF m_selectedFill = RGB(255, 255, 255);
    COLORREF m_frame = RGB(255, 0, 0);
    bool m_selected = false;
    double m_heading = 0.0;
    std::vector<BoatPoint> m_points;
    std::vector<BoatPoint> m_placed;
    BoatPoint m_origin{10, 0};
    bool m_showHeadingLine = false;
    COLORREF m_headingColour = RGB(0, 255, 0);
    int m_headingLineLength = 500;
    BoatPoint m_headingStart, m_headingEnd;
    bool m_placedHeadingLine = false;
    bool m_showSwath = false;
    int m_swathWidth = 20;
    COLORREF m_swathColour = RGB(0, 128, 255);
    BoatPoint m_swathStart[2], m_swathEnd[2];
    bool m_placedSwath = false;
};
