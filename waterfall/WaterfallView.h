#pragma once
// A waterfall view: the window of a CWaterfallRaster. It follows its view's display position
// on a 33 ms timer, takes its view's settings, channels and data manager from the main
// frame's broadcasts (Waterfall View 1 acts on the first-view messages, a view marked as the
// second on their second-view twins), passes the private messages on to its toolbar, and
// copies the raster's picture to the screen.
#include "app/kit/Messages.h"
#include "platform/Wnd.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/PaletteSettings.h"
#include "settings/UnitSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "waterfall/WaterfallAlerts.h"
#include "waterfall/WaterfallBoat.h"
#include "waterfall/WaterfallGeometry.h"
#include "waterfall/WaterfallRaster.h"
#include "data/MovingAverage.h"
#include "events/Marker.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <string>
#include <vector>

class CMagnWnd;
class CWaterfallToolbar;
class QLabel;
class QMenu;
class QPainter;

// The colour of the bottom tracker's line (0xRRGGBB), drawn on a black edge.
constexpr unsigned kBottomLineRgb = 0xFF00FF;

class CWaterfallView : public QWidget, public CWnd {
public:
    static constexpr UINT_PTR kFollowTimer = 49;   // 33 ms
    static constexpr UINT_PTR kBlinkTimer = 95;    // 95 ms
    static constexpr UINT_PTR kHighlightTimer = 501;
    // Commands of the view's menu and tools.
    static constexpr UINT ID_ZOOM_TOOL = 32798;
    static constexpr UINT ID_LENGTH_TOOL = 32788;
    static constexpr UINT ID_AREA_TOOL = 32789;
    static constexpr UINT ID_HEIGHT_TOOL = 32790;
    static constexpr UINT ID_MARKER_TOOL = 32793;
    // Tool modes.
    enum { TOOL_NONE = 0, TOOL_PICK = 1, TOOL_LENGTH = 2, TOOL_AREA = 3, TOOL_AREA_CLOSED = 4, TOOL_ZOOM = 5,
           TOOL_HEIGHT = 6, TOOL_MARKER = 7, TOOL_MARKER_HELD = 8 };
    static constexpr int kHighlightMs = 5000;
    static constexpr UINT ID_ZOOM_SIZE_100 = 32839;
    static constexpr UINT ID_ZOOM_SIZE_200 = 32840;
    static constexpr UINT ID_ZOOM_SIZE_400 = 32844;

    explicit CWaterfallView(QWidget* parent = nullptr);
    ~CWaterfallView() override;

    // Before the view is first shown: the view then serves Waterfall View 2.
    void SetSecondView(bool second);
    bool IsSecondView() const { return m_secondView; }
    bool IsFirstView() const { return !m_secondView; }

    // The toolbar of the view's frame; not owned.
    void SetToolBar(CWaterfallToolbar* toolbar);
    CWaterfallToolbar* GetToolBar() const { return m_toolbar; }

    // After creation: the view's settings from the main frame, then its subscription.
    void OnInitialUpdate();
    void LoadSettings();

    void UpdateToElement(int target);
    // The picture at the element before returning, however many rows its pings take.
    void ShowElement(int target);
    void Redraw(int target);
    void GoToTime(double time);
    void SetChannels(bool port, bool starboard);
    // Follows the display position only while enabled; the view's frame pauses meanwhile.
    void EnableUpdates(bool enable);
    void SetImageAdjustment(const CImageAdjustmentSettings* settings, bool repaintNow);

    CWaterfallRaster& Raster() { return m_raster; }
    const CWaterfallRaster& Raster() const { return m_raster; }
    CWaterfallAlerts& GetAlerts() { return m_alerts; }
    CWaterfallBoat& GetBoat() { return m_boat; }
    CMagnWnd* GetMagnifier() const { return m_magnifier; }
    bool IsAdvancedMode() const { return m_advancedMode; }
    bool AreUpdatesEnabled() const { return m_updatesEnabled; }
    bool IsZoomActive() const { return m_zoomActive; }
    int GetTargetElement() const { return m_targetElement; }
    int GetToolMode() const { return m_toolMode; }
    const CPaletteSettings& GetPaletteSettings() const { return m_palette; }
    const CImageAdjustmentSettings& GetImageAdjustment() const { return m_imageAdjustment; }
    const CWaterfallFeatureSettings& GetFeatureSettings() const { return m_features; }
    const CUnitSettings& GetUnitSettings() const { return m_units; }
    static int GetBlinkCounter();
    static void SetBlinkCounter(int counter);
    // The blink colour of a counter value (0x00BBGGRR).
    static COLORREF BlinkColour(int counter);

    // Tools and markers.
    CWaterfallGeometry Geometry() const { return CWaterfallGeometry(m_raster, m_raster.GetDataManager()); }
    int GetToolStep() const { return m_toolStep; }
    QPoint GetMeasurePoint(int i) const { return m_measure[i < 0 || i > 2 ? 0 : i]; }
    int GetAreaPointCount() const { return static_cast<int>(m_area.size()); }
    const std::vector<QPoint>& GetAreaPoints() const { return m_area; }
    bool IsCursorClipped() const { return m_cursorClipped; }
    const TWaterfallPick& GetLastPick() const { return m_pick; }
    void ShowMeasurement(const QString& text);
    // The new marker's index, -1 when none was stored.
    int CreateMarker(int x, int y);
    // The picture around the point, the zoom size square (highlighted), as GIF bytes; none
    // when there is no picture there, and why says why.
    std::vector<BYTE> SnapshotPicture(int x, int y, std::string* why = nullptr);
    void ShowMarkerTip(int index, const TMarker& marker, QPoint point);
    QWidget* GetTipWindow() const { return m_tip; }
    int GetPendingMarker() const { return m_pendingMarker; }
    void PickDepth();
    // Shows the contact's ping and marks it where it lies as CreateMarker does; mark gets the
    // marker made (-1 none) and the point.
    void MarkContact(TContactMark& mark);

    // Overlays and readouts.
    // alongTrack false: the row's ping has just come in at the top and has no height yet.
    void HighlightMarkerRow(int rowCounter, bool alongTrack = true);
    void SetHighlightRect(const QRect& rect);
    void SetMarkerPoint(QPoint point);
    bool IsHighlightOn() const { return m_highlightOn; }
    QRect GetHighlightRect() const { return m_highlightRect; }
    QPoint GetMarkerPoint() const { return m_markerPoint; }
    void DrawEventOverlays(QPainter& dc);
    void DrawContactOutlines(QPainter& dc);
    void DrawBottomLine(QPainter& dc);
    void DrawReadouts(QPainter& dc);
    void DrawMarkerSymbol(QPainter& dc, QPoint point, COLORREF colour);
    void DrawLabel(QPainter& dc, int x, int y, const QString& text);

    // The right-button menu as it would open now (the caller owns it).
    QMenu* CreateContextMenu();
    void OnCommand(UINT id);

protected:
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    void OnTimer(UINT_PTR id) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // The frame that holds the view (the parent of its splitter), or the main window.
    CWnd* HoldingFrame() const;
    LRESULT MessageMap(UINT msg, WPARAM wParam, LPARAM lParam);
    void OnPictureContentMessage(UINT msg, WPARAM wParam, bool first);
    void ApplyPaletteSettings(WPARAM wParam);
    void ApplyFeatureSettings(WPARAM wParam);
    void ResetTools();
    void OnToolCommand(UINT id);
    void OnLeftButtonDown(QMouseEvent* event);
    void ConfineCursor();
    void ReleaseCursor();
    void ZoomAt(QPoint p);
    void CloseArea(QPoint p);
    void ShowMarkerTipNear(QPoint p);
    void HideTip();
    QString LengthText(double metres, const char* format) const;
    // The readouts' parts, in the order DrawReadouts draws them.
    void DrawTowfish(QPainter& dc);
    void DrawToolReadout(QPainter& dc, COLORREF colour);
    void DrawRangeLabel(QPainter& dc);
    void DrawAreaOutline(QPainter& dc, COLORREF colour);
    void DrawHeightLines(QPainter& dc, COLORREF colour);
    void DrawPositionLabel(QPainter& dc);
    void DrawHighlight(QPainter& dc, COLORREF colour, int counter);
    void DrawPercentLines(QPainter& dc);
    // New rows of a step or a rebuild bring their markers' highlights; a standing one moves.
    void AfterPictureMoved(int oldTopRow, bool rebuilt);
    // The point of the picture where a ping's side shows a slant range; false when off it.
    bool ContactPoint(int ping, bool starboard, double slantRange, QPoint* point) const;
    // Repaints when the picture moved; true when it did.
    bool Follow(int target);

    CWaterfallBoat m_boat;
    CWaterfallAlerts m_alerts;
    CWaterfallRaster m_raster;
    CWaterfallToolbar* m_toolbar = nullptr;
    CMagnWnd* m_magnifier = nullptr;
    bool m_secondView = false;
    bool m_advancedMode = false;
    bool m_updatesEnabled = true;
    bool m_zoomActive = false;
    int m_toolMode = 0;
    int m_toolStep = 0;
    int m_targetElement = -1;
    QPoint m_measure[3];
    std::vector<QPoint> m_area;
    bool m_cursorClipped = false;
    QPoint m_cursor;
    TWaterfallPick m_pick;
    int m_pendingMarker = -1;
    QWidget* m_tip = nullptr;
    QLabel* m_tipText = nullptr;
    QLabel* m_tipIcon = nullptr;
    CMovingAverage m_amplitudeAverage;
    bool m_highlightOn = false;
    QRect m_highlightRect;
    QPoint m_markerPoint;
    bool m_markerPointSet = false;
    CImageAdjustmentSettings m_imageAdjustment;
    CPaletteSettings m_palette;
    CUnitSettings m_units;
    CWaterfallFeatureSettings m_features;
    std::vector<TContactOutline> m_contacts;
};
