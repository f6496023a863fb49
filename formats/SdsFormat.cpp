/*
 * Reads the program's own data files as a packet stream whose offsets are the file's offsets. A
 * source starts with an open descriptor, may lose it to Rest at any time and opens the path again
 * at the next read. The shared lock lets reads overlap, while opening and closing take it alone.
 */
#include "formats/SdsFormat.h"

#include "formats/PacketProbe.h"
#include "recording/DataFileHead.h"
#include "recording/ReadHandles.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include <unistd.h>

namespace {

class CSdsPacketSource : public IPacketSource {
public:
    CSdsPacketSource(const IInputFormat& format, std::string path, int fd)
        : m_format(format), m_path(std::move(path)), m_fd(fd)
    {
    }
    ~CSdsPacketSource() override { Rest(); }

    ssize_t ReadAt(std::uint64_t offset, void* buffer, std::size_t size) override
    {
        for (;;) {
            {
                std::shared_lock<std::shared_mutex> reading(m_lock);
                if (m_fd >= 0) {
                    ssize_t got;
                    do
                        got = ::pread(m_fd, buffer, size, static_cast<off_t>(offset));
                    while (got < 0 && errno == EINTR);
                    return got;
                }
            }
            // A shared lock cannot be turned into an exclusive one, so another thread may have
            // opened the file in between, hence the second look at m_fd. The loop then goes round,
            // because Rest may close the descriptor again before the shared lock is back.
            std::unique_lock<std::shared_mutex> taking(m_lock);
            if (m_fd < 0)
                m_fd = CReadHandles::OpenForReading(m_path);
            if (m_fd < 0) {
                // Callers are promised an errno with -1, so a failure that left none is given one.
                errno = errno ? errno : ENOENT;
                return -1;
            }
        }
    }
    void Rest() override
    {
        std::unique_lock<std::shared_mutex> resting(m_lock);
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool Holds() const override
    {
        std::shared_lock<std::shared_mutex> looking(m_lock);
        return m_fd >= 0;
    }
    const IInputFormat& Format() const override { return m_format; }

private:
    const IInputFormat& m_format;
    const std::string m_path;
    mutable std::shared_mutex m_lock;
    int m_fd;
};

} // namespace

bool CSdsFormat::Identifies(const std::string& path) const
{
    const std::unique_ptr<IPacketSource> source = Open(path, nullptr);
    return source && ProbePackets(*source, datafilehead::PROBE_BYTES, [](const SDSHeader*, std::uint64_t) { return true; });
}

std::unique_ptr<IPacketSource> CSdsFormat::Open(const std::string& path, std::string* why) const
{
    const int fd = CReadHandles::OpenForReading(path);
    if (fd < 0) {
        if (why)
            *why = "not a regular file that can be read";
        return nullptr;
    }
    return std::make_unique<CSdsPacketSource>(*this, path, fd);
}
