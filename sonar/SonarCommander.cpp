/*
 * Speaks a request-and-reply protocol to a sonar unit over TCP. Most methods build a SonarRequest
 * and pass it to SendCommand or QueryCommand, which either run Exchange at once or put the request
 * in a process-wide queue that FlushQueue sends as one batch. No reply is checked against its
 * request, so everything depends on the stream staying aligned: stale bytes are read away before a
 * request, refused data after a reply, and an exchange that breaks off reconnects through Recover.
 */
#include "sonar/SonarCommander.h"

#include "platform/Clock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace {

// One queue for the process, stored back to back so that a flush is one write.
struct DeferredQueue {
    std::mutex lock;
    int count = 0;
    SonarRequest entries[CSonarCommander::QUEUE_CAPACITY];
};

// Shared by every commander in the process, so a Connect or Disconnect on one also empties what
// another has queued. It is never destroyed, so a commander that goes late in program exit can
// still clear it.
DeferredQueue& Queue()
{
    static DeferredQueue* q = new DeferredQueue();  // lives as long as the process
    return *q;
}

std::atomic<CSonarCommander::PauseHook> g_pauseHook{nullptr};

constexpr unsigned kPollStepMs = 10;

} // namespace

SonarRequest CSonarCommander::MakeRequest(DWORD command, DWORD arg1, DWORD arg2, DWORD arg3)
{
    return SonarRequest{SONAR_REQUEST_TAG, command, arg1, arg2, arg3};
}

CSonarCommander::~CSonarCommander()
{
    // The select thread makes virtual calls on this object: it ends before the object's
    // parts go.
    Disconnect();
}

bool CSonarCommander::Connect(const char* host, int port)
{
    // A batch left from an earlier link would reach the unit half-built: every link starts
    // with an empty queue.
    ClearQueue();
    return CTCPClient2::Connect(host, port, 3, 0) && IsConnected();
}

bool CSonarCommander::Disconnect()
{
    ClearQueue();
    return CTCPClient2::Disconnect(false);
}

void CSonarCommander::SetPauseHook(PauseHook hook)
{
    g_pauseHook.store(hook);
}

// Sleeps in steps of at most kPollStepMs so that a cancel is noticed soon: 25 ms runs as 10, 10
// and 5. An installed hook gets the whole time in one call instead of the sleep. False means
// cancelled, before or during the wait.
bool CSonarCommander::Pause(unsigned ms)
{
    if (IsCancelled())
        return false;
    if (PauseHook hook = g_pauseHook.load()) {
        hook(ms);
        return !IsCancelled();
    }
    while (ms > 0) {
        const unsigned step = std::min(ms, kPollStepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(step));
        ms -= step;
        if (IsCancelled())
            return false;
    }
    return true;
}

// False can leave part of a request on the wire, which is why the callers answer it with Recover
// rather than another try on the same link.
bool CSonarCommander::WriteAll(const void* data, int n)
{
    const char* p = static_cast<const char*>(data);
    int done = 0;
    // Each Send waits at most its own time-out for room; a stalled peer ends the loop.
    while (done < n) {
        if (!IsConnected())
            return false;
        const int r = Send(p + done, n - done);
        if (r <= 0)
            return false;
        done += r;
    }
    return true;
}

// The deadline covers the whole read, so data trickling in does not extend it. Bytes already
// received are taken before the deadline is looked at, even with a wait of 0. After false the
// buffer may be partly filled and the stream stands in mid-reply; callers then reconnect.
bool CSonarCommander::ReadExact(void* data, int n, int waitMs)
{
    char* p = static_cast<char*>(data);
    int done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (done < n) {
        const SOCKET s = GetSocket();
        if (!IsConnected() || s == INVALID_SOCKET)
            return false;
        const ssize_t r = ::recv(s, p + done, static_cast<size_t>(n - done), MSG_DONTWAIT);
        if (r > 0) {
            done += static_cast<int>(r);
            continue;
        }
        if (r == 0) {
            CTCPClient2::Disconnect(false);  // the unit closed the link
            return false;
        }
        // These three only mean that nothing could be read just now, so the loop goes on to wait;
        // other errors end the read.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            if (errno == ECONNRESET)
                CTCPClient2::Disconnect(false);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || IsCancelled())
            return false;
        // Wakes as soon as data arrives, and after 10 ms at the latest so that a cancel is seen.
        // The result is not needed: the next recv finds out what happened.
        pollfd pfd{s, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kPollStepMs)));
    }
    return true;
}

// Reads away n bytes in pieces, 1200 as 512, 512 and 176. Each piece has the full reply wait to
// itself.
bool CSonarCommander::Discard(unsigned n)
{
    char scratch[512];
    while (n > 0) {
        const unsigned chunk = std::min<unsigned>(n, sizeof scratch);
        if (!ReadExact(scratch, static_cast<int>(chunk), m_nReplyWaitMs))
            return false;
        n -= chunk;
    }
    return true;
}

// Drops the link and opens it again, which throws away whatever was left of a broken exchange. It
// calls the base class directly because this class's own Connect and Disconnect would empty the
// deferred queue. The failed command is not repeated, and a failed reconnect shows at the next
// IsConnected test.
void CSonarCommander::Recover()
{
    ++m_nRecoveries;
    const std::string host = GetHost();
    const int port = GetPort();
    CTCPClient2::Disconnect(false);
    CTCPClient2::Connect(host.c_str(), port, 3, 0);
}

void CSonarCommander::DiscardPending()
{
    // Nothing may wait before a request: bytes that do belong to no reply of ours.
    char scratch[256];
    for (;;) {
        const SOCKET s = GetSocket();
        if (s == INVALID_SOCKET)
            return;
        const ssize_t r = ::recv(s, scratch, sizeof scratch, MSG_DONTWAIT);
        if (r <= 0)
            return;
        m_nDiscarded += static_cast<int>(r);
    }
}

// Reads the fixed-size reply only. When the reply announces data after it, the caller must read or
// discard that data before the next request.
bool CSonarCommander::Exchange(const SonarRequest& request, SonarReply& reply)
{
    DiscardPending();
    if (!WriteAll(&request, sizeof request)) {
        Recover();
        return false;
    }
    if (!ReadExact(&reply, sizeof reply, m_nReplyWaitMs)) {
        Recover();
        return false;
    }
    return true;
}

// For a deferred request true means only that it was queued; the unit's verdict comes later, for
// the batch as a whole, from FlushQueue.
bool CSonarCommander::SendCommand(const SonarRequest& request, bool deferred)
{
    if (!IsConnected())
        return false;
    if (deferred)
        return QueueCommand(request.command, request.arg1, request.arg2);
    SonarReply reply{};
    if (!Exchange(request, reply))
        return false;
    return reply.status == 1;
}

// The value is written only after an immediate exchange with status 1. A deferred query returns
// true with the value untouched.
bool CSonarCommander::QueryCommand(const SonarRequest& request, unsigned& value, bool deferred)
{
    if (!IsConnected())
        return false;
    if (deferred)
        return QueueCommand(request.command, request.arg1, request.arg2);
    SonarReply reply{};
    if (!Exchange(request, reply) || reply.status != 1)
        return false;
    value = reply.value;
    return true;
}

// A full queue refuses the new command and keeps the earlier ones. The third argument is not
// carried, so a request that needs it has to be sent at once.
bool CSonarCommander::QueueCommand(DWORD command, DWORD arg1, DWORD arg2)
{
    DeferredQueue& q = Queue();
    std::lock_guard<std::mutex> g(q.lock);
    if (q.count >= QUEUE_CAPACITY)
        return false;
    q.entries[q.count++] = SonarRequest{SONAR_REQUEST_TAG, command | SONAR_DEFERRED_BIT, arg1, arg2, 0};
    return true;
}

int CSonarCommander::GetQueueCount()
{
    DeferredQueue& q = Queue();
    std::lock_guard<std::mutex> g(q.lock);
    return q.count;
}

const BYTE* CSonarCommander::GetQueueBytes()
{
    return reinterpret_cast<const BYTE*>(Queue().entries);
}

void CSonarCommander::ClearQueue()
{
    DeferredQueue& q = Queue();
    std::lock_guard<std::mutex> g(q.lock);
    q.count = 0;
}

// Sends the queue in one go and waits for a single reply. Without a link it returns false and
// leaves the queue as it was. The lock is held during the write so that no other thread can add or
// clear entries under it.
bool CSonarCommander::FlushQueue()
{
    DeferredQueue& q = Queue();
    std::unique_lock<std::mutex> g(q.lock);
    if (!IsConnected() || q.count == 0)
        return false;
    // With three commands queued only the third gets this bit, which marks where the batch ends.
    q.entries[q.count - 1].command |= SONAR_LAST_IN_BATCH_BIT;
    const int bytes = q.count * static_cast<int>(sizeof(SonarRequest));
    DiscardPending();
    const bool written = WriteAll(q.entries, bytes);
    // Whatever happened, the batch is spent: resending part of it would apply commands twice.
    q.count = 0;
    // Released before the wait for the reply, so other threads can start the next batch meanwhile.
    g.unlock();
    SonarReply reply{};
    if (!written || !ReadExact(&reply, sizeof reply, std::max(BATCH_REPLY_WAIT_MS, m_nReplyWaitMs))) {
        Recover();
        return false;
    }
    return reply.status == 1;
}

bool CSonarCommander::WriteTopsideReg(unsigned reg, unsigned value, bool deferred)
{
    return SendCommand(MakeRequest(1, reg & 0xFFFF, value & 0xFFFF), deferred);
}

bool CSonarCommander::WriteSonarReg(unsigned reg, unsigned value, bool deferred)
{
    return SendCommand(MakeRequest(2, reg & 0xFFFF, value & 0xFFFF), deferred);
}

bool CSonarCommander::ReadTopsideReg(unsigned reg, WORD& value)
{
    // Cleared first, so a failed read leaves 0 and not the caller's old value.
    value = 0;
    unsigned v = 0;
    if (!QueryCommand(MakeRequest(3, reg & 0xFFFF), v))
        return false;
    value = static_cast<WORD>(v & 0xFFFF);
    return true;
}

bool CSonarCommander::ReadSonarReg(unsigned reg, WORD& value, WORD param)
{
    value = 0;
    unsigned v = 0;
    if (!QueryCommand(MakeRequest(5, reg & 0xFFFF, param), v))
        return false;
    value = static_cast<WORD>(v & 0xFFFF);
    return true;
}

bool CSonarCommander::SetRunEnable(bool on)
{
    return SendCommand(MakeRequest(6, 0, on ? 1 : 0));
}

bool CSonarCommander::SetPowerEnable(bool on)
{
    return SendCommand(MakeRequest(7, 0, on ? 1 : 0));
}

// Here the reply counts 32-bit words, so 10 words are 40 bytes. Data is read even when the status
// reports failure, because it would otherwise be taken for the next reply. A shorter block than
// asked for is accepted and leaves the rest of the buffer untouched.
bool CSonarCommander::ReadBlock(WORD p1, WORD p2, DWORD* buffer, unsigned words)
{
    if (!IsConnected())
        return false;
    SonarReply reply{};
    if (!Exchange(MakeRequest(9, p1, p2, words), reply))
        return false;
    if (reply.count > 0 && reply.type == 3) {
        // More words than the caller has room for: refused, and its data read away so that
        // the next reply is read from its start.
        if (!buffer || reply.count > words) {
            // A count above 0x100000 is not worth reading away, so the link is reopened instead.
            // Testing it first also keeps the multiplication by 4 from overflowing.
            if (reply.count > 0x100000u || !Discard(reply.count * 4u))
                Recover();
            return false;
        }
        if (!ReadExact(buffer, static_cast<int>(reply.count * 4u), m_nReplyWaitMs)) {
            Recover();
            return false;
        }
    }
    return reply.status == 1;
}

// One value carries three readings: bits 0-9 and 10-19 in tenths, bits 20-31 in thousandths. Raw
// fields of 240, 120 and 1500 give 24.0, 12.0 and 1.5. All three are 0 after a failure.
bool CSonarCommander::ReadPowerMonitor(double& vin, double& vout, double& iout)
{
    vin = vout = iout = 0.0;
    unsigned v = 0;
    if (!QueryCommand(MakeRequest(10), v))
        return false;
    vin = (v & 0x3FF) / 10.0;
    vout = ((v >> 10) & 0x3FF) / 10.0;
    iout = ((v >> 20) & 0xFFF) / 1000.0;
    return true;
}

// Unlike in ReadBlock, the count is in bytes. Once the arguments are accepted, every failure
// leaves an empty string, and a reply with no text succeeds with one.
bool CSonarCommander::ReadString(char* buffer, unsigned size)
{
    if (!buffer || size == 0)
        return false;
    std::memset(buffer, 0, size);
    if (!IsConnected())
        return false;
    SonarReply reply{};
    if (!Exchange(MakeRequest(11), reply))
        return false;
    const bool hasText = reply.type == 4 && reply.count > 0;
    if (reply.status != 1 || reply.type != 4) {
        if (hasText && (reply.count > 0x100000u || !Discard(reply.count)))
            Recover();
        return false;
    }
    if (reply.count > 0x100000u) {
        Recover();
        return false;
    }
    std::string text(reply.count, '\0');
    if (reply.count > 0 && !ReadExact(text.data(), static_cast<int>(reply.count), m_nReplyWaitMs)) {
        Recover();
        return false;
    }
    // The text ends at its first NUL or at size - 1: 40 characters into a buffer of 16 give 15.
    // The memset above has already supplied the terminator.
    const std::size_t len = std::min<std::size_t>(strnlen(text.data(), text.size()), size - 1);
    std::memcpy(buffer, text.data(), len);
    return true;
}

// One byte for each part: 0x00020105 gives 2, 1 and 5. The outputs keep their old values on
// failure.
bool CSonarCommander::ReadFirmwareVersion(int& major, int& minor, int& revision)
{
    unsigned v = 0;
    if (!QueryCommand(MakeRequest(13), v))
        return false;
    major = static_cast<int>((v >> 16) & 0xFF);
    minor = static_cast<int>((v >> 8) & 0xFF);
    revision = static_cast<int>(v & 0xFF);
    return true;
}

// Only codes 15 and 33 can be queued. Any other code is sent at once and waits for its reply, even
// when the caller asks for deferral.
bool CSonarCommander::SendFlagCommand(DWORD code, bool on, bool deferred)
{
    const bool deferrable = code == 15 || code == 33;
    return SendCommand(MakeRequest(code, 0, on ? 1 : 0), deferred && deferrable);
}

// Keeps the period between 16 ms (62.5 pings a second) and one second, so 5000 becomes 16000.
unsigned CSonarCommander::ClampPingPeriod(unsigned microseconds)
{
    return std::clamp(microseconds, 16000u, 1000000u);
}

bool CSonarCommander::SetPingPeriod(unsigned microseconds, bool deferred)
{
    return SendCommand(MakeRequest(16, 0, ClampPingPeriod(microseconds)), deferred);
}

bool CSonarCommander::WriteSonarRegEx(unsigned reg, unsigned value, bool deferred)
{
    return SendCommand(MakeRequest(17, reg & 0xFFFF, value & 0xFFFF), deferred);
}

bool CSonarCommander::SendPlainCommand(DWORD code, bool deferred)
{
    const bool deferrable = code == 18 || code == 19;
    return SendCommand(MakeRequest(code), deferred && deferrable);
}

bool CSonarCommander::SetSonarConnected(bool on)
{
    return SendCommand(MakeRequest(20, 0, on ? 1 : 0));
}

bool CSonarCommander::ReadPowerStatus(unsigned& flags)
{
    return QueryCommand(MakeRequest(30), flags);
}

// Packs percent into bits 24-31, level2 into 16-23, halfPeriod into 4-15 and channel into 0-3.
// Percent 50, level2 20, halfPeriod 100 and channel 3 give 0x32140643.
DWORD CSonarCommander::PackTransmitDuty(int channel, int percent, int level2, int halfPeriod)
{
    if (percent > 100)
        percent = 100;
    if (percent < 1)
        percent = 1;
    // Percent is limited first because level2 is measured against it: 60 with a percent of 50
    // becomes 49.
    if (level2 > percent)
        level2 = percent - 1;
    if (level2 < 0)
        level2 = 0;
    channel = std::clamp(channel, 0, 15);
    if (halfPeriod > 4095)
        halfPeriod = 4095;
    return (DWORD(percent) << 24) | (DWORD(level2) << 16) | ((DWORD(halfPeriod) & 0xFFF) << 4) | DWORD(channel);
}

bool CSonarCommander::SetTransmitDuty(int channel, int percent, int level2, int halfPeriod, bool deferred)
{
    return SendCommand(MakeRequest(32, 0, PackTransmitDuty(channel, percent, level2, halfPeriod)), deferred);
}

// For codes 26 and 28 the result is the answer itself, so false means either a failed query or a
// value other than 1. In the second case the value is still filled in.
bool CSonarCommander::QueryValue(DWORD code, DWORD selector, unsigned& value)
{
    if (!QueryCommand(MakeRequest(code, 0, selector), value))
        return false;
    if (code == 26 || code == 28)
        return value == 1;
    return true;
}

bool CSonarCommander::SendWordCommand(WORD value)
{
    return SendCommand(MakeRequest(14, 0, value));
}

// The text block follows the request before the unit replies, so Exchange cannot be used and its
// steps are repeated here. The block is always 32 zero-filled bytes, and longer text is cut to 31
// so that a final NUL remains.
bool CSonarCommander::WriteString(const char* text)
{
    if (!IsConnected() || !text)
        return false;
    const std::size_t full = std::strlen(text);
    char block[32] = {};
    std::memcpy(block, text, std::min<std::size_t>(full, 31));
    const SonarRequest request = MakeRequest(12, 0, 0, static_cast<DWORD>(full));
    SonarReply reply{};
    DiscardPending();
    if (!WriteAll(&request, sizeof request) || !WriteAll(block, sizeof block) ||
        !ReadExact(&reply, sizeof reply, m_nReplyWaitMs)) {
        Recover();
        return false;
    }
    return reply.status == 1;
}

bool CSonarCommander::ReadBlock40(BYTE* buffer)
{
    if (!IsConnected() || !buffer)
        return false;
    SonarReply reply{};
    if (!Exchange(MakeRequest(24), reply))
        return false;
    // Only exactly 40 bytes of type 8 are accepted. Another length, a type 4 reply or a failed
    // status has its data read away, and the buffer stays untouched.
    if (reply.status != 1 || reply.type != 8 || reply.count != 40) {
        if ((reply.type == 8 || reply.type == 4) && reply.count > 0 &&
            (reply.count > 0x100000u || !Discard(reply.count)))
            Recover();
        return false;
    }
    if (!ReadExact(buffer, 40, m_nReplyWaitMs)) {
        Recover();
        return false;
    }
    return true;
}

// The caller's data must hold 40 bytes. They follow the request directly, as in WriteString, and
// one reply answers both.
bool CSonarCommander::WriteBlock40(const BYTE* data)
{
    if (!IsConnected() || !data)
        return false;
    const SonarRequest request = MakeRequest(25, 0, 0, 40);
    SonarReply reply{};
    DiscardPending();
    if (!WriteAll(&request, sizeof request) || !WriteAll(data, 40) || !ReadExact(&reply, sizeof reply, m_nReplyWaitMs)) {
        Recover();
        return false;
    }
    return reply.status == 1;
}

// Polls topside register 6 until every bit of the mask is set: for mask 0x5, 0x4 keeps waiting and
// 0x7 is enough. There is no sleep between reads; each one waits for its reply. A flag already set
// at the first read succeeds even with a time-out of 0, while a failed read or a cancel ends the
// wait with false.
bool CSonarCommander::WaitForStatusFlag(WORD mask, unsigned timeoutMs)
{
    const std::uint64_t deadline = platform::GetTickCount64() + timeoutMs;
    WORD reg = 0;
    if (!ReadTopsideReg(6, reg))
        return false;
    bool timedOut = false;
    while ((reg & mask) != mask) {
        if (IsCancelled())
            return false;
        if (!ReadTopsideReg(6, reg))
            return false;
        timedOut = platform::GetTickCount64() > deadline;
        if (timedOut)
            break;
    }
    return !timedOut && (reg & mask) == mask;
}
