#include "app/NmeaPortList.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace {

constexpr std::size_t kMaxNameLength = 259;

bool IsNullList(const std::string& list)
{
    if (list.size() != 4)
        return false;
    std::string upper = list;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper == "NULL";
}

bool IsComPortName(const std::string& name)
{
    return name.size() > 3 && std::toupper(static_cast<unsigned char>(name[0])) == 'C'
        && std::toupper(static_cast<unsigned char>(name[1])) == 'O'
        && std::toupper(static_cast<unsigned char>(name[2])) == 'M';
}

} // namespace

int ParseNmeaPortEntry(const char* list, int length, std::string* name, int* baud)
{
    if (!list || length <= 0)
        return 0;
    const std::string text(list, static_cast<std::size_t>(length));
    // The at sign and the baud rate belong to this entry: a malformed entry must not borrow
    // them from the next one.
    const std::size_t semicolon = text.find(';');
    const std::string entry = text.substr(0, semicolon);
    const std::size_t at = entry.find('@');
    if (at == std::string::npos)
        return 0;

    std::string port = entry.substr(0, std::min(at, kMaxNameLength));
    // Blanks and stray marks before the at sign are not part of the name; the first
    // character always stays.
    while (port.size() > 1 && !std::isalnum(static_cast<unsigned char>(port.back())))
        port.pop_back();

    std::size_t digit = at;
    while (digit < entry.size() && !std::isdigit(static_cast<unsigned char>(entry[digit])))
        ++digit;
    if (digit >= entry.size())
        return 0;
    long long value = 0;
    while (digit < entry.size() && std::isdigit(static_cast<unsigned char>(entry[digit]))) {
        value = value * 10 + (entry[digit] - '0');
        if (value > INT_MAX)
            value = INT_MAX;
        ++digit;
    }

    if (name)
        *name = port;
    if (baud)
        *baud = static_cast<int>(value);
    return semicolon == std::string::npos ? length : static_cast<int>(semicolon);
}

std::vector<NmeaPortEntry> ParseNmeaPortList(const std::string& list)
{
    std::vector<NmeaPortEntry> ports;
    std::string rest = list;
    while (rest.size() > 4 && !IsNullList(rest)) {
        NmeaPortEntry entry;
        const int length = static_cast<int>(std::min<std::size_t>(rest.size(), INT_MAX));
        const int end = ParseNmeaPortEntry(rest.data(), length, &entry.name, &entry.baud);
        if (end == 0)
            break;
        // Windows port names ("com 3") are written in any case; device paths are case-sensitive.
        if (IsComPortName(entry.name))
            std::transform(entry.name.begin(), entry.name.end(), entry.name.begin(),
                           [](unsigned char c) { return std::toupper(c); });
        ports.push_back(entry);
        if (end >= length)
            rest.clear();
        else
            rest = rest.substr(static_cast<std::size_t>(end) + 1);
    }
    return ports;
}
