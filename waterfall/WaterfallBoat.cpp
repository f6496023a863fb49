#include "waterfall/WaterfallBoat.h"

#include <cmath>

namespace {

const BoatPoint kBoat[] = {{10, 0}, {20, 20}, {20, 40}, {0, 40}, {0, 20}};
const BoatPoint kTowfish[] = {{10, 0}, {12, 1}, {14, 3}, {15, 6}, {15, 30}, {20, 32}, {20, 40},
                              {0, 40}, {0, 32},  {5, 30},  {5, 6},   {6, 3},   {8, 1},   {10, 0}};

int TruncToInt(double v)
{
    // Screen co-ordinates: anything past the int range is off any screen anyway.
    if (!std::isfinite(v))
        return 0;
    if (v > 2e9)
        return 2000000000;
    if (v < -2e9)
        return -2000000000;
    return static_cast<int>(v);
}

} // namespace

CWaterfallBoat::CWaterfallBoat()
{
    SetShape(0);
    SetPosition(0, 0);
}

CWaterfallBoat::~CWaterfallBoat() = default;

void CWaterfallBoat::SetShape(int shape)
{
    m_shape = shape;
    m_points.clear();
    if (shape == 0)
        m_points.assign(std::begin(kBoat), std::end(kBoat));
    else if (shape == 1)
        m_points.assign(std::begin(kTowfish), std::end(kTowfish));
}

bool CWaterfallBoat::SetSelected(bool selected)
{
    const bool previous = m_selected;
    m_selected = selected;
    return previous;
}

BoatPoint CWaterfallBoat::RotatePoint(double dx, double dy) const
{
    const double a = m_heading * 0.017453292519943295;
    return {TruncToInt(dx * std::cos(a) - dy * std::sin(a)), TruncToInt(dx * std::sin(a) + dy * std::cos(a))};
}

BoatPoint CWaterfallBoat::Place(double localX, double localY) const
{
    const BoatPoint q = RotatePoint(localX - m_origin.x, localY - m_origin.y);
    return {q.x + m_position.x, q.y + m_position.y};
}

void CWaterfallBoat::SetPosition(int x, int y)
{
    m_position = {x, y};
    m_placed.clear();
    for (const BoatPoint& p : m_points)
        m_placed.push_back(Place(p.x, p.y));
    m_placedHeadingLine = m_showHeadingLine;
    if (m_showHeadingLine) {
        m_headingStart = Place(10, 40);
        m_headingEnd = Place(10, -m_headingLineLength);
    }
    m_placedSwath = m_showSwath;
    if (m_showSwath) {
        const int h = m_swathWidth / 2;
        m_swathStart[0] = Place(10 + h, 40);
        m_swathEnd[0] = Place(10 + h, -m_headingLineLength);
        m_swathStart[1] = Place(10 - h, 40);
        m_swathEnd[1] = Place(10 - h, -m_headingLineLength);
    }
}
