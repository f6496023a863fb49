#pragma once
// The receive matched filter of a TEV channel: 512 coefficients, each a 16-bit two's
// complement pattern, with the rate code and bit width the sonar is loaded with.
#include <string>
#include <vector>

class CMatchedFilter {
public:
    static constexpr int LIST_SIZE = 512;

    CMatchedFilter() { Reset(); }

    void Reset();
    void SetPreset(unsigned index);
    void SetMonoPulse(double centreKHz, double cycles);
    void SetChirp(double centreKHz, double bandwidthKHz, double lengthUs, bool up);
    void Generate();
    void SetImpulse();

    void SetCentre(double kHz) { m_dCentre = kHz; SetPreset(m_nPreset); }
    void SetBandwidth(double kHz) { m_dBandwidth = kHz; SetPreset(m_nPreset); }
    void SetCycles(double cycles) { m_dCycles = cycles; SetPreset(m_nPreset); }
    void SetLength(double us) { m_dLength = us; SetPreset(m_nPreset); }
    void SetDirection(bool up) { m_bUp = up; SetPreset(m_nPreset); }
    void SetChirpFlag(bool chirp) { m_bChirp = chirp; SetPreset(m_nPreset); }
    void SetFilterBits(int bits) { m_nFilterBits = bits; SetPreset(m_nPreset); }
    void SetSampleRate(double mhz);
    void SetAutoGenerate(bool on) { m_bAutoGenerate = on; }

    const std::string& GetText() const { return m_sText; }
    const std::vector<int>& GetCoefficients() const { return m_Coefficients; }
    unsigned GetRateCode() const { return m_nRateCode; }
    unsigned GetBitWidth() const { return m_nBitWidth; }
    int GetFilterBits() const { return m_nFilterBits; }
    unsigned GetPreset() const { return m_nPreset; }
    bool IsChirp() const { return m_bChirp; }
    double GetCentre() const { return m_dCentre; }
    double GetBandwidth() const { return m_dBandwidth; }
    double GetCycles() const { return m_dCycles; }
    double GetSampleRate() const { return m_dSampleRate; }
    double GetLength() const { return m_dLength; }
    bool IsUp() const { return m_bUp; }

private:
    std::string m_sText;
    unsigned m_nRateCode = 0;
    unsigned m_nBitWidth = 0;
    std::vector<int> m_Coefficients;
    int m_nFilterBits = 16;
    bool m_bAutoGenerate = true;
    unsigned m_nPreset = 0;
    bool m_bChirp = false;
    double m_dCentre = 0, m_dBandwidth = 0, m_dCycles = 0;
    double m_dSampleRate = 4.0;
    double m_dLength = 0;
    bool m_bUp = true;
};
