#pragma once
// Splits one "$ttTYPE,f1,f2,...*hh" sentence into its fields and hands them out by index or
// through a cursor, as text, number or degrees converted from dddmm.mmmm. The checksum is
// not looked at: the transports and the NMEA manager check it before a sentence gets here.
// One thread at a time; no lock.
#include <cstddef>
#include <vector>

class CNMEAParser {
public:
    static constexpr int kMaxFields = 128;
    static constexpr int kMaxFieldLength = 1024;

    CNMEAParser();
    virtual ~CNMEAParser();
    CNMEAParser(const CNMEAParser&) = delete;
    CNMEAParser& operator=(const CNMEAParser&) = delete;

    // Field 0 is the type (without '$' and the talker), then the data fields. False (and an
    // empty parser) for a null text, one not starting with '$' or a type under 2 characters.
    // A text without '*' ends its last field at its end.
    bool Parse(const char* text);
    // The same for a text whose length (up to its NUL) the caller already knows.
    bool Parse(const char* text, std::size_t length);
    int Clear();
    int GetFieldCount() const { return m_nCount; }

    // Characters before the first ',' or '*'; 0 when the text ends first; 1024 at most.
    static int FieldLength(const char* text);

    const char* GetSentenceType();
    const char* GetField(int i);
    double GetFieldDouble(int i);
    int GetFieldInt(int i);

    const char* GetNextField();
    double GetNextDouble();
    int GetNextInt();
    double GetNextLatLon();
    double GetNextLatitude() { return GetNextLatLon(); }
    double GetNextLongitude() { return GetNextLatLon(); }
    const char* PeekNextField() const;
    int PeekNextLength() const;

    static bool CompareText(const char* a, const char* b);
    bool IsField(const char* text, int i);

    // The value of a field as atof reads it (C locale); 0 for null.
    static double ToDouble(const char* text);
    static int ToInt(const char* text);
    // dddmm.mmmm to degrees, truncating the degrees toward zero.
    static double DegreesFromDM(double v);

private:
    bool Exists(int i) const { return i >= 0 && i < m_nCount; }

    const char* m_Fields[kMaxFields] = {};
    int m_nCount = 0;
    int m_nCursor = 0;
    std::vector<char> m_Store;  // every field, each NUL-terminated
};
