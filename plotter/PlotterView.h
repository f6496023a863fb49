#pragma once
// The navigation plotter's window: the plot surface under the coverage track, the vessel and
// towfish icons, the markers and waypoints, the scale bar, the grid and labels and the tool
// graphics. Three layers are composed at every paint: the chart layer (redrawn only when
// dirty), the track layer (grown a slice at a time) and the overlay (redrawn every paint);
// the track and overlay layers are transparent where they draw nothing. The survey lines are
// drawn with the chart layer and over the mosaic (plotter/PlanLinesLayer), the plan's gaps
// under them (plotter/PlanGapsLayer). What the plotter knows and decides lives in its
// CPlotterModel.
#include "app/kit/Messages.h"
#include "platform/Wnd.h"
#include "plotter/PlanLinesLayer.h"
#include "plotter/PlotterModel.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class CMosaicLayer;
class CPlanGapsLayer;
class CPlotterToolbar;
class QFrame;
class QLabel;
class QMenu;
class QPainter;

// A one-pixel line of a colour straight into a 32-bit picture, clipped to it.
void DrawThinLine(QImage& image, const QPoint& from, const QPoint& to, QRgb colour);

class CPlotterView : public QWidget, public CWnd, public CPlotterWindow {
public:
    static constexpr UINT_PTR kPositionTimer = 0xE710;   // 200 ms
    static constexpr UINT_PTR kTrackTimer = 0xE712;      // 300 ms
    static constexpr UINT_PTR kZoomRepeatTimer = 500;    // 500 ms while a zoom button is held
    static constexpr UINT_PTR kChartTimer = 1009;        // once, 1009 ms after settings
    // The mosaic's share of a track tick.
    static constexpr int kMosaicSliceMs = 40;
    // Posted to itself: the range the plot really shows goes to the frame's copy.
    static constexpr UINT kMsgPublishRange = WM_USER + 0x7130;

    explicit CPlotterView(QWidget* parent = nullptr);
    ~CPlotterView() override;

    // The window's creation: handle, surface, periodic timers.
    bool Create();
    // Holds the picture where a benchmark puts it.
    void StopTimersForBench() { StopTimers(); }
    void SetToolBar(CPlotterToolbar* toolbar) { m_toolbar = toolbar; }
    CPlotterToolbar* GetToolBar() const { return m_toolbar; }

    CPlotterModel& Model() { return m_model; }
    const CPlotterModel& Model() const { return m_model; }

    // Composes the layers into the picture the window shows (also for tests and captures).
    const QImage& Compose();
    const QImage& TrackLayer() const { return m_track; }
    const QImage& OverlayLayer() const { return m_overlay; }
    const QImage& MosaicLayer() const { return m_mosaic; }
    // Paints the pings that arrived since, for at most budgetMs (the track timer's work).
    void CatchUpMosaic(int budgetMs);
    CMosaicLayer& Mosaic() { return *m_mosaicLayer; }
    const CPlanLinesLayer& PlanLines() const { return m_planLines; }
    // What of the frame's plan the mosaic's coverage leaves, drawn over the mosaic.
    CPlanGapsLayer& PlanGaps() { return *m_planGaps; }

    // Commands of the toolbar and the context menu.
    void OnCommand(UINT id);
    // The context menu for a client point as it would open (the caller owns it); each
    // action's data is its command id.
    QMenu* CreateContextMenu(const QPoint& client);
    void CreateWaypointWithDialog();
    void EditWaypointWithDialog();
    void ShowItemTip();
    QString GetTipText() const { return m_tipText; }
    QImage GetTipImage() const { return m_tipImage; }
    void UpdateCommandStates();

    // CPlotterWindow
    bool IsShown() const override;
    void Invalidate() override;
    void StartChartTimer() override;
    void SetZoomRepeatTimer(bool on) override;
    void SetReadout(const std::string& text) override;
    bool HasTrackLayer() const override;
    void ClearTrackLayer() override;
    void DrawTrackPixel(const QPoint& p) override;
    void DrawSwathLine(const QPoint& from, const QPoint& to, bool starboard) override;

    // Drawing routines of the overlay, on any painter.
    static void DrawMarker(QPainter& p, int x, int y, bool selected, int type);
    static void DrawBoat(QPainter& p, const CWaterfallBoat& boat);

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void StartTimers();
    void StopTimers();
    void Capture(const CSonarElement* element);
    void EndTrackPainting();
    // True when the chart was drawn again.
    bool DrawChartLayer();
    void DrawOverlayLayer();
    void DrawMosaicLayer();
    void DrawIcons(QPainter& p);
    void DrawMarkers(QPainter& p);
    void DrawContacts(QPainter& p);
    void DrawScaleBar(QPainter& p);
    void DrawGridAndLabels(QPainter& p);
    void DrawToolOverlay(QPainter& p);
    void ShowContextMenu(const QPoint& client);

    CPlotterModel m_model;
    CPlotterToolbar* m_toolbar = nullptr;
    QImage m_chart;
    QImage m_track;
    QImage m_overlay;
    // The survey's mosaic as this view shows it: drawn again where a strip was painted, whole
    // when the view moved. The chart with the mosaic over it is kept as one picture (m_base),
    // made again only in the runs of pixels the mosaic drew again (m_baseDirty) or whole when
    // the chart or the plan's gaps changed, so that a paint draws no more pictures with the
    // mosaic and the gaps than without them. It holds the gaps, and is shown, even where no
    // mosaic is (m_baseWithMosaic: whether it was made with one).
    std::unique_ptr<CMosaicLayer> m_mosaicLayer;
    std::unique_ptr<CPlanGapsLayer> m_planGaps;
    QImage m_mosaic;
    QImage m_base;
    bool m_baseStale = true;
    bool m_baseWithMosaic = false;
    std::vector<QRect> m_baseDirty;
    bool m_mosaicDrawn = false;
    bool m_mosaicHasPixels = false;
    std::uint64_t m_mosaicGeneration = 0;
    double m_mosaicView[6] = {};
    // The survey lines, over the chart and the mosaic and under the track: put into the chart's
    // picture each time it is drawn, and again over the mosaic wherever the base is made again,
    // so that a paint that changes neither costs nothing more for them.
    CPlanLinesLayer m_planLines;
    std::vector<TContactOutline> m_contacts;
    QImage m_composition;
    std::unique_ptr<QPainter> m_trackPainter;
    QFrame* m_tip = nullptr;
    QLabel* m_tipIcon = nullptr;
    QLabel* m_tipLabel = nullptr;
    QString m_tipText;
    QImage m_tipImage;
};
