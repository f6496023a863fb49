/*
 * Put copies each framed tile into chunks in memory while the bytes held stay within the cap, and
 * writes the rest to a scratch file opened at first need. The Segment it fills tells which: memory
 * is set, or scratchAt is 0 or more. The lock covers the reserving of room, while copies and
 * writes run side by side.
 */
#include "mosaic/CogTileStore.h"

#include "mosaic/ScratchFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

namespace cog {

// The messages are built here since Put hands out a pointer into one, which must outlive the call.
// m_folder is declared ahead of them, so it is ready.
CTileStore::CTileStore(std::size_t cap, std::string folder)
    : m_cap(cap), m_folder(folder.empty() ? scratch::TempFolder() : std::move(folder)),
      m_noRoom("no scratch space in " + m_folder + " for the picture's tiles"),
      m_unread("the picture's tiles could not be read back from the scratch space in " + m_folder)
{
}

CTileStore::~CTileStore()
{
    if (m_scratch >= 0)
        close(m_scratch);
}

const char* CTileStore::Put(const std::uint8_t* data, std::uint32_t bytes, Segment* out)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_held + bytes <= m_cap) {
        // A tile is never split: with 100 bytes left and a tile of 300, a new chunk starts and the
        // 100 stay unused.
        if (m_chunks.empty() || m_chunkUsed + bytes > m_chunkSize) {
            const std::size_t size = std::max<std::size_t>(kChunk, bytes);
            std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[size]);
            if (!chunk) {
                errno = ENOMEM;
                return "no memory for the picture's tiles";
            }
            try {
                m_chunks.push_back(std::move(chunk));
            } catch (const std::bad_alloc&) {
                errno = ENOMEM;
                return "no memory for the picture's tiles";
            }
            m_chunkSize = size;
            m_chunkUsed = 0;
        }
        std::uint8_t* at = m_chunks.back().get() + m_chunkUsed;
        m_chunkUsed += bytes;
        m_held += bytes;
        // The range is this caller's own now, and chunks do not move when m_chunks grows.
        lock.unlock();
        std::memcpy(at, data, bytes);
        out->memory = at;
        out->bytes = bytes;
        return nullptr;
    }
    if (m_scratch < 0) {
        m_scratch = scratch::Open(m_folder);
        if (m_scratch < 0)
            return m_noRoom.c_str();
    }
    const std::int64_t at = m_scratchEnd;
    m_scratchEnd += bytes;
    const int fd = m_scratch;
    lock.unlock();
    for (std::uint32_t done = 0; done < bytes;) {
        const ssize_t n = pwrite(fd, data + done, bytes - done, at + done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return m_noRoom.c_str();
        }
        done += static_cast<std::uint32_t>(n);
    }
    out->scratchAt = at;
    out->bytes = bytes;
    return nullptr;
}

std::string CTileStore::Unread() const
{
    return m_unread + ": " + std::strerror(errno ? errno : EIO) + ".";
}

} // namespace cog
