#include "recording/DataFileName.h"

#include "platform/Format.h"

#include <algorithm>
#include <cctype>

namespace datafilename {

namespace {

// More digits than a long long holds are no number.
constexpr std::size_t kMaxDigits = 18;
const char* const kOwnExtension = ".sds";

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool HasAsciiLower(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool HasAsciiUpper(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool IsAutomaticName(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    const Parts parts = Split(name.substr(prefix.size()));
    const std::optional<long long> n = Number(parts.digits);
    return parts.head.empty() && n && *n > 0 && Automatic(prefix, *n) == name;
}

// Typed() gives a number of 9999 five digits; raised on a clash from 9998 it keeps four.
bool IsTypedNumber(const std::string& digits)
{
    const std::optional<long long> n = Number(digits);
    return n && *n > 0 && (digits == platform::Format("%04lld", *n) || (*n == 9999 && digits == "09999"));
}

} // namespace

Parts Split(const std::string& name)
{
    Parts parts;
    const std::size_t dot = name.rfind('.');
    const std::size_t end = dot == std::string::npos ? name.size() : dot;
    std::size_t begin = end;
    while (begin > 0 && IsDigit(name[begin - 1]))
        --begin;
    parts.head = name.substr(0, begin);
    parts.digits = name.substr(begin, end - begin);
    parts.extension = name.substr(end);
    return parts;
}

std::optional<long long> Number(const std::string& digits)
{
    if (digits.empty() || digits.size() > kMaxDigits || !std::all_of(digits.begin(), digits.end(), IsDigit))
        return std::nullopt;
    return std::stoll(digits);
}

std::string Automatic(const std::string& prefix, long long n)
{
    return platform::Format("%s%04lld%s", prefix.c_str(), n, kOwnExtension);
}

std::string Typed(const std::string& stem, long long n, const std::string& extension)
{
    const bool ownUnderscore = !stem.empty() && stem.back() == '_';
    return platform::Format(n > 9998 ? "%s%s%05lld%s" : "%s%s%04lld%s", Upper(stem).c_str(), ownUnderscore ? "" : "_",
                            n, extension.c_str());
}

std::optional<long long> NumberInSeries(const std::string& stem, const std::string& name)
{
    const std::string base = Lower(Split(name).Stem());
    const std::string lowerStem = Lower(stem);
    if (stem.empty() || base.compare(0, lowerStem.size(), lowerStem) != 0)
        return std::nullopt;
    std::size_t at = lowerStem.size();
    if (at < base.size() && base[at] == '_')
        ++at;
    return Number(base.substr(at));
}

std::string Next(const std::string& name)
{
    const Parts parts = Split(name);
    const std::optional<long long> n = Number(parts.digits);
    if (!n)
        return parts.Stem() + "_0001" + parts.extension;
    std::string digits = std::to_string(*n + 1);
    if (digits.size() < parts.digits.size())
        digits.insert(0, parts.digits.size() - digits.size(), '0');
    return parts.head + digits + parts.extension;
}

bool IsRecorderName(const std::string& name, const std::string& prefix,
                    const std::function<std::vector<std::string>()>& listed)
{
    if (IsAutomaticName(name, prefix))
        return true;
    // Typed names are in capitals and their extensions, as read from listed files, in small
    // letters.
    const Parts parts = Split(name);
    if (parts.head.empty() || parts.head.back() != '_' || HasAsciiLower(parts.head) ||
        HasAsciiUpper(parts.extension) || !IsTypedNumber(parts.digits))
        return false;
    if (parts.extension == kOwnExtension)
        return true;
    // Typed "line" and "line_" both give "LINE_": either may have met the listed file.
    const std::string stems[] = {parts.head, parts.head.substr(0, parts.head.size() - 1)};
    for (const std::string& file : listed())
        if (Lower(Split(file).extension) == parts.extension)
            for (const std::string& stem : stems)
                if (NumberInSeries(stem, file))
                    return true;
    return false;
}

} // namespace datafilename
