/*
 * Serves small reads from one 256 KB buffer, refilled with pread when a request falls outside it;
 * a returned pointer holds until the next refill or Release.
 */
#include "formats/FileWindow.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {
constexpr std::uint64_t kPageBytes = 4096;
} // namespace

const std::uint8_t* CFileWindow::At(int fd, std::uint64_t fileSize, std::uint64_t offset, std::size_t size)
{
    if (offset >= m_at && offset - m_at + size <= m_held)
        return m_bytes.data() + (offset - m_at);
    // A request may start up to 4095 bytes into the window, so half the window is a limit that
    // still fits.
    if (offset >= fileSize || size > fileSize - offset || size > kBytes / 2)
        return nullptr;
    if (m_bytes.empty())
        m_bytes.resize(kBytes);
    // From the page the bytes begin in, so that the kernel copies whole pages.
    const std::uint64_t from = offset - offset % kPageBytes;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_bytes.size(), fileSize - from));
    m_at = from;
    m_held = 0;
    while (m_held < want) {
        const ssize_t n = ::pread(fd, m_bytes.data() + m_held, want - m_held, static_cast<off_t>(from + m_held));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        m_held += static_cast<std::size_t>(n);
    }
    // A read cut short still serves the request if its own bytes came in.
    if (offset - from + size > m_held)
        return nullptr;
    return m_bytes.data() + (offset - from);
}

void CFileWindow::Release()
{
    std::vector<std::uint8_t>().swap(m_bytes);
    m_at = 0;
    m_held = 0;
}
