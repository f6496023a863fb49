#include "io/SentenceRingBuffer.h"

#include <cstring>
#include <new>

bool CSentenceRingBuffer::Allocate(int count, int textSize)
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
    m_nWrite = -1;
    m_nRead = -1;
    return true;
}

void CSentenceRingBuffer::Free()
{
    m_Slots.clear();
    m_Texts.clear();
    m_nWrite = -1;
    m_nRead = -1;
    m_nCapacity = 0;
    m_nTextSize = 0;
    m_bAllocated = false;
}

bool CSentenceRingBuffer::Push(const char* text, DWORD time, BYTE received, BYTE computed, int flagA, int flagB,
                               int source)
{
    if (!text || !m_bAllocated)
        return false;
    SentenceSlot& s = m_Slots[static_cast<size_t>((m_nWrite + 1) % m_nCapacity)];
    size_t n = std::strlen(text);
    if (n > static_cast<size_t>(m_nTextSize - 1))
        n = static_cast<size_t>(m_nTextSize - 1);
    std::memcpy(s.text, text, n);
    s.text[n] = '\0';
    s.time = time;
    s.received = received;
    s.computed = computed;
    s.flagA = flagA;
    s.flagB = flagB;
    s.source = source;
    ++m_nWrite;
    return true;
}

bool CSentenceRingBuffer::PushSlot(const SentenceSlot* slot)
{
    if (!slot)
        return false;
    return Push(slot->text, slot->time, slot->received, slot->computed, slot->flagA, slot->flagB, slot->source);
}

SentenceSlot* CSentenceRingBuffer::GetSlot(int seq)
{
    if (!m_bAllocated || seq < 0 || seq > m_nWrite)
        return nullptr;
    return &m_Slots[static_cast<size_t>(seq % m_nCapacity)];
}

SentenceSlot* CSentenceRingBuffer::GetNext()
{
    if (m_nRead >= m_nWrite)
        return nullptr;
    ++m_nRead;
    return GetSlot(m_nRead);
}

const char* CSentenceRingBuffer::GetText(int seq)
{
    SentenceSlot* s = GetSlot(seq);
    return s ? s->text : nullptr;
}

DWORD CSentenceRingBuffer::GetTime(int seq)
{
    SentenceSlot* s = GetSlot(seq);
    return s ? s->time : 0;
}

bool CSentenceRingBuffer::IsChecksumOK(int seq)
{
    SentenceSlot* s = GetSlot(seq);
    return s && s->IsValid();
}
