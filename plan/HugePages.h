#pragma once
// A big plan's arrays advised onto huge pages before they are first filled, as a survey's
// storage is (platform/FreshMemory.h): a track of a million points fills some 150 MB, and a
// fault for each 4 kB page of it cost more than the placing and indexing done in them. Only the
// advice changes: the contents and the allocator are the vector's own.
#include "platform/FreshMemory.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace hugepages {

// Below this an array is left to the pages it gets.
constexpr std::size_t kWorth = 2 * platform::kHugeMemoryPage;

inline void Advise(const void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    if (bytes < kWorth)
        return;
    // Only the whole huge pages inside: advice on a page shared with other memory changes that too.
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = platform::RoundUpTo(at, platform::kHugeMemoryPage);
    const std::uintptr_t end = (at + bytes) / platform::kHugeMemoryPage * platform::kHugeMemoryPage;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);   // a hint: refused is no failure
#else
    (void)data;
    (void)bytes;
#endif
}

// Reserves room for n in v, advised before any of it is touched.
template <class T>
void Reserve(std::vector<T>* v, std::size_t n)
{
    if (n <= v->capacity())
        return;
    v->reserve(n);
    Advise(v->data(), v->capacity() * sizeof(T));
}

// v made n copies of value, on room advised first.
template <class T>
void Assign(std::vector<T>* v, std::size_t n, const T& value)
{
    if (n > v->capacity()) {
        std::vector<T>().swap(*v);
        Reserve(v, n);
    }
    v->assign(n, value);
}

} // namespace hugepages
