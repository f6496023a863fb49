/*
 * Builds a towfish's packets and runs its two ends for tests, each on a thread of its own. The
 * server thread cuts the TCP bytes into commands and hands each to Take, which changes the power,
 * clock or settings and then logs the text. Test threads read that state through atomics or as
 * copies made under m_lock. The topside thread sends a round of packets each period and asks the
 * command server for the power before a SYNC. It holds that server by reference, so the server
 * must outlive it.
 */
#include "FakeZellTowfish.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <ctime>

namespace fakes {

namespace zell {

sdsbuild::Bytes Status(std::uint32_t timeStamp, int subType, const Versions& versions, int recordVersion,
                       std::size_t length)
{
    sdsbuild::Bytes payload(length, 0);
    if (!payload.empty())
        payload[0] = static_cast<std::uint8_t>(recordVersion);
    // Version bytes start at offset 154, so the default length of 166 holds exactly twelve. Six
    // bytes fill 154 to 159 and leave the rest zero; a shorter payload cuts them off instead of
    // being overrun.
    for (std::size_t i = 0; i < versions.size() && 154 + i < payload.size(); ++i)
        payload[154 + i] = versions[i];
    sdsbuild::HeaderOptions o;
    o.timeStamp = timeStamp;
    o.misc0 = static_cast<std::uint8_t>(subType);
    return sdsbuild::Packet(sdsbuild::TAG_ZELL, payload, o);
}

sdsbuild::Bytes Pressure(std::uint32_t timeStamp, float bar, float temperature)
{
    return sdsbuild::Pt(timeStamp, bar, 0.0f, temperature);
}

sdsbuild::Bytes Fathometer(std::uint32_t timeStamp, float towfishDepth, float altitude)
{
    return sdsbuild::Fat(timeStamp, 2, towfishDepth, altitude);
}

sdsbuild::Bytes Info(std::uint32_t timeStamp, int major, int minor, int build, int status)
{
    char body[96];
    std::snprintf(body, sizeof body, "PZFSH,INFO,%d,%d,%d,%d", major, minor, build, status);
    // The checksum is the XOR of the characters between "$" and "*", which is why the body is
    // formatted first without either.
    unsigned sum = 0;
    for (const char* c = body; *c; ++c)
        sum ^= static_cast<unsigned char>(*c);
    char text[128];
    std::snprintf(text, sizeof text, "$%s*%02X", body, sum);
    return sdsbuild::Nmea(timeStamp, text, 2);
}

} // namespace zell

CFakeTowfishCommands::~CFakeTowfishCommands()
{
    Stop();
}

bool CFakeTowfishCommands::Start(int port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0)
        return false;
    // With port 0 the system picks the port, so it is read back here. This comes before the thread
    // starts, so Port() is right as soon as Start returns true.
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
    return true;
}

// The thread is joined before the listening socket is closed, because Run still polls that
// descriptor. A second call finds nothing to join or close, so the destructor may follow an
// explicit Stop.
void CFakeTowfishCommands::Stop()
{
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

std::vector<std::string> CFakeTowfishCommands::Commands() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_commands;
}

std::vector<std::string> CFakeTowfishCommands::Commands(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : Commands())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

// Empties the two lists only: the Rejected() count, power, clock and settings keep their values.
void CFakeTowfishCommands::ClearCommands()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_commands.clear();
    m_refused.clear();
}

namespace {

// "%d": an optional minus and digits.
bool IsInteger(const std::string& t)
{
    const std::size_t from = !t.empty() && t[0] == '-' ? 1 : 0;
    // Refuses an empty text, a lone "-" (size 1, from 1) and more than 19 digits.
    if (t.size() == from || t.size() > from + 19)
        return false;
    return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(from), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "%0.1f": an integer part, a point and one digit.
bool IsTenths(const std::string& t)
{
    const std::size_t point = t.find('.');
    // For "12.5" the point is at 2 and 2 + 2 is the size, 4. "12.50" fails on the size and ".5" on
    // its empty integer part.
    return point != std::string::npos && point + 2 == t.size() && IsInteger(t.substr(0, point)) && t[point + 1] >= '0' &&
           t[point + 1] <= '9';
}

// The settings command after "snr ,": each key in its place, ranges and delays with one
// decimal, the data, transmit and channel switches 0 or 1.
bool ReadSettings(const std::string& text, CFakeTowfishCommands::Settings& s)
{
    static const char* const kKeys[] = {"rng0", "rng1", "rng2", "rng3", "rngd0", "rngd1", "rngd2",
                                        "rngd3", "dataon", "txon", "ch0", "ch1", "ch2", "ch3"};
    std::vector<std::string> values;
    std::size_t from = 0;
    for (std::size_t i = 0; i < std::size(kKeys); ++i) {
        const std::string key = std::string(kKeys[i]) + "=";
        if (text.compare(from, key.size(), key) != 0)
            return false;
        from += key.size();
        const std::size_t comma = text.find(',', from);
        const bool last = i + 1 == std::size(kKeys);
        // Every value but the last must end at a comma and the last must not, so a missing key, an
        // extra one or a trailing comma is refused.
        if (last != (comma == std::string::npos))
            return false;
        values.push_back(text.substr(from, last ? std::string::npos : comma - from));
        from = comma + 1;
    }
    for (std::size_t i = 0; i < 8; ++i)
        if (!IsTenths(values[i]))
            return false;
    for (std::size_t i = 8; i < values.size(); ++i)
        if (values[i] != "0" && values[i] != "1")
            return false;
    // Values 0 to 3 are ranges, 4 to 7 delays, 8 and 9 the data and transmit switches, 10 to 13
    // the channels. Nothing is written to s until all have passed.
    for (std::size_t i = 0; i < 4; ++i) {
        s.range[i] = std::atof(values[i].c_str());
        s.rangeDelay[i] = std::atof(values[4 + i].c_str());
        s.channel[i] = values[10 + i] == "1";
    }
    s.dataOn = values[8] == "1";
    s.txOn = values[9] == "1";
    return true;
}

} // namespace

void CFakeTowfishCommands::Take(const std::string& command)
{
    bool taken = true;
    if (command == "towfishpwron" || command == "towfishpwroff") {
        m_power.store(command == "towfishpwron");
    } else if (command.rfind("time,", 0) == 0 && IsInteger(command.substr(5))) {
        m_clock.store(std::atoll(command.c_str() + 5));
    } else if (command.rfind("snr ,", 0) == 0) {
        Settings next;
        taken = ReadSettings(command.substr(5), next);
        if (taken) {
            // This lock ends with its block, since the mutex is not recursive and is taken again
            // below.
            std::lock_guard<std::mutex> g(m_lock);
            m_settings = next;
        }
    } else {
        taken = false;
    }
    std::lock_guard<std::mutex> g(m_lock);
    if (!taken) {
        ++m_rejected;
        m_refused.push_back(command);
        return;
    }
    // Logged after its effect is stored, so a test that sees the command in Commands() also finds
    // the new state.
    m_commands.push_back(command);
}

CFakeTowfishCommands::Settings CFakeTowfishCommands::CurrentSettings() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_settings;
}

std::vector<std::string> CFakeTowfishCommands::Refused() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_refused;
}

void CFakeTowfishCommands::Run()
{
    int client = -1;
    std::string pending;
    auto closeClient = [&](bool hard) {
        if (hard) {
            linger l{1, 0};  // a reset, not an orderly close
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(client);
        client = -1;
        m_client.store(false);
    };
    while (m_running.load()) {
        // The request is used up only while a client is connected; DropConnection sets m_hard
        // before m_drop, so the kind of close read here belongs to the request.
        if (client >= 0 && m_drop.exchange(false))
            closeClient(m_hard.load());
        const bool reading = m_reading.load();
        // While reading is off, no events are asked for, so waiting data does not wake poll again
        // and again.
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {client, static_cast<short>(reading ? POLLIN : 0), 0}};
        // The 5 ms limit lets the loop notice a stop, a drop or a reading change without any
        // traffic.
        if (::poll(fds, client >= 0 ? 2 : 1, 5) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd >= 0 && client >= 0) {
                ::close(fd);
            } else if (fd >= 0) {
                client = fd;
                // Half a command left by the previous connection must not be joined to this one's
                // first.
                pending.clear();
                ++m_connections;
                m_client.store(true);
            }
        }
        // A client accepted in this same pass still has zero revents, so its first read waits for
        // the next poll.
        if (client >= 0 && reading && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) {
                closeClient(false);
                continue;
            }
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t end;
            // One read may hold several commands or part of one; an unfinished tail stays in
            // pending for the next read.
            while ((end = pending.find("\n\r")) != std::string::npos) {
                Take(pending.substr(0, end));
                pending.erase(0, end + 2);
            }
            // More than 65536 bytes without an ending are dropped and counted, but not listed in
            // Refused().
            if (pending.size() > 65536) {
                ++m_rejected;
                pending.clear();
            }
        }
    }
    if (client >= 0)
        closeClient(false);
}

void CFakeTowfishTopside::Start(int periodMs)
{
    // Ends any earlier run first, as assigning to a thread that is still joinable would terminate
    // the program.
    Stop();
    m_running.store(true);
    m_thread = std::thread([this, periodMs] {
        const auto start = std::chrono::steady_clock::now();
        // Set two seconds back so that the first powered round sends a SYNC at once. With a 300 ms
        // period the next goes out at about 1200 ms, the first round at least a second later.
        auto lastSync = start - std::chrono::seconds(2);
        const zell::Versions master = {1, 4, 2, 3, 0, 9, 1, 4, 3, 3, 0, 10};
        const zell::Versions topside = {2, 1, 0, 5, 6, 7};
        while (m_running.load()) {
            const auto now = std::chrono::steady_clock::now();
            const auto ms = static_cast<std::uint32_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
            // Silence skips the sending only; the clock runs on, so time stamps jump ahead when
            // the stream resumes.
            if (!m_silent.load()) {
                const bool powered = m_power.IsPowerOn();
                if (m_sync.load() && powered && now - lastSync >= std::chrono::seconds(1)) {
                    m_stream.SendSync(ms, static_cast<std::uint32_t>(std::time(nullptr)));
                    lastSync = now;
                }
                m_stream.Send(zell::Status(ms, 6, topside));
                m_stream.Send(zell::Status(ms, 4, master));
                m_stream.Send(zell::Pressure(ms, m_pressure.load()));
                m_stream.Send(zell::Fathometer(ms, 0.0f, m_altitude.load()));
                m_stream.Send(zell::Info(ms, 1, 2, 3, 7));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
    });
}

void CFakeTowfishTopside::Stop()
{
    // The thread sees this after its current sleep, so the join can take about one period.
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace fakes
