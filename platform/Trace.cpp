/*
 * Sends trace text to the installed sink or, when the environment variable is set, to standard
 * error. Trace formats and hands over to TraceText, which picks the destination.
 */
#include "platform/Trace.h"

#include "platform/Format.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {
namespace {
std::atomic<TraceSink> g_sink{nullptr};
std::mutex g_traceLock;
} // namespace

bool TraceEnabled()
{
    if (g_sink.load())
        return true;
    // Read once, so changing the variable later has no effect.
    static const bool enabled = std::getenv("ONDRELL_TRACE") != nullptr;
    return enabled;
}

void TraceText(const std::string& text)
{
    if (TraceSink sink = g_sink.load()) {
        // The sink runs outside g_traceLock and gets the text without an added newline.
        sink(text);
        return;
    }
    if (!TraceEnabled())
        return;
    // Keeps a text and its newline together when several threads trace.
    std::lock_guard<std::mutex> lock(g_traceLock);
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n')
        std::fputc('\n', stderr);
}

void Trace(const char* fmt, ...)
{
    if (!TraceEnabled())
        return;
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    TraceText(s);
}

void SetTraceSink(TraceSink sink)
{
    g_sink.store(sink);
}

} // namespace platform
