#include "recording/FileAppender.h"

#include "data/ReferenceTime.h"
#include "data/SDSPayloads.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

CWriteLock::CWriteLock()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CWriteLock::~CWriteLock()
{
    pthread_mutex_destroy(&m_mutex);
}

void CWriteLock::lock()
{
    pthread_mutex_lock(&m_mutex);
}

void CWriteLock::unlock()
{
    pthread_mutex_unlock(&m_mutex);
}

CFileAppender::~CFileAppender()
{
    const int fd = m_fd.exchange(-1);
    if (fd >= 0) {
        GiveBackUnused(fd);
        ::close(fd);
    }
}

int CFileAppender::Open(const Held& held, int fd, const std::string& path, int fileIndex)
{
    const int before = Close(held);
    m_path = path;
    m_fileIndex = fileIndex;
    m_syncCount = 0;
    m_takenUpTo = 0;
    m_takesAhead = true;
    m_needLeadSync = true;
    m_haveLeadSync = false;
    // A new data file starts a new account of failures.
    m_failing = false;
    m_failedSize = 0;
    Publish();
    m_fd.store(fd);
    return before;
}

int CFileAppender::Close(const Held&)
{
    const int fd = m_fd.exchange(-1);
    m_offset = 0;
    m_fileIndex = -1;
    m_written.store(0);
    m_path.clear();
    m_needLeadSync = false;
    m_haveLeadSync = false;
    return fd;
}

int CFileAppender::Append(const Held&, const SDSHeader* header, const void* payload, AppendFailure* failure)
{
    const bool sync = header->tag == SDS_TAG_SYNC;
    // A fresh file still without a SYNC gets one ahead of this packet.
    if (m_needLeadSync && !sync) {
        if (!m_haveLeadSync)
            MakeLeadSync();
        if (!WritePacket(reinterpret_cast<const SDSHeader*>(m_leadSync), m_leadSync + SDS_HEADER_SIZE, failure))
            return 0;
        m_needLeadSync = false;
    }
    const int written = WritePacket(header, payload, failure);
    if (written && sync)
        m_needLeadSync = false;
    return written;
}

int CFileAppender::WritePacket(const SDSHeader* header, const void* payload, AppendFailure* failure)
{
    const int fd = m_fd.load();
    if (fd < 0)
        return 0;

    const std::size_t length = header->length;
    const std::size_t total = sizeof(SDSHeader) + length;
    if (m_takesAhead && m_offset + total > m_takenUpTo)
        TakeAhead(fd, m_offset + total);
    std::size_t written = 0;
    int error = 0;
    while (written < total) {
        iovec iov[2];
        int n = 0;
        if (written < sizeof(SDSHeader)) {
            iov[n].iov_base = const_cast<BYTE*>(reinterpret_cast<const BYTE*>(header) + written);
            iov[n].iov_len = sizeof(SDSHeader) - written;
            ++n;
        }
        const std::size_t payloadDone = written > sizeof(SDSHeader) ? written - sizeof(SDSHeader) : 0;
        if (length > payloadDone) {
            const BYTE* rest = static_cast<const BYTE*>(payload) + payloadDone;
            // A payload right behind its header (as the parsers hand packets out) goes as one
            // piece.
            if (n == 1 && static_cast<const BYTE*>(iov[0].iov_base) + iov[0].iov_len == rest) {
                iov[0].iov_len += length - payloadDone;
            } else {
                iov[n].iov_base = const_cast<BYTE*>(rest);
                iov[n].iov_len = length - payloadDone;
                ++n;
            }
        }
        // One piece goes by pwrite, which the kernel takes without copying an iovec in.
        const off_t at = static_cast<off_t>(m_offset + written);
        const ssize_t r = n == 1 ? ::pwrite(fd, iov[0].iov_base, iov[0].iov_len, at) : ::pwritev(fd, iov, n, at);
        if (r > 0) {
            written += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        error = r < 0 ? errno : ENOSPC;
        break;
    }

    if (written == total) {
        m_offset += total;
        Publish();
        if (m_failing && total >= m_failedSize) {
            m_failing = false;
            m_failedSize = 0;
        }
        return 1;
    }
    m_failedSize = std::max(m_failedSize, total);

    // Take the partial packet back out so that the file stays a run of whole packets (the
    // blocks taken ahead go with it).
    m_takenUpTo = m_offset;
    if (::ftruncate(fd, static_cast<off_t>(m_offset)) != 0) {
        TRACE("CFileAppender - cannot cut a partial packet at %llu (error %d)\n",
              static_cast<unsigned long long>(m_offset), errno);
        struct stat st {};
        if (::fstat(fd, &st) == 0)
            m_offset = static_cast<std::uint64_t>(st.st_size);
        Publish();
    }

    const bool inHeader = written < sizeof(SDSHeader);
    TRACE("Data write fail. Attempted to write %u bytes.  Actually wrote %u bytes. Error(%u)",
          static_cast<unsigned>(inHeader ? sizeof(SDSHeader) : length),
          static_cast<unsigned>(inHeader ? written : written - sizeof(SDSHeader)), static_cast<unsigned>(error));
    TRACE("CFileAppender - Data write fail in \"%s\": %s\n", m_path.c_str(), std::strerror(error));
    failure->startsEpisode = !m_failing;
    failure->error = error;
    failure->path = m_path;
    m_failing = true;
    return 0;
}

void CFileAppender::TakeAhead(int fd, std::uint64_t upTo)
{
    const std::uint64_t from = std::max(m_takenUpTo, m_offset);
    const std::uint64_t length = upTo - from + TAKEN_AHEAD;
    // Refused, the writes reserve their own blocks as they go (and a full disk shows in them):
    // asked again only a stretch further on, so that a refusal costs no call per packet.
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(length)) != 0 &&
        (errno == EOPNOTSUPP || errno == ENOSYS))
        m_takesAhead = false;
    m_takenUpTo = from + length;
}

void CFileAppender::GiveBackUnused(int fd)
{
    // Truncated to the size it has, a file gives back the blocks past its end; one that has
    // none is left untouched, its times too.
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_blksize <= 0)
        return;
    const auto block = static_cast<std::uint64_t>(st.st_blksize);
    const std::uint64_t used = (static_cast<std::uint64_t>(st.st_size) + block - 1) / block * block;
    if (static_cast<std::uint64_t>(st.st_blocks) * 512 > used && ::ftruncate(fd, st.st_size) != 0)
        TRACE("CFileAppender - the blocks past the end of a data file stay taken (error %d)\n", errno);
}

// A SYNC for the present moment, on the stream clock when a sonar has set it.
void CFileAppender::MakeLeadSync()
{
    std::uint64_t secondStart = 0;
    const auto reference = static_cast<DWORD>(CReferenceTime().GetTime(&secondStart));
    DWORD stamp = static_cast<DWORD>(secondStart);
    if (const DWORD now = GetStreamTime(); now != 0)
        stamp = now - static_cast<DWORD>(platform::GetTickCount64() - secondStart);
    SDSMakeSyncPacket(m_leadSync, stamp, reference);
    m_haveLeadSync = true;
}

void CFileAppender::Publish()
{
    const std::uint64_t file = m_fileIndex >= 0 && m_fileIndex < (1 << (63 - WRITTEN_BITS))
                                   ? static_cast<std::uint64_t>(m_fileIndex) + 1
                                   : 0;
    const std::uint64_t bytes = std::min<std::uint64_t>(m_offset, (std::uint64_t{1} << WRITTEN_BITS) - 1);
    m_written.store(file << WRITTEN_BITS | bytes, std::memory_order_release);
}

std::uint64_t CFileAppender::WrittenBytes(int fileIndex) const
{
    const std::uint64_t written = m_written.load(std::memory_order_acquire);
    const std::uint64_t file = written >> WRITTEN_BITS;
    if (file == 0 || fileIndex < 0 || file != static_cast<std::uint64_t>(fileIndex) + 1)
        return UINT64_MAX;
    return written & ((std::uint64_t{1} << WRITTEN_BITS) - 1);
}
