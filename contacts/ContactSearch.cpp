#include "contacts/ContactSearch.h"

#include "data/EchoGround.h"
#include "data/Location.h"
#include "data/NavElement.h"
#include "data/SonarElement.h"
#include "formats/XtfWriter.h"
#include "platform/Image.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::size_t kPacketBytes = sizeof(SDSHeader) + 264172;
// The way along the track a ping without a position is taken to have come (m): a towfish's
// usual between two pings.
constexpr double kStepWithoutPlace = 0.2;

// The ping's port and starboard sides as the first view shows them, decoded into records;
// out[s] null where a side cannot be had. Both sides in one packet are read once.
void ReadSides(CXTFSource& source, const CSonarElement& element, std::vector<unsigned char>& packet,
               CSonarRecord (&records)[2], const CSonarRecord* (&out)[2])
{
    if (packet.size() < kPacketBytes)
        packet.resize(kPacketBytes);
    int held = -1;
    for (int s = 0; s < 2; ++s) {
        out[s] = nullptr;
        const int slot = SelectDisplayChannel(true, s == 0, 0, &element);
        const int entry = slot >= 0 ? element.GetChannelHeaderIndex(slot) : -1;
        if (entry < 0)
            continue;
        if (entry != held) {
            held = -1;
            if (!source.GetSDSPacket(entry, packet.data(), packet.size()))
                continue;
            held = entry;
        }
        // Only the samples as expanded from the packet are read (ExpandRaw), never the
        // processed ones: no decoding into doubles first.
        const auto* header = reinterpret_cast<const SDSHeader*>(packet.data());
        if (records[s].FromPacket(header, static_cast<WORD>(element.GetChannelId(slot)), true) == 1)
            out[s] = &records[s];
    }
}

} // namespace

CContactSearch::CContactSearch(CXTFSource& source, const ContactSearchOptions& options)
    : m_source(source), m_options(options), m_detector(options.params), m_packet(kPacketBytes)
{
}

bool CContactSearch::Run(int end, std::vector<TFoundContact>* found, const std::function<bool(int, int)>& progress)
{
    end = std::min(end, m_source.GetSonarElementCount());
    for (; m_next < end; ++m_next) {
        if (progress && !progress(m_next, end))
            return false;
        Look(m_next);
        Place(found);
    }
    return true;
}

void CContactSearch::Finish(std::vector<TFoundContact>* found)
{
    m_detector.Finish();
    Place(found);
}

void CContactSearch::Look(int element)
{
    CSonarElement e;
    if (!m_source.GetSonarElement(element, &e))
        return;
    CAltitudeUsed altitude = m_source.GetAltitudeUsed(element, AltitudeSource::BottomTrack, m_options.track);
    if (!altitude.valid)
        altitude = m_source.GetAltitudeUsed(element, AltitudeSource::Altimeter, m_options.track);

    // The way along the track; a jump in place or time begins another run, whose seabed is
    // learned anew.
    CNavElement fish;
    const bool placed = m_source.GetTowfishPositionAtTime(e.pingTime, &fish) && fish.IsPositionValid();
    double step = kStepWithoutPlace;
    if (placed && m_havePlace)
        step = CLocation(m_lastLat, m_lastLon).DistanceTo(CLocation(fish.latitude, fish.longitude));
    if (m_havePlace && (step > kRunBreakMetres || std::abs(e.pingTime - m_lastTime) > kRunBreakSeconds)) {
        m_detector.Finish();
        std::vector<CContact> closed = m_detector.Take();
        m_detector.Reset();
        // Kept for Place: Reset forgets what was closed.
        m_pending.insert(m_pending.end(), closed.begin(), closed.end());
        step = 0;
    }
    m_along += step;
    if (placed) {
        m_lastLat = fish.latitude;
        m_lastLon = fish.longitude;
    }
    m_havePlace = m_havePlace || placed;
    m_lastTime = e.pingTime;

    CContactPing ping;
    ping.element = element;
    ping.along = m_along;
    ping.altitude = altitude.valid && std::isfinite(altitude.metres) ? altitude.metres : 0.0;
    ReadSides(m_source, e, m_packet, m_records, ping.sides);
    m_detector.Add(ping);
}

void CContactSearch::Place(std::vector<TFoundContact>* found)
{
    std::vector<CContact> closed = m_detector.Take();
    closed.insert(closed.begin(), m_pending.begin(), m_pending.end());
    m_pending.clear();
    for (const CContact& c : closed) {
        TFoundContact f;
        f.contact = c;
        CSonarElement e;
        if (m_source.GetSonarElement(c.ping, &e)) {
            f.time = e.pingReferenceTime;
            int file = -1;
            if (m_source.GetPingFileIndex(e, &file))
                f.fileIndex = file;
            CNavElement fish;
            if (m_source.GetTowfishPositionAtTime(e.pingTime, &fish) && fish.IsPositionValid()) {
                const TEchoGround g = LocateEcho(fish, &e, c.starboard, c.slantRange, c.altitude);
                f.placed = g.location.IsLatitudeValid() && g.location.IsLongitudeValid();
                f.latitude = g.location.GetLatitude();
                f.longitude = g.location.GetLongitude();
            }
        }
        found->push_back(f);
    }
}

bool ContactSnapshot(CXTFSource& source, const TFoundContact& found, std::vector<unsigned char>* jpeg)
{
    const CContact& c = found.contact;
    // A few metres of seabed round it, a few pings before and after.
    constexpr int kPingsAround = 10;
    constexpr double kMetresAround = 3;
    const int first = std::max(0, c.firstPing - kPingsAround);
    const int last = std::min(source.GetSonarElementCount() - 1, c.lastPing + kPingsAround);
    const int side = c.starboard ? 1 : 0;
    const double nearSlant = EchoSlantRange(std::max(0.0, c.nearGround - kMetresAround), c.altitude);
    const double farSlant = EchoSlantRange(c.farGround + kMetresAround, c.altitude);
    std::vector<unsigned char> packet;
    CSonarRecord records[2];
    std::vector<std::vector<float>> rows;
    constexpr int kColumns = 256;
    float top = 0;
    for (int i = first; i <= last; ++i) {
        CSonarElement e;
        const CSonarRecord* sides[2] = {nullptr, nullptr};
        if (source.GetSonarElement(i, &e))
            ReadSides(source, e, packet, records, sides);
        std::vector<float> row(kColumns, 0.f);
        if (const CSonarRecord* r = sides[side]) {
            const double dr = r->GetRangeMetres() / std::max(1, r->GetSampleCount());
            for (int x = 0; x < kColumns; ++x) {
                // Port is drawn as the waterfall draws it: far range on the left.
                const int column = c.starboard ? x : kColumns - 1 - x;
                const double slant = nearSlant + (farSlant - nearSlant) * (x + 0.5) / kColumns;
                const int sample = static_cast<int>((slant - r->GetRangeDelayMetres()) / dr);
                float v = 0;
                if (r->ExpandRaw(std::max(0, sample), 1, 1, &v) == 1 && sample >= 0)
                    row[static_cast<std::size_t>(column)] = v;
            }
        }
        for (float v : row)
            top = std::max(top, v);
        rows.push_back(std::move(row));
    }
    if (rows.empty() || !(top > 0))
        return false;
    // Grey by the level, the brightest quarter of the scale left for the echo.
    std::vector<float> all;
    for (const auto& row : rows)
        all.insert(all.end(), row.begin(), row.end());
    std::nth_element(all.begin(), all.begin() + static_cast<long>(all.size() / 2), all.end());
    const float white = std::max(all[all.size() / 2] * 3.f, 1e-6f);
    platform::CImage image;
    if (!image.Create(kColumns, static_cast<int>(rows.size()), 8))
        return false;
    for (int y = 0; y < static_cast<int>(rows.size()); ++y)
        for (int x = 0; x < kColumns; ++x) {
            const float v = rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] / white;
            image.SetPixelIndex(x, y, static_cast<BYTE>(std::clamp(v * 255.f, 0.f, 255.f)));
        }
    image.SetJpegQuality(85);
    return image.Encode(platform::ImageFormat::Jpeg, *jpeg);
}
