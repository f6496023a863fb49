#include "mosaic/MosaicEngine.h"

#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "recording/XtfWriter.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// One SDS packet: the header and the largest payload a ping carries.
constexpr std::size_t kPacketBytes = sizeof(SDSHeader) + 264172;
// A course made good over less than this (metres) says nothing of the heading.
constexpr double kLeastCourseDistance = 0.2;
// Ground bins of a side are capped, whatever range and resolution say.
constexpr double kMostBins = 1 << 20;

std::uint8_t LevelOf(double x)
{
    // As the views turn a processed sample into a palette index; 0 is kept for "no ping".
    const double scaled = x * 255.0;
    std::uint8_t value = 0;
    if (scaled >= 255.0)
        value = 255;
    else if (scaled > 0.0)
        value = static_cast<std::uint8_t>(scaled);
    return value < 1 ? 1 : value;
}

double Cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

} // namespace

double SonarAltitude(const CSonarElement& element)
{
    return element.IsAltitudeValid() && element.sensors->altitude > 0 ? element.sensors->altitude : 0.0;
}

CMosaicEngine::CMosaicEngine(CXTFSource& source, const MosaicOptions& options)
    : m_source(source), m_options(options),
      m_canvas(std::make_unique<CMosaicCanvas>(options.overlap, options.memoryBudget)), m_packet(kPacketBytes)
{
}

CMosaicEngine::~CMosaicEngine() = default;

double CMosaicEngine::AutomaticResolution(double rangeMetres, int samples)
{
    if (!(rangeMetres > 0) || !std::isfinite(rangeMetres))
        return 0.1;
    const double across = rangeMetres / std::max(samples, 1);
    const double wanted = std::max(across, rangeMetres / 1000.0);
    const double decade = std::pow(10.0, std::floor(std::log10(wanted)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * decade >= wanted * (1 - 1e-9))
            return step * decade;
    return 10.0 * decade;
}

bool CMosaicEngine::Begin(double centreLatitude, double centreLongitude, double resolution, std::string* why)
{
    if (!(resolution > 0) || !std::isfinite(resolution)) {
        if (why)
            *why = "The resolution must be a number of metres per pixel above 0.";
        return false;
    }
    if (!m_projection.Open(CMosaicProjection::EpsgFor(centreLatitude, centreLongitude), why))
        return false;
    double x = 0, y = 0;
    if (!m_projection.Forward(centreLatitude, centreLongitude, &x, &y)) {
        if (why)
            *why = "The survey's centre cannot be placed on the map.";
        return false;
    }
    m_resolution = resolution;
    // Pixel edges fall on whole multiples of the resolution.
    m_originX = std::floor(x / resolution) * resolution;
    m_originY = std::ceil(y / resolution) * resolution;
    return true;
}

bool CMosaicEngine::Locate(const CSonarElement& element, Place* place)
{
    CNavElement nav;
    if (!m_source.GetTowfishPositionAtTime(element.pingTime, &nav) || !nav.IsPositionValid())
        return false;
    double xs[4], ys[4];
    int n = 0;
    xs[n] = nav.longitude;
    ys[n++] = nav.latitude;
    double dLat = 0, dLon = 0;
    CNavElement::ProjectOffset(&dLat, &dLon, 10.0, nav.latitude, 0.0);
    xs[n] = nav.longitude;
    ys[n++] = std::min(nav.latitude + dLat, 90.0);
    const bool sonarHeading = element.IsHeadingValid();
    int before = -1, after = -1;
    if (!sonarHeading) {
        CNavElement b, a;
        if (m_source.GetTowfishPositionAtTime(element.pingTime - kCourseSpan, &b) && b.IsPositionValid()) {
            before = n;
            xs[n] = b.longitude;
            ys[n++] = b.latitude;
        }
        if (m_source.GetTowfishPositionAtTime(element.pingTime + kCourseSpan, &a) && a.IsPositionValid()) {
            after = n;
            xs[n] = a.longitude;
            ys[n++] = a.latitude;
        }
    }
    if (!m_projection.Forward(n, xs, ys))
        return false;
    // True north and the scale of the grid at the towfish.
    const double nx = xs[1] - xs[0], ny = ys[1] - ys[0];
    const double north = std::hypot(nx, ny);
    if (!(north > 0))
        return false;
    place->scale = north / 10.0;
    const double northBearing = std::atan2(nx, ny);
    auto fromBearing = [&](double trueDegrees) {
        const double t = trueDegrees * kDegree + northBearing;
        place->headingX = std::sin(t);
        place->headingY = std::cos(t);
    };
    bool known = true;
    if (sonarHeading) {
        fromBearing(element.sensors->heading);
    } else {
        const int b = before >= 0 ? before : 0, a = after >= 0 ? after : 0;
        const double dx = xs[a] - xs[b], dy = ys[a] - ys[b];
        const double d = std::hypot(dx, dy);
        if (d / place->scale >= kLeastCourseDistance) {
            place->headingX = dx / d;
            place->headingY = dy / d;
        } else if (m_haveHeading) {
            // Stopped: the heading it last made good.
            place->headingX = m_lastHeadingX;
            place->headingY = m_lastHeadingY;
        } else if (nav.IsCourseValid()) {
            fromBearing(nav.course);
        } else {
            known = false;
        }
    }
    if (!known)
        return false;
    m_haveHeading = true;
    m_lastHeadingX = place->headingX;
    m_lastHeadingY = place->headingY;
    place->time = element.pingTime;
    place->x = xs[0];
    place->y = ys[0];
    place->speedLimit = nav.IsSpeedValid() ? 1.5 * nav.speed + 2.0 : 10.0;
    place->altitude = m_options.altitude ? m_options.altitude(element) : SonarAltitude(element);
    if (!std::isfinite(place->altitude) || place->altitude < 0)
        place->altitude = 0;
    return true;
}

void CMosaicEngine::Profile(const CSonarRecord& record, double altitude, Side& side) const
{
    side.width = 0;
    side.levels.clear();
    const double* v = record.GetProcessedData();
    const int n = record.GetSampleCount();
    const double range = record.GetRangeMetres();
    const double delay = std::max(0.0, static_cast<double>(record.GetRangeDelayMetres()));
    if (!v || n < 2 || !(range > 0) || !std::isfinite(range))
        return;
    const double a = altitude;
    const double far = delay + range;
    if (far <= a)
        return;
    const double width = std::sqrt(far * far - a * a);
    const double bin = BinWidth();
    const double bins = std::min(std::ceil(width / bin), kMostBins);
    side.levels.assign(static_cast<std::size_t>(bins), 0);
    const bool peak = m_options.imageAdjustment.SubSampleType == 0;
    const double perMetre = n / range;
    for (std::size_t j = 0; j < side.levels.size(); ++j) {
        const double g0 = j * bin, g1 = std::min(g0 + bin, width);
        const double s0 = (std::sqrt(g0 * g0 + a * a) - delay) * perMetre;
        const double s1 = (std::sqrt(g1 * g1 + a * a) - delay) * perMetre;
        if (s1 <= 0 || s0 >= n)
            continue;
        const int i0 = std::max(0, static_cast<int>(s0));
        int i1 = std::min(n - 1, static_cast<int>(std::ceil(s1)) - 1);
        if (i1 < i0)
            i1 = i0;
        double x;
        if (peak) {
            x = v[i0];
            for (int i = i0 + 1; i <= i1; ++i)
                x = v[i] > x ? v[i] : x;
        } else {
            double sum = 0;
            for (int i = i0; i <= i1; ++i)
                sum += v[i];
            x = sum / (i1 - i0 + 1);
        }
        side.levels[j] = LevelOf(x);
    }
    side.width = width;
}

bool CMosaicEngine::LoadSides(const CSonarElement& element, double altitude, Ping& ping)
{
    const bool raw = m_options.imageAdjustment.ViewRawData;
    int held = -1;
    bool any = false;
    for (int s = 0; s < 2; ++s) {
        Side& side = ping.sides[s];
        side.width = 0;
        side.levels.clear();
        const int slot = SelectDisplayChannel(true, s == 0, m_options.viewChannels, &element);
        const int entry = slot >= 0 ? element.GetChannelHeaderIndex(slot) : -1;
        if (entry < 0)
            continue;
        if (entry != held) {
            held = -1;
            if (!m_source.GetSDSPacket(entry, m_packet.data(), m_packet.size()))
                continue;
            held = entry;
        }
        const auto* header = reinterpret_cast<const SDSHeader*>(m_packet.data());
        if (m_record.FromPacket(header, static_cast<WORD>(element.GetChannelId(slot)), !raw) != 1)
            continue;
        if (!raw)
            ApplyImageAdjustment(m_record, m_options.imageAdjustment);
        Profile(m_record, altitude, side);
        any = any || side.width > 0;
    }
    return any;
}

bool CMosaicEngine::Joins(const Place& from, const Place& to) const
{
    const double dt = to.time - from.time;
    const double metres = std::hypot(to.x - from.x, to.y - from.y) / from.scale;
    // Half a metre for the noise of fixes a moment apart.
    return metres <= std::max(from.speedLimit, to.speedLimit) * dt + 0.5;
}

bool CMosaicEngine::AddPing(int element)
{
    ++m_counts.pings;
    CSonarElement e;
    if (!IsBegun() || !m_source.GetSonarElement(element, &e)) {
        ++m_counts.unreadable;
        return false;
    }
    if (!Locate(e, &m_current.place)) {
        ++m_counts.withoutPosition;
        return false;
    }
    if (!LoadSides(e, m_current.place.altitude, m_current)) {
        ++m_counts.unreadable;
        return false;
    }
    ++m_counts.placed;
    if (m_havePrevious) {
        const double dt = m_current.place.time - m_previous.place.time;
        if (dt < 0 || dt > kMaxJoinSeconds) {
            PaintStrip(m_previous, nullptr);
            EndRun();
        } else if (!Joins(m_previous.place, m_current.place)) {
            // A bad fix: neither end of the step is trusted to paint across it.
            ++m_counts.breaks;
            EndRun();
        } else {
            PaintStrip(m_previous, &m_current.place);
        }
    }
    std::swap(m_previous, m_current);
    m_havePrevious = true;
    return true;
}

void CMosaicEngine::Finish()
{
    if (m_havePrevious)
        PaintStrip(m_previous, nullptr);
    m_havePrevious = false;
    EndRun();
}

void CMosaicEngine::PaintStrip(const Ping& ping, const Place* next)
{
    const Place& p = ping.place;
    double nx, ny, nhx, nhy;
    const bool reaches = next && std::hypot(next->x - p.x, next->y - p.y) >= m_resolution * 0.5;
    if (reaches) {
        nx = next->x;
        ny = next->y;
        nhx = next->headingX;
        nhy = next->headingY;
    } else {
        // Stopped or alone: one pixel along its heading, painted over by the pings after it.
        nx = p.x + p.headingX * m_resolution;
        ny = p.y + p.headingY * m_resolution;
        nhx = p.headingX;
        nhy = p.headingY;
    }
    const double r = m_resolution;
    auto pixel = [&](double x, double y, double* out) {
        out[0] = (x - m_originX) / r;
        out[1] = (m_originY - y) / r;
    };
    double edges[2][2][2];   // side, end (this ping, next), grid x and y of the far edge
    for (int s = 0; s < 2; ++s) {
        const Side& side = ping.sides[s];
        // Starboard lies to the right of the heading, port to the left.
        const double sign = s == 1 ? 1.0 : -1.0;
        const double w = side.width * p.scale * sign;
        edges[s][0][0] = p.x + w * p.headingY;
        edges[s][0][1] = p.y - w * p.headingX;
        edges[s][1][0] = nx + w * nhy;
        edges[s][1][1] = ny - w * nhx;
        if (side.width <= 0)
            continue;
        double a[2], b[2], c[2], d[2];
        pixel(p.x, p.y, a);
        pixel(edges[s][0][0], edges[s][0][1], b);
        pixel(edges[s][1][0], edges[s][1][1], c);
        pixel(nx, ny, d);
        FillQuad(a, b, c, d, side);
    }
    ++m_counts.strips;
    ++m_generation;

    // The covered area: a pair of far edges every few metres of the run.
    if (!m_runOpen) {
        m_runs.emplace_back();
        m_runOpen = true;
        m_runs.back().port.emplace_back(edges[0][0][0], edges[0][0][1]);
        m_runs.back().starboard.emplace_back(edges[1][0][0], edges[1][0][1]);
    }
    Run& run = m_runs.back();
    const double spacing = std::max(2.0, 4.0 * m_resolution);
    const auto& lastPort = run.port.back();
    const std::pair<double, double> port(edges[0][1][0], edges[0][1][1]);
    const std::pair<double, double> stbd(edges[1][1][0], edges[1][1][1]);
    const bool far = std::hypot(port.first - lastPort.first, port.second - lastPort.second) >= spacing;
    if (far || !reaches || run.port.size() == 1) {
        run.port.push_back(port);
        run.starboard.push_back(stbd);
    } else {
        run.port.back() = port;
        run.starboard.back() = stbd;
    }
    if (!reaches)
        EndRun();
}

void CMosaicEngine::EndRun()
{
    m_runOpen = false;
}

void CMosaicEngine::FillQuad(const double* a, const double* b, const double* c, const double* d, const Side& side)
{
    // Pixel centres inside the quad a (nadir, this ping), b (far edge, this ping), c (far
    // edge, next ping), d (nadir, next ping), each taking the ground bin of its position across.
    const double* pts[4] = {a, b, c, d};
    double minY = a[1], maxY = a[1];
    for (const double* p : pts) {
        minY = std::min(minY, p[1]);
        maxY = std::max(maxY, p[1]);
    }
    if (!std::isfinite(minY) || !std::isfinite(maxY))
        return;
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double fx = d[0] - a[0], fy = d[1] - a[1];
    const double gx = a[0] - b[0] + c[0] - d[0], gy = a[1] - b[1] + c[1] - d[1];
    const double k2 = Cross(gx, gy, fx, fy);
    const double binsPerU = side.width / BinWidth();
    const auto bins = static_cast<double>(side.levels.size());
    const std::uint8_t* levels = side.levels.data();
    const auto row0 = static_cast<std::int64_t>(std::ceil(minY - 0.5));
    const auto row1 = static_cast<std::int64_t>(std::floor(maxY - 0.5));
    constexpr double kEps = 1e-9;
    for (std::int64_t row = row0; row <= row1; ++row) {
        const double yc = row + 0.5;
        double x0 = 1e300, x1 = -1e300;
        for (int i = 0; i < 4; ++i) {
            const double* p = pts[i];
            const double* q = pts[(i + 1) & 3];
            if ((yc < p[1] && yc < q[1]) || (yc > p[1] && yc > q[1]))
                continue;
            if (p[1] == q[1]) {
                x0 = std::min({x0, p[0], q[0]});
                x1 = std::max({x1, p[0], q[0]});
            } else {
                const double x = p[0] + (yc - p[1]) / (q[1] - p[1]) * (q[0] - p[0]);
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
            }
        }
        if (x0 > x1)
            continue;
        const auto col0 = static_cast<std::int64_t>(std::ceil(x0 - 0.5));
        const auto col1 = static_cast<std::int64_t>(std::floor(x1 - 0.5));
        const double hy = yc - a[1];
        for (std::int64_t col = col0; col <= col1; ++col) {
            const double hx = col + 0.5 - a[0];
            const double k1 = Cross(ex, ey, fx, fy) + Cross(hx, hy, gx, gy);
            const double k0 = Cross(hx, hy, ex, ey);
            double u, v;
            auto solveU = [&](double vv) {
                const double dx = ex + gx * vv, dy = ey + gy * vv;
                return std::fabs(dx) > std::fabs(dy) ? (hx - fx * vv) / dx : (hy - fy * vv) / dy;
            };
            if (std::fabs(k2) <= 1e-9 * std::fabs(k1)) {
                if (k1 == 0)
                    continue;
                v = -k0 / k1;
                u = solveU(v);
            } else {
                double w = k1 * k1 - 4.0 * k0 * k2;
                if (w < 0)
                    continue;
                w = std::sqrt(w);
                const double ik2 = 0.5 / k2;
                v = (-k1 - w) * ik2;
                u = solveU(v);
                if (!(u >= -kEps && u <= 1 + kEps && v >= -kEps && v < 1)) {
                    v = (-k1 + w) * ik2;
                    u = solveU(v);
                }
            }
            // The far end of the strip belongs to the next one.
            if (!(u >= -kEps && u <= 1 + kEps && v >= -kEps && v < 1))
                continue;
            const double j = std::max(u, 0.0) * binsPerU;
            if (j >= bins)
                continue;
            const std::uint8_t level = levels[static_cast<std::size_t>(j)];
            if (level)
                m_canvas->Put(col, row, level);
        }
    }
}

std::vector<std::vector<std::pair<double, double>>> CMosaicEngine::CoveredArea() const
{
    std::vector<std::vector<std::pair<double, double>>> rings;
    for (const Run& run : m_runs) {
        std::vector<double> xs, ys;
        for (const auto& p : run.port) {
            xs.push_back(p.first);
            ys.push_back(p.second);
        }
        for (auto it = run.starboard.rbegin(); it != run.starboard.rend(); ++it) {
            xs.push_back(it->first);
            ys.push_back(it->second);
        }
        if (xs.size() < 3 || !m_projection.Inverse(static_cast<int>(xs.size()), xs.data(), ys.data()))
            continue;
        std::vector<std::pair<double, double>> ring;
        ring.reserve(xs.size() + 1);
        for (std::size_t i = 0; i < xs.size(); ++i)
            ring.emplace_back(ys[i], CMosaicProjection::WrapLongitude(xs[i]));
        ring.push_back(ring.front());
        rings.push_back(std::move(ring));
    }
    return rings;
}
