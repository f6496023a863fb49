#include "FakeNetworkSonar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

namespace fakes {

// With port 0 the system picks a free port, and getsockname below finds out which one. When the
// bind fails, Release resets the descriptor to -1, so that query is skipped and the port stays 0.
CUdpPortHolder::CUdpPortHolder(int port)
{
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        Release();
    socklen_t length = sizeof a;
    if (m_fd >= 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
        m_port = ntohs(a.sin_port);
}

void CUdpPortHolder::Release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_port = 0;
}

// Checks the condition at least once, and once more after the deadline, so a condition that came
// true during the last sleep still counts.
bool PollUntil(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

CFakeSdsStreamer::CFakeSdsStreamer(std::string sourceAddress) : m_source(std::move(sourceAddress)) {}

CFakeSdsStreamer::~CFakeSdsStreamer()
{
    // The thread sends through m_fd, so it has to end before the socket is closed.
    StopStreaming();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CFakeSdsStreamer::Open(int port)
{
    return Open([port] { return port; });
}

// The port is a function asked at every send, so the destination may change while the socket stays
// open. Opening again replaces only that function and keeps the socket.
bool CFakeSdsStreamer::Open(std::function<int()> port)
{
    m_port = std::move(port);
    if (m_fd >= 0)
        return true;
    m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (m_fd < 0)
        return false;
    // The port is left at 0 for the system to choose; the bind is there to fix the source address
    // the receiver sees.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, m_source.c_str(), &local.sin_addr);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool CFakeSdsStreamer::Send(const sdsbuild::Bytes& packet)
{
    const int port = m_port ? m_port() : 0;
    // A port outside 1 to 65535 is refused before the cast to 16 bits, which would turn 65536 into
    // 0.
    if (m_fd < 0 || port <= 0 || port > 0xFFFF)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const ssize_t n = ::sendto(m_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != static_cast<ssize_t>(packet.size()))
        return false;
    // Counts only datagrams the system took whole.
    ++m_sent;
    return true;
}

bool CFakeSdsStreamer::SendSync(std::uint32_t timeStamp, std::uint32_t referenceTime)
{
    return Send(sdsbuild::Sync(timeStamp, referenceTime));
}

void CFakeSdsStreamer::StartStreaming(int syncPeriodMs, int packetPeriodMs,
                                      std::function<sdsbuild::Bytes(std::uint32_t n)> next)
{
    // An earlier stream has to be joined first, since assigning to a std::thread that is still
    // joinable ends the program.
    StopStreaming();
    m_running.store(true);
    m_thread = std::thread([this, syncPeriodMs, packetPeriodMs, next = std::move(next)] {
        std::uint32_t n = 0;
        // Starts at the full period so that the first packet is a sync. With a sync period of 1000
        // and a packet period of 100, a sync is followed by nine packets, and the next sync takes
        // the tenth round.
        int sinceSync = syncPeriodMs;
        const auto start = std::chrono::steady_clock::now();
        while (m_running.load()) {
            // While silent nothing is sent and n stands still, so the packet numbers have no gap
            // afterwards. The time since the last sync runs on, so a long silence ends with a
            // sync.
            if (!m_silent.load()) {
                const auto ms = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               std::chrono::steady_clock::now() - start)
                                                               .count());
                if (sinceSync >= syncPeriodMs) {
                    SendSync(ms, static_cast<std::uint32_t>(std::time(nullptr)));
                    sinceSync = 0;
                } else if (next) {
                    Send(next(n++));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(packetPeriodMs));
            // Adds the nominal sleep, not measured time, so the mix of syncs and packets does not
            // depend on how busy the machine is.
            sinceSync += packetPeriodMs;
        }
    });
}

void CFakeSdsStreamer::StopStreaming()
{
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace fakes

#include "FakeSentences.h"

#include <poll.h>

namespace fakes {

CFakeSentenceServer::CFakeSentenceServer(int generation) : m_generation(generation) {}

CFakeSentenceServer::~CFakeSentenceServer()
{
    Stop();
}

namespace {

// A socket bound to 127.0.0.1:port that does not listen: it keeps the port, and the system
// refuses a connection to it. -1 when it cannot be had.
int BindOnly(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is closed and bound again when refusing is switched on or off; without this option,
    // connections left over from before could make that bind fail.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on 127.0.0.1:port (0: a free one); -1 when it cannot be had.
int ListenOn(int port)
{
    const int fd = BindOnly(port);
    if (fd >= 0 && ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}


} // namespace

bool CFakeSentenceServer::Start(int port)
{
    // Listening begins before the thread does, so a client connecting right after Start waits in
    // the queue and is not refused.
    m_listen = ListenOn(port);
    if (m_listen < 0)
        return false;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    // With port 0 this is where the chosen port becomes known. Run needs the real number to bind
    // the same port again after refusing.
    m_port = ntohs(a.sin_port);
    m_listening.store(true);
    m_running.store(true);
    m_thread = std::thread([this] { Run(); });
    return true;
}

void CFakeSentenceServer::Stop()
{
    // Run may close and replace m_listen, so it is joined before that socket is touched here. Run
    // closes the client and the bound-only socket itself on its way out.
    m_running.store(false);
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
    m_listening.store(false);
}

std::vector<std::string> CFakeSentenceServer::Commands() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_commands;
}

std::vector<std::string> CFakeSentenceServer::Commands(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : Commands())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

void CFakeSentenceServer::ClearCommands()
{
    std::lock_guard<std::mutex> g(m_lock);
    m_commands.clear();
    m_topsideCommands.clear();
}

sentences::SonarLimits CFakeSentenceServer::Limits(int generation)
{
    if (generation < 2)
        return sentences::FirstGenerationLimits(455);
    return {0.5, 40.0, 3.0, 300.0, 0.0, 60.0, {512, 1024, 2048}, 0, 0, {{455, 1234}, {900, 1235}}, {{455, 2001}, {900, 2002}}};
}

// An empty result means this generation does not know the command, and Handle counts it as
// rejected. "SONAR,LIST,TRANSDUCERS" is unknown to generation 1 and is left to the common list
// replies for generation 2.
std::string CFakeSentenceServer::ScriptReply(int generation, const std::string& c)
{
    if (c == "GENERAL,MARCO")
        return "GENERAL,POLO";
    if (c == "GENERAL,VERSION")
        return generation >= 2 ? "GENERAL,VERSION,2,3,101" : "GENERAL,VERSION,1,9,55";
    // Each generation lists its transducers its own way and knows no other.
    if (c == "SONAR,LIST,FREQUENCY")
        return generation >= 2 ? std::string() : "SONAR,LIST,FREQUENCY,0,455000";
    if (c == "SONAR,LIST,TRANSDUCERS" && generation < 2)
        return {};
    return sentences::ListReply(c, Limits(generation), "LEFT", false);
}

fakes::sentences::SonarState CFakeSentenceServer::State() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_state;
}

std::vector<std::string> CFakeSentenceServer::TopsideCommands() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_topsideCommands;
}

std::vector<std::string> CFakeSentenceServer::TopsideCommands(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& c : TopsideCommands())
        if (c.rfind(prefix, 0) == 0)
            out.push_back(c);
    return out;
}

// MSG_NOSIGNAL keeps a client that has already hung up from ending the test program with SIGPIPE.
// The silent switch is checked here because topside commands reach this point without an earlier
// check: while silent, "SET,ON" still takes effect but gets no answer.
void CFakeSentenceServer::Send(int fd, const std::string& text)
{
    if (m_silent.load())
        return;
    const std::string out = sentences::Frame(text);
    (void)::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

// Handle has made sure that fields[1] exists. The command is the text behind "KVLC,", so
// "KVLC,SET,ON" arrives as "SET,ON".
void CFakeSentenceServer::HandleTopside(int fd, const std::vector<std::string>& fields, const std::string& command)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_topsideCommands.push_back(command);
    }
    std::string reply;
    if (command == "QUERY") {
        // Withholds only the state report; the other topside commands are still answered.
        if (m_stateSilent.load())
            return;
        const bool power = m_powerOn.load();
        // The sonar can be connected only with the power on. Power on without a sonar gives
        // "STATE,DISCONNECTED,1,2,ON,...", and power off gives DISCONNECTED and OFF even with a
        // sonar present.
        const bool linked = power && m_sonarPresent.load();
        reply = std::string("STATE,") + (linked ? "CONNECTED" : "DISCONNECTED") + ",1,2," + (power ? "ON" : "OFF") +
                ",3,12.5,0.5,24.0,1.0,CONNECTED,0.0";
    } else if (fields[1] == "SYNC" && sentences::IsSyncTime({fields.begin() + 2, fields.end()})) {
        reply = "SYNCED";
    } else if (command == "SET,ON" || command == "SET,OFF") {
        m_powerOn.store(command == "SET,ON");
        reply = "OK";
    } else if (command == "SET,RESET") {
        // Acknowledged only; the power state stays as it was.
        reply = "OK";
    } else if (command == "MARCO") {
        reply = "POLO";
    } else if (command == "VERSION") {
        reply = "VERSION,1,0,3";
    } else {
        // Not a command of the topside's, or a clock it cannot take: no answer.
        ++m_rejected;
        return;
    }
    Send(fd, "SDTR," + reply);
}

void CFakeSentenceServer::Handle(int fd, const std::string& line)
{
    std::string body;
    if (!sentences::Unframe(line, body)) {
        ++m_rejected;
        return;
    }
    const std::vector<std::string> fields = sentences::Split(body);
    if (fields[0] == "KVLC" && fields.size() >= 2) {
        // Set by the first topside sentence and kept until another client is accepted. From then
        // on a SET must be in the topside layout, and settings are reported in it too.
        m_topsideClient = true;
        HandleTopside(fd, fields, body.substr(5));
        return;
    }
    if (fields[0] != "PKVL" || fields.size() < 2) {
        ++m_rejected;
        return;
    }
    const std::string command = body.substr(5);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Recorded before the silent check, so a test can see what arrived while the sonar did not
        // answer.
        m_commands.push_back(command);
    }
    if (m_silent.load())
        return;
    using namespace sentences;
    std::string reply;
    if (fields.size() >= 3 && fields[1] == "GENERAL" && fields[2] == "SYNC") {
        if (!IsSyncTime({fields.begin() + 3, fields.end()})) {
            ++m_rejected;
            return;
        }
        {
            std::lock_guard<std::mutex> g(m_lock);
            // "GENERAL,SYNC," is 13 characters long, so this keeps the time text alone, and only
            // after it passed as a real time.
            m_clock = command.substr(13);
        }
        // With m_syncedAfter at 3 and counting from zero, the first two accepted clocks get no
        // answer, and the third and later ones get SYNCED. Accepting a new client does not reset
        // the count.
        if (++m_syncs >= m_syncedAfter.load())
            reply = "GENERAL,SYNCED";
    } else if (command == "GENERAL,RESET" || command == "GENERAL,SHUTDOWN") {
        return;  // taken; nothing answers them
    } else if (command == "SONAR,QUERY") {
        std::lock_guard<std::mutex> g(m_lock);
        reply = Settings(m_state, ReplyLayoutNow());
    } else if (fields.size() >= 3 && fields[1] == "SONAR" && fields[2] == "SET") {
        // A topside client decides the layout before the generation does, so the same sonar
        // expects a different SET depending on who is connected.
        const SetLayout set = m_topsideClient ? SetLayout::Topside
                              : m_generation >= 2 ? SetLayout::SecondGeneration
                                                  : SetLayout::FirstGeneration;
        std::lock_guard<std::mutex> g(m_lock);
        // Worked out on a copy, so a refused SET leaves m_state untouched.
        SonarState next = m_state;
        if (!ApplySet(fields, set, next)) {
            ++m_rejected;
            return;
        }
        // Asked for what it does not offer, the sonar keeps its settings and says so.
        if (!Offers(fields, set, Limits(m_generation)))
            ++m_rejected;
        else if (!m_ignoreSet.load())
            m_state = next;
        // Answered in either case with the settings now in force. With m_ignoreSet on, the client
        // gets the old values back and nothing is counted as rejected.
        reply = Settings(m_state, ReplyLayoutNow());
    } else {
        reply = ScriptReply(m_generation, command);
        if (reply.empty()) {
            ++m_rejected;  // not a command of this sonar's: no answer
            return;
        }
    }
    // Empty here only for a clock that was accepted before enough of them had come; it is not a
    // rejection.
    if (!reply.empty())
        Send(fd, "SDKV," + reply);
}

// Reads m_topsideClient at the time of the reply, so the layout can change within a connection
// once a topside sentence has come.
sentences::ReplyLayout CFakeSentenceServer::ReplyLayoutNow() const
{
    using sentences::ReplyLayout;
    return m_topsideClient ? ReplyLayout::Topside
           : m_generation >= 2 ? ReplyLayout::SecondGeneration
                               : ReplyLayout::FirstGenerationHz;
}

std::string CFakeSentenceServer::Clock() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_clock;
}

void CFakeSentenceServer::Run()
{
    int client = -1;
    std::string pending;
    while (m_running.load()) {
        // The request is consumed only while a client is connected; made earlier, it waits and
        // drops the next one.
        if (client >= 0 && m_drop.exchange(false)) {
            ::close(client);
            client = -1;
            m_client.store(false);
        }
        // Refusing: the port stays bound but nothing listens on it, so the system refuses a
        // connection (and no other program can take the port meanwhile).
        if (m_refusing.load() && m_listen >= 0) {
            ::close(m_listen);
            // Only the listener goes; a client already connected keeps its connection and is still
            // served.
            m_listen = -1;
            m_bound = BindOnly(m_port);
        } else if (!m_refusing.load() && m_listen < 0) {
            if (m_bound >= 0)
                ::close(m_bound);
            // The holding socket is given up first because the listener needs the same port. If
            // listening fails, m_listen stays -1 and the next round tries again.
            m_bound = -1;
            m_listen = ListenOn(m_port);
        }
        // Lets a test wait until a change of the refusing switch has really taken effect.
        m_listening.store(m_listen >= 0);
        // poll skips negative descriptors and reports no events for them, so a missing listener or
        // client needs no special case.
        pollfd fds[2] = {{m_listen, POLLIN, 0}, {client, POLLIN, 0}};
        // The 10 ms limit bounds how long a stop, drop or refuse request waits when no traffic
        // comes.
        if (::poll(fds, 2, 10) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept(m_listen, nullptr, nullptr);
            // A second client is accepted and closed at once, so it sees a connection that ends,
            // not a refusal.
            if (fd >= 0 && client >= 0) {
                ::close(fd);
            } else if (fd >= 0) {
                client = fd;
                // Half a line or the topside mode of the previous client must not carry over.
                // Settings and recorded commands do stay.
                pending.clear();
                m_topsideClient = false;
                ++m_connections;
                m_client.store(true);
            }
        }
        // A client accepted in this same round was not in the polled set, so it is first read in
        // the next one.
        if (client >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[4096];
            const ssize_t n = ::recv(client, buf, sizeof buf, 0);
            // Zero means the client closed the connection and a negative value is an error; both
            // free the place for another client.
            if (n <= 0) {
                ::close(client);
                client = -1;
                m_client.store(false);
                continue;
            }
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t eol;
            while ((eol = pending.find('\n')) != std::string::npos) {
                // The line is passed with its line feed, as the framing check works on the whole
                // sentence.
                Handle(client, pending.substr(0, eol + 1));
                pending.erase(0, eol + 1);
            }
            // Complete lines are gone by now, so this limits only a line that never ends.
            if (pending.size() > 65536) {
                ++m_rejected;
                pending.clear();
            }
        }
    }
    // The listening socket is left for Stop to close after the join.
    if (client >= 0)
        ::close(client);
    if (m_bound >= 0)
        ::close(m_bound);
    m_bound = -1;
    m_client.store(false);
}

} // namespace fakes
