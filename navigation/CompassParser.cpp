/*
 * Collects one checksummed sensor line character by character and decodes its letter-keyed
 * numbers. PutChar steps through the parts of the line and keeps a running XOR, Parse checks the
 * finished line and fills the values, and GetValues hands them out. A finished line is not cleared
 * by itself: the owner calls Reset before the next one, and because Reset also wipes the decoded
 * values, GetValues has to come before it.
 */
#include "navigation/CompassParser.h"

#include "data/SDSDefs.h"
#include "platform/Format.h"

#include <cstring>

CCompassParser::CCompassParser() : m_Line(new char[kMaxLength + 1])
{
    Reset();
}

CCompassParser::~CCompassParser()
{
    delete[] m_Line;
}

void CCompassParser::Reset()
{
    std::memset(m_Line, 0, kMaxLength + 1);
    m_nLength = 0;
    m_bStarted = m_bStarSeen = m_bComplete = false;
    m_nDigits = m_nReceived = m_nComputed = 0;
    m_Roll = m_Pitch = m_Heading = NO_VALUE_D;
    m_MagX = m_MagY = m_MagZ = NO_VALUE_D;
    m_AccX = m_AccY = m_AccZ = NO_VALUE_D;
}

// '0' reaches the last return and gives the same 0 as a character that is no hex digit, so a bad
// checksum digit counts as zero and is not reported.
unsigned char CCompassParser::HexDigit(char c)
{
    if (c >= '1' && c <= '9')
        return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned char>(c - 'a' + 10);
    return 0;
}

bool CCompassParser::IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void CCompassParser::PutChar(char c)
{
    // A line that fills the buffer before its line feed cannot complete until Reset; the one extra
    // byte allocated holds the NUL.
    if (m_nLength >= kMaxLength)
        return;
    if (!m_bStarted) {
        if (c != '$')
            return;
        m_bStarted = true;
    } else if (!m_bStarSeen) {
        // The XOR covers what lies between '$' and '*', both left out.
        if (c == '*')
            m_bStarSeen = true;
        else
            m_nComputed = static_cast<unsigned char>(m_nComputed ^ static_cast<unsigned char>(c));
    } else if (m_nDigits < 2) {
        // High digit first: '4' then 'F' gives 4 * 16 = 64, then 64 + 15 = 79.
        m_nReceived = static_cast<unsigned char>(m_nDigits == 0 ? HexDigit(c) * 16 : m_nReceived + HexDigit(c));
        ++m_nDigits;
    } else if (c == '\n') {
        m_bComplete = true;
    } else if (c != '\r') {
        return;
    }
    m_Line[m_nLength++] = c;
    m_Line[m_nLength] = '\0';
}

bool CCompassParser::Parse()
{
    if (!m_bComplete || m_nComputed != m_nReceived || m_nLength < 2 || m_Line[0] != '$' || m_Line[1] != 'C')
        return false;
    const char* end = std::strchr(m_Line, '*');
    if (!end)
        end = m_Line + m_nLength;
    auto value = [](const char* p) { return platform::ParseDouble(p); };
    // The scan stops only at letters, so the digits of a number already read are passed over:
    // "C123.4P1.5" sets the heading at 'C', then the pitch at 'P'.
    for (const char* p = m_Line + 1; p < end; ++p) {
        if (!IsLetter(*p))
            continue;
        const char key = *p;
        const char next = p + 1 < end ? p[1] : '\0';
        double* vector = nullptr;
        if (key == 'M')
            vector = next == 'x' ? &m_MagX : next == 'y' ? &m_MagY : next == 'z' ? &m_MagZ : nullptr;
        else if (key == 'A')
            vector = next == 'x' ? &m_AccX : next == 'y' ? &m_AccY : next == 'z' ? &m_AccZ : nullptr;
        if (vector) {
            *vector = value(p + 2);
            ++p;
        } else if (key == 'C') {
            m_Heading = value(p + 1);
        } else if (key == 'P') {
            m_Pitch = value(p + 1);
        } else if (key == 'R') {
            m_Roll = value(p + 1);
        } else {
            // An unknown key takes the character after it along.
            ++p;
        }
    }
    return true;
}

void CCompassParser::GetValues(double* roll, double* pitch, double* heading, double* magX, double* magY,
                               double* magZ, double* accX, double* accY, double* accZ) const
{
    // The two arrays pair up by position, so their orders must match; a null target is skipped.
    const double* from[9] = {&m_Roll, &m_Pitch, &m_Heading, &m_MagX, &m_MagY, &m_MagZ, &m_AccX, &m_AccY, &m_AccZ};
    double* to[9] = {roll, pitch, heading, magX, magY, magZ, accX, accY, accZ};
    for (int i = 0; i < 9; ++i)
        if (to[i])
            *to[i] = *from[i];
}
