/*
 * Writes a range of sonar pings as an XTF file and adapts a data manager to the source interface
 * the writer reads from. WriteFile scans the range for the channels it uses, writes the file
 * header, then has WritePings turn one ping after another into a record. For each ping LoadElement
 * fills the shared members (element, channel data, final samples, boat and towfish navigation)
 * that FillPingHeader and WritePings then read. The order matters: the scan fills the channel
 * setups, and filling the file header works out the line names by ping, both of which WritePings
 * needs. Records are gathered in one growing buffer and go to the file in large blocks.
 */
#include "formats/XtfWriter.h"

#include "app/kit/MessageArgs.h"
#include "data/SDSDefs.h"
#include "data/SDSPayloads.h"
#include "platform/Format.h"
#include "platform/Wnd.h"
#include "platform/WriteAll.h"
#include "recording/DataManager.h"
#include "recording/XtfSurvey.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <unordered_set>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The room for one packet, its header included. The data manager's source refuses a longer packet,
// and LoadElement then leaves that channel out of the ping.
constexpr int kPacketBufferSize = 264188;
constexpr float kKnotsPerMetrePerSecond = 1.944f;
// Records are gathered and written in blocks of about this size.
constexpr std::size_t kWriteChunk = 256 * 1024;

// Copied bytewise because fields lie at offsets that need not suit the type's alignment, such as a
// 32-bit value at 10. The type named in the call sets the width written: a bare 0xFACE would go in
// as a four-byte int and run over the next field. The caller sees to it that the field lies inside
// the record.
template <typename T>
void Put(BYTE* p, std::size_t offset, T value)
{
    std::memcpy(p + offset, &value, sizeof(T));
}

// Text fields: zero-terminated when shorter than the field, cut without a terminator when not.
void PutText(BYTE* p, std::size_t offset, std::size_t size, const std::string& text)
{
    // Nothing is written behind a short text, so its terminator is there only because the caller
    // cleared the record first.
    std::memcpy(p + offset, text.data(), std::min(size, text.size()));
}

// Readers take these fields as unsigned 16 and 32 bits; a value out of range saturates rather
// than wrapping (converting such a double is undefined).
std::uint16_t Clamp16(double v)
{
    // Put as a negation so that NaN, which compares false with everything, gives 0 as well.
    if (!(v > 0.0))
        return 0;
    // The fraction is dropped, not rounded: 123.9 gives 123.
    return v >= 65535.0 ? 65535 : static_cast<std::uint16_t>(v);
}

std::uint32_t Clamp32(double v)
{
    // NaN, zero and negative values give 0, so a time before the stream's first SYNC is written as
    // 0.
    if (!(v > 0.0))
        return 0;
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

bool AnyNavValue(const CNavElement& nav)
{
    // One valid value is enough for the fix's time to mean something; the callers use this to
    // decide whether to write that time.
    return nav.IsPositionValid() || nav.IsCourseValid() || nav.IsSpeedValid() || nav.IsHeadingValid();
}

bool BreakDown(double seconds, std::tm* out)
{
    // Floor rather than a plain cast, which would round toward zero: -0.5 must be the last second
    // of 1969, not the first of 1970.
    const auto whole = static_cast<std::time_t>(std::floor(seconds));
    return gmtime_r(&whole, out) != nullptr;
}

// A record's time (year to second, at offsets 14 to 20, as ping and notes records keep it);
// false, nothing written, for a time that cannot be broken down.
bool PutRecordTime(BYTE* record, double seconds, std::tm* tm)
{
    // Tested before the first write, so a failure leaves the record's bytes as they were. The
    // broken-down time goes back to the caller too, which takes the day of the year from it.
    if (!BreakDown(seconds, tm))
        return false;
    Put<std::uint16_t>(record, 14, static_cast<std::uint16_t>(tm->tm_year + 1900));
    record[16] = static_cast<BYTE>(tm->tm_mon + 1);
    record[17] = static_cast<BYTE>(tm->tm_mday);
    record[18] = static_cast<BYTE>(tm->tm_hour);
    record[19] = static_cast<BYTE>(tm->tm_min);
    record[20] = static_cast<BYTE>(tm->tm_sec);
    return true;
}

// The processed 16-bit sample as the record gives it.
std::uint16_t To16(double processed)
{
    // Scales 0 to 1 up to the full 16 bits and saturates: 0.5 gives 32767.5 and so 32767, 1.2
    // gives 65535. NaN fails the test below and becomes 0.
    double v = processed * 65535.0;
    v = v > 0.0 ? std::min(v, 65535.0) : 0.0;
    return static_cast<std::uint16_t>(v);
}

// What a log-expanded unsigned 16-bit sample becomes in the file, for every sample value:
// the record's decode, log expansion and 16-bit conversion, halved, worked out once. The
// first four samples of a ping are not expanded.
struct ExpansionTables {
    std::uint16_t head[65536];
    std::uint16_t body[65536];
    // body[v] is the same for every v from here on, so lookups clamp to it and stay in a
    // small part of the table.
    unsigned bodyLimit = 65535;
};

const ExpansionTables& Tables()
{
    // Built at the first call and kept for the life of the program; the language lets one thread
    // build it while others wait. It sits on the heap because the two tables take a quarter of a
    // megabyte, too much to build on a stack.
    static const std::unique_ptr<ExpansionTables> tables = [] {
        auto t = std::make_unique<ExpansionTables>();
        const double* gain = CSonarRecord::GainTable();
        for (unsigned v = 0; v < 65536; ++v) {
            // Low byte first, as the record's decoder is handed them, so that v is the same number
            // the lookup in LoadElement loads from the packet on a little-endian machine.
            const BYTE bytes[2] = {static_cast<BYTE>(v & 0xFF), static_cast<BYTE>(v >> 8)};
            double raw = 0;
            CSonarRecord::DecodeSamples(5, bytes, 1, &raw);
            double x = raw * 65535.0;
            // The gain table is indexed with this, so it is held to 0 to 65534, NaN going to 0.
            x = x > 0.0 ? std::min(x, 65534.0) : 0.0;
            t->head[v] = static_cast<std::uint16_t>(To16(raw) >> 1);
            // A gain of 0.25 or more saturates in To16 and is stored as 65535 >> 1 = 32767, which
            // is how a long run of equal values can arise at the table's end.
            t->body[v] = static_cast<std::uint16_t>(To16(4.0 * gain[static_cast<int>(x)]) >> 1);
        }
        // Steps down from the top while the entry below still equals the last one. If body[65534]
        // already differs, the limit stays 65535 and clamping to it changes nothing.
        while (t->bodyLimit > 0 && t->body[t->bodyLimit - 1] == t->body[65535])
            --t->bodyLimit;
        return t;
    }();
    return *tables;
}

// A channel whose samples the tables expand: its values as the record would decode them
// (the same layout readers and the same value ranges) and its samples in the packet, found
// without decoding every sample to a double first. False sends the channel the record's way.
bool ReadTableChannel(const SDSHeader* packet, WORD channel, XTFChannelData* out, const BYTE** samples)
{
    // The packet's length counts from here, behind the header, and so do the offsets below.
    const auto* payload = reinterpret_cast<const BYTE*>(packet) + sizeof(SDSHeader);
    std::size_t offset = 0;
    WORD flags = 0;
    if (packet->tag == SDS_TAG_SNR) {
        SDSSnrHead head;
        // A channel of 0 accepts whichever channel the packet holds; any other must match the
        // packet's own.
        if (!SDSDecodePayload(SDS_TAG_SNR, payload, packet->length, &head) || (channel != 0 && channel != head.channelId))
            return false;
        out->channelId = head.channelId;
        out->frequency = head.frequency;
        out->soundSpeed = head.soundSpeed;
        out->range = head.range;
        out->rangeDelay = head.rangeDelay;
        out->count = static_cast<WORD>(head.sampleCount);
        out->format = head.sampleFormat;
        flags = static_cast<WORD>(SDSFlagsFromFormat(head.sampleFormat));
        offset = SDS_SNR_HEAD_SIZE;
    } else if (packet->tag == SDS_TAG_SNR2) {
        SDSSnr2Channel ch;
        // This kind of packet holds several channels, so the one asked for has to be found, along
        // with where its samples begin.
        if (!SDSFindSnr2Channel(payload, packet->length, channel, &ch))
            return false;
        out->channelId = ch.descriptor.channelId;
        out->frequency = ch.descriptor.frequency;
        out->soundSpeed = ch.soundSpeed;
        out->range = ch.descriptor.range;
        out->rangeDelay = ch.descriptor.rangeDelay;
        out->count = ch.descriptor.sampleCount;
        out->format = ch.descriptor.sampleFormat;
        flags = ch.descriptor.sampleFlags;
        // These range tests are negated so that NaN is replaced too. A frequency outside 100 kHz
        // to 2 MHz becomes 0, meaning unknown; a sound speed outside 1400 to 1600 becomes 1500; a
        // delay or range outside 0 to 1000 ms becomes 0.
        if (!(out->frequency >= 100000.f && out->frequency <= 2000000.f))
            out->frequency = 0;
        if (!(out->soundSpeed >= 1400.f && out->soundSpeed <= 1600.f))
            out->soundSpeed = 1500.f;
        if (!(out->rangeDelay >= 0.f && out->rangeDelay <= 1000.f))
            out->rangeDelay = 0;
        if (!(out->range >= 0.f && out->range <= 1000.f))
            out->range = 0;
        offset = ch.dataOffset;
    } else {
        return false;
    }
    // The tables hold for format 5 alone, with the log flag set or no flags at all. The last test
    // keeps the two-byte samples inside the packet: with 100 samples, offset + 200 may not pass
    // its length. On a refusal out may already hold values, which LoadElement then overwrites or
    // clears.
    if (out->format != 5 || !((flags & SDS_FLAG_LOG) || flags == 0) || out->count <= 0 ||
        out->count >= static_cast<int>(SDS_MAX_SAMPLES) || offset + 2 * static_cast<std::size_t>(out->count) > packet->length)
        return false;
    *samples = payload + offset;
    return true;
}

// Collects the same values ReadTableChannel does, so that one FillChannelHeader serves both ways
// of reading a channel. The samples are not among them.
XTFChannelData FromRecord(const CSonarRecord& r)
{
    XTFChannelData d;
    d.channelId = r.GetChannelId();
    d.frequency = r.GetFrequency();
    d.soundSpeed = r.GetSoundSpeed();
    d.range = r.GetRangeMs();
    d.rangeDelay = r.GetRangeDelayMs();
    d.count = r.GetSampleCount();
    d.format = r.GetSampleFormat();
    return d;
}

} // namespace

// The position in this table is the channel's kind: it indexes m_setups, m_channels and m_final
// and is the channel number in the file. The last value is the kind of the other side. WritePings
// steps through kinds two at a time, so a pair must stay side by side, as 0 with 1 and 2 with 3.
const XTFChannelKind kXTFChannelKinds[4] = {
    {CHANNEL_PORT1, "PORT", 1, 1},
    {CHANNEL_STBD1, "STARBOARD", 2, 0},
    {CHANNEL_PORT2, "PORT2", 1, 3},
    {CHANNEL_STBD2, "STARBOARD2", 2, 2},
};

// Gives -1 for a channel with no place in the table; callers skip such a channel, since the result
// is used as an array index.
int XTFKindOfChannel(int channelId)
{
    for (int k = 0; k < 4; ++k)
        if (kXTFChannelKinds[k].channelId == channelId)
            return k;
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The data manager as a source
// ---------------------------------------------------------------------------------------------

bool CXTFSource::GetSDSPacket(int index, void* buffer, std::size_t capacity)
{
    // The header is read first because it tells how long the payload is. The payload goes right
    // behind it, and GetSDSData is told how much room is left there.
    auto* header = static_cast<SDSHeader*>(buffer);
    if (!buffer || capacity < sizeof(SDSHeader) || !GetSDSHeader(index, header))
        return false;
    return GetSDSData(index, header + 1, static_cast<int>(header->length), capacity - sizeof(SDSHeader));
}

int CDataManagerXTFSource::GetSonarElementCount()
{
    // Without a data manager there are no pings, so WriteFile gives up before it opens a file.
    return m_dm ? m_dm->GetSonarElementCount() : 0;
}

bool CDataManagerXTFSource::GetSonarElement(int index, CSonarElement* out)
{
    // The element is copied out, since WritePings goes on using it after further calls to the data
    // manager.
    const CSonarElement* e = m_dm ? m_dm->GetSonarElement(index) : nullptr;
    if (!e)
        return false;
    *out = *e;
    return true;
}

bool CDataManagerXTFSource::GetSDSHeader(int index, void* header)
{
    return m_dm && m_dm->GetSDSHeader(index, header);
}

bool CDataManagerXTFSource::GetSDSData(int index, void* buffer, int size, std::size_t capacity)
{
    return m_dm && m_dm->GetSDSData(index, buffer, size, capacity);
}

bool CDataManagerXTFSource::GetSDSPacket(int index, void* buffer, std::size_t capacity)
{
    // Header and payload are read in one go from the place the index gives. The capacity is tested
    // against the header's size first, so the subtraction that follows cannot wrap round.
    SDSIndexEntry entry{};
    if (!m_dm || !buffer || capacity < sizeof(SDSHeader) || !m_dm->CopyHeaderIndexEntry(index, &entry) ||
        entry.length > capacity - sizeof(SDSHeader))
        return false;
    if (!m_dm->ReadDataBytes(entry.fileIndex, entry.offset, buffer, sizeof(SDSHeader) + entry.length))
        return false;
    // A header that disagrees with the index is not the packet indexed there.
    return static_cast<const SDSHeader*>(buffer)->length == entry.length;
}

bool CDataManagerXTFSource::GetXtfSourceHeader(int fileIndex, std::string* sonarName, std::string* note)
{
    if (!m_dm || m_dm->GetSourceType() != SourceType::Survey || fileIndex < 0)
        return false;
    return ReadXtfSourceHeader(m_dm->GetSurveyFolder(), m_dm->GetFileName(static_cast<unsigned>(fileIndex)), sonarName, note);
}

double CDataManagerXTFSource::GetFirstSyncTime()
{
    return m_dm ? m_dm->GetFirstSyncTime() : 0.0;
}

bool CXTFSource::GetPingFileIndex(const CSonarElement& ping, int* fileIndex)
{
    // Looks for the lowest packet index among the ping's channels, as they may lie in different
    // packets: slots at 812, 811 and -1 give 811. A ping with no packet at all gives false.
    int first = -1;
    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        const int h = ping.GetChannelHeaderIndex(slot);
        if (h >= 0 && (first < 0 || h < first))
            first = h;
    }
    return first >= 0 && GetPacketFileIndex(first, fileIndex);
}

bool CDataManagerXTFSource::GetPacketFileIndex(int headerIndex, int* fileIndex)
{
    // A copy: the index may grow under a recording while this reads it.
    SDSIndexEntry e{};
    if (!m_dm || !m_dm->CopyHeaderIndexEntry(headerIndex, &e))
        return false;
    *fileIndex = e.fileIndex;
    return true;
}

bool CDataManagerXTFSource::GetTowfishPositionAtTime(double time, CNavElement* towfish)
{
    return m_dm && towfish && m_dm->GetTowfishPositionAtTime(time, towfish);
}

bool CDataManagerXTFSource::GetTowfishPositionInRun(double time, double runTime, CNavElement* towfish)
{
    // The call gives the boat's position as well, which is not wanted here.
    CNavElement boat;
    return m_dm && towfish && m_dm->GetTowfishPositionInRun(time, runTime, &boat, towfish);
}

bool CDataManagerXTFSource::GetSmoothedTowfishPosition(double time, CNavElement* towfish, bool* smoothed)
{
    // The flag is cleared before anything is tested, so it reads false whenever the lookup is not
    // made. For the same reason smoothed must not be null, while towfish may be.
    CNavElement boat;
    *smoothed = false;
    return m_dm && towfish && m_dm->GetTowfishPositionInRun(time, time, &boat, towfish, nullptr, smoothed);
}

bool CDataManagerXTFSource::GetFixesLeftOutAt(double time, LeftOutStretch* stretch)
{
    return m_dm && m_dm->GetFixesLeftOutAt(time, stretch);
}

bool CDataManagerXTFSource::GetLaybackEventAtTime(double time, CLaybackEvent* event)
{
    // The survey being exported, not whichever one the main window shows.
    return m_dm && event && m_dm->GetLaybackEventAtTime(time, event);
}

// A plain source has no bottom track to offer, so the choice is made from the element alone and
// the tracking parameters go unused. A ping that cannot be had gives a default result.
CAltitudeUsed CXTFSource::GetAltitudeUsed(int index, AltitudeSource source, const CBottomTrackParams&)
{
    CSonarElement e;
    return GetSonarElement(index, &e) ? ChooseAltitude(source, &e, nullptr) : CAltitudeUsed{};
}

CAltitudeUsed CDataManagerXTFSource::GetAltitudeUsed(int index, AltitudeSource source,
                                                      const CBottomTrackParams& params)
{
    return m_dm ? m_dm->GetBottomTrack().Altitude(index, source, params) : CAltitudeUsed{};
}

// ---------------------------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------------------------

CXTFWriter::CXTFWriter(CXTFSource* source)
    : m_source(source), m_followMainWindow(source == nullptr), m_packet(new BYTE[kPacketBufferSize])
{
}

CXTFWriter::~CXTFWriter() = default;

// Used only when processTvg is on; otherwise LoadElement just expands the log samples.
void CXTFWriter::SetImageAdjustment(const CImageAdjustmentSettings& settings)
{
    m_imageAdjustment = settings;
}

// With this on, the chosen altitude takes the place of the sensor's in the ping header. Returns
// the writer itself, so that settings can be chained.
CXTFWriter& CXTFWriter::SetAltitudeUsed(bool on, AltitudeSource source, const CBottomTrackParams& params)
{
    m_altitudeUsed = on;
    m_altitudeSource = source;
    m_trackParams = params;
    return *this;
}

// processTvg sends every channel through the full record instead of the tables. processLayback
// takes the towfish's position from the source and leaves the layback and cable fields at 0, so
// includeCableOut counts only when it is off.
CXTFWriter& CXTFWriter::SetOptions(bool processTvg, bool processLayback, bool includeCableOut)
{
    m_processTvg = processTvg;
    m_processLayback = processLayback;
    m_includeCableOut = includeCableOut;
    return *this;
}

// An empty function turns line names off: no name is looked up and no notes record is written.
CXTFWriter& CXTFWriter::SetLineNames(XTFLineName lineName)
{
    m_lineName = std::move(lineName);
    return *this;
}

std::string CXTFWriter::FindLines(int first, int last)
{
    // One entry for each ping in the range, made even when no names are wanted, because WritePings
    // indexes it by i - first. For pings 100 to 104 there are five, and ping 102 is at 2.
    m_lineOf.assign(static_cast<std::size_t>(std::max(0, last - first + 1)), std::string());
    std::string lines;
    // A block's pings meet thousands of lines: a look through those met for each is too slow.
    std::unordered_set<std::string> met;
    CSonarElement e;
    CNavElement fish;
    for (int i = first; m_lineName && i <= last; ++i) {
        // Where the towfish was at the ping, as the pings export places it.
        if (!m_source->GetSonarElement(i, &e) || !m_source->GetTowfishPositionAtTime(e.pingTime, &fish) ||
            !fish.IsPositionValid())
            continue;
        // A ping skipped above, for want of an element or a position, keeps an empty name and so
        // counts as being on no line.
        std::string& name = m_lineOf[static_cast<std::size_t>(i - first)];
        name = m_lineName(e.pingTime, fish.latitude, fish.longitude);
        // The insertion succeeds only the first time a name is met, so lines A, A, B, A give
        // "A,B", in the order met.
        if (!name.empty() && met.insert(name).second)
            lines += (lines.empty() ? "" : ",") + name;
    }
    return lines;
}

void CXTFWriter::AppendNote(const std::string& text, double time)
{
    // Goes into the same buffer as the pings, so it lands in the file just before the ping it is
    // written for. The bytes come uncleared, hence the memset; a time that cannot be broken down
    // leaves the date as zeros.
    BYTE* note = AppendRecord(NOTES_SIZE);
    std::memset(note, 0, NOTES_SIZE);
    Put<std::uint16_t>(note, 0, 0xFACE);
    note[2] = 1;   // notes
    Put<std::uint32_t>(note, 10, NOTES_SIZE);
    std::tm tm{};
    PutRecordTime(note, time, &tm);
    // Always ended by a zero: the last byte is left.
    PutText(note, NOTES_TEXT_OFFSET, NOTES_SIZE - NOTES_TEXT_OFFSET - 1, text);
}

bool CXTFWriter::Write(int fd, const void* data, std::size_t size)
{
    if (platform::WriteAll(fd, data, size))
        return true;
    // Taken at once, before the close and the removal in WriteFile can change errno.
    m_lastError = errno;
    return false;
}

// Ends outside the survey are pulled in to it. A false return with m_lastError at 0 means no
// system call is to blame: no path, no pings or no side-scan channel, for example.
bool CXTFWriter::WriteFile(const char* path, int first, int last, const char* name)
{
    m_lastError = 0;
    if (!path)
        return false;
    if (m_followMainWindow) {
        // The main window's data manager may have changed since the last file.
        CWnd* main = GetMainWindow();
        auto* dm = main && main->GetSafeHwnd()
                       ? MsgResult<WM_VORN_GETDATAMANAGER>(main->SendMessage(WM_VORN_GETDATAMANAGER))
                       : nullptr;
        // With no main window dm is null, the source then counts no pings and the method ends just
        // below.
        m_ownSource = std::make_unique<CDataManagerXTFSource>(dm);
        m_source = m_ownSource.get();
    }
    const int count = m_source->GetSonarElementCount();
    if (count <= 0)
        return false;
    // Of 10 pings, -3 to 50 becomes 0 to 9. If first still lies behind last, the scan finds no
    // channel and nothing is opened.
    first = std::clamp(first, 0, count - 1);
    last = std::clamp(last, 0, count - 1);

    // Declare the channels the range uses. Both kinds of a pair are declared when either has
    // samples: every ping record carries the pair (the missing side as zeros), so the table,
    // the channel count and the record lengths agree with the bytes written.
    for (auto& s : m_setups)
        s = XTFChannelSetup();
    int declared = 0;
    CSonarElement element;
    // The first ping to use a kind sets its frequency; later pings change nothing.
    auto declare = [&](int kind, double frequency) {
        XTFChannelSetup& s = m_setups[kind];
        if (s.inUse)
            return;
        s.inUse = true;
        s.index = kind;
        s.frequency = static_cast<float>(frequency);
        // strncpy also fills the rest of the field with zeros, which matters because FillChanInfo
        // copies 16 bytes whatever the name's length.
        std::strncpy(s.name, kXTFChannelKinds[kind].name, sizeof(s.name));
        s.channelType = kXTFChannelKinds[kind].channelType;
        ++declared;
    };
    auto kindFrequency = [](const CSonarElement& e, int kind) {
        switch (kind) {
        case 0: return e.GetPortFrequency();
        case 1: return e.GetStarboardFrequency();
        case 2: return e.GetPort2Frequency();
        default: return e.GetStarboard2Frequency();
        }
    };
    // The whole range is gone through before anything is written, since the channel table stands
    // ahead of the pings: a second pair that first appears in the last ping must be in it too.
    for (int i = first; i <= last; ++i) {
        if (!m_source->GetSonarElement(i, &element))
            continue;
        for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
            const CSonarChannelInfo* c = element.GetChannel(slot);
            if (!c || !c->valid || element.GetChannelHeaderIndex(slot) < 0)
                continue;
            const int kind = XTFKindOfChannel(element.GetChannelId(slot));
            if (kind < 0)
                continue;
            declare(kind, kindFrequency(element, kind));
            const int partner = kXTFChannelKinds[kind].partner;
            const double pf = kindFrequency(element, partner);
            // The other side keeps its own frequency if it has one. With port alone at 400 kHz,
            // both sides are declared at 400 kHz.
            declare(partner, pf > 0.0 && IsValue(pf) ? pf : kindFrequency(element, kind));
        }
    }
    // Returns before the open, so a file already at this path is left as it was.
    if (declared == 0)
        return false;

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_lastError = errno;
        return false;
    }

    BYTE header[FILE_HEADER_SIZE] = {};
    // Has to come before WritePings, which reads the line names worked out in here.
    FillFileHeader(header, first, last, name ? std::string(name) : std::filesystem::path(path).filename().string(), declared);

    bool ok = Write(fd, header, sizeof header) && WritePings(fd, first, last);
    // Closing can report a write that failed late, so it counts as a failure too, but an earlier
    // error is not overwritten by it.
    if (::close(fd) != 0 && ok) {
        m_lastError = errno;
        ok = false;
    }
    // A file cut short is not left behind. The error code form keeps a failed removal from
    // throwing.
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    return ok;
}

void CXTFWriter::FillFileHeader(BYTE* header, int first, int last, const std::string& name, int declared)
{
    // A file made of another program's XTF keeps its sonar's name and its note.
    std::string sonar = "TEV", note;
    int file = -1;
    CSonarElement e;
    if (!(m_source->GetSonarElement(first, &e) && m_source->GetPingFileIndex(e, &file) &&
          m_source->GetXtfSourceHeader(file, &sonar, &note)))
        sonar = "TEV";
    // Called even where a note will take the place of the lines in the header, because it also
    // fills m_lineOf for WritePings.
    const std::string lines = FindLines(first, last);
    header[0] = 123;
    header[1] = 1;
    PutText(header, 2, 8, kXtfOwnProgramName);
    // Gives "520", without separators; the rest of the field stays zero.
    PutText(header, 10, 8, platform::Format("%u%u%u", 5u, 2u, 0u));
    PutText(header, 18, 16, sonar);
    PutText(header, 36, 64, note.empty() ? lines : note);
    PutText(header, 100, 64, name);
    Put<std::uint16_t>(header, 164, 3);
    // Either 2 or 4, since the two sides of a pair are declared together.
    Put<std::uint16_t>(header, 166, static_cast<std::uint16_t>(declared));
    for (const auto& s : m_setups)
        if (s.inUse)
            FillChanInfo(header + 256, s);
}

bool CXTFWriter::WritePings(int fd, int first, int last)
{
    const double firstSync = m_source->GetFirstSyncTime();
    // Forgets the packet left from an earlier file: the same index may mean another packet in
    // another source.
    m_lastPacketIndex = -1;
    m_outSize = 0;
    const std::string* lastLine = nullptr;
    for (int i = first; i <= last; ++i) {
        // A ping that cannot be loaded gets no record, and the pings after it go on.
        if (!LoadElement(i))
            continue;
        const std::string& line = m_lineOf[static_cast<std::size_t>(i - first)];
        // A note is written where the line changes, and at the first ping only if it is on a line.
        // Pings on "", "", "A", "A", "" give "Line A" before the third and "No line" before the
        // fifth.
        if (m_lineName && (lastLine ? *lastLine != line : !line.empty()))
            AppendNote(line.empty() ? "No line" : "Line " + line, m_element.pingReferenceTime);
        // The pointer stays good through the loop because m_lineOf is not resized in it.
        lastLine = &line;

        int channels = 0;
        std::uint32_t length = PING_HEADER_SIZE;
        for (int pair = 0; pair < 4; pair += 2) {
            const std::uint32_t p = static_cast<std::uint32_t>(m_channels[pair].count);
            const std::uint32_t s = static_cast<std::uint32_t>(m_channels[pair + 1].count);
            if (p == 0 && s == 0)
                continue;
            channels += 2;
            // A missing side is written as zeros, as many as the other side has samples, two bytes
            // each. 1000 port samples with 900 starboard take 3800 bytes; 1000 with none take
            // 4000. Each side adds its channel header.
            length += 2 * CHAN_HEADER_SIZE + (p && s ? 2 * (p + s) : 4 * (p ? p : s));
        }

        // Only the parts no field covers are cleared: the ping header and zero samples.
        BYTE* out = AppendRecord(length);
        std::memset(out, 0, PING_HEADER_SIZE);
        FillPingHeader(out, i, channels, length, firstSync);
        std::size_t pos = PING_HEADER_SIZE;
        for (int k = 0; k < 4; ++k) {
            if (!m_setups[k].inUse)
                continue;
            const XTFChannelData& own = m_channels[k];
            const XTFChannelData& partner = m_channels[kXTFChannelKinds[k].partner];
            // A side without samples borrows its partner's range, frequency and count but keeps
            // its own channel number. When neither has any, the pair is left out, as it was from
            // the length.
            const XTFChannelData* header = own.count > 0 ? &own : partner.count > 0 ? &partner : nullptr;
            if (!header)
                continue;
            const std::size_t bytes = 2 * static_cast<std::size_t>(header->count);
            // Tested before writing, so that a count that disagrees with the length worked out
            // above cannot run past the record.
            if (pos + CHAN_HEADER_SIZE + bytes > length)
                return false;
            FillChannelHeader(*header, out + pos, k);
            pos += CHAN_HEADER_SIZE;
            if (header == &own)
                std::memcpy(out + pos, m_final[k].data(), bytes);
            else
                std::memset(out + pos, 0, bytes);
            pos += bytes;
        }
        // Both sides of every pair with data are declared, so the record is exactly full.
        if (pos != length)
            return false;
        // Tested between records, so the buffer is emptied only when it holds whole ones. What is
        // left at the end goes out after the loop.
        if (m_outSize >= kWriteChunk) {
            if (!Write(fd, m_outBuf.get(), m_outSize))
                return false;
            m_outSize = 0;
        }
    }
    const bool ok = m_outSize == 0 || Write(fd, m_outBuf.get(), m_outSize);
    m_outSize = 0;
    return ok;
}

// The bytes come uncleared and the caller has to fill them all. The pointer is good only until the
// next call, which may move the buffer, so a note is finished before its ping's record is asked
// for.
BYTE* CXTFWriter::AppendRecord(std::size_t length)
{
    if (m_outSize + length > m_outCapacity) {
        // At least doubles, so that copying stays rare. The first block is 512 KiB: a buffer not
        // yet at the writing size of 256 KiB can still take a record of 256 KiB without growing.
        const std::size_t capacity = std::max({m_outCapacity * 2, m_outSize + length, 2 * kWriteChunk});
        std::unique_ptr<BYTE[]> grown(new BYTE[capacity]);
        if (m_outSize)
            std::memcpy(grown.get(), m_outBuf.get(), m_outSize);
        m_outBuf = std::move(grown);
        m_outCapacity = capacity;
    }
    BYTE* record = m_outBuf.get() + m_outSize;
    m_outSize += length;
    return record;
}

// Fields whose value is not valid are passed over and stay at the zeros WritePings put there.
void CXTFWriter::FillPingHeader(BYTE* h, int elementIndex, int channels, std::uint32_t length, double firstSync)
{
    const CSonarElement& e = m_element;
    Put<std::uint16_t>(h, 0, 0xFACE);
    Put<std::uint16_t>(h, 4, static_cast<std::uint16_t>(channels));
    Put<std::uint32_t>(h, 10, length);

    // To the nearest hundredth, the whole second carried where it rounds up to the next.
    const double t = e.pingReferenceTime;
    // 12.996 s becomes 1300 hundredths, so second 13 and hundredth 0. Rounding the fraction alone
    // would give 100, which the field cannot mean.
    const double hundredths = std::round(t * 100.0);
    std::tm tm{};
    // Infinity and NaN are kept from the conversion to whole seconds, which is undefined for them.
    if (std::isfinite(t) && PutRecordTime(h, std::floor(hundredths / 100.0), &tm)) {
        h[21] = static_cast<BYTE>(hundredths - 100.0 * std::floor(hundredths / 100.0));
        // Days count from 0 here: 1 January is 0.
        Put<std::uint16_t>(h, 22, static_cast<std::uint16_t>(tm.tm_yday));
    }
    Put<std::uint32_t>(h, 28, static_cast<std::uint32_t>(elementIndex));
    // Half the sound speed: 1500 m/s is written as 750, which turns a two-way time straight into a
    // range.
    Put<float>(h, 32, static_cast<float>(e.GetSoundSpeed() / 2.0));

    if (m_boatNav.IsSpeedValid())
        Put<float>(h, 120, static_cast<float>(m_boatNav.speed) * kKnotsPerMetrePerSecond);
    if (m_boatNav.IsCourseValid())
        Put<float>(h, 124, static_cast<float>(m_boatNav.course));
    if (m_boatNav.IsPositionValid()) {
        Put<double>(h, 128, m_boatNav.latitude);
        Put<double>(h, 136, m_boatNav.longitude);
    }
    // In tenths of a metre with the rest cut off: 12.34 m gives 123.
    if (e.IsWaterDepthValid())
        Put<std::uint16_t>(h, 146, Clamp16(e.sensors->waterDepth * 10.0));

    // Fix time on the ping's real-time clock; a time before 1970 reads as midnight.
    bool haveFix = false;
    double fix = 0.0;
    if (AnyNavValue(m_boatNav)) {
        // Moves the fix from the stream's clock to the real one by the ping's own difference. A
        // fix at 98 for a ping at 100 whose real time is 5000 gives 4998.
        fix = m_boatNav.time - e.pingTime + e.pingReferenceTime;
        haveFix = true;
    }
    // Depth readings newer than the boat's fix set the time instead.
    if ((e.IsAltitudeValid() || e.IsTowfishDepthValid() || e.IsWaterDepthValid()) && e.sensors->depthSetTime > m_boatNav.time) {
        fix = e.sensors->depthSetTime - e.pingTime + e.pingReferenceTime;
        haveFix = true;
    }
    if (haveFix) {
        const double hundredths = std::round(std::max(fix, 0.0) * 100.0);
        const double whole = std::floor(hundredths / 100.0);
        std::tm ft{};
        if (BreakDown(whole, &ft)) {
            h[148] = static_cast<BYTE>(ft.tm_hour);
            h[149] = static_cast<BYTE>(ft.tm_min);
            h[150] = static_cast<BYTE>(ft.tm_sec);
            h[151] = static_cast<BYTE>(hundredths - 100.0 * whole);
        }
    }

    if (m_towfishNav.IsSpeedValid())
        Put<float>(h, 152, static_cast<float>(m_towfishNav.speed) * kKnotsPerMetrePerSecond);
    if (m_towfishNav.IsPositionValid()) {
        Put<double>(h, 160, m_towfishNav.latitude);
        Put<double>(h, 168, m_towfishNav.longitude);
    }

    float layback = 0.f;
    std::uint16_t cableOut = 0;
    // With layback processed, the towfish position above is asked of the source with its layback
    // worked in; a layback here as well would let a reader apply it twice.
    if (!m_processLayback) {
        CLaybackEvent event;
        if (m_source->GetLaybackEventAtTime(e.pingTime, &event)) {
            layback = static_cast<float>(event.GetLayback(NO_VALUE_D, NO_VALUE_D));
            // Whole units only: 35.8 is written as 35.
            if (m_includeCableOut && IsValue(event.CableOut))
                cableOut = Clamp16(std::trunc(event.CableOut));
        }
    }
    Put<std::uint16_t>(h, 182, cableOut);
    Put<float>(h, 184, layback);

    if (e.IsTowfishDepthValid())
        Put<float>(h, 192, static_cast<float>(e.sensors->towfishDepth));
    if (m_altitudeUsed) {
        // If the chosen source has no altitude, the field stays 0 and the sensor's value is not
        // put in its place.
        if (const CAltitudeUsed used = m_source->GetAltitudeUsed(elementIndex, m_altitudeSource, m_trackParams); used.valid)
            Put<float>(h, 196, static_cast<float>(used.metres));
    } else if (e.IsAltitudeValid()) {
        Put<float>(h, 196, static_cast<float>(e.sensors->altitude));
    }
    if (e.IsPitchValid())
        Put<float>(h, 204, static_cast<float>(e.sensors->pitch));
    if (e.IsRollValid())
        Put<float>(h, 208, static_cast<float>(e.sensors->roll));
    // The course stands in for a heading the towfish does not have.
    if (m_towfishNav.IsHeadingValid())
        Put<float>(h, 212, static_cast<float>(m_towfishNav.heading));
    else if (m_towfishNav.IsCourseValid())
        Put<float>(h, 212, static_cast<float>(m_towfishNav.course));
    if (e.IsHeadingValid())
        Put<float>(h, 220, static_cast<float>(e.sensors->heading));
    // Milliseconds since the first SYNC: a fix at 12.5 s with the SYNC at 10 s gives 2500.
    if (AnyNavValue(m_towfishNav))
        Put<std::uint32_t>(h, 232, Clamp32((m_towfishNav.time - firstSync) * 1000.0));
}

// False only when the ping itself cannot be had. A channel that cannot be read is left cleared and
// the others still go out. m_final may keep an earlier ping's samples, so the count in m_channels
// decides whether they are used.
bool CXTFWriter::LoadElement(int index)
{
    if (!m_source->GetSonarElement(index, &m_element))
        return false;
    for (auto& c : m_channels)
        c = XTFChannelData();

    for (int slot = 0; slot < SONAR_SLOT_COUNT; ++slot) {
        const int entry = m_element.GetChannelHeaderIndex(slot);
        const CSonarChannelInfo* info = m_element.GetChannel(slot);
        if (entry < 0 || !info || !info->valid)
            continue;
        const int id = m_element.GetChannelId(slot);
        const int kind = XTFKindOfChannel(id);
        // Only the four side-scan channels have a place in the channel table.
        if (kind < 0)
            continue;
        // Several channels can share a packet, so the last one read is kept and not read again for
        // each. After a failed read the index goes back to -1, so that the buffer is not taken for
        // that packet.
        if (entry != m_lastPacketIndex) {
            m_lastPacketIndex = entry;
            if (!m_source->GetSDSPacket(entry, m_packet.get(), kPacketBufferSize)) {
                m_lastPacketIndex = -1;
                continue;
            }
        }
        const auto* packet = reinterpret_cast<const SDSHeader*>(m_packet.get());
        XTFChannelData& channel = m_channels[kind];
        std::vector<std::uint16_t>& out = m_final[kind];
        const BYTE* raw = nullptr;
        // The quick way by table lookup; what it refuses goes through the full record below, and
        // both leave the samples in the same layout.
        if (!m_processTvg && ReadTableChannel(packet, static_cast<WORD>(id), &channel, &raw)) {
            // The samples as the file holds them: halved, port sides last sample first.
            const int n = channel.count;
            const ExpansionTables& t = Tables();
            out.resize(static_cast<std::size_t>(n));
            std::uint16_t* dst = out.data();
            // Port samples are mirrored: of 6, sample 0 goes to place 5 and sample 5 to place 0.
            const bool reversed = channel.channelId == CHANNEL_PORT1 || channel.channelId == CHANNEL_PORT2;
            // Copied out because the samples may begin at an odd address.
            auto at = [raw](int j) {
                std::uint16_t v;
                std::memcpy(&v, raw + 2 * j, 2);
                return v;
            };
            // Counted in the packet's order, before any mirroring, and fewer when the ping has
            // under four samples.
            const int head = std::min(n, 4);
            const unsigned limit = t.bodyLimit;
            if (reversed) {
                for (int j = 0; j < head; ++j)
                    dst[n - 1 - j] = t.head[at(j)];
                for (int j = head; j < n; ++j)
                    dst[n - 1 - j] = t.body[std::min<unsigned>(at(j), limit)];
            } else {
                for (int j = 0; j < head; ++j)
                    dst[j] = t.head[at(j)];
                for (int j = head; j < n; ++j)
                    dst[j] = t.body[std::min<unsigned>(at(j), limit)];
            }
            continue;
        }
        CSonarRecord& r = m_record;
        if (r.FromPacket(packet, static_cast<WORD>(id)) != 1 || r.GetSampleCount() <= 0) {
            // Clears what ReadTableChannel may have filled in before it refused, so that the
            // channel counts as having no samples.
            channel = XTFChannelData();
            continue;
        }
        if (m_processTvg) {
            ApplyImageAdjustment(r, m_imageAdjustment);
        } else {
            r.ExpandLogSamples();
        }
        channel = FromRecord(r);
        const int n = channel.count;
        const WORD* data = r.GetProcessedData16();
        const bool reversed = r.IsPortChannel();
        out.resize(static_cast<std::size_t>(n));
        // Halved as the tables do it, 65535 becoming 32767, so that both ways give the same scale.
        for (int j = 0; j < n; ++j)
            out[static_cast<std::size_t>(reversed ? n - 1 - j : j)] = static_cast<std::uint16_t>(data[j] >> 1);
    }

    // Done only when the fix's time differs from the last one kept, which spares a towfish lookup
    // for each ping. The towfish is placed at the time of the fix, not of the ping; without
    // layback, or when the lookup fails, the boat's position is used.
    if (m_element.navigation->time != m_boatNav.time) {
        m_boatNav = *m_element.navigation;
        if (!m_processLayback || !m_source->GetTowfishPositionAtTime(m_boatNav.time, &m_towfishNav))
            m_towfishNav = m_boatNav;
    }
    return true;
}

bool CXTFWriter::FillChannelHeader(CSonarRecord* record, BYTE* out, int channelNumber)
{
    // A null argument or an empty record is refused with nothing written.
    if (!record || !out || record->GetSampleCount() <= 0)
        return false;
    FillChannelHeader(FromRecord(*record), out, channelNumber);
    return true;
}

void CXTFWriter::FillChannelHeader(const XTFChannelData& c, BYTE* out, int channelNumber)
{
    std::memset(out, 0, CHAN_HEADER_SIZE);
    Put<std::uint16_t>(out, 0, static_cast<std::uint16_t>(channelNumber));
    Put<std::uint16_t>(out, 2, 2);
    // As the record computes its slant range, in single precision.
    Put<float>(out, 4, c.range / 1000.f * c.soundSpeed);
    // Range and delay are one-way milliseconds and are written as two-way seconds. A range of 100
    // and a delay of 20 give 0.04 here, then 0.2 for the range and 0.24 for the two together.
    Put<float>(out, 12, c.rangeDelay / 1000.f * 2.f);
    Put<float>(out, 16, c.range / 1000.f * 2.f);
    Put<float>(out, 20, (c.range + c.rangeDelay) / 1000.f * 2.f);
    Put<std::uint16_t>(out, 24, 4);
    // Whole kilohertz, the rest cut off: 455500 Hz gives 455. The channel table keeps the
    // fraction.
    Put<std::uint16_t>(out, 26, Clamp16(std::trunc(c.frequency / 1000.0)));
    Put<std::uint32_t>(out, 42, static_cast<std::uint32_t>(c.count));
    Put<std::uint16_t>(out, 46, 5000);
}

void CXTFWriter::FillChanInfo(BYTE* table, const XTFChannelSetup& setup)
{
    // The index places the entry in the table, so one outside it would write elsewhere in the
    // header.
    if (setup.index < 0 || setup.index > 3)
        return;
    BYTE* c = table + CHAN_INFO_SIZE * setup.index;
    std::memset(c, 0, CHAN_INFO_SIZE);
    c[0] = static_cast<BYTE>(setup.channelType);
    c[1] = static_cast<BYTE>(setup.index);
    Put<std::uint16_t>(c, 2, 1);
    Put<std::uint16_t>(c, 4, 1);
    Put<std::uint16_t>(c, 6, 2);
    Put<std::uint32_t>(c, 8, 1024);
    std::memcpy(c + 12, setup.name, 16);
    Put<float>(c, 28, 5.0f);
    Put<float>(c, 32, setup.frequency / 1000.f);
    Put<std::uint16_t>(c, 72, 1);
    c[74] = 3;
}
