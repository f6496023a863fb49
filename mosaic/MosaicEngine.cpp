#include "mosaic/MosaicEngine.h"
#include "mosaic/WorkerPool.h"

#include "data/EchoGround.h"
#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "recording/XtfWriter.h"

#include <ogr_geometry.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <condition_variable>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
// One SDS packet: the header and the largest payload a ping carries.
constexpr std::size_t kPacketBytes = sizeof(SDSHeader) + 264172;
// A course made good over less than this (metres) says nothing of the heading.
constexpr double kLeastCourseDistance = 0.2;
// Ground bins of a side are capped, whatever range and resolution say.
constexpr double kMostBins = 1 << 20;
// A ping's grid scale beyond these is no UTM or polar grid near its zone: PROJ answers finite
// nonsense far from the zone's meridian, where the grid even turns east into west.
constexpr double kLeastScale = 0.9, kMostScale = 2.0;
// The grid is conformal: across the ping's range its scale east agrees with its scale north,
// and east lies a right angle clockwise of north.
constexpr double kScaleAgreement = 0.05;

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

// floor and ceil of a pixel coordinate (well within a 64-bit integer), straight to a whole
// number: the plain x86-64 set has no instruction that rounds down, and a row asks three times.
std::int64_t FloorToInt(double x)
{
    const auto i = static_cast<std::int64_t>(x);
    return i - (x < static_cast<double>(i));
}
std::int64_t CeilToInt(double x)
{
    const auto i = static_cast<std::int64_t>(x);
    return i + (x > static_cast<double>(i));
}

double Cross(double ax, double ay, double bx, double by)
{
    return ax * by - ay * bx;
}

// Whether the grid draws the fix's ping at the size its range says.
bool Sized(const CMosaicEngine::Fix& fix)
{
    const double* xs = fix.xs;
    const double* ys = fix.ys;
    const double nx = xs[1] - xs[0], ny = ys[1] - ys[0], ex = xs[2] - xs[0], ey = ys[2] - ys[0];
    const double north = std::hypot(nx, ny) / 10.0;
    const double east = std::hypot(ex, ey) / fix.reach;
    return north >= kLeastScale && north <= kMostScale && std::fabs(east - north) <= kScaleAgreement * north &&
           Cross(nx, ny, ex, ey) <= -(1 - kScaleAgreement) * (north * 10.0) * (east * fix.reach);
}

} // namespace

CMosaicEngine::CMosaicEngine(CXTFSource& source, const MosaicOptions& options)
    : m_source(source), m_options(options),
      m_canvas(std::make_unique<CMosaicCanvas>(options.overlap, options.memoryBudget))
{
}

CMosaicEngine::Reader::Reader() : packet(kPacketBytes) {}

CMosaicEngine::~CMosaicEngine()
{
    // The painters paint into the canvas: they stop first.
    m_painters.reset();
}

double CMosaicEngine::AutomaticResolution(double rangeMetres, int samples)
{
    if (!(rangeMetres > 0) || !std::isfinite(rangeMetres))
        return 0.1;
    const double across = rangeMetres / std::max(samples, 1);
    return RoundResolution(std::max(across, rangeMetres / 1000.0));
}

double CMosaicEngine::RoundResolution(double wanted)
{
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
    Fix fix;
    return FindFix(element, &fix) && PlaceFix(element, fix, place);
}

bool CMosaicEngine::FindFix(const CSonarElement& element, Fix* fix)
{
    fix->found = fix->positioned = false;
    std::unique_lock<std::mutex> lock(m_sourceLock);
    CNavElement nav;
    if (!m_source.GetTowfishPositionAtTime(element.pingTime, &nav) || !nav.IsPositionValid())
        return false;
    fix->positioned = true;
    fix->latitude = nav.latitude;
    fix->longitude = nav.longitude;
    double* xs = fix->xs;
    double* ys = fix->ys;
    int n = 0;
    xs[n] = nav.longitude;
    ys[n++] = nav.latitude;
    double dLat = 0, dLon = 0;
    CNavElement::ProjectOffset(&dLat, &dLon, 10.0, nav.latitude, 0.0);
    xs[n] = nav.longitude;
    ys[n++] = std::min(nav.latitude + dLat, 90.0);
    const double range = element.GetMaxTotalRangeMetres();
    fix->reach = range > 10.0 && std::isfinite(range) ? range : 10.0;
    CNavElement::ProjectOffset(&dLat, &dLon, fix->reach, nav.latitude, 90.0);
    xs[n] = nav.longitude + dLon;
    ys[n++] = nav.latitude + dLat;
    fix->before = fix->after = -1;
    if (!element.IsHeadingValid()) {
        CNavElement b, a;
        if (m_source.GetTowfishPositionAtTime(element.pingTime - kCourseSpan, &b) && b.IsPositionValid()) {
            fix->before = n;
            xs[n] = b.longitude;
            ys[n++] = b.latitude;
        }
        if (m_source.GetTowfishPositionAtTime(element.pingTime + kCourseSpan, &a) && a.IsPositionValid()) {
            fix->after = n;
            xs[n] = a.longitude;
            ys[n++] = a.latitude;
        }
    }
    lock.unlock();
    fix->n = n;
    fix->courseValid = nav.IsCourseValid();
    fix->course = nav.course;
    fix->speedLimit = nav.IsSpeedValid() ? 1.5 * nav.speed + 2.0 : 10.0;
    std::lock_guard<std::mutex> projecting(m_projectionLock);
    fix->found = m_projection.Forward(n, xs, ys);
    return fix->found;
}

bool CMosaicEngine::PlaceFix(const CSonarElement& element, const Fix& fix, Place* place)
{
    if (!fix.found)
        return false;
    const double* xs = fix.xs;
    const double* ys = fix.ys;
    // True north and the scale of the grid at the towfish.
    const double nx = xs[1] - xs[0], ny = ys[1] - ys[0];
    const double north = std::hypot(nx, ny);
    if (!Sized(fix))
        return false;
    place->scale = north / 10.0;
    const double northBearing = std::atan2(nx, ny);
    auto fromBearing = [&](double trueDegrees) {
        const double t = trueDegrees * kDegree + northBearing;
        place->headingX = std::sin(t);
        place->headingY = std::cos(t);
    };
    bool known = true;
    double own = 0;
    if (TowfishOwnHeading(element, &own)) {
        fromBearing(own);
    } else {
        const int b = fix.before >= 0 ? fix.before : 0, a = fix.after >= 0 ? fix.after : 0;
        const double dx = xs[a] - xs[b], dy = ys[a] - ys[b];
        const double d = std::hypot(dx, dy);
        if (d / place->scale >= kLeastCourseDistance) {
            place->headingX = dx / d;
            place->headingY = dy / d;
        } else if (m_haveHeading) {
            // Stopped: the heading it last made good.
            place->headingX = m_lastHeadingX;
            place->headingY = m_lastHeadingY;
        } else if (fix.courseValid) {
            fromBearing(fix.course);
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
    place->speedLimit = fix.speedLimit;
    return true;
}

double CMosaicEngine::AltitudeOf(int index, const CSonarElement& element)
{
    // The altimeter is read from the element in hand; only the bottom track is asked for.
    CAltitudeUsed used = ChooseAltitude(m_options.altitudeSource, &element, nullptr);
    if (!used.valid && m_options.altitudeSource != AltitudeSource::Altimeter) {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        used = m_source.GetAltitudeUsed(index, m_options.altitudeSource, m_options.trackParams);
    }
    return used.valid && std::isfinite(used.metres) && used.metres > 0 ? used.metres : 0.0;
}

void CMosaicEngine::Profile(const CSonarRecord& record, double altitude, Side& side, Reader::Bins& bins) const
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
    const double bin = BinWidth();
    // A line's pings mostly share range, delay and altitude: the roots are taken once for them.
    if (bins.samples != n || bins.range != range || bins.delay != delay || bins.altitude != a || bins.bin != bin) {
        bins.samples = n;
        bins.range = range;
        bins.delay = delay;
        bins.altitude = a;
        bins.bin = bin;
        bins.width = EchoGroundRange(far, a);
        const double count = std::min(std::ceil(bins.width / bin), kMostBins);
        bins.spans.assign(static_cast<std::size_t>(count), {1, 0});
        const double perMetre = n / range;
        // Each bin's far edge is the next one's near edge: one root a bin.
        double s1 = (a - delay) * perMetre;
        for (std::size_t j = 0; j < bins.spans.size(); ++j) {
            const double g1 = std::min((j + 1) * bin, bins.width);
            const double s0 = s1;
            s1 = (EchoSlantRange(g1, a) - delay) * perMetre;
            if (s1 <= 0 || s0 >= n)
                continue;
            const int i0 = std::max(0, static_cast<int>(s0));
            int i1 = std::min(n - 1, static_cast<int>(std::ceil(s1)) - 1);
            if (i1 < i0)
                i1 = i0;
            bins.spans[j] = {i0, i1};
        }
    }
    side.levels.assign(bins.spans.size(), 0);
    const bool peak = m_options.imageAdjustment.SubSampleType == 0;
    for (std::size_t j = 0; j < bins.spans.size(); ++j) {
        const auto [i0, i1] = bins.spans[j];
        if (i0 > i1)
            continue;
        double x;
        if (peak) {
            // Four running peaks, so that the comparisons do not wait on one another; each
            // starts at the first sample, so that the peak is the one a single pass finds.
            double x0 = v[i0], x1 = x0, x2 = x0, x3 = x0;
            int i = i0 + 1;
            for (; i + 3 <= i1; i += 4) {
                x0 = v[i] > x0 ? v[i] : x0;
                x1 = v[i + 1] > x1 ? v[i + 1] : x1;
                x2 = v[i + 2] > x2 ? v[i + 2] : x2;
                x3 = v[i + 3] > x3 ? v[i + 3] : x3;
            }
            for (; i <= i1; ++i)
                x0 = v[i] > x0 ? v[i] : x0;
            x0 = x1 > x0 ? x1 : x0;
            x2 = x3 > x2 ? x3 : x2;
            x = x2 > x0 ? x2 : x0;
        } else {
            double sum = 0;
            for (int i = i0; i <= i1; ++i)
                sum += v[i];
            x = sum / (i1 - i0 + 1);
        }
        side.levels[j] = LevelOf(x);
    }
    side.width = bins.width;
}

bool CMosaicEngine::LoadSides(const CSonarElement& element, double altitude, Side* sides, Reader& reader,
                              bool* beyondReach)
{
    const bool raw = m_options.imageAdjustment.ViewRawData;
    int held = -1;
    bool any = false;
    *beyondReach = false;
    for (int s = 0; s < 2; ++s) {
        Side& side = sides[s];
        side.width = 0;
        side.levels.clear();
        const int slot = SelectDisplayChannel(true, s == 0, m_options.viewChannels, &element);
        const int entry = slot >= 0 ? element.GetChannelHeaderIndex(slot) : -1;
        if (entry < 0)
            continue;
        if (entry != held) {
            held = -1;
            std::lock_guard<std::mutex> lock(m_sourceLock);
            if (!m_source.GetSDSPacket(entry, reader.packet.data(), reader.packet.size()))
                continue;
            held = entry;
        }
        const auto* header = reinterpret_cast<const SDSHeader*>(reader.packet.data());
        if (reader.record.FromPacket(header, static_cast<WORD>(element.GetChannelId(slot)), !raw) != 1)
            continue;
        if (!raw)
            ApplyImageAdjustment(reader.record, m_options.imageAdjustment);
        Profile(reader.record, altitude, side, reader.bins);
        any = any || side.width > 0;
        const double far = std::max(0.0, static_cast<double>(reader.record.GetRangeDelayMetres())) +
                           reader.record.GetRangeMetres();
        *beyondReach = *beyondReach || (reader.record.GetSampleCount() >= 2 && far > 0 && far <= altitude);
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

void CMosaicEngine::Read(int element, Reading* out, Reader& reader)
{
    out->any = out->beyondReach = false;
    out->fix.found = out->fix.positioned = false;
    for (Side& side : out->sides) {
        side.width = 0;
        side.levels.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        out->read = IsBegun() && m_source.GetSonarElement(element, &out->element);
    }
    if (!out->read)
        return;
    FindFix(out->element, &out->fix);
    out->altitude = AltitudeOf(element, out->element);
    out->any = LoadSides(out->element, out->altitude, out->sides, reader, &out->beyondReach);
}

bool CMosaicEngine::AddPing(int element)
{
    Read(element, &m_reading, m_reader);
    return Paint(m_reading);
}

bool CMosaicEngine::Paint(Reading& reading)
{
    ++m_counts.pings;
    if (!reading.read) {
        ++m_counts.unreadable;
        return false;
    }
    const Fix& fix = reading.fix;
    if (fix.positioned && !m_plausible.Keep(reading.element.pingTime, fix.latitude, fix.longitude)) {
        m_counts.jumps = m_plausible.Jumps();
        return false;
    }
    if (fix.found && !Sized(fix)) {
        ++m_counts.offGrid;
        return false;
    }
    if (!PlaceFix(reading.element, fix, &m_current.place)) {
        ++m_counts.withoutPosition;
        return false;
    }
    m_current.place.altitude = reading.altitude;
    if (!reading.any) {
        ++m_counts.unreadable;
        m_counts.beyondReach += reading.beyondReach ? 1 : 0;
        return false;
    }
    std::swap(m_current.sides[0], reading.sides[0]);
    std::swap(m_current.sides[1], reading.sides[1]);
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
    Settle();
}

// Threads that each paint the rows of one band of the canvas, taking the strips' quads in the
// order they come, so that every pixel sees the pings in order as on one thread. The quads wait
// in a ring of their own (the levels copied): memory stays bounded, and the engine's sides are
// free for the next ping at once. A painter wakes for a handful of quads at a time.
class CMosaicEngine::Painters {
public:
    // Stops at the first thread the system refuses: Started() says how many run.
    Painters(CMosaicEngine& engine, int threads) : m_engine(engine), m_done(static_cast<std::size_t>(threads), 0)
    {
        m_threads.Start(threads, [this](int band) { Run(band); });
    }
    int Started() const { return m_threads.Size(); }
    ~Painters() { m_threads.Stop(m_lock, m_stop, m_work); }
    Painters(const Painters&) = delete;
    Painters& operator=(const Painters&) = delete;

    void Push(const Quad& quad)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_pushed - LeastDone() >= kJobs) {
            m_waiting = true;
            m_room.wait(lock, [&] { return m_pushed - LeastDone() <= kJobs / 2; });
            m_waiting = false;
        }
        // No painter reads this slot again until it is pushed.
        Job& job = m_jobs[m_pushed % kJobs];
        job.quad = quad;
        job.levels.assign(quad.levels, quad.levels + quad.bins);
        job.quad.levels = job.levels.data();
        ++m_pushed;
        const bool wake = m_sleeping > 0 && m_pushed % kBatch == 0;
        lock.unlock();
        if (wake)
            m_work.notify_all();
    }
    // Returns once every quad pushed is painted.
    void Settle()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_settling = true;
        m_work.notify_all();
        m_waiting = true;
        m_room.wait(lock, [&] { return LeastDone() == m_pushed; });
        m_waiting = false;
        m_settling = false;
    }

private:
    static constexpr std::size_t kJobs = 256, kBatch = 32;
    struct Job {
        Quad quad;
        std::vector<std::uint8_t> levels;
    };
    std::size_t LeastDone() const { return *std::min_element(m_done.begin(), m_done.end()); }
    void Run(int band)
    {
        std::vector<std::uint8_t> run;
        std::size_t mine = 0;
        for (;;) {
            std::size_t until;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                if (mine == m_pushed) {
                    ++m_sleeping;
                    m_work.wait(lock, [&] {
                        return m_stop || m_pushed - mine >= kBatch || (m_settling && m_pushed > mine);
                    });
                    --m_sleeping;
                }
                if (m_stop)
                    return;
                until = m_pushed;
            }
            for (; mine < until; ++mine) {
                try {
                    m_engine.FillQuad(m_jobs[mine % kJobs].quad, run, band);
                } catch (const std::bad_alloc&) {
                    // No memory for a tile: the band goes without these rows, the others
                    // and the pings after it are painted.
                }
            }
            bool wake;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_done[static_cast<std::size_t>(band)] = mine;
                wake = m_waiting && m_pushed - LeastDone() <= kJobs / 2;
            }
            if (wake)
                m_room.notify_all();
        }
    }

    CMosaicEngine& m_engine;
    Job m_jobs[kJobs];
    std::mutex m_lock;
    std::condition_variable m_work, m_room;
    std::size_t m_pushed = 0;
    std::vector<std::size_t> m_done;   // quads each band's painter is through
    int m_sleeping = 0;
    bool m_waiting = false, m_settling = false, m_stop = false;
    CWorkerPool m_threads;
};

void CMosaicEngine::PaintOnThreads(int threads)
{
    if (threads < 2 || m_painters || m_counts.strips > 0)
        return;
    // As many as the system gives: a band a painter, so a set short of one is made again
    // smaller before it paints; fewer than two, and this thread paints.
    while (threads >= 2) {
        auto painters = std::make_unique<Painters>(*this, threads);
        if (painters->Started() == threads) {
            m_canvas = std::make_unique<CMosaicCanvas>(m_options.overlap, m_options.memoryBudget, threads);
            m_painters = std::move(painters);
            return;
        }
        threads = painters->Started();
    }
}

void CMosaicEngine::Settle()
{
    if (m_painters)
        m_painters->Settle();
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
        Quad quad;
        pixel(p.x, p.y, quad.p[0]);
        pixel(edges[s][0][0], edges[s][0][1], quad.p[1]);
        pixel(edges[s][1][0], edges[s][1][1], quad.p[2]);
        pixel(nx, ny, quad.p[3]);
        quad.binsPerU = side.width / BinWidth();
        quad.levels = side.levels.data();
        quad.bins = side.levels.size();
        if (m_painters)
            m_painters->Push(quad);
        else
            FillQuad(quad, m_run, -1);
    }
    ++m_counts.strips;
    ++m_generation;

    NoteOutline(edges, !next);
}

namespace {

using Point = std::pair<double, double>;

// Where segments a-b and c-d cross inside both; false when they do not.
bool Crossing(const Point& a, const Point& b, const Point& c, const Point& d, Point* at)
{
    const double rx = b.first - a.first, ry = b.second - a.second;
    const double sx = d.first - c.first, sy = d.second - c.second;
    const double denominator = Cross(rx, ry, sx, sy);
    if (denominator == 0)
        return false;
    const double qx = c.first - a.first, qy = c.second - a.second;
    const double t = Cross(qx, qy, sx, sy) / denominator;
    const double u = Cross(qx, qy, rx, ry) / denominator;
    if (!(t > 0 && t < 1 && u > 0 && u < 1))
        return false;
    *at = Point(a.first + t * rx, a.second + t * ry);
    return true;
}

} // namespace

void CMosaicEngine::NoteOutline(const double (&edges)[2][2][2], bool runEnds)
{
    if (!m_runOpen) {
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 2; ++k)
                m_kept[s][k] = m_reached[s][k] = edges[s][0][k];
        m_runOpen = true;
    }
    for (int s = 0; s < 2; ++s)
        for (int k = 0; k < 2; ++k)
            m_reached[s][k] = edges[s][1][k];
    // Every point of a swath lies between its ends, and moves no further than they do.
    const double step = 2.0 * std::max(m_resolution, 1.0);
    bool far = false;
    for (int s = 0; s < 2; ++s)
        far = far || std::hypot(m_reached[s][0] - m_kept[s][0], m_reached[s][1] - m_kept[s][1]) >= step;
    if (far)
        KeepReached();
    // A towfish that stands still is still in the run: only a ping with nothing to reach ends it.
    if (runEnds)
        EndRun();
}

void CMosaicEngine::KeepReached()
{
    // The swath swept from the kept ping to the one reached: a quadrilateral, or where the two
    // swaths cross (turning about a point of them, or swinging back) the two triangles either
    // side of the crossing.
    const Point a(m_kept[0][0], m_kept[0][1]), b(m_kept[1][0], m_kept[1][1]);
    const Point c(m_reached[1][0], m_reached[1][1]), d(m_reached[0][0], m_reached[0][1]);
    Point x;
    if (a == d && b == c)
        return;
    if (Crossing(a, b, d, c, &x)) {
        m_pieces.push_back({a, x, d});
        m_pieces.push_back({x, b, c});
    } else if (Crossing(b, c, d, a, &x)) {
        m_pieces.push_back({a, b, x});
        m_pieces.push_back({x, c, d});
    } else {
        m_pieces.push_back({a, b, c, d});
    }
    std::copy(&m_reached[0][0], &m_reached[0][0] + 4, &m_kept[0][0]);
}

void CMosaicEngine::EndRun()
{
    // The last few pings of a run reach less than a step past the ping kept.
    if (m_runOpen)
        KeepReached();
    m_runOpen = false;
}

namespace {

// u = ux (x - a.x) + uy (y - a.y), a being the quad's nadir corner.
struct Plane {
    double ux = 0, uy = 0;
};

// The plane through a with u 0 there, up at p and uq at q; false when the three are in line.
bool PlaneThrough(const double* a, const double* p, const double* q, double up, double uq, Plane* out)
{
    const double px = p[0] - a[0], py = p[1] - a[1], qx = q[0] - a[0], qy = q[1] - a[1];
    const double det = Cross(px, py, qx, qy);
    if (det == 0)
        return false;
    out->ux = (up * qy - uq * py) / det;
    out->uy = (uq * px - up * qx) / det;
    return true;
}

// Whether the quad's corners turn one way only; a quad folded over itself (a sharp turn) is
// not one span a row.
bool TurnsOneWay(const double* const (&pts)[4])
{
    double turn = 0;
    for (int i = 0; i < 4; ++i) {
        const double* p = pts[i];
        const double* q = pts[(i + 1) & 3];
        const double* r = pts[(i + 2) & 3];
        const double t = Cross(q[0] - p[0], q[1] - p[1], r[0] - q[0], r[1] - q[1]);
        if (t == 0)
            continue;
        if (turn == 0)
            turn = t;
        else if ((t > 0) != (turn > 0))
            return false;
    }
    return true;
}

// A strip's quad in pixels: a (nadir, this ping), b (far edge, this ping), c (far edge, next
// ping), d (nadir, next ping). Each pixel centre inside takes the ground bin of its position
// across (u, 0 at the nadir, 1 at the far edge).
struct QuadShape {
    const double* pts[4] = {};
    double minY = 0, maxY = 0;
    // The bilinear map's terms: e along this ping, f along the strip, g the twist.
    double ex = 0, ey = 0, fx = 0, fy = 0, gx = 0, gy = 0, k2 = 0;
    // A convex quad is two triangles on its diagonal a-c, each mapped to u exactly at its
    // corners and linearly between: no root a pixel, and within a quarter of the quad's twist
    // (|g|, a pixel or two in a turn) of the bilinear u. Otherwise every pixel is solved.
    bool convex = true;
    Plane planes[2];   // the triangles a-b-c and a-c-d
    double cx = 0, cy = 0, bSide = 0, perCy = 0;
    double slope[4] = {};   // each edge's x per unit of y, taken once a strip rather than once a row

    // False when a corner is not finite: no rows.
    bool Make(const double (&p)[4][2])
    {
        const double *a = p[0], *b = p[1], *c = p[2], *d = p[3];
        pts[0] = a;
        pts[1] = b;
        pts[2] = c;
        pts[3] = d;
        minY = maxY = a[1];
        for (const double* q : pts) {
            minY = std::min(minY, q[1]);
            maxY = std::max(maxY, q[1]);
        }
        if (!std::isfinite(minY) || !std::isfinite(maxY))
            return false;
        ex = b[0] - a[0];
        ey = b[1] - a[1];
        fx = d[0] - a[0];
        fy = d[1] - a[1];
        gx = a[0] - b[0] + c[0] - d[0];
        gy = a[1] - b[1] + c[1] - d[1];
        k2 = Cross(gx, gy, fx, fy);
        convex = TurnsOneWay(pts);
        cx = c[0] - a[0];
        cy = c[1] - a[1];
        bSide = Cross(cx, cy, b[0] - a[0], b[1] - a[1]);
        if (convex && !(PlaneThrough(a, b, c, 1.0, 1.0, &planes[0]) && PlaneThrough(a, c, d, 1.0, 0.0, &planes[1])))
            convex = false;
        for (int i = 0; i < 4; ++i) {
            const double* q = pts[i];
            const double* r = pts[(i + 1) & 3];
            slope[i] = q[1] == r[1] ? 0.0 : (r[0] - q[0]) / (r[1] - q[1]);
        }
        perCy = cy != 0 ? 1.0 / cy : 0.0;
        return true;
    }

    // u of a point: 0 when it has none, 1 when it lies outside the quad, 2 inside (the far
    // end, v = 1, belongs to the next strip).
    int Solve(double px, double py, double* uOut) const
    {
        constexpr double kEps = 1e-9;
        const double* a = pts[0];
        const double hx = px - a[0], hy = py - a[1];
        const double k1 = Cross(ex, ey, fx, fy) + Cross(hx, hy, gx, gy);
        const double k0 = Cross(hx, hy, ex, ey);
        double u, v;
        auto solveU = [&](double vv) {
            const double dx = ex + gx * vv, dy = ey + gy * vv;
            return std::fabs(dx) > std::fabs(dy) ? (hx - fx * vv) / dx : (hy - fy * vv) / dy;
        };
        if (std::fabs(k2) <= 1e-9 * std::fabs(k1)) {
            if (k1 == 0)
                return 0;
            v = -k0 / k1;
            u = solveU(v);
        } else {
            double w = k1 * k1 - 4.0 * k0 * k2;
            if (w < 0)
                return 0;
            w = std::sqrt(w);
            const double ik2 = 0.5 / k2;
            v = (-k1 - w) * ik2;
            u = solveU(v);
            if (!(u >= -kEps && u <= 1 + kEps && v >= -kEps && v < 1)) {
                v = (-k1 + w) * ik2;
                u = solveU(v);
            }
        }
        if (!std::isfinite(u))
            return 0;
        *uOut = u;
        return u >= -kEps && u <= 1 + kEps && v >= -kEps && v < 1 ? 2 : 1;
    }
};

// The edges of a quad that cross a row, and where the row enters and leaves it. Between two
// corners the same edges cross every row: found again only past a corner.
class CRowEdges {
public:
    // Where the row at yc meets the quad: from x0 to x1, each flagged when it lies on c-d, the
    // next strip's near edge (a pixel centre on it is the next strip's); false when it misses.
    bool Across(const QuadShape& s, double yc, double* x0, double* x1, bool* x0Far, bool* x1Far)
    {
        if (!(yc > m_lo && yc < m_hi))
            Find(s, yc);
        *x0 = 1e300;
        *x1 = -1e300;
        *x0Far = *x1Far = false;
        for (int k = 0; k < m_count; ++k) {
            const int i = m_edges[k];
            const double* p = s.pts[i];
            const double* q = s.pts[(i + 1) & 3];
            double lo, hi;
            if (p[1] == q[1]) {
                lo = std::min(p[0], q[0]);
                hi = std::max(p[0], q[0]);
            } else {
                lo = hi = p[0] + (yc - p[1]) * s.slope[i];
            }
            if (lo < *x0) {
                *x0 = lo;
                *x0Far = i == 2;
            }
            if (hi > *x1) {
                *x1 = hi;
                *x1Far = i == 2;
            }
        }
        return *x0 <= *x1;
    }

private:
    // A row through a corner asks all four, as the edges meet there.
    void Find(const QuadShape& s, double yc)
    {
        m_lo = -std::numeric_limits<double>::infinity();
        m_hi = std::numeric_limits<double>::infinity();
        m_count = 0;
        bool onCorner = false;
        for (int i = 0; i < 4; ++i) {
            const double y = s.pts[i][1];
            if (y < yc)
                m_lo = std::max(m_lo, y);
            else if (y > yc)
                m_hi = std::min(m_hi, y);
            else
                onCorner = true;
        }
        for (int i = 0; i < 4; ++i) {
            const double* p = s.pts[i];
            const double* q = s.pts[(i + 1) & 3];
            if ((yc < p[1] && yc < q[1]) || (yc > p[1] && yc > q[1]))
                continue;
            m_edges[m_count++] = i;
        }
        if (onCorner)
            m_hi = m_lo;   // this row only
    }

    // The edges that cross the rows strictly between the corners at m_lo and m_hi.
    double m_lo = 0, m_hi = 0;
    int m_edges[4] = {}, m_count = 0;
};

// A strip's levels, ground bins across.
struct Bins {
    double perU;                    // bins from nadir to far edge
    double count;
    const std::uint8_t* levels;
};

// A row of a convex quad: n pixels from the one whose centre is hx0, hy from the nadir corner.
// The diagonal splits the row where Cross(c - a, h) changes sign; each side steps its bin by a
// constant. put(i, level) lays pixel i. Inline: it is the painter's inner loop.
template <class Put>
[[gnu::always_inline]] inline void FillConvexRow(const QuadShape& s, const Bins& bins, double hx0, double hy, int n,
                                                 Put put)
{
    const double s0 = Cross(s.cx, s.cy, hx0, hy);   // at pixel i: s0 - cy i
    // Pixels before split lie on s0's side: all n unless the diagonal crosses the row.
    // Without a branch: where it crosses is a guess no predictor wins.
    const double at = s0 * s.perCy;
    const bool crosses = (s.cy != 0) & (at >= 0) & (at < n);
    const int split = static_cast<int>(crosses ? at : n - 1.0) + 1;
    // The first pixels' side: s0's, or where s0 is on the diagonal, the side of the pixels just
    // before a split there (cy's).
    const double firstSide = s0 != 0 ? s0 : s.cy;
    const bool firstOnB = (firstSide > 0) == (s.bSide > 0);
    auto fill = [&](int from, int to, const Plane& pl) {
        if (from >= to)
            return;
        const double j0 = (pl.ux * (hx0 + from) + pl.uy * hy) * bins.perU, dj = pl.ux * bins.perU;
        const double first = j0, last = j0 + dj * (to - 1 - from);
        // Indexes are never negative here: converted as signed, which is one instruction.
        if (std::min(first, last) >= 0 && std::max(first, last) < bins.count) {
            for (int i = 0; i < to - from; ++i)
                put(from + i, bins.levels[static_cast<std::int64_t>(j0 + dj * i)]);
        } else {
            for (int i = 0; i < to - from; ++i) {
                const double j = std::max(j0 + dj * i, 0.0);
                put(from + i, j < bins.count ? bins.levels[static_cast<std::int64_t>(j)] : std::uint8_t(0));
            }
        }
    };
    fill(0, split, firstOnB ? s.planes[0] : s.planes[1]);
    fill(split, n, firstOnB ? s.planes[1] : s.planes[0]);
}

// A convex row laid straight into a tile's cells by the overlap rule.
[[gnu::always_inline]] inline void LayConvexRow(MosaicOverlap overlap, const QuadShape& s, const Bins& bins,
                                                double hx0, double hy, int n, std::uint8_t* cells)
{
    switch (overlap) {
    case MosaicOverlap::Newest:
        FillConvexRow(s, bins, hx0, hy, n,
                      [cells](int i, std::uint8_t v) { CMosaicCanvas::LayAt<MosaicOverlap::Newest>(cells, i, v); });
        break;
    case MosaicOverlap::Brightest:
        FillConvexRow(s, bins, hx0, hy, n,
                      [cells](int i, std::uint8_t v) { CMosaicCanvas::LayAt<MosaicOverlap::Brightest>(cells, i, v); });
        break;
    case MosaicOverlap::Mean:
        FillConvexRow(s, bins, hx0, hy, n,
                      [cells](int i, std::uint8_t v) { CMosaicCanvas::LayAt<MosaicOverlap::Mean>(cells, i, v); });
        break;
    }
}

// A row of a quad folded over itself: every pixel solved.
void FillSolvedRow(const QuadShape& s, const Bins& bins, std::int64_t col0, double yc, int n, std::uint8_t* out)
{
    for (int i = 0; i < n; ++i) {
        double u;
        std::uint8_t level = 0;
        if (s.Solve(static_cast<double>(col0 + i) + 0.5, yc, &u) == 2) {
            const double j = std::max(u, 0.0) * bins.perU;
            level = j < bins.count ? bins.levels[static_cast<std::int64_t>(j)] : 0;
        }
        out[i] = level;
    }
}

// The pixel columns whose centres lie from x0 to x1, a centre on the next strip's near edge
// left to it; false when none does, or more than an int counts (no strip of a ping on a grid
// that fits a file).
bool Columns(double x0, double x1, bool x0Far, bool x1Far, std::int64_t* col0, std::int64_t* col1)
{
    *col0 = x0Far ? FloorToInt(x0 - 0.5) + 1 : CeilToInt(x0 - 0.5);
    *col1 = x1Far ? CeilToInt(x1 - 0.5) - 1 : FloorToInt(x1 - 0.5);
    return *col1 >= *col0 && *col1 - *col0 < std::numeric_limits<int>::max();
}

} // namespace

void CMosaicEngine::FillQuad(const Quad& quad, std::vector<std::uint8_t>& run, int band)
{
    // Row by row: the span between the edges, its levels laid into the tile held or handed to
    // the canvas as one run.
    QuadShape shape;
    if (!shape.Make(quad.p))
        return;
    const Bins bins{quad.binsPerU, static_cast<double>(quad.bins), quad.levels};
    const auto row0 = static_cast<std::int64_t>(std::ceil(shape.minY - 0.5));
    const auto row1 = static_cast<std::int64_t>(std::floor(shape.maxY - 0.5));
    // The engine's members share their cache lines with what the placing thread writes a
    // ping, and every byte laid might alias them: a painter reads them once, here.
    CMosaicCanvas& canvas = *m_canvas;
    const bool track = m_trackChanges && band < 0;
    const int bands = canvas.Bands();
    const MosaicOverlap overlap = canvas.Overlap();
    // The tile row last found to be this band's: its rows need no asking again.
    std::int64_t bandTileRow = std::numeric_limits<std::int64_t>::min();
    CRowEdges edges;
    // The tile the last row was laid into; a row within it is laid in place.
    constexpr int kTile = CMosaicCanvas::kTileSize;
    const int cellBytes = static_cast<int>(canvas.CellBytes());
    std::uint8_t* tileCells = nullptr;
    std::int64_t tileCol0 = 0, tileRow0 = 0;
    for (std::int64_t row = row0; row <= row1; ++row) {
        if (band >= 0 && bands > 1) {
            const std::int64_t tileRow = CMosaicCanvas::FloorDiv(row, kTile);
            if (tileRow != bandTileRow) {
                const int at = canvas.BandOf(row);
                if (at != band) {
                    // On to the first row of this band's next tile row.
                    row = (tileRow + (band - at + bands) % bands) * kTile - 1;
                    continue;
                }
                bandTileRow = tileRow;
            }
        }
        const double yc = row + 0.5;
        double x0, x1;
        bool x0Far, x1Far;
        std::int64_t col0, col1;
        if (!edges.Across(shape, yc, &x0, &x1, &x0Far, &x1Far) || !Columns(x0, x1, x0Far, x1Far, &col0, &col1))
            continue;
        const int n = static_cast<int>(col1 - col0 + 1);
        if (run.size() < static_cast<std::size_t>(n))
            run.resize(static_cast<std::size_t>(n));
        if (!tileCells || row < tileRow0 || row >= tileRow0 + kTile || col0 < tileCol0 || col0 >= tileCol0 + kTile) {
            tileCol0 = CMosaicCanvas::FloorDiv(col0, kTile) * kTile;
            tileRow0 = CMosaicCanvas::FloorDiv(row, kTile) * kTile;
            tileCells = canvas.TileCells(band >= 0 ? band : canvas.BandOf(row), tileCol0 / kTile, tileRow0 / kTile);
        }
        // The run within the tile held: laid in place as its levels are found.
        const bool inTile = col1 < tileCol0 + kTile;
        std::uint8_t* const cells = tileCells + cellBytes * ((row - tileRow0) * kTile + (col0 - tileCol0));
        const double hx0 = static_cast<double>(col0) + 0.5 - shape.pts[0][0], hy = yc - shape.pts[0][1];
        if (shape.convex && inTile) {
            LayConvexRow(overlap, shape, bins, hx0, hy, n, cells);
        } else {
            std::uint8_t* out = run.data();
            if (shape.convex)
                FillConvexRow(shape, bins, hx0, hy, n, [out](int i, std::uint8_t v) { out[i] = v; });
            else
                FillSolvedRow(shape, bins, col0, yc, n, out);
            if (inTile) {
                canvas.Lay(cells, n, out);
            } else {
                // Across a tile's edge: the canvas finds each tile, and the one held may be gone.
                canvas.PutRun(band >= 0 ? band : canvas.BandOf(row), col0, row, n, out);
                tileCells = nullptr;
            }
        }
        if (track)
            NoteChanged(row, col0, col1);
    }
}

void CMosaicEngine::TrackChanges(bool on)
{
    m_trackChanges = on;
    m_changedAll = false;
    m_changed.clear();
}

void CMosaicEngine::NoteChanged(std::int64_t row, std::int64_t col0, std::int64_t col1)
{
    // Listed blocks stay few however long nobody takes them: repeats go first, then the list
    // gives way to "all".
    constexpr std::size_t kMost = std::size_t(1) << 18;
    if (m_changedAll)
        return;
    const std::int64_t r = CMosaicCanvas::FloorDiv(row, kChangeBlock);
    const std::int64_t c1 = CMosaicCanvas::FloorDiv(col1, kChangeBlock);
    for (std::int64_t c = CMosaicCanvas::FloorDiv(col0, kChangeBlock); c <= c1; ++c) {
        const std::pair<std::int64_t, std::int64_t> block(c, r);
        // Rows next to each other mostly fall in the blocks the row before fell in.
        if (!m_changed.empty() && m_changed.back() == block)
            continue;
        m_changed.push_back(block);
    }
    if (m_changed.size() > kMost) {
        std::sort(m_changed.begin(), m_changed.end());
        m_changed.erase(std::unique(m_changed.begin(), m_changed.end()), m_changed.end());
        if (m_changed.size() > kMost / 2) {
            m_changed.clear();
            m_changedAll = true;
        }
    }
}

bool CMosaicEngine::TakeChanged(std::vector<std::pair<std::int64_t, std::int64_t>>* blocks, bool* all)
{
    blocks->clear();
    *all = m_changedAll;
    m_changedAll = false;
    if (*all) {
        m_changed.clear();
        return true;
    }
    if (m_changed.empty())
        return false;
    std::sort(m_changed.begin(), m_changed.end());
    m_changed.erase(std::unique(m_changed.begin(), m_changed.end()), m_changed.end());
    blocks->swap(m_changed);
    m_changed.clear();
    return true;
}

namespace {

// The polygons of an area without the holes smaller than least: the slivers rounding leaves
// where the pieces meet are no gap, nor is what simplifying left of one.
void AddWithoutSlivers(const OGRGeometry* area, double least, OGRMultiPolygon* out)
{
    if (const auto* collection = dynamic_cast<const OGRGeometryCollection*>(area)) {
        for (const OGRGeometry* member : *collection)
            AddWithoutSlivers(member, least, out);
        return;
    }
    if (const auto* polygon = dynamic_cast<const OGRPolygon*>(area)) {
        const OGRLinearRing* outer = polygon->getExteriorRing();
        if (!outer || outer->getNumPoints() < 4 || outer->get_Area() <= 0)
            return;
        OGRPolygon kept;
        kept.addRingDirectly(new OGRLinearRing(*outer));
        for (int i = 0; i < polygon->getNumInteriorRings(); ++i) {
            const OGRLinearRing* hole = polygon->getInteriorRing(i);
            if (hole->getNumPoints() >= 4 && hole->get_Area() >= least)
                kept.addRingDirectly(new OGRLinearRing(*hole));
        }
        out->addGeometry(&kept);
    }
}

OGRMultiPolygon WithoutSlivers(const OGRGeometry* area, double least)
{
    OGRMultiPolygon out;
    if (area)
        AddWithoutSlivers(area, least, &out);
    return out;
}

} // namespace

std::vector<CMosaicEngine::CoveredPolygon> CMosaicEngine::CoveredArea() const
{
    // GEOS unions them as a tree of neighbours, a few at a time.
    OGRMultiPolygon parts;
    for (const Piece& piece : m_pieces) {
        auto ring = std::make_unique<OGRLinearRing>();
        for (const auto& [x, y] : piece)
            ring->addPoint(x, y);
        ring->closeRings();
        auto polygon = std::make_unique<OGRPolygon>();
        polygon->addRingDirectly(ring.release());
        // A sliver as thin as rounding: nothing covered.
        if (polygon->get_Area() > 1e-9)
            parts.addGeometryDirectly(polygon.release());
    }
    std::vector<CoveredPolygon> polygons;
    if (parts.IsEmpty())
        return polygons;
    const std::unique_ptr<OGRGeometry> area(parts.UnionCascaded());
    // Within half a pixel, and the pieces' chords within a little more; a gap less than a
    // pixel across is none.
    const double pixel = std::max(m_resolution, 1.0);
    OGRMultiPolygon whole = WithoutSlivers(area.get(), pixel * pixel);
    std::unique_ptr<OGRGeometry> simple(whole.SimplifyPreserveTopology(0.5 * pixel));
    const OGRMultiPolygon list = WithoutSlivers(simple ? simple.get() : &whole, pixel * pixel);
    // Longitudes as the nearest turn to the first point's, so that no ring jumps round the globe.
    bool haveReference = false;
    double reference = 0;
    for (const OGRPolygon* polygon : list) {
        CoveredPolygon out;
        for (const OGRLinearRing* ring : *polygon) {
            const int n = ring->getNumPoints();
            std::vector<double> xs(static_cast<std::size_t>(n)), ys(static_cast<std::size_t>(n));
            ring->getPoints(xs.data(), sizeof(double), ys.data(), sizeof(double));
            if (n < 4 || !m_projection.Inverse(n, xs.data(), ys.data())) {
                // Without its outer ring a polygon's holes are none.
                if (out.empty())
                    break;
                continue;
            }
            if (!haveReference) {
                reference = xs[0];
                haveReference = true;
            }
            std::vector<std::pair<double, double>> latLon;
            latLon.reserve(xs.size());
            for (std::size_t i = 0; i < xs.size(); ++i)
                latLon.emplace_back(ys[i], reference + CMosaicProjection::WrapLongitude(xs[i] - reference));
            out.push_back(std::move(latLon));
        }
        if (!out.empty())
            polygons.push_back(std::move(out));
    }
    return polygons;
}
