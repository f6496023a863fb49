#pragma once
// The recorder's reader: it reads the data files in order behind the writer, gives every
// packet an entry in the header index, counts packets by tag and hands each one on. It also
// serves single packets to every other reader through its own read handles.
//
// One thread does it all: each read is checked, indexed and handed on while its bytes are still
// in that processor's cache, with no other thread to wait for or to wake, so that indexing a
// survey costs little more processor time than reading it, also on a loaded machine. Once it
// has read everything written it sleeps, and the next write wakes it at once; while writes
// come faster than it wakes, it naps briefly instead and takes them in one go, so that the
// producers do not pay a wake-up, nor share their file with a read, per packet.
#include "data/HeaderIndexList.h"
#include "platform/FreshMemory.h"
#include "platform/Wnd.h"
#include "recording/RecorderInterfaces.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

class CSDS;

// What a reader reads from its next start: a survey's data files (through the file list) or
// one stream file, with the survey version that selects the clock, and whether its packets
// come live (a recording) or are there to be read in bulk, which is how the memory of its
// index and element lists is filled.
struct ReaderSource {
    enum class Kind { Survey, StreamFile };

    static ReaderSource Survey(int surveyVersion, platform::Fill fill)
    {
        return {Kind::Survey, std::string(), surveyVersion, fill};
    }
    static ReaderSource StreamFile(const std::string& path, int surveyVersion, platform::Fill fill)
    {
        return {Kind::StreamFile, path, surveyVersion, fill};
    }
    bool IsSurvey() const { return kind == Kind::Survey; }

    Kind kind;
    std::string streamPath;   // a stream file's
    int surveyVersion;
    platform::Fill fill;
};

// Packets read back, by tag.
struct SDSPacketCounts {
    std::atomic<std::uint32_t> total{0};
    std::atomic<std::uint32_t> sync{0};
    std::atomic<std::uint32_t> nav{0};
    std::atomic<std::uint32_t> sonar{0};   // SNR and SNR2
    std::atomic<std::uint32_t> fat{0};
    std::atomic<std::uint32_t> nmea{0};
    std::atomic<std::uint32_t> mag{0};
    std::atomic<std::uint32_t> zell{0};
    std::atomic<std::uint32_t> other{0};

    SDSPacketCounts() { Reset(); }
    void Reset();
    void Count(std::uint32_t tag);
};

class CDataReader : public IWriteFollower {
public:
    // Read handles kept open at once; older ones are closed and opened again on demand, so
    // a survey of any number of data files stays within the process's file limit.
    static constexpr int MAX_OPEN_READ_HANDLES = 64;
    // How far into a file OpensAsDataFile looks for a packet header.
    static constexpr std::size_t DATA_FILE_PROBE_BYTES = 1u << 20;

    CDataReader(IDataFileList& files, IPacketHandler& handler);
    ~CDataReader();
    CDataReader(const CDataReader&) = delete;
    CDataReader& operator=(const CDataReader&) = delete;

    // What the next start reads. The first SYNC's time (GetFirstSyncTime, the origin of every
    // elapsed time shown) is read here from the first data file, so that windows filled before
    // the reader came to it show their times from it.
    void SetSource(const ReaderSource& source);
    // Starts the thread, or wakes it when it runs.
    void Start();
    // Stops the thread and waits for it.
    void Stop();
    // After Stop: closes the read handles, empties the index and resets the clock, the
    // counts and the flags.
    void Clear();

    // Everything written is read and the reader sleeps until the next write.
    bool IsCaughtUp() const { return m_state.load() == ASLEEP; }
    // Naps taken since the reader was made: what the nap rule decided, for tests.
    std::uint64_t GetNapCount() const { return m_naps.load(); }
    int GetCurrentReadFile() const { return m_currentReadFile.load(); }
    const SDSPacketCounts& GetPacketCounts() const { return m_packetCounts; }

    // IWriteFollower
    void OnPacketWritten() override { Wake(false); }
    std::int64_t GetStampOffset() const override { return m_stampOffset.load(); }

    // Packet reads; any thread.
    bool GetSDSHeader(int index, void* header);
    bool GetSDSData(int index, void* buffer, int size, std::size_t capacity);
    bool ReadSDSHeaderAt(int index, void* header);
    // Bytes of data file i from an offset, through the read handles; false on a short read.
    bool ReadBytes(int fileIndex, std::int64_t offset, void* buffer, std::size_t size);
    // The read handle of data file i; pauses the reader until the next write or start.
    FILE* GetReadFile(int i);

    // Header index.
    const SDSIndexEntry* GetHeaderIndexEntry(int i);
    bool CopyHeaderIndexEntry(int i, SDSIndexEntry* out);
    int GetHeaderIndexCount();
    double GetFirstSyncTime();
    double GetLastSyncTime();
    double GetSyncDuration();
    double GetFirstRefTime();

    // The entry of a packet (header and payload in one buffer) at a file offset, on the
    // header-index clock, which it advances. Reader thread.
    void BuildHeaderIndexEntry(const BYTE* packet, std::uint64_t offset, SDSIndexEntry* entry);

    // Opens a data file for reading: only a regular file, checked on the opened descriptor,
    // and without blocking so that a FIFO cannot hang the caller. -1 on failure.
    static int OpenDataFileForReading(const std::string& path);
    // Whether the file is a regular file in whose first DATA_FILE_PROBE_BYTES bytes the
    // stream parser finds a packet; anything else would play nothing.
    static bool OpensAsDataFile(const std::string& path);

private:
    struct ClockState {
        std::uint32_t baseRefTime = 0;
        std::uint32_t baseStamp = 0;
        std::uint32_t interval = 0;
        bool rebase = true;
        std::uint32_t lastSyncRefTime = 0;
        std::uint32_t lastStamp = 0;   // the last SYNC's
        // The last packet's stamp and reference time, and the highest stamp since the last
        // SYNC (its own included): packets stamped on the computer's estimate of the sender's
        // clock may lie a little ahead of the SYNC after them.
        bool anyPacket = false;
        std::uint32_t lastPacketStamp = 0;
        double lastPacketRefTime = 0;
        std::uint32_t highStamp = 0;
        // The next SYNC begins a session: it is joined on after everything read before it.
        bool sessionStart = false;
        bool joined = false;   // the last entry built joined a clock that stepped back
    };
    struct ReadFile {
        std::string path;
        FILE* fp = nullptr;
        std::uint64_t lastUse = 0;
        bool handedOut = false;   // given out by GetReadFile: never closed before Clear
    };

    // The reader reads into two buffers by turns, so that the part of a packet the parser still
    // holds can be carried from the last read to the front of the next.
    static constexpr unsigned READ_BUFFERS = 2;

    // One read's place in the ring: the bytes land at tail, behind room for what the parser
    // still holds.
    struct Slot {
        BYTE* tail;
        std::size_t room;
        std::size_t want;
    };
    class FileCursor;

    void ThreadProc();
    // The phases of the thread: the ring's buffers, the wait while caught up, the end of the
    // data, and the packets of one read.
    bool SetUpRing();
    Slot RingSlot(unsigned reads, std::uint64_t fileOffset) const;
    // False when stopped.
    bool WaitForWrites();
    // At the end of what was written by the wake-up count told: sleeps, naps, or reads on.
    void AtEndOfData(const FileCursor& cursor, std::uint64_t told);
    // Whether the writes up to the count told, at an end of the data at the tick now, come
    // faster than the reader wakes; remembers the end.
    bool WritesBurst(std::uint64_t told, std::uint64_t now);
    void Nap();
    void FillSlot(CSDS& parser, const Slot& slot, ssize_t got, int fileIndex);
    void HandlePacket(const BYTE* packet, std::uint64_t offset, int fileIndex);
    // Whether a data file's first packet carries on from the last packet read (reader thread).
    bool FollowsLastPacket(const BYTE* packet, double limitSeconds) const;
    // The header's stamp on the stream clock: with the offset of the last join in force.
    std::uint32_t StreamStamp(std::uint32_t raw) const;
    // A write wakes a sleeping reader; a start or a stop also ends a nap.
    void Wake(bool endNap);
    // Under m_csReadHandles.
    FILE* ReadHandle(int fileIndex);
    bool RegisterReadFile(int fileIndex, const std::string& path);

    IDataFileList& m_files;
    IPacketHandler& m_handler;

    // Until a source is set, a start finds no file to read.
    ReaderSource m_source = ReaderSource::StreamFile(std::string(), 0, platform::Fill::Bulk);

    CHeaderIndexList m_headerIndex;
    SDSPacketCounts m_packetCounts;
    ClockState m_clock;
    // Offset added to the stamps of a newer survey after its clock stepped back; -1 while
    // none is in force.
    std::atomic<std::int64_t> m_stampOffset{-1};
    // The last data file looked at for the start of a session (reader thread).
    int m_sessionFile = 0;

    std::atomic<bool> m_running{false};
    // ASLEEP is set by the reader at the end of the data and cleared by a write, a start or a
    // stop, which wake it through m_wakeUp. The wait is bounded all the same, so that the
    // running flag is looked at now and then whatever happens to a wake-up. NAPPING is a sleep
    // of NAP that writes leave alone; a start or a stop ends it.
    enum : int { READING, ASLEEP, NAPPING };
    static constexpr std::chrono::milliseconds WAIT_BOUND{100};
    static constexpr std::chrono::microseconds NAP{1000};
    // More writes than this between two ends of the data, or within about a NAP (on the
    // millisecond tick, which tests drive), mean they come faster than the reader wakes: it
    // naps at the end instead of sleeping. Counted over the time as well, since a reader that
    // wakes quickly sees only a few writes at each end however fast they come, as when
    // producers take turns at the write lock.
    static constexpr std::uint64_t NAP_AFTER_WRITES = 4;
    std::atomic<int> m_state{ASLEEP};
    std::atomic<std::uint64_t> m_naps{0};
    // Wake-ups asked for (writes, starts, stops): a read that reached the end of the file
    // after the count was taken holds every packet written before it.
    std::atomic<std::uint64_t> m_told{0};
    // The count at the last ends of the data that found new writes, newest first, and when
    // (reader thread). Each one saw a write more than the one before, so these are enough to
    // count past NAP_AFTER_WRITES writes within a NAP.
    struct DataEnd {
        std::uint64_t told = 0;
        std::uint64_t tick = 0;
    };
    std::array<DataEnd, NAP_AFTER_WRITES + 1> m_lastEnds{};
    std::mutex m_wakeLock;
    std::condition_variable m_wakeUp;
    CThread m_thread;
    std::atomic<int> m_currentReadFile{0};

    // The read buffers, kept from start to start.
    platform::MappedRegion m_readBuffers;

    std::vector<ReadFile> m_fp;   // read handles, one per data file
    int m_openReadHandles = 0;
    std::uint64_t m_readHandleUses = 0;

    std::recursive_mutex m_csReadHandles;
    std::recursive_mutex m_csHeaderIndex;
};
