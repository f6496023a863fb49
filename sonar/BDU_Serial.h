#pragma once
// The deck unit's serial link: the SDS stream in, "$PKVL" sentences out on the same port.
#include "io/SDS_Serial.h"

class CBDU_Serial : public CSDS_Serial {
public:
    CBDU_Serial();
    ~CBDU_Serial() override;

    // Appends the checksum of the text between the first '$' and the first '*' and CR LF,
    // and writes it all; the count written or -1.
    int SendSentence(const char* text);
};
