/*
 * Pairs a waveform shape with a sample rate and a filter width, and keeps the values derived from
 * them. The inline shape setters change one field and go through SetPreset, so the rate code and,
 * with automatic generation, the coefficients are refreshed before the setter returns. The getters
 * just read what the last derivation left.
 */
#pragma once
// The receive matched filter of a TEV channel: 512 coefficients, each a 16-bit two's
// complement pattern, with the rate code and bit width the sonar is loaded with.
#include "sonar/TransmitWaveform.h"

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

    // This setter and those below pass the shape's own preset back to SetPreset; if that is not 0,
    // the sample rate returns to 4.0 as well.
    void SetCentre(double kHz) { m_shape.centreKHz = kHz; SetPreset(m_shape.preset); }
    void SetBandwidth(double kHz) { m_shape.bandwidthKHz = kHz; SetPreset(m_shape.preset); }
    void SetCycles(double cycles) { m_shape.cycles = cycles; SetPreset(m_shape.preset); }
    void SetLength(double us) { m_shape.lengthUs = us; SetPreset(m_shape.preset); }
    void SetDirection(bool up) { m_shape.up = up; SetPreset(m_shape.preset); }
    void SetChirpFlag(bool chirp) { m_shape.chirp = chirp; SetPreset(m_shape.preset); }
    void SetFilterBits(int bits) { m_filterBits = bits; SetPreset(m_shape.preset); }
    void SetSampleRate(double mhz);
    // Takes effect at the next change: switching on does not rebuild the list, and switching off
    // keeps the coefficients while the rate code still follows the rate.
    void SetAutoGenerate(bool on) { m_autoGenerate = on; }

    const std::string& GetText() const { return m_shape.text; }
    const std::vector<int>& GetCoefficients() const { return m_coefficients; }
    unsigned GetRateCode() const { return m_rateCode; }
    unsigned GetBitWidth() const { return m_bitWidth; }
    int GetFilterBits() const { return m_filterBits; }
    unsigned GetPreset() const { return m_shape.preset; }
    bool IsChirp() const { return m_shape.chirp; }
    double GetCentre() const { return m_shape.centreKHz; }
    double GetBandwidth() const { return m_shape.bandwidthKHz; }
    double GetCycles() const { return m_shape.cycles; }
    double GetSampleRate() const { return m_sampleRate; }
    double GetLength() const { return m_shape.lengthUs; }
    bool IsUp() const { return m_shape.up; }

private:
    // The rate code and, when generating automatically, the coefficients for the shape.
    void Derive();

    TevWaveformShape m_shape;
    unsigned m_rateCode = 0;
    unsigned m_bitWidth = 0;
    std::vector<int> m_coefficients;
    int m_filterBits = 16;
    bool m_autoGenerate = true;
    // Kept within 0 to 4.0 by SetSampleRate; 0 leaves m_rateCode as it was.
    double m_sampleRate = 4.0;
};
