#pragma once
// Shared by the fuzz entries: a check that aborts (so both libFuzzer and the replay runner
// report it), a scratch folder for readers that take a file, and the seeds of each entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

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

// A folder of this process's own, in memory where the system offers it so that the
// documents' flushes to disk cost nothing. It is removed at exit, by the destructor of the
// static that holds its path.
inline const std::filesystem::path& ScratchDir()
{
    struct Folder {
        std::filesystem::path dir;
        Folder()
        {
            std::error_code ec;
            std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                             ? "/dev/shm"
                                             : std::filesystem::temp_directory_path();
            dir = base / ("ondrell-fuzz-" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir, ec);
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    static const Folder folder;
    return folder.dir;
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
