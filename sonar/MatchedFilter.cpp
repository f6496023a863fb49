#include "sonar/MatchedFilter.h"

#include "sonar/WaveformBuilders.h"

#include <algorithm>
#include <cmath>

void CMatchedFilter::Reset()
{
    m_bAutoGenerate = true;
    m_shape.up = true;
    m_nFilterBits = 16;
    SetPreset(4);
}

void CMatchedFilter::SetPreset(unsigned index)
{
    // A preset is loaded at the full sample rate.
    if (index != 0)
        m_dSampleRate = 4.0;
    m_shape.SetPreset(index);
    Derive();
}

void CMatchedFilter::SetMonoPulse(double centreKHz, double cycles)
{
    m_shape.SetMonoPulse(centreKHz, cycles);
    Derive();
}

void CMatchedFilter::SetChirp(double centreKHz, double bandwidthKHz, double lengthUs, bool up)
{
    m_shape.SetChirp(centreKHz, bandwidthKHz, lengthUs, up);
    Derive();
}

void CMatchedFilter::Derive()
{
    // A rate the code cannot express (0) keeps the code it had.
    if (m_dSampleRate > 0)
        m_nRateCode = static_cast<unsigned>(static_cast<int>(32.0 / m_dSampleRate - 8.0 + 0.5));
    if (m_bAutoGenerate)
        Generate();
}

void CMatchedFilter::Generate()
{
    const TevWaveformShape& w = m_shape;
    if (w.chirp)
        MakeChirpFilter(w.centreKHz, w.bandwidthKHz, m_dSampleRate, w.lengthUs, LIST_SIZE, m_Coefficients, m_nBitWidth,
                        m_nFilterBits, w.up);
    else
        MakeToneFilter(w.centreKHz, w.cycles, m_dSampleRate, LIST_SIZE, m_Coefficients, m_nBitWidth, m_nFilterBits);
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
    SetPreset(m_shape.preset);
}
