#include "navigation/NMEAParser.h"

#include "platform/Format.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Length up to ',' '*' or the end of the text, at most the field limit.
int MeasureField(const char* p)
{
    int n = 0;
    while (n < CNMEAParser::kMaxFieldLength && p[n] && p[n] != ',' && p[n] != '*')
        ++n;
    return n;
}

} // namespace

CNMEAParser::CNMEAParser() = default;

CNMEAParser::~CNMEAParser()
{
    Clear();
}

int CNMEAParser::Clear()
{
    for (int i = 0; i < m_nCount; ++i)
        m_Fields[i] = nullptr;
    m_nCount = 0;
    m_nCursor = 0;
    return 1;
}

int CNMEAParser::FieldLength(const char* text)
{
    if (!text)
        return 0;
    for (int n = 0; n < kMaxFieldLength; ++n) {
        if (text[n] == ',' || text[n] == '*')
            return n;
        if (text[n] == '\0')
            return 0;
    }
    return kMaxFieldLength;
}

bool CNMEAParser::Parse(const char* text)
{
    Clear();
    if (!text || text[0] != '$' || !text[1] || !text[2])
        return false;
    const char* p = text + 3;
    const int typeLength = FieldLength(p);
    if (typeLength < 2)
        return false;

    // Every field is copied with its NUL: never more than the text plus one byte per field.
    const std::size_t need = std::strlen(p) + kMaxFields + 1;
    if (m_Store.size() < need)
        m_Store.resize(need);
    char* out = m_Store.data();
    auto store = [&](const char* from, int n) {
        std::memcpy(out, from, static_cast<std::size_t>(n));
        out[n] = '\0';
        m_Fields[m_nCount++] = out;
        out += n + 1;
    };

    store(p, typeLength);
    p += typeLength;
    bool more;
    if (*p == ',') {
        ++p;
        more = true;
    } else {
        // A type cut at the field limit goes on as fields of its own.
        more = *p != '*' && *p != '\0';
    }
    // A comma always opens another field, so n commas give n fields even when the last ones
    // are empty; the end of a text without '*' ends the last field.
    while (more && m_nCount < kMaxFields) {
        const int n = MeasureField(p);
        store(p, n);
        p += n;
        if (*p == ',')
            ++p;
        else
            more = *p != '*' && *p != '\0';
    }
    return true;
}

const char* CNMEAParser::GetSentenceType()
{
    m_nCursor = 0;
    return m_nCount > 0 ? m_Fields[0] : nullptr;
}

const char* CNMEAParser::GetField(int i)
{
    if (!Exists(i))
        return nullptr;
    m_nCursor = i;
    return m_Fields[i];
}

double CNMEAParser::GetFieldDouble(int i)
{
    return ToDouble(GetField(i));
}

int CNMEAParser::GetFieldInt(int i)
{
    return ToInt(GetField(i));
}

const char* CNMEAParser::GetNextField()
{
    ++m_nCursor;
    return Exists(m_nCursor) ? m_Fields[m_nCursor] : nullptr;
}

double CNMEAParser::GetNextDouble()
{
    return ToDouble(GetNextField());
}

int CNMEAParser::GetNextInt()
{
    return ToInt(GetNextField());
}

double CNMEAParser::GetNextLatLon()
{
    const char* field = GetNextField();
    return field ? DegreesFromDM(ToDouble(field)) : 0.0;
}

const char* CNMEAParser::PeekNextField() const
{
    return Exists(m_nCursor + 1) ? m_Fields[m_nCursor + 1] : nullptr;
}

int CNMEAParser::PeekNextLength() const
{
    const char* field = PeekNextField();
    return field ? static_cast<int>(std::strlen(field)) : 0;
}

bool CNMEAParser::CompareText(const char* a, const char* b)
{
    return a && b && std::strcmp(a, b) == 0;
}

bool CNMEAParser::IsField(const char* text, int i)
{
    if (!text || i < 0)
        return false;
    return CompareText(text, GetField(i));
}

double CNMEAParser::ToDouble(const char* text)
{
    return text ? platform::ParseDouble(text) : 0.0;
}

int CNMEAParser::ToInt(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    const long v = std::strtol(text, nullptr, 10);
    // atol's result is undefined out of range; clamp rather than wrap.
    if (v > 2147483647L)
        return 2147483647;
    if (v < -2147483647L - 1)
        return -2147483647 - 1;
    return static_cast<int>(v);
}

double CNMEAParser::DegreesFromDM(double v)
{
    const double d = std::trunc(v / 100.0);
    return (v - 100.0 * d) / 60.0 + d;
}
