/*
 * Models a register-controlled unit on loopback: a TCP server answering 20-byte command frames, a
 * UDP announcer and a UDP sender of data fragments. The server's thread takes one client at a
 * time; Run hands the link to Serve, which reads a frame, has Handle and Apply change the
 * registers and build a reply, and then sends it. The state that thread shares with the setters
 * and getters is guarded by m_lock. A fragment sender given a register model sends only while the
 * model says it is streaming. The remaining functions build EEPROM images, data words and
 * fragments.
 */
#include "FakeTevUnit.h"

#include "platform/Clock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace fakes {

namespace {

// Output voltage by step, rising from 11.5 V at step 0 to 50.9 V at step 63.
const double kSteps[64] = {
    11.5, 11.7, 11.9, 12.0, 12.2, 12.3, 12.5, 12.6, 12.8, 13.0, 13.2, 13.3, 13.5, 13.7, 13.9, 14.1,
    14.3, 14.5, 14.8, 15.0, 15.2, 15.5, 15.7, 16.0, 16.3, 16.5, 16.8, 17.1, 17.4, 17.7, 18.1, 18.4,
    18.8, 19.2, 19.5, 19.9, 20.4, 20.8, 21.3, 21.7, 22.2, 22.8, 23.3, 23.9, 24.5, 25.1, 25.8, 26.5,
    27.2, 28.0, 28.9, 29.8, 30.7, 31.7, 32.8, 34.1, 35.5, 37.2, 38.9, 40.9, 43.0, 45.4, 48.0, 50.9};

// Writes the low byte first whatever the host's byte order: 0x4B545057 goes out as 57 50 54 4B,
// the characters "WPTK".
void Put32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The 16-byte header each reply starts with. Status is 1 for done and 0 for refused unless a test
// sets its own; replies with a payload append it after the header and announce its length in
// count.
Bytes Reply(std::uint32_t status, std::uint32_t value = 0, std::uint32_t count = 0, std::uint32_t type = 0)
{
    Bytes b;
    Put32(b, status);
    Put32(b, value);
    Put32(b, count);
    Put32(b, type);
    return b;
}

// Reads exactly n bytes unless the peer goes or the model stops.
bool ReadExact(int fd, std::uint8_t* out, std::size_t n, const std::atomic<bool>& running)
{
    std::size_t got = 0;
    while (got < n) {
        pollfd p{fd, POLLIN, 0};
        // The short timeout lets Stop end a read that is waiting for a silent client within about
        // 10 ms.
        const int r = ::poll(&p, 1, 10);
        if (!running.load())
            return false;
        // A timeout or an interrupted poll only means nothing has come yet, so the bytes already
        // read are kept and the wait goes on.
        if (r <= 0)
            continue;
        const ssize_t k = ::recv(fd, out + got, n - got, 0);
        // Zero is the peer closing and a negative value an error; either way a partly read frame
        // is given up.
        if (k <= 0)
            return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed link
// into an error return; without it SIGPIPE would by default end the whole test process.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t n)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t k = ::send(fd, data + done, n - done, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        done += static_cast<std::size_t>(k);
    }
    return true;
}

// A datagram socket bound to the source address; it sends to the port named at each send.
int OpenUdp(const std::string& source)
{
    // The local port stays 0, so the system picks one; only the source address is fixed. The
    // caller owns the descriptor returned.
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendTo(int fd, int port, const Bytes& datagram)
{
    if (fd < 0 || port <= 0 || port > 0xFFFF)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(datagram.size());
}

// What is wrong with a request frame by the protocol's table, or empty when nothing is.
// Register numbers and values are 16-bit; a word that a command does not use is 0; only
// the deferrable commands carry bit 31, bit 30 only with it, and a deferred entry has no
// third argument.
std::string FrameFault(const TevRequest& r)
{
    // The top two bits are flags, so they come off before the code is compared: 0xC0000001 is code
    // 1, deferred and last in its batch.
    const std::uint32_t code = r.command & 0x3FFFFFFFu;
    const bool deferred = (r.command & 0x80000000u) != 0;
    const bool last = (r.command & 0x40000000u) != 0;
    if (code == 0 || code == 4 || code > 34)
        return "unknown command " + std::to_string(code);
    static const std::uint32_t kDeferrable[] = {1, 2, 15, 16, 17, 18, 19, 32, 33};
    if (deferred && std::find(std::begin(kDeferrable), std::end(kDeferrable), code) == std::end(kDeferrable))
        return "command " + std::to_string(code) + " deferred";
    if (last && !deferred)
        return "batch end on a command sent at once";
    if (deferred && r.arg3 != 0)
        return "deferred entry with a third argument";
    const bool flag = r.arg2 == 0 || r.arg2 == 1;
    bool ok = true;
    switch (code) {
    case 1: case 2: case 17:  // register, value
        ok = r.arg1 <= 0xFFFF && r.arg2 <= 0xFFFF && r.arg3 == 0;
        break;
    case 3:  // register
        ok = r.arg1 <= 0xFFFF && r.arg2 == 0 && r.arg3 == 0;
        break;
    case 5:  // register, parameter
        ok = r.arg1 <= 0xFFFF && r.arg2 <= 0xFFFF && r.arg3 == 0;
        break;
    case 6: case 7: case 15: case 20: case 27: case 29: case 33:  // a flag
        ok = r.arg1 == 0 && flag && r.arg3 == 0;
        break;
    // The word count in arg3 is not limited here, and the reply's length does not follow it: Apply
    // sends the words a test has set.
    case 9:  // two 16-bit parameters, a word count
        ok = r.arg1 <= 0xFFFF && r.arg2 <= 0xFFFF;
        break;
    case 12:  // the text's length; 32 bytes follow
        ok = r.arg1 == 0 && r.arg2 == 0;
        break;
    case 14:
        ok = r.arg1 == 0 && r.arg2 <= 0xFFFF && r.arg3 == 0;
        break;
    case 16:  // period, clamped
        ok = r.arg1 == 0 && r.arg2 >= 16000 && r.arg2 <= 1000000 && r.arg3 == 0;
        break;
    case 21: case 22: case 23: case 26: case 28: case 34:  // a selector
        ok = r.arg1 == 0 && r.arg3 == 0;
        break;
    case 25:  // 40 bytes follow
        ok = r.arg1 == 0 && r.arg2 == 0 && r.arg3 == 40;
        break;
    // Both levels are packed into arg2, percent in the top byte and level 2 in the next.
    // 0x32140000 means 50 and 20 and passes; 0x14320000 means 20 and 50 and is refused. The low 16
    // bits are not looked at.
    case 32: {  // percent 1..100, level 2 not above it
        const std::uint32_t percent = r.arg2 >> 24, level2 = (r.arg2 >> 16) & 0xFF;
        ok = r.arg1 == 0 && percent >= 1 && percent <= 100 && level2 <= percent && r.arg3 == 0;
        break;
    }
    default:  // 8, 10, 11, 13, 18, 19, 24, 30, 31: no arguments
        ok = r.arg1 == 0 && r.arg2 == 0 && r.arg3 == 0;
        break;
    }
    return ok ? std::string() : "command " + std::to_string(code) + " with arguments out of the protocol";
}

} // namespace

// Clamps instead of failing: -1 reads 11.5 V, and 64, which the step counter can reach in Apply,
// reads 50.9 V.
double CFakeTevRegisterModel::StepVoltage(int step)
{
    return kSteps[step < 0 ? 0 : (step > 63 ? 63 : step)];
}

// Register 6 holds 0x88, but a client reads 0x80 until it enables the startup, because Apply hides
// bit 0x08 before that. Register 38 is the one SetTopsideTemperatureRaw changes.
CFakeTevRegisterModel::CFakeTevRegisterModel()
{
    m_topside[6] = 0x88;
    m_topside[38] = 0x0330;
}

// The thread must be joined before the members it uses go away, and destroying a joinable
// std::thread ends the process.
CFakeTevRegisterModel::~CFakeTevRegisterModel()
{
    Stop();
}

// With port 0 the system chooses a free one and m_port receives it. On failure the socket stays in
// m_listen until Stop closes it.
bool CFakeTevRegisterModel::Start(int port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 4) != 0)
        return false;
    // Reads the address back, since after binding port 0 only the system knows the number.
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    // Must be set before the thread starts, or Run could see false and return at once.
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
    return true;
}

// The order matters: the thread polls m_listen until it is joined, so closing the socket earlier
// could leave it polling a descriptor already reused for something else. A second call does
// nothing further.
void CFakeTevRegisterModel::Stop()
{
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

// Serve keeps the thread until its link ends, so a second client waits in the listen queue
// meanwhile.
void CFakeTevRegisterModel::Run()
{
    while (m_running.load()) {
        pollfd p{m_listen, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0)
            continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0)
            continue;
        ++m_connections;
        Serve(fd);
        ::close(fd);
        // A batch dies with its link; the next one starts afresh.
        std::lock_guard<std::mutex> g(m_lock);
        // Without this, entries of a half-sent batch would be joined to the first batch of the
        // next client.
        m_batch.clear();
        m_batchBad = false;
    }
}

// Handles one frame per turn. State is touched inside one locked block, while the delay and the
// write come after it, so a slow reply does not hold up a test's setters and getters.
bool CFakeTevRegisterModel::Serve(int fd)
{
    // Five 32-bit words: the tag, the command and three arguments.
    std::uint8_t frame[20];
    while (m_running.load()) {
        if (!ReadExact(fd, frame, sizeof frame, m_running))
            return false;
        TevRequest r;
        std::uint32_t tag = 0;
        std::memcpy(&tag, frame, 4);
        std::memcpy(&r.command, frame + 4, 4);
        std::memcpy(&r.arg1, frame + 8, 4);
        std::memcpy(&r.arg2, frame + 12, 4);
        std::memcpy(&r.arg3, frame + 16, 4);
        if (std::memcmp(frame, "WPTK", 4) != 0) {
            std::lock_guard<std::mutex> g(m_lock);
            // CountBad relies on the lock taken just above.
            CountBad("tag");
            return false;  // out of step: the client must make the link again
        }
        Bytes data;
        // These two commands bring a body of fixed size. It has to be read here even if the
        // command is then refused, or its bytes would be taken for the next frame.
        if (r.Code() == 12 || r.Code() == 25) {
            data.resize(r.Code() == 12 ? 32 : 40);
            if (!ReadExact(fd, data.data(), data.size(), m_running))
                return false;
        }
        int delay = 0;
        Bytes reply;
        bool drop = false, cut = false, withhold = false;
        int stray = 0;
        {
            std::lock_guard<std::mutex> g(m_lock);
            int late = 0;
            reply = Handle(r, data, late);
            // The longer delay counts, not the sum: 100 ms per command and 250 ms for a batch give
            // 250 ms.
            delay = std::max(m_delayMs, late);
            // Moves the manual clock once per request handled, including deferred entries that get
            // no reply.
            if (m_tickMs > 0)
                platform::ManualTick::Advance(static_cast<std::uint64_t>(m_tickMs));
            // A fault is used up only by a request that has a reply, so deferred entries before
            // the last leave it armed. At most one applies per reply, in the order drop, withhold,
            // cut, stray. The command itself has already been handled by then.
            if (!reply.empty()) {
                drop = m_drop;
                m_drop = false;
                if (!drop && m_withhold > 0) {
                    withhold = true;
                    --m_withhold;
                } else if (!drop && m_cut) {
                    cut = true;
                    m_cut = false;
                } else if (!drop && m_stray > 0) {
                    stray = m_stray;
                    m_stray = 0;
                }
            }
        }
        // An unfinished batch gets no answer until its last entry.
        if (reply.empty())
            continue;
        // A client that gives up on a late reply and closes is noticed at once.
        for (int waited = 0; waited < delay; waited += 2) {
            std::uint8_t probe;
            // MSG_PEEK leaves a waiting request in the socket for the next read, and MSG_DONTWAIT
            // returns at once. Only 0, an orderly close, ends the link; -1 merely says that
            // nothing has come.
            if (::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (drop)
            return false;
        // The link stays open, so the client sees a timeout rather than a disconnect.
        if (withhold)
            continue;
        // Half of the 16-byte header: the client gets status and value and waits for the rest.
        if (cut)
            reply.resize(8);
        // The extra bytes follow the reply in the same write, where the client would take them for
        // the start of its next reply.
        reply.insert(reply.end(), static_cast<std::size_t>(stray), 0xEE);
        if (!WriteAll(fd, reply.data(), reply.size()))
            return false;
    }
    return false;
}

// Packs input volts in tenths into bits 0 to 9, output volts in tenths into bits 10 to 19 and
// milliamps into bits 20 to 31. With 24.0 V in, 33.0 V out and 200 mA the fields are 240, 330 and
// 200.
std::uint32_t CFakeTevRegisterModel::PackPowerMonitor()
{
    const std::uint32_t major = (m_firmware >> 16) & 0xFF, minor = (m_firmware >> 8) & 0xFF, rev = m_firmware & 0xFF;
    // The version decides what the output shows: 1.16.0 follows the step table, 1.17.0 reports a
    // fixed 33.0 V.
    const bool old = major <= 1 && minor <= 16 && rev <= 0;
    const double vout = m_power ? (old ? StepVoltage(m_step) : 33.0) : 0.0;
    // Adding 0.5 rounds to the nearest tenth before the cast cuts off the fraction. Ten bits hold
    // at most 102.3 V.
    const auto vin = static_cast<std::uint32_t>(m_vin * 10 + 0.5) & 0x3FF;
    const auto vo = static_cast<std::uint32_t>(vout * 10 + 0.5) & 0x3FF;
    std::uint32_t io = m_power ? 200 : 0;
    // Each reading with the power on uses up one scripted value, 1.5 A becoming 1500; once the
    // script is empty the reading is 200 mA again.
    if (m_power && !m_currentScript.empty()) {
        io = static_cast<std::uint32_t>(m_currentScript.front() * 1000 + 0.5) & 0xFFF;
        m_currentScript.erase(m_currentScript.begin());
    }
    return vin | (vo << 10) | (io << 20);
}

// Runs with m_lock held. Every request is recorded first, so Requests also shows the refused ones.
// An empty result means that no reply is due yet.
Bytes CFakeTevRegisterModel::Handle(const TevRequest& r, const Bytes& data, int& delayMs)
{
    m_requests.push_back(r);
    const std::string fault = FrameFault(r);
    if (!r.Deferred()) {
        if (!m_batch.empty()) {
            // A batch goes out in one write: a command in its middle leaves it unfinished.
            CountBad("batch without its last entry");
            m_batch.clear();
            m_batchBad = false;
        }
        if (!fault.empty()) {
            // A faulty command is answered with status 0 and never reaches Apply, so no register
            // changes.
            CountBad(fault);
            return Reply(0);
        }
        return Apply(r, data);
    }
    // A batch is taken whole or not at all, when its last entry has come.
    m_batch.emplace_back(r, data);
    // The faulty entry stays in the batch and is not answered now: the refusal comes as the one
    // reply after the last entry.
    if (!fault.empty()) {
        CountBad(fault);
        m_batchBad = true;
    }
    if (!r.LastInBatch())
        return {};
    ++m_batches;
    std::vector<std::pair<TevRequest, Bytes>> batch;
    // The swap empties m_batch before any of the returns below, so the next batch starts clean
    // even when this one is refused.
    batch.swap(m_batch);
    // Applies to one batch only, and to a refused one as well.
    delayMs = m_batchDelayMs;
    m_batchDelayMs = 0;
    if (m_batchBad) {
        m_batchBad = false;
        return Reply(0);
    }
    // Reached only by batches without a fault, so a faulty one does not use up a planned refusal.
    if (m_refuseBatches > 0) {
        --m_refuseBatches;
        ++m_refusedBatches;
        return Reply(0);
    }
    // The entries' own replies are discarded: a code listed in m_refused does not turn the batch's
    // status into 0.
    for (const auto& [entry, bytes] : batch)
        Apply(entry, bytes);
    return Reply(1);  // one reply for the batch
}

// Runs with m_lock held on a request that FrameFault has passed. A code listed by RefuseCode is
// answered with status 0.
Bytes CFakeTevRegisterModel::Apply(const TevRequest& r, const Bytes& data)
{
    const std::uint32_t code = r.Code();
    const bool refused = std::find(m_refused.begin(), m_refused.end(), code) != m_refused.end();
    std::uint32_t status = refused ? 0 : 1;
    Bytes reply;
    switch (code) {
    case 1:
        m_topside[r.arg1] = static_cast<std::uint16_t>(r.arg2);
        if (r.arg1 == 2 && !refused) {
            // COM_CONTROL_REG: the startup completes once enabled; a reset ends the link.
            if (r.arg2 & 0x10)
                m_startupEnabled = true;
            if (r.arg2 & 0x02)
                m_startupEnabled = false;
        }
        // Writing register 40 lowers the output voltage by one step and register 42 raises it; the
        // value written does not matter.
        if (r.arg1 == 40 && m_step > 0)
            --m_step;
        if (r.arg1 == 42 && m_step < 64)
            ++m_step;
        reply = Reply(status);
        break;
    case 2:
        // Here arg2 carries an EEPROM write: the address in bits 8 to 13 and the byte in the low
        // 8. 0x1234 stores 0x34 at address 18. Register 0x804 reaches image 0, 0x1004 image 1.
        if ((r.arg1 == 0x804 || r.arg1 == 0x1004) && !refused)
            m_eeprom[r.arg1 == 0x1004 ? 1 : 0][(r.arg2 >> 8) & 63] = static_cast<std::uint8_t>(r.arg2 & 0xFF);
        else
            m_sonar[r.arg1] = static_cast<std::uint16_t>(r.arg2);
        // From here on, reading register 5 gives status 0 until code 20 is sent with 1, unless the
        // test lets the sonar answer after a reset.
        if (r.arg1 == 0 && r.arg2 == 0x10)
            m_sonarReset = true;
        // With 0x1807 holding 4 and 0x1806 holding 0, the address is 4 << 18 = 0x100000, which
        // loads the application version; another address gives version 5.
        if (r.arg1 == 0x1805 && !refused) {
            // SONAR_CONFIG_COMMAND_REG: 0x88 takes the image address, 2 loads that image.
            if (r.arg2 == 0x88)
                m_configAddress = (static_cast<std::uint32_t>(m_sonar[0x1807]) << 18) |
                                  (static_cast<std::uint32_t>(m_sonar[0x1806]) << 2);
            else if (r.arg2 == 2)
                m_sonarVersion = m_configAddress == 0x100000 ? m_appVersion : std::uint16_t(0x0005);
        }
        reply = Reply(status);
        break;
    case 3: {
        // find rather than operator[], so reading a register that was never written gives 0
        // without creating it.
        auto it = m_topside.find(r.arg1);
        std::uint32_t value = it == m_topside.end() ? 0 : it->second;
        // Only the value sent is masked; the stored register keeps the bit and shows it once the
        // startup is enabled.
        if (r.arg1 == 6 && !m_startupEnabled)
            value &= ~0x08u;  // STATUS_STARTUP_DONE
        reply = Reply(status, value);
        break;
    }
    case 5: {
        std::uint32_t value = 0;
        if (r.arg1 == 5) {
            if (m_sonarReset && !m_answersAfterReset)
                status = 0;
            value = m_sonarVersion;
        } else if (r.arg1 == 0x804 || r.arg1 == 0x1004) {
            // The upper byte is filled with 0x5A, so a client that does not mask the value reads
            // 0x5A34 where the image holds 0x34.
            value = 0x5A00u | m_eeprom[r.arg1 == 0x1004 ? 1 : 0][(r.arg2 >> 8) & 63];
        } else if (r.arg1 == 8) {
            value = m_sonarBusy ? 1 : 0;
        } else {
            auto it = m_sonar.find(r.arg1);
            value = it == m_sonar.end() ? 0 : it->second;
        }
        reply = Reply(status, value);
        break;
    }
    case 7:
        if (!refused) {
            // Only a real change restarts the settling count; switching on what is already on
            // leaves the status settled.
            if (m_power != (r.arg2 != 0))
                m_pollsSincePower = 0;
            m_power = r.arg2 != 0;
        }
        reply = Reply(status);
        break;
    case 9: {
        // The count is in words for this reply, whereas the string reply below counts bytes. The
        // payload follows even when the status is 0.
        reply = Reply(refused ? 0 : m_blockStatus, 0, static_cast<std::uint32_t>(m_blockWords.size()), 3);
        for (std::uint32_t w : m_blockWords)
            Put32(reply, w);
        break;
    }
    case 10:
        reply = Reply(status, PackPowerMonitor());
        break;
    case 11:
        reply = Reply(refused ? 0 : m_stringStatus, 0, static_cast<std::uint32_t>(m_string.size()), 4);
        reply.insert(reply.end(), m_string.begin(), m_string.end());
        break;
    case 13:
        reply = Reply(status, m_firmware);
        break;
    case 20:
        // Sending 1 also ends a sonar reset, so register 5 answers again; sending 0 takes the link
        // down and leaves the reset pending.
        if (r.arg2 == 1)
            m_sonarReset = false;
        if (!refused)
            m_sonarLink = r.arg2 == 1;
        reply = Reply(status);
        break;
    case 24:
        reply = Reply(status, 0, 40, 8);
        reply.resize(reply.size() + 40, 0x24);
        break;
    case 30: {
        std::uint32_t v = m_powerStuckValue;
        if (!m_powerStuck) {
            // Bit 0 shows the previous state until enough reads have come. With m_powerUpPolls at
            // 2, the first two reads after switching on report off and the third reports on;
            // switching off lags the same way. A stuck status bypasses this and counts nothing.
            const bool settled = m_pollsSincePower >= m_powerUpPolls;
            v = m_powerBits | ((settled ? m_power : !m_power) ? 1u : 0u);
            ++m_pollsSincePower;
        }
        reply = Reply(status, v);
        break;
    }
    case 17:
        // Stores into the same registers as code 2, but without that code's EEPROM, reset and
        // image-loading effects.
        if (!refused)
            m_sonar[r.arg1] = static_cast<std::uint16_t>(r.arg2);
        reply = Reply(status);
        break;
    case 6:
        if (!refused)
            m_runEnabled = r.arg2 != 0;
        reply = Reply(status);
        break;
    default:
        (void)data;
        // The remaining codes are accepted without changing the model; a test can check them
        // through Requests.
        reply = Reply(status);
        break;
    }
    return reply;
}

// One byte for each part, as code 13 returns it: 1.16.0 becomes 0x011000.
void CFakeTevRegisterModel::SetFirmware(int major, int minor, int revision)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_firmware = (std::uint32_t(major & 0xFF) << 16) | (std::uint32_t(minor & 0xFF) << 8) | std::uint32_t(revision & 0xFF);
}
void CFakeTevRegisterModel::SetSonarVersion(std::uint16_t v)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_sonarVersion = v;
    // A version above 255 also becomes what loading the application image yields. A smaller one
    // leaves that image alone, so a load from 0x100000 brings back the earlier application
    // version.
    if (v > 255)
        m_appVersion = v;
}
void CFakeTevRegisterModel::SetApplicationImage(std::uint16_t v) { std::lock_guard<std::mutex> g(m_lock); m_appVersion = v; }
void CFakeTevRegisterModel::RefuseNextBatches(int n) { std::lock_guard<std::mutex> g(m_lock); m_refuseBatches = n; }
void CFakeTevRegisterModel::DelayNextBatchReply(int delayMs) { std::lock_guard<std::mutex> g(m_lock); m_batchDelayMs = delayMs; }
// Needs all three: the run flag from code 6, the power from code 7 and the link from code 20.
bool CFakeTevRegisterModel::IsStreaming() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_runEnabled && m_power && m_sonarLink;
}
void CFakeTevRegisterModel::SetAnswersAfterReset(bool on) { std::lock_guard<std::mutex> g(m_lock); m_answersAfterReset = on; }
// Bit 0x08 of the value stays hidden from clients until they enable the startup.
void CFakeTevRegisterModel::SetStatusReg(std::uint16_t v) { std::lock_guard<std::mutex> g(m_lock); m_topside[6] = v; }
void CFakeTevRegisterModel::SetPowerUpPolls(int polls) { std::lock_guard<std::mutex> g(m_lock); m_powerUpPolls = polls; }
void CFakeTevRegisterModel::SetPowerStatusBits(std::uint32_t bits) { std::lock_guard<std::mutex> g(m_lock); m_powerBits = bits; }
void CFakeTevRegisterModel::SetPowerStatusStuck(bool stuck, std::uint32_t value)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_powerStuck = stuck;
    m_powerStuckValue = value;
}
void CFakeTevRegisterModel::SetInputVoltage(double volts) { std::lock_guard<std::mutex> g(m_lock); m_vin = volts; }
void CFakeTevRegisterModel::ScriptOutputCurrent(std::vector<double> amps)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_currentScript = std::move(amps);
}
void CFakeTevRegisterModel::SetTopsideTemperatureRaw(std::uint16_t v) { std::lock_guard<std::mutex> g(m_lock); m_topside[38] = v; }
void CFakeTevRegisterModel::SetEeprom(int side, const std::array<std::uint8_t, 64>& image)
{
    std::lock_guard<std::mutex> g(m_lock);
    // A side other than 1 means image 0.
    m_eeprom[side == 1 ? 1 : 0] = image;
}
void CFakeTevRegisterModel::SetBlockReply(std::uint32_t status, std::vector<std::uint32_t> words)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_blockStatus = status;
    m_blockWords = std::move(words);
}
void CFakeTevRegisterModel::SetStringReply(std::uint32_t status, std::string text)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_stringStatus = status;
    m_string = std::move(text);
}
void CFakeTevRegisterModel::RefuseCode(std::uint32_t code, bool refuse)
{
    std::lock_guard<std::mutex> g(m_lock);
    // Removing the code first keeps it listed at most once, so a single call with refuse false
    // lifts the refusal.
    m_refused.erase(std::remove(m_refused.begin(), m_refused.end(), code), m_refused.end());
    if (refuse)
        m_refused.push_back(code);
}
void CFakeTevRegisterModel::SetSonarBusy(bool busy) { std::lock_guard<std::mutex> g(m_lock); m_sonarBusy = busy; }
void CFakeTevRegisterModel::SetDelayPerCommandMs(int ms) { std::lock_guard<std::mutex> g(m_lock); m_delayMs = ms; }
void CFakeTevRegisterModel::SetTickPerCommandMs(int ms) { std::lock_guard<std::mutex> g(m_lock); m_tickMs = ms; }
void CFakeTevRegisterModel::WithholdNextReplies(int n) { std::lock_guard<std::mutex> g(m_lock); m_withhold = n; }
void CFakeTevRegisterModel::CutNextReply() { std::lock_guard<std::mutex> g(m_lock); m_cut = true; }
void CFakeTevRegisterModel::StrayBytesAfterNextReply(int n) { std::lock_guard<std::mutex> g(m_lock); m_stray = n; }
// The command is still handled and recorded; the link closes in place of the reply, after any
// delay.
void CFakeTevRegisterModel::DropLinkAtNextCommand() { std::lock_guard<std::mutex> g(m_lock); m_drop = true; }

std::vector<TevRequest> CFakeTevRegisterModel::Requests() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_requests;
}
// Filters the copy that Requests() makes. That call takes m_lock, which is not recursive, so this
// one must not be made with the lock held.
std::vector<TevRequest> CFakeTevRegisterModel::Requests(std::uint32_t code) const
{
    std::vector<TevRequest> out;
    for (const auto& r : Requests())
        if (r.Code() == code)
            out.push_back(r);
    return out;
}
// The caller holds m_lock; taking it here as well would deadlock.
void CFakeTevRegisterModel::CountBad(const std::string& reason)
{
    ++m_badFrames;
    m_badReasons.push_back(reason);
}
std::vector<std::string> CFakeTevRegisterModel::BadFrameReasons() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_badReasons;
}
void CFakeTevRegisterModel::ClearRequests() { std::lock_guard<std::mutex> g(m_lock); m_requests.clear(); }
int CFakeTevRegisterModel::VoltageStep() const { std::lock_guard<std::mutex> g(m_lock); return m_step; }
bool CFakeTevRegisterModel::PowerEnabled() const { std::lock_guard<std::mutex> g(m_lock); return m_power; }
// Gives the stored value, so register 6 shows bit 0x08 here even while a client would read it
// cleared.
std::uint16_t CFakeTevRegisterModel::TopsideReg(unsigned reg) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_topside.find(reg);
    return it == m_topside.end() ? 0 : it->second;
}
std::uint16_t CFakeTevRegisterModel::SonarReg(unsigned reg) const
{
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_sonar.find(reg);
    return it == m_sonar.end() ? 0 : it->second;
}

// Part code and serial are stored low byte first: 0x1234 puts 0x34 at 16 and 0x12 at 17.
std::array<std::uint8_t, 64> MakeTevEeprom(std::uint16_t partCode, std::uint16_t serial)
{
    std::array<std::uint8_t, 64> image{};
    image[0] = 2;
    image[16] = static_cast<std::uint8_t>(partCode);
    image[17] = static_cast<std::uint8_t>(partCode >> 8);
    image[18] = static_cast<std::uint8_t>(serial);
    image[19] = static_cast<std::uint8_t>(serial >> 8);
    // Filler that differs from byte to byte, so reading a wrong address shows up: byte 20 is 140,
    // and byte 37 is 259 cut to 3.
    for (int i = 20; i < 64; ++i)
        image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7);
    // The checksum leaves out its own two bytes and must be computed after the others are set. The
    // largest sum, 62 * 255 = 15810, fits in 16 bits.
    unsigned sum = 0;
    for (int i = 0; i < 64; ++i)
        if (i != 2 && i != 3)
            sum += image[static_cast<std::size_t>(i)];
    image[2] = static_cast<std::uint8_t>(sum);
    image[3] = static_cast<std::uint8_t>(sum >> 8);
    return image;
}

// ---------------------------------------------------------------------------------------------

CFakeTevAnnouncer::CFakeTevAnnouncer(std::string sourceAddress) : m_source(std::move(sourceAddress)) {}

// The thread sends through m_fd, so it has to end before the descriptor is closed.
CFakeTevAnnouncer::~CFakeTevAnnouncer()
{
    StopAnnouncing();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFakeTevAnnouncer::Open(int port)
{
    return Open([port] { return port; });
}

// A repeated call changes the target but keeps the socket, and with it the local port. Call it
// before Start, since the announcing thread reads m_port without a lock.
bool CFakeTevAnnouncer::Open(std::function<int()> port)
{
    m_port = std::move(port);
    if (m_fd < 0)
        m_fd = OpenUdp(m_source);
    return m_fd >= 0;
}

bool CFakeTevAnnouncer::SendRaw(const Bytes& datagram)
{
    // Before Open m_port is empty, and calling an empty std::function would throw.
    return m_port && SendTo(m_fd, m_port(), datagram);
}

// The datagram is 36 bytes: the address in network order, then 32 for the name. 0x7F000002 goes
// out as 7F 00 00 02. A shorter name is padded with zeros; one of 32 characters or more is cut and
// has no terminator.
bool CFakeTevAnnouncer::Send(std::uint32_t announcedHostOrder, const std::string& name)
{
    Bytes b(36, 0);
    const std::uint32_t net = htonl(announcedHostOrder);
    std::memcpy(b.data(), &net, 4);
    std::memcpy(b.data() + 4, name.data(), std::min<std::size_t>(name.size(), 32));
    return SendRaw(b);
}

void CFakeTevAnnouncer::Start(std::uint32_t announcedHostOrder, const std::string& name, int periodMs)
{
    // Assigning to a std::thread that is still joinable would end the process, so an earlier run
    // is stopped first.
    StopAnnouncing();
    m_running.store(true);
    m_thread = std::thread([this, announcedHostOrder, name, periodMs] {
        while (m_running.load()) {
            Send(announcedHostOrder, name);
            // Waits in 5 ms slices so that StopAnnouncing need not sit out a long period.
            for (int waited = 0; waited < periodMs && m_running.load(); waited += 5)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

void CFakeTevAnnouncer::StopAnnouncing()
{
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
}

// ---------------------------------------------------------------------------------------------

namespace tevwords {

// The sides alternate until the shorter one runs out: Samples(2, 1) gives port 0, starboard 0,
// port 1. Starboard values start at 0x10000, so a sample put on the wrong side can be told by its
// value.
std::vector<std::uint32_t> Samples(int port, int stbd)
{
    std::vector<std::uint32_t> w;
    const int n = std::max(port, stbd);
    for (int i = 0; i < n; ++i) {
        if (i < port)
            w.push_back(Word(0x01, static_cast<std::uint32_t>(i)));
        if (i < stbd)
            w.push_back(Word(0x00, static_cast<std::uint32_t>(0x10000 + i)));
    }
    return w;
}

// Packs three characters into a word, the first in the highest byte, and pads the last word with
// zeros: "AB" becomes 0x414200.
std::vector<std::uint32_t> Attitude(const std::string& text)
{
    std::vector<std::uint32_t> w;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (i + k < text.size() ? static_cast<std::uint8_t>(text[i + k]) : 0u);
        w.push_back(Word(0x07, v));
    }
    return w;
}

// Opposite byte order to Attitude: the first byte goes lowest, so "AB" becomes 0x004241.
std::vector<std::uint32_t> Aux(const std::string& bytes)
{
    std::vector<std::uint32_t> w;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            if (i + k < bytes.size())
                v |= std::uint32_t(static_cast<std::uint8_t>(bytes[i + k])) << (8 * k);
        w.push_back(Word(0x08, v));
    }
    return w;
}

} // namespace tevwords

std::vector<Bytes> MakeTevFragments(const std::vector<std::uint32_t>& words, const TevFragmentOptions& options)
{
    std::vector<Bytes> out;
    const std::size_t per = static_cast<std::size_t>(std::max(1, options.wordsPerFragment));
    // Rounds up: 250 words at 100 each give fragments of 100, 100 and 50. An empty message still
    // makes one fragment without words.
    const std::size_t count = std::max<std::size_t>(1, (words.size() + per - 1) / per);
    for (std::size_t f = 0; f < count; ++f) {
        const std::size_t begin = f * per;
        // The inner min keeps the unsigned subtraction from wrapping if begin lies past the end.
        const std::size_t n = std::min(per, words.size() - std::min(words.size(), begin));
        // Bit 1 marks the first fragment and bit 0 the last, so a message of one fragment carries
        // 3.
        std::uint32_t flags = 0;
        if (f == 0)
            flags |= 2;
        if (f + 1 == count)
            flags |= 1;
        Bytes b;
        // The same "WPTK" tag as the command frames opens a header of seven words, 28 bytes, ahead
        // of the data.
        Put32(b, 0x4B545057);
        Put32(b, flags);
        Put32(b, 0);
        Put32(b, static_cast<std::uint32_t>(f));
        Put32(b, static_cast<std::uint32_t>(n));
        Put32(b, 0);
        Put32(b, options.stamp);
        for (std::size_t i = 0; i < n; ++i)
            Put32(b, words[begin + i]);
        out.push_back(std::move(b));
    }
    return out;
}

// The unit is borrowed and must outlive the sender. With a null pointer nothing is held back.
CFakeTevFragmentSender::CFakeTevFragmentSender(std::string sourceAddress, const CFakeTevRegisterModel* unit)
    : m_source(std::move(sourceAddress)), m_unit(unit)
{
}

CFakeTevFragmentSender::~CFakeTevFragmentSender()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFakeTevFragmentSender::Open(int port)
{
    return Open([port] { return port; });
}

bool CFakeTevFragmentSender::Open(std::function<int()> port)
{
    m_port = std::move(port);
    if (m_fd < 0)
        m_fd = OpenUdp(m_source);
    return m_fd >= 0;
}

// A datagram held back because the unit is not streaming is counted in m_heldBack; one the system
// fails to take is not.
bool CFakeTevFragmentSender::Send(const Bytes& datagram)
{
    if (m_unit && !m_unit->IsStreaming()) {
        ++m_heldBack;
        return false;
    }
    return m_port && SendTo(m_fd, m_port(), datagram);
}

// Faults apply in a fixed order: damage by original index, then the swap, then the loss by
// position after the swap. With swapIndex 0 and loseIndex 0 it is the original fragment 1 that is
// lost. An index of -1 switches its fault off.
int CFakeTevFragmentSender::SendMessage(const std::vector<Bytes>& fragments, const Faults& faults)
{
    std::vector<Bytes> order = fragments;
    // Works on the copy, so the caller's fragments stay whole. A damageLength above the real size
    // pads the fragment with zeros instead of cutting it.
    if (faults.damageIndex >= 0 && faults.damageIndex < static_cast<int>(order.size()))
        order[static_cast<std::size_t>(faults.damageIndex)].resize(static_cast<std::size_t>(faults.damageLength));
    if (faults.swapIndex >= 0 && faults.swapIndex + 1 < static_cast<int>(order.size()))
        std::swap(order[static_cast<std::size_t>(faults.swapIndex)], order[static_cast<std::size_t>(faults.swapIndex) + 1]);
    int sent = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (static_cast<int>(i) == faults.loseIndex)
            continue;
        if (Send(order[i]))
            ++sent;
    }
    return sent;
}

} // namespace fakes
