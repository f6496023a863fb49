/*
 * Cuts received bytes into lines, each stamped with the time of the read that brought its first
 * character. OnReceive builds a line across reads without the lock and takes it only to push the
 * finished line into the ring. Open closes the port and drops a half-built line first, so it
 * cannot run into the new session's text.
 */
#include "io/MAG_Serial.h"

#include "data/ReferenceTime.h"

CMAG_Serial::CMAG_Serial()
{
    SetTracePrefix("CMAG_Serial::");
    m_Ring.Allocate(kSlots, kTextSize);
}

CMAG_Serial::~CMAG_Serial()
{
    Close();
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    m_Ring.Free();
}

void CMAG_Serial::ClearLine()
{
    m_nLineLength = 0;
    m_Line[0] = '\0';
}

BOOL CMAG_Serial::Open(const char* name, int baud)
{
    CSerial::Close();
    ClearLine();
    {
        std::lock_guard<std::recursive_mutex> guard(m_Lock);
        m_Ring.Allocate(kSlots, kTextSize);
    }
    return CSerial::Open(name, baud, 8, NOPARITY, ONESTOPBIT, EV_RXCHAR | EV_ERR, false, false, false, false);
}

BOOL CMAG_Serial::Close()
{
    return CSerial::Close();
}

int CMAG_Serial::OnReceive()
{
    const DWORD now = GetStreamTime();
    int n = Read(m_ReadBuffer, kTextSize);
    if (n <= 0)
        return 0;
    for (int i = 0; i < n; ++i) {
        const char c = m_ReadBuffer[i];
        if (c != '\r' && c != '\n') {
            if (m_nLineLength == 0)
                m_dwLineTime = now;
            // A longer line keeps its first 1919 characters; the rest is not stored.
            if (m_nLineLength < kTextSize - 1)
                m_Line[m_nLineLength++] = c;
            continue;
        }
        // The LF of a CR LF pair, like a blank line, finds nothing collected and pushes nothing.
        if (m_nLineLength == 0)
            continue;
        // The CR ends the stored text where it fits.
        if (m_nLineLength < kTextSize - 1)
            m_Line[m_nLineLength++] = '\r';
        // At 1919 characters no CR is added, and the last index, 1919, takes the NUL.
        m_Line[m_nLineLength] = '\0';
        {
            std::lock_guard<std::recursive_mutex> guard(m_Lock);
            m_Ring.Push(m_Line, m_dwLineTime);
        }
        ClearLine();
    }
    return n;
}
