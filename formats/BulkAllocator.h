#pragma once
// Storage a walk of a file takes afresh for each file it walks (the room it runs ahead in, its
// list of records): blocks of kHugeFrom bytes or more are mapped on huge pages, smaller ones
// come from the heap. Where the machine is a virtual one that maps each small page of a process
// again the first time it is touched, every such page cost 15-30 us (about 2,000 of them, most
// of them these blocks', made an opening's first round twice as slow); a huge page the system
// freed lately costs about what ten small ones do. Memory the system has not used for seconds
// costs about as much per byte either way: blocks are not rounded up far, so little of a huge
// page lies unused.
#include "platform/FreshMemory.h"

#include <cstddef>
#include <memory>
#include <new>

template <class T>
class TBulkAllocator {
public:
    using value_type = T;
    static constexpr std::size_t kHugeFrom = platform::kHugeMemoryPage / 2;

    TBulkAllocator() = default;
    template <class U>
    TBulkAllocator(const TBulkAllocator<U>&) noexcept
    {
    }

    T* allocate(std::size_t n)
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugeFrom)
            return std::allocator<T>().allocate(n);
        const platform::MappedRegion r = platform::MapFreshRegion(Mapped(bytes), platform::Fill::Bulk);
        if (!r.base)
            throw std::bad_alloc();
        return reinterpret_cast<T*>(r.base);
    }

    void deallocate(T* p, std::size_t n) noexcept
    {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < kHugeFrom)
            std::allocator<T>().deallocate(p, n);
        else
            platform::UnmapRegion({reinterpret_cast<unsigned char*>(p), Mapped(bytes)});
    }

    template <class U>
    bool operator==(const TBulkAllocator<U>&) const noexcept
    {
        return true;
    }

private:
    static std::size_t Mapped(std::size_t bytes) { return platform::RoundUpTo(bytes, platform::kHugeMemoryPage); }
};
