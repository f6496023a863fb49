#include "sonar/TransmitWaveform.h"

#include "platform/Format.h"
#include "sonar/WaveformBuilders.h"

#include <algorithm>
#include <cmath>

namespace {

const TevWaveformPreset kPresets[] = {
    {"", false, 0, 0, 0, 0},
    {"600 kHz center - 50 kHz Bandwidth - Linear Chirp", true, 600, 50, 128, 0},
    {"600 kHz center - 8 cycles - Mono Pulse", false, 600, 150, 0, 8},
    {"900 kHz center - 50 kHz Bandwidth - Linear Chirp", true, 900, 50, 128, 0},
    {"900 kHz center - 8 cycles - Mono Pulse", false, 900, 150, 0, 8},
    {"1200 kHz center - 50 kHz Bandwidth - Linear Chirp", true, 1200, 50, 128, 0},
    {"1200 kHz center - 8 cycles - Mono Pulse", false, 1200, 150, 0, 8},
    {"1800 kHz center - 50 kHz Bandwidth - Linear Chirp", true, 1800, 50, 128, 0},
    {"1800 kHz center - 8 cycles - Mono Pulse", false, 1800, 150, 0, 8},
};

} // namespace

const TevWaveformPreset& GetWaveformPreset(unsigned index)
{
    return kPresets[index > 8 ? 4 : index];
}

std::string FormatCustomWaveformText(double centreKHz, double bandwidthKHz, bool chirp)
{
    return platform::Format("Custom Center(%0.2f) Bandwidth(%0.2f) Chirp(%s)", centreKHz, bandwidthKHz,
                            chirp ? "Yes" : "No");
}

void CTransmitWaveform::Reset()
{
    m_bAutoGenerate = true;
    m_bUp = true;
    m_dDuty = 1.0;
    SetPreset(4);
}

void CTransmitWaveform::SetPreset(unsigned index)
{
    m_nPreset = index;
    if (index == 0) {
        m_sText = FormatCustomWaveformText(m_dCentre, m_dBandwidth, m_bChirp);
    } else {
        const TevWaveformPreset& p = GetWaveformPreset(index);
        m_sText = p.text;
        m_bChirp = p.chirp;
        m_dCentre = p.centreKHz;
        m_dBandwidth = p.bandwidthKHz;
        if (p.chirp)
            m_dLength = p.lengthUs;
        else
            m_dCycles = p.cycles;
        m_bUp = true;
    }
    if (m_bChirp)
        m_dCycles = m_dLength * m_dCentre / 1000.0;
    else
        m_dLength = (1.0 / (m_dCentre * 1000.0)) * m_dCycles * 1e6;
    if (m_bAutoGenerate)
        Generate();
}

void CTransmitWaveform::SetMonoPulse(double centreKHz, double cycles)
{
    m_nPreset = 0;
    m_bChirp = false;
    m_dCentre = centreKHz;
    m_dCycles = cycles;
    SetPreset(0);
}

void CTransmitWaveform::SetChirp(double centreKHz, double bandwidthKHz, double lengthUs, bool up)
{
    m_nPreset = 0;
    m_bChirp = true;
    m_dCentre = centreKHz;
    m_dBandwidth = bandwidthKHz;
    m_dLength = lengthUs;
    m_bUp = up;
    SetPreset(0);
}

void CTransmitWaveform::Generate()
{
    // A refused value keeps the list that was built last.
    if (m_bChirp)
        MakeChirpPulse(m_dCentre, m_dBandwidth, m_dLength, LIST_SIZE, m_HalfPeriods, m_bUp);
    else
        MakeTonePulse(m_dCentre, m_dCycles, LIST_SIZE, m_HalfPeriods);
}

void CTransmitWaveform::SetDutyCycle(double fraction)
{
    m_dDuty = std::isnan(fraction) ? m_dDuty : std::clamp(fraction, 0.0, 1.0);
}

int CTransmitWaveform::GetShortestHalfPeriod() const
{
    int best = 0;
    for (int v : m_HalfPeriods)
        if (v > 0 && (best == 0 || v < best))
            best = v;
    return best;
}
