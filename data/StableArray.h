#pragma once
// An append-only array whose elements never move: storage grows in blocks of BlockSize
// elements, so a pointer to an element stays valid until Clear, and lookup by index is
// constant time. No allocation per element.
#include <climits>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T, std::size_t BlockSize>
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
            void* raw = ::operator new(sizeof(T) * BlockSize, std::align_val_t(alignof(T)), std::nothrow);
            if (!raw)
                return false;
            m_blocks.push_back(static_cast<T*>(raw));
            return true;
        } catch (...) {
            return false;
        }
    }

    // Destroys every element and frees every block.
    void Clear() noexcept
    {
        for (std::size_t i = m_count; i > 0; --i)
            (*this)[i - 1].~T();
        m_count = 0;
        for (T* block : m_blocks)
            ::operator delete(static_cast<void*>(block), std::align_val_t(alignof(T)));
        m_blocks.clear();
        m_blocks.shrink_to_fit();
    }

    // Destroys every element and keeps the blocks for reuse.
    void ClearKeepCapacity() noexcept
    {
        for (std::size_t i = m_count; i > 0; --i)
            (*this)[i - 1].~T();
        m_count = 0;
    }

private:
    T* Block(std::size_t b) const { return m_blocks[b]; }

    std::vector<T*> m_blocks;
    std::size_t m_count = 0;
};
