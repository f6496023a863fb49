#pragma once
// One transmit pulse of a TEV channel: a preset or a custom chirp or tone burst, and the
// half-period list (200 MHz ticks) it is uploaded as.
#include <string>
#include <vector>

// The presets both the pulse and its matched filter offer.
struct TevWaveformPreset {
    const char* text;
    bool chirp;
    double centreKHz;
    double bandwidthKHz;
    double lengthUs;  // chirps
    double cycles;    // tone bursts
};
// Index 0 is the custom setting; indexes above 8 read as 4.
const TevWaveformPreset& GetWaveformPreset(unsigned index);
std::string FormatCustomWaveformText(double centreKHz, double bandwidthKHz, bool chirp);

class CTransmitWaveform {
public:
    static constexpr int LIST_SIZE = 512;

    CTransmitWaveform() { Reset(); }

    void Reset();
    void SetPreset(unsigned index);
    void SetMonoPulse(double centreKHz, double cycles);
    void SetChirp(double centreKHz, double bandwidthKHz, double lengthUs, bool up);
    void Generate();

    void SetCentre(double kHz) { m_dCentre = kHz; SetPreset(m_nPreset); }
    void SetBandwidth(double kHz) { m_dBandwidth = kHz; SetPreset(m_nPreset); }
    void SetCycles(double cycles) { m_dCycles = cycles; SetPreset(m_nPreset); }
    void SetLength(double us) { m_dLength = us; SetPreset(m_nPreset); }
    void SetDirection(bool up) { m_bUp = up; SetPreset(m_nPreset); }
    void SetChirpFlag(bool chirp) { m_bChirp = chirp; SetPreset(m_nPreset); }
    void SetAutoGenerate(bool on) { m_bAutoGenerate = on; }
    void SetDutyCycle(double fraction);
    double GetDutyCycle() const { return m_dDuty; }

    const std::string& GetText() const { return m_sText; }
    const std::vector<int>& GetHalfPeriods() const { return m_HalfPeriods; }
    // The shortest non-zero half period, or 0 for an empty list.
    int GetShortestHalfPeriod() const;
    unsigned GetPreset() const { return m_nPreset; }
    bool IsChirp() const { return m_bChirp; }
    double GetCentre() const { return m_dCentre; }
    double GetBandwidth() const { return m_dBandwidth; }
    double GetCycles() const { return m_dCycles; }
    double GetLength() const { return m_dLength; }
    bool IsUp() const { return m_bUp; }

private:
    std::string m_sText;
    bool m_bAutoGenerate = true;
    double m_dDuty = 1.0;
    std::vector<int> m_HalfPeriods;
    unsigned m_nPreset = 0;
    bool m_bChirp = false;
    double m_dCentre = 0, m_dBandwidth = 0, m_dCycles = 0, m_dLength = 0;
    bool m_bUp = true;
};
