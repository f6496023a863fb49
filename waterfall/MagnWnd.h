#pragma once
// The magnifying glass of a waterfall view: a child of the view that shows the picture under
// the pointer enlarged and smoothed, as a round lens or a square, in the look of its own
// view's zoom settings. Mouse input passes through it to the view.
#include "platform/Wnd.h"
#include "settings/ZoomSettings.h"

#include <QImage>
#include <QRect>
#include <QWidget>

class CWaterfallRaster;

class CMagnWnd : public QWidget, public CWnd {
public:
    explicit CMagnWnd(QWidget* view);
    ~CMagnWnd() override;

    // Which view's zoom settings the first paint asks for.
    void SetSecondView(bool second) { m_secondView = second; }
    // The picture to magnify; the view's raster.
    void SetSource(const CWaterfallRaster* source) { m_source = source; }
    // Centres the lens on a point of the view, within the limits of its client area.
    void MoveToPoint(QPoint point);

    const CZoomSettings& GetZoomSettings() const { return m_zoom; }
    bool IsInitialised() const { return m_initialised; }
    QPoint GetPosition() const { return m_position; }

    // The lens rectangle for a point: centred on it, shrinking past an edge so that its
    // centre never leaves the width x height client area.
    static QRect LensRect(QPoint point, int size, int width, int height);
    // The side of the source square: (size / magnification) x 10, magnification 0 taken as 1.
    static int SourceSide(int size, int magnification);
    // What the lens shows, size x size, without the frame lines.
    QImage RenderLens() const;

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QImage SourceRect(const QRect& rect) const;

    const CWaterfallRaster* m_source = nullptr;
    CZoomSettings m_zoom;
    QPoint m_position;
    bool m_initialised = false;
    bool m_secondView = false;
};
