#pragma once
// printf-style formatting with the C locale's rules, whatever the process locale:
// stored numbers, NMEA texts and XML files always use a decimal point.
#include <cstdarg>
#include <string>

namespace platform {

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* fmt, va_list args);

// strtod with the C locale (a point as decimal separator); end as strtod's.
double ParseDouble(const char* text, char** end = nullptr);

} // namespace platform
