#include "recording/DataReader.h"

#include "data/SDS.h"
#include "data/SDSPayloads.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each read is as long as a plain copy of the file would make it, and lands at the same place
// in a page as it lies in the file, so that the kernel copies whole aligned pages.
constexpr std::size_t kReadBytes = 256 * 1024;
// Room in front of a read for what the parser still holds: part of one packet at most.
constexpr std::size_t kBufferRoom = platform::RoundUpTo(CSDS::BUFFER_SIZE, platform::kMemoryPage);
constexpr std::size_t kBufferBytes = kBufferRoom + kReadBytes;

} // namespace

void SDSPacketCounts::Reset()
{
    for (auto* c : {&total, &sync, &nav, &sonar, &fat, &nmea, &mag, &zell, &other})
        c->store(0);
}

void SDSPacketCounts::Count(std::uint32_t tag)
{
    // The reader thread is the only one that counts: a plain store after its own load needs
    // no locked increment per packet.
    const auto bump = [](std::atomic<std::uint32_t>& c) {
        c.store(c.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    };
    switch (tag) {
    case SDS_TAG_SYNC: bump(sync); break;
    case SDS_TAG_NAV: bump(nav); break;
    case SDS_TAG_SNR:
    case SDS_TAG_SNR2: bump(sonar); break;
    case SDS_TAG_FAT: bump(fat); break;
    case SDS_TAG_NMEA: bump(nmea); break;
    case SDS_TAG_MAG: bump(mag); break;
    case SDS_TAG_ZELL: bump(zell); break;
    default: bump(other); break;
    }
    bump(total);
}

// ---------------------------------------------------------------------------------------------
// Thread control
// ---------------------------------------------------------------------------------------------

CDataReader::CDataReader(IDataFileList& files, IPacketHandler& handler) : m_files(files), m_handler(handler)
{
}

CDataReader::~CDataReader()
{
    Stop();
    Clear();
    platform::UnmapRegion(m_readBuffers);
}

namespace {

// Hands the first DATA_FILE_PROBE_BYTES of an open data file to a parser, one read at a time,
// until found says it holds what is looked for. False when the bytes ran out first.
bool Probe(int fd, const std::function<bool(CSDS&)>& found)
{
    CSDS parser;
    std::size_t seen = 0;
    while (seen < CDataReader::DATA_FILE_PROBE_BYTES) {
        unsigned space = 0;
        BYTE* tail = parser.GetWriteSpace(&space);
        const std::size_t want = std::min<std::size_t>(space, CDataReader::DATA_FILE_PROBE_BYTES - seen);
        const ssize_t got = ::read(fd, tail, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        parser.CommitData(static_cast<unsigned>(got));
        seen += static_cast<std::size_t>(got);
        if (found(parser))
            return true;
    }
    return false;
}

// The time the index gives the first SYNC of the first file read (no clock before it to join
// or rebase on): its reference time in a survey of version 0, else its stamp. None when the
// first DATA_FILE_PROBE_BYTES hold no whole SYNC.
std::optional<double> FirstSyncTimeIn(const std::string& path, int surveyVersion)
{
    const int fd = CDataReader::OpenDataFileForReading(path);
    if (fd < 0)
        return std::nullopt;
    std::optional<double> time;
    Probe(fd, [&](CSDS& parser) {
        const SDSHeader* packet = nullptr;
        std::uint64_t offset = 0;
        while (parser.GetNextFramedPacket(&packet, &offset) == 1) {
            SDSHeader h;
            std::memcpy(&h, packet, sizeof(h));
            if (h.tag != SDS_TAG_SYNC || !CSDS::CheckPayload(packet))
                continue;
            const SDSPayload decoded =
                SDSDecodePayload(h.tag, reinterpret_cast<const BYTE*>(packet) + sizeof(SDSHeader), h.length);
            const auto* sync = std::get_if<SDSSyncPayload>(&decoded);
            if (!sync)
                continue;
            const double t = surveyVersion == 0 ? static_cast<double>(sync->referenceTime)
                                                : static_cast<double>(h.timeStamp) / 1000.0;
            // As the index: a SYNC at time 0 is not the first.
            if (t > 0) {
                time = t;
                return true;
            }
        }
        return false;
    });
    ::close(fd);
    return time;
}

} // namespace

void CDataReader::SetSource(const ReaderSource& source)
{
    m_source = source;
    m_state = READING;
    bool listed = false;
    const std::string first = source.IsSurvey() ? m_files.DataFilePath(0, &listed) : source.streamPath;
    if (const std::optional<double> time = FirstSyncTimeIn(first, source.surveyVersion)) {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        m_headerIndex.ExpectFirstSyncTime(*time);
    }
}

void CDataReader::Start()
{
    if (m_running.load()) {
        Wake(true);
        return;
    }
    if (m_thread.Joinable())
        WaitForThreadEnd(m_thread);
    m_running = true;
    if (!m_thread.Start([this] { ThreadProc(); }))
        m_running = false;
}

void CDataReader::Stop()
{
    m_running = false;
    Wake(true);
    if (m_thread.Joinable())
        WaitForThreadEnd(m_thread);
}

void CDataReader::Wake(bool endNap)
{
    // Only a sleeping reader costs the writer a wake-up; one that is reading or napping finds
    // the packet by itself. The count is raised after the caller's file write and before the
    // look at the state, as the reader sets the state before its last look at the count.
    // Taking the lock once after the change means a reader that saw ASLEEP under it is
    // already waiting when the notice comes.
    m_told.fetch_add(1);
    const int state = m_state.load();
    const bool wake = endNap ? state != READING && m_state.exchange(READING) != READING
                             : state == ASLEEP && m_state.exchange(READING) == ASLEEP;
    if (wake) {
        { std::lock_guard<std::mutex> lock(m_wakeLock); }
        m_wakeUp.notify_one();
    }
}

void CDataReader::Clear()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
        for (ReadFile& f : m_fp)
            if (f.fp)
                std::fclose(f.fp);
        m_fp.clear();
        m_openReadHandles = 0;
    }
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        m_headerIndex.RemoveAll();
    }
    m_state = ASLEEP;
    m_running = false;
    m_clock = ClockState();
    m_stampOffset = -1;
    m_sessionFile = 0;
    m_packetCounts.Reset();
    m_currentReadFile = 0;
}

int CDataReader::OpenDataFileForReading(const std::string& path)
{
    if (path.empty())
        return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        TRACE("CDataReader - \"%s\" is not a regular file; not read\n", path.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

bool CDataReader::OpensAsDataFile(const std::string& path)
{
    const int fd = OpenDataFileForReading(path);
    if (fd < 0)
        return false;
    // The reader's own parser decides: a file in which it finds no packet plays nothing.
    const bool found = Probe(fd, [](CSDS& parser) {
        const SDSHeader* packet = nullptr;
        std::uint64_t offset = 0;
        return parser.GetNextPacketInPlace(&packet, &offset) == 1 || parser.IsSynced();
    });
    ::close(fd);
    return found;
}

FILE* CDataReader::ReadHandle(int fileIndex)
{
    if (fileIndex < 0 || fileIndex >= static_cast<int>(m_fp.size()))
        return nullptr;
    ReadFile& file = m_fp[static_cast<std::size_t>(fileIndex)];
    if (!file.fp) {
        if (file.path.empty())
            return nullptr;
        if (m_openReadHandles >= MAX_OPEN_READ_HANDLES) {
            ReadFile* oldest = nullptr;
            for (ReadFile& f : m_fp)
                if (f.fp && !f.handedOut && (!oldest || f.lastUse < oldest->lastUse))
                    oldest = &f;
            if (oldest) {
                std::fclose(oldest->fp);
                oldest->fp = nullptr;
                --m_openReadHandles;
            }
        }
        const int fd = OpenDataFileForReading(file.path);
        if (fd < 0)
            return nullptr;
        file.fp = ::fdopen(fd, "rb");
        if (!file.fp) {
            ::close(fd);
            return nullptr;
        }
        ++m_openReadHandles;
    }
    file.lastUse = ++m_readHandleUses;
    return file.fp;
}

bool CDataReader::RegisterReadFile(int fileIndex, const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    if (fileIndex >= static_cast<int>(m_fp.size()))
        m_fp.resize(static_cast<std::size_t>(fileIndex) + 1);
    ReadFile& file = m_fp[static_cast<std::size_t>(fileIndex)];
    if (file.fp) {
        std::fclose(file.fp);
        file.fp = nullptr;
        --m_openReadHandles;
    }
    file.path = path;
    return ReadHandle(fileIndex) != nullptr;
}

// ---------------------------------------------------------------------------------------------
// The reader's thread
// ---------------------------------------------------------------------------------------------

// Where the reader is in the survey: the open data file, how much of it is read, and what is
// known of the next file.
class CDataReader::FileCursor {
public:
    enum Next { AT_END, READ_AGAIN, MOVED };

    explicit FileCursor(CDataReader& reader) : m_reader(reader) {}
    ~FileCursor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileCursor(const FileCursor&) = delete;
    FileCursor& operator=(const FileCursor&) = delete;

    // A survey starts at its first file even before that is listed; a stream file must open.
    bool OpenFirst()
    {
        if (m_reader.m_source.IsSurvey()) {
            bool exists = false;
            m_fd = Open(m_reader.m_files.DataFilePath(0, &exists), 0);
            return true;
        }
        m_fd = Open(m_reader.m_source.streamPath, 0);
        return m_fd >= 0;
    }

    int File() const { return m_file; }
    std::uint64_t Offset() const { return m_offset; }

    // Never past the whole packets of the file being written.
    ssize_t Read(BYTE* into, std::size_t bytes) const
    {
        if (m_fd < 0)
            return 0;
        if (m_reader.m_source.IsSurvey()) {
            const std::uint64_t written = m_reader.m_files.WrittenBytes(m_file);
            if (written <= m_offset)
                return 0;
            bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, written - m_offset));
        }
        return ::read(m_fd, into, bytes);
    }

    // A read of a regular file comes back short only at its end: it holds every packet written
    // before the wake-up count told was taken, and a look is worth a read only once the count
    // moved on.
    bool Drained(std::uint64_t told) const { return m_drained && m_drainedAt == told; }
    void Took(ssize_t bytes, std::size_t wanted, std::uint64_t told)
    {
        m_offset += static_cast<std::uint64_t>(bytes);
        m_endSeenOnce = false;
        m_drained = static_cast<std::size_t>(bytes) < wanted;
        m_drainedAt = told;
    }
    void ReachedEnd(std::uint64_t told)
    {
        m_drained = true;
        m_drainedAt = told;
    }

    // At the end of the current file: moves to the next one once the survey lists it.
    Next NextFile(CSDS& parser)
    {
        bool exists = false;
        std::string next;
        if (m_reader.m_source.IsSurvey()) {
            const std::uint32_t version = m_reader.m_files.FileListVersion();
            if (!m_nextMissing || version != m_missingAt) {
                next = m_reader.m_files.DataFilePath(m_file + 1, &exists);
                m_nextMissing = !exists;
                m_missingAt = version;
            }
        }
        if (!exists)
            return AT_END;
        // The writer finished this file before it listed the next one; read to its end once
        // more so that no packet written meanwhile is missed.
        if (!m_endSeenOnce && m_fd >= 0) {
            m_endSeenOnce = true;
            m_drained = false;
            return READ_AGAIN;
        }
        m_endSeenOnce = false;
        m_drained = false;
        m_nextMissing = false;
        const int nextFd = Open(next, m_file + 1);
        ++m_file;
        m_reader.m_currentReadFile = m_file;
        m_offset = 0;
        parser.Reset();
        if (nextFd < 0)
            TRACE("CDataReader::ThreadProc - skipping data file %d\n", m_file);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = nextFd;
        return MOVED;
    }

    // Whether the survey's file list changed since the next file was last found missing.
    bool ListChanged() const
    {
        return m_reader.m_source.IsSurvey() && m_reader.m_files.FileListVersion() != m_missingAt;
    }

private:
    int Open(const std::string& path, int index)
    {
        const int fd = OpenDataFileForReading(path);
        if (fd < 0)
            return -1;
        if (!m_reader.RegisterReadFile(index, path)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    CDataReader& m_reader;
    int m_fd = -1;
    int m_file = 0;
    std::uint64_t m_offset = 0;   // bytes read from the current file
    bool m_endSeenOnce = false;
    bool m_drained = false;
    std::uint64_t m_drainedAt = 0;
    // The list version at which the next file was last found missing.
    bool m_nextMissing = false;
    std::uint32_t m_missingAt = 0;
};

void CDataReader::ThreadProc()
{
    if (!QCoreApplication::instance())
        return;
    m_currentReadFile = 0;
    if (!SetUpRing())
        return;
    // Memory taken at a survey's first packet would hold it and those behind it up by
    // milliseconds (a fresh mapping waits behind others being faulted in). Every list the
    // reader fills takes the source's kind of fill here.
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        m_headerIndex.Ready(m_source.fill);
    }
    m_handler.OnReaderStart(m_source.fill);
    FileCursor cursor(*this);
    if (!cursor.OpenFirst())
        return;

    // Files are read straight into the ring's slots and packets handled where they lie.
    CSDS parser;
    unsigned reads = 0;
    m_lastEnds.fill(DataEnd{m_told.load(), platform::GetTickCount64()});
    while (m_running.load() && WaitForWrites()) {
        const std::uint64_t told = m_told.load();
        if (!cursor.Drained(told)) {
            const Slot slot = RingSlot(reads, cursor.Offset());
            const ssize_t got = cursor.Read(slot.tail, slot.want);
            if (got < 0 && errno == EINTR)
                continue;
            if (got > 0) {
                cursor.Took(got, slot.want, told);
                ++reads;
                FillSlot(parser, slot, got, cursor.File());
                if (static_cast<std::size_t>(got) == slot.want)
                    continue;
            } else if (got == 0) {
                cursor.ReachedEnd(told);
            }
        }
        if (cursor.NextFile(parser) != FileCursor::AT_END)
            continue;
        AtEndOfData(cursor, told);
    }
}

bool CDataReader::SetUpRing()
{
    if (m_readBuffers.base)
        return true;
    // Kept from source to source, recordings among them, whose packets it takes a few at a time.
    m_readBuffers = platform::MapFreshRegion(kBufferBytes * READ_BUFFERS, platform::Fill::Live);
    if (m_readBuffers.base) {
        // Faulted in before the first packet comes, not by its read.
        platform::PrefaultNow(m_readBuffers.base, m_readBuffers.size);
        return true;
    }
    TRACE("CDataReader::ThreadProc - no memory to read into\n");
    return false;
}

CDataReader::Slot CDataReader::RingSlot(unsigned reads, std::uint64_t fileOffset) const
{
    // The other buffer still holds what the parser holds.
    BYTE* const buffer = m_readBuffers.base + (reads % READ_BUFFERS) * kBufferBytes;
    const std::size_t lead = fileOffset % platform::kMemoryPage;
    return Slot{buffer + kBufferRoom + lead, kBufferRoom + lead, kReadBytes - lead};
}

bool CDataReader::WaitForWrites()
{
    // Caught up: sleep until a write, a start or a stop wakes it. A nap that looked again by
    // itself would leave a write that lands meanwhile waiting for the nap's end, which a
    // loaded machine schedules late.
    if (m_state.load() != ASLEEP)
        return true;
    std::unique_lock<std::mutex> lock(m_wakeLock);
    while (m_state.load() == ASLEEP) {
        if (!m_running.load())
            return false;
        m_wakeUp.wait_for(lock, WAIT_BOUND);
    }
    return true;
}

void CDataReader::AtEndOfData(const FileCursor& cursor, std::uint64_t told)
{
    if (WritesBurst(told, platform::GetTickCount64())) {
        Nap();
        return;
    }
    // The state goes to sleep before one more look at the count, so that a write that landed
    // just before is not lost; nor a rotation that listed the next file meanwhile.
    m_state = ASLEEP;
    if (m_told.load() != told || cursor.ListChanged())
        m_state = READING;
}

bool CDataReader::WritesBurst(std::uint64_t told, std::uint64_t now)
{
    // No new write: what came is read, and the reader sleeps rather than nap on.
    if (told == m_lastEnds.front().told)
        return false;
    // Counted from the oldest end within a NAP (this tick or the one before), or else from
    // the last end.
    constexpr auto napTicks = static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(NAP).count());
    std::uint64_t since = m_lastEnds.front().told;
    for (const DataEnd& end : m_lastEnds) {
        if (now - end.tick > napTicks)
            break;
        since = end.told;
    }
    std::copy_backward(m_lastEnds.begin(), m_lastEnds.end() - 1, m_lastEnds.end());
    m_lastEnds.front() = DataEnd{told, now};
    return told - since > NAP_AFTER_WRITES;
}

void CDataReader::Nap()
{
    std::unique_lock<std::mutex> lock(m_wakeLock);
    // A pause asked for meanwhile (ASLEEP) stands.
    int reading = READING;
    if (!m_state.compare_exchange_strong(reading, NAPPING))
        return;
    ++m_naps;
    const auto until = std::chrono::steady_clock::now() + NAP;
    while (m_state.load() == NAPPING && m_running.load())
        if (m_wakeUp.wait_until(lock, until) == std::cv_status::timeout)
            break;
    int napping = NAPPING;
    m_state.compare_exchange_strong(napping, READING);
}

void CDataReader::FillSlot(CSDS& parser, const Slot& slot, ssize_t got, int fileIndex)
{
    parser.AttachData(slot.tail, static_cast<unsigned>(slot.room), static_cast<unsigned>(got));
    // After a stop the packets left are only passed over, so that the reader ends at once.
    std::uint64_t offset = 0;
    const SDSHeader* packet = nullptr;
    while (m_running.load(std::memory_order_relaxed) && parser.GetNextFramedPacket(&packet, &offset) == 1)
        if (CSDS::CheckPayload(packet))
            HandlePacket(reinterpret_cast<const BYTE*>(packet), offset, fileIndex);
}

void CDataReader::HandlePacket(const BYTE* packet, std::uint64_t offset, int fileIndex)
{
    // A data file begins a session where the survey marks one, and where its first packet does
    // not carry on from the last one read: documents of older writers keep every session of a
    // survey in one run, and still do so for those sessions once the survey is continued.
    bool startsSession = false;
    if (m_source.IsSurvey() && fileIndex > m_sessionFile) {
        for (int f = m_sessionFile + 1; f <= fileIndex; ++f)
            startsSession = m_files.StartsSession(f) || startsSession;
        m_sessionFile = fileIndex;
        startsSession = startsSession || !FollowsLastPacket(packet, m_handler.GetFixAgeLimit() / 1000.0);
        if (startsSession)
            m_clock.sessionStart = true;
    }
    SDSIndexEntry entry;
    BuildHeaderIndexEntry(packet, offset, &entry);
    entry.fileIndex = fileIndex;
    // The joined time keeps the order; where a session begins is told apart.
    startsSession = std::exchange(m_clock.joined, false) || startsSession;
    if (startsSession)
        m_handler.OnSessionStart(entry);
    int index;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        index = m_headerIndex.Add(entry);
    }
    if (index >= 0)
        m_packetCounts.Count(entry.tag);
    m_handler.OnPacketRead(index, entry, packet + sizeof(SDSHeader));
}

std::uint32_t CDataReader::StreamStamp(std::uint32_t raw) const
{
    const std::int64_t offset = m_stampOffset.load();
    return offset >= 0 ? raw + static_cast<std::uint32_t>(offset) : raw;
}

// Its stamp is not below the last SYNC's (the sender's clock went back), and neither its stamp
// nor, for a SYNC, its reference time lies further on than the limit, nor do the two clocks'
// steps differ by more. Packets stamped on the computer's estimate of the sender's clock may lie
// a little ahead of the SYNC after them, so a stamp below theirs alone tells nothing.
bool CDataReader::FollowsLastPacket(const BYTE* packet, double limitSeconds) const
{
    if (!m_clock.anyPacket)
        return true;
    SDSHeader h;
    std::memcpy(&h, packet, sizeof(h));
    const std::uint32_t s = StreamStamp(h.timeStamp);
    if (static_cast<std::int32_t>(s - m_clock.lastStamp) < 0)
        return false;
    const double step = static_cast<std::int32_t>(s - m_clock.lastPacketStamp) / 1000.0;
    if (step > limitSeconds)
        return false;
    if (h.tag != SDS_TAG_SYNC)
        return true;
    const SDSPayload decoded = SDSDecodePayload(h.tag, packet + sizeof(SDSHeader), h.length);
    const auto* sync = std::get_if<SDSSyncPayload>(&decoded);
    if (!sync)
        return true;
    const double referenceStep = static_cast<double>(sync->referenceTime) - m_clock.lastPacketRefTime;
    return referenceStep <= limitSeconds && std::fabs(referenceStep - step) <= limitSeconds;
}

void CDataReader::BuildHeaderIndexEntry(const BYTE* packet, std::uint64_t offset, SDSIndexEntry* entry)
{
    SDSHeader h;
    std::memcpy(&h, packet, sizeof(h));
    const BYTE* payload = packet + sizeof(SDSHeader);
    const std::uint32_t raw = h.timeStamp;
    const bool versionZero = m_source.surveyVersion == 0;

    std::uint32_t s = StreamStamp(raw);

    std::uint32_t subKey = h.misc[0];
    SDSPayload decoded;
    if (h.tag == SDS_TAG_SYNC || h.tag == SDS_TAG_SNR || h.tag == SDS_TAG_SNR2)
        decoded = SDSDecodePayload(h.tag, payload, h.length);
    if (const auto* sync = std::get_if<SDSSyncPayload>(&decoded)) {
        std::uint32_t r = sync->referenceTime;
        const std::uint16_t interval = sync->interval;
        subKey = interval;
        if (versionZero) {
            if (m_clock.baseRefTime > r)
                r = m_clock.lastSyncRefTime + m_clock.interval;
            if (static_cast<std::int64_t>(static_cast<std::int32_t>(r - m_clock.lastSyncRefTime)) >
                2 * static_cast<std::int64_t>(m_clock.interval))
                m_clock.rebase = true;
            if (static_cast<std::int32_t>(raw - m_clock.lastStamp) < 0)
                m_clock.rebase = true;
            if (m_clock.rebase) {
                m_clock.baseRefTime = r;
                m_clock.interval = interval / 1000u;
                m_clock.baseStamp = raw;
                m_clock.rebase = false;
            }
        } else if (s < m_clock.lastStamp || (m_clock.sessionStart && m_clock.anyPacket && s <= m_clock.highStamp)) {
            // One interval after the highest stamp since the last SYNC, so that every ping after
            // it is later than every one before (the element list keeps only a later ping).
            const std::uint32_t off = interval + m_clock.highStamp - raw;
            m_stampOffset = off;
            m_clock.joined = true;
            s = raw + off;
        }
        m_clock.sessionStart = false;
        m_clock.lastSyncRefTime = r;
        m_clock.lastStamp = s;
        m_clock.highStamp = s;
    } else if (const auto* snr = std::get_if<SDSSnrHead>(&decoded)) {
        subKey = snr->channelId;
    } else if (const auto* snr2 = std::get_if<SDSSnr2Payload>(&decoded)) {
        subKey = snr2->channelCount;
    } else if (h.tag == SDS_TAG_SNR || h.tag == SDS_TAG_SNR2) {
        subKey = 0;
    }

    if (versionZero) {
        entry->time = static_cast<double>(m_clock.baseRefTime) +
                      (static_cast<double>(s) - static_cast<double>(m_clock.baseStamp)) / 1000.0;
        entry->referenceTime = entry->time;
    } else {
        entry->time = static_cast<double>(s) / 1000.0;
        entry->referenceTime = static_cast<double>(m_clock.lastSyncRefTime) +
                         (static_cast<double>(s) - static_cast<double>(m_clock.lastStamp)) / 1000.0;
    }
    if (!m_clock.anyPacket || s > m_clock.highStamp)
        m_clock.highStamp = s;
    m_clock.anyPacket = true;
    m_clock.lastPacketStamp = s;
    m_clock.lastPacketRefTime = entry->referenceTime;
    entry->tag = h.tag;
    entry->subKey = subKey;
    entry->fileIndex = 0;
    entry->offset = static_cast<std::int64_t>(offset);
    entry->length = h.length;
}

// ---------------------------------------------------------------------------------------------
// Packet reads
// ---------------------------------------------------------------------------------------------

bool CDataReader::ReadSDSHeaderAt(int index, void* header)
{
    SDSIndexEntry entry;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        const SDSIndexEntry* e = m_headerIndex.GetAt(index);
        if (!e)
            return false;
        entry = *e;
    }
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    FILE* fp = ReadHandle(entry.fileIndex);
    if (!fp)
        return false;
    return ::pread(fileno(fp), header, sizeof(SDSHeader), static_cast<off_t>(entry.offset)) ==
           static_cast<ssize_t>(sizeof(SDSHeader));
}

bool CDataReader::GetSDSHeader(int index, void* header)
{
    if (!header)
        return false;
    std::memset(header, 0, sizeof(SDSHeader));
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    return ReadSDSHeaderAt(index, header);
}

bool CDataReader::GetSDSData(int index, void* buffer, int size, std::size_t capacity)
{
    if (!buffer)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    SDSIndexEntry entry;
    {
        std::lock_guard<std::recursive_mutex> hi(m_csHeaderIndex);
        const SDSIndexEntry* e = m_headerIndex.GetAt(index);
        if (!e)
            return false;
        entry = *e;
    }
    SDSHeader header;
    if (!ReadSDSHeaderAt(index, &header))
        return false;
    FILE* fp = ReadHandle(entry.fileIndex);
    if (!fp) {
        TRACE("m_fp is NULL in CDataReader::GetSDSData()\r\n");
        return false;
    }
    if (size < 0 || static_cast<std::size_t>(size) > capacity) {
        TRACE("Check header #%i for max_size\r\n", index);
        return false;
    }
    std::size_t done = 0;
    const auto want = static_cast<std::size_t>(size);
    while (done < want) {
        const ssize_t r = ::pread(fileno(fp), static_cast<BYTE*>(buffer) + done, want - done,
                                  static_cast<off_t>(entry.offset + sizeof(SDSHeader) + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

bool CDataReader::ReadBytes(int fileIndex, std::int64_t offset, void* buffer, std::size_t size)
{
    if (!buffer || offset < 0)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    FILE* fp = ReadHandle(fileIndex);
    if (!fp)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t r = ::pread(fileno(fp), static_cast<BYTE*>(buffer) + done, size - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

FILE* CDataReader::GetReadFile(int i)
{
    m_state = ASLEEP;
    std::lock_guard<std::recursive_mutex> guard(m_csReadHandles);
    FILE* fp = ReadHandle(i);
    if (fp)
        m_fp[static_cast<std::size_t>(i)].handedOut = true;
    return fp;
}

// ---------------------------------------------------------------------------------------------
// Header index
// ---------------------------------------------------------------------------------------------

const SDSIndexEntry* CDataReader::GetHeaderIndexEntry(int i)
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetAt(i);
}

int CDataReader::GetHeaderIndexCount()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetCount();
}

double CDataReader::GetFirstSyncTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetFirstSyncTime();
}

double CDataReader::GetLastSyncTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetLastSyncTime();
}

double CDataReader::GetSyncDuration()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    return m_headerIndex.GetSyncDuration();
}

double CDataReader::GetFirstRefTime()
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    const SDSIndexEntry* e = m_headerIndex.GetAt(0);
    return e ? e->referenceTime : 0.0;
}

bool CDataReader::CopyHeaderIndexEntry(int i, SDSIndexEntry* out)
{
    std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
    const SDSIndexEntry* e = m_headerIndex.GetAt(i);
    if (!e)
        return false;
    *out = *e;
    return true;
}
