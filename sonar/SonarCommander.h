#pragma once
// The client side of the topside unit's fixed-frame request/reply protocol over TCP: one
// request, one reply (and for a few commands a block of data), plus a process-wide queue of
// deferred commands sent later as one batch. The owner serialises every call.
#include "io/TCPClient2.h"
#include "platform/Types.h"

#include <atomic>
#include <cstdint>

#pragma pack(push, 1)
struct SonarRequest {
    DWORD tag;      // "WPTK"
    DWORD command;  // bit 31 deferred, bit 30 last of a batch
    DWORD arg1;
    DWORD arg2;
    DWORD arg3;
};
struct SonarReply {
    DWORD status;  // 1 = success
    DWORD value;
    DWORD count;
    DWORD type;    // 3 words follow, 4 text, 8 a 40-byte block
};
#pragma pack(pop)
static_assert(sizeof(SonarRequest) == 20, "request frame is 20 bytes");
static_assert(sizeof(SonarReply) == 16, "reply frame is 16 bytes");

constexpr DWORD SONAR_REQUEST_TAG = 0x4B545057;  // "WPTK" as the bytes go out
constexpr DWORD SONAR_DEFERRED_BIT = 0x80000000u;
constexpr DWORD SONAR_LAST_IN_BATCH_BIT = 0x40000000u;

class CSonarCommander : public CTCPClient2 {
public:
    static constexpr int QUEUE_CAPACITY = 4096;
    // How long a reply may take; a batch reply gets the longer window.
    static constexpr int REPLY_WAIT_MS = 100;
    static constexpr int BATCH_REPLY_WAIT_MS = 2000;

    CSonarCommander() = default;
    ~CSonarCommander() override;

    bool Connect(const char* host, int port);
    bool Disconnect();

    bool SendCommand(const SonarRequest& request, bool deferred = false);
    bool QueryCommand(const SonarRequest& request, unsigned& value, bool deferred = false);
    static bool QueueCommand(DWORD command, DWORD arg1, DWORD arg2);
    bool FlushQueue();

    static int GetQueueCount();
    // The queue as it would go out, count x 20 bytes (tests and diagnostics).
    static const BYTE* GetQueueBytes();
    static void ClearQueue();

    bool WriteTopsideReg(unsigned reg, unsigned value, bool deferred = false);
    bool WriteSonarReg(unsigned reg, unsigned value, bool deferred = false);
    bool ReadTopsideReg(unsigned reg, WORD& value);
    bool ReadSonarReg(unsigned reg, WORD& value, WORD param = 0);
    bool SetRunEnable(bool on);
    bool SetPowerEnable(bool on);
    bool ReadBlock(WORD p1, WORD p2, DWORD* buffer, unsigned words);
    bool ReadPowerMonitor(double& vin, double& vout, double& iout);
    bool ReadString(char* buffer, unsigned size);
    bool ReadFirmwareVersion(int& major, int& minor, int& revision);
    bool SendFlagCommand(DWORD code, bool on, bool deferred = false);
    bool SetPingPeriod(unsigned microseconds, bool deferred = false);
    bool WriteSonarRegEx(unsigned reg, unsigned value, bool deferred = false);
    bool SendPlainCommand(DWORD code, bool deferred = false);
    bool SetSonarConnected(bool on);
    bool ReadPowerStatus(unsigned& flags);
    bool SetTransmitDuty(int channel, int percent, int level2, int halfPeriod, bool deferred = false);
    bool QueryValue(DWORD code, DWORD selector, unsigned& value);
    bool SendWordCommand(WORD value);  // code 14
    bool WriteString(const char* text);
    bool ReadBlock40(BYTE* buffer);
    bool WriteBlock40(const BYTE* data);

    bool WaitForStatusFlag(WORD mask, unsigned timeoutMs);

    // Every wait and poll of this link ends (false) within one poll period once set; the
    // owner sets it to stop a long sequence and clears it before the next.
    void Cancel() { m_bCancel.store(true); }
    void ClearCancel() { m_bCancel.store(false); }
    bool IsCancelled() const { return m_bCancel.load(); }

    // A pause of the sequences: sleeps in short steps, false when cancelled. Tests replace
    // the sleep (with one that advances the test clock) through the hook.
    using PauseHook = void (*)(unsigned ms);
    static void SetPauseHook(PauseHook hook);
    bool Pause(unsigned ms);

    static SonarRequest MakeRequest(DWORD command, DWORD arg1 = 0, DWORD arg2 = 0, DWORD arg3 = 0);
    static DWORD PackTransmitDuty(int channel, int percent, int level2, int halfPeriod);
    static unsigned ClampPingPeriod(unsigned microseconds);

    // How long one reply may take (100 ms at the unit's pace); tests on a loaded machine
    // give their loopback peer longer. Nothing is stored.
    void SetReplyWaitMs(int ms) { m_nReplyWaitMs = ms > 0 ? ms : REPLY_WAIT_MS; }

    // Failed exchanges that forced a fresh link (tests).
    int GetRecoveryCount() const { return m_nRecoveries; }
    // Stray bytes thrown away before requests (tests).
    int GetDiscardedCount() const { return m_nDiscarded; }

private:
    bool Exchange(const SonarRequest& request, SonarReply& reply);
    bool WriteAll(const void* data, int n);
    bool ReadExact(void* data, int n, int waitMs);
    // Reads and throws away n bytes that belong to the reply in hand.
    bool Discard(unsigned n);
    // After an exchange that left the stream in an unknown state (a missing, cut or late
    // reply), the link is made again so that no stale reply answers a later request.
    void Recover();
    void DiscardPending();

    std::atomic<bool> m_bCancel{false};
    int m_nRecoveries = 0;
    int m_nDiscarded = 0;
    int m_nReplyWaitMs = REPLY_WAIT_MS;
};
