/*
 * Finds the chart cells under a folder, keeps them in memory and paints them for a view. Open
 * lists base cells and their updates, has CChartCellReader read them and orders the cells from
 * coarse to fine; BuildDrawList then projects the features in view into a flat CChartDrawList of
 * pixel operations, which Paint hands to QPainter. The view is a geographic point pinned to a
 * pixel plus the factors m_kx and m_ky, which UpdateFactors has to recompute after a change of
 * scale, pixel size or reference latitude. Layers on the same folder can share cells through a
 * SharedRead, under one mutex.
 */
#include "plotter/charts/ChartLayer.h"

#include "plotter/charts/ChartCell.h"
#include "plotter/charts/ChartCellReader.h"

#include <QFont>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;
using namespace charts;

namespace {

constexpr double METRES_PER_DEGREE = 111120.0;   // 60 nautical miles
constexpr double PI = 3.14159265358979323846;

// Area styles: depth shades, then land.
enum AreaStyle : std::uint8_t { A_DEPIT, A_DEPVS, A_DEPMS, A_DEPMD, A_DEPDW, A_LAND, A_BUILT, A_COUNT };
enum LineStyle : std::uint8_t { L_CONTOUR, L_SAFETY, L_COAST, L_HAZARD, L_COUNT };
enum TextStyle : std::uint8_t { T_SHALLOW, T_DEEP, T_NAME, T_COUNT };
// A symbol's style byte: shape in the high nibble, S-57 colour code in the low one.
enum Shape : std::uint8_t { SH_ISLET, SH_HAZARD, SH_BEACON, SH_BUOY, SH_LIGHT };

const QColor AREA_COLOURS[A_COUNT] = {
    QColor(131, 178, 149),   // drying
    QColor(97, 183, 255),    // shallower than the shallow contour
    QColor(130, 202, 255),   // shallower than the safety contour
    QColor(167, 217, 251),   // shallower than the deep contour
    QColor(201, 237, 252),   // deep
    QColor(201, 185, 122),   // land
    QColor(184, 160, 90),    // built-up
};

QColor S57Colour(int code)
{
    switch (code) {
    case 1: return QColor(255, 255, 255);
    case 2: return QColor(7, 7, 7);
    case 3: return QColor(241, 84, 105);
    case 4: return QColor(82, 175, 72);
    case 5: return QColor(60, 90, 220);
    case 6: return QColor(244, 218, 72);
    case 7: return QColor(125, 137, 140);
    case 9: case 11: return QColor(255, 165, 0);
    default: return QColor(197, 69, 195);
    }
}

// With b moved east by shift degrees.
bool Intersects(const CGeoRect& a, const CGeoRect& b, double shift = 0.0)
{
    return a.west <= b.east + shift && b.west + shift <= a.east && a.south <= b.north && b.south <= a.north;
}

// The copies of a chart extent, a whole turn apart, that a view can meet: a view across 180
// degrees meets a cell on the other side of it, and a view wider than the earth meets it more
// than once.
constexpr int kMaxCopies = 4;
// Each shift is a multiple of 360 that lays the extent over the view. For a view from 170 to 190
// and an extent from -180 to -170, first is ceil(340/360) = 1 and last is floor(370/360) = 1, so
// the one copy is moved by 360.
int ShiftsInView(const CGeoRect& view, const CGeoRect& extent, double (&shifts)[kMaxCopies])
{
    int n = 0;
    if (!(view.east >= view.west) || !(extent.east >= extent.west))
        return 0;
    const double first = std::ceil((view.west - extent.east) / 360.0);
    const double last = std::floor((view.east - extent.west) / 360.0);
    for (double k = first; k <= last && n < kMaxCopies; ++k)
        shifts[n++] = 360.0 * k;
    return n;
}

// Cuts down instead of rounding, so the figure does not promise more water than the depth given: 3
// m is 9.84 feet and shows as 9, 31.6 m shows as 31.
QString SoundingText(double metres, bool feet)
{
    char buf[32];
    if (feet)
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::floor(metres * 3.28084)));
    else if (metres < 31.0 && std::fabs(metres - std::floor(metres)) >= 0.05)
        std::snprintf(buf, sizeof buf, "%.1f", std::floor(metres * 10.0) / 10.0);
    else
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(std::floor(metres)));
    return QString::fromLatin1(buf);
}

// Cells lie a few folders down at most (an exchange set keeps ENC_ROOT/AA/AA400002/AA400002.000);
// a folder of something else is not searched to its bottom.
constexpr int kMaxFolderDepth = 6;
constexpr std::size_t kMaxFolderEntries = 50000;

struct ChartFiles {
    std::vector<fs::path> cells;
    std::map<std::string, std::vector<int>> updates;   // by UpdateKey of their base cell
};

// The base cell's folder and its name without extension, upper case.
std::string UpdateKey(const fs::path& file)
{
    // Upper case pairs AA400002.000 with aa400002.001, while the folder stays in the key so that
    // equal cell names in two folders keep their updates apart.
    std::string stem = file.stem().string();
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return file.parent_path().string() + '/' + stem;
}

// ".000" gives 0, ".001" to ".999" their number, anything else -1.
int UpdateNumberOf(const fs::path& file)
{
    const std::string ext = file.extension().string();
    // The digits are tested before atoi, which would read ".txt" as 0 and make a base cell of it.
    if (ext.size() != 4 || !std::isdigit(static_cast<unsigned char>(ext[1])) ||
        !std::isdigit(static_cast<unsigned char>(ext[2])) || !std::isdigit(static_cast<unsigned char>(ext[3])))
        return -1;
    return std::atoi(ext.c_str() + 1);
}

// An exchange set's ENC_ROOT is looked in first; the walk goes a few folders down and stops
// after a bounded number of entries, saying so.
ChartFiles FindChartFiles(const fs::path& folder, std::vector<std::string>& problems)
{
    ChartFiles out;
    std::error_code ec;
    fs::path root = folder;
    if (fs::is_directory(folder / "ENC_ROOT", ec))
        root = folder / "ENC_ROOT";
    std::size_t entries = 0;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    // increment(ec) reports an error where ++ would throw; the walk then ends with what was found
    // so far, and the error becomes a problem line.
    for (; !ec && it != end; it.increment(ec)) {
        if (++entries > kMaxFolderEntries) {
            problems.push_back(folder.string() + ": stopped looking for chart cells after " +
                               std::to_string(kMaxFolderEntries) + " files and folders");
            break;
        }
        // Kept apart from ec, so one entry whose type cannot be read is passed over without ending
        // the walk.
        std::error_code typeError;
        if (it->is_directory(typeError)) {
            // depth() is 0 for entries of root itself, so folders at depth 5 are counted but not
            // entered.
            if (it.depth() + 1 >= kMaxFolderDepth)
                it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(typeError))
            continue;
        const int n = UpdateNumberOf(it->path());
        if (n == 0)
            out.cells.push_back(it->path());
        else if (n > 0)
            out.updates[UpdateKey(it->path())].push_back(n);
    }
    if (ec)
        problems.push_back(folder.string() + ": " + ec.message());
    return out;
}

} // namespace

// --- draw list ---------------------------------------------------------------------------------

void CChartDrawList::Clear()
{
    ops.clear();
    points.clear();
    texts.clear();
}

namespace {

void PaintSymbol(QPainter& p, std::uint8_t style, QPointF at)
{
    const int shape = style >> 4;
    const QColor fill = S57Colour(style & 0x0F);
    p.setPen(QPen(QColor(7, 7, 7), 1.0));
    switch (shape) {
    case SH_ISLET:
        p.setBrush(AREA_COLOURS[A_LAND]);
        p.drawEllipse(at, 2.5, 2.5);
        break;
    case SH_HAZARD:
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(at, 4.0, 4.0);
        p.drawLine(at + QPointF(-3, 0), at + QPointF(3, 0));
        p.drawLine(at + QPointF(0, -3), at + QPointF(0, 3));
        break;
    case SH_BEACON: {
        p.setBrush(fill);
        const QPointF tri[3] = {at + QPointF(0, -8), at + QPointF(-3.5, 0), at + QPointF(3.5, 0)};
        p.drawPolygon(tri, 3);
        break;
    }
    case SH_BUOY:
        p.setBrush(fill);
        p.drawEllipse(at + QPointF(0, -3), 5.0, 3.5);
        break;
    case SH_LIGHT: {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const QPointF flare[4] = {at, at + QPointF(4, -12), at + QPointF(7, -11), at + QPointF(1, 0)};
        p.drawPolygon(flare, 4);
        break;
    }
    default:
        break;
    }
}

} // namespace

void CChartDrawList::Paint(QPainter& p) const
{
    static const QPen LINE_PENS[L_COUNT] = {
        QPen(QColor(125, 137, 140), 1.0),
        QPen(QColor(7, 7, 7), 2.0),
        QPen(QColor(82, 90, 92), 1.5),
        QPen(QColor(7, 7, 7), 1.0, Qt::DashLine),
    };
    static const QColor TEXT_COLOURS[T_COUNT] = {QColor(7, 7, 7), QColor(125, 137, 140), QColor(7, 7, 7)};
    const QFont soundingFont(QStringLiteral("Sans Serif"), 7);
    const QFont nameFont(QStringLiteral("Sans Serif"), 8, -1, true);

    int lastKind = -1, lastStyle = -1;
    for (const Op& op : ops) {
        const bool same = op.kind == lastKind && op.style == lastStyle;
        if (op.kind != lastKind) {
            // Smoothed edges of adjoining areas would each blend with what lies beneath and leave
            // a faint seam between them, so areas are filled without antialiasing.
            p.setRenderHint(QPainter::Antialiasing, op.kind != Area);
            if (op.kind == Text)
                p.setBrush(Qt::NoBrush);
        }
        switch (op.kind) {
        case Area:
            if (!same) {
                p.setPen(Qt::NoPen);
                p.setBrush(AREA_COLOURS[op.style < A_COUNT ? op.style : int(A_DEPDW)]);
            }
            p.drawPolygon(points.data() + op.first, static_cast<int>(op.count), Qt::OddEvenFill);
            break;
        case Line:
            if (!same) {
                p.setPen(LINE_PENS[op.style < L_COUNT ? op.style : int(L_CONTOUR)]);
                p.setBrush(Qt::NoBrush);
            }
            p.drawPolyline(points.data() + op.first, static_cast<int>(op.count));
            break;
        case Symbol:
            PaintSymbol(p, op.style, op.at);
            break;
        case Text:
            if (!same) {
                p.setPen(TEXT_COLOURS[op.style < T_COUNT ? op.style : int(T_NAME)]);
                p.setFont(op.style == T_NAME ? nameFont : soundingFont);
            }
            if (op.first < texts.size())
                p.drawText(op.at, texts[op.first]);
            break;
        }
        lastKind = op.kind;
        lastStyle = op.kind == Symbol ? -1 : op.style;
    }
}

// --- layer -------------------------------------------------------------------------------------

QColor CChartLayer::LandColour() { return AREA_COLOURS[A_LAND]; }
QColor CChartLayer::DeepWaterColour() { return AREA_COLOURS[A_DEPDW]; }

CChartLayer::CChartLayer() : m_viewing(std::make_unique<std::bitset<VIEWING_GROUP_COUNT>>())
{
    m_viewing->set();
    m_text.set();
    UpdateFactors();
}

CChartLayer::~CChartLayer() = default;

// --- folders read once ---------------------------------------------------------------------

namespace {

// owner serves only as the identity by which ~SharedRead finds its entry. The cells are shared and
// const, so several layers can draw from one copy.
struct SharedFolder {
    const CChartLayer::SharedRead* owner;
    fs::path folder;
    std::vector<std::shared_ptr<const CChartLayer::Cell>> cells;
    std::vector<std::string> problems;
};

std::mutex g_sharedMutex;
std::vector<SharedFolder> g_shared;
std::atomic<int> g_folderReads{0};

// One name for a folder however it was written (relative, with a trailing separator).
fs::path FolderKey(const fs::path& folder)
{
    std::error_code ec;
    fs::path key = fs::weakly_canonical(folder, ec);
    if (ec)
        key = fs::absolute(folder, ec).lexically_normal();
    // "charts/" has an empty file name; its parent path is the same folder without the separator.
    // A bare root has no relative path and is left as it is.
    if (key.filename().empty() && key.has_relative_path())
        key = key.parent_path();
    return key;
}

} // namespace

CChartLayer::SharedRead::SharedRead(const CChartLayer& layer)
{
    // The entry below copies the list of cells and the problems as they are now, so the layer may
    // close or open another folder while the entry remains usable. A layer without a folder offers
    // nothing.
    if (layer.m_folder.empty())
        return;
    const std::lock_guard<std::mutex> lock(g_sharedMutex);
    g_shared.push_back({this, layer.m_folder, layer.m_cells, layer.m_problems});
}

CChartLayer::SharedRead::~SharedRead()
{
    const std::lock_guard<std::mutex> lock(g_sharedMutex);
    std::erase_if(g_shared, [this](const SharedFolder& s) { return s.owner == this; });
}

int CChartLayer::FolderReads()
{
    return g_folderReads.load();
}

bool CChartLayer::Open(const fs::path& folder)
{
    Close();
    m_folder = FolderKey(folder);
    {
        const std::lock_guard<std::mutex> lock(g_sharedMutex);
        // Newest entry first. A hit brings the cells and the problems without reading the chart
        // files again and is not counted in FolderReads. The lock ends with this block, so a slow
        // reading from disk does not hold up other layers.
        for (auto it = g_shared.rbegin(); it != g_shared.rend(); ++it)
            if (it->folder == m_folder) {
                m_cells = it->cells;
                m_problems = it->problems;
                return !m_cells.empty();
            }
    }
    ++g_folderReads;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        m_problems.push_back(folder.string() + ": no such chart folder");
        return false;
    }
    ChartFiles found = FindChartFiles(folder, m_problems);
    std::vector<fs::path>& files = found.cells;
    // Directory order is unspecified; sorting by path gives the same outcome from run to run,
    // including which cell lies on top within one usage band.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        m_problems.push_back(folder.string() + ": holds no chart cells");
        return false;
    }
    for (const fs::path& f : files) {
        std::vector<int>& updates = found.updates[UpdateKey(f)];
        // The walk collected the numbers in any order, and CChartCellReader needs them ascending
        // for its binary search. A cell without updates gets an empty list from operator[].
        std::sort(updates.begin(), updates.end());
        if (auto cell = CChartCellReader(f, std::move(updates), m_problems).Read())
            m_cells.push_back(std::move(cell));
    }
    // Cells of finer usage draw over coarser ones.
    std::stable_sort(m_cells.begin(), m_cells.end(), [](const auto& a, const auto& b) {
        return a->info.usageBand < b->info.usageBand;
    });
    return !m_cells.empty();
}

void CChartLayer::Close()
{
    m_cells.clear();
    m_problems.clear();
    m_folder.clear();
}

std::vector<CChartCellInfo> CChartLayer::Cells() const
{
    std::vector<CChartCellInfo> out;
    for (const auto& c : m_cells)
        out.push_back(c->info);
    return out;
}

bool CChartLayer::ChartExtent(CGeoRect& out) const
{
    // Each cell on the side of 180 degrees nearest the first one.
    for (std::size_t i = 0; i < m_cells.size(); ++i) {
        CGeoRect cell = m_cells[i]->info.extent;
        // The shift is taken against the middle of the extent gathered so far. Cells at 175 to 179
        // and -179 to -175 give 175 to 185 rather than a strip around the whole earth.
        if (i > 0) {
            const double shift = TurnsToward((out.east + out.west) / 2.0, cell.west, cell.east);
            cell.east += shift;
            cell.west += shift;
        }
        Extend(out, cell, i == 0);
    }
    return !m_cells.empty();
}

std::map<std::string, int> CChartLayer::FeatureCounts() const
{
    std::map<std::string, int> out;
    for (const auto& c : m_cells)
        for (const auto& [name, n] : c->info.featureCounts)
            out[name] += n;
    return out;
}

// --- view --------------------------------------------------------------------------------------

void CChartLayer::UpdateFactors()
{
    // Pixels per degree of latitude. At 1:50000 with pixels of 0.00025 m, a pixel covers 12.5 m
    // and m_ky is 111120 / 12.5 = 8889.6. A degree of longitude is shorter by the cosine, half at
    // 60 degrees; the clamp keeps m_kx from reaching zero at a pole.
    m_ky = METRES_PER_DEGREE / (static_cast<double>(m_scale) * m_pixelMetres);
    m_kx = m_ky * std::cos(std::clamp(m_refLat, -85.0, 85.0) * PI / 180.0);
}

bool CChartLayer::SetSize(int width, int height)
{
    if (width <= 0 || height <= 0)
        return false;
    m_width = width;
    m_height = height;
    return true;
}

bool CChartLayer::SetDisplayScale(long scale, const QPointF* anchor)
{
    if (scale <= 0)
        return false;
    if (std::clamp(scale, MIN_SCALE, MAX_SCALE) == m_scale)
        return true;
    const QPointF at = anchor ? *anchor : QPointF(m_width / 2.0, m_height / 2.0);
    if (!std::isfinite(at.x()) || !std::isfinite(at.y()))
        return false;
    double lat, lon;
    // Has to run before m_scale changes: the position under the anchor is found with the old
    // factors and then pinned to the same pixel, which keeps it in place while the rest zooms
    // around it. m_refLat is left alone.
    PixelToGeo(at, lat, lon);
    m_scale = std::clamp(scale, MIN_SCALE, MAX_SCALE);
    UpdateFactors();
    m_lat0 = lat;
    m_lon0 = LonDifference(0.0, lon);
    m_originX = at.x();
    m_originY = at.y();
    return true;
}

const std::vector<long>& CChartLayer::ScaleSteps()
{
    static const std::vector<long> steps = {500,    1000,   2000,    3000,    5000,    8000,    12000,
                                            22000,  45000,  90000,   180000,  350000,  700000,  1500000,
                                            3500000, 10000000, 20000000, 50000000};
    return steps;
}

bool CChartLayer::CalculateNewDisplayScale(long oldScale, long change, long& newScale) const
{
    const std::vector<long>& steps = ScaleSteps();
    const long n = static_cast<long>(steps.size());
    newScale = oldScale;
    if (change == 0)
        return true;
    // From 10000, change -1 gives 8000 and +1 gives 12000; from 8000 exactly they give 5000 and
    // 12000, because the two searches below each leave out a step equal to the old scale.
    long index;
    if (change < 0) {
        // the step below the old scale counts as the first step in
        index = static_cast<long>(std::lower_bound(steps.begin(), steps.end(), oldScale) - steps.begin()) - 1;
        index += change + 1;
    } else {
        index = static_cast<long>(std::upper_bound(steps.begin(), steps.end(), oldScale) - steps.begin());
        index += change - 1;
    }
    // Past the end, newScale gets the last step on that side, or the old scale when that lies
    // beyond it already, and false tells the caller that the change was cut short. From 1000, -3
    // gives 500.
    if (index < 0) {
        newScale = std::min(oldScale, steps.front());
        return false;
    }
    if (index >= n) {
        newScale = std::max(oldScale, steps.back());
        return false;
    }
    newScale = steps[index];
    return true;
}

bool CChartLayer::SetPosition(double lat, double lon, QPointF pixel)
{
    if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(pixel.x()) || !std::isfinite(pixel.y()) ||
        std::fabs(lat) > 90.0)
        return false;
    m_lat0 = lat;
    m_lon0 = LonDifference(0.0, lon);
    m_originX = pixel.x();
    m_originY = pixel.y();
    m_refLat = lat;
    UpdateFactors();
    return true;
}

bool CChartLayer::SetPositionAndScale(const CGeoRect& rect)
{
    CGeoRect r = rect;
    // East less than west means the rectangle crosses 180 degrees: 170 to -170 becomes 170 to 190.
    if (r.east < r.west)
        r.east += 360.0;
    if (!(r.north > r.south) || !(r.east > r.west) || !std::isfinite(r.north - r.south) ||
        !std::isfinite(r.east - r.west) || m_width <= 0 || m_height <= 0)
        return false;
    const double lat = (r.north + r.south) / 2.0;
    const double cosLat = std::cos(std::clamp(lat, -85.0, 85.0) * PI / 180.0);
    // The larger need of the two directions wins, so that both height and width fit. Divided by
    // the pixel size it is a scale: 5 m per pixel at 0.00025 m gives 20000, and the next step up
    // is 22000.
    const double metresPerPixel = std::max((r.north - r.south) * METRES_PER_DEGREE / m_height,
                                           (r.east - r.west) * METRES_PER_DEGREE * cosLat / m_width);
    const double wanted = metresPerPixel / m_pixelMetres;
    long scale = MAX_SCALE;
    for (long step : ScaleSteps())
        if (step >= wanted) {
            scale = step;
            break;
        }
    m_scale = scale;
    return SetPosition(lat, (r.east + r.west) / 2.0, QPointF(m_width / 2.0, m_height / 2.0));
}

bool CChartLayer::SetPixelSizeMetres(double metres)
{
    if (!(metres > 0.0) || !std::isfinite(metres))
        return false;
    m_pixelMetres = metres;
    UpdateFactors();
    return true;
}

CGeoRect CChartLayer::ViewExtent() const
{
    CGeoRect r;
    PixelToGeo(QPointF(0, 0), r.north, r.west);
    PixelToGeo(QPointF(m_width, m_height), r.south, r.east);
    return r;
}

// --- options -----------------------------------------------------------------------------------

void CChartLayer::SetViewingGroupRange(int first, int last, bool show)
{
    // Clipped, because bitset::set throws for a position outside the set; a range wholly outside
    // leaves the loop empty.
    first = std::max(first, 0);
    last = std::min(last, VIEWING_GROUP_COUNT - 1);
    for (int id = first; id <= last; ++id)
        m_viewing->set(id, show);
}

void CChartLayer::SetViewingGroup(int id, bool show)
{
    if (id >= 0 && id < VIEWING_GROUP_COUNT)
        m_viewing->set(id, show);
}

bool CChartLayer::ViewingGroup(int id) const
{
    return id >= 0 && id < VIEWING_GROUP_COUNT && m_viewing->test(id);
}

void CChartLayer::SetTextGroup(int id, bool show)
{
    if (id >= 0 && id < TEXT_GROUP_COUNT)
        m_text.set(id, show);
}

bool CChartLayer::TextGroup(int id) const
{
    return id >= 0 && id < TEXT_GROUP_COUNT && m_text.test(id);
}

// The contour drawn as the safety contour: the shallowest one in the charts at or deeper
// than the chosen depth.
double CChartLayer::SafetyContourValue() const
{
    // -1 means that no cell has a contour deep enough. With a chosen depth of 7 and two cells, one
    // holding 5 and 10, the other 5 and 8, the searches give 10 and 8, and 8 is taken.
    double best = -1.0;
    for (const auto& c : m_cells) {
        auto it = std::lower_bound(c->contourValues.begin(), c->contourValues.end(),
                                   static_cast<float>(m_safetyContour));
        if (it != c->contourValues.end() && (best < 0.0 || *it < best))
            best = *it;
    }
    return best;
}

// --- drawing -----------------------------------------------------------------------------------

void CChartLayer::BuildDrawList(CChartDrawList& out, bool quick) const
{
    out.Clear();
    if (m_width <= 0 || m_height <= 0)
        return;
    // Symbols and text reach a little beyond the point they belong to.
    CGeoRect view;
    PixelToGeo(QPointF(-40, -40), view.north, view.west);
    PixelToGeo(QPointF(m_width + 40, m_height + 40), view.south, view.east);
    const double safety = SafetyContourValue();

    double shifts[kMaxCopies];
    for (const auto& cellPtr : m_cells) {
        const Cell& cell = *cellPtr;
        // A cell out of view has no copies and is skipped. Cells go from coarse to fine and each
        // brings its own names, so a finer cell's areas cover names of the coarser one beneath.
        const int copies = ShiftsInView(view, cell.info.extent, shifts);
        for (int copy = 0; copy < copies; ++copy)
            BuildCell(out, cell, view, shifts[copy], quick, safety);
    }
}

std::uint8_t CChartLayer::DepthAreaStyle(double d) const
{
    // A depth equal to a contour belongs to the deeper side: with contours of 5, 10 and 30, 10.0
    // is A_DEPMD and 9.9 is A_DEPMS. The tests rely on the contours rising from shallow to deep.
    // With two colours, drying areas still keep their own.
    if (d < 0.0)
        return A_DEPIT;
    if (m_twoColour)
        return d < m_safetyContour ? A_DEPVS : A_DEPDW;
    if (d < m_shallowContour)
        return A_DEPVS;
    if (d < m_safetyContour)
        return A_DEPMS;
    if (d < m_deepContour)
        return A_DEPMD;
    return A_DEPDW;
}

QPointF CChartLayer::Anchor(const Cell& cell, const Feature& f, double shift) const
{
    // The reader stores no feature without a part and no part without a point, so this first point
    // exists. The shift is added before projection, since it is in degrees.
    const QPointF& p = cell.points[cell.parts[f.firstPart].first];
    return Project(p.y(), p.x() + shift);
}

void CChartLayer::BuildCell(CChartDrawList& out, const Cell& cell, const CGeoRect& view, double shift, bool quick,
                            double safety) const
{
    // Lines get one op per part, as separate strokes; an area gets one op for all its rings, since
    // odd-even filling cuts the holes out only within one polygon. op.first is an offset, as the
    // points may move when their list grows.
    auto emitPath = [&](const Feature& f, CChartDrawList::Kind kind, std::uint8_t style) {
        for (std::uint32_t part = 0; part < f.partCount; ++part) {
            const auto [start, count] = cell.parts[f.firstPart + part];
            if (kind == CChartDrawList::Line || part == 0) {
                out.ops.push_back({kind, style, static_cast<std::uint32_t>(out.points.size()), 0, {}});
            }
            const QPointF* src = cell.points.data() + start;
            for (std::uint32_t i = 0; i < count; ++i)
                out.points.push_back(Project(src[i].y(), src[i].x() + shift));
            // Holes join the outer ring there and back, which odd-even filling cancels.
            if (kind == CChartDrawList::Area && part > 0) {
                // Paint draws one polygon, so an outer ring of 5 points and a hole of 4 make 5 + 4
                // + 1 = 10 points, the last returning to the outer ring's start.
                const QPointF* outer = cell.points.data() + cell.parts[f.firstPart].first;
                out.points.push_back(Project(outer->y(), outer->x() + shift));
            }
            auto& op = out.ops.back();
            op.count = static_cast<std::uint32_t>(out.points.size()) - op.first;
        }
    };
    auto anchor = [&](const Feature& f) { return Anchor(cell, f, shift); };

    for (const Feature& f : cell.features) {
        if (!Intersects(view, f.box, shift))
            continue;
        // The value went from float to double in SafetyContourValue and is cast back, so the
        // comparison is exact. The safety contour is drawn even with its viewing group off.
        const bool isSafety = f.category == CAT_CONTOUR && safety >= 0.0 && f.value == static_cast<float>(safety);
        if (!isSafety && !m_viewing->test(f.viewingGroup))
            continue;
        // quick keeps the areas, the coast and the safety contour and drops the rest, names
        // included.
        switch (f.category) {
        case CAT_DEPTH_AREA:
            emitPath(f, CChartDrawList::Area, DepthAreaStyle(f.value));
            break;
        case CAT_LAND:
            emitPath(f, CChartDrawList::Area, A_LAND);
            break;
        case CAT_BUILT_UP:
            emitPath(f, CChartDrawList::Area, A_BUILT);
            break;
        case CAT_CONTOUR:
            if (isSafety || !quick)
                emitPath(f, CChartDrawList::Line, isSafety ? L_SAFETY : L_CONTOUR);
            break;
        case CAT_COAST:
            emitPath(f, CChartDrawList::Line, L_COAST);
            break;
        case CAT_HAZARD_OUTLINE:
            if (!quick)
                emitPath(f, CChartDrawList::Line, L_HAZARD);
            break;
        case CAT_SOUNDING:
            if (!quick) {
                // The op goes in before its text, so texts.size() is the index the text will get.
                // A depth equal to the safety depth counts as shallow.
                out.ops.push_back({CChartDrawList::Text, f.value <= m_safetyDepth ? T_SHALLOW : T_DEEP,
                                   static_cast<std::uint32_t>(out.texts.size()), 0, anchor(f) + QPointF(-6, 4)});
                out.texts.push_back(SoundingText(f.value, m_feet));
            }
            break;
        case CAT_ISLET:
        case CAT_HAZARD:
        case CAT_BEACON:
        case CAT_BUOY:
        case CAT_LIGHT:
            if (!quick) {
                static constexpr std::uint8_t shapes[] = {SH_ISLET, SH_HAZARD, SH_BEACON, SH_BUOY, SH_LIGHT};
                // Relies on the categories CAT_ISLET to CAT_LIGHT being consecutive and in the
                // order of this table.
                const std::uint8_t shape = shapes[f.category - CAT_ISLET];
                out.ops.push_back({CChartDrawList::Symbol,
                                   static_cast<std::uint8_t>(shape << 4 | (f.colour & 0x0F)), 0, 0, anchor(f)});
            }
            break;
        default:
            break;
        }
    }
    // A pass of its own after the features, so names lie over the symbols and areas of this cell.
    if (!quick)
        BuildCellNames(out, cell, view, shift);
}

void CChartLayer::BuildCellNames(CChartDrawList& out, const Cell& cell, const CGeoRect& view, double shift) const
{
    auto anchor = [&](const Feature& f) { return Anchor(cell, f, shift); };
    for (const Feature& f : cell.features) {
        // The empty text is tested first: ReadLayer gives a text only where the text group is not
        // negative, so -1 does not reach m_text.test.
        if (f.text.isEmpty() || f.category == CAT_SOUNDING || !m_text.test(f.textGroup) ||
            !m_viewing->test(f.viewingGroup) || !Intersects(view, f.box, shift))
            continue;
        // A box of no size is a single point, whose name stands to the right of the symbol; other
        // features have it at the middle of the box, shifted with this copy.
        const QPointF at = f.box.north == f.box.south && f.box.east == f.box.west
                               ? anchor(f) + QPointF(7, 3)
                               : Project((f.box.north + f.box.south) / 2, (f.box.east + f.box.west) / 2 + shift);
        out.ops.push_back({CChartDrawList::Text, T_NAME, static_cast<std::uint32_t>(out.texts.size()), 0, at});
        out.texts.push_back(f.text);
    }
}

bool CChartLayer::Draw(QPainter& painter, bool quick, std::string* error) const
{
    const char* reason = nullptr;
    if (!painter.isActive())
        reason = "the painter is not active";
    else if (m_cells.empty())
        reason = "no chart cells are open";
    else if (m_width <= 0 || m_height <= 0)
        reason = "the view has no size";
    if (reason) {
        if (error)
            *error = reason;
        return false;
    }
    // One list per thread is reused from frame to frame, since BuildDrawList clears it first, and
    // concurrent Draw calls do not share it.
    thread_local CChartDrawList frame;
    BuildDrawList(frame, quick);
    painter.save();
    frame.Paint(painter);
    painter.restore();
    return true;
}
