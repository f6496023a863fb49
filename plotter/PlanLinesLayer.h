#pragma once
// The survey lines on the plotter, in the projection of whichever surface it shows (the
// chartless sheet or a chart): each line with its name beside it where it enters the view, the
// active line picked out, the lines run told apart from those still to run. The lines are
// projected and drawn into a picture of their own only when the plan or the view changes, and
// only that picture's drawn pixels are copied where the view puts them (into the chart's
// picture when it is drawn, and over the mosaic where that is made again).
#include "plan/SurveyLines.h"

#include <QImage>
#include <QRect>
#include <QRgb>

#include <cstdint>
#include <vector>

class CNavigationPlotter;

class CPlanLinesLayer {
public:
    // Still to run: dashed; run: thin, solid and green; the active line: wide, a colour of its own.
    static constexpr QRgb kToRunColour = 0xFFC800C8u;
    static constexpr QRgb kRunColour = 0xFF007A3Du;
    static constexpr QRgb kActiveColour = 0xFFFF8000u;
    static constexpr int kToRunWidth = 2;
    static constexpr int kRunWidth = 1;
    static constexpr int kActiveWidth = 3;

    // The lines in force as the frame relays them; true when what the layer shows changed.
    bool SetLines(const TSurveyLines& lines);
    bool IsEmpty() const { return m_lines.plan.IsEmpty(); }

    // Puts the lines onto a picture of the whole view (opaque, 32 bits a pixel) as the surface
    // projects them, all over it or only within a part of it, drawing them again first when
    // the plan or the view changed.
    void ComposeOnto(QImage& picture, const CNavigationPlotter* surface) { ComposeOnto(picture, surface, picture.rect()); }
    void ComposeOnto(QImage& picture, const CNavigationPlotter* surface, const QRect& within);

    // How often the lines were projected and drawn again.
    int Renders() const { return m_renders; }

private:
    // A row's stretch of drawn pixels in the picture, in the order of rows.
    struct Run {
        std::int32_t y;
        std::int32_t x;
        std::int32_t length;
    };
    struct View {
        const CNavigationPlotter* surface = nullptr;
        double north = 0, south = 0, east = 0, west = 0;
        int width = 0, height = 0;
        bool operator==(const View&) const = default;
    };

    void Render(const CNavigationPlotter& surface);

    TSurveyLines m_lines;
    bool m_stale = true;
    View m_view;
    QImage m_picture;
    std::vector<Run> m_runs;
    int m_renders = 0;
};
