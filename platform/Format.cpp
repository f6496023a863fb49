/*
 * Writes and reads numbers by the C locale's rules whatever locale the process has set. Format
 * passes its arguments to FormatV, which switches the calling thread's locale until it returns;
 * ParseDouble hands the locale to strtod_l and switches nothing.
 */
#include "platform/Format.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace platform {
namespace {

locale_t CLocale()
{
    // Made at the first call and kept, since threads may be using it at any time.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

// Switches this thread to the C locale for the scope of one call.
class CLocaleScope {
public:
    CLocaleScope() : old_(uselocale(CLocale())) {}
    ~CLocaleScope() { uselocale(old_); }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;
private:
    locale_t old_;
};

} // namespace

std::string FormatV(const char* fmt, va_list args)
{
    CLocaleScope scope;
    char small[256];
    va_list copy;
    // The first pass uses up the list it reads, so it gets a copy and args is left for a second
    // pass.
    va_copy(copy, args);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return std::string();
    // n leaves out the closing zero: 255 characters fit, 256 need the second pass.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::vector<char> big(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), fmt, args);
    return std::string(big.data(), static_cast<size_t>(n));
}

std::string Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string s = FormatV(fmt, args);
    va_end(args);
    return s;
}

double ParseDouble(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}

} // namespace platform
