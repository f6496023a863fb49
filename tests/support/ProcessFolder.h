#pragma once
// Folders a test process keeps for itself in a shared place, named after its process id. A
// process that ends without its clean-up (killed on purpose, or ended by _Exit) leaves its
// folder; the next process to make one there removes the folders of processes that are gone,
// and never the folder of one still running, such as another test program beside it, nor one
// of another PID namespace.
// Standard library and POSIX only: the fuzz programs build it without the test libraries.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace testsupport {

// This process's PID namespace, as the number /proc gives it ("0" when it cannot be read): a
// process id means a process only within its namespace, and another namespace's processes
// (another container sharing the folder) are not seen from this one.
inline std::string PidNamespace()
{
    char link[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", link, sizeof link - 1);
    const std::string text = n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos || close == open + 1)
        return "0";
    const std::string digits = text.substr(open + 1, close - open - 1);
    return digits.find_first_not_of("0123456789") == std::string::npos ? digits : "0";
}

// The start of the name of a folder of this process: prefix, the process id, "-ns" and its
// namespace.
inline std::string ProcessFolderStem(const std::string& prefix)
{
    return prefix + std::to_string(::getpid()) + "-ns" + PidNamespace();
}

// The process id a folder named prefix, the id, "-ns" and this process's namespace, and
// optionally "-" and more carries; 0 for a name of another form or of another namespace,
// whose process this one cannot tell from a gone one.
inline pid_t ProcessOfFolder(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return 0;
    const std::size_t end = name.find_first_not_of("0123456789", prefix.size());
    if (end == std::string::npos || end == prefix.size() || end - prefix.size() > 9)
        return 0;
    const std::string ns = "-ns" + PidNamespace();
    if (name.compare(end, ns.size(), ns) != 0 || (end + ns.size() < name.size() && name[end + ns.size()] != '-'))
        return 0;
    return static_cast<pid_t>(std::stol(name.substr(prefix.size(), end - prefix.size())));
}

// Removes the folders under base of processes of this namespace that no longer exist.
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

// A new folder base/<stem>-XXXXXX of this process's own, made after removing those of
// processes that are gone; empty when it cannot be made.
inline std::filesystem::path MakeProcessFolder(const std::filesystem::path& base, const std::string& prefix)
{
    RemoveFoldersOfGoneProcesses(base, prefix);
    std::string tmpl = (base / (ProcessFolderStem(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return {};
    return tmpl;
}

} // namespace testsupport
