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

// A child makes its scratch folder and ends: by exit, as the entries do, or by _Exit, as
// libFuzzer does when interrupted or on a crash, leaving a file in it. The folder's path.
std::string ScratchDirOfAChildThat(bool exitsWhole)
{
    int fds[2];
    fuzz::Check(::pipe(fds) == 0, "pipe");
    const pid_t child = ::fork();
    fuzz::Check(child >= 0, "fork");
    if (child == 0) {
        ::close(fds[0]);
        const std::string dir = fuzz::ScratchDir().string();
        if (!exitsWhole)
            fuzz::WriteBytes(fuzz::ScratchDir() / "left", reinterpret_cast<const std::uint8_t*>("x"), 1);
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

// A process that made its scratch folder leaves nothing of it behind when it exits.
void CheckScratchDirGoesAtExit()
{
    const std::string dir = ScratchDirOfAChildThat(true);
    std::error_code ec;
    const bool left = std::filesystem::exists(dir, ec);
    if (left)
        std::filesystem::remove_all(dir, ec);
    fuzz::Check(!dir.empty() && !left, "the scratch folder is removed at exit");
}

// A run that ended without its static destructors (libFuzzer interrupted or finding a crash)
// leaves its folder; the next run to make one removes it.
void CheckScratchDirOfAnEndedRunGoesAtTheNextStart()
{
    const std::string dir = ScratchDirOfAChildThat(false);
    std::error_code ec;
    fuzz::Check(!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / "left", ec),
                "a run ended by _Exit leaves its scratch folder");
    const std::filesystem::path own = fuzz::ScratchDir();
    const bool left = std::filesystem::exists(dir, ec);
    if (left)
        std::filesystem::remove_all(dir, ec);
    fuzz::Check(!left && std::filesystem::is_directory(own, ec), "the next run removes the folder left behind");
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
    CheckScratchDirGoesAtExit();
    CheckScratchDirOfAnEndedRunGoesAtTheNextStart();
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
