/*
 * Collects trace lines through one sink into one list shared by the whole process, so only one
 * capture may live at a time: a second would empty the list, and the first destroyed would stop
 * collection for both.
 */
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
        // Emptied before the sink is installed, so that no line of the new capture is lost.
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

} // namespace iotest
