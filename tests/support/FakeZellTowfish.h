#pragma once
// A fake towed towfish topside on loopback: its SDS stream (ZELL status of sub-types 4 and 6
// with version bytes, SYNC, P&T, FAT and an FSH INFO sentence) as UDP datagrams, and its
// command server on TCP that records every text command. It can stop SYNC while the status
// goes on, go silent, drop the command connection or stop reading it.
#include "FakeNetworkSonar.h"
#include "SdsBuilder.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

// Packets as the towfish sends them.
namespace zell {
// Twelve version bytes: master or topside software, firmware, then the slave's (sub-type 4).
using Versions = std::vector<std::uint8_t>;
sdsbuild::Bytes Status(std::uint32_t timeStamp, int subType, const Versions& versions, int recordVersion = 2,
                       std::size_t length = 166);
sdsbuild::Bytes Pressure(std::uint32_t timeStamp, float bar, float temperature = 12.5f);
sdsbuild::Bytes Fathometer(std::uint32_t timeStamp, float towfishDepth, float altitude);
// "$PZFSH,INFO,major,minor,build,status*hh"
sdsbuild::Bytes Info(std::uint32_t timeStamp, int major, int minor, int build, int status);
} // namespace zell

// The command server: one connection at a time; a dropped one may be made again. It takes
// the towfish's four commands, each ending in "\n\r": "towfishpwron", "towfishpwroff",
// "time," with whole seconds, and the settings command "snr ,rng0=...,ch3=..." with every
// key in its place (ranges and delays "%0.1f", switches 0 or 1); it keeps the power (off at
// first), the clock and the settings they set. Any other text is refused and counted.
class CFakeTowfishCommands {
public:
    CFakeTowfishCommands() = default;
    ~CFakeTowfishCommands();
    CFakeTowfishCommands(const CFakeTowfishCommands&) = delete;
    CFakeTowfishCommands& operator=(const CFakeTowfishCommands&) = delete;

    bool Start(int port = 0);  // 0: a free port
    void Stop();
    int Port() const { return m_port; }

    // Closes the connection in hand (with a reset when hard); the client may connect again.
    void DropConnection(bool hard = false)
    {
        m_hard.store(hard);
        m_drop.store(true);
    }
    // A peer that takes the connection and never reads from it.
    void SetReading(bool reading) { m_reading.store(reading); }

    // Every command without its "\n\r", in order.
    std::vector<std::string> Commands() const;
    std::vector<std::string> Commands(const std::string& prefix) const;
    std::size_t Count(const std::string& prefix) const { return Commands(prefix).size(); }
    void ClearCommands();
    int Connections() const { return m_connections.load(); }
    bool IsClientConnected() const { return m_client.load(); }
    bool IsPowerOn() const { return m_power.load(); }
    // Seconds since 1970 of the last time command; 0 before one.
    long long Clock() const { return m_clock.load(); }
    struct Settings {
        double range[4] = {}, rangeDelay[4] = {};
        bool dataOn = false, txOn = false;
        bool channel[4] = {};
    };
    Settings CurrentSettings() const;
    int Rejected() const { return m_rejected.load(); }
    // The texts refused, without their "\n\r", in order.
    std::vector<std::string> Refused() const;

private:
    void Run();
    void Take(const std::string& command);

    int m_port = 0;
    int m_listen = -1;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_drop{false};
    std::atomic<bool> m_hard{false};
    std::atomic<bool> m_reading{true};
    std::atomic<bool> m_client{false};
    std::atomic<int> m_connections{0};
    std::atomic<bool> m_power{false};
    std::atomic<long long> m_clock{0};
    std::atomic<int> m_rejected{0};
    mutable std::mutex m_lock;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_refused;
    Settings m_settings;
};

// The topside's stream on its own thread: every period a status pair (sub-types 6 and 4), a
// pressure and a fathometer packet, an INFO sentence, and a SYNC every second while the
// towfish is powered (as the command server's power commands left it).
class CFakeTowfishTopside {
public:
    CFakeTowfishTopside(std::string sourceAddress, const CFakeTowfishCommands& power)
        : m_stream(std::move(sourceAddress)), m_power(power)
    {
    }
    ~CFakeTowfishTopside() { Stop(); }

    bool Open(int dataPort) { return m_stream.Open(dataPort); }
    bool Open(std::function<int()> dataPort) { return m_stream.Open(std::move(dataPort)); }  // as the streamer's
    CFakeSdsStreamer& Stream() { return m_stream; }
    void Start(int periodMs = 50);
    void Stop();
    void SetSync(bool on) { m_sync.store(on); }
    void Silence(bool silent) { m_silent.store(silent); }
    void SetPressure(float bar) { m_pressure.store(bar); }
    void SetAltitude(float metres) { m_altitude.store(metres); }

private:
    CFakeSdsStreamer m_stream;
    const CFakeTowfishCommands& m_power;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_sync{true};
    std::atomic<bool> m_silent{false};
    std::atomic<float> m_pressure{3.0f};
    std::atomic<float> m_altitude{8.5f};
};

} // namespace fakes
