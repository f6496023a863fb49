#include "io/SlipCodec.h"

#include <cstring>

namespace {
constexpr BYTE kEscapedMark = 0x25;    // '%'
constexpr BYTE kEscapedEscape = 0x2B;  // '+'
}

CSlipCodec::CSlipCodec() = default;

bool CSlipCodec::Allocate(std::size_t frameSize)
{
    if (!m_Frame.Allocate(frameSize))
        return false;
    m_bFrameComplete = false;
    m_bEscapePending = false;
    m_nInputCount = 0;
    return true;
}

void CSlipCodec::Decode(BYTE b)
{
    ++m_nInputCount;
    if (m_bFrameComplete)
        return;
    if (b == kFrameMark) {
        if (m_Frame.GetLength() > 0)
            m_bFrameComplete = true;
        return;
    }
    if (b == kEscape) {
        m_bEscapePending = true;
        return;
    }
    // Room is the size asked of Allocate (the buffer's extra byte stays spare); further
    // bytes, escaped ones too, are dropped.
    const bool room = m_Frame.GetLength() + 1 < m_Frame.GetCapacity();
    if (m_bEscapePending) {
        m_bEscapePending = false;
        if (room && b == kEscapedMark)
            m_Frame.Push(kFrameMark);
        else if (room && b == kEscapedEscape)
            m_Frame.Push(kEscape);
        return;
    }
    if (room)
        m_Frame.Push(b);
}

void CSlipCodec::Reset()
{
    // Zero only what the last frame used: the rest is zero already, and clearing the
    // whole buffer for every small frame would cost more than decoding it.
    std::size_t n = m_Frame.GetLength();
    if (n > 0 && m_Frame.GetData())
        std::memset(m_Frame.GetData(), 0, n);
    while (m_Frame.GetLength() > 0)
        m_Frame.PopBack();
    m_bFrameComplete = false;
    m_bEscapePending = false;
    m_nInputCount = 0;
}

bool CSlipCodec::Encode(const BYTE* data, std::size_t n, CByteBuffer* out)
{
    if (!out)
        return false;
    out->Clear();
    std::size_t need = 2;
    for (std::size_t i = 0; i < n; ++i)
        need += (data[i] == kFrameMark || data[i] == kEscape) ? 2 : 1;
    if (need > out->GetCapacity())
        return false;
    out->Push(kFrameMark);
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] == kFrameMark) {
            out->Push(kEscape);
            out->Push(kEscapedMark);
        } else if (data[i] == kEscape) {
            out->Push(kEscape);
            out->Push(kEscapedEscape);
        } else {
            out->Push(data[i]);
        }
    }
    out->Push(kFrameMark);
    return true;
}
