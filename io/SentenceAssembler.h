#pragma once
// Cuts "$...*hh" sentences out of a byte stream for the serial and TCP transports.
#include "platform/Types.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CSentenceAssembler {
public:
    // textSize: bytes of the text buffer, the terminating NUL included.
    explicit CSentenceAssembler(int textSize);

    // Called for every complete sentence: text ('$' to '*'), received and computed checksum.
    using Sink = std::function<void(const char* text, BYTE received, BYTE computed)>;

    void Reset();
    void Put(char c, const Sink& sink) { Put(c, sink, nullptr); }
    // A '$' or '!' starts a new sentence: one still being assembled never got its '*' and
    // checksum. It is dropped and counted, and handed to `unterminated` when one is given
    // (its text without trailing CR LF, received checksum 0).
    void Put(char c, const Sink& sink, const Sink* unterminated);

    // Sentences that the text cannot hold whole (longer than the buffer, or holding a NUL):
    // dropped whole, never cut.
    std::uint64_t GetOverlongCount() const { return m_nOverlong.load(); }
    std::uint64_t GetUnterminatedCount() const { return m_nUnterminated.load(); }

    static int DigitValue(char c);

private:
    std::unique_ptr<char[]> m_Text;
    int m_nTextSize;
    bool m_bInSentence = false;
    bool m_bAfterStar = false;
    bool m_bOverlong = false;
    int m_nChecksumChars = 0;
    BYTE m_nComputed = 0;
    int m_nLength = 0;
    char m_Checksum[3] = {};
    std::atomic<std::uint64_t> m_nOverlong{0};
    std::atomic<std::uint64_t> m_nUnterminated{0};

    void Begin();
    void EndUnterminated(const Sink* unterminated);
};

namespace io {
// XOR of the characters after the first '$' (from the start when there is none) up to the
// next '*' or the end.
BYTE SentenceChecksum(const char* sentence);
// The sentence followed by its checksum as two upper-case hex digits and CR LF.
std::string FormatSentence(const char* sentence);
}
