/*
 * Decides what the navigation plotter shows and turns user input, frame messages and survey data
 * into changes of that state. Settings come in by message or Resize and reach the chart surface
 * through ApplySettings, which also throws the coverage track away, because the track is pixels
 * drawn for one scale and centre. UpdatePositions picks the navigation fix of the current sonar
 * element and places boat and towfish; DrawTrackStep then draws the track up to that fix in short
 * slices. Both rest on two indices: m_lastNavIndex, the fix on display, and m_trackIndex, the last
 * fix drawn. Markers and waypoints are held by the main frame and are read and changed here
 * through messages.
 */
#include "plotter/PlotterModel.h"

#include "app/kit/MessageArgs.h"
#include "data/EchoGround.h"
#include "data/NavElement.h"
#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Clock.h"
#include "platform/Format.h"
#include "platform/MessageBox.h"
#include "platform/Wnd.h"
#include "recording/DataManager.h"
#include "settings/AltitudeSourceSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A value drawn into an int pixel count: far beyond any screen is held at the bound.
int ClampToPixels(double v)
{
    // Positive infinity goes to the bound, while NaN and negative infinity give 0. The cast below
    // is undefined for values an int cannot hold, so nothing may reach it unclamped.
    if (!std::isfinite(v))
        return v > 0 ? static_cast<int>(kMaxPlotPixel) : 0;
    return static_cast<int>(std::clamp(v, -kMaxPlotPixel, kMaxPlotPixel));
}

// Seconds to whole milliseconds, held within a DWORD: 12.3456 s gives 12345, a time of zero or
// below gives 0, and one past the 32-bit range gives the largest stamp instead of wrapping.
DWORD MillisecondStamp(double seconds)
{
    const double ms = seconds * 1000.0;
    // The negated test also catches NaN, which would pass a plain "ms <= 0" and reach the cast.
    if (!(ms > 0.0))
        return 0;
    if (ms >= 4294967295.0)
        return 0xFFFFFFFFu;
    return static_cast<DWORD>(ms);
}

// Course, speed and heading are narrowed to float and the time to milliseconds; latitude and
// longitude are handed on as they are.
void ToRecord(const CNavElement& e, CNavRecord* r)
{
    r->SetLatitude(e.latitude);
    r->SetLongitude(e.longitude);
    r->SetCourse(static_cast<float>(e.course));
    r->SetSpeed(static_cast<float>(e.speed));
    r->SetHeading(static_cast<float>(e.heading));
    r->SetTimeStamp(MillisecondStamp(e.time));
}

} // namespace

double MetresToDistanceDisplay(const CUnitSettings& units, double metres)
{
    return CUnitConverter(UNIT_QUANTITY_DISTANCE, UNIT_METERS, units.GetDistanceDisplayUnit()).Convert(metres);
}

// The same converter as above run backwards, so a value shown and typed in again returns to the
// metres it came from.
double DistanceDisplayToMetres(const CUnitSettings& units, double value)
{
    return CUnitConverter(UNIT_QUANTITY_DISTANCE, UNIT_METERS, units.GetDistanceDisplayUnit()).ConvertBack(value);
}

CPlotterModel::CPlotterModel()
{
    // No surface exists yet, so this only sets the stored range and the vertical range to the same
    // value.
    SetPlotRange(3000.0);
    m_boatIcon.SetShape(0);
    m_towfishIcon.SetShape(1);
}

CPlotterModel::~CPlotterModel() = default;

// Without a main window the answer is 0, which GetItem reads as "no such item"; a caller must be
// able to live with 0.
LRESULT CPlotterModel::SendToMainFrame(unsigned msg, WPARAM wParam, LPARAM lParam) const
{
    CWnd* main = GetMainWindow();
    if (!main || !main->GetSafeHwnd())
        return 0;
    return main->SendMessage(msg, wParam, lParam);
}

void CPlotterModel::Invalidate()
{
    if (m_window)
        m_window->Invalidate();
}

// Fills the slot of the chart index in the settings and leaves a surface already there alone, so
// repeated calls are harmless. The result is 1 whether or not a surface was made; ask GetSurface
// for that.
int CPlotterModel::CreatePlotter()
{
    const int index = m_settings.PlotterChart;
    if (index >= 0 && index < static_cast<int>(m_surfaces.size()) && !m_surfaces[index] && m_surfaceFactory)
        m_surfaces[index].reset(m_surfaceFactory(index, m_client));
    m_boatIcon.SetOrigin(10, 40);
    m_towfishIcon.SetOrigin(10, 40);
    m_chartDirty = true;
    return 1;
}

// The settings choose the surface, so a change of PlotterChart switches it at once. The result is
// null for an index outside the array or a slot not yet filled, and callers have to test it.
CNavigationPlotter* CPlotterModel::GetSurface() const
{
    const int index = m_settings.PlotterChart;
    if (index < 0 || index >= static_cast<int>(m_surfaces.size()))
        return nullptr;
    return m_surfaces[index].get();
}

// Brings surface, centre, range and track in line with m_settings. The range is repaired before
// the surface sees it, and the track is cleared because its pixels belong to the old view.
void CPlotterModel::ApplySettings()
{
    if (!GetSurface())
        CreatePlotter();
    m_chartDirty = true;
    // A stored or received range of zero or below would turn the map inside out.
    if (!(m_settings.Range > 0.0) || !std::isfinite(m_settings.Range))
        m_settings.Range = kMinRange;
    if (CNavigationPlotter* surface = GetSurface())
        surface->ApplyChartSettings(m_settings, m_units);
    RecenterOnSettings();
    ClearTrack();
    SetPlotRange(m_settings.Range);
    Invalidate();
    if (m_window)
        m_window->StartChartTimer();
}

void CPlotterModel::SetPlotRange(double metres)
{
    // Written as a negated comparison so that NaN also falls back to the minimum.
    if (!(metres >= kMinRange) || !std::isfinite(metres))
        metres = kMinRange;
    if (CNavigationPlotter* surface = GetSurface()) {
        surface->SetRange(metres);
        // A chart shows only the ranges of its scales: the range is the one it really shows.
        const double shown = surface->GetRange();
        if (shown >= kMinRange && std::isfinite(shown))
            metres = shown;
    }
    // The stored range and the vertical range are kept equal here and in MeasurePlotRange; code
    // that sets only m_settings.Range has to come through SetPlotRange afterwards, as
    // ZoomToSelection does by way of ApplySettings.
    m_settings.Range = metres;
    m_verticalRange = metres;
}

// The reverse of SetPlotRange: after the surface has chosen its own scale, the extent is read back
// as the distance between the top and bottom of the left edge.
void CPlotterModel::MeasurePlotRange()
{
    CNavigationPlotter* surface = GetSurface();
    if (!surface)
        return;
    double lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    surface->PixelToGeo(0, 0, &lat1, &lon1);
    surface->PixelToGeo(0, m_client.height(), &lat2, &lon2);
    const double d = CLocation(lat1, lon1).DistanceTo(CLocation(lat2, lon2));
    // A degenerate geometry measures nothing; the last scale stays.
    if (!(d > 0.0) || !std::isfinite(d))
        return;
    m_settings.Range = d;
    m_verticalRange = d;
}

// The centre is stored even when there is no surface, so RecenterOnSettings can apply it later.
// The track is not cleared here: a caller that moves the map has to see to that.
void CPlotterModel::CenterOn(const CLocation& location)
{
    m_settings.SetCenter(location);
    if (CNavigationPlotter* surface = GetSurface())
        surface->SetCenter(m_client, location.GetLatitude(), location.GetLongitude());
}

void CPlotterModel::RecenterOnSettings()
{
    const CLocation centre = m_settings.GetCenter();
    // An invalid stored centre, or a client area without a pixel, leaves the surface where it is.
    if (centre.IsLatitudeValid() && centre.IsLongitudeValid() && m_client.width() >= 1 && m_client.height() >= 1)
        CenterOn(centre);
}

void CPlotterModel::PublishSettings()
{
    CWnd* main = GetMainWindow();
    if (!main || !main->GetSafeHwnd())
        return;
    // SendMessage returns only after the frame has handled the settings. Should they come back to
    // this model meanwhile, OnMessage sees the lock and does not run ApplySettings in the middle
    // of the publishing.
    m_settingsLocked = true;
    main->SendMessage(WM_VORN_SETPLOTTERSETTINGS, MsgW<WM_VORN_SETPLOTTERSETTINGS>(&m_settings), 0);
    m_settingsLocked = false;
}

// Index and layer go together: -1 makes DrawTrackStep begin again at the first fix, which only
// fits an empty layer.
void CPlotterModel::ClearTrack()
{
    m_trackIndex = -1;
    if (m_window)
        m_window->ClearTrackLayer();
}

// Without a surface *out keeps what the caller put in, and the result is true all the same.
// Callers here therefore start the point at (-1, -1), which lies outside the client area.
bool CPlotterModel::LocationToPixel(QPoint* out, double latitude, double longitude) const
{
    if (CNavigationPlotter* surface = GetSurface(); surface && out)
        *out = surface->GeoToPixel(latitude, longitude);
    return true;
}

bool CPlotterModel::PixelToLocation(double* latitude, double* longitude, int x, int y) const
{
    if (CNavigationPlotter* surface = GetSurface())
        surface->PixelToGeo(x, y, latitude, longitude);
    return true;
}

CLocation CPlotterModel::PixelLocation(const QPoint& p) const
{
    // These values remain when there is no surface, so the location then reads as having no value
    // rather than as 0, 0.
    double lat = NO_VALUE_D, lon = NO_VALUE_D;
    PixelToLocation(&lat, &lon, p.x(), p.y());
    return CLocation(lat, lon);
}

std::string CPlotterModel::GridLabel(const QPoint& p, bool latitude) const
{
    const CLocation at = PixelLocation(p);
    // A second location is built because the digits and the notation of the unit settings are
    // given when it is made.
    CLocation loc(at.GetLatitude(), at.GetLongitude(), m_units.GetLocationDigits(), m_units.GetLocationType());
    // An edge past 180 degrees is labelled as the position it is.
    loc.Normalize();
    return latitude ? loc.FormatLatitude(true) : loc.FormatLongitude(true);
}

// Averages over the whole client height: 3000 m over 600 pixels gives 5. A result of 0 means there
// is no scale, so test for it before dividing.
double CPlotterModel::GetMetresPerPixel() const
{
    if (!GetSurface() || m_client.height() < 1)
        return 0.0;
    const CLocation top = PixelLocation(QPoint(m_client.left(), m_client.top()));
    const CLocation bottom = PixelLocation(QPoint(m_client.left(), m_client.top() + m_client.height()));
    const double d = top.DistanceTo(bottom) / m_client.height();
    return std::isfinite(d) ? d : 0.0;
}

// False for an index the frame does not have is what ends the loop in NearestItem.
bool CPlotterModel::GetItem(int index, TMarker* out) const
{
    if (!out)
        return false;
    return SendToMainFrame(WM_VORN_MARKEREVENT_GET, MsgW<WM_VORN_MARKEREVENT_GET>(index),
                           MsgL<WM_VORN_MARKEREVENT_GET>(out)) != 0;
}

void CPlotterModel::Resize(int cx, int cy)
{
    m_client = QRect(0, 0, std::max(cx, 0), std::max(cy, 0));
    // The inner rectangle leaves a tenth free on each side: 800 x 600 gives x from 80 to 719 and y
    // from 60 to 539. AutoCenter moves the map once the towfish is outside it.
    const int dx = m_client.width() / 10, dy = m_client.height() / 10;
    m_inner = m_client.adjusted(dx, dy, -dx, -dy);
    m_chartDirty = true;
    // The frame's settings are taken before the surface is looked up, since they may name another
    // chart. Without an answer the model's own copy stays.
    if (auto* settings = MsgResult<WM_VORN_GETPLOTTERSETTINGS>(SendToMainFrame(WM_VORN_GETPLOTTERSETTINGS)))
        m_settings = *settings;
    m_boatIcon.SetHeadingLineLength(m_client.width(), m_client.height());
    m_towfishIcon.SetHeadingLineLength(m_client.width(), m_client.height());
    // A window first sized after the settings were applied (a bar opened later) may meet
    // the frame's chart index without its surface, or a surface at another scale.
    if (!GetSurface())
        CreatePlotter();
    if (CNavigationPlotter* surface = GetSurface())
        surface->SetSize(cx, cy);
    SetPlotRange(m_settings.Range);
    RecenterOnSettings();
    // Only the index is put back, not the layer: the window has remade its layers before calling.
    m_trackIndex = -1;
    m_chartDirty = true;
    Invalidate();
}

// False lets the message go on to other handling even where state was changed here, as for the
// playback position. The result is written only for messages that return true.
bool CPlotterModel::OnMessage(unsigned msg, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    LRESULT dummy = 0;
    LRESULT& r = result ? *result : dummy;
    switch (msg) {
    case WM_VORN_SETDATAMANAGER:
        // A null manager is ignored; WM_VORN_CLEARDATAMANAGER is the way to drop one.
        if (wParam)
            m_dataManager = MsgW<WM_VORN_SETDATAMANAGER>(wParam);
        r = 1;
        return true;
    case WM_VORN_CLEARDATAMANAGER:
        ResetData();
        r = 1;
        return true;
    case WM_VORN_PLAYBACKPOSITION:
        // A pointer that is kept, not a copy. It may be null, and UpdatePositions then stops
        // early.
        m_currentElement = MsgL<WM_VORN_PLAYBACKPOSITION>(lParam);
        return false;
    case WM_VORN_SETUNITSETTINGS:
        if (wParam) {
            m_units = *MsgW<WM_VORN_SETUNITSETTINGS>(wParam);
            // The surface gets the units together with the chart settings, so new units mean
            // applying everything again.
            ApplySettings();
        }
        return false;
    case WM_VORN_SETPLOTTERSETTINGS:
        // While PublishSettings is sending, the settings in this message are not taken over.
        if (!m_settingsLocked && wParam) {
            m_settings = *MsgW<WM_VORN_SETPLOTTERSETTINGS>(wParam);
            ApplySettings();
        }
        r = 1;
        return true;
    case WM_VORN_MARKERSELECTED:
        m_selectedIndex = MsgW<WM_VORN_MARKERSELECTED>(wParam);
        Invalidate();
        return false;
    case WM_VORN_SETCURSORLOCATION:
        // Only 1 shows the cursor position. The location is replaced only when one is given, so a
        // message that hides it can come without.
        m_cursorShown = lParam == 1;
        if (wParam)
            m_cursorLocation = *MsgW<WM_VORN_SETCURSORLOCATION>(wParam);
        Invalidate();
        return false;
    case WM_VORN_MARKEREVENT_CHANGED:
        Invalidate();
        return false;
    default:
        return false;
    }
}

// Finds the fix belonging to the current element, places boat and towfish by it and sets the swath
// width of both icons. DrawTrackStep draws up to the m_lastNavIndex left here, so this has to run
// first.
void CPlotterModel::UpdatePositions(bool capture)
{
    // A capture draws for the survey report, also while the bar is closed.
    if ((!capture && (!m_window || !m_window->IsShown())) || m_client.width() < 1 || m_client.height() < 1)
        return;
    // After ResetData the manager is unknown; it is asked for again here, when first needed.
    if (!m_dataManager) {
        m_dataManager = MsgResult<WM_VORN_GETDATAMANAGER>(SendToMainFrame(WM_VORN_GETDATAMANAGER));
        if (!m_dataManager)
            return;
    }
    if (!m_currentElement)
        return;

    const double mpp = GetMetresPerPixel();
    if (mpp > 0.0) {
        // Twice the range, for both sides: 100 m at 0.5 m per pixel gives 400 pixels. A very small
        // scale would overflow an int, hence the clamp.
        const int w = ClampToPixels(2.0 * m_currentElement->GetMaxTotalRangeMetres() / mpp);
        m_towfishIcon.SetSwathWidth(w);
        m_boatIcon.SetSwathWidth(w);
    }

    int n = m_currentElement->navigationIndex;
    // While recording, a ping less than a second from the last one recorded counts as live and may
    // use a newer fix than the index it carries. An older ping, scrolled back to, keeps its own.
    if (m_dataManager->IsRecording() &&
        std::fabs(m_currentElement->pingTime - m_dataManager->GetLastSonarElementTime()) < 1.0) {
        // The newest fix only when it places the ping: after Continue Survey it is the previous
        // session's until the new one's first fix, and navigation never reaches across.
        int newest = m_dataManager->GetNavElementCount() - 1;
        CNavElement placed;
        if (newest >= 0 && m_dataManager->GetNavAtTime(m_currentElement->pingTime, &placed, &newest))
            n = newest;
    }

    if (n < 0) {
        // Before its session's first fix a ping has no position: no boat, rather than the one
        // of the last fix, which an earlier session left.
        m_lastNavIndex = -1;
        ClearPositions();
    } else if (n != m_lastNavIndex) {
        // Only a change of fix gets here, so a redraw at the same fix neither centres the map
        // again nor sends the record again.
        if (const CNavElement* nav = m_dataManager->GetNavElement(n)) {
            m_lastNavIndex = n;
            CNavElement boat, towfish;
            bool layback = false;
            if (m_dataManager->GetTowfishPosition(nav->time, &boat, &towfish, &layback)) {
                SetPositions(&boat, &towfish, layback);
                // The towfish record goes to the frame only when nothing is being recorded.
                if (!m_dataManager->IsRecording())
                    SendToMainFrame(WM_VORN_NAVRECORD, MsgW<WM_VORN_NAVRECORD>(&m_towfish), 0);
            }
        }
    }
    Invalidate();
}

// Clears the records only. The caller also sets m_lastNavIndex to -1, so that the next fix is
// taken up even if it has the same index as before.
void CPlotterModel::ClearPositions()
{
    m_boat.Reset();
    m_towfish.Reset();
    m_laybackApplied = false;
}

// A null boat changes nothing, and a null towfish is put at the boat. AutoCenter comes last
// because it reads the towfish record just written.
void CPlotterModel::SetPositions(const CNavElement* boat, const CNavElement* towfish, bool laybackApplied)
{
    if (!boat)
        return;
    if (!towfish)
        towfish = boat;
    ToRecord(*boat, &m_boat);
    ToRecord(*towfish, &m_towfish);
    m_laybackApplied = laybackApplied;
    AutoCenter();
}

// The map stands still while the towfish is inside the inner rectangle, which saves rebuilding the
// track at each fix. With a client of 800 x 600 a towfish at x = 700 moves nothing, while one at x
// = 725 centres the map on it.
void CPlotterModel::AutoCenter()
{
    if (!m_settings.AutoCenter)
        return;
    QPoint p(-1, -1);
    LocationToPixel(&p, m_towfish.GetLatitude(), m_towfish.GetLongitude());
    if (m_inner.contains(p))
        return;
    CenterOn(CLocation(m_towfish.GetLatitude(), m_towfish.GetLongitude()));
    PublishSettings();
    RecenterOnSettings();
    ClearTrack();
    m_chartDirty = true;
}

// Draws the fixes after m_trackIndex up to m_lastNavIndex until the time slice is used up; the
// next call goes on from there. False means there was nothing to draw or no progress, and Capture
// stops on it.
bool CPlotterModel::DrawTrackStep(bool capture)
{
    if ((!capture && (!m_window || !m_window->IsShown())) || m_client.width() < 1 || m_client.height() < 1 ||
        m_lastNavIndex <= m_trackIndex || !m_dataManager)
        return false;

    const int before = m_trackIndex;
    double oldest = 0.0;
    // The coverage window counts back from the fix on display, not from the newest: with that fix
    // at 5000 s and a history of 600 s, drawing starts at 4400 s.
    if (const CNavElement* last = m_dataManager->GetNavElement(m_lastNavIndex))
        oldest = last->time - m_settings.CoverageHistory;

    // Elements older than the coverage window draw nothing: start at the first one inside.
    if (const CNavElement* next = m_dataManager->GetNavElement(m_trackIndex + 1); next && next->time < oldest) {
        int i = m_dataManager->FindNavElementIndex(oldest);
        if (i >= 0) {
            // The index found need not be the first inside the window, so step back while the
            // element before it is still inside.
            while (i > 0) {
                const CNavElement* prev = m_dataManager->GetNavElement(i - 1);
                if (!prev || prev->time < oldest)
                    break;
                --i;
            }
            const CNavElement* at = m_dataManager->GetNavElement(i);
            // The element found may itself be too old; the window then begins with the next one.
            const int first = at && at->time >= oldest ? i : i + 1;
            // The loop below draws m_trackIndex + 1, so the index is set one before the first
            // wanted fix: 119 to start at 120. It never moves back, which would draw fixes twice,
            // nor past the fix on display.
            m_trackIndex = std::max(m_trackIndex, std::min(first - 1, m_lastNavIndex));
        }
    }

    // The swath's ends are echoes placed as the waterfall and the mosaic place them: the
    // altitude as the operator's source chooses it, abeam of the heading every echo is placed by.
    CAltitudeSourceSettings altitudeSource;
    // Asked once per slice, so the pings of one slice share the same altitude source.
    altitudeSource.CopyFrom(MsgResult<WM_VORN_GETALTITUDESOURCESETTINGS>(
        SendToMainFrame(WM_VORN_GETALTITUDESOURCESETTINGS)));
    const std::uint64_t start = platform::GetTickCount64();
    // The time is checked after the work, so even a slow fix is finished and a slice moves on by
    // at least one.
    do {
        const CNavElement* nav = m_dataManager->GetNavElement(m_trackIndex + 1);
        if (!nav)
            break;
        CNavElement towfish;
        const bool placed = m_dataManager->GetTowfishPositionAtTime(nav->time, &towfish);
        if (nav->time >= oldest) {
            DrawTrackPoint(nav->latitude, nav->longitude);
            const int index = m_dataManager->FindSonarElementIndex(nav->time);
            const CSonarElement* ping = m_dataManager->GetSonarElement(index);
            // A fix at 100.0 s does not use a ping at 102.5 s. The negated test drops a ping whose
            // time difference is NaN as well. Without a ping the altitude below stays 0.
            if (ping && !(std::abs(ping->pingTime - nav->time) <= kSwathPingSeconds))
                ping = nullptr;
            double heading = 0;
            const bool headed = EchoHeading(towfish, ping, &heading) != EchoHeadingFrom::None;
            double altitude = 0;
            if (ping) {
                const CAltitudeUsed used = m_dataManager->GetBottomTrack().Altitude(
                    index, altitudeSource.GetSource(), altitudeSource.TrackParams());
                altitude = used.valid ? used.metres : 0.0;
            }
            // The two ends of the recorded range, from the delay to delay plus range, are brought
            // to the ground with the same altitude. DrawSwath takes a length and a start, so ends
            // at 10 m and 80 m are passed as 70 and 10.
            const double nearest = EchoGroundRange(towfish.rangeDelay, altitude);
            const double farthest = EchoGroundRange(towfish.rangeDelay + towfish.range, altitude);
            // Without a position or a heading the swath is left out, but the track point above is
            // already drawn. Channels 0 and 2 count as port, 1 and 3 as starboard.
            if (placed && headed)
                DrawSwath(farthest - nearest, nearest, towfish.latitude, towfish.longitude, heading,
                          towfish.channelOn[0] || towfish.channelOn[2], towfish.channelOn[1] || towfish.channelOn[3]);
        }
        // Moves on even when nothing could be drawn, so one fix without a position does not hold
        // up the rest.
        ++m_trackIndex;
    } while (platform::GetTickCount64() - start < kTrackSliceMs && m_trackIndex < m_lastNavIndex);
    return m_trackIndex != before;
}

void CPlotterModel::DrawTrackPoint(double latitude, double longitude)
{
    if (!m_window || !m_window->HasTrackLayer())
        return;
    QPoint p(-1, -1);
    LocationToPixel(&p, latitude, longitude);
    m_window->DrawTrackPixel(p);
}

void CPlotterModel::ProjectSideOffset(double distance, double latitude, double heading, double* dLat, double* dLon)
{
    // The bearing to port, clockwise from north. Heading 90 gives 0, which becomes 360.
    double t = heading - 90.0;
    if (t <= 0.0)
        t += 360.0;
    // Turns the compass bearing into an angle counted from east against the clock, so that the
    // sine is north and the cosine is east. Heading 90 ends at 90 degrees, due north, which is
    // port of an eastward course; heading 0 ends at 180, due west.
    double theta = 450.0 - t;
    if (theta >= 360.0)
        theta -= 360.0;
    const double r = theta * 0.017453293005625408;
    // Metres to degrees of latitude: 100 m is about 0.0009 degrees.
    const double a = distance * 8.989572096368214e-6;
    *dLat = std::sin(r) * a;
    // The cosine passes through float here and in DrawSwath; change both or neither, or the two
    // will differ slightly.
    double lon = static_cast<double>(static_cast<float>(std::cos(r))) * a;
    // A degree of longitude shrinks with the cosine of the latitude: at 60 degrees the same metres
    // take twice as many degrees. At a pole the division is left out, as the cosine is no longer
    // positive.
    const double c = std::cos(latitude * 0.017453293005625408);
    if (c > 0.0)
        lon /= c;
    *dLon = lon;
}

void CPlotterModel::DrawSwath(double range, double delay, double latitude, double longitude, double heading,
                              bool port, bool starboard)
{
    if (!m_window || !m_window->HasTrackLayer())
        return;
    if (!m_settings.DrawSwath)
        return;
    // Both ends lie on the same side line: its direction is worked out once (the same
    // arithmetic as ProjectSideOffset, which a rebuild would otherwise repeat four times).
    const double c = std::cos(latitude * 0.017453293005625408);
    auto line = [&](double h, bool stbd) {
        double t = h - 90.0;
        if (t <= 0.0)
            t += 360.0;
        double theta = 450.0 - t;
        if (theta >= 360.0)
            theta -= 360.0;
        const double r = theta * 0.017453293005625408;
        const double north = std::sin(r);
        double east = static_cast<double>(static_cast<float>(std::cos(r)));
        // Turns a distance along the side line into offsets in degrees, using the direction
        // already worked out.
        auto offset = [&](double d, double* dLat, double* dLon) {
            const double a = d * 8.989572096368214e-6;
            *dLat = north * a;
            *dLon = c > 0.0 ? east * a / c : east * a;
        };
        double a1 = 0, o1 = 0, a2 = 0, o2 = 0;
        offset(delay, &a1, &o1);
        // The line runs from the near end to the far end, so the strip closer than the delay stays
        // free on both sides.
        offset(delay + range, &a2, &o2);
        QPoint p1(-1, -1), p2(-1, -1);
        LocationToPixel(&p1, latitude + a1, longitude + o1);
        LocationToPixel(&p2, latitude + a2, longitude + o2);
        m_window->DrawSwathLine(p1, p2, stbd);
    };
    if (port)
        line(heading, false);
    // Starboard is port of the opposite heading. For headings from 0 to 360 the single wrap in the
    // helper is still enough: heading 0 gives -270, then 90, which is east.
    if (starboard)
        line(heading - 180.0, true);
}

// Positions come before the track because placing the towfish may centre the map anew and clear
// the track. The slices then run one after another until the displayed fix is reached.
void CPlotterModel::Capture(const CSonarElement* element)
{
    ClearTrack();
    m_currentElement = element;
    UpdatePositions(true);
    // Each step works at most a slice; a step that moves nothing ends the capture.
    while (m_trackIndex < m_lastNavIndex) {
        if (!DrawTrackStep(true))
            break;
    }
}

// Forgets manager and element, stops a held zoom and drops a half-finished measurement or
// selection. The settings and the surfaces stay.
void CPlotterModel::ResetData()
{
    m_dataManager = nullptr;
    m_currentElement = nullptr;
    ClearTrack();
    m_lastNavIndex = -1;
    m_chartDirty = true;
    m_trackIndex = -1;
    m_zoomInRepeat = m_zoomOutRepeat = false;
    m_zoomPaintPending = false;
    if (m_window)
        m_window->SetZoomRepeatTimer(false);
    m_toolMode = TOOL_NONE;
    m_clickState = 0;
    m_toolPoint1.Reset();
    m_toolPoint2.Reset();
    Invalidate();
}

// ---- tools, mouse and commands ----

void CPlotterModel::SetTool(int mode)
{
    // Choosing the active tool again switches it off. Any half-finished use is dropped, so the new
    // tool starts without old points.
    m_toolMode = m_toolMode == mode ? TOOL_NONE : mode;
    m_clickState = 0;
    m_toolPoint1.Reset();
    m_toolPoint2.Reset();
    Invalidate();
}

void CPlotterModel::OnCommand(unsigned id)
{
    switch (id) {
    case ID_LENGTH_TOOL: SetTool(TOOL_LENGTH); break;
    case ID_WAYPOINT_TOOL: SetTool(TOOL_WAYPOINT); break;
    case ID_ZOOM_TO_SELECTION: SetTool(TOOL_ZOOM); break;
    case ID_MAP_BEARING_LINE:
        m_settings.DrawMapBearingLine = !m_settings.DrawMapBearingLine;
        PublishSettings();
        Invalidate();
        break;
    case ID_AUTO_CENTER:
        m_settings.AutoCenter = !m_settings.AutoCenter;
        // Nothing is moved here: the new setting takes effect when the next fix is placed.
        PublishSettings();
        break;
    case ID_ZOOM_IN: ZoomInStep(); break;
    case ID_ZOOM_OUT: ZoomOutStep(); break;
    case ID_CLEAR_DATA: ClearTrack(); break;
    case ID_PLOTTER_SETTINGS: SendToMainFrame(WM_VORN_SHOWSETTINGSPAGE, ID_PLOTTER_SETTINGS, 0); break;
    case ID_DELETE_ITEM: DeleteContextItem(); break;
    default: break;
    }
}

bool CPlotterModel::IsCommandChecked(unsigned id) const
{
    switch (id) {
    case ID_LENGTH_TOOL: return m_toolMode == TOOL_LENGTH;
    case ID_WAYPOINT_TOOL: return m_toolMode == TOOL_WAYPOINT;
    case ID_ZOOM_TO_SELECTION: return m_toolMode == TOOL_ZOOM;
    case ID_MAP_BEARING_LINE: return m_settings.DrawMapBearingLine;
    case ID_AUTO_CENTER: return m_settings.AutoCenter;
    default: return false;
    }
}

// m_clickState is 0 while a tool waits for its first point and 1 while the second follows the
// mouse. The length tool works by two clicks, the zoom tool by press, drag and release.
void CPlotterModel::OnLButtonDown(const QPoint& p)
{
    const CLocation loc = PixelLocation(p);
    switch (m_toolMode) {
    case TOOL_LENGTH:
        if (m_clickState == 0) {
            // Both points start equal, so the line has no length until the mouse moves.
            m_toolPoint1 = m_toolPoint2 = loc;
            m_clickState = 1;
        } else {
            m_toolPoint2 = loc;
            ShowLength();
            m_clickState = 0;
        }
        Invalidate();
        break;
    case TOOL_WAYPOINT:
        // A waypoint is made by the double click, so a single press does nothing.
        break;
    case TOOL_ZOOM:
        if (m_clickState == 0) {
            m_toolPoint1 = m_toolPoint2 = loc;
            m_clickState = 1;
            Invalidate();
        }
        break;
    default: {
        // A click away from the markers gives -1 and clears the selection here; only a hit is
        // announced to the frame. The message is posted, so it is handled after this call has
        // returned.
        m_selectedIndex = FindNearestItem(p.x(), p.y(), kSelectDistance);
        if (m_selectedIndex >= 0) {
            if (CWnd* main = GetMainWindow(); main && main->GetSafeHwnd())
                main->PostMessage(WM_VORN_MARKERSELECTED, MsgW<WM_VORN_MARKERSELECTED>(m_selectedIndex), 0);
        }
        Invalidate();
        break;
    }
    }
}

void CPlotterModel::OnMouseMove(const QPoint& p)
{
    if (m_clickState != 1)
        return;
    if (m_toolMode == TOOL_LENGTH) {
        m_toolPoint2 = PixelLocation(p);
        ShowLength();
        Invalidate();
    } else if (m_toolMode == TOOL_ZOOM) {
        m_toolPoint2 = PixelLocation(p);
        Invalidate();
    }
}

void CPlotterModel::OnLButtonUp(const QPoint& p)
{
    if (m_toolMode != TOOL_ZOOM || m_clickState != 1)
        return;
    m_toolPoint2 = PixelLocation(p);
    m_clickState = 0;
    QPoint p1(-1, -1), p2(-1, -1);
    LocationToPixel(&p1, m_toolPoint1.GetLatitude(), m_toolPoint1.GetLongitude());
    LocationToPixel(&p2, m_toolPoint2.GetLatitude(), m_toolPoint2.GetLongitude());
    // The point pressed is the centre and the point released a corner, so the opposite corner is
    // mirrored: centre (400, 300) and release (450, 340) give (350, 260). The distance between the
    // corners becomes the new range.
    const QPoint corner(2 * p1.x() - p2.x(), 2 * p1.y() - p2.y());
    ZoomToSelection(PixelLocation(corner), m_toolPoint2, m_toolPoint1);
}

// The length tool ignores a double click and the waypoint tool sets a waypoint; otherwise the map
// is centred on the point, and the track goes with the old view.
void CPlotterModel::OnLButtonDblClk(const QPoint& p)
{
    if (m_toolMode == TOOL_LENGTH)
        return;
    if (m_toolMode == TOOL_WAYPOINT) {
        CreateWaypointAt(p);
        return;
    }
    CenterOn(PixelLocation(p));
    ClearTrack();
    m_chartDirty = true;
    Invalidate();
}

// With a tool active the right button only cancels the tool; the menu needs another click.
bool CPlotterModel::OnRButtonUp(const QPoint&)
{
    CWnd* main = GetMainWindow();
    if (!main || !main->GetSafeHwnd())
        return false;
    if (m_toolMode != TOOL_NONE) {
        m_clickState = 0;
        m_toolMode = TOOL_NONE;
        Invalidate();
        return false;
    }
    return true;
}

void CPlotterModel::OnEscape()
{
    if (m_toolMode == TOOL_NONE)
        return;
    m_clickState = 0;
    m_toolMode = TOOL_NONE;
    Invalidate();
}

void CPlotterModel::ShowLength()
{
    if (!m_window)
        return;
    m_window->SetReadout(DistanceReadoutText(m_toolPoint1.DistanceTo(m_toolPoint2)));
}

std::string CPlotterModel::DistanceReadoutText(double metres) const
{
    double v = MetresToDistanceDisplay(m_units, metres);
    std::string unit;
    // Up to half a distance unit the value is shown in the length unit. With kilometres and
    // metres, 300 m reads 300.00 and 1500 m reads 1.50.
    if (v <= 0.5) {
        v = m_units.LengthToDisplay(metres);
        unit = m_units.GetLengthUnitName(true);
    } else {
        unit = m_units.GetDistanceUnitName(true);
    }
    return platform::Format("%0.2f %s", v, unit.c_str());
}

// The surface chooses the next scale itself. It must be measured into the settings before they are
// published and applied, or ApplySettings would set the old range again and undo the zoom.
void CPlotterModel::ZoomInStep()
{
    CNavigationPlotter* surface = GetSurface();
    if (!surface)
        return;
    surface->ZoomIn();
    MeasurePlotRange();
    PublishSettings();
    ApplySettings();
    m_chartDirty = true;
    m_trackIndex = -1;
    // Stays set until OnPainted; meanwhile SetZoomButtonHeld does not start the repeat timer.
    m_zoomPaintPending = true;
}

// The same order as ZoomInStep, for the same reason.
void CPlotterModel::ZoomOutStep()
{
    CNavigationPlotter* surface = GetSurface();
    if (!surface)
        return;
    surface->ZoomOut();
    MeasurePlotRange();
    PublishSettings();
    ApplySettings();
    m_chartDirty = true;
    m_trackIndex = -1;
    m_zoomPaintPending = true;
}

void CPlotterModel::ZoomToSelection(const CLocation& a, const CLocation& b, const CLocation& centre)
{
    CNavigationPlotter* surface = GetSurface();
    if (!surface)
        return;
    double d = a.DistanceTo(b);
    // A press without a drag has no extent, and a failed distance may be NaN; both zoom to the
    // minimum instead.
    if (!(d >= kMinSelectionRange) || !std::isfinite(d))
        d = kMinSelectionRange;
    surface->SetRange(d);
    // Stored before publishing, because ApplySettings sets the surface from this value again.
    m_settings.Range = d;
    CenterOn(centre);
    PublishSettings();
    ApplySettings();
    m_chartDirty = true;
    m_trackIndex = -1;
    Invalidate();
}

// May be called repeatedly with the same state; only a change acts on the timer. With both buttons
// held, releasing one leaves the timer running for the other.
void CPlotterModel::SetZoomButtonHeld(bool zoomIn, bool held)
{
    bool& repeat = zoomIn ? m_zoomInRepeat : m_zoomOutRepeat;
    if (held) {
        if (!repeat && !m_zoomPaintPending && m_window)
            m_window->SetZoomRepeatTimer(true);
        repeat = true;
    } else if (repeat) {
        repeat = false;
        if (!m_zoomInRepeat && !m_zoomOutRepeat && m_window)
            m_window->SetZoomRepeatTimer(false);
    }
}

void CPlotterModel::OnZoomRepeatTimer()
{
    if (m_zoomInRepeat)
        ZoomInStep();
    if (m_zoomOutRepeat)
        ZoomOutStep();
}

// Asks the frame for one item after another until there is none. With no drawable item the index
// is still 0, so callers have to judge by the distance, not the index.
int CPlotterModel::NearestItem(int x, int y, double* distance, TMarker* out) const
{
    double best = 99999.0;
    int bestIndex = 0;
    TMarker item;
    for (int i = 0; GetItem(i, &item); ++i) {
        // Not drawn, so not to be picked in the corner where it would have been.
        if (!item.IsValid() || !item.Location.IsLatitudeValid() || !item.Location.IsLongitudeValid())
            continue;
        QPoint p(-1, -1);
        LocationToPixel(&p, item.Location.GetLatitude(), item.Location.GetLongitude());
        const double dx = p.x() - x, dy = p.y() - y;
        const double d = std::sqrt(dx * dx + dy * dy);
        // Of items at equal distance the first one wins.
        if (d < best) {
            best = d;
            bestIndex = i;
            if (out)
                *out = item;
        }
    }
    *distance = best;
    return bestIndex;
}

// The limit is inclusive, and a limit of 0 or below means none at all.
int CPlotterModel::FindNearestItem(int x, int y, int maxDistance) const
{
    double best = 0;
    const int index = NearestItem(x, y, &best, nullptr);
    // No item at all is as far as can be.
    if (best >= 99999.0 || (maxDistance > 0 && best > maxDistance))
        return -1;
    return index;
}

// Here the limit itself is already too far: at 10, an item 9.9 pixels away is found and one at 10
// is not. *out may be filled even when the result is -1, so use it only after a hit.
int CPlotterModel::FindItemNear(int x, int y, int maxDistance, TMarker* out) const
{
    double best = 0;
    const int index = NearestItem(x, y, &best, out);
    return best < maxDistance ? index : -1;
}

// Only fills the record; AddWaypoint hands it to the frame. For the id 7 the description is
// "Waypoint 7" and the name "Waypoint0007".
bool CPlotterModel::MakeWaypoint(const QPoint& p, TMarker* out) const
{
    CWnd* main = GetMainWindow();
    if (!out || !main || !main->GetSafeHwnd())
        return false;
    const int n = MsgResult<WM_VORN_MARKEREVENT_NEXTID>(main->SendMessage(WM_VORN_MARKEREVENT_NEXTID));
    TMarker w;
    w.id = n;
    w.Type = TMarker::TYPE_WAYPOINT;
    const CLocation loc = PixelLocation(p);
    w.Location.SetLatitude(loc.GetLatitude());
    w.Location.SetLongitude(loc.GetLongitude());
    w.Description = platform::Format("Waypoint %i", n);
    w.Name = platform::Format("Waypoint%04i", n);
    w.Time = 0;
    *out = w;
    return true;
}

bool CPlotterModel::AddWaypoint(TMarker* record)
{
    CWnd* main = GetMainWindow();
    if (!record || !main || !main->GetSafeHwnd())
        return false;
    // The message is sent, not posted, so a record on the caller's stack, as in CreateWaypointAt,
    // outlives the call. A negative answer means it was not added.
    const LRESULT added = main->SendMessage(WM_VORN_MARKEREVENT_ADD, MsgW<WM_VORN_MARKEREVENT_ADD>(record), 0);
    Invalidate();
    return added >= 0;
}

int CPlotterModel::CreateWaypointAt(const QPoint& p)
{
    TMarker w;
    if (!MakeWaypoint(p, &w))
        return 0;
    AddWaypoint(&w);
    return 1;
}

// Works on the item found by the last PrepareContextMenu, which has to run first; without a hit
// there the index is -1 and nothing is stored.
bool CPlotterModel::StoreEditedWaypoint(TMarker* record)
{
    if (!record || m_contextIndex < 0)
        return false;
    const bool ok = SendToMainFrame(WM_VORN_MARKEREVENT_SET, MsgW<WM_VORN_MARKEREVENT_SET>(m_contextIndex),
                                    MsgL<WM_VORN_MARKEREVENT_SET>(record)) != 0;
    Invalidate();
    return ok;
}

bool CPlotterModel::DeleteContextItem()
{
    CWnd* main = GetMainWindow();
    if (!m_dataManager || !main || !main->GetSafeHwnd() || m_contextIndex < 0)
        return false;
    if (platform::AfxMessageBox("Are you sure you want to delete this marker?",
                                platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES)
        return false;
    // Deleting names the marker by the id in the copy kept for the menu, while storing an edit
    // uses its index.
    const bool ok =
        main->SendMessage(WM_VORN_MARKEREVENT_DELETE, MsgW<WM_VORN_MARKEREVENT_DELETE>(m_contextItem.id), 0) != 0;
    Invalidate();
    return ok;
}

// Remembers the point and the item under it for the commands that follow. Markers of all kinds can
// be deleted, only waypoints edited.
CPlotterModel::ContextMenuState CPlotterModel::PrepareContextMenu(const QPoint& client)
{
    ContextMenuState state;
    state.autoCenterChecked = m_settings.AutoCenter;
    m_contextPoint = client;
    TMarker found;
    const int i = FindItemNear(client.x(), client.y(), kContextDistance, &found);
    if (i < 0) {
        // Without this an item from an earlier menu would still be the target of delete or edit.
        m_contextIndex = -1;
        return state;
    }
    state.deleteEnabled = true;
    m_contextIndex = i;
    m_contextItem = found;
    if (found.IsWaypoint())
        state.editEnabled = true;
    return state;
}

// Gives a round length of at least a fifth of the extent. An extent of 3000 m aims at 600 and
// gives 1000; 2000 m aims at 400 and gives 500; 1000 m aims at 200 and gives 250.
double CPlotterModel::ScaleBarMetres(double verticalRange)
{
    const double target = std::fabs(verticalRange) / 5.0;
    // A target of zero would keep the loop below from ending properly, so such an extent gets no
    // bar.
    if (!(target > 0.0) || !std::isfinite(target))
        return 0.0;
    double s = verticalRange;
    double p = 1.0;
    // Ends with s at the last power of ten above the target. From a target of 1000000 m upwards
    // the loop does not run, and s stays the extent itself, of which a quarter is then used.
    while (1000000.0 / p > target) {
        s = 1000000.0 / p;
        p *= 10.0;
    }
    // The quarter is tried before the half, so the shorter bar is taken when it still reaches the
    // target.
    if (s / 4.0 >= target)
        s /= 4.0;
    else if (s / 2.0 >= target)
        s /= 2.0;
    return s;
}
