/*
 * Computes an MD5 digest over data that may arrive in pieces of any size. MD5Init sets the
 * starting state, MD5Update collects bytes in a 64-byte buffer and runs Transform whenever it
 * fills, and MD5Final pads through MD5Update and writes the digest. The context carries everything
 * between calls; after MD5Final it is all zero and needs MD5Init before it can be used again.
 */
#include "data/MD5.h"

#include <cstring>

namespace {

inline std::uint32_t Rotate(std::uint32_t x, int n)
{
    // n must stay within 1 to 31, since a shift by 32 is undefined; the kShift values run from 4
    // to 23.
    return (x << n) | (x >> (32 - n));
}

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

const std::uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

const int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20, 5, 9, 14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

void Transform(MD5Context* ctx)
{
    // Words are assembled low byte first, whatever the byte order of the machine: bytes 01 02 03
    // 04 become 0x04030201.
    for (int i = 0; i < 16; ++i) {
        const unsigned char* p = ctx->buffer + 4 * i;
        ctx->block[i] = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
                        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
    for (int i = 0; i < 64; ++i) {
        std::uint32_t f;
        int k;
        // Each group of 16 steps visits all 16 words once, in its own order: the second starts
        // with words 1, 6, 11, the third with 5, 8, 11 and the fourth with 0, 7, 14.
        if (i < 16) {
            f = F(b, c, d);
            k = i;
        } else if (i < 32) {
            f = G(b, c, d);
            k = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = H(b, c, d);
            k = (3 * i + 5) % 16;
        } else {
            f = I(b, c, d);
            k = (7 * i) % 16;
        }
        // Computed before the registers move along, because it needs the old a and b.
        const std::uint32_t next = b + Rotate(a + f + kT[i] + ctx->block[k], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    ctx->state[0] += a;
    ctx->state[1] += b;
    ctx->state[2] += c;
    ctx->state[3] += d;
}

} // namespace

void MD5Init(MD5Context* context)
{
    std::memset(context, 0, sizeof *context);
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

// With size 0 the loop does not run and data is not read.
void MD5Update(MD5Context* context, const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    // The low word keeps 29 significant bits so that the bit count fits 64 bits.
    std::uint32_t used = context->count[0] & 0x3F;
    for (std::size_t remaining = size; remaining > 0;) {
        std::uint32_t take = 64 - used;
        if (take > remaining)
            take = static_cast<std::uint32_t>(remaining);
        std::memcpy(context->buffer + used, p, take);
        p += take;
        remaining -= take;
        used += take;
        // A masked sum below the old count means the 29 bits wrapped, as when 0x1FFFFFFF + 1 gives
        // 0, and the high word takes the carry. One piece is at most 64 bytes, so it wraps at most
        // once.
        const std::uint32_t low = (context->count[0] + take) & 0x1FFFFFFF;
        if (low < context->count[0])
            ++context->count[1];
        context->count[0] = low;
        if (used == 64) {
            Transform(context);
            used = 0;
        }
    }
}

void MD5Final(unsigned char digest[16], MD5Context* context)
{
    // The length has to be taken before padding, because MD5Update counts the padding as well.
    const std::uint64_t bytes = (static_cast<std::uint64_t>(context->count[1]) << 29) + context->count[0];
    const std::uint64_t bits = bytes << 3;
    static const unsigned char padding[64] = {0x80};
    const std::uint32_t used = context->count[0] & 0x3F;
    // Padding ends 8 bytes short of a block so that the length completes it: 3 bytes used take 53
    // more, while 60 used take 60 and spill into a second block.
    MD5Update(context, padding, used < 56 ? 56 - used : 120 - used);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (8 * i));
    MD5Update(context, length, 8);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(context->state[i] >> (8 * j));
    std::memset(context, 0, sizeof *context);
}
