/*
 * Creates and removes files without replacing an existing entry. The bytes go to a temporary in
 * the target's own folder, because a rename or hard link works only within one file system. They
 * are synced before the final name is claimed, in one step that fails if the name is taken.
 */
#include "platform/NewFile.h"

#include "platform/Format.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

int WriteNewFile(const std::string& path, const void* data, std::size_t size)
{
    static std::atomic<unsigned> s_count{0};
    const std::filesystem::path target(path);
    int fd = -1;
    std::string temp;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = (target.parent_path() /
                Format(".%s.%d-%u.tmp", target.filename().c_str(), static_cast<int>(::getpid()), s_count++))
                   .string();
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a taken temporary name is worth another try: the counter gives the next one, as in
        // ".a.txt.12-1.tmp" after ".a.txt.12-0.tmp" for process 12.
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int error = WriteAll(fd, data, size) ? 0 : errno;
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        // Kept before later calls can change errno. After a successful link, the unlink below
        // drops only the temporary name.
        error = errno;
        // A file system without the no-replace rename.
        if (error == EINVAL || error == ENOSYS)
            error = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
    }
    ::unlink(temp.c_str());
    return error;
}

std::string WhyNoNewFileIn(const std::string& folder)
{
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ? std::string() : std::strerror(errno);
}

bool RemoveIfSameEmptyFile(int fd, const std::string& path)
{
    // lstat does not follow links, so a symbolic link now under the name shows its own inode and
    // does not match.
    struct stat held {}, now {};
    const bool removed = ::fstat(fd, &held) == 0 && held.st_size == 0 && ::lstat(path.c_str(), &now) == 0 &&
                         now.st_dev == held.st_dev && now.st_ino == held.st_ino && ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

} // namespace platform
