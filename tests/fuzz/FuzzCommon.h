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

#include <signal.h>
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
// static that holds its path; a run that ends without it (libFuzzer leaves by _Exit when
// interrupted, by abort on a finding) leaves its folder, which the next run removes.
inline const std::filesystem::path& ScratchDir()
{
    static const std::string kPrefix = "ondrell-fuzz-";
    struct Folder {
        std::filesystem::path dir;
        Folder()
        {
            std::error_code ec;
            std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                             ? "/dev/shm"
                                             : std::filesystem::temp_directory_path();
            RemoveStale(base);
            dir = base / (kPrefix + std::to_string(::getpid()));
            std::filesystem::create_directories(dir, ec);
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
        // The folders of runs whose process no longer exists.
        static void RemoveStale(const std::filesystem::path& base)
        {
            std::error_code ec;
            for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (name.rfind(kPrefix, 0) != 0 || name.size() == kPrefix.size() || name.size() > kPrefix.size() + 9 ||
                    name.find_first_not_of("0123456789", kPrefix.size()) != std::string::npos)
                    continue;
                const long pid = std::stol(name.substr(kPrefix.size()));
                std::error_code ignored;
                if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH &&
                    it->is_directory(ignored) && !it->is_symlink(ignored))
                    std::filesystem::remove_all(it->path(), ignored);
            }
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
