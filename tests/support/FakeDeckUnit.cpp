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
        termios t{};
        ::tcgetattr(m_slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_slave, TCSANOW, &t);
    }
    m_master.store(master);
    m_link = link;
    std::error_code ec;
    fs::remove(link, ec);
    fs::create_symlink(m_slaveName, link, ec);
    return !ec && m_slave >= 0;
}

void CPtyDevice::Close()
{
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
    m_dataLink = dataLink;
    m_commandLink = commandLink;
    m_syncPeriod.store(syncPeriodMs);
    return Return();
}

void CFakeDeckUnit::Vanish()
{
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
    m_pending.clear();
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CFakeDeckUnit::Stop()
{
    Vanish();
}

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
    packet[15] = static_cast<std::uint8_t>(packet[15] + 1);
    return Send(packet);
}

bool CFakeDeckUnit::SendReply(const std::string& text)
{
    // The sonar's sentence inside an NMEA packet, without its line end.
    std::string sentence = sentences::Frame("SDKV," + text);
    sentence.resize(sentence.size() - 2);
    if (!Send(sdsbuild::Nmea(NextTimeStamp(), sentence, 2)))
        return false;
    ++m_repliesSent;
    return true;
}

int CFakeDeckUnit::Settle(int timeoutMs)
{
    const std::string marker = "TEST,MARK," + std::to_string(++m_markers);
    const std::string line = sentences::Frame("PKVL," + marker);
    const int slave = m_commandLink.empty() ? m_dataDevice.Slave() : m_commandDevice.Slave();
    if (slave < 0 || !WriteAll(slave, reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), timeoutMs))
        return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (!m_commands.empty() && m_commands.back() == marker) {
                m_commands.pop_back();
                return m_repliesSent.load();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

std::string CFakeDeckUnit::ScriptReply(Kind kind, int generation, const std::string& c)
{
    if (c == "GENERAL,MARCO")
        return "GENERAL,POLO";
    if (c.rfind("GENERAL,SYNC,", 0) == 0)
        return "GENERAL,SYNCED";
    if (c == "GENERAL,VERSION")
        return generation >= 2 ? "GENERAL,VERSION,2,1,7" : "GENERAL,VERSION,1,4,2";
    if (c == "SONAR,LIST,FREQUENCY")
        return "SONAR,LIST,FREQUENCY,455000,0";
    if (c == "SONAR,LIST,TRANSDUCERS")
        return std::string("SONAR,LIST,TRANSDUCERS,") + (kind == Kind::Krm ? "Port" : "LEFT") +
               ",2,0,455,1234,1,900,1235,RIGHT,1,0,455,2001";
    if (c == "SONAR,LIST,PINGRATE")
        return "SONAR,LIST,PINGRATE,0.5,60";
    if (c == "SONAR,LIST,RANGE")
        return "SONAR,LIST,RANGE,3,300";
    if (c == "SONAR,LIST,RANGEDELAY")
        return "SONAR,LIST,RANGEDELAY,0,60";
    if (c == "SONAR,LIST,SAMPLES")
        return kind == Kind::Krm ? "SONAR,LIST,SAMPLES,256,512,1024" : "SONAR,LIST,SAMPLES,50,1024";
    return {};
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
        std::lock_guard<std::mutex> g(m_lock);
        m_commands.push_back(command);
    }
    if (m_silent.load() || (command == "GENERAL,MARCO" && !m_answerPolo.load()) ||
        (command.rfind("SONAR,SET,", 0) == 0 && m_ignoreSet.load()))
        return;
    std::string reply;
    if (command.rfind("SONAR,SET,", 0) == 0) {
        using namespace sentences;
        const bool krm = m_kind == Kind::Krm;
        const SetLayout set = krm ? SetLayout::FirstGeneration : SetLayout::DeckUnit;
        const ReplyLayout layout = m_generation >= 2 ? ReplyLayout::SecondGeneration
                                   : krm              ? ReplyLayout::FirstGenerationHz
                                                      : ReplyLayout::FirstGenerationKHz;
        std::lock_guard<std::mutex> g(m_lock);
        if (!ApplySet(Split(body), set, m_state)) {
            ++m_rejected;
            return;
        }
        reply = Settings(m_state, layout);
    } else {
        reply = ScriptReply(m_kind, m_generation, command);
    }
    if (!reply.empty())
        SendReply(reply);
}

void CFakeDeckUnit::Run()
{
    const int in = m_commandLink.empty() ? m_dataDevice.Master() : m_commandDevice.Master();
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
