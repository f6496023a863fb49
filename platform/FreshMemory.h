#pragma once
// Zeroed memory straight from the kernel, for storage that is filled once and kept. Regions
// of 2 MiB or more for storage filled in bulk start on a 2 MiB boundary and ask for huge
// pages: filling them then takes one page fault per 2 MiB instead of one per 4 KiB, and those
// faults are most of what filling fresh memory costs.
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace platform {

struct MappedRegion {
    unsigned char* base = nullptr;
    std::size_t size = 0;
};

constexpr std::size_t kMemoryPage = 4096;
constexpr std::size_t kHugeMemoryPage = 2u << 20;

constexpr std::size_t RoundUpTo(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

// How storage is filled. In bulk (a survey opened to be read: megabytes a second) huge pages
// save most of the faults. Live (a survey being recorded: kilobytes a second, the same pages
// touched packet by packet) they save nothing, and where the system samples memory for
// reclaim by clearing accessed bits, a huge page in use is sampled 512 times as often as a
// small one: on a machine that did so twice a second, each sample held the next packet up by
// tens of microseconds.
enum class Fill { Bulk, Live };

// Never-touched memory of at least `bytes`, for storage filled as `fill` says; an empty region
// when there is none.
inline MappedRegion MapFreshRegion(std::size_t bytes, Fill fill)
{
    const bool huge = fill == Fill::Bulk && bytes >= kHugeMemoryPage;
    bytes = RoundUpTo(bytes, huge ? kHugeMemoryPage : kMemoryPage);
    const std::size_t slack = huge ? kHugeMemoryPage : 0;
    void* p = ::mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return {};
    auto* base = static_cast<unsigned char*>(p);
    if (huge) {
        // Mapped one huge page too long; the ends are cut so that the region starts on a
        // huge-page boundary.
        const auto at = reinterpret_cast<std::uintptr_t>(base);
        const std::size_t head = RoundUpTo(at, kHugeMemoryPage) - at;
        if (head > 0)
            ::munmap(base, head);
        if (slack - head > 0)
            ::munmap(base + head + bytes, slack - head);
        base += head;
#ifdef MADV_HUGEPAGE
        ::madvise(base, bytes, MADV_HUGEPAGE);  // a hint: without it the region has small pages
#endif
    }
    return {base, bytes};
}

inline void UnmapRegion(const MappedRegion& r)
{
    if (r.base)
        ::munmap(r.base, r.size);
}

// Has a background thread fault in the pages of [p, p + n) for writing, without changing
// them, so that the thread that fills them later does not wait for the faults. Harmless on
// memory that is meanwhile unmapped or in use; nothing happens where the system cannot.
void PrefaultSoon(void* p, std::size_t n);
// Faults the range in now, on the caller's thread (where the system can; else a no-op).
void PrefaultNow(void* p, std::size_t n);

} // namespace platform
