#include "waterfall/WaterfallGeometry.h"

#include "data/NavElement.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "events/Marker.h"
#include "platform/Trace.h"
#include "recording/DataManager.h"
#include "waterfall/WaterfallLine.h"
#include "waterfall/WaterfallRaster.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Far beyond any screen; keeps a cast to int defined whatever the division gave.
int ToInt(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::clamp(v, -1.0e7, 1.0e7));
}

bool IsPortId(int id) { return id == 1 || id == 16; }
bool IsStarboardId(int id) { return id == 2 || id == 32; }

// Non-zero winding at (px, py).
bool InsideWinding(const QPoint* p, int n, double px, double py)
{
    int winding = 0;
    for (int i = 0; i < n; ++i) {
        const double x0 = p[i].x(), y0 = p[i].y();
        const double x1 = p[(i + 1) % n].x(), y1 = p[(i + 1) % n].y();
        const double cross = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
        if (y0 <= py) {
            if (y1 > py && cross > 0)
                ++winding;
        } else if (y1 <= py && cross < 0) {
            --winding;
        }
    }
    return winding != 0;
}

// A marker size that was never measured counts as none.
double SizeOrZero(double v) { return IsValue(v) && std::isfinite(v) && v > 0 ? v : 0.0; }

} // namespace

int CWaterfallGeometry::Width() const { return m_raster.Width(); }
int CWaterfallGeometry::Height() const { return m_raster.Height(); }
int CWaterfallGeometry::ChannelMode() const { return m_raster.GetChannelMode(); }

bool CWaterfallGeometry::IsInside(int x, int y) const
{
    return x >= 0 && y >= 0 && x < Width() && y < Height();
}

const CWaterfallLine* CWaterfallGeometry::GetLineAtRow(int y) const
{
    // The ring wraps: a row off the picture would name a line at its other end.
    if (y < 0 || y >= Height())
        return nullptr;
    return m_raster.LineAt(m_raster.GetTopRow() - y);
}

const CSonarElement* CWaterfallGeometry::GetElementAtRow(int y) const
{
    const CWaterfallLine* line = GetLineAtRow(y);
    return line ? line->element : nullptr;
}

void CWaterfallGeometry::GetSlots(const CSonarElement* element, int* portSlot, int* starboardSlot) const
{
    const bool firstView = !m_raster.IsSecondView();
    const int channels = m_raster.GetFeatures().ViewChannels;
    if (portSlot)
        *portSlot = SelectDisplayChannel(firstView, true, channels, element);
    if (starboardSlot)
        *starboardSlot = SelectDisplayChannel(firstView, false, channels, element);
}

bool CWaterfallGeometry::HoldsChannel(const CSonarElement* element, int slot)
{
    return element && slot >= 0 && slot < SONAR_SLOT_COUNT && element->channels[slot].valid;
}

int CWaterfallGeometry::SlotAt(const CSonarElement* element, int x, bool* portSide) const
{
    int port = -1, starboard = -1;
    GetSlots(element, &port, &starboard);
    bool isPort = false;
    switch (ChannelMode()) {
    case 0: isPort = true; break;
    case 1: isPort = false; break;
    case 2: isPort = x < Width() / 2; break;
    default: return -1;
    }
    if (portSide)
        *portSide = isPort;
    return isPort ? port : starboard;
}

bool CWaterfallGeometry::NadirDistance(int x, double* d, double* span) const
{
    const int w = Width();
    switch (ChannelMode()) {
    case 0: *d = w - x; *span = w; return true;
    case 1: *d = x; *span = w; return true;
    case 2: *d = std::abs(x - w / 2); *span = w / 2.0; return true;
    default: return false;
    }
}

bool CWaterfallGeometry::IsSameSide(int x0, int, int x1, int) const
{
    if (ChannelMode() != 2)
        return true;
    const int centre = Width() / 2;
    return (x0 < centre) == (x1 < centre);
}

int CWaterfallGeometry::GetChannelIdAt(int x, int y) const
{
    const CSonarElement* e = GetElementAtRow(y);
    if (!e)
        return 0;
    const int slot = SlotAt(e, x, nullptr);
    return slot >= 0 ? e->GetChannelId(slot) : 0;
}

double CWaterfallGeometry::GetRangeAt(int x, int y) const
{
    const CWaterfallLine* line = GetLineAtRow(y);
    if (!IsInside(x, y) || !line || !line->element)
        return 0.0;
    const CSonarElement* e = line->element;
    double d = 0, span = 0;
    const int slot = SlotAt(e, x, nullptr);
    if (slot < 0 || !NadirDistance(x, &d, &span) || span <= 0)
        return 0.0;
    const double perPixel = e->GetChannelRangeMetres(slot) / span;
    TRACE("Range (x%03d,y%03d) Topline(%d) SafeIndex(%d) SonarIndex(%d): %0.2f\n", x, y, m_raster.GetTopRow(),
          m_raster.RingIndex(m_raster.GetTopRow() - y), line->elementIndex, e->GetChannelTotalRangeMetres(slot));
    return d * perPixel + e->GetChannelRangeDelayMetres(slot);
}

int CWaterfallGeometry::GetSampleIndexAt(int x, int y) const
{
    const CSonarElement* e = GetElementAtRow(y);
    if (!e || !IsInside(x, y))
        return -1;
    double d = 0, span = 0;
    if (!NadirDistance(x, &d, &span) || span <= 0)
        return -1;
    int port = -1, starboard = -1;
    GetSlots(e, &port, &starboard);
    const int slot = HoldsChannel(e, port) ? port : starboard;
    const int n = slot >= 0 ? e->sampleCounts[slot] : 0;
    return ToInt(d / span * n);
}

CAltitudeUsed CWaterfallGeometry::AltitudeUsed(const CWaterfallLine& line) const
{
    // The altitude of the source the operator chose, as the status bar shows it.
    const CAltitudeSourceSettings& source = m_raster.GetAltitudeSource();
    if (m_dm)
        return m_dm->GetBottomTrack().Altitude(line.elementIndex, source.GetSource(), source.TrackParams());
    return ChooseAltitude(source.GetSource(), line.element, line.ping && line.ping->picked ? &line.ping->pick : nullptr);
}

TEchoGround CWaterfallGeometry::GetEchoAt(int x, int y) const
{
    const CWaterfallLine* line = GetLineAtRow(y);
    CNavElement towfish;
    if (!line || !line->element || !IsInside(x, y) || !m_dm ||
        !m_dm->GetTowfishPositionForElement(line->elementIndex, &towfish))
        return {};
    bool starboard = false;
    switch (ChannelMode()) {
    case 1: starboard = true; break;
    case 2: starboard = x > Width() / 2; break;
    default: break;
    }
    // A corrected picture shows the ground range its correction's altitude gave: the echo
    // drawn there is at the slant range that altitude says.
    double slant = GetRangeAt(x, y);
    if (line->ping && line->ping->correctedAltitude > 0)
        slant = EchoSlantRange(slant, line->ping->correctedAltitude);
    const CAltitudeUsed used = AltitudeUsed(*line);
    const double altitude = used.valid && std::isfinite(used.metres) && used.metres > 0 ? used.metres : 0.0;
    return LocateEcho(towfish, line->element, starboard, slant, altitude);
}

CLocation CWaterfallGeometry::GetLocationAt(int x, int y) const
{
    return GetEchoAt(x, y).location;
}

int CWaterfallGeometry::RangeFractionToX(int channelId, double fraction) const
{
    if (!std::isfinite(fraction))
        return kOffScreen;
    const int w = Width();
    switch (ChannelMode()) {
    case 2: {
        const int h = w / 2;
        const int r = ToInt(h * fraction);
        if (IsPortId(channelId))
            return h - r;
        if (IsStarboardId(channelId))
            return h + r;
        return kOffScreen;
    }
    case 0:
        return IsPortId(channelId) ? w - ToInt(w * fraction) : kOffScreen;
    case 1:
        return IsStarboardId(channelId) ? ToInt(w * fraction) : kOffScreen;
    default:
        return 0;
    }
}

double CWaterfallGeometry::MeasureDistance(int x0, int y0, int x1, int y1) const
{
    if (!m_dm)
        return 0.0;
    // The first point is the lower one: the older ping.
    if (y1 > y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const CWaterfallLine* l0 = GetLineAtRow(y0);
    const CWaterfallLine* l1 = GetLineAtRow(y1);
    const int e0 = l0 ? l0->elementIndex : 0;
    const int e1 = l1 ? l1->elementIndex : 0;
    const int first = std::min(e0, e1);
    const int last = std::max(e0, e1);

    double along = 0.0;
    double range = 0.0;
    for (int i = first; i <= last; ++i) {
        const CSonarElement* e = m_dm->GetSonarElement(i);
        if (!e)
            return 0.0;
        int port = -1, starboard = -1;
        GetSlots(e, &port, &starboard);
        // Either side alone: a ping that shows the longest range moved the towfish by its
        // spacing; one of a shorter range covers range / samples.
        const int slot = HoldsChannel(e, port) ? port : (HoldsChannel(e, starboard) ? starboard : -1);
        if (slot < 0)
            continue;
        range = e->GetChannelRangeMetres(slot);
        const int samples = e->sampleCounts[slot];
        if (range == e->GetMaxRangeMetres())
            along += e->alongTrackSpacing[slot];
        else if (samples > 0)
            along += range / samples;
    }

    const double span = ChannelMode() == 2 ? Width() / 2.0 : Width();
    double across = span > 0 ? std::abs(x1 - x0) * range / span : 0.0;
    if (ChannelMode() == 2) {
        const int centre = Width() / 2;
        const int left = std::min(x0, x1);
        const int right = std::max(x0, x1);
        if (left < centre && right >= centre) {
            // Walking from the left point's ping towards the right point's, the ping at the
            // crossing adds its water column, which neither half shows.
            const int leftElement = x0 <= x1 ? e0 : e1;
            const int direction = (x0 <= x1 ? e1 : e0) >= leftElement ? 1 : -1;
            const int count = last - first + 1;
            const double step = static_cast<double>(right - left) / count;
            int k = 0;
            while (k + 1 < count && left + step * (k + 1) < centre)
                ++k;
            const CSonarElement* e = m_dm->GetSonarElement(leftElement + direction * k);
            int port = -1, starboard = -1;
            GetSlots(e, &port, &starboard);
            double delay = 0.0;
            if (HoldsChannel(e, port))
                delay = e->GetChannelRangeDelayMetres(port);
            else if (HoldsChannel(e, starboard))
                delay = e->GetChannelRangeDelayMetres(starboard);
            across += 2.0 * delay;
        }
    }
    return std::sqrt(along * along + across * across);
}

double CWaterfallGeometry::MeasureHeight(QPoint p0, QPoint p1, QPoint p2) const
{
    const int y = p0.y();
    int xs[3] = {p0.x(), p1.x(), p2.x()};
    std::sort(xs, xs + 3);
    const int id = GetChannelIdAt(p0.x(), y);
    const bool starboard = IsStarboardId(id);
    const int nearest = starboard ? xs[0] : xs[2];
    const int farthest = starboard ? xs[2] : xs[0];
    const double h = GetRangeAt(nearest, y);
    const double r = GetRangeAt(xs[1], y);
    const double s = GetRangeAt(farthest, y) - r;
    return ShadowHeight(h, s, s + r);
}

double CWaterfallGeometry::MeasureArea(const QPoint* points, int count) const
{
    if (!m_dm || !points || count < 3)
        return 0.0;
    int left = points[0].x(), right = left, top = points[0].y(), bottom = top;
    for (int i = 1; i < count; ++i) {
        left = std::min(left, points[i].x());
        right = std::max(right, points[i].x());
        top = std::min(top, points[i].y());
        bottom = std::max(bottom, points[i].y());
    }
    const int w = Width();
    const int k = ChannelMode() == 2 ? 2 : 1;
    const double span = ChannelMode() == 2 ? w / 2.0 : w;
    if (w <= 0 || span <= 0)
        return 0.0;

    double area = 0.0;
    const CSonarElement* lastCounted = nullptr;
    for (int y = top; y < bottom; ++y) {
        const CWaterfallLine* line = GetLineAtRow(y);
        if (!line)
            continue;
        // Each ping once, at its top row.
        if (line->element == lastCounted && lastCounted)
            continue;
        const CSonarElement* e = m_dm->GetSonarElement(line->elementIndex);
        if (!e)
            return 0.0;
        lastCounted = line->element;
        int port = -1, starboard = -1;
        GetSlots(e, &port, &starboard);
        const int slot = HoldsChannel(e, port) ? port : starboard;
        if (slot < 0)
            continue;
        const double m = e->GetChannelRangeMetres(slot) * k / w;
        const double maxM = e->GetMaxRangeMetres() * k / w;
        if (maxM <= 0)
            continue;
        const double pixel = e->alongTrackSpacing[slot] * (e->sampleCounts[slot] / span) * m * (m / maxM);
        if (!std::isfinite(pixel))
            continue;
        for (int x = left; x <= right; ++x)
            if (InsideWinding(points, count, x + 0.5, y + 0.5))
                area += pixel;
    }
    return area;
}

int CWaterfallGeometry::GetAmplitudeAt(int x, int y) const
{
    const CWaterfallLine* line = GetLineAtRow(y);
    if (!IsInside(x, y) || !line || !line->element)
        return 0;
    const CSonarElement* e = line->element;
    int port = -1, starboard = -1;
    GetSlots(e, &port, &starboard);
    const int slotForCount = HoldsChannel(e, port) ? port : starboard;
    const int n = slotForCount >= 0 ? e->sampleCounts[slotForCount] : 0;
    const int w = Width();

    double d = 0, g = 0;
    bool portSide = false;
    switch (ChannelMode()) {
    case 0: portSide = true; d = w - x; g = w > 0 ? static_cast<double>(n) / w : 0; break;
    case 1: portSide = false; d = x; g = w > 0 ? static_cast<double>(n) / w : 0; break;
    default: {
        const double c = w / 2.0;
        d = std::abs(x - c);
        g = c > 0 ? n / c : 0;
        portSide = x < c;
        break;
    }
    }
    const int slot = portSide ? port : starboard;
    const CSonarRecord* record = portSide ? line->Port() : line->Starboard();
    if (!HoldsChannel(e, slot) || !record || record->GetSampleCount() <= 0)
        return 0;
    const int m = std::clamp(ToInt(g * d), 0, record->GetSampleCount() - 1);
    return ToInt(record->GetRawSample(m) / 400.0 * 4294967296.0 / 256.0);
}

bool CWaterfallGeometry::MarkerHighlight(int rowCounter, QPoint* point, QRect* rect, bool alongTrack) const
{
    const CWaterfallLine* line = m_raster.LineAt(rowCounter);
    if (!m_dm || !line || line->markerIndex < 0 || !line->element)
        return false;
    TMarker marker;
    if (!m_dm->GetMarker(line->markerIndex, &marker))
        return false;
    const CSonarElement* e = line->element;
    int port = -1, starboard = -1;
    GetSlots(e, &port, &starboard);
    const int s = HoldsChannel(e, port) ? port : starboard;
    if (s < 0)
        return false;
    const double range = e->GetChannelRangeMetres(s);
    // A slot without range cannot place the marker: it is off screen.
    if (!(range > 0))
        return false;
    const int x = RangeFractionToX(marker.SonarChannel, (marker.Range - e->GetChannelRangeDelayMetres(s)) / range);
    if (x == kOffScreen)
        return false;
    const int y = m_raster.GetTopRow() - rowCounter;

    const int k = ChannelMode() == 2 ? 2 : 1;
    const double perPixel = Width() > 0 ? e->GetChannelTotalRangeMetres(s) * k / Width() : 0.0;
    int w = perPixel > 0 ? ToInt(SizeOrZero(marker.Width) / perPixel) : 0;
    const double a = alongTrack && line->ordinal > 0 ? e->alongTrackSpacing[s] / line->ordinal : 0.0;
    int h = a > 0 ? ToInt(SizeOrZero(marker.Height) / a) : 0;
    if (h < 1)
        h = w;
    if (w == 0 && h == 0)
        w = h = 100;
    if (point)
        *point = QPoint(x, y);
    if (rect)
        *rect = QRect(x - w / 2, y - h / 2, w, h);
    return true;
}

bool CWaterfallGeometry::BuildDepthPick(int x, int y, TWaterfallPick* pick) const
{
    if (!pick || !m_dm)
        return false;
    const CWaterfallLine* line = GetLineAtRow(y);
    const CSonarElement* e = line ? m_dm->GetSonarElement(line->elementIndex) : nullptr;
    if (!e)
        return false;
    pick->x = x;
    pick->y = y;
    pick->sampleIndex = GetSampleIndexAt(x, y);
    pick->range = GetRangeAt(x, y);
    pick->elementIndex = line->elementIndex;
    pick->element = e;
    int port = -1, starboard = -1;
    GetSlots(e, &port, &starboard);
    const int id = GetChannelIdAt(x, y);
    if (HoldsChannel(e, port)) {
        if (e->GetChannelId(port) == 1)
            pick->port1 = id == 1;
        else
            pick->port2 = id == 16;
    } else {
        if (starboard >= 0 && e->GetChannelId(starboard) == 2)
            pick->stbd1 = id == 2;
        else
            pick->stbd2 = id == 32;
    }
    return true;
}

QRect CWaterfallGeometry::SnapshotSquare(int x, int y, int s) const
{
    int left = std::max(x - s / 2, 0);
    int top = std::max(y - s / 2, 0);
    if (top + s > Height())
        top = Height() - s;
    if (left + s > Width())
        left = Width() - s;
    return QRect(left, top, s, s);
}

bool CWaterfallGeometry::FillMarker(int x, int y, int zoomSize, TMarker* marker, bool* slantRange) const
{
    const CWaterfallLine* line = GetLineAtRow(y);
    if (!marker || !line || !line->element)
        return false;
    const CSonarElement* e = line->element;
    const QRect square = SnapshotSquare(x, y, zoomSize);
    const int left = square.left(), top = square.top();
    // The square's far edges lie one past its pixels; measured on the last row and column
    // that the picture has, not on a row without a ping.
    const int right = std::min(left + zoomSize, Width() - 1);
    const int bottom = std::min(top + zoomSize, Height() - 1);

    TMarker m;
    m.Time = e->pingTime;
    m.RealTime = e->pingReferenceTime;
    m.SonarElementIndex = line->elementIndex;
    const TEchoGround echo = GetEchoAt(x, y);
    m.Location = echo.location;
    if (slantRange)
        *slantRange = echo.location.IsLatitudeValid() && echo.slantRange;
    m.Range = GetRangeAt(x, y);
    m.COG = e->navigation->course;
    m.SOG = e->navigation->speed;
    const CAltitudeUsed used = AltitudeUsed(*line);
    m.Altitude = used.valid ? used.metres : NO_VALUE_D;
    m.SonarDepth = e->sensors->towfishDepth;
    m.WaterDepth = e->sensors->waterDepth;
    m.Height = MeasureDistance(left, top, left, bottom);
    m.Width = MeasureDistance(left, top, right, top);
    int port = -1, starboard = -1;
    GetSlots(e, &port, &starboard);
    const int portId = port >= 0 ? e->GetChannelId(port) : 0;
    const int starboardId = starboard >= 0 ? e->GetChannelId(starboard) : 0;
    switch (ChannelMode()) {
    case 0: m.SonarChannel = IsPortId(portId) ? portId : 0; break;
    case 1: m.SonarChannel = IsStarboardId(starboardId) ? starboardId : 0; break;
    case 2: m.SonarChannel = x < Width() / 2 ? portId : starboardId; break;
    default: break;
    }
    *marker = m;
    return true;
}
