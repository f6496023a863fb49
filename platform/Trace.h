#pragma once
// The debug trace: lines to standard error while ONDRELL_TRACE is set, nothing otherwise.
#include <string>

namespace platform {

bool TraceEnabled();
void Trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void TraceText(const std::string& text);

// Tests may capture what is traced; an empty function restores standard error.
using TraceSink = void (*)(const std::string& line);
void SetTraceSink(TraceSink sink);

} // namespace platform

#define TRACE(...) ::platform::Trace(__VA_ARGS__)
