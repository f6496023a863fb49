#pragma once
// A waterfall view: the window of a CWaterfallRaster. It follows its view's display position
// on a 33 ms timer, takes its view's settings, channels and data manager from the main
// frame's broadcasts (Waterfall View 1 acts on the first-view messages, a view marked as the
// second on their second-view twins), passes the private messages on to its toolbar, and
// copies the raster's picture to the screen.
#include "platform/Wnd.h"
#include "settings/ImageAdjustmentSettings.h"
#include "settings/PaletteSettings.h"
#include "settings/UnitSettings.h"
#include "settings/WaterfallFeatureSettings.h"
#include "waterfall/WaterfallAlerts.h"
#include "waterfall/WaterfallBoat.h"
#include "waterfall/WaterfallRaster.h"

#include <QWidget>

class CMagnWnd;
class CWaterfallToolbar;
class QMenu;

class CWaterfallView : public QWidget, public CWnd {
public:
    static constexpr UINT_PTR kFollowTimer = 49;   // 33 ms
    static constexpr UINT_PTR kBlinkTimer = 95;    // 95 ms
    static constexpr UINT_PTR kHighlightTimer = 501;
    // Commands of the view's menu and tools.
    static constexpr UINT ID_ZOOM_TOOL = 32798;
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
    void leaveEvent(QEvent* event) override;

private:
    // The frame that holds the view (the parent of its splitter), or the main window.
    CWnd* HoldingFrame() const;
    LRESULT MessageMap(UINT msg, WPARAM wParam, LPARAM lParam);
    void ApplyPaletteSettings(WPARAM wParam);
    void ApplyFeatureSettings(WPARAM wParam);
    void ResetTools();
    void SetZoomTool(bool on);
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
    CImageAdjustmentSettings m_imageAdjustment;
    CPaletteSettings m_palette;
    CUnitSettings m_units;
    CWaterfallFeatureSettings m_features;
};
