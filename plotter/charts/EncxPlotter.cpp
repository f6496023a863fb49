/*
 * Draws S-57 charts for the plotter view through one chart layer and keeps the painted result as
 * an image. Calls that move, scale or resize the view hand the change to the layer and mark that
 * image stale; Draw then paints the chart once and copies the image until the next change. Display
 * options take a slower path: ApplyChartSettings stores them, and ApplyDisplaySettings later
 * carries them to the layer. The factory at the end picks the premium or the standard surface by
 * chart index, and m_engine tells the two apart.
 */
#include "plotter/charts/EncxPlotter.h"

#include "app/kit/MessageArgs.h"
#include "data/Location.h"
#include "data/SDSDefs.h"
#include "data/UnitConverter.h"
#include "platform/Paths.h"
#include "platform/Trace.h"
#include "platform/Wnd.h"
#include "settings/PlotterSettings.h"
#include "settings/UnitSettings.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace fs = std::filesystem;

namespace {

constexpr double PIXEL_SIZE_METRES = 0.000381;
constexpr long DEFAULT_SCALE = 5000;
// SetRange takes a computed scale for a whole number within this share of it: 0.005 at a scale of
// 5000.
constexpr double kScaleTolerance = 1e-6;   // relative
const int AIDS_TO_NAVIGATION_GROUPS[] = {27000, 27025, 27040, 27050, 27070, 27080, 27200, 27210, 27230};

// Clamps before the cast, because casting a double that does not fit an int is undefined. The
// fraction is cut towards zero, so 12.9 gives 12 and -0.5 gives 0. NaN would pass through the
// clamp, so it is caught first.
int TruncatePixel(double v)
{
    if (std::isnan(v))
        return -1;
    return static_cast<int>(std::clamp(v, -kMaxPlotPixel, kMaxPlotPixel));
}

} // namespace

CEncxPlotter::CEncxPlotter(const QRect& rcClient, CPlotterView* view, bool premium, const fs::path& chartFolder)
    : CNavigationPlotter(rcClient, view),
      m_clientWidth(rcClient.width()),
      m_clientHeight(rcClient.height()),
      m_engine(premium ? 0 : 1)
{
    // Needs m_engine already set: an empty folder is resolved through IsPremium.
    OpenCharts(chartFolder);
    m_layer.SetSize(m_clientWidth, m_clientHeight);
    m_layer.SetDisplayScale(DEFAULT_SCALE);
    // A fresh plotter shows the middle of its charts until the view centres it.
    CGeoRect charts;
    double lat = 0.0, lon = 0.0;
    if (m_layer.ChartExtent(charts)) {
        lat = (charts.north + charts.south) / 2.0;
        lon = (charts.east + charts.west) / 2.0;
    }
    // The integer half plus 0.5 is the middle of a pixel: widths of 800 and 801 both give 400.5.
    // SetCenter uses the same point, so centring on the same position does not shift the chart.
    m_layer.SetPosition(lat, lon, QPointF(m_clientWidth / 2 + 0.5, m_clientHeight / 2 + 0.5));
    ApplyDisplaySettings();
}

CEncxPlotter::~CEncxPlotter() = default;
CEncxPremiumPlotter::~CEncxPremiumPlotter() = default;
CEncxUdePlotter::~CEncxUdePlotter() = default;

fs::path CEncxPlotter::DefaultChartFolder(bool premium)
{
    return platform::ProgramFolder() / (premium ? "LSENC" : "USENC");
}

// Stores the folder as it was given, even when empty, and resolves the default for the layer
// alone. SetChartFolder therefore compares what was asked for, not what was opened.
void CEncxPlotter::OpenCharts(const fs::path& folder)
{
    m_chartFolder = folder;
    m_layer.Open(folder.empty() ? DefaultChartFolder(IsPremium()) : folder);
    // Said once per folder read; the plotter then draws what it could read.
    for (const std::string& problem : m_layer.OpenProblems())
        TRACE("CEncxPlotter: chart folder: %s\n", problem.c_str());
    Changed();
}

void CEncxPlotter::SetChartFolder(const fs::path& folder)
{
    // ApplyChartSettings comes through here each time, so an unchanged folder must neither be read
    // again nor make the frame stale.
    if (folder == m_chartFolder)
        return;
    OpenCharts(folder);
}

namespace {

// Opens the layer while m_shared is being initialised, so that m_shared takes a finished read.
// This relies on m_layer being declared before m_shared; in the other order the layer would be
// used before its construction.
const CChartLayer& Opened(CChartLayer& layer, const std::string& folder, bool premium)
{
    layer.Open(folder.empty() ? CEncxPlotter::DefaultChartFolder(premium) : fs::path(folder));
    return layer;
}

} // namespace

CChartFolderCheck::CChartFolderCheck(const std::string& folder, bool premium)
    : m_shared(Opened(m_layer, folder, premium))
{
}

std::string CChartFolderCheck::Problems() const
{
    std::string text;
    for (const std::string& problem : m_layer.OpenProblems())
        text += problem + "\n";
    return text;
}

// Stores the options without calling ApplyDisplaySettings, so groups, contours and the depth unit
// wait for the next call that does, such as SetCenter. Quick draw is read by Draw itself at the
// next repaint, and a changed folder is opened at once.
void CEncxPlotter::ApplyChartSettings(const CPlotterSettings& settings, const CUnitSettings& units)
{
    SetQuickDraw(settings.ShowSimplifiedChart);
    SetShowSoundings(settings.ShowDepthSoundings);
    SetShowAidsToNavigation(settings.ShowLights);
    SetShowText(settings.ShowImportantText, settings.ShowOtherText);
    SetContours(settings.SafetyDepth, settings.SafetyContour, settings.ShallowContour, settings.DeepContour);
    SetDepthUnit(units.GetDepthDisplayUnit());
    SetChartFolder(settings.ChartFolder);
}

void CEncxPlotter::ApplyDisplaySettings()
{
    const bool standard = m_engine == 1;
    // Everything is switched on first and the exceptions follow; moved further down, this call
    // would undo them.
    m_layer.SetViewingGroupRange(0, CChartLayer::VIEWING_GROUP_COUNT, true);
    m_layer.SetViewingGroup(11000, false);
    m_layer.SetViewingGroupRange(31000, 31080, false);
    m_layer.SetViewingGroup(11030, false);
    m_layer.SetViewingGroup(33010, m_showSoundings);
    m_layer.SetTextGroup(10, m_showImportantText);
    m_layer.SetTextGroup(11, false);
    m_layer.SetTextGroup(20, m_showOtherText);
    m_layer.SetTextGroup(21, m_showOtherText);
    for (int group : {23, 24, 25})
        m_layer.SetTextGroup(group, false);
    // Text groups 26 and 31 are the only options here that depend on the chart kind; premium
    // leaves both off.
    m_layer.SetTextGroup(26, standard && m_showOtherText);
    m_layer.SetTextGroup(27, false);
    m_layer.SetTextGroup(29, false);
    m_layer.SetTextGroup(31, standard);
    m_layer.SetViewingGroup(23010, false);
    for (int group : AIDS_TO_NAVIGATION_GROUPS)
        m_layer.SetViewingGroup(group, m_showAids);
    m_layer.SetTwoColourShading(false);
    // The stored depths go to the layer as metres whatever unit is displayed; m_depthUnit decides
    // only the feet flag below.
    m_layer.SetDeepContourMetres(m_deepContour);
    m_layer.SetShallowContourMetres(m_shallowContour);
    m_layer.SetSafetyDepthMetres(m_safetyDepth);
    m_layer.SetSafetyContourMetres(m_safetyContour);
    m_layer.SetDepthUnitsFeet(m_depthUnit == UNIT_FEET);
    m_layer.SetPixelSizeMetres(PIXEL_SIZE_METRES);
    Changed();
}

void CEncxPlotter::SetShowText(bool important, bool other)
{
    m_showImportantText = important;
    m_showOtherText = other;
}

// Four doubles in a row: a swapped pair still compiles, and the order here differs from that of
// the fields.
void CEncxPlotter::SetContours(double safetyDepth, double safetyContour, double shallowContour, double deepContour)
{
    m_safetyDepth = safetyDepth;
    m_safetyContour = safetyContour;
    m_shallowContour = shallowContour;
    m_deepContour = deepContour;
}

void CEncxPlotter::SetExtent(double latNorth, double latSouth, double lonEast, double lonWest)
{
    if (m_layer.SetPositionAndScale(CGeoRect{latNorth, latSouth, lonEast, lonWest}))
        Changed();
    // The standard kind reapplies its options even when the extent did not change, and as that
    // ends in Changed, its next Draw paints the chart anew.
    if (m_engine == 1)
        ApplyDisplaySettings();
}

void CEncxPlotter::SetDisplayScale(long scale)
{
    if (m_layer.SetDisplayScale(scale))
        Changed();
    if (m_engine == 1)
        ApplyDisplaySettings();
}

void CEncxPlotter::ZoomIn()
{
    long newScale = 0;
    // The step is taken even where the steps ran out: the scale is then the last step.
    m_layer.CalculateNewDisplayScale(m_layer.DisplayScale(), -1, newScale);
    SetDisplayScale(newScale);
}

void CEncxPlotter::ZoomOut()
{
    long newScale = 0;
    m_layer.CalculateNewDisplayScale(m_layer.DisplayScale(), 1, newScale);
    SetDisplayScale(newScale);
}

// A position without a value, or a longitude beyond 360 degrees either way, keeps the old centre;
// the new size and the options are still applied.
void CEncxPlotter::SetCenter(const QRect& rcClient, double lat, double lon)
{
    m_layer.SetSize(rcClient.width(), rcClient.height());
    if (IsValue(lat) && IsValue(lon) && std::fabs(lon) <= 360.0)
        m_layer.SetPosition(lat, lon, QPointF(rcClient.width() / 2 + 0.5, rcClient.height() / 2 + 0.5));
    ApplyDisplaySettings();
}

void CEncxPlotter::SetSize(int cx, int cy)
{
    // The view sets the size before every chart draw; the same size keeps the frame.
    if (cx == m_layer.Width() && cy == m_layer.Height()) {
        // SetCenter resizes the layer without touching these two, so they may lag behind although
        // the layer already has this size.
        m_clientWidth = cx;
        m_clientHeight = cy;
        return;
    }
    if (!m_layer.SetSize(cx, cy))
        return;
    m_clientWidth = cx;
    m_clientHeight = cy;
    Changed();
}

bool CEncxPlotter::Draw(QPainter* painter, const QRect& rect)
{
    if (!painter)
        return false;
    painter->fillRect(QRect(0, 0, m_clientWidth, m_clientHeight), Qt::white);
    std::string why;
    // A failed paint leaves the frame invalid, so the next call tries again. The size is compared
    // as well, since the image must match the layer pixel for pixel.
    if (!m_frameValid || m_frame.size() != QSize(m_layer.Width(), m_layer.Height())) {
        if (m_layer.Width() > 0 && m_layer.Height() > 0) {
            m_frame = QImage(m_layer.Width(), m_layer.Height(), QImage::Format_RGB32);
            m_frame.fill(Qt::white);
            QPainter framePainter(&m_frame);
            m_frameValid = m_layer.Draw(framePainter, m_quickDraw, &why);
        } else {
            why = "the view has no size";
        }
        if (m_frameValid)
            ++m_renders;
    }
    if (!m_frameValid) {
        // Traced when the reason changes, not at every paint of a view without charts.
        if (why != m_lastFailure)
            TRACE("CEncxPlotter::Draw() -> %s\n", why.c_str());
        m_lastFailure = why;
        return false;
    }
    // Cleared on success, so that the same reason is traced again if it comes back later.
    m_lastFailure.clear();
    // One rectangle serves as both target and source, which copies the frame unscaled and only
    // where a repaint was asked for.
    const QRect target = rect.isValid() ? rect : m_frame.rect();
    painter->drawImage(target, m_frame, target);
    return true;
}

QPoint CEncxPlotter::GeoToPixel(double lat, double lon) const
{
    if (!IsValue(lat) || !IsValue(lon))
        return {-1, -1};
    const QPointF p = m_layer.GeoToPixel(lat, lon);
    return {TruncatePixel(p.x()), TruncatePixel(p.y())};
}

// Either pointer may be null. Only the longitude is normalised.
void CEncxPlotter::PixelToGeo(int x, int y, double* lat, double* lon) const
{
    double la = 0.0, lo = 0.0;
    m_layer.PixelToGeo(QPointF(x, y), la, lo);
    if (lat)
        *lat = la;
    if (lon)
        *lon = NormalizedLongitude(lo);
}

// The range is the distance on the ground from the top to the bottom of the view, measured along
// its left edge.
double CEncxPlotter::GetRange() const
{
    double lat0, lon0, lat1, lon1;
    m_layer.PixelToGeo(QPointF(0, 0), lat0, lon0);
    m_layer.PixelToGeo(QPointF(0, m_clientHeight), lat1, lon1);
    return CLocation(lat0, lon0).DistanceTo(CLocation(lat1, lon1));
}

void CEncxPlotter::SetRange(double metres)
{
    // A range of nothing, or a view of no height, has no scale.
    if (!(metres > 0.0) || !std::isfinite(metres))
        return;
    const double d = GetRange();
    if (!(d > 0.0) || !std::isfinite(d))
        return;
    const double s = static_cast<double>(m_layer.DisplayScale());
    // Range grows in proportion to scale: at 5000 with 1000 m in view, asking for 2000 m gives
    // 10000.
    double wanted = s / d * metres;
    if (!std::isfinite(wanted))
        return;
    // The chart shows no scale beyond its limits: it takes the nearest one, and the view reads
    // back the range it really shows.
    wanted = std::clamp(wanted, static_cast<double>(CChartLayer::MIN_SCALE), static_cast<double>(CChartLayer::MAX_SCALE));
    // s / d x d is often a hair below s: a scale that close to a whole number is that number,
    // or every re-range after a zoom would take one off it.
    const double whole = std::round(wanted);
    // 4999.9999 becomes 5000, while 4999.5 is outside the tolerance and is cut to 4999.
    const long newScale = static_cast<long>(std::fabs(wanted - whole) <= kScaleTolerance * whole ? whole : wanted);
    // Premium keeps its frame when the scale stays the same; the standard kind goes on and
    // reapplies its options.
    if (m_engine == 0 && newScale == m_layer.DisplayScale())
        return;
    m_layer.SetDisplayScale(newScale);
    ApplyDisplaySettings();
}

void InstallChartPlotters(std::function<std::string()> chartFolder)
{
    // The function is captured by copy, because the factory outlives this call. Without a function
    // the path stays empty, which selects the default folder; chart indexes other than 1 and 2 get
    // no plotter.
    SetChartPlotterFactory([chartFolder](int chartIndex, const QRect& rcClient,
                                         CPlotterView* view) -> CNavigationPlotter* {
        const fs::path folder = chartFolder ? fs::path(chartFolder()) : fs::path();
        if (chartIndex == 1)
            return new CEncxPremiumPlotter(rcClient, view, folder);
        if (chartIndex == 2)
            return new CEncxUdePlotter(rcClient, view, folder);
        return nullptr;
    });
}

void InstallChartPlotters()
{
    InstallChartPlotters([] {
        // Looked up at each creation, so the main window need not exist yet when the factory is
        // installed. Without a window or settings the folder is empty.
        CWnd* main = GetMainWindow();
        const auto* settings =
            main ? MsgResult<WM_VORN_GETPLOTTERSETTINGS>(main->SendMessage(WM_VORN_GETPLOTTERSETTINGS)) : nullptr;
        return settings ? settings->ChartFolder : std::string();
    });
}
