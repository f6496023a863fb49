#pragma once
// Assembles the towfish attitude sensor's "$C<heading>P<pitch>R<roll>Mx..My..Mz..Ax..Ay..Az..*hh"
// lines character by character and decodes the nine values. Its owner uses it on one thread.
class CCompassParser {
public:
    static constexpr int kMaxLength = 256;

    CCompassParser();
    ~CCompassParser();
    CCompassParser(const CCompassParser&) = delete;
    CCompassParser& operator=(const CCompassParser&) = delete;

    void PutChar(char c);
    void Reset();
    // True for a complete line ('*', two checksum digits, LF) whose checksum matches and
    // which begins "$C"; values the line does not carry keep what they held.
    bool Parse();
    void GetValues(double* roll, double* pitch, double* heading, double* magX, double* magY, double* magZ,
                   double* accX, double* accY, double* accZ) const;

    static unsigned char HexDigit(char c);
    static bool IsLetter(char c);

    bool IsComplete() const { return m_bComplete; }
    // The characters taken since the last reset, NUL-terminated.
    const char* GetLine() const { return m_Line; }
    int GetLength() const { return m_nLength; }

private:
    char* m_Line;
    int m_nLength = 0;
    bool m_bStarted = false;
    bool m_bStarSeen = false;
    unsigned char m_nDigits = 0;
    unsigned char m_nReceived = 0;
    unsigned char m_nComputed = 0;
    bool m_bComplete = false;
    double m_Roll, m_Pitch, m_Heading;
    double m_MagX, m_MagY, m_MagZ;
    double m_AccX, m_AccY, m_AccZ;
};
