#include "waterfall/HistogramModel.h"

#include "data/SonarRecord.h"

#include <algorithm>
#include <cmath>

bool CHistogramModel::SetData(const CSonarRecord* record)
{
    if (!record || !record->IsValid() || !record->GetProcessedData())
        return false;
    SetSamples(record->GetProcessedData(), record->GetSampleCount());
    return true;
}

bool CHistogramModel::SetNormalised(const CSonarRecord& record)
{
    if (!record.IsValid() || !record.GetProcessedData())
        return false;
    Fill(record.GetProcessedData(), record.GetSampleCount(), record.GetColourScale(1.0, 0.0, 1.0, 0.0));
    return true;
}

void CHistogramModel::SetSamples(const double* samples, int count)
{
    Fill(samples, count, CSonarRecord::ColourScale{});
}

void CHistogramModel::Fill(const double* samples, int count, const CSonarRecord::ColourScale& scale)
{
    m_bins.fill(0.0);
    for (int i = 0; i < count; ++i) {
        const double scaled = 255.0 * scale(samples[i]);
        int bin = scaled >= 255.0 ? 255 : scaled <= 0.0 || std::isnan(scaled) ? 0 : static_cast<int>(scaled);
        m_bins[static_cast<std::size_t>(bin)] += 1.0;
    }
    const double fullest = *std::max_element(m_bins.begin(), m_bins.end());
    if (fullest > 0.0)
        for (double& b : m_bins)
            b /= fullest;
}

void CHistogramModel::Resize(int width, int height)
{
    m_width = width;
    m_height = height;
}

int CHistogramModel::MarkerX(double level) const
{
    return kMargin + static_cast<int>(std::max(PlotWidth(), 0) * level);
}

std::vector<CHistogramModel::Bar> CHistogramModel::Bars() const
{
    std::vector<Bar> bars;
    const int plotWidth = PlotWidth();
    if (plotWidth <= 0)
        return bars;
    const int plotHeight = std::max(PlotHeight(), 0);
    const double step = static_cast<double>(kBins) / plotWidth;
    double a = 0.0;
    bars.reserve(static_cast<std::size_t>(plotWidth));
    for (int i = 0; i < plotWidth; ++i, a += step) {
        const int bin = std::min(static_cast<int>(a + 0.5), kBins - 1);
        const int height = static_cast<int>(plotHeight * m_bins[static_cast<std::size_t>(bin)]);
        bars.push_back({kMargin + i, m_height - kMargin - height});
    }
    return bars;
}

CHistogramModel::Marker CHistogramModel::Press(int x, int y)
{
    m_dragging = Marker::None;
    if (PlotWidth() <= 0)
        return m_dragging;
    auto hit = [&](double level) {
        const int mx = MarkerX(level);
        return x >= mx - 6 && x < mx + 6 && y >= kMargin && y < m_height;
    };
    if (hit(upperLevel))
        m_dragging = Marker::Upper;
    else if (hit(lowerLevel))
        m_dragging = Marker::Lower;
    return m_dragging;
}

bool CHistogramModel::Move(int x)
{
    const int plotWidth = PlotWidth();
    if (m_dragging == Marker::None || plotWidth <= 0)
        return false;
    const double v = std::clamp(static_cast<double>(x - kMargin) / plotWidth, 0.0, 1.0);
    const double gap = static_cast<double>(kMargin) / plotWidth;
    if (m_dragging == Marker::Upper && v > lowerLevel + gap)
        upperLevel = v;
    if (m_dragging == Marker::Lower && v < upperLevel - gap)
        lowerLevel = v;
    return true;
}

void CHistogramModel::Release()
{
    m_dragging = Marker::None;
}
