/*
 * Runs each fake sonar on its own thread: bytes written to the slave side come up on the master,
 * are cut at line feeds, checked as commands, and answered by packets written into the data
 * stream. Calls from a test run beside that thread, so m_lock guards the command list and the
 * settings, m_writeLock keeps frames whole, and the counters and switches are atomic. The thread
 * keeps its input descriptor in a local variable, so it has to be joined before a terminal is
 * closed. Starting stores the link paths and then takes the same way as a return after vanishing.
 */
#include "FakeDeckUnit.h"

#include "FakeSentences.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fakes {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kMark = 0x2A;
constexpr std::uint8_t kEscape = 0x2D;
constexpr std::uint8_t kEscapedMark = 0x25;
constexpr std::uint8_t kEscapedEscape = 0x2B;
constexpr std::uint32_t kFirstReference = 1'738'566'489;
// Written by Settle behind the commands, not by the manager.
const std::string kMarker = "TEST,MARK,";

// Writes all n bytes or gives up. The master is non-blocking, so a full terminal buffer shows as
// EAGAIN; the loop then waits up to 5 ms for room and tries again. The deadline is looked at only
// when a write made no progress.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::write(fd, p + done, n - done);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() > deadline)
            return false;
        pollfd pf{fd, POLLOUT, 0};
        ::poll(&pf, 1, 5);
    }
    return true;
}

} // namespace

bool CPtyDevice::Open(const fs::path& link)
{
    // Frees the terminal and link of an earlier Open, so the same object can be opened again under
    // the same name.
    Close();
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return false;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        ::close(master);
        return false;
    }
    m_slaveName = ::ptsname(master);
    // Held open so that the line keeps its raw settings between the opener's visits.
    m_slave = ::open(m_slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_slave >= 0) {
        // Raw mode turns off echo and newline translation, which would otherwise alter binary
        // packets and the CR LF of commands.
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
    }
    // Stored before the link is made, so that Close can still free everything when a later step
    // fails.
    m_master.store(master);
    m_link = link;
    // create_symlink sets ec anew, so a failed removal of a link that was not there does not count
    // against the result.
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(m_slaveName, link, ec);
    return !ec && m_slave >= 0;
}

void CPtyDevice::Close()
{
    // Swapped to -1 before closing, so Master() stops handing out the descriptor first. A second
    // Close finds -1 and an empty link and does nothing.
    const int master = m_master.exchange(-1);
    if (master >= 0)
        ::close(master);
    if (m_slave >= 0)
        ::close(m_slave);
    m_slave = -1;
    if (!m_link.empty()) {
        std::error_code ec;
        fs::remove(m_link, ec);
        m_link.clear();
    }
}

CFakeDeckUnit::CFakeDeckUnit(Kind kind, int generation, bool framed)
    : m_kind(kind), m_generation(generation), m_framed(framed)
{
}

CFakeDeckUnit::~CFakeDeckUnit()
{
    Stop();
}

bool CFakeDeckUnit::Start(const fs::path& dataLink, const fs::path& commandLink, int syncPeriodMs)
{
    Stop();
    // The links are kept because Return opens new terminals under the same paths.
    m_dataLink = dataLink;
    m_commandLink = commandLink;
    m_syncPeriod.store(syncPeriodMs);
    return Return();
}

void CFakeDeckUnit::Vanish()
{
    // Run sees the cleared flag within about one 5 ms poll. The join comes before the closes
    // because Run reads from a descriptor it fetched once at its start.
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
    m_dataDevice.Close();
    m_commandDevice.Close();
}

bool CFakeDeckUnit::Return()
{
    Vanish();
    if (!m_dataDevice.Open(m_dataLink))
        return false;
    if (!m_commandLink.empty() && !m_commandDevice.Open(m_commandLink))
        return false;
    // Half a line from the old terminal must not be joined to the first command on the new one.
    // Settings, recorded commands and counters live on across a return.
    m_pending.clear();
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CFakeDeckUnit::Stop()
{
    Vanish();
}

// Puts a mark at both ends and replaces each mark or escape byte inside by two bytes, so a mark
// within the output can only be a boundary. The packet 01 2A 2D becomes 2A 01 2D 25 2D 2B 2A.
sdsbuild::Bytes CFakeDeckUnit::Frame(const sdsbuild::Bytes& packet)
{
    sdsbuild::Bytes out{kMark};
    for (std::uint8_t b : packet) {
        if (b == kMark) {
            out.push_back(kEscape);
            out.push_back(kEscapedMark);
        } else if (b == kEscape) {
            out.push_back(kEscape);
            out.push_back(kEscapedEscape);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(kMark);
    return out;
}

bool CFakeDeckUnit::SendBytes(const sdsbuild::Bytes& bytes)
{
    // Run sends syncs and replies while a test may send packets; the lock is held for the whole
    // write so that two frames cannot interleave.
    std::lock_guard<std::mutex> g(m_writeLock);
    const int fd = m_dataDevice.Master();
    return fd >= 0 && WriteAll(fd, bytes.data(), bytes.size(), 1000);
}

bool CFakeDeckUnit::Send(const sdsbuild::Bytes& packet)
{
    return SendBytes(m_framed ? Frame(packet) : packet);
}

bool CFakeDeckUnit::SendDamaged()
{
    sdsbuild::Bytes packet = sdsbuild::Fat(NextTimeStamp(), 1, 1.f, 2.f);
    // The byte is changed before framing, so the frame itself stays well formed and only its
    // content is wrong.
    packet[15] = static_cast<std::uint8_t>(packet[15] + 1);
    return Send(packet);
}

bool CFakeDeckUnit::SendReply(const std::string& text)
{
    // The sonar's sentence inside an NMEA packet, without its line end.
    std::string sentence = sentences::Frame("SDKV," + text);
    // Drops the CR LF that ends a framed sentence.
    sentence.resize(sentence.size() - 2);
    if (!Send(sdsbuild::Nmea(NextTimeStamp(), sentence, 2)))
        return false;
    // Counted only after the whole packet was written, so a failed send does not show in
    // RepliesSent().
    ++m_repliesSent;
    return true;
}

// Writes a numbered marker on the side the manager writes to, so it queues behind the commands
// already there. Handle runs on one thread in order: once the marker is recorded, the replies to
// earlier commands have been sent and counted. The marker must still be the last command when it
// is looked for.
int CFakeDeckUnit::Settle(int timeoutMs)
{
    const std::string marker = kMarker + std::to_string(++m_markers);
    const std::string line = sentences::Frame("PKVL," + marker);
    const int slave = m_commandLink.empty() ? m_dataDevice.Slave() : m_commandDevice.Slave();
    if (slave < 0 || !WriteAll(slave, reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), timeoutMs))
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!m_commands.empty() && m_commands.back() == marker) {
                // Taken out again so that Commands() shows only what the manager sent.
                m_commands.pop_back();
                return m_repliesSent.load();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

sentences::SonarLimits CFakeDeckUnit::Limits(Kind kind, int generation)
{
    if (generation < 2)
        return sentences::FirstGenerationLimits(455);
    sentences::SonarLimits l{0.5, 60.0, 3.0, 300.0, 0.0, 60.0, {}, 50, 1024,
                             {{455, 1234}, {900, 1235}}, {{455, 2001}, {900, 2002}}};
    if (kind == Kind::Krm)
        l.samples = {256, 512, 1024};
    return l;
}

// An empty result means the sonar does not know the command; Handle then counts it as rejected.
// "SONAR,LIST,FREQUENCY" gets an answer from generation 1 and an empty string from generation 2.
std::string CFakeDeckUnit::ScriptReply(Kind kind, int generation, const std::string& c)
{
    if (c == "GENERAL,MARCO")
        return "GENERAL,POLO";
    if (c == "GENERAL,VERSION")
        return generation >= 2 ? "GENERAL,VERSION,2,1,7" : "GENERAL,VERSION,1,4,2";
    // Each generation lists its transducers its own way and knows no other.
    if (c == "SONAR,LIST,FREQUENCY")
        return generation >= 2 ? std::string() : "SONAR,LIST,FREQUENCY,455000,0";
    if (c == "SONAR,LIST,TRANSDUCERS" && generation < 2)
        return {};
    // The deck unit's sonar gives its smallest and largest sample count; the dual-serial one
    // lists them, and names its left block "Port".
    return sentences::ListReply(c, Limits(kind, generation), kind == Kind::Krm ? "Port" : "LEFT",
                                kind == Kind::DeckUnit);
}

void CFakeDeckUnit::Handle(const std::string& line)
{
    std::string body;
    if (!sentences::Unframe(line, body) || body.rfind("PKVL,", 0) != 0) {
        ++m_rejected;
        return;
    }
    const std::string command = body.substr(5);
    {
        // Recorded before the switches below are looked at, so a test can see commands that were
        // left unanswered on purpose.
        std::lock_guard<std::mutex> g(m_lock);
        m_commands.push_back(command);
    }
    if (command.rfind(kMarker, 0) == 0)
        return;  // Settle's own
    const std::vector<std::string> fields = sentences::Split(body);
    const bool isSet = fields.size() >= 3 && fields[1] == "SONAR" && fields[2] == "SET";
    // These cases are not counted as rejected. An ignored SET returns before it is applied, so the
    // settings stay as they were.
    if (m_silent.load() || (command == "GENERAL,MARCO" && !m_answerPolo.load()) || (isSet && m_ignoreSet.load()))
        return;
    using namespace sentences;
    std::string reply;
    if (fields.size() >= 3 && fields[1] == "GENERAL" && fields[2] == "SYNC") {
        // The first three fields are "PKVL", "GENERAL" and "SYNC"; the time begins at the fourth.
        if (!IsSyncTime({fields.begin() + 3, fields.end()})) {
            ++m_rejected;
            return;
        }
        reply = "GENERAL,SYNCED";
    } else if (command == "GENERAL,RESET" || command == "GENERAL,SHUTDOWN") {
        return;  // taken; nothing answers them
    } else if (command == "SONAR,QUERY" || isSet) {
        const bool krm = m_kind == Kind::Krm;
        const ReplyLayout layout = m_generation >= 2 ? ReplyLayout::SecondGeneration
                                   : krm              ? ReplyLayout::FirstGenerationHz
                                                      : ReplyLayout::FirstGenerationKHz;
        std::lock_guard<std::mutex> g(m_lock);
        if (isSet) {
            const SetLayout set = krm ? SetLayout::FirstGeneration : SetLayout::DeckUnit;
            // The SET is tried on a copy, so m_state changes only after both the layout and the
            // offered values have passed.
            SonarState next = m_state;
            if (!ApplySet(fields, set, next)) {
                ++m_rejected;
                return;
            }
            // Asked for what it does not offer, the sonar keeps its settings and says so.
            if (Offers(fields, set, Limits(m_kind, m_generation)))
                m_state = next;
            else
                ++m_rejected;
        }
        reply = Settings(m_state, layout);
    } else {
        reply = ScriptReply(m_kind, m_generation, command);
        if (reply.empty()) {
            ++m_rejected;  // not a command of this sonar's: no answer
            return;
        }
    }
    SendReply(reply);
}

void CFakeDeckUnit::Run()
{
    const int in = m_commandLink.empty() ? m_dataDevice.Master() : m_commandDevice.Master();
    // The first sync is due at once, not after a full period.
    auto nextSync = Clock::now();
    std::uint32_t reference = kFirstReference;
    while (m_running.load()) {
        pollfd pf{in, POLLIN, 0};
        if (::poll(&pf, 1, 5) > 0 && (pf.revents & POLLIN)) {
            char buf[4096];
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n > 0) {
                m_pending.append(buf, static_cast<std::size_t>(n));
                std::size_t eol;
                // A read may end inside a line or hold several; each complete one is handled with
                // its line feed, and the rest waits for more bytes.
                while ((eol = m_pending.find('\n')) != std::string::npos) {
                    Handle(m_pending.substr(0, eol + 1));
                    m_pending.erase(0, eol + 1);
                }
                if (m_pending.size() > 65536) {
                    ++m_rejected;
                    m_pending.clear();
                }
            }
        }
        // Read anew in each round, so a test can change the period or stop the syncs with 0. The
        // sync already scheduled keeps its old due time.
        const int period = m_syncPeriod.load();
        if (period > 0 && Clock::now() >= nextSync) {
            Send(sdsbuild::Sync(NextTimeStamp(), reference++));
            nextSync = Clock::now() + std::chrono::milliseconds(period);
        }
    }
}

sentences::SonarState CFakeDeckUnit::State() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_state;
}

std::vector<std::string> CFakeDeckUnit::Commands() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_commands;
}

std::vector<std::string> CFakeDeckUnit::Commands(const std::string& prefix) const
{
    std::vector<std::string> out;
    // Filters a copy taken under the lock, so the lock is not held while comparing.
    for (const std::string& c : Commands())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

void CFakeDeckUnit::ClearCommands()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_commands.clear();
}

} // namespace fakes
