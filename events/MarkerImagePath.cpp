#include "events/MarkerImagePath.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string MarkerImagePath(const std::string& folder, const std::string& fileName)
{
    if (folder.empty() || fileName.empty() || fileName == "No File Defined")
        return {};
    if (fileName.find_first_of("/\\:") != std::string::npos || fileName.find("..") != std::string::npos ||
        fileName.find('\0') != std::string::npos)
        return {};

    std::error_code ec;
    const fs::path base = fs::weakly_canonical(fs::path(folder), ec);
    if (ec)
        return {};
    const fs::path joined = base / fileName;
    // A link named like an image may still point elsewhere.
    const fs::path resolved = fs::weakly_canonical(joined, ec);
    if (ec || resolved.parent_path() != base)
        return {};
    return joined.string();
}
