/*
 * Holds the transmit pulse's shape and turns it into a list of half periods. Presets and custom
 * pulses both pass through TevWaveformShape::SetPreset, which fills in the text and whichever of
 * length and cycles was not given. CTransmitWaveform then rebuilds the list, unless automatic
 * generation is off.
 */
#include "sonar/TransmitWaveform.h"

#include "platform/Format.h"
#include "sonar/WaveformBuilders.h"

#include <algorithm>
#include <cmath>

namespace {

// The position in the table is the preset number, and Reset and GetWaveformPreset rely on it.
// Chirp rows leave the cycles at 0 and mono pulse rows the length, since SetPreset works those
// out.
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

// A number above 8 gives entry 4, so the table is never read past its end.
const TevWaveformPreset& GetWaveformPreset(unsigned index)
{
    return kPresets[index > 8 ? 4 : index];
}

std::string FormatCustomWaveformText(double centreKHz, double bandwidthKHz, bool chirp)
{
    return platform::Format("Custom Center(%0.2f) Bandwidth(%0.2f) Chirp(%s)", centreKHz, bandwidthKHz,
                            chirp ? "Yes" : "No");
}

void TevWaveformShape::SetPreset(unsigned index)
{
    preset = index;
    if (index == 0) {
        text = FormatCustomWaveformText(centreKHz, bandwidthKHz, chirp);
    } else {
        const TevWaveformPreset& p = GetWaveformPreset(index);
        text = p.text;
        chirp = p.chirp;
        centreKHz = p.centreKHz;
        bandwidthKHz = p.bandwidthKHz;
        if (p.chirp)
            lengthUs = p.lengthUs;
        else
            cycles = p.cycles;
        up = true;
    }
    // Preset 1 lasts 128 us at 600 kHz, which makes 76.8 cycles. Preset 4 has 8 cycles at 900 kHz,
    // which last about 8.89 us.
    if (chirp)
        cycles = lengthUs * centreKHz / 1000.0;
    else
        lengthUs = (1.0 / (centreKHz * 1000.0)) * cycles * 1e6;
}

// The values must be set before SetPreset(0), which builds the text and length from them. The
// bandwidth keeps its earlier value.
void TevWaveformShape::SetMonoPulse(double centre, double burstCycles)
{
    chirp = false;
    centreKHz = centre;
    cycles = burstCycles;
    SetPreset(0);
}

void TevWaveformShape::SetChirp(double centre, double bandwidth, double length, bool upward)
{
    chirp = true;
    centreKHz = centre;
    bandwidthKHz = bandwidth;
    lengthUs = length;
    up = upward;
    SetPreset(0);
}

// Automatic generation is turned on first, so that SetPreset also builds the list.
void CTransmitWaveform::Reset()
{
    m_autoGenerate = true;
    m_shape.up = true;
    m_duty = 1.0;
    SetPreset(4);
}

void CTransmitWaveform::SetPreset(unsigned index)
{
    m_shape.SetPreset(index);
    if (m_autoGenerate)
        Generate();
}

void CTransmitWaveform::SetMonoPulse(double centreKHz, double cycles)
{
    m_shape.SetMonoPulse(centreKHz, cycles);
    if (m_autoGenerate)
        Generate();
}

void CTransmitWaveform::SetChirp(double centreKHz, double bandwidthKHz, double lengthUs, bool up)
{
    m_shape.SetChirp(centreKHz, bandwidthKHz, lengthUs, up);
    if (m_autoGenerate)
        Generate();
}

void CTransmitWaveform::Generate()
{
    // A refused value keeps the list that was built last.
    const TevWaveformShape& w = m_shape;
    if (w.chirp)
        MakeChirpPulse(w.centreKHz, w.bandwidthKHz, w.lengthUs, LIST_SIZE, m_halfPeriods, w.up);
    else
        MakeTonePulse(w.centreKHz, w.cycles, LIST_SIZE, m_halfPeriods);
}

void CTransmitWaveform::SetDutyCycle(double fraction)
{
    // NaN is tested first because clamp would let it through. 1.5 becomes 1.0, and NaN keeps the
    // old value.
    m_duty = std::isnan(fraction) ? m_duty : std::clamp(fraction, 0.0, 1.0);
}

// Zero entries are skipped, so 12, 0, 9 gives 9; a result of 0 means the list has no positive
// entry.
int CTransmitWaveform::GetShortestHalfPeriod() const
{
    int best = 0;
    for (int v : m_halfPeriods)
        if (v > 0 && (best == 0 || v < best))
            best = v;
    return best;
}
