/*
 * Picks scratch folders and opens files in them that live only as long as their descriptors.
 */
#include "mosaic/ScratchFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace scratch {

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR set but empty counts as unset.
    return tmp && *tmp ? tmp : "/tmp";
}

std::string FolderOf(const std::string& path)
{
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // For /data/a.tif this is /data; a.tif has an empty parent, hence the dot.
    return folder.empty() ? std::string(".") : folder.string();
}

int Open(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A file system without nameless files says so in one of these; the rest are the folder's.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    const std::string pattern = (std::filesystem::path(folder) / ".ondrell-scratch-XXXXXX").string();
    // mkostemp writes the chosen name over the X's, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int named = mkostemp(name.data(), O_CLOEXEC);
    // The open descriptor keeps the file usable after its name is gone.
    if (named >= 0)
        ::unlink(name.data());
    return named;
}

} // namespace scratch
