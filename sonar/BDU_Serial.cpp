/*
 * Turns a command text into a complete sentence and writes it to the port, folding null text and
 * every failed write into -1.
 */
#include "sonar/BDU_Serial.h"

#include "io/SentenceAssembler.h"

#include <string>

CBDU_Serial::CBDU_Serial()
{
    SetTracePrefix("CBDU_Serial::");
}

CBDU_Serial::~CBDU_Serial()
{
    Close();
}

int CBDU_Serial::SendSentence(const char* text)
{
    if (!text)
        return -1;
    const std::string out = io::FormatSentence(text);
    const int written = Write(out.data(), static_cast<int>(out.size()));
    return written >= 0 ? written : -1;
}
