#pragma once
// Sentences are tens of bytes: a copy through a library call costs more than the copy itself.
// These copy in overlapping words and 16-byte blocks instead.
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace navigation {

// n below 16.
inline void CopyUnder16(void* out, const void* in, std::size_t n)
{
    auto* o = static_cast<unsigned char*>(out);
    const auto* i = static_cast<const unsigned char*>(in);
    if (n >= 8) {
        std::uint64_t a, b;
        std::memcpy(&a, i, 8);
        std::memcpy(&b, i + n - 8, 8);
        std::memcpy(o, &a, 8);
        std::memcpy(o + n - 8, &b, 8);
    } else if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, i, 4);
        std::memcpy(&b, i + n - 4, 4);
        std::memcpy(o, &a, 4);
        std::memcpy(o + n - 4, &b, 4);
    } else {
        for (std::size_t k = 0; k < n; ++k)
            o[k] = i[k];
    }
}

inline void CopyShort(void* out, const void* in, std::size_t n)
{
#if defined(__SSE2__)
    if (n >= 16) {
        auto* o = static_cast<unsigned char*>(out);
        const auto* i = static_cast<const unsigned char*>(in);
        for (std::size_t k = 0; k + 16 < n; k += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(i + k)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + n - 16), _mm_loadu_si128(reinterpret_cast<const __m128i*>(i + n - 16)));
        return;
    }
    CopyUnder16(out, in, n);
#else
    std::memcpy(out, in, n);
#endif
}

} // namespace navigation
