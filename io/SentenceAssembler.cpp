/*
 * Takes a byte stream one character at a time through Put and hands each whole sentence that fits
 * the buffer to a sink, with the checksum it carried and the one computed on the way. Two flags
 * drive it: m_bInSentence is set from '$' on, m_bAfterStar from '*' until two checksum characters
 * are in, and Reset then clears both. The io functions work the other way and put a checksum
 * behind a given sentence.
 */
#include "io/SentenceAssembler.h"

#include "platform/Format.h"

#include <cstring>

// textSize must be at least 2, because Begin writes '$' and a NUL without a check.
CSentenceAssembler::CSentenceAssembler(int textSize)
    : m_Text(new char[static_cast<size_t>(textSize)]()), m_nTextSize(textSize)
{
}

void CSentenceAssembler::Reset()
{
    m_bInSentence = false;
    m_bAfterStar = false;
    m_bOverlong = false;
    m_nChecksumChars = 0;
    m_nComputed = 0;
    m_nLength = 0;
    m_Text[0] = '\0';
    std::memset(m_Checksum, 0, sizeof m_Checksum);
}

int CSentenceAssembler::DigitValue(char c)
{
    if (c >= '1' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    // '0' ends here, and so does a character that is no hex digit.
    return 0;
}

void CSentenceAssembler::Begin()
{
    Reset();
    m_bInSentence = true;
    m_Text[0] = '$';
    m_Text[1] = '\0';
    m_nLength = 1;
}

void CSentenceAssembler::EndUnterminated(const Sink* unterminated)
{
    ++m_nUnterminated;
    while (m_nLength > 0 && (m_Text[m_nLength - 1] == '\r' || m_Text[m_nLength - 1] == '\n'))
        m_Text[--m_nLength] = '\0';
    if (unterminated && *unterminated)
        (*unterminated)(m_Text.get(), 0, m_nComputed);
    Reset();
}

void CSentenceAssembler::Put(char c, const Sink& sink, const Sink* unterminated)
{
    if (!m_bInSentence) {
        if (c == '$')
            Begin();
        return;
    }
    // Neither may appear inside a sentence: a sentence without its checksum would otherwise
    // swallow the good one after it.
    if (c == '$' || c == '!') {
        EndUnterminated(unterminated);
        // '!' ends the old sentence but starts none: what follows is skipped up to the next '$'.
        if (c == '$')
            Begin();
        return;
    }
    if (!m_bAfterStar) {
        if (c == '*')
            m_bAfterStar = true;
        else
            m_nComputed = static_cast<BYTE>(m_nComputed ^ static_cast<BYTE>(c));
        // A NUL would end the text early while the checksum still covers what follows it.
        if (c == '\0')
            m_bOverlong = true;
        else if (m_nLength < m_nTextSize - 1) {
            m_Text[m_nLength++] = c;
            m_Text[m_nLength] = '\0';
        } else {
            m_bOverlong = true;
        }
        return;
    }
    if (c == '\r' || c == '\n')
        return;
    m_Checksum[m_nChecksumChars++] = c;
    if (m_nChecksumChars < 2)
        return;
    // For "*4F" this is 16 * 4 + 15 = 79, which is 0x4F.
    const BYTE received = static_cast<BYTE>((16 * DigitValue(m_Checksum[0]) + DigitValue(m_Checksum[1])) & 0xFF);
    // A cut sentence would still pass its checksum, which covers the lost characters too.
    if (m_bOverlong)
        ++m_nOverlong;
    else if (sink)
        sink(m_Text.get(), received, m_nComputed);
    // The sink is given m_Text itself and must copy what it keeps, since Reset empties the buffer.
    Reset();
}

namespace io {

BYTE SentenceChecksum(const char* sentence)
{
    const char* p = std::strchr(sentence, '$');
    p = p ? p + 1 : sentence;
    BYTE sum = 0;
    for (; *p && *p != '*'; ++p)
        sum = static_cast<BYTE>(sum ^ static_cast<BYTE>(*p));
    return sum;
}

std::string FormatSentence(const char* sentence)
{
    // "$AB*" gives 0x41 ^ 0x42 = 0x03 and so "$AB*03" with CR LF; the '*' must already be in the
    // sentence.
    return std::string(sentence) + platform::Format("%.2X\r\n", static_cast<unsigned>(SentenceChecksum(sentence)));
}

} // namespace io
