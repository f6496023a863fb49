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

// The shape a pulse and its matched filter are both built from: a preset, or a custom chirp
// or tone burst. A chirp's cycles follow from its length, a tone burst's length from its cycles.
struct TevWaveformShape {
    unsigned preset = 0;
    std::string text;
    bool chirp = false;
    double centreKHz = 0, bandwidthKHz = 0, cycles = 0, lengthUs = 0;
    bool up = true;

    // A preset's values, or (index 0) the custom ones kept and named; then the derived figure.
    void SetPreset(unsigned index);
    void SetMonoPulse(double centre, double burstCycles);
    void SetChirp(double centre, double bandwidth, double length, bool upward);
};

class CTransmitWaveform {
public:
    static constexpr int LIST_SIZE = 512;

    CTransmitWaveform() { Reset(); }

    void Reset();
    void SetPreset(unsigned index);
    void SetMonoPulse(double centreKHz, double cycles);
    void SetChirp(double centreKHz, double bandwidthKHz, double lengthUs, bool up);
    void Generate();

    void SetCentre(double kHz) { m_shape.centreKHz = kHz; SetPreset(m_shape.preset); }
    void SetBandwidth(double kHz) { m_shape.bandwidthKHz = kHz; SetPreset(m_shape.preset); }
    void SetCycles(double cycles) { m_shape.cycles = cycles; SetPreset(m_shape.preset); }
    void SetLength(double us) { m_shape.lengthUs = us; SetPreset(m_shape.preset); }
    void SetDirection(bool up) { m_shape.up = up; SetPreset(m_shape.preset); }
    void SetChirpFlag(bool chirp) { m_shape.chirp = chirp; SetPreset(m_shape.preset); }
    void SetAutoGenerate(bool on) { m_autoGenerate = on; }
    void SetDutyCycle(double fraction);
    double GetDutyCycle() const { return m_duty; }

    const std::string& GetText() const { return m_shape.text; }
    const std::vector<int>& GetHalfPeriods() const { return m_halfPeriods; }
    // The shortest non-zero half period, or 0 for an empty list.
    int GetShortestHalfPeriod() const;
    unsigned GetPreset() const { return m_shape.preset; }
    bool IsChirp() const { return m_shape.chirp; }
    double GetCentre() const { return m_shape.centreKHz; }
    double GetBandwidth() const { return m_shape.bandwidthKHz; }
    double GetCycles() const { return m_shape.cycles; }
    double GetLength() const { return m_shape.lengthUs; }
    bool IsUp() const { return m_shape.up; }

private:
    TevWaveformShape m_shape;
    bool m_autoGenerate = true;
    double m_duty = 1.0;
    std::vector<int> m_halfPeriods;
};
