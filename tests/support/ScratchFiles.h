#pragma once
// Where a process keeps its nameless files: scratch space taken and unlinked at once leaves no
// name to look for, but the system still says which folder each open file lies in.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unistd.h>

namespace testsupport {

// The folders of the files this process holds open that have no name any more.
inline std::set<std::filesystem::path> NamelessFileFolders()
{
    static const std::string kGone = " (deleted)";
    std::set<std::filesystem::path> folders;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), ec);
        const std::string s = target.string();
        if (!ec && s.size() > kGone.size() && s.front() == '/' && s.ends_with(kGone))
            folders.insert(std::filesystem::path(s.substr(0, s.size() - kGone.size())).parent_path());
    }
    return folders;
}

// TMPDIR as given while it lives; as it was after.
class TmpdirAs {
public:
    explicit TmpdirAs(const std::filesystem::path& folder)
    {
        if (const char* was = std::getenv("TMPDIR"))
            m_was = was;
        setenv("TMPDIR", folder.c_str(), 1);
    }
    ~TmpdirAs()
    {
        if (m_was)
            setenv("TMPDIR", m_was->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    TmpdirAs(const TmpdirAs&) = delete;
    TmpdirAs& operator=(const TmpdirAs&) = delete;

private:
    std::optional<std::string> m_was;
};

} // namespace testsupport
