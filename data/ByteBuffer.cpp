/*
 * Keeps one heap block and a fill count; while no block is held the capacity is 0, so Push drops
 * its byte.
 */
#include "data/ByteBuffer.h"

#include <cstring>
#include <new>

CByteBuffer::~CByteBuffer()
{
    Free();
}

bool CByteBuffer::Allocate(std::size_t n)
{
    if (n > kMaxSize)
        return false;
    BYTE* data = new (std::nothrow) BYTE[n + 1]();
    if (!data)
        return false;
    // The old block goes only once the new one exists, so a failed Allocate leaves the contents
    // intact.
    Free();
    m_data = data;
    m_capacity = n + 1;
    m_length = 0;
    return true;
}

void CByteBuffer::Push(BYTE byte)
{
    if (m_length < m_capacity)
        m_data[m_length++] = byte;
}

void CByteBuffer::PopBack()
{
    if (m_length > 0)
        --m_length;
}

void CByteBuffer::Clear()
{
    if (m_data)
        std::memset(m_data, 0, m_capacity);
    m_length = 0;
}

void CByteBuffer::Free()
{
    delete[] m_data;
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
}
