/*
 * Turns samples into 256 relative bin heights and maps levels and bins to pixels and back. Both
 * record setters and SetSamples end in Fill, which replaces all bins; Bars and MarkerX read the
 * result for the size last given to Resize. A drag runs Press, Move, Release, with m_dragging as
 * the state between them.
 */
#include "waterfall/HistogramModel.h"

#include "data/SonarRecord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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
    // The full colour scale: each side's window 0..1.
    Fill(record.GetProcessedData(), record.GetSampleCount(), record.GetColourScale(CImageProcessing{}));
    return true;
}

void CHistogramModel::SetSamples(const double* samples, int count)
{
    Fill(samples, count, CSonarRecord::ColourScale{});
}

namespace {

constexpr int kBlock = 256;

// Truncates: a sample of 0.5 gives 127.5 and bin 127, while 1.7 gives 433.5 and is held at bin
// 255.
int Bin(double scaled)
{
    // NaN and everything at or below 0 fall to bin 0.
    return static_cast<int>(scaled > 0.0 ? std::min(scaled, 255.0) : 0.0);
}

// The bins of a full block, with the colour scale tested once so that the arithmetic runs
// several samples at once. The bin limits everything the scale's own limits would.
template <bool kScale>
void BlockBins(const double* samples, const CSonarRecord::ColourScale& scale, std::int32_t* bins)
{
    // Reads kBlock samples whatever the count, so the caller must pass a full block.
    for (int i = 0; i < kBlock; ++i)
        bins[i] = Bin(255.0 * (kScale ? scale.Unclamped(samples[i]) : samples[i]));
}

} // namespace

void CHistogramModel::Fill(const double* samples, int count, const CSonarRecord::ColourScale& scale)
{
    // Counted in four integer tables taken in turn: a run of samples in one bin would otherwise
    // wait on each increment of the one before.
    std::array<std::array<std::uint32_t, kBins>, 4> counts{};
    std::array<std::int32_t, kBlock> bins;
    // 602 samples make two full blocks and one of 90. The short one goes sample by sample through
    // the scale itself, since BlockBins would read past the end.
    for (int from = 0; from < count; from += kBlock) {
        const int n = std::min(kBlock, count - from);
        if (n < kBlock)
            for (int i = 0; i < n; ++i)
                bins[static_cast<std::size_t>(i)] = Bin(255.0 * scale(samples[from + i]));
        else if (scale.scale)
            BlockBins<true>(samples + from, scale, bins.data());
        else
            BlockBins<false>(samples + from, scale, bins.data());
        int i = 0;
        for (; i + 4 <= n; i += 4)
            for (std::size_t k = 0; k < 4; ++k)
                ++counts[k][static_cast<std::size_t>(bins[static_cast<std::size_t>(i) + k])];
        // Of a block of 90, 88 samples are spread over the four tables and the last two land here
        // in table 0.
        for (; i < n; ++i)
            ++counts[0][static_cast<std::size_t>(bins[static_cast<std::size_t>(i)])];
    }
    for (std::size_t b = 0; b < m_bins.size(); ++b)
        m_bins[b] = static_cast<double>(counts[0][b]) + counts[1][b] + counts[2][b] + counts[3][b];
    const double fullest = *std::max_element(m_bins.begin(), m_bins.end());
    // With no samples all bins are 0 and stay so, which avoids dividing by zero. Otherwise counts
    // of 50 and 200 become 0.25 and 1.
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
    // With a width of 280 the plot has 256 columns, so level 0.5 lies at 12 + 128 = 140. Without a
    // plot the marker rests at the margin.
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
        // Takes the nearest bin. For 512 columns the step is 0.5 and the last column gives 255.5 +
        // 0.5 = 256, hence the limit to 255. For 128 columns the step is 2 and every second bin is
        // passed over.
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
        // Reaches below the axis to the bottom edge, so that the marker's triangle can be grabbed
        // as well as its line.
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
    // A position too close to the other marker is refused, not moved to the limit. With 240
    // columns the gap is 0.05: with lower at 0.40, x = 130 gives 0.49 and is taken, x = 115 gives
    // 0.43 and leaves the level as it was.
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
