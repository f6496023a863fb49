// Fuzz entry for the NMEA sentence assembler and the sentence ring behind it: the input is
// a byte stream as a serial port (1920-byte text) or a TCP link (5000-byte text) delivers
// it; every sentence handed on must be well formed and carry its true checksum.
#include "FuzzCommon.h"
#include "io/SentenceAssembler.h"
#include "io/SentenceRingBuffer.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (int textSize : {1920, 5000, 8}) {
        CSentenceAssembler assembler(textSize);
        CSentenceRingBuffer ring;
        fuzz::Check(ring.Allocate(16, textSize), "ring allocation");
        int pushed = 0;
        const auto sink = [&](const char* text, BYTE received, BYTE computed) {
            const std::size_t n = std::strlen(text);
            fuzz::Check(n >= 2 && n <= static_cast<std::size_t>(textSize - 1), "sentence length");
            fuzz::Check(text[0] == '$' && text[n - 1] == '*', "sentence ends");
            fuzz::Check(std::strchr(text + 1, '*') == text + n - 1, "one star, at the end");
            fuzz::Check(io::SentenceChecksum(text) == computed, "computed checksum");
            (void)received;
            ring.Push(text, 0, received, computed, 1, 1, SENTENCE_SOURCE_SERIAL);
            ++pushed;
        };
        // A sentence cut short by the start of the next one.
        const CSentenceAssembler::Sink cut = [&](const char* text, BYTE received, BYTE) {
            fuzz::Check(text[0] == '$', "unterminated start");
            fuzz::Check(!std::strchr(text + 1, '$') && !std::strchr(text, '!'), "no sentence start inside");
            fuzz::Check(received == 0, "unterminated checksum");
        };
        for (std::size_t i = 0; i < size; ++i)
            assembler.Put(static_cast<char>(data[i]), sink, &cut);
        fuzz::Check(ring.GetWriteIndex() == pushed - 1, "every sentence pushed");
        int read = 0;
        while (SentenceSlot* s = ring.GetNext()) {
            fuzz::Check(s->text[0] == '$', "ring text");
            ++read;
        }
        fuzz::Check(static_cast<std::uint64_t>(read) + ring.GetLostCount() == static_cast<std::uint64_t>(pushed),
                    "each sentence read once or counted lost");
    }
    return 0;
}

std::vector<std::vector<std::uint8_t>> FuzzSeeds()
{
    return {
        fuzz::Seed("$GPGGA,120000.00,5730.0000,N,00315.0000,W,1,08,0.9,10.0,M,50.0,M,,*4F\r\n"),
        fuzz::Seed("noise$GPZDA,120000.00,01,01,2024,00,00*6A\r\n$GPHDT,123.4,T*3C\r\n$BAD*\r\n*"),
        fuzz::Seed("$A*$B*0A\r\n$C*zz\n$" + std::string(3000, 'x') + "*00\r\n"),
    };
}
