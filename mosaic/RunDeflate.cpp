#include "mosaic/RunDeflate.h"

#include <libdeflate.h>

#include <array>
#include <bit>
#include <cstring>

namespace {

// Deflate's fixed literal/length code of a symbol, its bits reversed (a stream is written from
// the low bit up, a code from its high bit), and its length.
struct Code {
    std::uint16_t bits = 0;
    std::uint8_t length = 0;
};

constexpr std::uint16_t Reversed(std::uint32_t code, int length)
{
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i)
        r |= ((code >> i) & 1u) << (length - 1 - i);
    return static_cast<std::uint16_t>(r);
}

constexpr Code FixedCode(int symbol)
{
    if (symbol < 144)
        return {Reversed(0x30u + symbol, 8), 8};
    if (symbol < 256)
        return {Reversed(0x190u + (symbol - 144), 9), 9};
    if (symbol < 280)
        return {Reversed(static_cast<std::uint32_t>(symbol - 256), 7), 7};
    return {Reversed(0xC0u + (symbol - 280), 8), 8};
}

// A match's length as its symbol's code with the extra bits after it, all as one run of bits.
struct Length {
    std::uint32_t bits = 0;
    std::uint8_t count = 0;
};

constexpr std::array<Length, 259> MakeLengths()
{
    constexpr int base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr int extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::array<Length, 259> lengths{};
    for (int len = 3; len <= 258; ++len) {
        int k = 28;
        while (base[k] > len)
            --k;
        const Code c = FixedCode(257 + k);
        lengths[static_cast<std::size_t>(len)] = {c.bits | (static_cast<std::uint32_t>(len - base[k]) << c.length),
                                                  static_cast<std::uint8_t>(c.length + extra[k])};
    }
    return lengths;
}

constexpr std::array<Code, 288> MakeCodes()
{
    std::array<Code, 288> codes{};
    for (int s = 0; s < 288; ++s)
        codes[static_cast<std::size_t>(s)] = FixedCode(s);
    return codes;
}

constexpr std::array<Code, 288> kCodes = MakeCodes();
constexpr std::array<Length, 259> kLengths = MakeLengths();
// The distance of one byte back: code 0, five bits, no extra.
constexpr int kDistanceOneBits = 5;

class CBits {
public:
    CBits(std::uint8_t* out, std::size_t capacity) : m_out(out), m_end(out + capacity) {}
    // count up to 32.
    void Put(std::uint32_t bits, int count)
    {
        m_acc |= static_cast<std::uint64_t>(bits) << m_count;
        m_count += count;
        if (m_count < 32)
            return;
        if (m_end - m_out < 4) {
            m_full = true;
            m_out = m_end;
            m_count = 0;
            return;
        }
        const auto word = static_cast<std::uint32_t>(m_acc);
        for (int i = 0; i < 4; ++i)
            m_out[i] = static_cast<std::uint8_t>(word >> (8 * i));
        m_out += 4;
        m_acc >>= 32;
        m_count -= 32;
    }
    // The last bits out, padded to a byte; false when the output ran out of room.
    bool Flush()
    {
        for (; m_count > 0 && !m_full; m_count -= 8) {
            if (m_out == m_end) {
                m_full = true;
                break;
            }
            *m_out++ = static_cast<std::uint8_t>(m_acc);
            m_acc >>= 8;
        }
        return !m_full;
    }
    std::uint8_t* At() const { return m_out; }

private:
    std::uint8_t* m_out;
    std::uint8_t* const m_end;
    std::uint64_t m_acc = 0;
    int m_count = 0;
    bool m_full = false;
};

// Where the run of b that goes on at from ends.
std::size_t RunEnd(const std::uint8_t* in, std::size_t from, std::size_t n, std::uint8_t b)
{
    const std::uint64_t pattern = 0x0101010101010101ull * b;
    std::size_t e = from;
    for (; e + 8 <= n; e += 8) {
        std::uint64_t w;
        std::memcpy(&w, in + e, 8);
        if (const std::uint64_t differ = w ^ pattern; differ != 0)
            return e + static_cast<std::size_t>(std::countr_zero(differ) / 8);
    }
    while (e < n && in[e] == b)
        ++e;
    return e;
}

} // namespace

std::size_t RunDeflate(const std::uint8_t* in, std::size_t n, std::uint8_t* out, std::size_t capacity,
                       std::size_t minRun)
{
    // The zlib head and the Adler-32 after the stream.
    if (capacity < 6 || n == 0)
        return 0;
    out[0] = 0x78;
    out[1] = 0x01;
    CBits bits(out + 2, capacity - 6);
    // One block, the last, in the fixed codes.
    bits.Put(1, 1);
    bits.Put(1, 2);
    const std::size_t mostRuns = n / (minRun ? minRun : 1) + 1;
    std::size_t runs = 0;
    for (std::size_t at = 0; at < n;) {
        if (++runs > mostRuns)
            return 0;
        const std::uint8_t b = in[at];
        const std::size_t end = RunEnd(in, at + 1, n, b);
        const Code literal = kCodes[b];
        bits.Put(literal.bits, literal.length);
        std::size_t left = end - at - 1;
        for (; left >= 3; ) {
            const std::size_t take = left > 258 ? 258 : left;
            const Length& l = kLengths[take];
            bits.Put(l.bits, l.count);
            bits.Put(0, kDistanceOneBits);
            left -= take;
        }
        for (; left > 0; --left)
            bits.Put(literal.bits, literal.length);
        at = end;
    }
    const Code endOfBlock = kCodes[256];
    bits.Put(endOfBlock.bits, endOfBlock.length);
    if (!bits.Flush())
        return 0;
    std::uint8_t* tail = bits.At();
    const std::uint32_t adler = libdeflate_adler32(1, in, n);
    for (int i = 0; i < 4; ++i)
        tail[i] = static_cast<std::uint8_t>(adler >> (24 - 8 * i));
    return static_cast<std::size_t>(tail + 4 - out);
}
