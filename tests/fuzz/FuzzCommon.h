#pragma once
// Shared by the fuzz entries: a check that aborts (so both libFuzzer and the replay runner
// report it), a scratch folder for readers that take a file, and the seeds of each entry.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "support/ProcessFolder.h"

// Each entry's starting inputs: the replay runner mutates them, libFuzzer gets them as its
// corpus (--write-seeds).
std::vector<std::vector<std::uint8_t>> FuzzSeeds();

namespace fuzz {

inline void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// A folder of this process's own under base. It is removed when the object goes; a run that
// ends without that (libFuzzer leaves by _Exit when interrupted, by abort on a finding) leaves
// its folder, which the next one made under the same base removes.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::filesystem::path& base)
    {
        RemoveStale(base);
        m_dir = base / testsupport::ProcessFolderStem(Prefix());
        std::error_code ec;
        std::filesystem::create_directories(m_dir, ec);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    static std::string Prefix() { return "ondrell-fuzz-"; }
    static void RemoveStale(const std::filesystem::path& base)
    {
        testsupport::RemoveFoldersOfGoneProcesses(base, Prefix());
    }

    std::filesystem::path m_dir;
};

// The process's scratch folder, in memory where the system offers it so that the documents'
// flushes to disk cost nothing; removed at exit by the static's destructor.
inline const std::filesystem::path& ScratchDir()
{
    static const ScratchFolder folder([] {
        std::error_code ec;
        return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                              : std::filesystem::temp_directory_path();
    }());
    return folder.Dir();
}

inline void WriteBytes(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline std::string ReadBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::uint8_t> Seed(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace fuzz
