#pragma once
// Room for a big plan's arrays asked of the system in huge pages where it gives them: a track of a
// million points fills some 150 MB for the first time, and on a virtual machine a fault for each
// of its 4 kB pages cost more than the work done in them. Only the advice changes: the contents
// and the allocator are the vector's own.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <sys/mman.h>

namespace hugepages {

// Below this an array is left to the pages it gets.
constexpr std::size_t kWorth = std::size_t{4} << 20;

inline void Advise(const void* data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (bytes < kWorth)
        return;
    // Only the whole huge pages inside: advice on a page shared with other memory changes that too.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);   // advice: refused is no failure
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
