#pragma once
// Folders a test process keeps for itself in a shared place, named after its process id. A
// process that ends without its clean-up (killed on purpose, or ended by _Exit) leaves its
// folder; the next process to make one there removes the folders of processes that are gone,
// and never the folder of one still running, such as another test program beside it.
// Standard library and POSIX only: the fuzz programs build it without the test libraries.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// The process id a folder named prefix, the id and optionally "-" and more carries; 0 for a
// name of another form.
inline pid_t ProcessOfFolder(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    std::size_t end = name.find_first_not_of("0123456789", prefix.size());
    if (end == std::string::npos)
        end = name.size();
    else if (name[end] != '-')
        return 0;
    if (end == prefix.size() || end - prefix.size() > 9)
        return 0;
    return static_cast<pid_t>(std::stol(name.substr(prefix.size(), end - prefix.size())));
}

// Removes the folders under base of processes that no longer exist.
inline void RemoveFoldersOfGoneProcesses(const std::filesystem::path& base, const std::string& prefix)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t pid = ProcessOfFolder(it->path().filename().string(), prefix);
        std::error_code ignored;
        if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH && it->is_directory(ignored) &&
            !it->is_symlink(ignored))
            std::filesystem::remove_all(it->path(), ignored);
    }
}

// A new folder base/prefix<pid>-XXXXXX of this process's own, made after removing those of
// processes that are gone; empty when it cannot be made.
inline std::filesystem::path MakeProcessFolder(const std::filesystem::path& base, const std::string& prefix)
{
    RemoveFoldersOfGoneProcesses(base, prefix);
    std::string tmpl = (base / (prefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return {};
    return tmpl;
}

} // namespace testsupport
