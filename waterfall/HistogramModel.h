#pragma once
// The histogram control without the window: 256 bins of one channel's processed samples,
// normalised to the fullest bin, and two level markers (the colour scale's lower and upper
// limits) that a drag moves along the axis, never closer than 12 pixels' worth. The plot is
// the client less a 12-pixel margin on every side; with no plot width there are neither
// bars nor drags.
#include "data/SonarRecord.h"

#include <array>
#include <vector>


class CHistogramModel {
public:
    static constexpr int kBins = 256;
    static constexpr int kMargin = 12;

    // False (nothing changed) for a null or empty record.
    bool SetData(const CSonarRecord* record);
    // The bins of normalised samples (gain applied, no colour scale) over the full colour scale,
    // as SetData shows the same ping processed with it.
    bool SetNormalised(const CSonarRecord& record);
    void SetSamples(const double* samples, int count);
    const std::array<double, kBins>& Bins() const { return m_bins; }

    void Resize(int width, int height);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int PlotWidth() const { return m_width - 2 * kMargin; }
    int PlotHeight() const { return m_height - 2 * kMargin; }

    double upperLevel = 1.0;
    double lowerLevel = 0.0;

    // x of a marker at a level.
    int MarkerX(double level) const;
    struct Bar {
        int x;
        int top;      // the bar runs from top down to the axis
    };
    // One bar per plot column; none when the plot has no width.
    std::vector<Bar> Bars() const;

    // A press: which marker it takes (the upper one first). None without a plot.
    enum class Marker { None, Upper, Lower };
    Marker Press(int x, int y);
    // A move while a marker is held: the level follows within the limits; true while dragging.
    bool Move(int x);
    void Release();
    Marker Dragging() const { return m_dragging; }

private:
    void Fill(const double* samples, int count, const CSonarRecord::ColourScale& scale);

    std::array<double, kBins> m_bins{};
    int m_width = 0;
    int m_height = 0;
    Marker m_dragging = Marker::None;
};
