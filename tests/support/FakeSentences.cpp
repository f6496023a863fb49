/*
 * Writes and checks "$...*hh" sentences and holds the rules by which a SET is judged, all in free
 * functions without shared state. A line passes Unframe to become a body and Split to become
 * fields, which ApplySet, Offers and IsSyncTime then judge; Settings and ListReply build bodies
 * for Frame to wrap. ApplySet checks only the form and writes the caller's state, while Offers
 * checks only the values and never sees the state. A caller that wants to refuse a value must
 * therefore keep the old state until both have agreed.
 */
#include "FakeSentences.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace fakes::sentences {

namespace {

const char kHex[] = "0123456789ABCDEF";

// The loop takes unsigned char so that a byte above 0x7F is not sign-extended into the upper bits.
// The body "AB" gives 0x41 ^ 0x42 = 0x03, sent as "03".
unsigned Xor(const std::string& body)
{
    unsigned x = 0;
    for (unsigned char c : body)
        x ^= c;
    return x & 0xFF;
}

std::string Real(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%0.2f", v);
    return b;
}

// "%d": an optional minus and digits.
bool IsInteger(const std::string& t)
{
    // A lone "-" and an empty text both have a size equal to from, so they are refused for want of
    // a digit.
    const std::size_t from = !t.empty() && t[0] == '-' ? 1 : 0;
    if (t.size() == from)
        return false;
    for (std::size_t i = from; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9')
            return false;
    return true;
}

// "%0.2f": an integer part, a point and exactly two digits.
bool IsReal(const std::string& t)
{
    // The size test leaves exactly two characters after the point: "12.50" has its point at 2 and
    // a size of 5. IsInteger alone would let "1.-5" through, hence the last test, and ".50" fails
    // on its empty integer part.
    const std::size_t point = t.find('.');
    return point != std::string::npos && t.size() == point + 3 && IsInteger(t.substr(0, point)) &&
           IsInteger(t.substr(point + 1)) && t[point + 1] != '-';
}

} // namespace

// Does not look inside the body: one holding "$", "*", CR or LF is framed here, but Unframe turns
// it down. "A" becomes "$A*41" and CR LF.
std::string Frame(const std::string& body)
{
    const unsigned x = Xor(body);
    std::string out = "$" + body + "*";
    out += kHex[x >> 4];
    out += kHex[x & 15];
    out += "\r\n";
    return out;
}

// Leaves body untouched on false. The shortest line taken has an empty body, "$*00" with CR LF,
// which is the six characters the size test asks for.
bool Unframe(const std::string& line, std::string& body)
{
    // "$" body "*" H H CR LF, nothing before or after, no "$" or "*" inside the body.
    if (line.size() < 6 || line[0] != '$')
        return false;
    const std::size_t n = line.size();
    if (line[n - 2] != '\r' || line[n - 1] != '\n' || line[n - 5] != '*')
        return false;
    const std::string text = line.substr(1, n - 6);
    if (text.find_first_of("$*\r\n") != std::string::npos)
        return false;
    const unsigned x = Xor(text);
    if (line[n - 4] != kHex[x >> 4] || line[n - 3] != kHex[x & 15])
        return false;
    body = text;
    return true;
}

// Keeps empty fields, which the second generation's SET depends on: "A,,B" gives three fields, and
// an empty body gives one empty field.
std::vector<std::string> Split(const std::string& body)
{
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = body.find(',', from);
        out.push_back(body.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos)
            return out;
        from = comma + 1;
    }
}

// Every test comes before the first assignment, which is what leaves the state unchanged on false.
bool ApplySet(const std::vector<std::string>& f, SetLayout layout, SonarState& s)
{
    // Exactly the layout's fields, each written as the protocol writes it: a word from its
    // list, a real with "%0.2f", an integer with "%d", and the second generation's two empty
    // fields empty.
    const std::size_t need = layout == SetLayout::Topside ? 10 : layout == SetLayout::FirstGeneration ? 11 : 13;
    // The count is tested first because the indexing below relies on it. Field 0 is left to the
    // caller.
    if (f.size() != need || f[1] != "SONAR" || f[2] != "SET")
        return false;
    const bool modeOk = f[3] == "OFF" || f[3] == "MANUAL" || f[3] == "AUTO" || (layout == SetLayout::DeckUnit && f[3] == "MAX");
    if (!modeOk || (f[4] != "ON" && f[4] != "OFF"))
        return false;
    for (int i : {5, 6, 7})
        if (!IsReal(f[static_cast<std::size_t>(i)]))
            return false;
    for (std::size_t i = 8; i < need; ++i) {
        const bool empty = layout == SetLayout::SecondGeneration && (i == 9 || i == 10);
        if (empty ? !f[i].empty() : !IsInteger(f[i]))
            return false;
    }
    auto real = [&](int i) { return std::atof(f[static_cast<std::size_t>(i)].c_str()); };
    auto integer = [&](int i) { return std::atoi(f[static_cast<std::size_t>(i)].c_str()); };
    s.mode = f[3];
    s.power = f[4];
    s.pingRate = real(5);
    s.range = real(6);
    s.rangeDelay = real(7);
    switch (layout) {
    case SetLayout::FirstGeneration:
        // The state holds whole kHz: 455000 Hz becomes 455, and a remainder below 1000 Hz is
        // dropped.
        s.frequencyKHz = integer(8) / 1000;
        s.samples = integer(9);
        s.second = integer(10);
        break;
    case SetLayout::SecondGeneration:
        // No sample count in this layout: the sonar keeps its own.
        s.frequencyKHz = integer(8);
        s.left = integer(11);
        s.right = integer(12);
        break;
    case SetLayout::DeckUnit:
        s.frequencyKHz = integer(8);
        s.samples = integer(9);
        s.second = integer(10);
        s.left = integer(11);
        s.right = integer(12);
        break;
    case SetLayout::Topside:
        // Frequency and transducer indexes are not in this layout and keep their earlier values.
        s.samples = integer(8);
        s.second = integer(9);
        break;
    }
    return true;
}

std::string Settings(const SonarState& s, ReplyLayout layout)
{
    std::string out = "SONAR,SETTINGS," + s.mode + "," + s.power + "," + Real(s.pingRate) + "," + Real(s.range) +
                      "," + Real(s.rangeDelay) + ",";
    const std::string samples = std::to_string(s.samples) + "," + std::to_string(s.second);
    switch (layout) {
    case ReplyLayout::FirstGenerationHz: return out + std::to_string(s.frequencyKHz * 1000) + "," + samples;
    case ReplyLayout::FirstGenerationKHz: return out + std::to_string(s.frequencyKHz) + "," + samples;
    case ReplyLayout::SecondGeneration:
        return out + std::to_string(s.frequencyKHz) + "," + samples + "," + std::to_string(s.left) + "," +
               std::to_string(s.right);
    case ReplyLayout::Topside: return out + samples;
    }
    return out;
}

SonarLimits FirstGenerationLimits(int frequencyKHz)
{
    // 500 m of range, 20 ms (30 m) of range delay and four sample counts.
    SonarLimits l{0.1, 30.0, 1.0, 500.0, 0.0, 30.0, {256, 512, 768, 1024}, 0, 0, {{frequencyKHz, 0}}, {}};
    return l;
}

namespace {

std::string Number(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

// The count comes first, then index, kHz and id of each entry. One transducer of 455 kHz with id 7
// gives "1,0,455,7"; an empty list gives "0".
std::string Block(const std::vector<Transducer>& list)
{
    std::string out = std::to_string(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        out += "," + std::to_string(i) + "," + std::to_string(list[i].kHz) + "," + std::to_string(list[i].id);
    return out;
}

// The slack absorbs binary rounding: a range field of 500.01 less 0.01 need not come out as
// exactly 500.
bool Within(double v, double low, double high)
{
    constexpr double kSlack = 1e-6;  // the fields carry two decimals
    return v >= low - kSlack && v <= high + kSlack;
}

} // namespace

std::string ListReply(const std::string& c, const SonarLimits& l, const std::string& leftWord, bool samplesAsSpan)
{
    if (c == "SONAR,LIST,PINGRATE")
        return c + "," + Number(l.minPingRate) + "," + Number(l.maxPingRate);
    if (c == "SONAR,LIST,RANGE")
        return c + "," + Number(l.minRange) + "," + Number(l.maxRange);
    if (c == "SONAR,LIST,RANGEDELAY")
        return c + "," + Number(l.minRangeDelay) + "," + Number(l.maxRangeDelay);
    if (c == "SONAR,LIST,SAMPLES") {
        // The span ignores the sample list, so limits reported this way need minSamples and
        // maxSamples filled in.
        if (samplesAsSpan)
            return c + "," + std::to_string(l.minSamples) + "," + std::to_string(l.maxSamples);
        std::string out = c;
        for (int n : l.samples)
            out += "," + std::to_string(n);
        return out;
    }
    if (c == "SONAR,LIST,TRANSDUCERS")
        return c + "," + leftWord + "," + Block(l.left) + ",RIGHT," + Block(l.right);
    return {};
}

bool Offers(const std::vector<std::string>& f, SetLayout layout, const SonarLimits& l)
{
    // A missing field reads as -1 instead of being indexed past the end.
    auto real = [&](std::size_t i) { return i < f.size() ? std::atof(f[i].c_str()) : -1.0; };
    auto integer = [&](std::size_t i) { return i < f.size() ? std::atoi(f[i].c_str()) : -1; };
    // These two layouts carry the range with 0.01 added, so 50.01 is judged as 50.00. With a
    // minimum of 1.0 a plain 1.00 is refused here, since 0.99 lies below it.
    const bool rangePlus = layout == SetLayout::FirstGeneration || layout == SetLayout::DeckUnit;
    if (!Within(real(5), l.minPingRate, l.maxPingRate) || !Within(real(6) - (rangePlus ? 0.01 : 0.0), l.minRange, l.maxRange) ||
        !Within(real(7), l.minRangeDelay, l.maxRangeDelay))
        return false;

    if (layout != SetLayout::SecondGeneration) {
        const int n = integer(layout == SetLayout::Topside ? 8 : 9);
        const bool offered = l.samples.empty() ? n >= l.minSamples && n <= l.maxSamples
                                               : std::find(l.samples.begin(), l.samples.end(), n) != l.samples.end();
        if (!offered)
            return false;
    }
    const std::vector<Transducer>& right = l.right.empty() ? l.left : l.right;
    if (layout == SetLayout::SecondGeneration || layout == SetLayout::DeckUnit) {
        const int left = integer(11), rightIndex = integer(12);
        if (left < 0 || left >= static_cast<int>(l.left.size()) || rightIndex < 0 ||
            rightIndex >= static_cast<int>(right.size()))
            return false;
    }
    if (layout != SetLayout::Topside) {
        const int frequency = integer(8);
        auto has = [&](const std::vector<Transducer>& list) {
            for (const Transducer& t : list)
                if ((layout == SetLayout::FirstGeneration ? t.kHz * 1000 : t.kHz) == frequency)
                    return true;
            return false;
        };
        // One match on either side is enough; the frequency is not tied to the transducer indexes
        // chosen.
        if (!has(l.left) && !has(right))
            return false;
    }
    return true;
}

bool IsSyncTime(const std::vector<std::string>& f)
{
    auto digits = [](const std::string& t, std::size_t from, std::size_t n) {
        if (t.size() < from + n)
            return false;
        for (std::size_t i = from; i < from + n; ++i)
            if (t[i] < '0' || t[i] > '9')
                return false;
        return true;
    };
    auto value = [](const std::string& t, std::size_t from, std::size_t n) { return std::atoi(t.substr(from, n).c_str()); };
    if (f.size() != 4)
        return false;
    // hhmm, then the seconds: one digit below ten (the width of 2 is already met), ".00".
    const std::string& t = f[0];
    // The length tells the two forms apart: "12345.00" has 8 characters and means 12:34:05,
    // "123415.00" has 9 and means 12:34:15. Other lengths yield 0 and are refused.
    const std::size_t secondDigits = t.size() == 8 ? 1 : t.size() == 9 ? 2 : 0;
    if (secondDigits == 0 || !digits(t, 0, 4 + secondDigits) || t.compare(4 + secondDigits, 3, ".00") != 0)
        return false;
    const int second = value(t, 4, secondDigits);
    // Two digits must mean ten or more, so "123405.00" is refused: the format writes that second
    // as a single 5.
    if (value(t, 0, 2) > 23 || value(t, 2, 2) > 59 || second > 59 || (secondDigits == 2 && second < 10))
        return false;
    if (f[1].size() != 2 || !digits(f[1], 0, 2) || f[2].size() != 2 || !digits(f[2], 0, 2) || f[3].size() != 4 ||
        !digits(f[3], 0, 4))
        return false;
    const int day = value(f[1], 0, 2), month = value(f[2], 0, 2);
    return day >= 1 && day <= 31 && month >= 1 && month <= 12;
}

} // namespace fakes::sentences
