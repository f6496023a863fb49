#include "IoTestSupport.h"

#include "platform/Trace.h"

namespace iotest {
namespace {
std::mutex g_traceLock;
std::vector<std::string> g_trace;

void Collect(const std::string& line)
{
    std::lock_guard<std::mutex> g(g_traceLock);
    g_trace.push_back(line);
}
} // namespace

TraceCapture::TraceCapture()
{
    {
        std::lock_guard<std::mutex> g(g_traceLock);
        g_trace.clear();
    }
    platform::SetTraceSink(&Collect);
}

TraceCapture::~TraceCapture()
{
    platform::SetTraceSink(nullptr);
}

std::vector<std::string> TraceCapture::lines() const
{
    std::lock_guard<std::mutex> g(g_traceLock);
    return g_trace;
}

bool TraceCapture::Contains(const std::string& text) const
{
    for (const auto& l : lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

int FreePort(int type)
{
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

} // namespace iotest
