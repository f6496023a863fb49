#pragma once
// A bounded byte buffer, allocated once, in which a framed link assembles and encodes frames.
#include "platform/Types.h"

#include <cstddef>

class CByteBuffer {
public:
    static constexpr std::size_t kMaxSize = 1024000;

    CByteBuffer() = default;
    ~CByteBuffer();
    CByteBuffer(const CByteBuffer&) = delete;
    CByteBuffer& operator=(const CByteBuffer&) = delete;

    // Room for n bytes and one more, zeroed, length 0; false above kMaxSize.
    bool Allocate(std::size_t n);
    // Appends while there is room; a byte that does not fit is dropped.
    void Push(BYTE byte);
    void PopBack();
    void Clear();
    void Free();

    BYTE* GetData() { return m_data; }
    const BYTE* GetData() const { return m_data; }
    std::size_t GetLength() const { return m_length; }
    std::size_t GetCapacity() const { return m_capacity; }

private:
    BYTE* m_data = nullptr;
    std::size_t m_length = 0;
    std::size_t m_capacity = 0;
};
