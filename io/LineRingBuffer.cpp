#include "io/LineRingBuffer.h"

#include <cstring>
#include <new>

bool CLineRingBuffer::Allocate(int count, int textSize)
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

void CLineRingBuffer::Free()
{
    m_Slots.clear();
    m_Texts.clear();
    m_nWrite = -1;
    m_nRead = -1;
    m_nCapacity = 0;
    m_nTextSize = 0;
    m_bAllocated = false;
}

bool CLineRingBuffer::Push(const char* text, DWORD time)
{
    if (!text || !m_bAllocated)
        return false;
    LineSlot& s = m_Slots[static_cast<size_t>((m_nWrite + 1) % m_nCapacity)];
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(m_nTextSize - 1))
        n = static_cast<size_t>(m_nTextSize - 1);
    std::memcpy(s.text, text, n);
    s.text[n] = '\0';
    s.time = time;
    ++m_nWrite;
    return true;
}

LineSlot* CLineRingBuffer::GetSlot(int seq)
{
    if (!m_bAllocated || seq < 0 || seq > m_nWrite)
        return nullptr;
    return &m_Slots[static_cast<size_t>(seq % m_nCapacity)];
}

LineSlot* CLineRingBuffer::GetNext()
{
    if (m_nRead >= m_nWrite)
        return nullptr;
    ++m_nRead;
    return GetSlot(m_nRead);
}

const char* CLineRingBuffer::GetText(int seq)
{
    LineSlot* s = GetSlot(seq);
    return s ? s->text : nullptr;
}

DWORD CLineRingBuffer::GetTime(int seq)
{
    LineSlot* s = GetSlot(seq);
    return s ? s->time : 0;
}
