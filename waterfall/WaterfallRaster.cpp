/*
 * Keeps a scrolling picture of sonar pings, each shown in one or more rows with the newest at the
 * top. A ring of lines, indexed by row counter modulo the height, says which ping each row shows,
 * and rows can share one ping object with its raw samples and painted row. LoadLine reads,
 * decodes, processes and paints a ping; AddRaster scrolls the picture by moving its top slot and
 * copies the row in. StepForward and StepBackward move ring and picture together by one row, while
 * Redraw and Rebuild fill both anew. New settings raise a generation number, and Reprocess works a
 * ping that is behind it out again from its raw samples. A recursive lock guards changes to the
 * picture, but not the ring.
 */
#include "waterfall/WaterfallRaster.h"

#include "data/SDSDefs.h"
#include "data/SonarElement.h"
#include "platform/Trace.h"
#include "recording/DataManager.h"
#include "waterfall/PingReader.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>

namespace {

// Limit on the unused pings kept for their buffers. HarvestPings may pass it during a rebuild, and
// FillRing trims the list back at its end.
constexpr std::size_t kSparePings = 4;

// A ring index: the counter modulo the height, made non-negative.
int Modulo(long long value, int height)
{
    // The % operator takes the sign of the value: with a height of 5 a counter of -1 gives -1 here
    // and becomes 4 below. The height must be above 0.
    long long m = value % height;
    if (m < 0)
        m += height;
    return static_cast<int>(m);
}

bool HasEvent(const CSonarElement* e)
{
    // Index 0 is a real layback event or marker, so only a negative one means none; for the ping
    // status it is 0 that means none.
    return e && (e->pingStatus != 0 || e->laybackEventId >= 0 || e->markerId >= 0);
}

} // namespace

// The buffer holds a header and the largest payload ReadPayload accepts. The starboard buffer is
// allocated only when a ping first needs it.
CWaterfallRaster::CWaterfallRaster() : m_packet(sizeof(SDSHeader) + kPayloadCapacity)
{
    // The colour table has to be filled before CreateImage, which paints a new picture with colour
    // 0.
    SetPalette(0, false);
}

CWaterfallRaster::~CWaterfallRaster() = default;

// ---------------------------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------------------------

void CWaterfallRaster::SetImageAdjustment(const CImageAdjustmentSettings& settings)
{
    m_adjust = settings;
    // Nothing is repainted here. Pings processed under the old number are now stale, and
    // RepaintAll brings them up to date.
    ++m_generation;
}

void CWaterfallRaster::SetFeatures(const CWaterfallFeatureSettings& settings)
{
    m_features = settings;
    ++m_generation;
}

void CWaterfallRaster::SetAltitudeSource(const CAltitudeSourceSettings& settings)
{
    m_altitudeSource = settings;
    // Validated first, because the tracker takes its parameters from the checked copy.
    m_altitudeSource.Validate();
    // New tracker values forget every pick made with the old ones.
    m_track.SetParams(m_altitudeSource.TrackParams());
    ++m_generation;
}

bool CWaterfallRaster::CorrectsWithTrack() const
{
    // Decides the order of work in LoadLine: when true, the pick has to exist before the slant
    // range correction can run.
    return m_features.SlantRangeCorrection && m_altitudeSource.UsesTracker();
}

bool CWaterfallRaster::Tracks() const
{
    // The correction needs a pick even when the bottom line is not drawn.
    return m_features.DrawBottomLine || CorrectsWithTrack();
}

void CWaterfallRaster::PickBottom(CWaterfallPing& ping, int element, const CSonarRecord* port,
                                  const CSonarRecord* starboard)
{
    ping.pick = m_track.Track(element, port && port->IsValid() ? port : nullptr,
                              starboard && starboard->IsValid() ? starboard : nullptr);
    // Says that the tracker has run, not that it found a bottom; BottomColumn checks the sample
    // index for that.
    ping.picked = true;
}

double CWaterfallRaster::CorrectionAltitude(const CWaterfallPing& ping, const CSonarElement* element) const
{
    if (!m_features.SlantRangeCorrection || !element)
        return 0.0;
    const CAltitudeUsed used =
        ChooseAltitude(m_altitudeSource.GetSource(), element, ping.picked ? &ping.pick : nullptr);
    // 0 stands for no correction, and callers test for a value above 0. Negative and NaN
    // altitudes, and those from NO_VALUE_D up, become 0 as well.
    return used.valid && used.metres > 0 && used.metres < NO_VALUE_D ? used.metres : 0.0;
}

// Finds the pixel column of the picked bottom sample, or -1 for none. It repeats the geometry of
// PaintSide and PaintRow, so a change there has to be made here too. With a width of 1000 and both
// sides shown, each side has 500 pixels; sample 400 of 2000 at step 4 is pixel 100 from the nadir,
// which is column 399 on port and 600 on starboard.
int CWaterfallRaster::BottomColumn(const CWaterfallLine& line, bool port) const
{
    if (!line.ping || line.blank || !line.ping->picked || m_width < 1)
        return -1;
    const CWaterfallPing& ping = *line.ping;
    const int j = ping.pick.sample[port ? 0 : 1];
    const CSonarRecord& r = port ? ping.port : ping.starboard;
    const int count = r.GetSampleCount();
    if (j < 0 || count < 2 || j >= count)
        return -1;
    int pixels = 0;
    int offset = 0;
    // A side the channel mode hides keeps 0 pixels and so gives -1 below.
    switch (m_channelMode) {
    case 0: pixels = port ? m_width : 0; break;
    case 1: pixels = port ? 0 : m_width; break;
    case 2:
        pixels = m_width / 2;
        offset = port ? 0 : pixels;
        break;
    default: break;
    }
    if (pixels < 1)
        return -1;
    double index = j;
    if (ping.correctedAltitude > 0 && r.GetSoundSpeed() > 0 && r.GetRangeMs() > 0) {
        // The correction moved each sample toward the nadir, as ApplySlantRangeCorrection does.
        const double perSample = r.GetRangeMs() / static_cast<double>(count);
        // The altitude as a whole number of samples. The delay before the first sample is brought
        // to the same unit, so that the two can be combined.
        const double bottom = std::trunc(ping.correctedAltitude / r.GetSoundSpeed() * 1000 / perSample);
        const double delay = std::max(0.0, static_cast<double>(r.GetRangeDelayMs())) / perSample;
        if (bottom >= 0 && bottom - delay <= count) {
            // Pythagoras in sample units, with g as the slant distance and bottom as the height.
            // Without a delay, sample 500 over a bottom of 300 gives sqrt(250000 - 90000) = 400.
            // The max avoids the root of a negative number for a sample above the bottom, and the
            // clamp below then holds it at pixel 0.
            const double g = j + delay;
            index = std::sqrt(std::max(0.0, g * g - bottom * bottom)) - delay;
        }
    }
    const double step = static_cast<double>(count) / pixels;
    const int p = std::clamp(static_cast<int>(index / step), 0, pixels - 1);
    return offset + (port ? pixels - 1 - p : p);
}

// Changes colours without touching the pings: m_bits holds palette indexes, and only the 32-bit
// copy is built again from them.
void CWaterfallRaster::SetPalette(int index, bool invert)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_display.ApplyPalette(m_colours, index, invert, false);
    for (int slot = 0; slot < m_height && HasImage(); ++slot)
        MirrorRow(slot);
}

// ---------------------------------------------------------------------------------------------
// The picture
// ---------------------------------------------------------------------------------------------

void CWaterfallRaster::FreeImage()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::uint8_t>().swap(m_bits);
    std::vector<std::uint32_t>().swap(m_rgb);
    m_topSlot = 0;
}

// Makes a picture with every pixel at index 0. After false there is no picture, and AddRaster and
// RepaintRow do nothing. The lock has to be recursive, since FreeImage takes it again.
bool CWaterfallRaster::CreateImage()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FreeImage();
    if (m_width < 1 || m_height < 1)
        return false;
    const std::size_t rows = static_cast<std::size_t>(m_height);
    // One index byte per pixel in padded rows, plus four colour bytes per pixel. 1000 rows of
    // width 1001 have a stride of 1004 and need 1,004,000 + 4,004,000 = 5,008,000 bytes.
    const std::size_t bytes = rows * static_cast<std::size_t>(m_stride) + rows * m_width * sizeof(std::uint32_t);
    if (bytes > kMaxImageBytes)
        return false;
    try {
        m_bits.assign(rows * static_cast<std::size_t>(m_stride), 0);
        m_rgb.assign(rows * static_cast<std::size_t>(m_width), m_colours[0]);
    } catch (const std::bad_alloc&) {
        // The index bytes may already be there when the colours fail to allocate, so both are
        // dropped.
        FreeImage();
        return false;
    }
    return true;
}

int CWaterfallRaster::SlotOfPictureRow(int y) const
{
    // Rows follow on from the top slot and wrap at the end. With a height of 5 and a top slot of
    // 3, row 2 is in slot 0.
    return (m_topSlot + y) % m_height;
}

// Row 0 is the top of the picture. The pointer leads into the buffer itself: it ends with the next
// FreeImage or CreateImage, and after a scroll the same slot stands for another row. No lock is
// taken here.
const std::uint8_t* CWaterfallRaster::PictureRow(int y) const
{
    if (!HasImage() || y < 0 || y >= m_height)
        return nullptr;
    return m_bits.data() + static_cast<std::size_t>(SlotOfPictureRow(y)) * m_stride;
}

const std::uint32_t* CWaterfallRaster::PictureRowRgb(int y) const
{
    if (!HasImage() || y < 0 || y >= m_height)
        return nullptr;
    return m_rgb.data() + static_cast<std::size_t>(SlotOfPictureRow(y)) * m_width;
}

void CWaterfallRaster::MirrorRow(int slot)
{
    const std::uint8_t* src = m_bits.data() + static_cast<std::size_t>(slot) * m_stride;
    std::uint32_t* dst = m_rgb.data() + static_cast<std::size_t>(slot) * m_width;
    for (int x = 0; x < m_width; ++x)
        dst[x] = m_colours[src[x]];
}

// Moves no pixels, only the slot that counts as the top. The rows brought in still have their old
// contents, so the caller has to paint them, as AddRaster does.
bool CWaterfallRaster::ScrollUp(int n)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!HasImage() || n < 0 || m_height < n)
        return false;
    // The picture moves down: the old bottom rows become the new top rows.
    m_topSlot = Modulo(static_cast<long long>(m_topSlot) - n, m_height);
    return true;
}

bool CWaterfallRaster::ScrollDown(int n)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!HasImage() || n < 0 || m_height < n)
        return false;
    // The picture moves up: the old top rows become the new bottom rows, to be painted over.
    m_topSlot = Modulo(static_cast<long long>(m_topSlot) + n, m_height);
    return true;
}

std::size_t CWaterfallRaster::MemoryBytes() const
{
    std::size_t bytes = m_bits.capacity() + m_rgb.capacity() * sizeof(std::uint32_t) + m_packet.capacity() +
                        m_starboardPacket.capacity() + m_ring.capacity() * sizeof(CWaterfallLine) +
                        m_eventRows.capacity() * sizeof(int) + m_work[0].HeldBytes() + m_work[1].HeldBytes();
    // Rows share pings, so each ping is counted only the first time it is met. Capacities are
    // summed rather than sizes, as reused buffers can be larger than their present contents.
    std::unordered_set<const CWaterfallPing*> seen;
    auto add = [&](const CWaterfallPing* p) {
        if (!p || !seen.insert(p).second)
            return;
        // Raw samples of each side and the painted row.
        bytes += sizeof(CWaterfallPing) + p->row.capacity() + p->port.HeldBytes() + p->starboard.HeldBytes();
    };
    for (const auto& line : m_ring)
        add(line.ping.get());
    for (const auto& p : m_spare)
        add(p.get());
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Lines and pings
// ---------------------------------------------------------------------------------------------

std::shared_ptr<CWaterfallPing> CWaterfallRaster::TakePing()
{
    // A ping no row refers to any more keeps its sample buffers for the next load.
    if (!m_spare.empty()) {
        // The ping still has its old contents; LoadLine clears or overwrites them.
        std::shared_ptr<CWaterfallPing> p = std::move(m_spare.back());
        m_spare.pop_back();
        return p;
    }
    return std::make_shared<CWaterfallPing>();
}

void CWaterfallRaster::SetLinePing(CWaterfallLine& line, std::shared_ptr<CWaterfallPing> ping)
{
    if (line.ping == ping)
        return;
    // A use count of 1 means that this line is the last holder, so the ping can go to the spare
    // list with its buffers. If other rows still show it, only this reference ends.
    if (line.ping && line.ping.use_count() == 1 && m_spare.size() < kSparePings)
        m_spare.push_back(std::move(line.ping));
    line.ping = std::move(ping);
}

// Copies a line but shares its ping, so no samples are duplicated. A field added to CWaterfallLine
// has to be copied here too, or rows made by stepping and filling would lack it.
void CWaterfallRaster::Assign(CWaterfallLine& target, const CWaterfallLine& source)
{
    if (&target == &source)
        return;
    SetLinePing(target, source.ping);
    target.elementIndex = source.elementIndex;
    target.rows = source.rows;
    target.ordinal = source.ordinal;
    target.alongTrackPixels = source.alongTrackPixels;
    target.blank = source.blank;
    target.element = source.element;
    target.markerIndex = source.markerIndex;
}

// Row counters run on without wrapping. Two that lie m_height apart share a ring line, which is
// how a new top row takes the place of the old bottom row.
int CWaterfallRaster::RingIndex(int rowCounter) const
{
    if (m_height < 1 || m_ring.empty())
        return -1;
    const int i = Modulo(rowCounter, m_height);
    // A ring of another size than m_height gives -1 here instead of a read past its end.
    return i < static_cast<int>(m_ring.size()) ? i : -1;
}

const CWaterfallLine* CWaterfallRaster::LineAt(int rowCounter) const
{
    const int i = RingIndex(rowCounter);
    return i < 0 ? nullptr : &m_ring[static_cast<std::size_t>(i)];
}

bool CWaterfallRaster::ReadPayload(int entry, std::vector<std::uint8_t>& packet)
{
    std::uint32_t length;
    // The header's first four bytes are used as the payload length, so GetSDSHeader must have
    // filled the buffer before.
    std::memcpy(&length, packet.data(), sizeof length);
    // Refused before reading: the payload would not fit the packet buffer.
    if (length > static_cast<std::uint32_t>(kPayloadCapacity))
        return false;
    return m_dm->GetSDSData(entry, packet.data() + sizeof(SDSHeader), static_cast<int>(length),
                            static_cast<std::size_t>(kPayloadCapacity));
}

// Returns the map that painting still has to apply. When the samples have already been mapped
// here, a default map goes back, so that the gain is not applied twice.
CSonarRecord::SampleMap CWaterfallRaster::Process(CSonarRecord& record, double altitude, bool slantRange) const
{
    CSonarRecord::SampleMap map;
    if (!m_adjust.ViewRawData) {
        const CImageAdjustmentSettings& a = m_adjust;
        map = ApplyGain(record, a);
        // A map that keeps the order gives a pixel's peak its map alone; a mean, or samples the
        // slant range correction blacks out after the map, need every sample mapped.
        if (slantRange || a.SubSampleType != 0 || !map.KeepsOrder()) {
            record.ApplyMap(map);
            map = CSonarRecord::SampleMap{};
        }
    }
    if (slantRange)
        record.ApplySlantRangeCorrection(altitude);
    return map;
}

void CWaterfallRaster::Reprocess(CWaterfallPing& ping, const CSonarElement* element)
{
    // Rows share pings, so RepaintAll and RefreshElement can reach the same one several times;
    // only the first call does the work.
    if (ping.generation == m_generation && RowCurrent(ping))
        return;
    StartRow(ping);
    // Picked again before the altitude is chosen, as the settings may take the altitude from the
    // tracker.
    if (Tracks() && ping.element >= 0)
        PickBottom(ping, ping.element, &ping.port, &ping.starboard);
    const double altitude = CorrectionAltitude(ping, element);
    const bool slantRange = altitude > 0;
    ping.correctedAltitude = altitude;
    // Works on a copy in m_work and leaves the kept record alone, so that the next change of
    // settings starts from raw samples again.
    auto side = [&](const CSonarRecord& kept, CSonarRecord& r, bool port) {
        if (!kept.IsValid()) {
            PaintSide(ping, port, nullptr, {});
            return;
        }
        // Decoded as a load decodes them: for the processing, or as the raw data shown.
        r.AssignRaw(kept, m_adjust.ViewRawData ? CSonarRecord::Take::Raw : CSonarRecord::Take::ProcessingFollows);
        const CSonarRecord::SampleMap map = Process(r, altitude, slantRange);
        PaintSide(ping, port, &r, map);
    };
    auto port = [&] { side(ping.port, m_work[0], true); };
    auto stbd = [&] { side(ping.starboard, m_work[1], false); };
    // The two jobs can run at once because each has its own working record and writes only its own
    // columns of the row.
    m_sides.Run(CSideWorker::Job::Of(port), CSideWorker::Job::Of(stbd));
    ping.generation = m_generation;
}

void CWaterfallRaster::StartRow(CWaterfallPing& ping) const
{
    // Zeroed over the full width, because a side that is hidden or has no data must not leave
    // pixels of the ping that used this buffer before.
    ping.row.assign(static_cast<std::size_t>(m_width), 0);
    ping.rowWidth = m_width;
    ping.rowMode = m_channelMode;
    ping.rowSubSample = m_adjust.SubSampleType;
}

// Checks only that the row fits the present layout. A changed gain or feature shows in the
// generation number, which Reprocess compares as well.
bool CWaterfallRaster::RowCurrent(const CWaterfallPing& ping) const
{
    return ping.rowWidth == m_width && ping.rowMode == m_channelMode && ping.rowSubSample == m_adjust.SubSampleType &&
           static_cast<int>(ping.row.size()) == m_width;
}

// A null record blackens the side's columns, since PaintRow clears them when there are no samples.
// Port is mirrored, so its first sample is at the right end of its columns and the nadir lies in
// the middle of a two-sided row.
void CWaterfallRaster::PaintSide(CWaterfallPing& ping, bool port, const CSonarRecord* r,
                                 const CSonarRecord::SampleMap& map) const
{
    const double* v = r ? r->GetProcessedData() : nullptr;
    const int count = r ? r->GetSampleCount() : 0;
    std::uint8_t* row = ping.row.data();
    const int type = m_adjust.SubSampleType;
    switch (m_channelMode) {
    case 0:
        if (port)
            PaintRow(v, count, row, m_width, true, type, map);
        break;
    case 1:
        if (!port)
            PaintRow(v, count, row, m_width, false, type, map);
        break;
    case 2: {
        // The column no half covers (odd widths) stays black.
        const int h = m_width / 2;
        if (port)
            PaintRow(v, count, row, h, true, type, map);
        else
            PaintRow(v, count, row + h, h, false, type, map);
        break;
    }
    default:
        break;
    }
}

// Gives a ping its length on screen at the scale used across track. With a range of 100 m, 1000
// pixels and both sides shown, a pixel spans 0.2 m; a spacing of 0.5 m is then 2.5 pixels and
// rounds to 3 rows. alongPixels gets the unrounded 2.5 even when the ping is held to one row.
int CWaterfallRaster::RowsPerPing(double spacing, double maxRangeMetres, int width, int channelMode, bool sog,
                                  int eventCode, double* alongPixels)
{
    const double k = channelMode == 2 ? 2.0 : 1.0;
    // Metres one pixel spans across track; nothing is divided by a zero width or range.
    const double metresPerPixel = width > 0 ? maxRangeMetres * k / width : 0.0;
    double q = 1.0;
    bool finite = false;
    if (metresPerPixel > 0 && std::isfinite(metresPerPixel)) {
        q = spacing / metresPerPixel;
        finite = std::isfinite(q);
    }
    if (alongPixels)
        *alongPixels = finite ? q : 1.0;
    if (!finite || eventCode == 1 || eventCode == 2 || eventCode == 3 || !sog)
        return 1;
    const double rounded = q + 0.5;
    // Small and negative ratios still take one row: 0.3 becomes 0.8 and so 1. Both limits are
    // checked on the double, because casting a value too large for an int is undefined.
    if (!(rounded >= 1.0))
        return 1;
    if (rounded >= kMaxRowsPerPing)
        return kMaxRowsPerPing;
    return static_cast<int>(rounded);
}

// Puts a decoded, processed and painted ping into the line. False is returned only before the line
// is touched, and FillRing counts on its ordinal staying as it was. A ping whose data cannot be
// read still returns true and becomes one blank row, so that a gap does not stop the scrolling.
bool CWaterfallRaster::LoadLine(int e, CWaterfallLine* line)
{
    if (!line || !m_dm || e < 0 || m_dm->GetSonarElementCount() < 1)
        return false;
    const CSonarElement* element = m_dm->GetSonarElement(e);
    if (!element)
        return false;

    const bool firstView = !m_secondView;
    const int portSlot = SelectDisplayChannel(firstView, true, m_features.ViewChannels, element);
    const int stbdSlot = SelectDisplayChannel(firstView, false, m_features.ViewChannels, element);
    const int portEntry = portSlot >= 0 ? element->GetChannelHeaderIndex(portSlot) : -1;
    const int stbdEntry = stbdSlot >= 0 ? element->GetChannelHeaderIndex(stbdSlot) : -1;
    const auto portId = static_cast<WORD>(portSlot >= 0 ? element->GetChannelId(portSlot) : 0);
    const auto stbdId = static_cast<WORD>(stbdSlot >= 0 ? element->GetChannelId(stbdSlot) : 0);

    std::shared_ptr<CWaterfallPing> ping = TakePing();
    ping->port.Clear();
    ping->starboard.Clear();
    // Marked as current at once, since the settings in force are used below; the next RepaintAll
    // then does not process the ping a second time.
    ping->generation = m_generation;
    ping->element = e;
    ping->picked = false;
    ping->pick = CBottomPick{};
    const bool portHeader = portEntry >= 0 && m_dm->GetSDSHeader(portEntry, m_packet.data());
    const bool portRead = portHeader && ReadPayload(portEntry, m_packet);
    // Both channels in one packet: one read, two decodes. Another packet is read into a
    // buffer of its own, so that both sides can then decode at once.
    const bool samePacket = stbdEntry >= 0 && stbdEntry == portEntry && portRead;
    bool stbdRead = samePacket;
    if (!samePacket && stbdEntry >= 0) {
        if (m_starboardPacket.empty())
            m_starboardPacket.resize(m_packet.size());
        stbdRead = m_dm->GetSDSHeader(stbdEntry, m_starboardPacket.data()) && ReadPayload(stbdEntry, m_starboardPacket);
    }
    const auto* portPacket = reinterpret_cast<const SDSHeader*>(m_packet.data());
    const auto* stbdPacket = reinterpret_cast<const SDSHeader*>(samePacket ? m_packet.data() : m_starboardPacket.data());

    // Processing writes every processed sample that matters; raw data shows the decoded ones.
    // Each side is decoded and processed in its working record and painted from there; the
    // ping keeps the raw samples.
    const bool processingFollows = !m_adjust.ViewRawData;
    bool portLoaded = false;
    bool stbdLoaded = false;
    StartRow(*ping);
    // With the tracker's altitude in the correction, both sides are decoded and tracked before
    // either is processed; otherwise the altitude is known before and the pick made after.
    const bool trackFirst = CorrectsWithTrack();
    // With trackFirst the 0 only holds the place until the pick is made. The finish lambda
    // captures altitude by reference and so sees the later value.
    double altitude = trackFirst ? 0.0 : CorrectionAltitude(*ping, element);
    bool portDecoded = false;
    bool stbdDecoded = false;
    auto decode = [&](bool read, const SDSHeader* packet, WORD id, CSonarRecord& work) {
        return read && work.FromPacket(packet, id, processingFollows) == 1;
    };
    auto finish = [&](bool decoded, CSonarRecord& work, CSonarRecord& kept, bool port) {
        if (!decoded) {
            PaintSide(*ping, port, nullptr, {});
            return false;
        }
        const CSonarRecord::SampleMap map = Process(work, altitude, altitude > 0);
        PaintSide(*ping, port, &work, map);
        kept.AssignRaw(work, CSonarRecord::Take::Kept);
        return true;
    };
    auto both = [&](auto port, auto stbd) {
        // Side by side only when both sides have a packet to decode. Otherwise they run in turn,
        // and a side without data is just painted black.
        if (portRead && stbdRead) {
            m_sides.Run(CSideWorker::Job::Of(port), CSideWorker::Job::Of(stbd));
        } else {
            port();
            stbd();
        }
    };
    if (trackFirst) {
        both([&] { portDecoded = decode(portRead, portPacket, portId, m_work[0]); },
             [&] { stbdDecoded = decode(stbdRead, stbdPacket, stbdId, m_work[1]); });
        // Both sides feed the one tracker, so it runs between the two stages and not inside a job.
        PickBottom(*ping, e, portDecoded ? &m_work[0] : nullptr, stbdDecoded ? &m_work[1] : nullptr);
        altitude = CorrectionAltitude(*ping, element);
        both([&] { portLoaded = finish(portDecoded, m_work[0], ping->port, true); },
             [&] { stbdLoaded = finish(stbdDecoded, m_work[1], ping->starboard, false); });
    } else {
        both([&] { portLoaded = finish(decode(portRead, portPacket, portId, m_work[0]), m_work[0], ping->port, true); },
             [&] {
                 stbdLoaded = finish(decode(stbdRead, stbdPacket, stbdId, m_work[1]), m_work[1], ping->starboard, false);
             });
        // The working records have been processed by now, so the pick uses the samples kept in the
        // ping.
        if (Tracks())
            PickBottom(*ping, e, portLoaded ? &ping->port : nullptr, stbdLoaded ? &ping->starboard : nullptr);
    }
    ping->correctedAltitude = altitude;

    SetLinePing(*line, std::move(ping));
    // The spacing comes from port's channel when its header could be read, or else from
    // starboard's. One decoded side is enough for the line to count as loaded.
    FillLine(*line, e, element, portHeader ? portSlot : stbdSlot, portLoaded || stbdLoaded);
    return true;
}

void CWaterfallRaster::FillLine(CWaterfallLine& line, int e, const CSonarElement* element, int spacingSlot,
                                bool loaded) const
{
    line.elementIndex = e;
    // Ordinals count a ping's rows from its lowest, starting at 1; 0 means that none is shown yet.
    // StepForward counts up from here, while FillRing and StepBackward meet a ping at its top row
    // and start from the row count.
    line.ordinal = 0;
    const double spacing = spacingSlot >= 0 ? element->alongTrackSpacing[spacingSlot] : 0.0;
    line.rows = RowsPerPing(spacing, element->GetMaxTotalRangeMetres(), m_width, m_channelMode,
                            m_features.SpeedOverGroundCorrection, element->pingStatus, &line.alongTrackPixels);
    line.element = element;
    line.markerIndex = element->markerId;
    line.blank = 0;
    // A ping without samples takes exactly one row, whatever its spacing.
    if (!loaded) {
        line.blank = 1;
        line.rows = 1;
        line.alongTrackPixels = 1.0;
        line.ordinal = 1;
    }
}

// ---------------------------------------------------------------------------------------------
// Painting rows
// ---------------------------------------------------------------------------------------------

void CWaterfallRaster::PaintRow(const double* v, int count, std::uint8_t* out, int pixels, bool mirrored,
                                int subSampleType)
{
    PaintRow(v, count, out, pixels, mirrored, subSampleType, CSonarRecord::SampleMap{});
}

// Reduces the samples to one byte per pixel, taking the peak or the mean of a group. 1000 samples
// on 400 pixels give a step of 2.5 and groups of 3, so pixel 1 takes samples 2 to 4.
void CWaterfallRaster::PaintRow(const double* v, int count, std::uint8_t* out, int pixels, bool mirrored,
                                int subSampleType, const CSonarRecord::SampleMap& map)
{
    if (!out || pixels < 1)
        return;
    if (!v || count < 2) {
        std::memset(out, 0, static_cast<std::size_t>(pixels));
        return;
    }
    const double step = static_cast<double>(count) / pixels;
    // With fewer samples than pixels this can come to 0 and is raised to 1: 100 samples on 400
    // pixels have a step of 0.25, and each sample fills four pixels.
    int n = static_cast<int>(std::min(step + 0.5, static_cast<double>(count)));
    if (n < 1)
        n = 1;
    for (int i = 0; i < pixels; ++i) {
        int start = static_cast<int>(i * step);
        // A group that would run past the last sample is moved back to end on it.
        if (start > count - n)
            start = count - n;
        const double* s = v + start;
        double x;
        if (subSampleType == 0) {
            x = s[0];
            for (int k = 1; k < n; ++k)
                x = s[k] > x ? s[k] : x;
            // Mapping after the search is right only for a map that keeps the order of the
            // samples. Process hands over its gain map unapplied in this mode only when it does.
            x = map(x);
        } else {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += map(s[k]);
            x = sum / n;
        }
        // NaN and negatives give 0, anything from full scale up 255: no cast of a value
        // outside the byte range.
        const double scaled = x * 255.0;
        std::uint8_t value = 0;
        if (scaled >= 255.0)
            value = 255;
        else if (scaled > 0.0)
            value = static_cast<std::uint8_t>(scaled);
        out[mirrored ? pixels - 1 - i : i] = value;
    }
}

// Copies a ping's finished row into a slot and refreshes the slot's colours. The caller holds
// m_lock and has checked that there is a picture.
void CWaterfallRaster::PaintLine(int slot, const CWaterfallLine& line)
{
    std::uint8_t* row = m_bits.data() + static_cast<std::size_t>(slot) * m_stride;
    if (line.blank || line.elementIndex < 0 || !line.ping) {
        std::memset(row, 0, static_cast<std::size_t>(m_stride));
    } else {
        CWaterfallPing& ping = *line.ping;
        // A row painted for another width, channel mode or resampling is painted again.
        if (!RowCurrent(ping)) {
            const CSonarElement* element = m_dm ? m_dm->GetSonarElement(line.elementIndex) : nullptr;
            // The data manager's element comes first; the pointer kept in the line serves when it
            // has none.
            Reprocess(ping, element ? element : line.element);
        }
        if (m_width > 0)
            std::memcpy(row, ping.row.data(), static_cast<std::size_t>(m_width));
        if (m_channelMode == 2)
            std::memset(row + m_width, 0, static_cast<std::size_t>(m_stride - m_width));
    }
    MirrorRow(slot);
}

// Shows a ring line as the new top or bottom row; the line must be complete before the call. The
// scroll comes first, because it frees the slot of the row that leaves: with a height of 5 and top
// slot 0, scrolling up makes slot 4, the old bottom row, the top one to paint.
void CWaterfallRaster::AddRaster(int rowCounter, bool atTop)
{
    const int i = RingIndex(rowCounter);
    if (i < 0)
        return;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!HasImage())
        return;
    try {
        if (atTop) {
            if (!ScrollUp(1))
                return;
            PaintLine(m_topSlot, m_ring[static_cast<std::size_t>(i)]);
        } else {
            if (!ScrollDown(1))
                return;
            PaintLine(SlotOfPictureRow(m_height - 1), m_ring[static_cast<std::size_t>(i)]);
        }
    } catch (...) {
        TRACE("Error in CWaterfallView::AddRaster()\r\n");
    }
}

void CWaterfallRaster::RepaintRow(int rowCounter)
{
    const int i = RingIndex(rowCounter);
    if (i < 0)
        return;
    const CWaterfallLine& line = m_ring[static_cast<std::size_t>(i)];
    if (line.blank || line.elementIndex < 0)
        return;
    // The distance from the top row is also the row in the picture. As a long long it cannot
    // overflow, and counters outside the picture are ignored.
    const long long below = static_cast<long long>(m_topRow) - rowCounter;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!HasImage() || below < 0 || below >= m_height)
        return;
    PaintLine(SlotOfPictureRow(static_cast<int>(below)), line);
}

// ---------------------------------------------------------------------------------------------
// Stepping
// ---------------------------------------------------------------------------------------------

void CWaterfallRaster::AppendEventRows(int rowCounter, const CSonarElement* e)
{
    if (!e)
        return;
    // The row is added once for each kind of event, so a ping with both a status and a marker has
    // its row in the list twice.
    if (e->pingStatus != 0)
        m_eventRows.push_back(rowCounter);
    if (e->laybackEventId >= 0)
        m_eventRows.push_back(rowCounter);
    if (e->markerId >= 0)
        m_eventRows.push_back(rowCounter);
}

void CWaterfallRaster::UpdateCurrentElement()
{
    if (!m_dm)
        return;
    // The current element is the one in the top row. Without a usable ring line the old value
    // stays.
    const int i = RingIndex(m_topRow);
    if (i >= 0)
        m_currentElement = m_ring[static_cast<std::size_t>(i)].elementIndex;
}

// Adds one row at the top. A ping of 3 rows takes three calls: the first loads it, and the next
// two copy the line below and count on without reading anything. After false the ring and the
// picture are as before.
bool CWaterfallRaster::StepForward()
{
    if (!m_dm || m_dm->GetSonarElementCount() < 1)
        return false;
    const int c = RingIndex(m_topRow);
    if (c < 0)
        return false;
    m_currentElement = m_ring[static_cast<std::size_t>(c)].elementIndex;
    ++m_topRow;
    const int t = RingIndex(m_topRow);
    if (t < 0) {
        --m_topRow;
        return false;
    }
    CWaterfallLine& line = m_ring[static_cast<std::size_t>(t)];
    // Line t still describes the bottom row until the new row is painted over it.
    CWaterfallLine bottom;
    // The new top row uses the ring line of the old bottom row, so that line is set aside and
    // swapped back if the next ping cannot be loaded.
    std::swap(bottom, line);
    Assign(line, m_ring[static_cast<std::size_t>(c)]);
    if (!(line.ordinal < line.rows && line.rows >= 1)) {
        ++m_currentElement;
        if (!LoadLine(m_currentElement, &line)) {
            --m_currentElement;
            --m_topRow;
            SetLinePing(line, nullptr);
            std::swap(bottom, line);
            return false;
        }
        AppendEventRows(m_topRow, line.element);
        UpdateCurrentElement();
    }
    // The bottom row's ping, when no other row shows it, keeps its buffers for the next load.
    SetLinePing(bottom, nullptr);
    // A freshly loaded ping goes from 0 to 1, and a copied line gets the number of the next row
    // up.
    ++line.ordinal;
    AddRaster(m_topRow, true);
    return true;
}

// Takes the top row away and adds an older one at the bottom, the reverse of StepForward. False
// means that the ring and the picture have not moved.
bool CWaterfallRaster::StepBackward()
{
    if (!m_dm || m_dm->GetSonarElementCount() < 1)
        return false;
    --m_topRow;
    const int c = RingIndex(m_topRow);
    if (c < 0) {
        ++m_topRow;
        return false;
    }
    // Nothing older on screen to bring up: the top row stays where the picture has it.
    if (m_ring[static_cast<std::size_t>(c)].elementIndex < 0) {
        ++m_topRow;
        UpdateCurrentElement();
        return false;
    }
    // The new bottom row shares its ring line with the top row that leaves. With a height of 5 and
    // the top going from 12 to 11, b is 7, and 7 and 12 both have index 2.
    const int b = m_topRow - (m_height - 1);
    const int x = RingIndex(b);
    const int y = RingIndex(b + 1);
    if (x < 0 || y < 0) {
        ++m_topRow;
        return false;
    }
    CWaterfallLine& line = m_ring[static_cast<std::size_t>(x)];
    Assign(line, m_ring[static_cast<std::size_t>(y)]);
    // Above 1, the ping of the row above has another row to show below it. At 1 it is finished,
    // and the next older ping begins with its highest row.
    if (line.ordinal > 1) {
        --line.ordinal;
    } else {
        --m_currentElement;
        if (!LoadLine(line.elementIndex - 1, &line)) {
            // No older ping can be loaded, so the row becomes blank with element -1. Stepping back
            // ends when such a row would be the top one.
            SetLinePing(line, nullptr);
            line.blank = 1;
            line.elementIndex = -1;
            line.rows = 1;
            line.alongTrackPixels = 1.0;
            line.ordinal = 1;
            line.element = nullptr;
            line.markerIndex = -1;
        } else {
            line.ordinal = line.rows;
            AppendEventRows(b, line.element);
        }
    }
    UpdateCurrentElement();
    AddRaster(b, false);
    return true;
}

// The result tells whether the picture was rebuilt: false stands for stepping, not for a failure.
bool CWaterfallRaster::UpdateToElement(int target)
{
    // A picture without a ping on it is built whole at the first position given.
    if (m_currentElement < 0 && target >= 0) {
        Redraw(target);
        return true;
    }
    const long long d = static_cast<long long>(target) - m_currentElement;
    // That many steps would replace every row on screen, so the picture is rebuilt instead.
    if (std::llabs(d) >= m_rowsOnScreen) {
        Redraw(target);
        return true;
    }
    if (d > 0)
        for (long long i = 0; i < d; ++i)
            StepForward();
    else
        for (long long i = 0; i < -d; ++i)
            StepBackward();
    return false;
}

// ---------------------------------------------------------------------------------------------
// Rebuilding
// ---------------------------------------------------------------------------------------------

void CWaterfallRaster::ResetRing(int element)
{
    // Counting starts again, so the rows on screen are 1 to m_height.
    m_topRow = m_height;
    m_rowsOnScreen = m_height;
    if (static_cast<int>(m_ring.size()) != m_height && m_height > 0)
        m_ring.assign(static_cast<std::size_t>(m_height), CWaterfallLine());
    // Filled first, since RepaintAll paints what the ring holds. For a negative element FillRing
    // returns at once, and the lines already there are painted.
    FillRing(element);
    RepaintAll();
}

void CWaterfallRaster::Redraw(int target)
{
    ResetRing(target);
    UpdateCurrentElement();
}

void CWaterfallRaster::ClearRow(int rowCounter)
{
    const int i = RingIndex(rowCounter);
    if (i < 0)
        return;
    CWaterfallLine& line = m_ring[static_cast<std::size_t>(i)];
    SetLinePing(line, nullptr);
    line.alongTrackPixels = -1.0;
    line.ordinal = -1;
    // An element index of -1 marks a row without a ping: it is painted black, and StepBackward
    // does not bring it to the top.
    line.elementIndex = -1;
    line.rows = 0;
    line.blank = 0;
    line.element = nullptr;
    line.markerIndex = -1;
}

void CWaterfallRaster::HarvestPings()
{
    // Every ping the ring lets go of keeps its sample buffers: a rebuild then decodes into
    // them instead of allocating a screen of new records.
    std::vector<std::shared_ptr<CWaterfallPing>> all;
    all.reserve(m_ring.size());
    for (CWaterfallLine& line : m_ring)
        if (line.ping)
            all.push_back(std::move(line.ping));
    // Rows that share a ping each put a reference in the list. Once the repeats are gone, a use
    // count of 1 shows that nothing else holds the ping.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    for (auto& p : all)
        if (p.use_count() == 1)
            m_spare.push_back(std::move(p));
}

// Fills the ring from the top row down, going back through the elements from e. A ping of 3 rows
// gets ordinals 3, 2 and 1 on the way, then the next older one is loaded. Once the elements run
// out, each further row is cleared until all m_height are done.
void CWaterfallRaster::FillRing(int e)
{
    if (e < 0 || m_height < 1 || m_ring.empty())
        return;
    // Has to come before the loads, which take their buffers from the spare list it fills.
    HarvestPings();
    int p = m_topRow;
    CWaterfallLine fresh;
    m_eventRows.clear();
    if (LoadLine(e, &fresh)) {
        fresh.ordinal = fresh.rows;
        AppendEventRows(p, fresh.element);
    }
    int filled = 0;
    while (filled < m_height) {
        if (fresh.ordinal > 0) {
            const int i = RingIndex(p);
            if (i < 0)
                break;
            Assign(m_ring[static_cast<std::size_t>(i)], fresh);
            --fresh.ordinal;
            --p;
            ++filled;
        } else {
            --e;
            if (LoadLine(e, &fresh)) {
                fresh.ordinal = fresh.rows;
                AppendEventRows(p, fresh.element);
            } else {
                ClearRow(p);
                --p;
                ++filled;
            }
        }
    }
    SetLinePing(fresh, nullptr);
    if (m_spare.size() > kSparePings)
        m_spare.resize(kSparePings);
}

bool CWaterfallRaster::RepaintAll()
{
    if (!m_dm)
        return false;
    // Goes from the oldest row to the newest, as each AddRaster puts its row on top. The first
    // counter lies one row below the picture and shares a ring line with the top row; the rows
    // after it push it off again.
    for (long long r = static_cast<long long>(m_topRow) - m_height; r <= m_topRow; ++r) {
        const int row = static_cast<int>(r);
        const int i = RingIndex(row);
        if (i < 0)
            continue;
        CWaterfallLine& line = m_ring[static_cast<std::size_t>(i)];
        if (line.blank || line.elementIndex < 0) {
            AddRaster(row, true);
            continue;
        }
        const CSonarElement* element = m_dm->GetSonarElement(line.elementIndex);
        if (!element) {
            TRACE("Why is there no pElement?  See line %d of WaterfallView\r\n", __LINE__);
            continue;
        }
        if (line.ping)
            Reprocess(*line.ping, element);
        AddRaster(row, true);
    }
    return true;
}

void CWaterfallRaster::Resize(int width, int height)
{
    m_width = width > 0 ? width : 0;
    m_height = height > 0 ? height : 0;
    // Rounded up to a multiple of 4 bytes: a width of 1001 gives a stride of 1004.
    m_stride = (m_width + 3) & ~3;
    Rebuild();
}

void CWaterfallRaster::Rebuild()
{
    int e = -1;
    if (!m_ring.empty()) {
        // The ring still has its old size while m_height may be new, so the top row is looked up
        // with the old one. With a top row of 1000 and a height going from 400 to 300, the line is
        // 1000 modulo 400 = 200, not 100. This has to happen before the ring is replaced.
        const int n = m_rowsOnScreen > 0 ? m_rowsOnScreen : m_height;
        if (n > 0) {
            const int i = Modulo(m_topRow, n);
            if (i < static_cast<int>(m_ring.size()))
                e = m_ring[static_cast<std::size_t>(i)].elementIndex;
        }
    }
    if (m_height != m_rowsOnScreen && m_height > 0) {
        m_ring.assign(static_cast<std::size_t>(m_height), CWaterfallLine());
        m_rowsOnScreen = m_height;
    }
    // Loading paints each ping's row at the new width, and RepaintAll then copies the rows into
    // the new picture.
    if (e >= 0)
        FillRing(e);
    CreateImage();
    RepaintAll();
}

void CWaterfallRaster::ClearDataManager()
{
    m_dm = nullptr;
    m_track.Reset();
    // The lines hold pointers to the data manager's elements, so they are dropped together with
    // it.
    m_ring.assign(static_cast<std::size_t>(m_height), CWaterfallLine());
    m_spare.clear();
    m_topRow = -1;
    // Makes UpdateToElement build the whole picture at the next valid position.
    m_currentElement = -1;
    m_rowsOnScreen = -1;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (HasImage()) {
            // The colour-table entry nearest to black.
            int best = 0;
            int bestDistance = 1 << 30;
            for (int i = 0; i < 256; ++i) {
                const std::uint32_t c = m_colours[static_cast<std::size_t>(i)];
                // The sum of red, green and blue is 0 for black and at most 765, so the first
                // entry always beats the starting value. Among equal sums the lowest index wins.
                const int d = int((c >> 16) & 0xFF) + int((c >> 8) & 0xFF) + int(c & 0xFF);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = i;
                }
            }
            // Indexes and colours are filled alike, because SetPalette later builds the colours
            // from the indexes.
            std::fill(m_bits.begin(), m_bits.end(), static_cast<std::uint8_t>(best));
            std::fill(m_rgb.begin(), m_rgb.end(), m_colours[static_cast<std::size_t>(best)]);
        }
    }
    m_eventRows.clear();
}

bool CWaterfallRaster::SetChannels(bool port, bool starboard)
{
    // Equal flags, neither as well as both, give the two-sided mode 2; otherwise 0 is port alone
    // and 1 is starboard alone.
    const int mode = port == starboard ? 2 : (starboard ? 1 : 0);
    if (mode == m_channelMode)
        return false;
    m_channelMode = mode;
    Rebuild();
    return true;
}

bool CWaterfallRaster::RefreshElement(int e)
{
    if (!m_dm)
        return false;
    if (m_adjust.ViewRawData)
        return true;
    const CWaterfallLine* top = LineAt(m_topRow);
    const CWaterfallLine* bottom = LineAt(m_topRow - m_height + 1);
    // Newer elements lie nearer the top, so the two end rows tell whether e can be on the picture.
    if (!top || !bottom || top->elementIndex < e || bottom->elementIndex > e)
        return false;
    bool found = false;
    // Without this Reprocess would find the ping current and return. The number is common to all
    // pings, so the others fall behind too and are processed at the next full repaint.
    ++m_generation;
    for (int r = m_topRow - m_height + 1; r <= m_topRow; ++r) {
        const CWaterfallLine* line = LineAt(r);
        if (!line)
            continue;
        if (line->elementIndex != e) {
            // A ping's rows lie next to each other, so the search ends at the first other row
            // after them.
            if (found)
                break;
            continue;
        }
        found = true;
        // The element from the data manager in force, not the pointer the line kept.
        if (const CSonarElement* element = m_dm->GetSonarElement(e); line->ping && element)
            Reprocess(*line->ping, element);
        RepaintRow(r);
    }
    return true;
}

void CWaterfallRaster::RebuildEventRows()
{
    m_eventRows.clear();
    // Matches no element, so the first row with a ping is examined. Going down from the top, each
    // ping is listed once, at its highest row.
    int previous = -2;
    for (int i = 0; i < m_height; ++i) {
        const int r = m_topRow - i;
        const CWaterfallLine* line = LineAt(r);
        if (!m_dm || !line || line->elementIndex < 0)
            continue;
        if (line->elementIndex != previous && HasEvent(m_dm->GetSonarElement(line->elementIndex)))
            m_eventRows.push_back(r);
        previous = line->elementIndex;
    }
}

void CWaterfallRaster::RefreshRowMarkers()
{
    for (CWaterfallLine& line : m_ring) {
        if (line.elementIndex < 0)
            continue;
        const CSonarElement* element = m_dm ? m_dm->GetSonarElement(line.elementIndex) : nullptr;
        // Only the index kept in the line changes; no pixels are painted.
        line.markerIndex = element ? element->markerId : -1;
    }
}

void CWaterfallRaster::DropEventRowsOffPicture()
{
    m_eventRows.erase(std::remove_if(m_eventRows.begin(), m_eventRows.end(),
                                     [this](int r) {
                                         // Stepping only adds to the list, so rows that have
                                         // scrolled off stay in it until this call. With a top row
                                         // of 1000 and a height of 500, rows 501 to 1000 are kept.
                                         const long long y = static_cast<long long>(m_topRow) - r;
                                         return y < 0 || y >= m_height;
                                     }),
                      m_eventRows.end());
}
