#include "sonar/MatchedFilter.h"

#include "sonar/TransmitWaveform.h"
#include "sonar/WaveformBuilders.h"

#include <algorithm>
#include <cmath>

void CMatchedFilter::Reset()
{
    m_bAutoGenerate = true;
    m_bUp = true;
    m_nFilterBits = 16;
    SetPreset(4);
}

void CMatchedFilter::SetPreset(unsigned index)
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
        m_dSampleRate = 4.0;
    }
    // A rate the code cannot express (0) keeps the code it had.
    if (m_dSampleRate > 0)
        m_nRateCode = static_cast<unsigned>(static_cast<int>(32.0 / m_dSampleRate - 8.0 + 0.5));
    if (m_bChirp)
        m_dCycles = m_dLength * m_dCentre / 1000.0;
    else
        m_dLength = (1.0 / (m_dCentre * 1000.0)) * m_dCycles * 1e6;
    if (m_bAutoGenerate)
        Generate();
}

void CMatchedFilter::SetMonoPulse(double centreKHz, double cycles)
{
    m_nPreset = 0;
    m_bChirp = false;
    m_dCentre = centreKHz;
    m_dCycles = cycles;
    SetPreset(0);
}

void CMatchedFilter::SetChirp(double centreKHz, double bandwidthKHz, double lengthUs, bool up)
{
    m_nPreset = 0;
    m_bChirp = true;
    m_dCentre = centreKHz;
    m_dBandwidth = bandwidthKHz;
    m_dLength = lengthUs;
    m_bUp = up;
    SetPreset(0);
}

void CMatchedFilter::Generate()
{
    if (m_bChirp)
        MakeChirpFilter(m_dCentre, m_dBandwidth, m_dSampleRate, m_dLength, LIST_SIZE, m_Coefficients, m_nBitWidth,
                        m_nFilterBits, m_bUp);
    else
        MakeToneFilter(m_dCentre, m_dCycles, m_dSampleRate, LIST_SIZE, m_Coefficients, m_nBitWidth, m_nFilterBits);
}

void CMatchedFilter::SetImpulse()
{
    std::fill(m_Coefficients.begin(), m_Coefficients.end(), 0);
    if (!m_Coefficients.empty())
        m_Coefficients[0] = 1;
    m_nBitWidth = 0;
}

void CMatchedFilter::SetSampleRate(double mhz)
{
    if (!std::isnan(mhz))
        m_dSampleRate = std::clamp(mhz, 0.0, 4.0);
    SetPreset(m_nPreset);
}
