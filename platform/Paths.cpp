/*
 * Finds the folders the program works with and tests names before they are joined to one. The
 * lookups take error codes, so a failed one gives an empty path.
 */
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QString>

#include <system_error>
#include <unistd.h>

namespace platform {

std::filesystem::path DataFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (dir.isEmpty())
        return {};
    std::filesystem::path p(dir.toStdString());
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    if (ec)
        return {};
    return p;
}

std::filesystem::path ProgramPath()
{
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path ProgramFolder()
{
    // An empty program path has an empty parent, so a failure carries through.
    return ProgramPath().parent_path();
}

std::filesystem::path WorkingDirectory()
{
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path() : p;
}

bool IsNameInFolder(const std::string& name)
{
    // A std::string can hold a NUL, at which a system call would end the name early.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Only the second character is tested for a colon: "C:name" is refused, "ab:c" passes.
bool IsBareFileName(const std::string& name)
{
    if (!IsNameInFolder(name) || name.find('\\') != std::string::npos)
        return false;
    // "C:name" is a drive-relative path on the system the files come from.
    if (name.size() >= 2 && name[1] == ':')
        return false;
    return true;
}

} // namespace platform
