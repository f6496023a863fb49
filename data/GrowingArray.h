#pragma once
// An append-only contiguous array of plain values in memory mapped from the kernel. It grows
// by moving its pages into a region twice as large (the kernel moves page-table entries, so
// nothing is copied and no page is faulted in again), where a vector would copy into fresh
// small pages each time; regions of 2 MiB or more filled in bulk take huge pages. Like a
// vector's, its data moves when it grows. No lock of its own.
#include "platform/FreshMemory.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include <sys/mman.h>

template <class T>
class CGrowingArray {
    static_assert(std::is_trivially_copyable_v<T>, "values are moved as bytes");

public:
    CGrowingArray() = default;
    ~CGrowingArray() { platform::UnmapRegion(m_region); }
    CGrowingArray(const CGrowingArray&) = delete;
    CGrowingArray& operator=(const CGrowingArray&) = delete;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    const T* data() const { return reinterpret_cast<const T*>(m_region.base); }
    const T& operator[](std::size_t i) const { return data()[i]; }

    // False, with nothing appended, when no memory could be had.
    bool push_back(const T& value) noexcept
    {
        if ((m_count + 1) * sizeof(T) > m_region.size && !Grow())
            return false;
        std::memcpy(m_region.base + m_count * sizeof(T), &value, sizeof(T));
        ++m_count;
        return true;
    }
    void pop_back() noexcept { --m_count; }
    // The first region, taken and faulted in now rather than by the first push_back (a huge
    // page costs milliseconds to clear), for values filled as `fill` says; a region kept empty
    // from a fill of the other kind is let go first. The kind holds for every later region also
    // when this finds no memory.
    bool ReserveFirstRegion(platform::Fill fill) noexcept
    {
        if (fill != m_fill && m_count == 0) {
            platform::UnmapRegion(m_region);
            m_region = {};
            m_fill = fill;
        }
        if (m_region.size > 0)
            return true;
        if (!Grow())
            return false;
        platform::PrefaultNow(m_region.base, m_region.size);
        return true;
    }
    // Keeps the memory, with its pages, for the next values.
    void clear() noexcept { m_count = 0; }

private:
    bool Grow() noexcept
    {
        const std::size_t want = m_region.size == 0 ? platform::kHugeMemoryPage : 2 * m_region.size;
        const platform::MappedRegion next = platform::MapFreshRegion(want, m_fill);
        if (!next.base)
            return false;
        if (m_region.base) {
            // The old pages take the place of the new region's first part.
            void* moved = ::mremap(m_region.base, m_region.size, m_region.size, MREMAP_MAYMOVE | MREMAP_FIXED,
                                   next.base);
            if (moved == MAP_FAILED) {
                std::memcpy(next.base, m_region.base, m_count * sizeof(T));
                platform::UnmapRegion(m_region);
            }
        }
        m_region = next;
        return true;
    }

    platform::MappedRegion m_region;
    std::size_t m_count = 0;
    platform::Fill m_fill = platform::Fill::Bulk;
};
