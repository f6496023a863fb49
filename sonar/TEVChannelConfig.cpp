/*
 * Computes the values a TEV channel is programmed with from range, transducer model and baud rate.
 * The range model blends between a near and a far setting and holds the end values outside its
 * limits. The transducer getters share one table lookup by part code, so a model's frequency, ping
 * rate, range and name come from the same row.
 */
#include "sonar/TEVChannelConfig.h"

double CTEVRangeModel::BandwidthForRange() const
{
    if (m_dRange < m_dMinRange)
        return m_dNearBandwidth;
    if (m_dRange > m_dMaxRange)
        return m_dFarBandwidth;
    const double span = m_dMaxRange - m_dMinRange;
    if (span <= 0)
        return m_dNearBandwidth;  // a zero-width band: the range equals both limits
    // With the default limits, 52.5 m lies halfway between 5 and 100 m, so the result is 0.5 *
    // (200000 - 50000) + 50000 = 125000.
    return (1.0 - (m_dRange - m_dMinRange) / span) * (m_dNearBandwidth - m_dFarBandwidth) + m_dFarBandwidth;
}

double CTEVRangeModel::DutyForRange() const
{
    if (m_dRange < m_dMinRange)
        return m_dNearDuty;
    if (m_dRange > m_dMaxRange)
        return m_dFarDuty;
    const double span = m_dMaxRange - m_dMinRange;
    if (span <= 0)
        return m_dNearDuty;
    // Rises with range, unlike the bandwidth: halfway through the default band it is 0.75.
    return (m_dRange - m_dMinRange) / span * (m_dFarDuty - m_dNearDuty) + m_dNearDuty;
}

namespace {

struct TransducerRow {
    unsigned frequency[2];
    double maxPingRate[2];
    int maxRange[2];
    const char* name;
};

const TransducerRow kModels[] = {
    {{900000, 1800000}, {60.0, 60.0}, {100, 30}, "TEV-900/1800-A"},
    {{600000, 1200000}, {32.0, 60.0}, {150, 50}, "TEV-600/1200-A"},
    {{900000, 1800000}, {60.0, 60.0}, {100, 30}, "TEV-900/1800-B"},
    {{600000, 1200000}, {32.0, 60.0}, {150, 50}, "TEV-600/1200-B"},
    {{287000, 0}, {32.0, 32.0}, {300, 300}, "TEV-287"},
};
const TransducerRow kNone = {{0, 0}, {60.0, 60.0}, {100, 30}, "NONE"};
const TransducerRow kOther = {{901000, 1801000}, {32.0, 60.0}, {100, 30}, "NONE"};

const TransducerRow& Row(int code)
{
    // Part codes count from 1 and the table from 0; the range must grow with kModels.
    if (code >= 1 && code <= 5)
        return kModels[code - 1];
    return code == CTEVTransducer::NO_TRANSDUCER ? kNone : kOther;
}

} // namespace

unsigned CTEVTransducer::GetFrequency(int index) const
{
    return Row(m_nPartCode).frequency[index ? 1 : 0];
}

double CTEVTransducer::GetMaxPingRate(int index) const
{
    return Row(m_nPartCode).maxPingRate[index ? 1 : 0];
}

int CTEVTransducer::GetMaxRange(int index) const
{
    return Row(m_nPartCode).maxRange[index ? 1 : 0];
}

const char* CTEVTransducer::PartName() const
{
    return Row(m_nPartCode).name;
}

unsigned TevAuxBaudDivisor(int baud)
{
    return baud > 0 ? 96000000u / (16u * static_cast<unsigned>(baud)) : 0u;
}

int TevAuxPacingCount(int baud)
{
    if (baud <= 0)
        return 0;
    // At 115200 baud: 8.68 us per bit * 10 / 3.2 is about 27.1, rounded to 27, minus 1 gives 26.
    return static_cast<int>(1000000.0 / baud * 10.0 / 3.2 + 0.5) - 1;
}
