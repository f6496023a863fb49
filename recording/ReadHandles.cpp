#include "recording/ReadHandles.h"

#include "platform/Trace.h"
#include "platform/Types.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int CReadHandles::OpenForReading(const std::string& path)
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

FILE* CReadHandles::Handle(int fileIndex)
{
    if (fileIndex < 0 || fileIndex >= static_cast<int>(m_files.size()))
        return nullptr;
    ReadFile& file = m_files[static_cast<std::size_t>(fileIndex)];
    if (!file.fp) {
        if (file.path.empty())
            return nullptr;
        if (m_open >= MAX_OPEN) {
            ReadFile* oldest = nullptr;
            for (ReadFile& f : m_files)
                if (f.fp && !f.handedOut && (!oldest || f.lastUse < oldest->lastUse))
                    oldest = &f;
            if (oldest) {
                std::fclose(oldest->fp);
                oldest->fp = nullptr;
                --m_open;
            }
        }
        const int fd = OpenForReading(file.path);
        if (fd < 0)
            return nullptr;
        file.fp = ::fdopen(fd, "rb");
        if (!file.fp) {
            ::close(fd);
            return nullptr;
        }
        ++m_open;
    }
    file.lastUse = ++m_uses;
    return file.fp;
}

bool CReadHandles::Register(int fileIndex, const std::string& path)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (fileIndex >= static_cast<int>(m_files.size()))
        m_files.resize(static_cast<std::size_t>(fileIndex) + 1);
    ReadFile& file = m_files[static_cast<std::size_t>(fileIndex)];
    if (file.fp) {
        std::fclose(file.fp);
        file.fp = nullptr;
        --m_open;
    }
    file.path = path;
    return Handle(fileIndex) != nullptr;
}

bool CReadHandles::Read(int fileIndex, std::int64_t offset, void* buffer, std::size_t size)
{
    if (!buffer || offset < 0)
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FILE* fp = Handle(fileIndex);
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

FILE* CReadHandles::HandOut(int fileIndex)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FILE* fp = Handle(fileIndex);
    if (fp)
        m_files[static_cast<std::size_t>(fileIndex)].handedOut = true;
    return fp;
}

void CReadHandles::Clear()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (ReadFile& f : m_files)
        if (f.fp)
            std::fclose(f.fp);
    m_files.clear();
    m_open = 0;
}
