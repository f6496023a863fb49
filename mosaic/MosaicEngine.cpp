#include "mosaic/MosaicEngine.h"
#include "mosaic/MosaicMath.h"
#include "mosaic/WorkerPool.h"

#include "data/EchoGround.h"
#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "formats/XtfWriter.h"

#include <algorithm>
#include <cmath>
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
    if (options.normalize != MosaicNormalize::None)
        m_brightness = std::make_unique<CMosaicBrightness>(true);
}

CMosaicEngine::Reader::Reader() : packets{std::make_unique_for_overwrite<std::uint8_t[]>(kPacketBytes), {}} {}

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
    bool fixed;
    {
        std::lock_guard<std::mutex> lock(m_sourceLock);
        fixed = FixFromSource(element, fix);
    }
    return fixed && ProjectFix(fix);
}

bool CMosaicEngine::ProjectFix(Fix* fix)
{
    std::lock_guard<std::mutex> projecting(m_projectionLock);
    fix->found = m_projection.Forward(fix->n, fix->xs, fix->ys);
    return fix->found;
}

bool CMosaicEngine::FixFromSource(const CSonarElement& element, Fix* fix)
{
    fix->found = fix->positioned = fix->leftOut = false;
    CNavElement nav;
    // Where a receiver scatters, the picture stands each ping on the line its run's fixes make
    // good, and heads it along that line, not between two neighbouring fixes' scatter.
    bool smoothed = false;
    if (!m_source.GetSmoothedTowfishPosition(element.pingTime, &nav, &smoothed) || !nav.IsPositionValid()) {
        fix->leftOut = m_source.GetFixesLeftOutAt(element.pingTime, &fix->stretch);
        return false;
    }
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
    double heading = 0;
    const EchoHeadingFrom from = EchoHeading(nav, &element, &heading);
    fix->headed = from == EchoHeadingFrom::Towfish || from == EchoHeadingFrom::Navigation;
    fix->heading = heading;
    if (!fix->headed && smoothed) {
        // The course and speed made good, as the ends of a span about the ping.
        if (nav.IsCourseValid() && nav.IsSpeedValid()) {
            const double along = nav.speed * kCourseSpan;
            CNavElement::ProjectOffset(&dLat, &dLon, along, nav.latitude, nav.course);
            fix->before = n;
            xs[n] = nav.longitude - dLon;
            ys[n++] = nav.latitude - dLat;
            fix->after = n;
            xs[n] = nav.longitude + dLon;
            ys[n++] = nav.latitude + dLat;
        }
    } else if (!fix->headed) {
        CNavElement b, a;
        if (m_source.GetTowfishPositionInRun(element.pingTime - kCourseSpan, element.pingTime, &b) &&
            b.IsPositionValid()) {
            fix->before = n;
            xs[n] = b.longitude;
            ys[n++] = b.latitude;
        }
        if (m_source.GetTowfishPositionInRun(element.pingTime + kCourseSpan, element.pingTime, &a) &&
            a.IsPositionValid()) {
            fix->after = n;
            xs[n] = a.longitude;
            ys[n++] = a.latitude;
        }
    }
    fix->n = n;
    fix->courseValid = nav.IsCourseValid();
    fix->course = nav.course;
    fix->speedLimit = nav.IsSpeedValid() ? 1.5 * nav.speed + 2.0 : 10.0;
    return true;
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
    if (fix.headed) {
        fromBearing(fix.heading);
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
    const bool normalizing = m_brightness != nullptr;
    if (normalizing)
        side.values.assign(bins.spans.size(), -1.f);
    else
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
        if (normalizing)
            side.values[j] = static_cast<float>(x);
        else
            side.levels[j] = LevelOf(x);
    }
    side.width = bins.width;
}

void CMosaicEngine::FetchSides(const CSonarElement& element, Reader& reader)
{
    for (int s = 0; s < 2; ++s) {
        reader.sides[s] = nullptr;
        reader.channelSlots[s] = SelectDisplayChannel(true, s == 0, m_options.viewChannels, &element);
        reader.entries[s] = reader.channelSlots[s] >= 0 ? element.GetChannelHeaderIndex(reader.channelSlots[s]) : -1;
        if (reader.entries[s] < 0)
            continue;
        // Both sides in one packet: read once.
        if (s == 1 && reader.sides[0] && reader.entries[0] == reader.entries[1]) {
            reader.sides[1] = reader.sides[0];
            continue;
        }
        std::unique_ptr<std::uint8_t[]>& packet = reader.packets[s];
        // The second only for a sonar that sends its sides apart.
        if (!packet)
            packet = std::make_unique_for_overwrite<std::uint8_t[]>(kPacketBytes);
        if (m_source.GetSDSPacket(reader.entries[s], packet.get(), kPacketBytes))
            reader.sides[s] = packet.get();
    }
}

bool CMosaicEngine::LoadSides(const CSonarElement& element, double altitude, Side* sides, Reader& reader,
                              bool* beyondReach)
{
    const bool raw = m_options.imageAdjustment.ViewRawData;
    bool any = false;
    *beyondReach = false;
    for (int s = 0; s < 2; ++s) {
        Side& side = sides[s];
        side.width = 0;
        side.levels.clear();
        const int slot = reader.channelSlots[s];
        if (!reader.sides[s])
            continue;
        const auto* header = reinterpret_cast<const SDSHeader*>(reader.sides[s]);
        // Normalising reads the samples as the sonar sent them, decoded to linear: the view's
        // automatic gain levels each ping by what is in it, which no table by angle takes out.
        const bool linear = m_brightness != nullptr;
        if (reader.record.FromPacket(header, static_cast<WORD>(element.GetChannelId(slot)), linear || !raw) != 1)
            continue;
        if (linear)
            reader.record.ExpandLogSamples();
        else if (!raw)
            ApplyImageAdjustment(reader.record, m_options.imageAdjustment);
        Profile(reader.record, altitude, side, reader.bins);
        if (m_brightness)
            Normalize(reader.record, s, altitude, side, reader);
        // Kept to be levelled later: the looks are made then, from what is kept.
        if (m_options.overlap == MosaicOverlap::BetterLook && !reader.learning && !reader.keeping)
            Looks(altitude, m_brightness ? side.values.size() : side.levels.size(), side);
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
    bool fixed = false;
    {
        // The source once a ping: the element, its fix and its packets.
        std::lock_guard<std::mutex> lock(m_sourceLock);
        out->read = IsBegun() && m_source.GetSonarElement(element, &out->element);
        if (out->read) {
            fixed = FixFromSource(out->element, &out->fix);
            FetchSides(out->element, reader);
        }
    }
    if (!out->read)
        return;
    if (fixed)
        ProjectFix(&out->fix);
    out->altitude = AltitudeOf(element, out->element);
    out->any = LoadSides(out->element, out->altitude, out->sides, reader, &out->beyondReach);
}

void CMosaicEngine::ReadToLearn(int element, Reading* out, Reader& reader)
{
    reader.keeping = true;
    Read(element, out, reader);
    reader.keeping = false;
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
    if (fix.leftOut) {
        m_counts.leftOut.Add(fix.stretch);
        m_counts.jumps = m_counts.leftOut.Stretches();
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
// in a ring of their own, their levels copied into a ring of bytes: memory stays bounded, and
// the engine's sides are free for the next ping at once. A strip crosses only a few bands'
// rows, so the ring holds many pings: each painter gets on with its own rows of the pings
// ahead rather than wait for the others. A painter wakes for a handful of quads at a time.
class CMosaicEngine::Painters {
public:
    // Stops at the first thread the system refuses: Started() says how many run.
    Painters(CMosaicEngine& engine, int threads)
        : m_engine(engine), m_bytes(new std::uint8_t[kBytes]), m_done(static_cast<std::size_t>(threads), 0)
    {
        m_threads.Start(threads, [this](int band) { Run(band); });
    }
    int Started() const { return m_threads.Size(); }
    ~Painters() { m_threads.Stop(m_lock, m_stop, m_work); }
    Painters(const Painters&) = delete;
    Painters& operator=(const Painters&) = delete;

    void Push(const Quad& quad)
    {
        const std::size_t need = quad.bins * (quad.looks ? 2 : 1);
        std::unique_lock<std::mutex> lock(m_lock);
        if (!Room(need, kJobs - 1, kBytes)) {
            m_waiting = true;
            m_waitFor = need;
            m_room.wait(lock, [&] { return Room(need, kJobs / 2, kBytes / 2); });
            m_waiting = false;
        }
        // No painter reads this slot, nor these bytes, again until it is pushed.
        Job& job = m_jobs[m_pushed % kJobs];
        job.start = StartOf(need);
        m_written = job.start + need;
        job.quad = quad;
        std::uint8_t* bytes = m_bytes.get() + job.start % kBytes;
        std::copy_n(quad.levels, quad.bins, bytes);
        job.quad.levels = bytes;
        if (quad.looks) {
            std::copy_n(quad.looks, quad.bins, bytes + quad.bins);
            job.quad.looks = bytes + quad.bins;
        }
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
    // Quads and bytes of levels and looks the ring holds at most: 2,048 strips of 2 x 1,000 bins
    // (a 100 m side at 0.1 m) fit whole, and a strip of the most bins a side has.
    static constexpr std::size_t kJobs = 2048, kBatch = 32;
    static constexpr std::size_t kBytes = std::size_t(8) << 20;
    static_assert(2 * static_cast<std::size_t>(kMostBins) <= kBytes / 4, "a strip fits in a quarter of the ring");
    struct Job {
        Quad quad;
        std::size_t start = 0;   // its bytes, counted from the first pushed (at start % kBytes)
    };
    std::size_t LeastDone() const { return *std::min_element(m_done.begin(), m_done.end()); }
    // Where need bytes go: after the last, or at the ring's start where they would run past its end.
    std::size_t StartOf(std::size_t need) const
    {
        const std::size_t at = m_written % kBytes;
        return at + need <= kBytes ? m_written : m_written - at + kBytes;
    }
    // Whether a quad of need bytes fits with at most jobs quads and bytes bytes unpainted; under m_lock.
    bool Room(std::size_t need, std::size_t jobs, std::size_t bytes) const
    {
        const std::size_t done = LeastDone();
        if (m_pushed - done > jobs)
            return false;
        const std::size_t oldest = done < m_pushed ? m_jobs[done % kJobs].start : m_written;
        return StartOf(need) + need - oldest <= bytes;
    }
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
                wake = m_waiting && (m_settling ? LeastDone() == m_pushed : Room(m_waitFor, kJobs / 2, kBytes / 2));
            }
            if (wake)
                m_room.notify_all();
        }
    }

    CMosaicEngine& m_engine;
    Job m_jobs[kJobs];
    std::unique_ptr<std::uint8_t[]> m_bytes;
    std::size_t m_written = 0;          // bytes handed out since the first quad
    std::mutex m_lock;
    std::condition_variable m_work, m_room;
    std::size_t m_pushed = 0, m_waitFor = 0;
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
    // A strip reaches the next ping once its nadir or a far edge moves half a pixel: where the
    // heading swings, the far edges move on while the towfish hardly does.
    bool reaches = next && std::hypot(next->x - p.x, next->y - p.y) >= m_resolution * 0.5;
    for (int s = 0; s < 2 && next && !reaches; ++s) {
        const double w = ping.sides[s].width * p.scale * (s == 1 ? 1.0 : -1.0);
        const double dx = next->x - p.x + w * (next->headingY - p.headingY);
        const double dy = next->y - p.y - w * (next->headingX - p.headingX);
        reaches = std::hypot(dx, dy) >= m_resolution * 0.5;
    }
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
        const double farX = nx + w * nhy, farY = ny - w * nhx;
        // The pixel ahead of a strip that reaches no next ping is as wide as the grid it is
        // painted on: a mosaic finer than the coverage's paints less of it, so the coverage
        // claims none of it (where a circle closes, the first pings lie just past it).
        edges[s][1][0] = reaches ? farX : edges[s][0][0];
        edges[s][1][1] = reaches ? farY : edges[s][0][1];
        if (side.width <= 0)
            continue;
        Quad quad;
        pixel(p.x, p.y, quad.p[0]);
        pixel(edges[s][0][0], edges[s][0][1], quad.p[1]);
        pixel(farX, farY, quad.p[2]);
        pixel(nx, ny, quad.p[3]);
        quad.binsPerU = side.width / BinWidth();
        quad.levels = side.levels.data();
        quad.looks = side.looks.size() == side.levels.size() ? side.looks.data() : nullptr;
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
