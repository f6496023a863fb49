// Runs a fake network sonar on this machine so that the program can be shown without
// hardware: SDS packets (a SYNC every second, navigation fixes between) sent to 127.0.0.1 at
// the data port, and a sentence server answering the "$PKVL" commands.
//
//   ondrell-fake-sonar [--generation 1|2] [--data-port 1409] [--server-port 9999] [--no-server]
//
// Point "ethernet_sonar.ini" of the program's working folder at it ("SERVER IP ADDRESS" may
// stay 0.0.0.0: the address is learnt from the data stream). The sentence server also plays
// a topside unit ("$KVLC" commands): for "Topside", point "topside_sonar.ini" at 127.0.0.1
// and the same ports, with --generation 1. Ctrl-C stops it.
#include "FakeNetworkSonar.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop.store(true);
}

} // namespace

int main(int argc, char** argv)
{
    int generation = 2, dataPort = 1409, serverPort = 9999;
    bool server = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--generation" && hasValue)
            generation = std::atoi(argv[++i]);
        else if (a == "--data-port" && hasValue)
            dataPort = std::atoi(argv[++i]);
        else if (a == "--server-port" && hasValue)
            serverPort = std::atoi(argv[++i]);
        else if (a == "--no-server")
            server = false;
        else {
            std::fprintf(stderr,
                         "usage: %s [--generation 1|2] [--data-port N] [--server-port N] [--no-server]\n", argv[0]);
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    fakes::CFakeSentenceServer sentences(generation);
    if (server && !sentences.Start(serverPort)) {
        std::fprintf(stderr, "cannot listen on TCP port %d\n", serverPort);
        return 1;
    }
    fakes::CFakeSdsStreamer stream;
    if (!stream.Open(dataPort)) {
        std::fprintf(stderr, "cannot open the UDP stream to port %d\n", dataPort);
        return 1;
    }
    stream.StartStreaming(1000, 100, [](std::uint32_t n) {
        return sdsbuild::Nav(n * 100, 50.0 + n * 1e-6, -4.0, 90.0f, 90.0f, 1.5f);
    });
    std::printf("fake sonar: generation %d, SDS to 127.0.0.1:%d%s\n", generation, dataPort,
                server ? (", sentences on 127.0.0.1:" + std::to_string(serverPort)).c_str() : "");
    while (!g_stop.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stream.StopStreaming();
    sentences.Stop();
    std::printf("fake sonar: %u packets sent, %d commands refused\n", stream.SentCount(), sentences.Rejected());
    return 0;
}
