#pragma once
// The stored list of NMEA ports, "COM1@4800;COM3@9600": entries of a port name, an at sign
// and a baud rate, separated by semicolons.
#include <string>
#include <vector>

// Parses the first entry (up to the first ';') of the first length characters of list into
// name (at most 259 characters) and baud. Returns the index of the first ';' of the text,
// length when there is none, or 0 when the entry is not usable (no '@' in it, or no digit
// after its '@').
int ParseNmeaPortEntry(const char* list, int length, std::string* name, int* baud);

struct NmeaPortEntry {
    std::string name;   // "COMn" names upper case, device paths as written
    int baud = 0;
};

// Every usable entry up to the first malformed one; none for "NULL" (any case) or a text of
// four characters or fewer.
std::vector<NmeaPortEntry> ParseNmeaPortList(const std::string& list);
