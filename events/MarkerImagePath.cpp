/*
 * Builds the paths of marker pictures and the numbered names of snapshots. A refused name or a
 * file system error gives an empty path. NextSnapshotNumber runs each name in a folder through
 * ParseSnapshotNumber to find a number for the two naming functions.
 */
#include "events/MarkerImagePath.h"

#include "platform/Format.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <climits>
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
    // Comparing parents also refuses a link whose target lies in another folder, even in a
    // subfolder.
    if (ec || resolved.parent_path() != base)
        return {};
    return joined.string();
}

std::string SnapshotMarkerName(int number)
{
    return platform::Format("MARK%04d", number);
}

std::string SnapshotFileName(int number)
{
    return SnapshotMarkerName(number) + ".gif";
}

int ParseSnapshotNumber(const std::string& name)
{
    if (name.size() < 5 || strncasecmp(name.c_str(), "MARK", 4) != 0 ||
        !std::isdigit(static_cast<unsigned char>(name[4])))
        return -1;
    // Held at INT_MAX after each digit, so a long run of digits cannot overflow. "mark0012.gif"
    // gives 12.
    long long number = 0;
    for (std::size_t k = 4; k < name.size() && std::isdigit(static_cast<unsigned char>(name[k])); ++k)
        number = std::min<long long>(number * 10 + (name[k] - '0'), INT_MAX);
    return static_cast<int>(number);
}

int NextSnapshotNumber(const std::string& folder)
{
    int next = 0;
    if (folder.empty())
        return next;
    std::error_code ec;
    // With MARK0003.gif and MARK0007.gif the result is 8; gaps are not reused. An error ends the
    // loop with what was found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const int number = ParseSnapshotNumber(it->path().filename().string());
        if (number >= 0)
            next = std::max(next, number < INT_MAX ? number + 1 : INT_MAX);
    }
    return next;
}
