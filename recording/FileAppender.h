#pragma once
// The producers' path of the recorder: one write per packet into the data file being
// recorded, the SYNC count that times a rotation, the SYNC a fresh file must begin with, and
// the switch to a file made ahead. Every member but the published ones is used under the
// write lock alone, which the caller holds through a CFileAppender::Held.
//
// The file's blocks are taken a few megabytes ahead of the writes, past its end (its size
// stays that of the whole packets in it): a write into blocks already taken costs the
// filesystem less than one that must reserve its own page by page, and one call takes them
// for hundreds of packets. A file left gives back what it did not use (GiveBackUnused).
#include "data/SDSDefs.h"
#include "platform/Types.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <pthread.h>

// The producers' lock: held for one packet's write at a time, so a waiter spins briefly
// before it sleeps. Not re-entrant; nothing under it takes it again.
class CWriteLock {
public:
    CWriteLock();
    ~CWriteLock();
    CWriteLock(const CWriteLock&) = delete;
    CWriteLock& operator=(const CWriteLock&) = delete;
    void lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};

// What a write that failed leaves for the report: the first failure of a run of them
// (an episode) is told, later ones are not.
struct AppendFailure {
    bool startsEpisode = false;
    int error = 0;
    std::string path;
};

class CFileAppender {
public:
    // The write lock held: what the appender's other members ask for.
    class Held {
    public:
        explicit Held(CFileAppender& appender) : m_guard(appender.m_csWrite) {}

    private:
        std::lock_guard<CWriteLock> m_guard;
    };

    CFileAppender() = default;
    ~CFileAppender();
    CFileAppender(const CFileAppender&) = delete;
    CFileAppender& operator=(const CFileAppender&) = delete;

    // Any thread.
    bool IsOpen() const { return m_fd.load() >= 0; }
    // How much of data file i holds whole packets; UINT64_MAX when it is not the one written.
    std::uint64_t WrittenBytes(int fileIndex) const;

    // Starts recording into fd, file fileIndex of the survey. Until a SYNC lands in the file,
    // one made for the moment goes in ahead of any other packet. Answers the descriptor of the
    // file it recorded into before (-1 for none), which the caller closes, once, after it let
    // the write lock go: no other producer waits for a close, which on a network share or a
    // busy disk flushes.
    [[nodiscard]] int Open(const Held&, int fd, const std::string& path, int fileIndex);
    // Stops recording; answers the descriptor as Open does.
    [[nodiscard]] int Close(const Held&);
    // A SYNC written with automatic naming on: the count since the file began, this one in.
    unsigned CountSync(const Held&) { return ++m_syncCount; }
    void ResetSyncCount(const Held&) { m_syncCount = 0; }
    // 1 when the packet was written whole; else 0, the packet cut back out and *failure set.
    int Append(const Held&, const SDSHeader* header, const void* payload, AppendFailure* failure);
    // Blocks taken ahead at a time.
    static constexpr std::uint64_t TAKEN_AHEAD = 4u << 20;
    // A data file no longer written gives back the blocks taken past its end; its size and
    // bytes stay as they are. Any thread; never under the write lock (it may wait for the disk).
    static void GiveBackUnused(int fd);

private:
    int WritePacket(const SDSHeader* header, const void* payload, AppendFailure* failure);
    void Publish();
    void MakeLeadSync();
    void TakeAhead(int fd, std::uint64_t upTo);

    CWriteLock m_csWrite;
    std::atomic<int> m_fd{-1};
    std::uint64_t m_offset = 0;
    // Blocks are taken up to here; past it a write first takes the next ones (never again
    // after the filesystem refused them for this file as not supported).
    std::uint64_t m_takenUpTo = 0;
    bool m_takesAhead = false;
    int m_fileIndex = -1;
    std::string m_path;
    unsigned m_syncCount = 0;
    // Packets before a file's first SYNC are never read back: until one lands in it, this
    // SYNC goes in ahead of any other packet.
    BYTE m_leadSync[SDS_HEADER_SIZE + SDS_SYNC_LENGTH] = {};
    bool m_needLeadSync = false;
    bool m_haveLeadSync = false;   // m_leadSync holds it; else one is made when due
    // A run of failed writes ends once packets as large as the largest that failed fit again:
    // small ones that still fit say nothing about a full disk.
    bool m_failing = false;
    std::size_t m_failedSize = 0;
    // The file being written (its index + 1 above WRITTEN_BITS, 0 for none) and its whole
    // packets' bytes, published for the reader before it is told.
    static constexpr int WRITTEN_BITS = 40;
    std::atomic<std::uint64_t> m_written{0};
};
