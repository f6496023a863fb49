// Output figures, each against the plain operation in the same iteration:
//  - XTF export of a recorded survey in MB of survey data per second, against copying the
//    survey's data file with plain 256 KiB read and write calls (goal: at least 0.5 of it);
//  - data output: packets per second through CDataOutput::Send, against a plain sendto loop
//    of the same packets in the same datagrams (goal: at least 0.8).
// Run with the default 5 repetitions and read min/median/max of "ratio" from the rows.
#include "recording/DataManager.h"
#include "recording/DataOutput.h"
#include "recording/Survey.h"
#include "recording/SurveyToXtf.h"
#include "recording/XtfReader.h"
#include "support/SdsBuilder.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sdsbuild;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSeconds = 60;   // of recording: 1800 pings of 2 x 4000 samples

// Builds the stream that is recorded and later replayed: for each second one Sync, 30 pings and 10
// Navs, then a closing Sync. 60 seconds make 60 x 41 + 1 = 2461 packets.
std::vector<Bytes> Traffic(int seconds)
{
    std::vector<Bytes> out;
    std::vector<Snr2Channel> ch(2);
    ch[0].id = 1;
    ch[1].id = 2;
    ch[0].samples.assign(4000, 0);
    ch[1].samples.assign(4000, 0);
    for (int i = 0; i < 4000; ++i) {
        // The mask keeps the ramp within 16 bits: i = 1771 gives 65527, and i = 1772 gives 65564,
        // which wraps to 28. The other channel's factor of 91 gives it different data.
        ch[0].samples[static_cast<std::size_t>(i)] = (i * 37) & 0xFFFF;
        ch[1].samples[static_cast<std::size_t>(i)] = (i * 91) & 0xFFFF;
    }
    for (int s = 0; s < seconds; ++s) {
        const auto sec = static_cast<std::uint32_t>(s);
        out.push_back(Sync(sec * 1000, 1'700'000'000 + sec));
        for (int k = 0; k < 30; ++k) {
            // Times must keep rising across packet types. The last ping of a second (k = 29) falls
            // at 29 x 33 + 1 = 958 ms and the last Nav (k = 27) at 897 ms, both before the next
            // Sync at 1000.
            const std::uint32_t t = sec * 1000 + static_cast<std::uint32_t>(k) * 33 + 1;
            // The first argument runs on across seconds without a gap, 0 to 1799: second 2 with k
            // = 5 gives 65.
            out.push_back(Snr2(sec * 30 + static_cast<std::uint32_t>(k), 1500.f, ch, t));
            if (k % 3 == 0)
                out.push_back(Nav(t + 5, 59.0, 10.0, 90.f, 90.f, 2.f));
        }
    }
    out.push_back(Sync(static_cast<std::uint32_t>(seconds) * 1000, 1'700'000'000 + static_cast<std::uint32_t>(seconds)));
    return out;
}

// One recorded survey shared by the benchmarks.
struct Survey {
    fs::path dir;
    CDataManager dm;
    std::vector<Bytes> packets;
    fs::path dataFile;
    std::size_t bytes = 0;

    Survey()
    {
        // mkdtemp writes the chosen name over the X's in place, so it needs a mutable string of
        // its own.
        std::string tmpl = (fs::temp_directory_path() / "ondrell-outbench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
        CSurvey s;
        s.SetName("B");
        s.SetFolder(dir.string());
        dm.NewSurvey(s);
        packets = Traffic(kSeconds);
        for (const auto& p : packets)
            dm.AddSDSPacket(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16);
        // Packets handed over are not at once readable, so poll until all 1800 pings are counted
        // and the reader has caught up. The file name and size below are taken after that, and the
        // size is what each copy is checked against.
        while (dm.GetSonarElementCount() < kSeconds * 30 || !dm.IsReaderCaughtUp())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dataFile = fs::path(dm.GetSurveyFolder()) / dm.GetFileName(0);
        bytes = fs::file_size(dataFile);
    }
    ~Survey()
    {
        // The manager is closed before its folder is deleted. The error_code overload reports a
        // failed delete without throwing out of the destructor.
        dm.Close();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Survey& Shared()
{
    // Built on the first call, which both benchmarks make ahead of their timed loop, so recording
    // is in no figure. Later repetitions reuse the same survey.
    static Survey survey;
    return survey;
}

// Returns false when a file can't be opened, a write comes up short or the output's close fails. A
// read error ends the loop just as end of file does, so the caller must also compare *copied with
// the source's size.
bool PlainCopy(const fs::path& from, const fs::path& to, std::size_t* copied)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buffer(256 * 1024);
    bool ok = in >= 0 && out >= 0;
    *copied = 0;
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        ok = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
        *copied += static_cast<std::size_t>(n);
    }
    if (in >= 0)
        ::close(in);
    // close comes first in the expression so that the descriptor is released even when the copy
    // has already failed.
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    return ok;
}

void BM_XtfExportVsCopy(benchmark::State& state)
{
    Survey& s = Shared();
    const fs::path out = s.dir / "XTF";
    fs::create_directories(out);
    CDataManagerXTFSource source(&s.dm);
    double copySeconds = 0, xtfSeconds = 0;
    for (auto _ : state) {
        std::size_t copied = 0;
        auto t0 = Clock::now();
        const bool copyOk = PlainCopy(s.dataFile, out / "copy.sds", &copied);
        copySeconds += std::chrono::duration<double>(Clock::now() - t0).count();

        t0 = Clock::now();
        CSurveyToXTF conversion(source, CImageAdjustmentSettings(), XTFConversionOptions());
        const XTFConversionResult r = conversion.Convert(out.string(), {{0, s.dm.GetFileName(0)}});
        xtfSeconds += std::chrono::duration<double>(Clock::now() - t0).count();

        // Pausing affects the library's own clock, which otherwise covers copy and export
        // together. The two sums behind the counters were already taken above.
        state.PauseTiming();
        // Both did the whole work: every byte copied, every ping in the XTF file.
        const xtfread::File f = xtfread::Parse([&] {
            // A file that can't be opened yields an empty string, leaving the check below to judge
            // the result.
            std::FILE* fp = std::fopen((out / CSurveyToXTF::OutputName(s.dm.GetFileName(0), 0)).c_str(), "rb");
            std::string data;
            char buf[1 << 16];
            std::size_t n;
            while (fp && (n = std::fread(buf, 1, sizeof buf, fp)) > 0)
                data.append(buf, n);
            if (fp)
                std::fclose(fp);
            return data;
        }());
        if (!copyOk || copied != s.bytes || !r.AllWritten() || !f.ok ||
            f.pings.size() != static_cast<std::size_t>(kSeconds * 30)) {
            state.SkipWithError("an output is incomplete");
            break;
        }
        state.ResumeTiming();
    }
    const double mb = static_cast<double>(s.bytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["copy_MB/s"] = mb / copySeconds;
    state.counters["xtf_MB/s"] = mb / xtfSeconds;
    // The megabytes cancel out, leaving copySeconds / xtfSeconds: 0.2 s of copying against 0.4 s
    // of export gives 0.5, just at the goal.
    state.counters["ratio"] = (mb / xtfSeconds) / (mb / copySeconds);
}

// A bound receiver on 127.0.0.1 (datagrams it cannot hold are dropped by the kernel, as for
// any UDP listener that falls behind).
struct Receiver {
    int fd;
    sockaddr_in addr{};
    Receiver()
    {
        // The address starts zeroed, so bind is asked for port 0 and the kernel picks a free one.
        // getsockname then writes the real port back into addr, where the benchmark reads it.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    }
    ~Receiver() { ::close(fd); }
};

void BM_DataOutputVsSendto(benchmark::State& state)
{
    Survey& s = Shared();
    Receiver receiver;
    CDataOutputSettings settings;
    settings.Enable = true;
    settings.DestIPAddr = "127.0.0.1";
    // sin_port is in network byte order, hence the conversion.
    settings.DestPort = ntohs(receiver.addr.sin_port);
    settings.IncludeSonarData = settings.IncludeNavData = true;
    CDataOutput output;
    output.Connect(&settings);
    const int plain = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // 65507 bytes is the largest UDP payload over IPv4. A packet of 70,000 bytes would go out as
    // 65,499 and 4,501.
    constexpr std::size_t kChunk = 65507 - 8;   // the datagram size the link uses

    double plainSeconds = 0, outputSeconds = 0;
    std::size_t packets = 0;
    for (auto _ : state) {
        std::size_t plainSent = 0, outputSent = 0;
        auto t0 = Clock::now();
        for (const auto& p : s.packets) {
            bool ok = true;
            for (std::size_t off = 0; off < p.size(); off += kChunk) {
                const std::size_t n = std::min(kChunk, p.size() - off);
                // Once one datagram fails, the rest of that packet is not sent and the packet
                // isn't counted.
                ok = ok && ::sendto(plain, p.data() + off, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&receiver.addr),
                                    sizeof receiver.addr) == static_cast<ssize_t>(n);
            }
            plainSent += ok ? 1 : 0;
        }
        plainSeconds += std::chrono::duration<double>(Clock::now() - t0).count();

        t0 = Clock::now();
        for (const auto& p : s.packets)
            outputSent += output.Send(reinterpret_cast<const SDSHeader*>(p.data()), p.data() + 16) ? 1 : 0;
        outputSeconds += std::chrono::duration<double>(Clock::now() - t0).count();

        // This checks that the sends were accepted, not that they arrived: a datagram dropped at
        // the full receiver still counts as sent.
        if (plainSent != s.packets.size() || outputSent != s.packets.size()) {
            state.SkipWithError("a send failed");
            break;
        }
        packets += s.packets.size();
    }
    ::close(plain);
    state.counters["sendto_packets/s"] = static_cast<double>(packets) / plainSeconds;
    state.counters["output_packets/s"] = static_cast<double>(packets) / outputSeconds;
    // Both loops send the same packets, so the rate ratio is the inverse ratio of times: 0.8 s
    // plain against 1.0 s through Send gives 0.8.
    state.counters["ratio"] = plainSeconds / outputSeconds;
}

} // namespace

// The fixed iteration count stops the library from choosing its own; five repetitions of three
// make 15 exports.
BENCHMARK(BM_XtfExportVsCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(5);
BENCHMARK(BM_DataOutputVsSendto)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20)->Repetitions(5);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
