#include "recording/DataReader.h"

#include "data/SDS.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <optional>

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

void CDataReader::SetSource(const ReaderSource& source)
{
    m_source = source;
    m_clock.SetVersion(source.surveyVersion);
    m_wake.Rouse();
    bool listed = false;
    const std::string first = source.IsSurvey() ? m_files.DataFilePath(0, &listed) : source.streamPath;
    if (const std::optional<double> time = datafilehead::FirstSyncTime(first, source.surveyVersion)) {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        m_headerIndex.ExpectFirstSyncTime(*time);
    }
}

void CDataReader::Start()
{
    if (m_running.load()) {
        m_wake.Wake(true);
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
    m_wake.Wake(true);
    if (m_thread.Joinable())
        WaitForThreadEnd(m_thread);
}

void CDataReader::Clear()
{
    m_handles.Clear();
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        m_headerIndex.RemoveAll();
    }
    m_wake.Pause();
    m_running = false;
    m_clock.Reset();
    m_sessionFile = 0;
    m_packetCounts.Reset();
    m_currentReadFile = 0;
}

// ---------------------------------------------------------------------------------------------
// The reader's thread
// ---------------------------------------------------------------------------------------------

void CDataReader::ThreadProc()
{
    if (!QCoreApplication::instance())
        return;
    m_currentReadFile = 0;
    // Opened first: a format that walks its files on threads of their own starts them while
    // the memory below is made ready.
    CFileCursor cursor(m_files, m_source, m_handles);
    if (!cursor.OpenFirst() || !SetUpRing())
        return;
    // Memory taken at a survey's first packet would hold it and those behind it up by
    // milliseconds (a fresh mapping waits behind others being faulted in). Every list the
    // reader fills takes the source's kind of fill here.
    {
        std::lock_guard<std::recursive_mutex> guard(m_csHeaderIndex);
        m_headerIndex.Ready(m_source.fill);
    }
    m_handler.OnReaderStart(m_source.fill);

    // Files are read straight into the ring's slots and packets handled where they lie.
    CSDS parser;
    parser.StartFile();
    unsigned reads = 0;
    m_wake.BeginCounting(platform::GetTickCount64());
    while (m_running.load() && m_wake.WaitForWrites()) {
        const std::uint64_t told = m_wake.Told();
        if (!cursor.Drained(told) && cursor.GivesPackets()) {
            const ssize_t got = TakeGivenPackets(cursor);
            if (got > 0) {
                cursor.Took(got, static_cast<std::size_t>(got), told);
                continue;
            }
            if (got == 0 || errno != EINTR)
                cursor.ReachedEnd(told);
        } else if (!cursor.Drained(told)) {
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
        switch (cursor.LookForNext()) {
        case CFileCursor::READ_AGAIN:
            continue;
        case CFileCursor::NEXT_LISTED:
            // The writer finished this file before it listed the next.
            EndFile(parser, cursor.File());
            cursor.MoveToNext();
            m_currentReadFile = cursor.File();
            parser.StartFile();
            continue;
        case CFileCursor::AT_END:
            break;
        }
        if (cursor.Finished())
            EndFile(parser, cursor.File());
        m_wake.AtEndOfData(told, platform::GetTickCount64(), [&cursor] { return cursor.ListChanged(); });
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

void CDataReader::FillSlot(CSDS& parser, const Slot& slot, ssize_t got, int fileIndex)
{
    parser.AttachData(slot.tail, static_cast<unsigned>(slot.room), static_cast<unsigned>(got));
    TakePackets(parser, fileIndex);
}

void CDataReader::TakePackets(CSDS& parser, int fileIndex)
{
    // After a stop the packets left are only passed over, so that the reader ends at once.
    std::uint64_t offset = 0;
    const SDSHeader* packet = nullptr;
    while (m_running.load(std::memory_order_relaxed) && parser.GetNextFramedPacket(&packet, &offset) == 1)
        if (CSDS::CheckPayload(packet))
            HandlePacket(reinterpret_cast<const BYTE*>(packet), offset, fileIndex);
}

ssize_t CDataReader::TakeGivenPackets(CFileCursor& cursor)
{
    // The ring's first read's room holds them: no byte is framed.
    const ssize_t got = cursor.ReadPackets(m_readBuffers.base, kReadBytes, &m_given);
    for (const inputformat::IndexedPacket& given : m_given) {
        if (!m_running.load(std::memory_order_relaxed))
            break;
        // As the parser frames them: a packet it could not hold is none.
        if (given.bytes < SDS_HEADER_SIZE)
            continue;
        const BYTE* packet = m_readBuffers.base + given.at;
        SDSHeader h;
        std::memcpy(&h, packet, sizeof h);
        const std::uint64_t whole = SDS_HEADER_SIZE + static_cast<std::uint64_t>(h.length);
        if (!IsSDSHeaderValid(&h) || whole > CSDS::BUFFER_SIZE)
            continue;
        if (given.bytes < whole) {
            // Its samples left out: laid out at its whole length for those that read it.
            if (m_wholePacket.size() < whole)
                m_wholePacket.resize(static_cast<std::size_t>(whole));
            std::memcpy(m_wholePacket.data(), packet, given.bytes);
            packet = m_wholePacket.data();
        }
        if (CSDS::CheckPayload(reinterpret_cast<const SDSHeader*>(packet)))
            HandlePacket(packet, given.offset, cursor.File());
    }
    return got;
}

void CDataReader::EndFile(CSDS& parser, int fileIndex)
{
    // No byte comes after these: a SYNC that ends the file is no longer left for the next.
    parser.EndOfStream();
    TakePackets(parser, fileIndex);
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
        startsSession = startsSession || !m_clock.Follows(packet, m_handler.GetFixAgeLimit() / 1000.0);
        if (startsSession)
            m_clock.BeginSession();
    }
    SDSIndexEntry entry = m_clock.Entry(packet, offset);
    entry.fileIndex = fileIndex;
    // The joined time keeps the order; where a session begins is told apart.
    startsSession = m_clock.TakeJoined() || startsSession;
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

// ---------------------------------------------------------------------------------------------
// Packet reads
// ---------------------------------------------------------------------------------------------

bool CDataReader::ReadSDSHeaderAt(int index, void* header)
{
    SDSIndexEntry entry;
    if (!CopyHeaderIndexEntry(index, &entry))
        return false;
    return m_handles.Read(entry.fileIndex, entry.offset, header, sizeof(SDSHeader));
}

bool CDataReader::GetSDSHeader(int index, void* header)
{
    if (!header)
        return false;
    std::memset(header, 0, sizeof(SDSHeader));
    return ReadSDSHeaderAt(index, header);
}

bool CDataReader::GetSDSData(int index, void* buffer, int size, std::size_t capacity)
{
    if (!buffer)
        return false;
    SDSIndexEntry entry;
    if (!CopyHeaderIndexEntry(index, &entry))
        return false;
    SDSHeader header;
    if (!m_handles.Read(entry.fileIndex, entry.offset, &header, sizeof(header)))
        return false;
    if (size < 0 || static_cast<std::size_t>(size) > capacity) {
        TRACE("Check header #%i for max_size\r\n", index);
        return false;
    }
    return m_handles.Read(entry.fileIndex, entry.offset + static_cast<std::int64_t>(sizeof(SDSHeader)), buffer,
                          static_cast<std::size_t>(size));
}

FILE* CDataReader::GetReadFile(int i)
{
    m_wake.Pause();
    return m_handles.HandOut(i);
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
