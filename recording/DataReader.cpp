#include "recording/DataReader.h"

#include "data/SDS.h"
#include "data/SDSPayloads.h"
#include "platform/Trace.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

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
    switch (tag) {
    case SDS_TAG_SYNC: ++sync; break;
    case SDS_TAG_NAV: ++nav; break;
    case SDS_TAG_SNR:
    case SDS_TAG_SNR2: ++sonar; break;
    case SDS_TAG_FAT: ++fat; break;
    case SDS_TAG_NMEA: ++nmea; break;
    case SDS_TAG_MAG: ++mag; break;
    case SDS_TAG_ZELL: ++zell; break;
    default: ++other; break;
    }
    ++total;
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

void CDataReader::SetSource(bool survey, const std::string& streamPath, int surveyVersion)
{
    m_survey = survey;
    m_streamPath = streamPath;
    m_surveyVersion = surveyVersion;
    m_state = READING;
}

void CDataReader::Start()
{
    if (m_running.load()) {
        Wake();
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
    Wake();
    if (m_thread.Joinable())
        WaitForThreadEnd(m_thread);
}

void CDataReader::Wake()
{
    // Only a sleeping reader costs the writer a wake-up; one that is reading or napping
    // finds the packet by itself. The fence orders the caller's file write before the look
    // at the state, as the reader sets the state before its last read.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (m_state.load(std::memory_order_relaxed) == ASLEEP && m_state.exchange(READING) == ASLEEP)
        m_state.notify_all();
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
    CSDS parser;
    std::size_t seen = 0;
    bool found = false;
    while (!found && seen < DATA_FILE_PROBE_BYTES) {
        unsigned space = 0;
        BYTE* tail = parser.GetWriteSpace(&space);
        const std::size_t want = std::min<std::size_t>(space, DATA_FILE_PROBE_BYTES - seen);
        const ssize_t got = ::read(fd, tail, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        parser.CommitData(static_cast<unsigned>(got));
        seen += static_cast<std::size_t>(got);
        const SDSHeader* packet = nullptr;
        std::uint64_t offset = 0;
        found = parser.GetNextPacketInPlace(&packet, &offset) == 1 || parser.IsSynced();
    }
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

void CDataReader::ThreadProc()
{
    if (!QCoreApplication::instance())
        return;

    const bool survey = m_survey;
    int current = 0;
    m_currentReadFile = 0;

    if (!m_readBuffers.base) {
        m_readBuffers = platform::MapFreshRegion(kBufferBytes * READ_BUFFERS);
        if (!m_readBuffers.base) {
            TRACE("CDataReader::ThreadProc - no memory to read into\n");
            return;
        }
    }

    auto openFile = [this](const std::string& path, int index) -> int {
        const int fd = OpenDataFileForReading(path);
        if (fd < 0)
            return -1;
        if (!RegisterReadFile(index, path)) {
            ::close(fd);
            return -1;
        }
        return fd;
    };

    int fd = -1;
    if (survey) {
        bool exists = false;
        fd = openFile(m_files.DataFilePath(0, &exists), 0);
    } else {
        fd = openFile(m_streamPath, 0);
        if (fd < 0)
            return;
    }

    // Files are read straight into the read buffers and packets handled where they lie.
    CSDS parser;
    unsigned reads = 0;
    std::uint64_t fileOffset = 0;  // bytes read from the current file
    bool endSeenOnce = false;
    // The list version at which the next file was last found missing.
    bool nextMissing = false;
    std::uint32_t missingAt = 0;

    // Whether the reader napped since it last found data.
    bool napped = false;

    while (m_running.load()) {
        // Caught up: sleep until a write, a start or a stop wakes it.
        while (m_state.load() == ASLEEP) {
            if (!m_running.load())
                goto done;
            m_state.wait(ASLEEP);
        }

        // The other buffer still holds what the parser holds.
        BYTE* const buffer = m_readBuffers.base + (reads % READ_BUFFERS) * kBufferBytes;
        const std::size_t lead = fileOffset % platform::kMemoryPage;
        BYTE* tail = buffer + kBufferRoom + lead;
        const std::size_t want = kReadBytes - lead;

        ssize_t got = fd >= 0 ? ::read(fd, tail, want) : 0;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            bool exists = false;
            std::string next;
            if (survey) {
                const std::uint32_t version = m_files.FileListVersion();
                if (!nextMissing || version != missingAt) {
                    next = m_files.DataFilePath(current + 1, &exists);
                    nextMissing = !exists;
                    missingAt = version;
                }
            }
            if (exists) {
                // The writer finished this file before it listed the next one; read to its
                // end once more so that no packet written meanwhile is missed.
                if (!endSeenOnce && fd >= 0) {
                    endSeenOnce = true;
                    continue;
                }
                endSeenOnce = false;
                nextMissing = false;
                const int nextFd = openFile(next, current + 1);
                ++current;
                m_currentReadFile = current;
                fileOffset = 0;
                parser.Reset();
                if (nextFd < 0) {
                    TRACE("CDataReader::ThreadProc - skipping data file %d\n", current);
                    if (fd >= 0)
                        ::close(fd);
                    fd = -1;
                    continue;
                }
                if (fd >= 0)
                    ::close(fd);
                fd = nextFd;
                continue;
            }
            // Packets that come close together are taken in one read after a short nap that
            // costs the writer nothing, rather than a wake-up each.
            if (!napped) {
                napped = true;
                int reading = READING;
                if (m_state.compare_exchange_strong(reading, NAPPING))
                    std::this_thread::sleep_for(NAP);
                continue;
            }
            // The state goes to sleep before one more look, so that a write that woke it
            // just before is not lost; nor a rotation that listed the next file meanwhile.
            m_state = ASLEEP;
            got = fd >= 0 ? ::read(fd, tail, want) : 0;
            if (got <= 0) {
                if (survey && m_files.FileListVersion() != missingAt)
                    m_state = READING;
                continue;
            }
            m_state = READING;
        }
        endSeenOnce = false;
        if (napped) {
            napped = false;
            int napping = NAPPING;
            m_state.compare_exchange_strong(napping, READING);
        }

        ++reads;
        fileOffset += static_cast<std::uint64_t>(got);
        parser.AttachData(tail, static_cast<unsigned>(kBufferRoom + lead), static_cast<unsigned>(got));
        // After a stop the packets left are only passed over, so that the reader ends at once.
        std::uint64_t offset = 0;
        const SDSHeader* packet = nullptr;
        while (m_running.load(std::memory_order_relaxed) && parser.GetNextFramedPacket(&packet, &offset) == 1)
            if (CSDS::CheckPayload(packet))
                HandlePacket(reinterpret_cast<const BYTE*>(packet), offset, current);
    }
done:
    if (fd >= 0)
        ::close(fd);
}

void CDataReader::HandlePacket(const BYTE* packet, std::uint64_t offset, int fileIndex)
{
    SDSIndexEntry entry;
    BuildHeaderIndexEntry(packet, offset, &entry);
    entry.fileIndex = fileIndex;
    int index;
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        index = m_headerIndex.Add(entry);
    }
    if (index >= 0)
        m_packetCounts.Count(entry.tag);
    m_handler.OnPacketRead(index, entry, packet + sizeof(SDSHeader));
}

void CDataReader::BuildHeaderIndexEntry(const BYTE* packet, std::uint64_t offset, SDSIndexEntry* entry)
{
    SDSHeader h;
    std::memcpy(&h, packet, sizeof(h));
    const BYTE* payload = packet + sizeof(SDSHeader);
    const std::uint32_t raw = h.timeStamp;
    const bool versionZero = m_surveyVersion.load() == 0;

    std::uint32_t s = raw;
    if (m_stampOffset.load() >= 0)
        s = raw + static_cast<std::uint32_t>(m_stampOffset.load());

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
        } else if (s < m_clock.lastStamp) {
            const std::uint32_t off = interval + m_clock.lastStamp - raw;
            m_stampOffset = off;
            s = raw + off;
        }
        m_clock.lastSyncRefTime = r;
        m_clock.lastStamp = s;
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
