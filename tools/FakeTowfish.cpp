// Runs a fake towed towfish topside on this machine so that "Rovant Zell" can be shown without
// hardware: its SDS stream (status, SYNC, pressure, fathometer and INFO packets) to 127.0.0.1
// at the data port, and its command server that prints every command it takes or refuses.
//
//   ondrell-fake-towfish [--data-port 1409] [--command-port 23] [--period-ms 100] [--no-sync]
//
// The program sends its commands to port 23, a privileged port: run this with the right to
// bind it (or lower net.ipv4.ip_unprivileged_port_start). Point "ethernet_sonar.ini" of the
// program's working folder at the data port. Ctrl-C stops it.
#include "FakeZellTowfish.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::atomic<bool> g_stop{false};

void OnSignal(int)
{
    g_stop.store(true);
}

} // namespace

int main(int argc, char** argv)
{
    int dataPort = 1409, commandPort = 23, period = 100;
    bool sync = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--data-port" && hasValue)
            dataPort = std::atoi(argv[++i]);
        else if (a == "--command-port" && hasValue)
            commandPort = std::atoi(argv[++i]);
        else if (a == "--period-ms" && hasValue)
            period = std::max(10, std::atoi(argv[++i]));
        else if (a == "--no-sync")
            sync = false;
        else {
            std::fprintf(stderr, "usage: %s [--data-port N] [--command-port N] [--period-ms N] [--no-sync]\n", argv[0]);
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    fakes::CFakeTowfishCommands commands;
    if (!commands.Start(commandPort)) {
        std::fprintf(stderr, "cannot listen on TCP port %d\n", commandPort);
        return 1;
    }
    fakes::CFakeTowfishTopside topside("127.0.0.1", commands);  // SYNC while powered
    if (!topside.Open(dataPort)) {
        std::fprintf(stderr, "cannot open the UDP stream to port %d\n", dataPort);
        return 1;
    }
    topside.SetSync(sync);
    topside.Start(period);
    std::printf("fake towfish: SDS to 127.0.0.1:%d, commands on 127.0.0.1:%d\n", dataPort, commands.Port());
    std::size_t shown = 0, shownRefused = 0;
    while (!g_stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto received = commands.Commands();
        for (; shown < received.size(); ++shown)
            std::printf("command: %s\n", received[shown].c_str());
        const auto refused = commands.Refused();
        for (; shownRefused < refused.size(); ++shownRefused)
            std::printf("refused: %s\n", refused[shownRefused].c_str());
        std::fflush(stdout);
    }
    topside.Stop();
    commands.Stop();
    std::printf("fake towfish: %u packets sent\n", topside.Stream().SentCount());
    return 0;
}
