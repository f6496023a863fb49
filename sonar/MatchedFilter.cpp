/*
 * Turns a transmit shape into the coefficients of the matching receive filter. The setters change
 * the shape or the rate and end in Derive, which refreshes the rate code and then, if automatic
 * generation is on, has Generate build a chirp or tone filter.
 */
#include "sonar/MatchedFilter.h"

#include "sonar/WaveformBuilders.h"

#include <algorithm>
#include <cmath>

void CMatchedFilter::Reset()
{
    m_autoGenerate = true;
    m_shape.up = true;
    m_filterBits = 16;
    SetPreset(4);
}

void CMatchedFilter::SetPreset(unsigned index)
{
    // A preset is loaded at the full sample rate.
    if (index != 0)
        m_sampleRate = 4.0;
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

// The added 0.5 makes the cast round to the nearest code: a rate of 4.0 gives 0, 2.0 gives 8, and
// 3.0 gives 3 (2.67 before rounding).
void CMatchedFilter::Derive()
{
    // A rate the code cannot express (0) keeps the code it had.
    if (m_sampleRate > 0)
        m_rateCode = static_cast<unsigned>(static_cast<int>(32.0 / m_sampleRate - 8.0 + 0.5));
    if (m_autoGenerate)
        Generate();
}

void CMatchedFilter::Generate()
{
    const TevWaveformShape& w = m_shape;
    if (w.chirp)
        MakeChirpFilter(w.centreKHz, w.bandwidthKHz, m_sampleRate, w.lengthUs, LIST_SIZE, m_coefficients, m_bitWidth,
                        m_filterBits, w.up);
    else
        MakeToneFilter(w.centreKHz, w.cycles, m_sampleRate, LIST_SIZE, m_coefficients, m_bitWidth, m_filterBits);
}

void CMatchedFilter::SetImpulse()
{
    // The next Derive with automatic generation on replaces the impulse.
    std::fill(m_coefficients.begin(), m_coefficients.end(), 0);
    if (!m_coefficients.empty())
        m_coefficients[0] = 1;
    m_bitWidth = 0;
}

void CMatchedFilter::SetSampleRate(double mhz)
{
    // NaN keeps the old rate. A new rate lasts only with preset 0, as SetPreset puts 4.0 back for
    // any other index.
    if (!std::isnan(mhz))
        m_sampleRate = std::clamp(mhz, 0.0, 4.0);
    SetPreset(m_shape.preset);
}
