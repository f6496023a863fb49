#include "recording/ReadHandles.h"

#include "formats/InputFormat.h"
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

namespace {

// A packet stream read as a FILE: what a handle is read through, whatever the file's format.
struct StreamCookie {
    int stream;
    off64_t at = 0;
};

ssize_t ReadCookie(void* cookie, char* buffer, std::size_t size)
{
    auto* c = static_cast<StreamCookie*>(cookie);
    const ssize_t got = inputformat::ReadStream(c->stream, static_cast<std::uint64_t>(c->at), buffer, size);
    if (got > 0)
        c->at += got;
    return got;
}

int SeekCookie(void* cookie, off64_t* offset, int whence)
{
    auto* c = static_cast<StreamCookie*>(cookie);
    const off64_t to = whence == SEEK_SET ? *offset : whence == SEEK_CUR ? c->at + *offset : -1;
    if (to < 0) {
        errno = EINVAL;
        return -1;
    }
    *offset = c->at = to;
    return 0;
}

int CloseCookie(void* cookie)
{
    auto* c = static_cast<StreamCookie*>(cookie);
    inputformat::CloseStream(c->stream);
    delete c;
    return 0;
}

// The file's packet stream as a FILE. Buffered: a cookie FILE without a buffer reads a packet
// a byte at a time, a system call a byte.
FILE* OpenStreamFile(const std::string& path)
{
    const int stream = inputformat::OpenStream(path);
    if (stream < 0)
        return nullptr;
    auto* cookie = new StreamCookie{stream};
    FILE* fp = ::fopencookie(cookie, "r", cookie_io_functions_t{ReadCookie, nullptr, SeekCookie, CloseCookie});
    if (!fp) {
        CloseCookie(cookie);
        return nullptr;
    }
    std::setvbuf(fp, nullptr, _IOFBF, std::size_t(64) << 10);
    return fp;
}

} // namespace

FILE* CReadHandles::Handle(int fileIndex)
{
    if (fileIndex < 0 || fileIndex >= static_cast<int>(m_files.size()))
        return nullptr;
    ReadFile& file = m_files[static_cast<std::size_t>(fileIndex)];
    // A handle holds no descriptor of its own: the streams keep within their budget, so no
    // handle is closed for another.
    if (!file.fp) {
        if (file.path.empty())
            return nullptr;
        file.fp = OpenStreamFile(file.path);
        if (!file.fp)
            return nullptr;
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
    // The handle's place is moved only here, under the lock. What the buffer holds is let go
    // first: every read sees the file as it is now.
    std::clearerr(fp);
    if (std::fflush(fp) != 0)
        return false;
    if (::fseeko(fp, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(buffer, 1, size, fp) == size;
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
