// Runs the fuzz entry without libFuzzer: on every file named on the command line (crash
// inputs found by the fuzzer), or else on seed streams built here and a fixed series of
// random mutations of them. With --write-seeds DIR it writes the seeds as a fuzzing corpus.
#include "support/SdsBuilder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<sdsbuild::Bytes> Seeds()
{
    using namespace sdsbuild;
    std::vector<Bytes> seeds;
    Snr2Channel a, b;
    a.id = 1; a.format = 5; a.flags = 2; a.samples = std::vector<long long>(200, 30000);
    b.id = 2; b.format = 3; b.samples = std::vector<long long>(51, 2000);
    SnrFields s;
    s.format = 6; s.samples = std::vector<long long>(64, -100);
    Bytes zell = Writer().u8(2).u8(0).u16(1).u16(1).zeros(34).u16(2).u16(1).zeros(34).zeros(88).take();
    Bytes qolt = Writer().u8(1).zeros(12).u16(32).zeros(20).zeros(70).take();
    const std::vector<Bytes> packets = {
        Sync(1000, 1700000000), Snr2(1, 1500, {a, b}, 1001), Snr(s, 1002), Nav(1003, 59, 10, 1, 2, 3),
        Nmea(1004, "$GPZDA,120000.00,01,01,2024,00,00*00"), Fat(1005, 2, 5, 6), Mag(1006, 1, 2, 3),
        Pt(1007, 1, 0.1f, 12), Ornt(1008, 1, 2, 3), Cot1(1009, 55), Packet(0x5A454C4C, zell, 1010),
        Packet(0x514F4C54, qolt, 1011), Sync(2000, 1700000001),
    };
    for (const auto& p : packets)
        seeds.push_back(p);
    Bytes stream{0x41, 1, 2, 3};
    for (const auto& p : packets)
        stream.insert(stream.end(), p.begin(), p.end());
    seeds.push_back(stream);
    stream[0] = 0x02;
    seeds.push_back(stream);
    return seeds;
}

int Run(const sdsbuild::Bytes& b)
{
    return LLVMFuzzerTestOneInput(b.data(), b.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") {
        std::filesystem::create_directories(argv[2]);
        int i = 0;
        for (const auto& s : Seeds()) {
            std::ofstream f(std::filesystem::path(argv[2]) / ("seed" + std::to_string(i++)), std::ios::binary);
            f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size()));
        }
        return 0;
    }
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::ifstream f(argv[i], std::ios::binary);
            sdsbuild::Bytes b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            Run(b);
        }
        return 0;
    }
    constexpr int kMutations = 5000;
    std::mt19937 rng(12345);
    const auto seeds = Seeds();
    for (const auto& s : seeds)
        Run(s);
    for (int round = 0; round < kMutations; ++round) {
        sdsbuild::Bytes b = seeds[rng() % seeds.size()];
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
