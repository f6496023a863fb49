// Runs a fuzz entry without libFuzzer: on every file named on the command line (crash
// inputs found by the fuzzer), or else on the entry's seeds and a fixed series of random
// mutations of them. With --write-seeds DIR it writes the seeds as a fuzzing corpus.
#include "FuzzCommon.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

int Run(const std::vector<std::uint8_t>& b)
{
    return LLVMFuzzerTestOneInput(b.data(), b.size());
}

// A child makes a scratch folder under base and ends: by exit, as the entries do, or by _Exit,
// as libFuzzer does when interrupted or on a crash, leaving a file in it. The folder's path.
// The base is the check's own, so that no other run's start clears the folder meanwhile.
std::string ScratchDirOfAChildThat(const std::filesystem::path& base, bool exitsWhole)
{
    int fds[2];
    fuzz::Check(::pipe(fds) == 0, "pipe");
    const pid_t child = ::fork();
    fuzz::Check(child >= 0, "fork");
    if (child == 0) {
        ::close(fds[0]);
        static const fuzz::ScratchFolder folder(base);
        const std::string dir = folder.Dir().string();
        if (!exitsWhole)
            fuzz::WriteBytes(folder.Dir() / "left", reinterpret_cast<const std::uint8_t*>("x"), 1);
        const bool made = std::filesystem::is_directory(dir);
        if (!made || ::write(fds[1], dir.data(), dir.size()) != static_cast<ssize_t>(dir.size()))
            std::_Exit(1);
        ::close(fds[1]);
        if (exitsWhole)
            std::exit(0);
        std::_Exit(0);
    }
    ::close(fds[1]);
    std::string dir;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        dir.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    fuzz::Check(::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
                "the child made its scratch folder");
    return dir;
}

// A process that made its scratch folder leaves nothing of it behind when it exits; one that
// ended without its static destructors leaves it, and the next run to make one removes it.
void CheckScratchFoldersGo()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "ondrell-fuzz-check-XXXXXX").string();
    fuzz::Check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
    const std::filesystem::path base = tmpl;
    std::error_code ec;

    const std::string whole = ScratchDirOfAChildThat(base, true);
    fuzz::Check(!whole.empty() && !std::filesystem::exists(whole, ec), "the scratch folder is removed at exit");

    const std::string cut = ScratchDirOfAChildThat(base, false);
    fuzz::Check(!cut.empty() && std::filesystem::exists(std::filesystem::path(cut) / "left", ec),
                "a run ended by _Exit leaves its scratch folder");
    {
        const fuzz::ScratchFolder next(base);
        fuzz::Check(!std::filesystem::exists(cut, ec) && std::filesystem::is_directory(next.Dir(), ec),
                    "the next run removes the folder left behind");
    }
    std::filesystem::remove_all(base, ec);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        std::filesystem::create_directories(argv[2]);
        int i = 0;
        for (const auto& s : FuzzSeeds()) {
            std::ofstream f(std::filesystem::path(argv[2]) / ("seed" + std::to_string(i++)), std::ios::binary);
            f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
        }
        return 0;
    }
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream f(argv[i], std::ios::binary);
            std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            Run(b);
        }
        return 0;
    }
    CheckScratchFoldersGo();
    constexpr int kMutations = 5000;
    std::mt19937 rng(12345);
    const auto seeds = FuzzSeeds();
    for (const auto& s : seeds)
        Run(s);
    for (int round = 0; round < kMutations; ++round) {
        std::vector<std::uint8_t> b = seeds[rng() % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 8);
        for (int e = 0; e < edits && !b.empty(); ++e) {
            switch (rng() % 4) {
            case 0: b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            case 1: b[rng() % b.size()] = static_cast<std::uint8_t>(rng()); break;
            case 2: b.resize(rng() % (b.size() + 1)); break;
            default: {
                const auto& other = seeds[rng() % seeds.size()];
                std::size_t at = rng() % (b.size() + 1);
                b.insert(b.begin() + static_cast<long>(at), other.begin(), other.end());
            }
            }
        }
        Run(b);
    }
    std::printf("fuzz replay: %zu seeds and %d mutations passed\n", seeds.size(), kMutations);
    return 0;
}
