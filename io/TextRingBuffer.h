#pragma once
// A fixed ring of slots, each owning a text buffer allocated once, addressed by a sequence
// number that counts every push. A slot type has at least `DWORD time` and `char* text`.
#include "platform/Types.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

template <class Slot>
class TTextRingBuffer {
public:
    TTextRingBuffer() = default;
    ~TTextRingBuffer() { Free(); }
    TTextRingBuffer(const TTextRingBuffer&) = delete;
    TTextRingBuffer& operator=(const TTextRingBuffer&) = delete;

    bool Allocate(int count, int textSize)
    {
        if (count <= 0 || textSize <= 0)
            return false;
        Free();
        try {
            m_Slots.resize(static_cast<size_t>(count));
            m_Texts.reserve(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i) {
                m_Texts.emplace_back(new char[static_cast<size_t>(textSize)]());
                m_Slots[static_cast<size_t>(i)].text = m_Texts.back().get();
            }
        } catch (const std::bad_alloc&) {
            Free();
            return false;
        }
        m_nCapacity = count;
        m_nTextSize = textSize;
        m_bAllocated = true;
        return true;
    }

    void Free()
    {
        m_Slots.clear();
        m_Texts.clear();
        m_nWrite = -1;
        m_nRead = -1;
        m_nLost = 0;
        m_nCapacity = 0;
        m_nTextSize = 0;
        m_bAllocated = false;
    }

    int GetWriteIndex() const { return m_nWrite; }

    // The oldest sequence number still held (0 while empty). Older entries were overwritten.
    int GetOldestIndex() const { return m_nWrite >= m_nCapacity ? m_nWrite - m_nCapacity + 1 : 0; }

    // Null for a number not pushed yet or already overwritten: an old number never yields a
    // newer entry, which its reader would take twice.
    Slot* GetSlot(int seq)
    {
        if (!m_bAllocated || seq < GetOldestIndex() || seq < 0 || seq > m_nWrite)
            return nullptr;
        return &m_Slots[static_cast<size_t>(seq % m_nCapacity)];
    }

    // For a reader that keeps its own next number: the number to read next, moved past the
    // entries overwritten before it got to them, which are added to the lost count.
    int SkipLost(int nextSeq)
    {
        const int oldest = GetOldestIndex();
        if (nextSeq >= oldest)
            return nextSeq;
        m_nLost += static_cast<std::uint64_t>(oldest - nextSeq);
        return oldest;
    }

    // The ring's own reader; after falling behind it goes on from the oldest entry held.
    Slot* GetNext()
    {
        if (m_nRead >= m_nWrite)
            return nullptr;
        m_nRead = SkipLost(m_nRead + 1);
        return GetSlot(m_nRead);
    }

    // Entries overwritten before a reader took them.
    std::uint64_t GetLostCount() const { return m_nLost; }

    const char* GetText(int seq)
    {
        Slot* s = GetSlot(seq);
        return s ? s->text : nullptr;
    }

    // 0 out of bounds.
    DWORD GetTime(int seq)
    {
        Slot* s = GetSlot(seq);
        return s ? s->time : 0;
    }

protected:
    // Copies the text (cut to fit) and time into the next slot, lets `fill` set the rest,
    // and only then counts the slot as written.
    template <class Fill>
    bool PushText(const char* text, DWORD time, Fill fill)
    {
        if (!text || !m_bAllocated)
            return false;
        Slot& s = m_Slots[static_cast<size_t>((m_nWrite + 1) % m_nCapacity)];
        size_t n = std::strlen(text);
        if (n > static_cast<size_t>(m_nTextSize - 1))
            n = static_cast<size_t>(m_nTextSize - 1);
        std::memcpy(s.text, text, n);
        s.text[n] = '\0';
        s.time = time;
        fill(s);
        ++m_nWrite;
        return true;
    }

    std::vector<Slot> m_Slots;
    std::vector<std::unique_ptr<char[]>> m_Texts;
    int m_nWrite = -1;
    int m_nRead = -1;
    std::uint64_t m_nLost = 0;
    int m_nCapacity = 0;
    int m_nTextSize = 0;
    bool m_bAllocated = false;
};
