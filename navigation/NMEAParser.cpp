#include "navigation/NMEAParser.h"

#include "navigation/ShortCopy.h"
#include "platform/Format.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A text being cut into the store's fields, each ended in place at its comma.
struct Split {
    char* store;
    const char** fields;
    int count;         // fields so far, the type counted
    std::size_t span;  // where the fields end: at the '*' or the end of the text
    bool star;

    // False once the field limit is reached: the rest of the text is dropped.
    bool Cut(std::size_t at)
    {
        store[at] = '\0';
        if (count == CNMEAParser::kMaxFields)
            return false;
        fields[count++] = store + at + 1;
        return true;
    }
};

// Copies the text's first `limit` bytes into the store and cuts them at their commas up to a
// '*', 16 bytes at a time, leaving the last few to the caller's byte loop. Returns how far it
// got; `more` is false once it met the '*' or the field limit. The commas are looked for in
// the text, not in the copy, whose bytes are not ready to be read back yet.
#if defined(__SSE2__)
__attribute__((always_inline)) inline std::size_t CopyAndCutBlocks(const char* p, std::size_t limit, Split& split,
                                                                   bool& more)
{
    if (limit < 16) {
        navigation::CopyUnder16(split.store, p, limit);
        return 0;
    }
    // The last 16 bytes first: the blocks below store the same bytes over them before cutting.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(split.store + limit - 16),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + limit - 16)));
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i asterisk = _mm_set1_epi8('*');
    auto block = [&](std::size_t from, unsigned skip) __attribute__((always_inline)) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
        if (skip == 0)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(split.store + from), v);
        unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma))) >> skip;
        const unsigned stars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, asterisk))) >> skip;
        bool go = true;
        if (stars) {
            const unsigned at = static_cast<unsigned>(__builtin_ctz(stars));
            commas &= (1u << at) - 1u;
            split.span = from + skip + at;
            split.star = true;
            go = false;
        }
        for (; commas; commas &= commas - 1)
            if (!split.Cut(from + skip + static_cast<std::size_t>(__builtin_ctz(commas))))
                return false;
        return go;
    };
    std::size_t i = 0;
    for (; more && i + 16 <= limit; i += 16)
        more = block(i, 0);
    // The last part block is read as the text's last 16 bytes, skipping those already seen.
    if (more && i < limit) {
        more = block(limit - 16, static_cast<unsigned>(i - (limit - 16)));
        i = limit;
    }
    return i;
}
#else
inline std::size_t CopyAndCutBlocks(const char* p, std::size_t limit, Split& split, bool&)
{
    std::memcpy(split.store, p, limit);
    return 0;
}
#endif

// A text long enough to hold a field over the length limit: such a field is cut there and
// goes on as the next field. Returns the count of fields, the type counted.
int SplitLong(const char* p, std::size_t limit, char* store, const char** fields)
{
    int count = 1;
    char* out = store;
    const char* field = out;
    for (const char* const end = p + limit; p < end; ++p) {
        const char c = *p;
        if (c == ',' || out - field == CNMEAParser::kMaxFieldLength) {
            if (count == CNMEAParser::kMaxFields)
                break;
            *out++ = '\0';
            field = out;
            fields[count++] = out;
            if (c == ',')
                continue;
        }
        *out++ = c;
    }
    *out = '\0';
    return count;
}

} // namespace

CNMEAParser::CNMEAParser() = default;

CNMEAParser::~CNMEAParser()
{
    Clear();
}

int CNMEAParser::Clear()
{
    // Fields past the count are never handed out, so they need no clearing.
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
    return Parse(text, text ? std::strlen(text) : 0);
}

bool CNMEAParser::Parse(const char* text, std::size_t length)
{
    Clear();
    if (!text || length < 3 || text[0] != '$')
        return false;
    const char* const p = text + 3;  // past the '$' and the talker
    std::size_t limit = length - 3;
    bool star = false;
    // Texts under the field length limit are searched for their '*' along with the commas.
    if (limit >= static_cast<std::size_t>(kMaxFieldLength)) {
        if (const char* s = static_cast<const char*>(std::memchr(p, '*', limit))) {
            limit = static_cast<std::size_t>(s - p);
            star = true;
        }
    }
    // The store holds the text plus one byte per field at most.
    const std::size_t need = limit + kMaxFields + 1;
    if (m_Store.size() < need)
        m_Store.resize(need);
    char* const store = m_Store.data();
    m_Fields[0] = store;
    if (limit >= static_cast<std::size_t>(kMaxFieldLength)) {
        if (FieldLength(p) < 2)
            return false;
        m_nCount = SplitLong(p, limit, store, m_Fields);
        return true;
    }

    // No field can reach the limit: copy the whole text once, then end each field at its
    // comma in place.
    Split split{store, m_Fields, 1, limit, star};
    bool more = true;
    std::size_t i = CopyAndCutBlocks(p, limit, split, more);
    for (; more && i < limit; ++i) {
        if (p[i] == '*') {
            split.span = i;
            split.star = true;
            break;
        }
        if (p[i] == ',')
            more = split.Cut(i);
    }
    store[split.span] = '\0';
    m_nCount = split.count;
    // The type needs two characters and a ',' or '*' after it.
    const std::size_t typeLength = m_nCount > 1 ? static_cast<std::size_t>(m_Fields[1] - store - 1) : split.span;
    if (typeLength < 2 || (m_nCount == 1 && !split.star))
        return Clear(), false;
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
    // Empty fields are common (no deviation, no value): 0, as atof gives, without the
    // library's conversion.
    if (!text || !*text)
        return 0.0;
    // NMEA numbers are short plain decimals: read those exactly here (an integer of at most
    // 15 digits divided by a power of ten up to 10^22 rounds as strtod does) and leave
    // anything else (blanks, exponents, long or odd texts) to the C library's conversion.
    static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    std::uint64_t mantissa = 0;
    const char* const first = p;
    for (; static_cast<unsigned>(*p - '0') <= 9; ++p)
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
    int digits = static_cast<int>(p - first), decimals = 0;
    if (*p == '.') {
        const char* const fraction = ++p;
        for (; static_cast<unsigned>(*p - '0') <= 9; ++p)
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        decimals = static_cast<int>(p - fraction);
        digits += decimals;
    }
    const bool plainEnd = *p == '\0' || (*p != 'e' && *p != 'E' && *p != 'x' && *p != 'X' && *p != 'n' &&
                                         *p != 'N' && *p != 'i' && *p != 'I');
    if (digits == 0 || digits > 15 || !plainEnd)
        return platform::ParseDouble(text);
    const double v = static_cast<double>(mantissa) / kPow10[decimals];
    return negative ? -v : v;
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
