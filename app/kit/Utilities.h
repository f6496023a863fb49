#pragma once
// Small helpers many windows and managers share: checksums, path splitting, the shell's
// default handler, readout time formats, Unix time conversions and the trace file.
#include "platform/Types.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class CUnitSettings;

// Sum of the bytes modulo 256; 0 for a count of 0 or less.
BYTE ComputeChecksum(const void* data, int count);

// The path up to and including its last separator ('\' or '/'); empty without one and for
// paths of two characters or fewer.
std::string GetFolderFromPath(const std::string& path);
// The part after the last separator; the whole path without one; empty for paths of two
// characters or fewer.
std::string GetFileNameFromPath(const std::string& path);

// Opens a file, folder or address with the desktop's default handler. The target travels as
// one argument, never through a command line. Greater than 32 when the opener started.
std::intptr_t OpenWithDefaultHandler(const std::string& target);
// Replaces how the opener is started (tests); an empty function restores the default.
using ProcessLauncher = std::function<bool(const std::string& program, const std::vector<std::string>& args)>;
void SetDefaultHandlerLauncher(ProcessLauncher launcher);

// The range list of the sonar control windows in the length display unit: "%d %s" entries
// from 10 to 2950 ft in steps of 10, or 5 to 900 (m or yd) in steps of 5. The bounds are
// written to minimum, maximum and step (display unit); the range (metres) is brought into the
// list as a multiple of the step. Returns the entries; selected is the entry of the range.
std::vector<std::string> BuildRangeList(double* range, double* minimum, double* maximum, double* step,
                                        const CUnitSettings& units, int* selected);

// "%02d:%02d:%02d.%03d %s %d %s %04d GMT" of seconds since 1970.
std::string FormatGmtDateTime(double seconds);
// "%02d:%02d:%02d" of a time of day: negative times give 0, hours modulo 24.
std::string FormatTimeOfDay(double seconds);
// "%02d:%02d:%02d" of a duration: negative durations give 0, hours not wrapped.
std::string FormatDuration(double seconds);

// Seconds since 1970-01-01 00:00:00 UTC (day of week and milliseconds ignored); -1 for a
// date before 1970, a month outside 1 to 12, or a time beyond the 32-bit count.
std::int64_t SystemTimeToUnixTime(const SYSTEMTIME& time);
// The UTC calendar of the low 32 bits of seconds since 1970; milliseconds 0; the day of week
// is left as it was.
void UnixTimeToSystemTime(std::int64_t seconds, SYSTEMTIME* time);

// Writes the characters of the text (no terminator); the number written.
std::size_t WriteStringToFile(std::string text, FILE* file);

// Appends a printf-style message to "trace.txt" in the per-user data folder. Messages are
// written whole and flushed; nothing adds a line end. Dropped when the file cannot be opened.
void TraceToFile(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Opens the trace file when it is not open yet.
void OpenTraceFile();
void CloseTraceFile();
