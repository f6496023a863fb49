#pragma once
// The recorder's reader: it reads the data files in order behind the writer, gives every
// packet an entry in the header index, counts packets by tag and hands each one on. It also
// serves single packets to every other reader through its own read handles.
//
// One thread does it all: each read is checked, indexed and handed on while its bytes are still
// in that processor's cache, with no other thread to wait for or to wake, so that indexing a
// survey costs little more processor time than reading it, also on a loaded machine. Its parts:
// where it is in the files (CFileCursor), when it reads, sleeps or naps (CReaderWake), the
// clock that times the entries (CIndexClock), the handles for single packet reads
// (CReadHandles), and a look at a file's head before it comes to it (datafilehead).
#include "data/HeaderIndexList.h"
#include "platform/FreshMemory.h"
#include "platform/Wnd.h"
#include "recording/DataFileHead.h"
#include "recording/FileCursor.h"
#include "recording/IndexClock.h"
#include "recording/ReadHandles.h"
#include "recording/ReaderWake.h"
#include "recording/RecorderInterfaces.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

class CSDS;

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
    static constexpr int MAX_OPEN_READ_HANDLES = CReadHandles::MAX_OPEN;
    // How far into a file OpensAsDataFile looks for a packet.
    static constexpr std::size_t DATA_FILE_PROBE_BYTES = datafilehead::PROBE_BYTES;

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
    bool IsCaughtUp() const { return m_wake.IsAsleep(); }
    // Naps taken since the reader was made: what the nap rule decided, for tests.
    std::uint64_t GetNapCount() const { return m_wake.NapCount(); }
    int GetCurrentReadFile() const { return m_currentReadFile.load(); }
    const SDSPacketCounts& GetPacketCounts() const { return m_packetCounts; }

    // IWriteFollower
    void OnPacketWritten() override { m_wake.Wake(false); }
    std::int64_t GetStampOffset() const override { return m_clock.StampOffset(); }

    // Packet reads; any thread.
    bool GetSDSHeader(int index, void* header);
    bool GetSDSData(int index, void* buffer, int size, std::size_t capacity);
    bool ReadSDSHeaderAt(int index, void* header);
    // Bytes of data file i from an offset, through the read handles; false on a short read.
    bool ReadBytes(int fileIndex, std::int64_t offset, void* buffer, std::size_t size)
    {
        return m_handles.Read(fileIndex, offset, buffer, size);
    }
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
    void BuildHeaderIndexEntry(const BYTE* packet, std::uint64_t offset, SDSIndexEntry* entry)
    {
        *entry = m_clock.Entry(packet, offset);
    }

    static int OpenDataFileForReading(const std::string& path) { return CReadHandles::OpenForReading(path); }
    static bool OpensAsDataFile(const std::string& path) { return datafilehead::OpensAsDataFile(path); }

private:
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

    void ThreadProc();
    bool SetUpRing();
    Slot RingSlot(unsigned reads, std::uint64_t fileOffset) const;
    void FillSlot(CSDS& parser, const Slot& slot, ssize_t got, int fileIndex);
    // The packets the parser holds whole, handed on.
    void TakePackets(CSDS& parser, int fileIndex);
    // Packets a file's format gives whole but for their samples, handed on; the stream bytes
    // they cover (as CFileCursor::ReadPackets).
    ssize_t TakeGivenPackets(CFileCursor& cursor);
    // A finished file's last packets: those the parser keeps for bytes still to come.
    void EndFile(CSDS& parser, int fileIndex);
    void HandlePacket(const BYTE* packet, std::uint64_t offset, int fileIndex);

    IDataFileList& m_files;
    IPacketHandler& m_handler;

    // Until a source is set, a start finds no file to read.
    ReaderSource m_source = ReaderSource::StreamFile(std::string(), 0, platform::Fill::Bulk);

    CHeaderIndexList m_headerIndex;
    SDSPacketCounts m_packetCounts;
    CIndexClock m_clock;
    // The last data file looked at for the start of a session (reader thread).
    int m_sessionFile = 0;

    std::atomic<bool> m_running{false};
    CReaderWake m_wake{m_running};
    CThread m_thread;
    std::atomic<int> m_currentReadFile{0};

    // The read buffers, kept from start to start.
    platform::MappedRegion m_readBuffers;
    // Packets given without their samples (reader thread).
    std::vector<inputformat::IndexedPacket> m_given;
    std::vector<BYTE> m_wholePacket;

    CReadHandles m_handles;
    std::recursive_mutex m_csHeaderIndex;
};
