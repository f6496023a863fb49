// Runs a fake TEV topside control unit on this machine: the register model on the command
// port, an announcement every second to the announcement port, and sonar messages (two
// sides of samples, temperature, altimeter and attitude) as fragments to the data port
// while the run is enabled, the cable powered and the sonar link up.
//
//   ondrell-fake-tev [--old-firmware] [--command-port 10001] [--announce-port 10000]
//                    [--data-port 10009] [--rate 10] [--demo]
//
// With --demo it also plays the program's part once against itself: finds the unit by its
// announcement, powers the cable up, starts the sonar link, reads both EEPROMs, sends a
// deferred batch, enables the run, receives a few messages, and powers down; it prints each step and exits
// non-zero when one fails. Ctrl-C stops it.
#include "FakeTevUnit.h"
#include "data/SDSCallback.h"
#include "sonar/Announce.h"
#include "sonar/TEVSonarReceiver.h"
#include "sonar/Topside.h"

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

std::vector<std::uint32_t> Message(std::uint32_t n)
{
    namespace w = fakes::tevwords;
    auto words = w::Samples(2000, 2000);
    words.push_back(w::Word(0x05, 0x0320));
    const std::string alt = "$AAALT,DATA,1.0," + std::to_string(10 + n % 5) + ".0*00\r\n";
    const auto aux = w::Aux(alt);
    words.insert(words.end(), aux.begin(), aux.end());
    return words;
}

class CountingSink : public CSDSCallback {
public:
    int AddSDSPacket(const SDSHeader* h, const void*) override
    {
        if (h->tag == SDS_TAG_SNR2)
            ++pings;
        ++packets;
        return 1;
    }
    void OnSDSSynced() override {}
    void OnSDSSyncLost() override {}
    std::atomic<int> pings{0}, packets{0};
};

bool Step(const char* what, bool ok)
{
    std::printf("%-40s %s\n", what, ok ? "ok" : "FAILED");
    return ok;
}

int Demo(int commandPort, int announcePort, int dataPort, const std::atomic<int>& sent)
{
    CAnnounce announce;
    announce.SetListenPort(announcePort);
    if (!Step("listen for announcements", announce.Listen()))
        return 1;
    for (int i = 0; i < 300 && !announce.HasNewBox(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string address, name;
    announce.StopListening();
    if (!Step("unit announced", announce.GetAddressText(0, address) && announce.GetName(0, name)))
        return 1;
    std::printf("  unit %s at %s\n", name.c_str(), address.c_str());
    CTopside topside;
    topside.SetCommandPort(commandPort);
    if (!Step("connect", topside.Connect(address.c_str())))
        return 1;
    std::printf("  %s firmware\n", topside.IsOldFirmware() ? "old" : "new");
    if (!Step("power on", topside.PowerOn()))
        return 1;
    if (!Step("sonar link", topside.SonarConnect()))
        return 1;
    unsigned char image[64];
    if (!Step("port EEPROM", topside.ReadEeprom(0, image)) || !Step("starboard EEPROM", topside.ReadEeprom(1, image)))
        return 1;
    for (int i = 0; i < 64; ++i)
        topside.WriteSonarRegEx(0x1005, static_cast<unsigned>(i), true);
    if (!Step("deferred batch", topside.FlushQueue()))
        return 1;
    // The sonar sends only while its run is enabled.
    if (!Step("run enabled", topside.SetRunEnable(true)))
        return 1;
    CTEVSonarReceiver rx;
    CountingSink sink;
    rx.SetCallback(&sink);
    rx.SetListenPort(dataPort);
    if (!Step("listen for data", rx.Listen()))
        return 1;
    const int start = sent.load();
    for (int i = 0; i < 300 && sink.pings.load() < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rx.StopListening();
    std::printf("  %d pings, %d packets of %d messages sent meanwhile\n", sink.pings.load(), sink.packets.load(),
                sent.load() - start);
    if (!Step("pings received", sink.pings.load() >= 5) || !Step("run disabled", topside.SetRunEnable(false)))
        return 1;
    if (!Step("sonar link down", topside.SonarDisconnect()) || !Step("power off", topside.PowerOff()))
        return 1;
    topside.Disconnect();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int commandPort = CTopside::DEFAULT_COMMAND_PORT, announcePort = CAnnounce::DEFAULT_PORT;
    int dataPort = CTEVSonarReceiver::DEFAULT_PORT, rate = 10;
    bool oldFirmware = false, demo = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--old-firmware")
            oldFirmware = true;
        else if (a == "--demo")
            demo = true;
        else if (a == "--command-port" && hasValue)
            commandPort = std::atoi(argv[++i]);
        else if (a == "--announce-port" && hasValue)
            announcePort = std::atoi(argv[++i]);
        else if (a == "--data-port" && hasValue)
            dataPort = std::atoi(argv[++i]);
        else if (a == "--rate" && hasValue)
            rate = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr,
                         "usage: %s [--old-firmware] [--command-port N] [--announce-port N] [--data-port N] "
                         "[--rate N] [--demo]\n",
                         argv[0]);
            return 2;
        }
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    fakes::CFakeTevRegisterModel unit;
    if (oldFirmware)
        unit.SetFirmware(1, 16, 0);
    unit.SetEeprom(0, fakes::MakeTevEeprom(1, 1001));
    unit.SetEeprom(1, fakes::MakeTevEeprom(1, 1002));
    if (!unit.Start(commandPort)) {
        std::fprintf(stderr, "cannot listen on TCP port %d\n", commandPort);
        return 1;
    }
    fakes::CFakeTevAnnouncer announcer;
    if (!announcer.Open(announcePort)) {
        std::fprintf(stderr, "cannot send to UDP port %d\n", announcePort);
        return 1;
    }
    announcer.Start(0x7F000001, "Fake TCU", demo ? 50 : 1000);
    // Messages flow only while the program has the run enabled, the cable powered and the
    // sonar link up, as the sonar's do.
    fakes::CFakeTevFragmentSender sender("127.0.0.1", &unit);
    if (!sender.Open(dataPort)) {
        std::fprintf(stderr, "cannot send to UDP port %d\n", dataPort);
        return 1;
    }
    std::atomic<int> sent{0};
    std::atomic<bool> streaming{true};
    std::thread stream([&] {
        std::uint32_t n = 0;
        const auto start = std::chrono::steady_clock::now();
        while (streaming.load() && !g_stop.load()) {
            if (sender.SendMessage(fakes::MakeTevFragments(Message(n), {n * static_cast<std::uint32_t>(1000 / rate), 357})) > 0)
                ++sent;
            ++n;
            std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * n / rate));
        }
    });
    std::printf("fake TEV unit: commands on TCP %d, announcing to UDP %d, data to UDP %d at %d/s%s\n", commandPort,
                announcePort, dataPort, rate, oldFirmware ? ", old firmware" : "");
    int result = 0;
    if (demo)
        result = Demo(commandPort, announcePort, dataPort, sent);
    else
        while (!g_stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    streaming.store(false);
    stream.join();
    announcer.StopAnnouncing();
    unit.Stop();
    return result;
}
