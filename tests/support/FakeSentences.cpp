#include "FakeSentences.h"

#include <cstdio>
#include <cstdlib>

namespace fakes::sentences {

namespace {

const char kHex[] = "0123456789ABCDEF";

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
    const std::size_t point = t.find('.');
    return point != std::string::npos && t.size() == point + 3 && IsInteger(t.substr(0, point)) &&
           IsInteger(t.substr(point + 1)) && t[point + 1] != '-';
}

} // namespace

std::string Frame(const std::string& body)
{
    const unsigned x = Xor(body);
    std::string out = "$" + body + "*";
    out += kHex[x >> 4];
    out += kHex[x & 15];
    out += "\r\n";
    return out;
}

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

bool ApplySet(const std::vector<std::string>& f, SetLayout layout, SonarState& s)
{
    // Exactly the layout's fields, each written as the protocol writes it: a word from its
    // list, a real with "%0.2f", an integer with "%d", and the second generation's two empty
    // fields empty.
    const std::size_t need = layout == SetLayout::Topside ? 10 : layout == SetLayout::FirstGeneration ? 11 : 13;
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

} // namespace fakes::sentences
