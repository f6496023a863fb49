#pragma once
// An append-only array whose elements never move: storage grows in blocks of BlockSize
// elements, so a pointer to an element stays valid until Clear, and lookup by index is
// constant time. No allocation per element.
//
// Blocks are cut from regions mapped from the kernel, each new region as large as all the
// earlier ones together (at most 64 MiB) and at least FirstRegion bytes, so that a list that
// grows to hundreds of megabytes while a survey is indexed soon gets regions of huge pages (a
// list that always grows so can ask for them from the start); a list filled live keeps small
// pages. In a region of 2 MiB or more the next 2 MiB are faulted in by a background thread
// while the ones before are being filled.
#include "platform/FreshMemory.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define STABLE_ARRAY_HEAP_BLOCKS 1  // the address sanitizer sees overruns of heap blocks only
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STABLE_ARRAY_HEAP_BLOCKS 1
#endif
#endif

namespace stable_array_detail {
constexpr std::size_t kMaxRegion = 64u << 20;
} // namespace stable_array_detail

template <typename T, std::size_t BlockSize, std::size_t FirstRegion = 0>
class CStableArray {
public:
    CStableArray() = default;
    ~CStableArray() { Clear(); }
    CStableArray(const CStableArray&) = delete;
    CStableArray& operator=(const CStableArray&) = delete;

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    std::size_t capacity() const { return m_blocks.size() * BlockSize; }

    T& operator[](std::size_t i) { return Block(i / BlockSize)[i % BlockSize]; }
    const T& operator[](std::size_t i) const { return Block(i / BlockSize)[i % BlockSize]; }

    // Copies value to the end and returns the copy; null when memory runs out or the index
    // would no longer fit an int.
    T* Append(const T& value) noexcept
    {
        if (m_count >= static_cast<std::size_t>(INT_MAX))
            return nullptr;
        if (m_count == capacity() && !Grow())
            return nullptr;
        T* slot = &(*this)[m_count];
        try {
            new (slot) T(value);
        } catch (...) {
            return nullptr;
        }
        ++m_count;
        return slot;
    }

    // Grows by one block; false when memory runs out.
    bool Grow() noexcept
    {
        try {
            if (m_blocks.size() == m_blocks.capacity())
                m_blocks.reserve(m_blocks.empty() ? 8 : 2 * m_blocks.size());
            T* block = NewBlock();
            if (!block)
                return false;
            m_blocks.push_back(block);
            return true;
        } catch (...) {
            return false;
        }
    }

    // Storage for the first block, taken and faulted in now rather than by the first Append,
    // for storage filled as `fill` says; blocks kept empty from a fill of the other kind are let
    // go first. The kind holds for every later block also when this finds no memory. False
    // when memory runs out.
    bool ReserveFirstBlock(platform::Fill fill) noexcept
    {
        if (fill != m_fill && m_count == 0) {
            Clear();
            m_fill = fill;
        }
        if (capacity() > 0)
            return true;
        if (!Grow())
            return false;
#ifndef STABLE_ARRAY_HEAP_BLOCKS
        platform::PrefaultNow(m_blocks.back(), kBlockBytes);
#endif
        return true;
    }

    // Destroys every element and frees every block.
    void Clear() noexcept
    {
        DestroyElements();
#ifdef STABLE_ARRAY_HEAP_BLOCKS
        for (T* block : m_blocks)
            ::operator delete(static_cast<void*>(block), std::align_val_t(alignof(T)));
#else
        for (const auto& region : m_regions)
            platform::UnmapRegion(region);
        m_regions.clear();
        m_regions.shrink_to_fit();
        m_regionUsed = 0;
        m_mapped = 0;
        m_prefaulted = 0;
#endif
        m_blocks.clear();
        m_blocks.shrink_to_fit();
    }

    // Destroys every element and keeps the blocks, with their pages, for reuse: the next
    // survey fills memory that is already there. (Offering the pages back to the system with
    // MADV_FREE made refilling them measurably slower.)
    void ClearKeepCapacity() noexcept { DestroyElements(); }

private:
    static constexpr std::size_t kBlockBytes = sizeof(T) * BlockSize;

    T* Block(std::size_t b) const { return m_blocks[b]; }

    void DestroyElements() noexcept
    {
        for (std::size_t i = m_count; i > 0; --i)
            (*this)[i - 1].~T();
        m_count = 0;
    }

    // Storage for one more block, from the last region while it has room.
    T* NewBlock()
    {
#ifdef STABLE_ARRAY_HEAP_BLOCKS
        return static_cast<T*>(::operator new(kBlockBytes, std::align_val_t(alignof(T)), std::nothrow));
#else
        using namespace stable_array_detail;
        std::size_t at = platform::RoundUpTo(m_regionUsed, alignof(T));
        if (m_regions.empty() || at + kBlockBytes > m_regions.back().size) {
            m_regions.reserve(m_regions.size() + 1);
            std::size_t want = m_mapped < kMaxRegion ? m_mapped : kMaxRegion;
            want = want > kBlockBytes ? want : kBlockBytes;
            const platform::MappedRegion region =
                platform::MapFreshRegion(want > FirstRegion ? want : FirstRegion, m_fill);
            if (!region.base)
                return nullptr;
            m_regions.push_back(region);
            m_mapped += region.size;
            m_prefaulted = 0;
            at = 0;
        }
        m_regionUsed = at + kBlockBytes;
        const platform::MappedRegion& region = m_regions.back();
        constexpr std::size_t kHuge = platform::kHugeMemoryPage;
        if (region.size >= kHuge) {
            const std::size_t ahead = platform::RoundUpTo(m_regionUsed, kHuge) + kHuge;
            const std::size_t end = ahead < region.size ? ahead : region.size;
            if (end > m_prefaulted) {
                platform::PrefaultSoon(region.base + m_prefaulted, end - m_prefaulted);
                m_prefaulted = end;
            }
        }
        return reinterpret_cast<T*>(region.base + at);
#endif
    }

    std::vector<T*> m_blocks;
    std::size_t m_count = 0;
    platform::Fill m_fill = platform::Fill::Bulk;
#ifndef STABLE_ARRAY_HEAP_BLOCKS
    std::vector<platform::MappedRegion> m_regions;
    std::size_t m_regionUsed = 0;   // bytes of the last region given to blocks
    std::size_t m_mapped = 0;       // bytes of all regions
    std::size_t m_prefaulted = 0;   // bytes of the last region asked to be faulted in
#endif
};
