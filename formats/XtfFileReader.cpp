/*
 * Walks an XTF recording record by record and decodes its pings, navigation, attitude and notes
 * into members that the next record of the same kind overwrites. Open checks the file header and
 * channel table. Next then checks a record's head, reads as much of the record as is needed and
 * hands it to the decoder of its kind. A break in the chain of records sets m_error, which stops
 * Next until Reread or Open clears it, while a damaged ping is dropped and counted and the walk
 * goes on. Notes sums up what was left out.
 */
#include "formats/XtfFileReader.h"

#include "platform/Format.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::uint16_t kMagic = 0xFACE;
constexpr std::uint8_t kFileFormat = 123;
constexpr std::size_t kHeaderBlock = 1024;
constexpr std::size_t kChanInfoSize = 128;
constexpr std::size_t kRecordHead = 14;   // magic to the record's size
constexpr std::size_t kPingHeaderSize = 256;
constexpr std::size_t kChanHeaderSize = 64;
// Pings of records up to this size are walked through a window: for those a call into the
// kernel for a head costs more than copying the samples up to the next; of larger ones the
// heads are read alone.
constexpr std::uint32_t kWindowedPingBytes = 64 * 1024;

// Header types.
constexpr int kSonar = 0;
constexpr int kNotes = 1;
constexpr int kAttitude = 3;
constexpr int kNavigation = 42;
constexpr std::size_t kNotesSize = 256;
constexpr std::size_t kNotesText = 56;
constexpr std::size_t kAttitudeSize = 64;
constexpr std::size_t kNavigationSize = 64;

// How many pings the port order is judged from.
constexpr int kWatchPings = 200;
// Further ahead of its neighbours than this, a record's time is damage: a recording paused
// longer than this goes on in a file of its own.
constexpr double kMostAhead = 3600.0;
// How many records a look ahead for the next ping reads at the most.
constexpr int kLookAheadRecords = 256;

// Copies the value out, because the fields lie at odd offsets too (21, 33, 61), where a cast
// pointer would be misaligned. The caller must know that the bytes are there.
template <typename T>
T At(const std::uint8_t* p, std::size_t off)
{
    T v;
    std::memcpy(&v, p + off, sizeof v);
    return v;
}

// The field need not end in a null: a name that fills all its bytes is cut at size. Padding spaces
// at the end are removed.
std::string Text(const std::uint8_t* p, std::size_t size)
{
    std::size_t n = 0;
    while (n < size && p[n] != 0)
        ++n;
    std::string s(reinterpret_cast<const char*>(p), n);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// A date and time of a record's fields as seconds since 1970; false for one that is none.
bool ToSeconds(int year, int month, int day, int hour, int minute, int second, double fraction, double* out)
{
    // Second 60 is let through for a leap second and counts as the start of the next minute. The
    // test of the fraction is written as a negation so that a NaN fails it too.
    if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || !(fraction >= 0.0 && fraction < 1.0))
        return false;
    // Records come many to the minute: the minute's start is worked out once for them all.
    struct Minute {
        // Year 0 never passes the check above, so a thread's first call works its minute out. Each
        // thread has its own copy, which needs no lock.
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        double start = 0.0;
    };
    thread_local Minute last;
    if (year != last.year || month != last.month || day != last.day || hour != last.hour || minute != last.minute) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        // timegm takes the fields as UTC, so the result does not depend on the machine's time
        // zone.
        last = Minute{year, month, day, hour, minute, static_cast<double>(timegm(&tm))};
    }
    *out = last.start + second + fraction;
    return true;
}

// FixTimeHour..Hsecond as seconds of the day; false where the record keeps none.
bool FixTimeOfDay(const std::uint8_t* r, double* seconds)
{
    const int h = r[148], m = r[149], s = r[150], hs = r[151];
    // Four zeros are taken as no time kept, which a fix at exactly midnight looks like as well.
    if ((h | m | s | hs) == 0 || h > 23 || m > 59 || s > 60 || hs > 99)
        return false;
    *seconds = h * 3600.0 + m * 60.0 + s + hs / 100.0;
    return true;
}

// A time of day put on the day of a time near it: the nearer of the day before, that day
// and the day after, as a fix made before midnight is carried by a ping after it.
double OnDayOf(double near, double secondsOfDay)
{
    // Example: near is 86410, ten seconds into a day, and the fix says 86390, ten seconds before
    // midnight. On the same day that gives 172790, which is 86380 ahead and more than half a day,
    // so one day is taken off. The result is 86390, twenty seconds before the ping.
    const double day = std::floor(near / 86400.0) * 86400.0;
    double t = day + secondsOfDay;
    if (t - near > 43200.0)
        t -= 86400.0;
    else if (near - t > 43200.0)
        t += 86400.0;
    return t;
}

bool Finite(float v)
{
    return std::isfinite(v);
}

// A field some writers leave as garbage: anything not finite reads as none.
float Clean(float v)
{
    return Finite(v) ? v : 0.f;
}

bool IsPosition(double lat, double lon)
{
    // Exactly 0, 0 counts as no position, as unfilled fields read so; either one alone may be 0.
    return std::isfinite(lat) && std::isfinite(lon) && !(lat == 0.0 && lon == 0.0) && std::fabs(lat) <= 90.0 &&
           std::fabs(lon) <= 180.0;
}

// The point distance metres astern of a position on a bearing, on a sphere; ample for a
// layback of a few hundred metres.
void Astern(double lat, double lon, double bearingDeg, double metres, double* outLat, double* outLon)
{
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kEarthRadius = 6371008.8;
    // The way astern is the bearing turned by half a circle. With bearing 0 and 100 metres the
    // point lies due south, about 0.0009 degrees of latitude lower.
    const double b = (bearingDeg + 180.0) * kPi / 180.0;
    const double d = metres / kEarthRadius;
    const double la = lat * kPi / 180.0;
    const double lo = lon * kPi / 180.0;
    const double la2 = std::asin(std::sin(la) * std::cos(d) + std::cos(la) * std::sin(d) * std::cos(b));
    // The longitude may pass 180 degrees here; the remainder below brings it back, so that 180.001
    // becomes -179.999.
    const double lo2 = lo + std::atan2(std::sin(b) * std::sin(d) * std::cos(la), std::cos(d) - std::sin(la) * std::sin(la2));
    *outLat = la2 * 180.0 / kPi;
    *outLon = std::remainder(lo2 * 180.0 / kPi, 360.0);
}

// The largest value of an unsigned sample of that size. ReadHeader lets side-scan channels through
// with 1, 2 or 4 bytes alone, so for those the default is the two-byte case.
double FullScale(int bytesPerSample)
{
    switch (bytesPerSample) {
    case 1: return 255.0;
    case 4: return 4294967295.0;
    default: return 65535.0;
    }
}

// A base-16 float: a sign bit, seven bits of exponent offset by 64 and a 24-bit fraction. Example:
// 0x41100000 has exponent 65 - 64 = 1 and fraction 1/16, which gives 16 * 1/16 = 1.
float IbmToFloat(std::uint32_t v)
{
    const int sign = (v >> 31) ? -1 : 1;
    const int exponent = static_cast<int>((v >> 24) & 0x7F) - 64;
    const double fraction = static_cast<double>(v & 0x00FFFFFF) / 16777216.0;
    return static_cast<float>(sign * fraction * std::pow(16.0, exponent));
}

// The caller must have checked that n samples of the channel's size lie at p. Samples come out in
// the order of the file and in its own units, not scaled to maxValue.
void DecodeSamples(const XtfChannelInfo& c, const std::uint8_t* p, std::uint32_t n, std::vector<float>* out)
{
    out->resize(n);
    float* d = out->data();
    switch (c.bytesPerSample) {
    case 1:
        for (std::uint32_t i = 0; i < n; ++i)
            d[i] = p[i];
        break;
    case 2:
        for (std::uint32_t i = 0; i < n; ++i)
            d[i] = At<std::uint16_t>(p, 2 * i);
        break;
    default:
        for (std::uint32_t i = 0; i < n; ++i) {
            // Of the four-byte formats, 5 and 1 are floats and the rest, the old format 0 among
            // them, unsigned integers. Integers above 16777216 are rounded to what a float can
            // hold. A float that is not finite becomes 0, so that it cannot spoil sums made over
            // the samples.
            if (c.sampleFormat == 5) {
                const float f = At<float>(p, 4 * i);
                d[i] = Finite(f) ? f : 0.f;
            } else if (c.sampleFormat == 1) {
                const float f = IbmToFloat(At<std::uint32_t>(p, 4 * i));
                d[i] = Finite(f) ? f : 0.f;
            } else {
                d[i] = static_cast<float>(At<std::uint32_t>(p, 4 * i));
            }
        }
        break;
    }
}

const char* TypeName(XtfChannelType t)
{
    switch (t) {
    case XtfChannelType::SubBottom: return "sub-bottom";
    case XtfChannelType::Bathymetry: return "bathymetry";
    case XtfChannelType::Port: return "port";
    case XtfChannelType::Starboard: return "starboard";
    default: return "unknown";
    }
}

bool IsSideScan(XtfChannelType t)
{
    return t == XtfChannelType::Port || t == XtfChannelType::Starboard;
}

} // namespace

CXtfReader::~CXtfReader()
{
    Close();
}

void CXtfReader::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_window.Release();   // not kept for a reader left open, as a survey keeps its files' walks
}

// Returns false so that a check can fail and report in one statement. The text it leaves in
// m_error also ends the loop in Next.
bool CXtfReader::Fail(std::uint64_t at, const std::string& what)
{
    m_error = platform::Format("%s: %s (at byte %llu).", m_path.c_str(), what.c_str(), static_cast<unsigned long long>(at));
    return false;
}

bool CXtfReader::ReadAt(std::uint64_t offset, void* buffer, std::size_t size)
{
    // The window is chosen by the size of the last ping met, which Open sets to 0, so a walk in
    // windows starts with the window and leaves it at the first ping larger than 64 KB. A request
    // over half the window would be refused by it and is read directly.
    if (m_inWindows && size <= CFileWindow::kBytes / 2 && m_lastPingBytes <= kWindowedPingBytes) {
        const std::uint8_t* w = m_window.At(m_fd, m_size, offset, size);
        // memcpy returns its destination, so the result is true once the bytes are copied.
        return w && std::memcpy(buffer, w, size);
    }
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(m_fd, p + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the file before all the bytes are in is a failure too: callers get the whole
        // of what they asked for or false.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Resets all that an earlier file left behind, so one reader can be used for file after file. When
// it fails, the descriptor is closed and m_error says why.
bool CXtfReader::Open(const std::string& path, XtfPortOrder portOrder)
{
    Close();
    m_header = XtfFileHeader();
    m_error.clear();
    m_pos = m_size = 0;
    // No record begins at this offset, so ReadRecord and ChannelHead cannot take an earlier file's
    // lead for the new file's.
    m_leadAt = UINT64_MAX;
    m_leadBytes = 0;
    m_window.Release();
    m_lastPingBytes = 0;
    // Below zero stands for no ping yet; real times start at 1970 and are not negative.
    m_lastPingTime = -1.0;
    // Lies before any record, so the first NextPingTime looks into the file instead of using a
    // remembered answer.
    m_aheadAt = 0;
    m_aheadTime = -1.0;
    m_skipped = m_dropped = 0;
    m_firstDrop.clear();
    m_otherChannels.clear();
    m_sideScanChannels = 0;
    m_watchedPings = 0;
    m_portNear = m_portFar = m_stbdNear = m_stbdFar = 0;
    m_stbdSeen = false;
    m_path = path;
    m_portOrder = portOrder;
    // Not blocking: a FIFO given for a file must not hold the caller before it is refused.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        // The text is made before Close, as closing may change errno.
        m_error = platform::Format("%s cannot be opened: %s.", path.c_str(), std::strerror(errno));
        Close();
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        m_error = platform::Format("%s is not a file.", path.c_str());
        Close();
        return false;
    }
    // The size is taken once. What a writer adds later is not seen until the file is opened again,
    // and a record reaching past this size counts as cut short.
    m_size = static_cast<std::uint64_t>(st.st_size);
    if (!ReadHeader()) {
        Close();
        return false;
    }
    m_pos = m_header.headerBytes;
    return true;
}

bool CXtfReader::ReadHeader()
{
    std::uint8_t h[kHeaderBlock];
    if (m_size < kHeaderBlock || !ReadAt(0, h, sizeof h))
        return Fail(0, platform::Format("is not an XTF file: it is shorter (%llu bytes) than an XTF file header",
                                        static_cast<unsigned long long>(m_size)));
    if (h[0] != kFileFormat)
        return Fail(0, platform::Format("is not an XTF file: its first byte is %u, not %u", h[0], kFileFormat));
    XtfFileHeader& x = m_header;
    x.programName = Text(h + 2, 8);
    x.programVersion = Text(h + 10, 8);
    x.sonarName = Text(h + 18, 16);
    x.sonarType = At<std::uint16_t>(h, 34);
    x.note = Text(h + 36, 64);
    x.navUnits = At<std::uint16_t>(h, 164);
    x.sonarChannels = At<std::uint16_t>(h, 166);
    x.bathyChannels = At<std::uint16_t>(h, 168);
    x.projection = Text(h + 182, 12);
    // Decides how DecodePingNavigation reads the heading fields, which the program's own export
    // fills differently.
    x.ownExport = x.programName == kXtfOwnProgramName;
    const int total = x.sonarChannels + x.bathyChannels;
    if (total <= 0)
        return Fail(166, "the file header declares no channel");
    if (total > kMaxChannels)
        return Fail(166, platform::Format("the file header declares %d channels, more than an XTF file holds", total));
    // Six channel entries fit in the first block; the rest follow in blocks of eight.
    const int extra = std::max(0, total - 6);
    // Rounds up to whole blocks. Six channels give 1024 bytes, 7 to 14 give 2048, and 15 give
    // 3072.
    x.headerBytes = kHeaderBlock + static_cast<std::uint64_t>((extra + 7) / 8) * kHeaderBlock;
    if (x.headerBytes > m_size)
        return Fail(166, platform::Format("the file header declares %d channels, but the file ends inside their table", total));
    // The table starts at byte 256, and the six entries of the first block, 6 * 128 = 768 bytes,
    // end exactly at 1024. The blocks that follow therefore continue it without a gap, and entry k
    // lies at 128 * k.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(x.headerBytes) - 256);
    if (!ReadAt(256, table.data(), table.size()))
        return Fail(256, "the channel table cannot be read");
    for (int k = 0; k < total; ++k) {
        const std::uint8_t* c = table.data() + kChanInfoSize * static_cast<std::size_t>(k);
        XtfChannelInfo ci;
        ci.type = c[0] <= 3 ? static_cast<XtfChannelType>(c[0]) : XtfChannelType::Other;
        ci.subChannel = c[1];
        ci.bytesPerSample = At<std::uint16_t>(c, 6);
        ci.name = Text(c + 12, 16);
        ci.frequencyKHz = Clean(At<float>(c, 32));
        ci.sampleFormat = c[74];
        const std::uint64_t where = 256 + kChanInfoSize * static_cast<std::uint64_t>(k);
        // Sample formats by their own size; 0 is the old files' "by bytes per sample".
        int bytes = ci.bytesPerSample;
        switch (ci.sampleFormat) {
        case 0: break;
        case 1: case 2: case 5: bytes = 4; break;
        case 3: bytes = 2; break;
        case 8: bytes = 1; break;
        default:
            // An unknown format is refused for side-scan channels alone. The samples of other
            // channels are stepped over and not decoded.
            if (IsSideScan(ci.type))
                return Fail(where + 74, platform::Format("channel %d has sample format %d, which is not an XTF sample format",
                                                         k + 1, ci.sampleFormat));
        }
        const bool isFloat = ci.sampleFormat == 1 || ci.sampleFormat == 5;
        if (IsSideScan(ci.type) && isFloat && ci.bytesPerSample != bytes)
            return Fail(where + 6, platform::Format("channel %d declares float samples in %d bytes; a float takes 4", k + 1,
                                                    ci.bytesPerSample));
        // The size declared must be the one its format implies. Format 3 with 1 byte is refused,
        // and so is format 0 with 3 bytes, for which there is no decoder. WatchChannel and
        // DecodeSamples rely on this when they step through the samples.
        if (IsSideScan(ci.type) && (ci.bytesPerSample != bytes || (bytes != 1 && bytes != 2 && bytes != 4)))
            return Fail(where + 6, platform::Format("channel %d declares %d bytes per sample, which its sample format %d does not have",
                                                    k + 1, ci.bytesPerSample, ci.sampleFormat));
        ci.isFloat = isFloat;
        // Floats have no full scale of their own; 0 says so.
        ci.maxValue = ci.isFloat ? 0.0 : FullScale(ci.bytesPerSample);
        x.channels.push_back(ci);
    }
    // Units of 3 are latitude and longitude. The two checks differ in what they can tell the
    // operator: whether the projection has a name.
    if (x.navUnits != 3 && x.projection.empty())
        return Fail(164, "its positions are projected metres in no named projection; only latitude and longitude can be placed");
    if (x.navUnits != 3)
        return Fail(164, platform::Format("its positions are projected metres (%s); only latitude and longitude can be placed",
                                          x.projection.c_str()));
    int sideScan = 0;
    for (const XtfChannelInfo& c : x.channels) {
        if (IsSideScan(c.type)) {
            ++sideScan;
            continue;
        }
        // Names each kind once, however many channels of it there are. Notes puts this list into
        // its sentence.
        if (m_otherChannels.find(TypeName(c.type)) == std::string::npos)
            m_otherChannels += std::string(m_otherChannels.empty() ? "" : ", ") + TypeName(c.type);
    }
    if (sideScan == 0)
        return Fail(256, "it holds no side-scan channel");
    m_sideScanChannels = sideScan;
    return true;
}

// Needs the first 22 bytes of a record. Byte 21 holds hundredths, and a value of 100 or more makes
// a fraction of 1 or above, which ToSeconds refuses.
bool CXtfReader::RecordTime(const std::uint8_t* r, double* seconds)
{
    return ToSeconds(At<std::uint16_t>(r, 14), r[16], r[17], r[18], r[19], r[20], r[21] / 100.0, seconds);
}

// Goes on until it has a record to give. None means either the end of the file or damage; m_error
// is empty in the first case and tells of the damage in the second.
CXtfReader::Record CXtfReader::Next()
{
    while (m_fd >= 0 && m_error.empty()) {
        if (m_pos >= m_size)
            return Record::None;
        const std::uint64_t at = m_pos;
        if (m_size - at < kRecordHead || !ReadLead(at)) {
            Fail(at, platform::Format("the file is cut short inside a record: %llu bytes are left",
                                      static_cast<unsigned long long>(m_size - at)));
            return Record::None;
        }
        const std::uint8_t* head = m_lead;
        if (At<std::uint16_t>(head, 0) != kMagic) {
            Fail(at, "no record begins where the last one ended");
            return Record::None;
        }
        const int type = head[2];
        const std::uint32_t size = At<std::uint32_t>(head, 10);
        // A size of at least 14 also makes sure that the walk moves forward. A ping must hold its
        // full 256-byte header, since its decoder reads fields up to byte 246 without further
        // checks.
        if (size < kRecordHead || (type == kSonar && size < kPingHeaderSize)) {
            Fail(at + 10, platform::Format("a record of kind %d gives its size as %u bytes, too small for its header", type, size));
            return Record::None;
        }
        if (size > kMaxRecordBytes) {
            Fail(at + 10, platform::Format("a record of kind %d gives its size as %u bytes, too large for any record", type, size));
            return Record::None;
        }
        if (size > m_size - at) {
            Fail(at + 10, platform::Format("a record of kind %d gives its size as %u bytes, past the end of the file "
                                           "(%llu bytes are left): the file is cut short",
                                           type, size, static_cast<unsigned long long>(m_size - at)));
            return Record::None;
        }
        // Moved on before the record is decoded: a ping that is dropped then does not stop the
        // walk, and NextPingTime, called from the decoders, starts its look at the record after
        // this one.
        m_pos = at + size;
        // Set before the ping is read, so that its own size decides whether ReadAt goes through
        // the window.
        if (type == kSonar)
            m_lastPingBytes = size;
        const bool used = type == kSonar || type == kNotes || type == kNavigation || type == kAttitude;
        if (!used) {
            ++m_skipped;
            continue;
        }
        // Samples are read when the caller wants them and for the first pings, whose port order is
        // being watched. Other pings are read as their 256-byte header, and ChannelHead fetches
        // the channel headers one at a time.
        if (!ReadRecord(at, size, type != kSonar || m_readSamples || m_watchedPings < kWatchPings)) {
            Fail(at, "the record cannot be read");
            return Record::None;
        }
        const std::uint8_t* r = m_record.data();
        switch (type) {
        case kSonar:
            // False means that the ping was dropped or carries no side-scan channel; the loop then
            // goes on to the next record.
            if (DecodePing(r, size, at))
                return Record::Ping;
            break;
        case kNotes:
            // A note must reach its text at byte 56; DecodeNote subtracts that from the size,
            // which would wrap round for a shorter one.
            if (size >= kNotesText) {
                DecodeNote(r, size, at);
                return Record::Note;
            }
            ++m_skipped;
            break;
        case kNavigation:
            if (size >= kNavigationSize) {
                DecodeNavigation(r, size, at);
                return Record::Navigation;
            }
            ++m_skipped;
            break;
        // Attitude is the one kind left, as the others were sorted out above.
        default:
            if (size >= kAttitudeSize) {
                DecodeAttitude(r, size, at);
                return Record::Attitude;
            }
            ++m_skipped;
            break;
        }
    }
    return Record::None;
}

bool CXtfReader::ReadLead(std::uint64_t at)
{
    m_leadAt = at;
    // Near the end of the file the lead is as short as what is left, which is why its users
    // compare with m_leadBytes.
    m_leadBytes = static_cast<std::size_t>(std::min<std::uint64_t>(kLeadBytes, m_size - at));
    if (ReadAt(at, m_lead, m_leadBytes))
        return true;
    m_leadBytes = 0;
    return false;
}

// A record that lies wholly in the lead Next has just read is copied from it, which saves a second
// read. Not whole means the ping header alone, which Next has checked the record to be long enough
// for.
bool CXtfReader::ReadRecord(std::uint64_t at, std::uint32_t size, bool whole)
{
    m_recordAt = at;
    m_recordWhole = whole;
    m_record.resize(whole ? size : kPingHeaderSize);
    if (at == m_leadAt && m_record.size() <= m_leadBytes) {
        std::memcpy(m_record.data(), m_lead, m_record.size());
        return true;
    }
    return ReadAt(at, m_record.data(), m_record.size());
}

// Finds a channel header in the whole record, in the lead or, failing both, in the file. The
// pointer may lead to the one m_channelHead buffer, so it must be used before the next call. The
// caller has checked that the header lies inside the record.
const std::uint8_t* CXtfReader::ChannelHead(std::size_t pos)
{
    if (m_recordWhole)
        return m_record.data() + pos;
    if (m_recordAt == m_leadAt && pos + kChanHeaderSize <= m_leadBytes)
        return m_lead + pos;
    return ReadAt(m_recordAt + pos, m_channelHead, sizeof m_channelHead) ? m_channelHead : nullptr;
}

// Offset must be where a record begins, or Next fails for want of its magic. The time of the ping
// before it is passed in, so that JumpsAhead judges as it did in the walk. If the record there is
// dropped or not used, a later one is returned.
CXtfReader::Record CXtfReader::Reread(std::uint64_t offset, double lastPingTime)
{
    if (m_fd < 0 || offset < m_header.headerBytes || offset >= m_size)
        return Record::None;
    m_error.clear();
    m_pos = offset;
    m_lastPingTime = lastPingTime;
    // A look ahead remembered from further on in the file would otherwise pass for the answer at
    // this earlier place.
    m_aheadAt = 0;
    m_aheadTime = -1.0;
    return Next();
}

// Counts each ping left out but keeps the reason of the first alone, which Notes quotes.
void CXtfReader::Drop(std::uint64_t at, const std::string& why)
{
    if (m_dropped++ == 0)
        m_firstDrop = platform::Format("%s at byte %llu", why.c_str(), static_cast<unsigned long long>(at));
}

// The time is checked first, as the fix time and the jump test depend on it. On false m_ping may
// be partly filled and is not to be used.
bool CXtfReader::DecodePing(const std::uint8_t* r, std::uint32_t size, std::uint64_t at)
{
    XtfPing& p = m_ping;
    // The channels' room is kept from ping to ping.
    std::vector<XtfPingChannel> channels = std::move(p.channels);
    channels.clear();
    p = XtfPing();
    p.channels = std::move(channels);
    // Emptied here and added to the sums at the end, so that the channels of a ping dropped
    // halfway do not count.
    m_pingWatch.clear();
    p.offset = at;
    if (!RecordTime(r, &p.time)) {
        Drop(at, "a ping without a valid time");
        return false;
    }
    if (JumpsAhead(p.time)) {
        Drop(at, "a ping whose time lies far ahead of the pings either side of it");
        return false;
    }
    p.pingNumber = At<std::uint32_t>(r, 28);
    // The value stored is half the velocity: 750 in the file reads as 1500.
    p.soundVelocity = 2.f * Clean(At<float>(r, 32));
    p.layback = Clean(At<float>(r, 184));
    // Whole units and hundredths lie in two fields: 35 and 50 give 35.5.
    p.cableOut = At<std::uint16_t>(r, 182) + r[246] / 100.f;
    p.depth = Clean(At<float>(r, 192));
    p.altitude = Clean(At<float>(r, 196));
    p.pitch = Clean(At<float>(r, 204));
    p.roll = Clean(At<float>(r, 208));
    DecodePingNavigation(r);
    if (!DecodePingChannels(r, size, at))
        return false;
    // Only a ping that was accepted becomes the measure for the times after it; a damaged time
    // must not make the good ones look wrong.
    m_lastPingTime = p.time;
    WatchPortOrder();
    return true;
}

void CXtfReader::DecodePingNavigation(const std::uint8_t* r)
{
    XtfPing& p = m_ping;
    const float sensorHeading = Clean(At<float>(r, 212));
    const float yaw = Clean(At<float>(r, 220));
    p.shipGyro = Clean(At<float>(r, 124));
    // The program's own export writes 0 for a towfish's heading it had none of; its
    // navigation's heading of 0 is the north it read.
    if (m_header.ownExport) {
        p.hasHeading = yaw != 0.f;
        p.heading = yaw;
        p.hasNavHeading = true;
        p.navHeading = sensorHeading;
    } else {
        // Other writers leave 0 where they have no heading, so 0 counts as none here, and the
        // ship's gyro serves as the navigation's heading.
        p.hasHeading = sensorHeading != 0.f;
        p.heading = sensorHeading;
        p.hasNavHeading = p.shipGyro != 0.f;
        p.navHeading = p.shipGyro;
    }
    const float shipSpeed = Clean(At<float>(r, 120));
    const float sensorSpeed = Clean(At<float>(r, 152));
    // The sensor's own speed is preferred, and the ship's stands in when that is 0 or negative.
    p.speedKnots = sensorSpeed > 0.f ? sensorSpeed : shipSpeed;
    double fixOfDay = 0.0;
    if (FixTimeOfDay(r, &fixOfDay))
        p.fixTime = OnDayOf(p.time, fixOfDay);
    p.navFixMilliseconds = At<std::uint32_t>(r, 232);

    const double shipY = At<double>(r, 128), shipX = At<double>(r, 136);
    const double sensorY = At<double>(r, 160), sensorX = At<double>(r, 168);
    if (IsPosition(shipY, shipX)) {
        p.hasShipPosition = true;
        p.shipLatitude = shipY;
        p.shipLongitude = shipX;
    }
    if (IsPosition(sensorY, sensorX)) {
        p.hasPosition = true;
        // The carried position keeps what the file says. It differs from the ping's position only
        // where a layback is applied below.
        p.latitude = p.carriedLatitude = sensorY;
        p.longitude = p.carriedLongitude = sensorX;
    } else if (p.hasShipPosition) {
        p.hasPosition = true;
        p.positionFromShip = true;
        p.carriedLatitude = p.latitude = shipY;
        p.carriedLongitude = p.longitude = shipX;
        // The gyro gives the direction to go astern in, or the towfish's heading when the gyro is
        // 0. Without a layback the ship's position is used as it is.
        const float bearing = p.shipGyro != 0.f ? p.shipGyro : p.heading;
        if (p.layback > 0.f)
            Astern(shipY, shipX, bearing, p.layback, &p.latitude, &p.longitude);
    }
}

// Steps through the channels with pos, which never passes size: each header and each block of
// samples is checked against what is left before pos moves over it. Example: a channel of 1000
// two-byte samples starting at 256 has its samples at 320 and ends at 2320.
bool CXtfReader::DecodePingChannels(const std::uint8_t* r, std::uint32_t size, std::uint64_t at)
{
    XtfPing& p = m_ping;
    const int chans = At<std::uint16_t>(r, 4);
    if (chans == 0) {
        Drop(at, "a ping that carries no channel");
        return false;
    }
    std::size_t pos = kPingHeaderSize;
    for (int c = 0; c < chans; ++c) {
        if (pos + kChanHeaderSize > size) {
            Drop(at, "a ping whose channels run past its record");
            return false;
        }
        const std::uint8_t* q = ChannelHead(pos);
        if (!q) {
            Drop(at, "a ping whose channel header cannot be read");
            return false;
        }
        const int number = At<std::uint16_t>(q, 0);
        if (number >= static_cast<int>(m_header.channels.size())) {
            // The record's size held: the damage is this ping's alone.
            Drop(at, platform::Format("a ping carrying channel %d where the file declares %d side-scan channel%s", number + 1,
                                      m_sideScanChannels, m_sideScanChannels == 1 ? "" : "s"));
            return false;
        }
        const XtfChannelInfo& info = m_header.channels[static_cast<std::size_t>(number)];
        const std::uint32_t n = At<std::uint32_t>(q, 42);
        pos += kChanHeaderSize;
        // Worked out in 64 bits, as a damaged count near four billion times 4 would wrap in 32 and
        // pass the check. A channel that is not side-scan may declare 0 bytes per sample and is
        // counted with 1.
        const std::uint64_t bytes = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(std::max(1, info.bytesPerSample));
        if (bytes > size - pos) {
            Drop(at, platform::Format("a ping whose channel %d holds more samples (%u) than its record", number + 1, n));
            return false;
        }
        // Other channels are not kept, but their samples still have to be stepped over to find the
        // next header.
        if (IsSideScan(info.type)) {
            if (n == 0) {
                Drop(at, platform::Format("a ping with no samples on channel %d", number + 1));
                return false;
            }
            XtfPingChannel ch;
            ch.channel = number;
            ch.type = info.type;
            ch.slantRange = Clean(At<float>(q, 4));
            ch.timeDelay = Clean(At<float>(q, 12));
            ch.timeDuration = Clean(At<float>(q, 16));
            ch.frequencyKHz = At<std::uint16_t>(q, 26);
            ch.sampleCount = n;
            // Needs the samples in memory, so it depends on the same limit by which Next reads
            // pings whole.
            if (m_recordWhole && m_watchedPings < kWatchPings)
                WatchChannel(info, r + pos, n);
            if (m_recordWhole && m_readSamples) {
                DecodeSamples(info, r + pos, n, &ch.samples);
                // Turned round so that the first sample is the nearest for port as for starboard,
                // whatever order the file has.
                if (info.type == XtfChannelType::Port && m_portOrder == XtfPortOrder::FarRangeFirst)
                    std::reverse(ch.samples.begin(), ch.samples.end());
            }
            p.channels.push_back(std::move(ch));
        }
        pos += static_cast<std::size_t>(bytes);
    }
    // Counted as skipped, not dropped: nothing is wrong with such a ping, and Notes should not
    // report it as left out.
    if (p.channels.empty()) {
        // Some files carry their sub-bottom channels in pings of their own: the header's
        // channels left out are told once.
        ++m_skipped;
        return false;
    }
    return true;
}

// Takes the samples as they lie in the file and stores the mean strength of their two ends. With
// 1000 samples that is the first 100 and the last 100; with fewer than 20 it is one sample at each
// end.
void CXtfReader::WatchChannel(const XtfChannelInfo& info, const std::uint8_t* samples, std::uint32_t n)
{
    // Only the near and far tenths are decoded: the walk that watches wants no more of them.
    const std::uint32_t tenth = std::max<std::uint32_t>(1, n / 10);
    DecodeSamples(info, samples, tenth, &m_watchFirst);
    DecodeSamples(info, samples + static_cast<std::size_t>(n - tenth) * static_cast<std::size_t>(info.bytesPerSample),
                  tenth, &m_watchLast);
    double first = 0, last = 0;
    for (std::uint32_t i = 0; i < tenth; ++i) {
        first += std::fabs(m_watchFirst[i]);
        last += std::fabs(m_watchLast[tenth - 1 - i]);
    }
    // The order in force swaps the ends here, since the samples watched have not been turned
    // round. Near and far thus mean what the caller would see with the present setting.
    const bool reversed = info.type == XtfChannelType::Port && m_portOrder == XtfPortOrder::FarRangeFirst;
    m_pingWatch.push_back({info.type == XtfChannelType::Port, (reversed ? last : first) / static_cast<double>(tenth),
                           (reversed ? first : last) / static_cast<double>(tenth)});
}

void CXtfReader::WatchPortOrder()
{
    // The limit counts accepted pings, not channels. After the 200th the sums stay as they are,
    // and Next stops reading samples that the caller does not want.
    if (m_watchedPings >= kWatchPings)
        return;
    ++m_watchedPings;
    for (const WatchedChannel& c : m_pingWatch) {
        if (c.port) {
            m_portNear += c.near;
            m_portFar += c.far;
        } else {
            m_stbdSeen = true;
            m_stbdNear += c.near;
            m_stbdFar += c.far;
        }
    }
}

// Example: port means adding up to 100 near and 40 far pass, as 40 is below half of 100; with 60
// far they do not. Starboard sums of 30 near and 90 far then confirm that the dark end is the near
// one. Without port samples the sum is 0 and the answer is false.
bool CXtfReader::PortWaterColumnAtFarEnd() const
{
    // The water column is the darker end; starboard, whose order no writer disputes, shows
    // which end that is in this file, when the port side's far end is the darker by far.
    if (!(m_portNear > 0.0) || !(m_portFar < 0.5 * m_portNear))
        return false;
    // With no starboard channel seen there is nothing to compare with, and the port side decides
    // alone.
    return !m_stbdSeen || m_stbdNear < m_stbdFar;
}

// Example: after a ping at 1000 s comes one at 9000 s. If the next is at 1001 s, which is below
// 9000 - 3600 = 5400, this one's time is damage. If the next is at 9001 s, the gap is real and the
// ping stays. A file's first ping is judged by the next alone, and with no next ping found it
// stays.
bool CXtfReader::JumpsAhead(double time)
{
    // A time that goes back is not a jump ahead, whatever its distance.
    if (m_lastPingTime >= 0.0 && time <= m_lastPingTime + kMostAhead)
        return false;
    const double next = NextPingTime();
    return next >= 0.0 && next < time - kMostAhead;
}

bool CXtfReader::NearAPing(double time)
{
    // Mostly near the last ping: the look ahead is for the rest.
    if (m_lastPingTime >= 0.0 && std::fabs(time - m_lastPingTime) <= kMostAhead)
        return true;
    const double next = NextPingTime();
    // With no ping on either side there is nothing to judge by, and the time is accepted.
    // Otherwise it must lie within an hour of the next ping, before or after.
    return (m_lastPingTime < 0.0 && next < 0.0) || (next >= 0.0 && std::fabs(time - next) <= kMostAhead);
}

// Gives the time of the next ping with a valid time after m_pos, or -1 when the look finds none
// within its limits. It reads heads alone and leaves m_pos where it is.
double CXtfReader::NextPingTime()
{
    // The last answer holds until the walk has passed the place where that look stopped, so a run
    // of navigation records does not read the same heads again. Finding none is remembered as
    // well.
    if (m_aheadAt >= m_pos)
        return m_aheadTime;
    m_aheadTime = -1.0;
    std::uint64_t at = m_pos;
    for (int k = 0; k < kLookAheadRecords && at < m_size && m_size - at >= kPingHeaderSize; ++k) {
        // 22 bytes: the record's head and the time fields after it, as far as RecordTime reads.
        std::uint8_t head[kRecordHead + 8];
        if (!ReadAt(at, head, sizeof head) || At<std::uint16_t>(head, 0) != kMagic)
            break;
        const std::uint32_t size = At<std::uint32_t>(head, 10);
        // Damage just ends the look. It is reported by Next when the walk gets there.
        if (size < kRecordHead || size > m_size - at)
            break;
        double t = 0.0;
        if (head[2] == kSonar && size >= kPingHeaderSize && RecordTime(head, &t)) {
            m_aheadTime = t;
            break;
        }
        at += size;
    }
    m_aheadAt = at;
    return m_aheadTime;
}

// A record with a bad time, a bad position or a time far from the pings around it is still
// returned, but with time 0 and no position filled in, by which the caller can tell it.
void CXtfReader::DecodeNavigation(const std::uint8_t* r, std::uint32_t, std::uint64_t at)
{
    m_nav = XtfNavigation();
    m_nav.offset = at;
    // Year to second as the other records keep them, then microseconds.
    const std::uint32_t micro = At<std::uint32_t>(r, 21);
    // A million microseconds or more makes a fraction of 1 or above and so fails as a time.
    const bool timeOk = ToSeconds(At<std::uint16_t>(r, 14), r[16], r[17], r[18], r[19], r[20], micro / 1e6, &m_nav.time);
    const double y = At<double>(r, 33), x = At<double>(r, 41);
    if (timeOk && IsPosition(y, x) && NearAPing(m_nav.time)) {
        m_nav.latitude = y;
        m_nav.longitude = x;
    } else {
        m_nav.time = 0.0;
    }
}

// The time comes from the fields at byte 54 on, with milliseconds at 61, not from those RecordTime
// reads. When it is not valid it becomes 0, while the angles and the heave are kept.
void CXtfReader::DecodeAttitude(const std::uint8_t* r, std::uint32_t, std::uint64_t at)
{
    m_attitude = XtfAttitude();
    m_attitude.offset = at;
    m_attitude.pitch = Clean(At<float>(r, 30));
    m_attitude.roll = Clean(At<float>(r, 34));
    m_attitude.heave = Clean(At<float>(r, 38));
    m_attitude.yaw = Clean(At<float>(r, 42));
    m_attitude.heading = Clean(At<float>(r, 50));
    const std::uint16_t ms = At<std::uint16_t>(r, 61);
    if (!ToSeconds(At<std::uint16_t>(r, 54), r[56], r[57], r[58], r[59], r[60], ms / 1000.0, &m_attitude.time))
        m_attitude.time = 0.0;
}

// A note without a valid time keeps its text and gets time 0.
void CXtfReader::DecodeNote(const std::uint8_t* r, std::uint32_t size, std::uint64_t at)
{
    m_note = XtfNote();
    m_note.offset = at;
    if (!RecordTime(r, &m_note.time))
        m_note.time = 0.0;
    // At most 200 bytes of text, 256 - 56. A shorter record gives what it has, and one of exactly
    // 56 bytes gives an empty note.
    const std::size_t room = std::min<std::size_t>(size, kNotesSize) - kNotesText;
    m_note.text = Text(r + kNotesText, room);
}

// Tells what the walk has met so far, so it is complete once Next has returned None. Close leaves
// the counts in place, and the next Open clears them.
std::vector<std::string> CXtfReader::Notes() const
{
    std::vector<std::string> notes;
    if (!m_otherChannels.empty())
        notes.push_back(platform::Format("%s: its %s channels are not side-scan and are left out.", m_path.c_str(),
                                         m_otherChannels.c_str()));
    if (m_dropped > 0)
        notes.push_back(platform::Format("%s: %llu pings were left out, the first %s.", m_path.c_str(),
                                         static_cast<unsigned long long>(m_dropped), m_firstDrop.c_str()));
    // What to do about it is the caller's to say: a setting in the window, an option on the
    // command line.
    if (PortWaterColumnAtFarEnd())
        notes.push_back(platform::Format(
            "%s: the water column lies at the far end of the port samples: this file's writer may store the port "
            "channel %s range first.",
            m_path.c_str(), m_portOrder == XtfPortOrder::FarRangeFirst ? "near" : "far"));
    return notes;
}
