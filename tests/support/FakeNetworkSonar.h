#pragma once
// Fake network sonar peers on loopback: a UDP streamer of SDS packets that sends from a
// chosen local address (127.0.0.1, 127.0.0.2 ...), optionally with a SYNC every period.
#include "FakeSentences.h"
#include "SdsBuilder.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

namespace fakes {

// Another program holding a UDP port on every address: a listener there cannot bind it.
// Port 0 holds one the system chooses.
class CUdpPortHolder {
public:
    explicit CUdpPortHolder(int port = 0);
    ~CUdpPortHolder() { Release(); }
    CUdpPortHolder(const CUdpPortHolder&) = delete;
    CUdpPortHolder& operator=(const CUdpPortHolder&) = delete;
    bool IsHeld() const { return m_fd >= 0; }
    int Port() const { return m_port; }  // the port held; 0 when none
    void Release();

private:
    int m_fd = -1;
    int m_port = 0;
};

// Polls pred every millisecond without running the event loop (window timers stay still);
// true when it held within timeoutMs.
bool PollUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

class CFakeSdsStreamer {
public:
    explicit CFakeSdsStreamer(std::string sourceAddress = "127.0.0.1");
    ~CFakeSdsStreamer();
    CFakeSdsStreamer(const CFakeSdsStreamer&) = delete;
    CFakeSdsStreamer& operator=(const CFakeSdsStreamer&) = delete;

    // Binds the source address and aims at 127.0.0.1:port.
    bool Open(int port);
    // Sends to whatever port this names at the moment (nothing while it names 0): the port a
    // listener under test was given by the system, which changes when it binds again.
    bool Open(std::function<int()> port);
    // One packet per datagram; false when the system did not take it whole.
    bool Send(const sdsbuild::Bytes& packet);
    bool SendSync(std::uint32_t timeStamp, std::uint32_t referenceTime);

    // Streams on its own thread: a SYNC every syncPeriodMs and, between them, what next()
    // builds every packetPeriodMs. Counts what it sent; Silence pauses it.
    void StartStreaming(int syncPeriodMs, int packetPeriodMs, std::function<sdsbuild::Bytes(std::uint32_t n)> next);
    void StopStreaming();
    void Silence(bool silent) { m_silent.store(silent); }
    std::uint32_t SentCount() const { return m_sent.load(); }

private:
    std::string m_source;
    std::function<int()> m_port;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_silent{false};
    std::atomic<std::uint32_t> m_sent{0};
};

} // namespace fakes

namespace fakes {

// The sonar's sentence server on 127.0.0.1: takes "$PKVL,..." commands and answers them with
// "$SDKV,..." replies from a first- (major version 1) or second-generation (2) script; a SET
// changes the sonar's settings and is answered with them in its generation's layout (the
// topside's once the client has spoken to the topside). Refused and counted, unanswered: a
// line that is not framed exactly ("$", text, "*", two upper-case hex digits of the XOR,
// CR LF), a command the sonar does not have (the other generation's transducer query among
// them), a SET not in its layout, a clock setting that is not a real time in its format.
// A SET asking for what the sonar does not offer (its LIST replies) is refused and counted
// too, and answered with the settings it keeps. It can go silent, drop the connection, or
// refuse new ones.
class CFakeSentenceServer {
public:
    explicit CFakeSentenceServer(int generation = 2);
    ~CFakeSentenceServer();
    CFakeSentenceServer(const CFakeSentenceServer&) = delete;
    CFakeSentenceServer& operator=(const CFakeSentenceServer&) = delete;

    bool Start(int port = 0);  // 0: a free port
    void Stop();
    int Port() const { return m_port; }

    void SetSilent(bool silent) { m_silent.store(silent); }
    // Refusing: the port is held bound but not listening (the system refuses a connection),
    // until it is cleared.
    void SetRefusing(bool refusing) { m_refusing.store(refusing); }
    bool IsListening() const { return m_listening.load(); }
    // Closes the connection in hand; the client may connect again.
    void DropConnection() { m_drop.store(true); }
    // A SET is taken (checked and recorded) but not followed: the reply reports the settings
    // the sonar keeps.
    void SetIgnoreSet(bool ignore) { m_ignoreSet.store(ignore); }
    // SYNC is answered with SYNCED only from this many SYNCs on (1 = the first).
    void SetSyncedAfter(int n) { m_syncedAfter.store(n); }

    // As a topside unit: "$KVLC" commands answered "$..TR": QUERY with STATE (sonar link and
    // power), SYNC with SYNCED, SET,ON / SET,OFF switching the sonar's power, SET,RESET with
    // OK, MARCO with POLO, VERSION with its version; any other (or a SYNC that is not a real
    // time) is refused and counted. The sonar
    // counts as connected while powered and sonarPresent holds; without STATE replies the
    // topside seems gone.
    void SetTopsidePowerOn(bool on) { m_powerOn.store(on); }
    void SetTopsideSonarPresent(bool present) { m_sonarPresent.store(present); }
    void SetTopsideStateSilent(bool silent) { m_stateSilent.store(silent); }
    bool IsTopsidePowerOn() const { return m_powerOn.load(); }
    // Text between "$KVLC," and "*" of every topside command received, in order.
    std::vector<std::string> TopsideCommands() const;
    std::vector<std::string> TopsideCommands(const std::string& prefix) const;

    // Text between "$PKVL," and "*" of every command received, in order.
    std::vector<std::string> Commands() const;
    std::vector<std::string> Commands(const std::string& prefix) const;
    void ClearCommands();  // both the sonar's and the topside's
    int Connections() const { return m_connections.load(); }
    bool IsClientConnected() const { return m_client.load(); }
    // Lines and commands refused, the sonar's and the topside's.
    int Rejected() const { return m_rejected.load(); }
    sentences::SonarState State() const;
    // The time fields of the last clock setting the sonar took; empty before one.
    std::string Clock() const;

    // What the sonar of a generation offers.
    static sentences::SonarLimits Limits(int generation);
    // The reply a script gives to a query; empty for none (SET and SYNC have their own).
    static std::string ScriptReply(int generation, const std::string& command);

private:
    void Run();
    void Handle(int fd, const std::string& line);
    void HandleTopside(int fd, const std::vector<std::string>& fields, const std::string& command);
    void Send(int fd, const std::string& text);
    sentences::ReplyLayout ReplyLayoutNow() const;

    int m_generation;
    int m_port = 0;
    int m_listen = -1;
    int m_bound = -1;  // server thread only: the port held while refusing
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_silent{false};
    std::atomic<bool> m_refusing{false};
    std::atomic<bool> m_ignoreSet{false};
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_drop{false};
    std::atomic<bool> m_client{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_syncedAfter{1};
    int m_syncs = 0;
    mutable std::mutex m_lock;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_topsideCommands;
    std::atomic<bool> m_powerOn{false};
    std::atomic<bool> m_sonarPresent{true};
    std::atomic<bool> m_stateSilent{false};
    std::atomic<int> m_rejected{0};
    bool m_topsideClient = false;  // server thread only
    sentences::SonarState m_state;
    std::string m_clock;
};

} // namespace fakes
