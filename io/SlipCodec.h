#pragma once
// The byte-stuffed framing of SDS packets on a serial line: '*' opens and closes a frame,
// a data byte '*' travels as "-%" and a data byte '-' as "-+".
#include "data/ByteBuffer.h"
#include "platform/Types.h"

#include <cstddef>

class CSlipCodec {
public:
    static constexpr BYTE kFrameMark = 0x2A;  // '*'
    static constexpr BYTE kEscape = 0x2D;     // '-'

    CSlipCodec();
    bool Allocate(std::size_t frameSize);

    // Feeds one byte of the line.
    void Decode(BYTE b);
    void Reset();

    bool IsFrameComplete() const { return m_bFrameComplete; }
    const BYTE* GetFrame() const { return m_Frame.GetData(); }
    BYTE* GetFrame() { return m_Frame.GetData(); }
    int GetFrameLength() const { return static_cast<int>(m_Frame.GetLength()); }
    int GetInputCount() const { return m_nInputCount; }

    // Frames n bytes for the line into out ('*', stuffed bytes, '*'); false when out has
    // no room for the result (at most 2n + 2 bytes), which then holds nothing.
    static bool Encode(const BYTE* data, std::size_t n, CByteBuffer* out);

private:
    CByteBuffer m_Frame;
    bool m_bFrameComplete = false;
    bool m_bEscapePending = false;
    int m_nInputCount = 0;
};
