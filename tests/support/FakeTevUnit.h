#pragma once
// A fake TEV topside control unit on loopback: the register model that answers the TCP
// command frames, the announcer, and the sender of data fragments (which can lose, reorder
// or damage them), with builders for the messages the sonar sends.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

using Bytes = std::vector<std::uint8_t>;

struct TevRequest {
    std::uint32_t command = 0;  // with its batch bits
    std::uint32_t arg1 = 0, arg2 = 0, arg3 = 0;
    std::uint32_t Code() const { return command & 0x3FFFFFFF; }
    bool Deferred() const { return (command & 0x80000000u) != 0; }
    bool LastInBatch() const { return (command & 0x40000000u) != 0; }
};

// The unit's registers and command handling; one client at a time.
class CFakeTevRegisterModel {
public:
    CFakeTevRegisterModel();
    ~CFakeTevRegisterModel();
    CFakeTevRegisterModel(const CFakeTevRegisterModel&) = delete;
    CFakeTevRegisterModel& operator=(const CFakeTevRegisterModel&) = delete;

    bool Start(int port = 0);  // 0: a free port
    void Stop();
    int Port() const { return m_port; }

    // Script. Firmware of the unit (command 13) and of the sonar (sonar register 5). A
    // version above 255 is also the application image that a reconfiguration to it loads.
    void SetFirmware(int major, int minor, int revision);
    void SetSonarVersion(std::uint16_t v);
    // The version a reconfiguration to the application image loads; one of 255 or less is a
    // sonar whose application image never comes up (it stays in factory mode).
    void SetApplicationImage(std::uint16_t v);
    // The sonar reports itself busy (register 8), so that a reconfiguration never ends.
    void SetSonarBusy(bool busy);
    // The sonar still answers its version read after a reset (it should not).
    void SetAnswersAfterReset(bool on);
    // Topside status register 6; by default step done is set, and startup done once the
    // startup is enabled (COM_CONTROL_REG = 0x10) until the link is reset. A script without
    // bit 3 never reports the startup done.
    void SetStatusReg(std::uint16_t v);
    // Power status (command 30): bit 0 follows the power enable after this many polls; extra
    // bits (2 VOUT low, 3 VOUT high, 4 VIN low) are or-ed in; a stuck status never changes.
    void SetPowerUpPolls(int polls);
    void SetPowerStatusBits(std::uint32_t bits);
    void SetPowerStatusStuck(bool stuck, std::uint32_t value = 0);
    // Input voltage (volts) reported by command 10; the output follows the power and, with
    // old firmware, the voltage step.
    void SetInputVoltage(double volts);
    // Output currents (amperes) the next power readings report while powered, one each;
    // afterwards the usual 0.2 A.
    void ScriptOutputCurrent(std::vector<double> amps);
    void SetTopsideTemperatureRaw(std::uint16_t v);
    void SetEeprom(int side, const std::array<std::uint8_t, 64>& image);
    void SetBlockReply(std::uint32_t status, std::vector<std::uint32_t> words);
    void SetStringReply(std::uint32_t status, std::string text);
    // Commands with this code answer status 0 (until accepted again).
    void RefuseCode(std::uint32_t code, bool refuse = true);
    // The next n batches are refused (status 0, none of their commands applied), or the
    // next batch's reply comes delayMs late.
    void RefuseNextBatches(int n);
    void DelayNextBatchReply(int delayMs);
    int RefusedBatches() const { return m_refusedBatches.load(); }
    // Sonar data may flow: the run is enabled, the cable powered and the sonar link up.
    bool IsStreaming() const;
    // A real delay before each reply, and a step of the manual test tick per command.
    void SetDelayPerCommandMs(int ms);
    void SetTickPerCommandMs(int ms);

    // Faults, each for the next reply sent: withheld, cut to 8 bytes, followed by stray
    // bytes, or the link dropped instead.
    void WithholdNextReplies(int n);
    void CutNextReply();
    void StrayBytesAfterNextReply(int n);
    void DropLinkAtNextCommand();

    // Frames that break the protocol: a wrong tag (the link is closed, the stream being out
    // of step), an unknown code, a deferral or batch bit where none may be, a non-zero word
    // that the command does not use, a value out of its range, or a batch left unfinished.
    // Each is counted and answered with status 0 (a bad entry refuses its whole batch).
    int BadFrames() const { return m_badFrames.load(); }
    std::vector<std::string> BadFrameReasons() const;

    std::vector<TevRequest> Requests() const;
    std::vector<TevRequest> Requests(std::uint32_t code) const;
    void ClearRequests();
    int Connections() const { return m_connections.load(); }
    int Batches() const { return m_batches.load(); }
    std::size_t LargestRead() const { return m_largestRead.load(); }
    int VoltageStep() const;
    bool PowerEnabled() const;
    std::uint16_t TopsideReg(unsigned reg) const;
    std::uint16_t SonarReg(unsigned reg) const;

    static double StepVoltage(int step);

private:
    void Run();
    bool Serve(int fd);
    // Returns the reply (16 bytes plus data) for one request; empty for none (batched).
    // delayMs is set for a reply that is to come late.
    Bytes Handle(const TevRequest& r, const Bytes& data, int& delayMs);
    void CountBad(const std::string& reason);
    Bytes Apply(const TevRequest& r, const Bytes& data);
    std::uint32_t PackPowerMonitor();

    mutable std::mutex m_lock;
    int m_listen = -1;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_batches{0};
    std::atomic<int> m_refusedBatches{0};
    std::atomic<std::size_t> m_largestRead{0};
    std::atomic<int> m_badFrames{0};
    std::vector<std::string> m_badReasons;
    bool m_batchBad = false;

    std::map<unsigned, std::uint16_t> m_topside, m_sonar;
    std::uint32_t m_firmware = (2u << 16) | (0u << 8) | 0u;
    std::uint16_t m_sonarVersion = 0x0105;
    bool m_answersAfterReset = false;
    bool m_sonarReset = false;
    bool m_sonarBusy = false;
    int m_powerUpPolls = 1;
    int m_pollsSincePower = 0;
    std::uint32_t m_powerBits = 0;
    bool m_powerStuck = false;
    std::uint32_t m_powerStuckValue = 0;
    bool m_power = false;
    double m_vin = 24.0;
    std::vector<double> m_currentScript;
    int m_step = 0;
    std::array<std::array<std::uint8_t, 64>, 2> m_eeprom{};
    std::uint32_t m_blockStatus = 1;
    std::vector<std::uint32_t> m_blockWords;
    std::uint32_t m_stringStatus = 1;
    std::string m_string = "TCU";
    std::vector<std::uint32_t> m_refused;
    int m_refuseBatches = 0;
    int m_batchDelayMs = 0;
    std::vector<std::pair<TevRequest, Bytes>> m_batch;
    bool m_startupEnabled = false;
    bool m_runEnabled = false;
    bool m_sonarLink = false;
    std::uint16_t m_appVersion = 0x0105;
    std::uint32_t m_configAddress = 0;
    int m_delayMs = 0;
    int m_tickMs = 0;
    int m_withhold = 0;
    bool m_cut = false;
    int m_stray = 0;
    bool m_drop = false;
    bool m_inBatch = false;
    std::vector<TevRequest> m_requests;
};

// A valid EEPROM image of a transducer: format 2, part code and serial, checksum set.
std::array<std::uint8_t, 64> MakeTevEeprom(std::uint16_t partCode, std::uint16_t serial);

// Sends 36-byte announcements (address, name) from a chosen local address to a port.
class CFakeTevAnnouncer {
public:
    explicit CFakeTevAnnouncer(std::string sourceAddress = "127.0.0.1");
    ~CFakeTevAnnouncer();
    bool Open(int port);
    // Sends to whatever port this names at the moment (nothing while it names 0): the port a
    // listener under test was given by the system, which changes when it binds again.
    bool Open(std::function<int()> port);
    bool Send(std::uint32_t announcedHostOrder, const std::string& name);
    bool SendRaw(const Bytes& datagram);
    // Announces every periodMs on its own thread until stopped.
    void Start(std::uint32_t announcedHostOrder, const std::string& name, int periodMs);
    void StopAnnouncing();

private:
    std::string m_source;
    std::function<int()> m_port;
    int m_fd = -1;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
};

// Message words as the sonar sends them.
namespace tevwords {
inline std::uint32_t Word(std::uint32_t tag, std::uint32_t v) { return (tag << 24) | (v & 0xFFFFFF); }
// port and starboard samples, values i & 0xFFFFFF
std::vector<std::uint32_t> Samples(int port, int stbd);
// characters three to a word, in the order the tag wants (0x07 high byte first, 0x08 low)
std::vector<std::uint32_t> Attitude(const std::string& text);
std::vector<std::uint32_t> Aux(const std::string& bytes);
} // namespace tevwords

struct TevFragmentOptions {
    std::uint32_t stamp = 0;
    int wordsPerFragment = 357;  // the most one 1456-byte datagram holds
};
// Cuts a message into fragments: flags 2 on the first, 1 on the last (3 for a single one).
std::vector<Bytes> MakeTevFragments(const std::vector<std::uint32_t>& words, const TevFragmentOptions& options);

// Sends fragments over UDP from a chosen local address, with faults. Given the unit, it sends
// only while the unit streams (run enabled, cable on); the rest are held back and counted.
class CFakeTevFragmentSender {
public:
    explicit CFakeTevFragmentSender(std::string sourceAddress = "127.0.0.1",
                                    const CFakeTevRegisterModel* unit = nullptr);
    ~CFakeTevFragmentSender();
    int HeldBack() const { return m_heldBack; }
    bool Open(int port);
    bool Open(std::function<int()> port);  // as the announcer's
    bool Send(const Bytes& datagram);
    // Every fragment of a message, in order unless a fault says otherwise: lose the
    // fragment at loseIndex, swap the fragments at swapIndex and swapIndex + 1, cut the
    // fragment at damageIndex to damageLength bytes.
    struct Faults {
        int loseIndex = -1;
        int swapIndex = -1;
        int damageIndex = -1;
        int damageLength = 0;
    };
    int SendMessage(const std::vector<Bytes>& fragments, const Faults& faults);
    int SendMessage(const std::vector<Bytes>& fragments) { return SendMessage(fragments, Faults{}); }

private:
    std::string m_source;
    const CFakeTevRegisterModel* m_unit;
    std::function<int()> m_port;
    int m_heldBack = 0;
    int m_fd = -1;
};

} // namespace fakes
