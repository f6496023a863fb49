// Cutting a clip out of an indexed recording against copying the same byte range with plain
// 1 MiB read and write calls, in the same iteration, both from a warm page cache. The clip is
// everything from the first SYNC to the last ping of a stream of ONDRELL_BENCH_CLIP_MIB MiB
// (default 1024). Goal: the clip cut at least 0.7 of the plain copy's speed. Both outputs are
// checked to hold the same bytes.
#include "data/HeaderIndexList.h"
#include "data/SDSDefs.h"
#include "recording/ClipWriter.h"
#include "recording/DataManager.h"
#include "support/SdsBuilder.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sdsbuild;
using Clock = std::chrono::steady_clock;

namespace {

// A folder of its own, removed at the end.
struct Scratch {
    fs::path path;
    Scratch()
    {
        std::string tmpl = (fs::temp_directory_path() / "ondrell-clipbench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()))
            path = tmpl;
    }
    ~Scratch()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    fs::path operator/(const char* name) const { return path / name; }
};

struct Recording {
    Scratch dir;
    fs::path source = dir / "recording.sds";
    std::size_t pings = 0;
    CDataManager dm;
    std::int64_t from = 0;   // the clip's byte range in the source
    std::int64_t to = 0;

    Recording()
    {
        const char* env = std::getenv("ONDRELL_BENCH_CLIP_MIB");
        const std::size_t target = static_cast<std::size_t>(env ? std::atof(env) : 1024.0) << 20;
        // 30 pings of 2 x 4000 u16 samples and a SYNC a second.
        std::vector<Snr2Channel> ch(2);
        ch[0].id = 1;
        ch[1].id = 2;
        ch[0].samples.assign(4000, 1234);
        ch[1].samples.assign(4000, 4321);
        Bytes ping = Snr2(1, 1500.f, ch, 0);
        FILE* f = std::fopen(source.c_str(), "wb");
        std::size_t bytes = 0;
        for (std::uint32_t sec = 0; f && bytes < target; ++sec) {
            const Bytes sync = Sync(sec * 1000, 1'700'000'000 + sec);
            bytes += std::fwrite(sync.data(), 1, sync.size(), f);
            for (std::uint32_t k = 0; k < 30; ++k) {
                const std::uint32_t stamp = sec * 1000 + k * 33 + 1;
                std::memcpy(ping.data() + 4, &stamp, 4);
                Restamp(ping, false);
                bytes += std::fwrite(ping.data(), 1, ping.size(), f);
                ++pings;
            }
        }
        if (f)
            std::fclose(f);
        dm.OpenStreamFile(source.string());
        for (int waited = 0; !(dm.GetSonarElementCount() >= static_cast<int>(pings) && dm.IsReaderCaughtUp()); ++waited) {
            if (waited % 1000 == 999)
                std::printf("indexing: %d of %zu pings, %d entries\n", dm.GetSonarElementCount(), pings,
                            dm.GetHeaderIndexCount());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        CClipWriter writer(dm);
        int first = -1, last = -1;
        SDSIndexEntry a{}, b{};
        if (writer.FindSpan(0.0, 1e12, &first, &last) && dm.CopyHeaderIndexEntry(first, &a) &&
            dm.CopyHeaderIndexEntry(last, &b)) {
            from = a.offset;
            to = b.offset + SDS_HEADER_SIZE + b.length;
        }
    }
};

// The baseline: the byte range with plain 1 MiB reads and writes.
bool PlainCopy(const fs::path& source, std::int64_t from, std::int64_t to, const fs::path& target,
               std::vector<char>& buf)
{
    const int in = ::open(source.c_str(), O_RDONLY);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = in >= 0 && out >= 0 && ::lseek(in, from, SEEK_SET) == from;
    for (std::int64_t left = to - from; ok && left > 0;) {
        const ssize_t n = ::read(in, buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, buf.size())));
        ok = n > 0 && ::write(out, buf.data(), static_cast<std::size_t>(n)) == n;
        left -= n;
    }
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

// A digest of a whole file, to check both sides wrote the same bytes.
std::uint64_t Digest(const fs::path& file, std::vector<char>& buf)
{
    std::uint64_t h = 1469598103934665603ull;
    const int fd = ::open(file.c_str(), O_RDONLY);
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0)
        for (ssize_t i = 0; i + 8 <= n; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, buf.data() + i, 8);
            h = (h ^ w) * 1099511628211ull;
        }
    if (fd >= 0)
        ::close(fd);
    return h;
}

void BM_ClipAgainstPlainCopy(benchmark::State& state)
{
    static Recording rec;
    if (rec.to <= rec.from) {
        state.SkipWithError("the recording could not be indexed");
        return;
    }
    std::vector<char> buf(CClipWriter::kCopyBufferBytes);
    const fs::path plainFile = rec.dir / "plain.SDS";
    const fs::path clipFile = rec.dir / "clip.SDS";
    std::vector<double> ratios;
    double clipSeconds = 0;
    const auto size = static_cast<std::uintmax_t>(rec.to - rec.from);
    // Each side's output is checked and removed before the other runs, so that neither pays
    // for writing back the other's pages; the order alternates.
    auto plainSide = [&](double* seconds, std::uint64_t* digest) {
        const auto t0 = Clock::now();
        const bool ok = PlainCopy(rec.source, rec.from, rec.to, plainFile, buf);
        *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const bool whole = ok && fs::file_size(plainFile) == size;
        *digest = Digest(plainFile, buf);
        fs::remove(plainFile);
        return whole;
    };
    auto clipSide = [&](double* seconds, std::uint64_t* digest) {
        const auto t0 = Clock::now();
        const bool ok = rec.dm.SaveClip(clipFile.string(), 0.0, 1e12);
        *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        const bool whole = ok && fs::file_size(clipFile) == size;
        *digest = Digest(clipFile, buf);
        fs::remove(clipFile);
        return whole;
    };
    int run = 0;
    for (auto _ : state) {
        double plain = 0, clip = 0;
        std::uint64_t plainDigest = 0, clipDigest = 1;
        bool ok;
        if (run++ % 2 == 0)
            ok = plainSide(&plain, &plainDigest) && clipSide(&clip, &clipDigest);
        else
            ok = clipSide(&clip, &clipDigest) && plainSide(&plain, &plainDigest);
        if (!ok || plainDigest != clipDigest) {
            state.SkipWithError("the clip and the plain copy differ");
            break;
        }
        ratios.push_back(plain / clip);
        clipSeconds += clip;
        state.SetIterationTime(clip);
    }
    if (ratios.empty())
        return;
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    state.SetBytesProcessed(static_cast<std::int64_t>(rec.to - rec.from) * static_cast<std::int64_t>(ratios.size()));
    state.counters["speed_vs_plain_median"] = sorted[sorted.size() / 2];
    std::printf("clip of %.1f MiB (%zu pings): speed / plain 1 MiB read+write copy (goal at least 0.7): "
                "min %.2f median %.2f max %.2f of %zu runs\n",
                static_cast<double>(rec.to - rec.from) / (1 << 20), rec.pings, sorted.front(), sorted[sorted.size() / 2],
                sorted.back(), sorted.size());
}

} // namespace

BENCHMARK(BM_ClipAgainstPlainCopy)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(9);
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
