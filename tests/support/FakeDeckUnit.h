#pragma once
// Fake serial sonars on pseudo-terminals. The manager under test opens a path in the test's
// working folder that is a symbolic link to the terminal's slave, so the "device" can vanish
// and come back under the same name. The deck unit reads the "$PKVL" sentences written to
// its line and answers with NMEA packets (kind 2) inside its SDS stream, byte-stuffed or raw,
// from a first- or second-generation script; the dual-serial sonar takes its commands on a
// second terminal. Refused and counted, unanswered: a command not framed exactly ("$", text,
// "*", two upper-case hex digits of the XOR, CR LF), one the sonar does not have (the other
// generation's transducer query among them), a SET not in its layout, a clock setting that
// is not a real time in its format. A SET changes the sonar's settings, and the SETTINGS
// reply reports them in the layout of the sonar's generation; one asking for what the sonar
// does not offer (its LIST replies) is refused and counted, and answered with the settings
// it keeps.
#include "FakeSentences.h"
#include "SdsBuilder.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

// A pseudo-terminal pair held open on both sides, its slave raw; the link names it.
class CPtyDevice {
public:
    CPtyDevice() = default;
    ~CPtyDevice() { Close(); }
    CPtyDevice(const CPtyDevice&) = delete;
    CPtyDevice& operator=(const CPtyDevice&) = delete;

    // A new terminal, with link (replaced if present) pointing at its slave.
    bool Open(const std::filesystem::path& link);
    // Closes both sides (the opener sees a hang-up) and removes the link.
    void Close();
    int Master() const { return m_master.load(); }
    int Slave() const { return m_slave; }
    const std::string& SlaveName() const { return m_slaveName; }

private:
    std::atomic<int> m_master{-1};
    int m_slave = -1;
    std::string m_slaveName;
    std::filesystem::path m_link;
};

class CFakeDeckUnit {
public:
    enum class Kind { DeckUnit, Krm };

    CFakeDeckUnit(Kind kind, int generation, bool framed);
    ~CFakeDeckUnit();
    CFakeDeckUnit(const CFakeDeckUnit&) = delete;
    CFakeDeckUnit& operator=(const CFakeDeckUnit&) = delete;

    // Deck unit: one link for both directions (commandLink empty). Dual-serial: data out on
    // dataLink, commands in on commandLink. A SYNC goes out every syncPeriodMs (0: none).
    bool Start(const std::filesystem::path& dataLink, const std::filesystem::path& commandLink = {},
               int syncPeriodMs = 50);
    void Stop();

    // The device goes away (terminals closed, links removed) and comes back as new ones.
    void Vanish();
    bool Return();

    void SetAnswerPolo(bool on) { m_answerPolo.store(on); }
    void SetIgnoreSet(bool on) { m_ignoreSet.store(on); }
    void SetSilent(bool on) { m_silent.store(on); }
    void SetSyncPeriod(int ms) { m_syncPeriod.store(ms); }

    // A packet into the stream, framed as the unit frames.
    bool Send(const sdsbuild::Bytes& packet);
    // A frame whose header checksum is wrong (byte-stuffed mode).
    bool SendDamaged();
    bool SendBytes(const sdsbuild::Bytes& bytes);
    // A reply as the sonar writes it: "$SDKV," + text + "*hh" in an NMEA packet of kind 2.
    bool SendReply(const std::string& text);

    std::vector<std::string> Commands() const;
    std::vector<std::string> Commands(const std::string& prefix) const;
    void ClearCommands();
    std::uint32_t NextTimeStamp() { return m_timeStamp.fetch_add(10); }
    // Replies written into the stream so far.
    int RepliesSent() const { return m_repliesSent.load(); }
    // Lines and commands refused.
    int Rejected() const { return m_rejected.load(); }
    sentences::SonarState State() const;
    // Waits until every command written to the unit so far was handled (a marker written
    // behind them came through) and returns RepliesSent(); -1 when the marker never came.
    int Settle(int timeoutMs = 5000);

    // What the sonar of a kind and generation offers.
    static sentences::SonarLimits Limits(Kind kind, int generation);
    // The reply a script gives to a query; empty for none (a SET has its own).
    static std::string ScriptReply(Kind kind, int generation, const std::string& command);
    static sdsbuild::Bytes Frame(const sdsbuild::Bytes& packet);

private:
    void Run();
    void Handle(const std::string& line);

    const Kind m_kind;
    const int m_generation;
    const bool m_framed;
    std::filesystem::path m_dataLink, m_commandLink;
    CPtyDevice m_dataDevice;
    CPtyDevice m_commandDevice;
    std::mutex m_writeLock;   // whole frames, from the test and the fake's thread
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_answerPolo{true};
    std::atomic<bool> m_ignoreSet{false};
    std::atomic<bool> m_silent{false};
    std::atomic<int> m_syncPeriod{50};
    std::atomic<std::uint32_t> m_timeStamp{1000};
    std::atomic<int> m_repliesSent{0};
    std::atomic<int> m_rejected{0};
    sentences::SonarState m_state;
    int m_markers = 0;
    std::string m_pending;
    mutable std::mutex m_lock;
    std::vector<std::string> m_commands;
};

} // namespace fakes
