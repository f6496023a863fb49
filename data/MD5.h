#pragma once
// The MD5 message digest (RFC 1321) in its incremental form.
#include <cstddef>
#include <cstdint>

struct MD5Context {
    std::uint32_t count[2];     // bytes processed: low word, high word
    std::uint32_t state[4];
    unsigned char buffer[64];
    std::uint32_t block[16];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, std::size_t size);
// Pads, appends the bit count, writes the 16-byte digest and wipes the context.
void MD5Final(unsigned char digest[16], MD5Context* context);
