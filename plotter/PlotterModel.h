#pragma once
// What the navigation plotter knows and decides, without a widget: the plot surfaces, the
// settings copy, the vessel and towfish at the display position, the coverage track built a
// slice at a time, zooming, centring, the tools and the marker and waypoint look-ups. The
// plotter view owns one and paints what it holds; it answers the few questions the model
// asks of its window through CPlotterWindow.
#include "data/Location.h"
#include "data/NavRecord.h"
#include "events/Marker.h"
#include "plotter/NavigationPlotter.h"
#include "settings/PlotterSettings.h"
#include "settings/UnitSettings.h"
#include "waterfall/WaterfallBoat.h"

#include <QPoint>
#include <QRect>

#include <array>
#include <functional>
#include <memory>
#include <string>

class CDataManager;
class CNavElement;

// The plotter holds distances in metres; the distance converter of the unit settings starts
// from its own data unit (kilometres), so metres go through a converter of their own.
double MetresToDistanceDisplay(const CUnitSettings& units, double metres);
double DistanceDisplayToMetres(const CUnitSettings& units, double value);
class CSonarElement;

// The window side of the model: its track layer and the few things only a window does.
class CPlotterWindow {
public:
    virtual ~CPlotterWindow() = default;
    virtual bool IsShown() const = 0;
    virtual void Invalidate() = 0;
    // The chart is drawn once more a second after settings changed (timer 1009).
    virtual void StartChartTimer() = 0;
    virtual void SetZoomRepeatTimer(bool on) = 0;
    virtual void SetReadout(const std::string& text) = 0;
    // The track layer; false when there is none yet.
    virtual bool HasTrackLayer() const = 0;
    virtual void ClearTrackLayer() = 0;
    virtual void DrawTrackPixel(const QPoint& p) = 0;
    virtual void DrawSwathLine(const QPoint& from, const QPoint& to, bool starboard) = 0;
};

class CPlotterModel {
public:
    enum ToolMode { TOOL_NONE = 0, TOOL_LENGTH = 1, TOOL_WAYPOINT = 2, TOOL_ZOOM = 3 };
    // Commands of the toolbar and the context menu.
    static constexpr unsigned ID_LENGTH_TOOL = 32775;
    static constexpr unsigned ID_WAYPOINT_TOOL = 32820;
    static constexpr unsigned ID_MAP_BEARING_LINE = 32864;
    static constexpr unsigned ID_AUTO_CENTER = 32776;
    static constexpr unsigned ID_ZOOM_IN = 32772;
    static constexpr unsigned ID_ZOOM_OUT = 32773;
    static constexpr unsigned ID_ZOOM_TO_SELECTION = 32849;
    static constexpr unsigned ID_CLEAR_DATA = 32822;
    static constexpr unsigned ID_TOOL_READOUT = 32824;
    static constexpr unsigned ID_PLOTTER_SETTINGS = 129;
    static constexpr unsigned ID_CREATE_WAYPOINT = 138;
    static constexpr unsigned ID_DELETE_ITEM = 32846;
    static constexpr unsigned ID_EDIT_WAYPOINT = 32847;

    // The least vertical extent the view shows: no zero or negative scale reaches a surface
    // or the scale bar.
    static constexpr double kMinRange = 1.0;
    static constexpr double kMinSelectionRange = 50.0;
    static constexpr unsigned kTrackSliceMs = 50;
    static constexpr int kSelectDistance = 40;
    static constexpr int kContextDistance = 10;
    // A ping further than this from a fix in time says nothing of the swath there.
    static constexpr double kSwathPingSeconds = 2.0;

    CPlotterModel();
    ~CPlotterModel();
    CPlotterModel(const CPlotterModel&) = delete;
    CPlotterModel& operator=(const CPlotterModel&) = delete;

    void SetWindow(CPlotterWindow* window) { m_window = window; }
    // Makes the surface of a chart index; the default makes the chartless sheet for 0 and
    // asks the chart factory for 1 and 2.
    using SurfaceFactory = std::function<CNavigationPlotter*(int chartIndex, const QRect& client)>;
    void SetSurfaceFactory(SurfaceFactory factory) { m_surfaceFactory = std::move(factory); }

    // Surface, settings, range and centre.
    int CreatePlotter();
    CNavigationPlotter* GetSurface() const;
    void ApplySettings();
    void SetPlotRange(double metres);
    void MeasurePlotRange();
    void CenterOn(const CLocation& location);
    void RecenterOnSettings();
    void PublishSettings();
    void ClearTrack();
    bool LocationToPixel(QPoint* out, double latitude, double longitude) const;
    bool PixelToLocation(double* latitude, double* longitude, int x, int y) const;
    CLocation PixelLocation(const QPoint& p) const;
    // The latitude or longitude of a client pixel as the grid labels show it.
    std::string GridLabel(const QPoint& p, bool latitude) const;
    double GetMetresPerPixel() const;
    bool GetItem(int index, TMarker* out) const;
    // A new client size (the window has remade its layers).
    void Resize(int cx, int cy);

    // The private messages of the view: true when handled and no default handling follows.
    bool OnMessage(unsigned msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

    // Positions and track.
    void UpdatePositions(bool capture = false);
    void SetPositions(const CNavElement* boat, const CNavElement* towfish, bool laybackApplied);
    // No boat and no towfish: the display position has none.
    void ClearPositions();
    void AutoCenter();
    // One slice of at most kTrackSliceMs; true when the track index moved.
    bool DrawTrackStep(bool capture = false);
    void DrawTrackPoint(double latitude, double longitude);
    // The swath abeam of the heading from delay to delay + range metres on the ground.
    void DrawSwath(double range, double delay, double latitude, double longitude, double heading, bool port,
                   bool starboard);
    // The point distance metres 90 degrees to the left of the heading, as degrees.
    static void ProjectSideOffset(double distance, double latitude, double heading, double* dLat, double* dLon);
    // The capture's work between stopping and restarting the timers: the whole coverage
    // history up to the element drawn, whether or not the window is shown.
    void Capture(const CSonarElement* element);
    void ResetData();

    // Tools, mouse and commands. Points are client pixels.
    void OnCommand(unsigned id);
    bool IsCommandChecked(unsigned id) const;
    void SetTool(int mode);
    void OnLButtonDown(const QPoint& p);
    void OnMouseMove(const QPoint& p);
    void OnLButtonUp(const QPoint& p);
    void OnLButtonDblClk(const QPoint& p);
    // True when the context menu is to be shown (no tool was active).
    bool OnRButtonUp(const QPoint& p);
    void OnEscape();

    void ShowLength();
    std::string DistanceReadoutText(double metres) const;
    void ZoomInStep();
    void ZoomOutStep();
    void ZoomToSelection(const CLocation& a, const CLocation& b, const CLocation& centre);
    // A zoom button held down (zoomIn: which one) or released.
    void SetZoomButtonHeld(bool zoomIn, bool held);
    void OnZoomRepeatTimer();
    void OnPainted() { m_zoomPaintPending = false; }

    int FindNearestItem(int x, int y, int maxDistance) const;
    int FindItemNear(int x, int y, int maxDistance, TMarker* out) const;
    // A waypoint record for the point with the next marker id; false without a main window.
    bool MakeWaypoint(const QPoint& p, TMarker* out) const;
    int CreateWaypointAt(const QPoint& p);
    // Adds or replaces through the main frame, so every window hears of it.
    bool AddWaypoint(TMarker* record);
    bool StoreEditedWaypoint(TMarker* record);
    // Asks first; deletes the context item through the main frame.
    bool DeleteContextItem();

    struct ContextMenuState {
        bool autoCenterChecked = false;
        bool deleteEnabled = false;
        bool editEnabled = false;
    };
    ContextMenuState PrepareContextMenu(const QPoint& client);

    // The round length of the scale bar for a vertical extent, metres.
    static double ScaleBarMetres(double verticalRange);

    // State the view draws from.
    const CPlotterSettings& GetSettings() const { return m_settings; }
    CPlotterSettings& Settings() { return m_settings; }
    const CUnitSettings& GetUnitSettings() const { return m_units; }
    void SetUnitSettings(const CUnitSettings& units) { m_units = units; }
    CDataManager* GetDataManager() const { return m_dataManager; }
    void SetDataManager(CDataManager* dm) { m_dataManager = dm; }
    const CSonarElement* GetCurrentElement() const { return m_currentElement; }
    void SetCurrentElement(const CSonarElement* element) { m_currentElement = element; }
    const QRect& GetClientRect() const { return m_client; }
    const QRect& GetInnerRect() const { return m_inner; }
    double GetVerticalRange() const { return m_verticalRange; }
    int GetLastNavIndex() const { return m_lastNavIndex; }
    int GetTrackIndex() const { return m_trackIndex; }
    const CNavRecord& GetBoatRecord() const { return m_boat; }
    const CNavRecord& GetTowfishRecord() const { return m_towfish; }
    bool IsLaybackApplied() const { return m_laybackApplied; }
    CWaterfallBoat& BoatIcon() { return m_boatIcon; }
    CWaterfallBoat& TowfishIcon() { return m_towfishIcon; }
    bool IsChartDirty() const { return m_chartDirty; }
    void SetChartDirty(bool dirty) { m_chartDirty = dirty; }
    int GetToolMode() const { return m_toolMode; }
    int GetClickState() const { return m_clickState; }
    const CLocation& GetToolPoint1() const { return m_toolPoint1; }
    const CLocation& GetToolPoint2() const { return m_toolPoint2; }
    int GetSelectedIndex() const { return m_selectedIndex; }
    bool IsCursorLocationShown() const { return m_cursorShown; }
    const CLocation& GetCursorLocation() const { return m_cursorLocation; }
    bool IsZoomRepeat(bool zoomIn) const { return zoomIn ? m_zoomInRepeat : m_zoomOutRepeat; }
    bool IsZoomPaintPending() const { return m_zoomPaintPending; }
    bool AreSettingsLocked() const { return m_settingsLocked; }
    int GetContextIndex() const { return m_contextIndex; }
    const TMarker& GetContextItem() const { return m_contextItem; }
    const QPoint& GetContextPoint() const { return m_contextPoint; }

private:
    LRESULT SendToMainFrame(unsigned msg, WPARAM wParam = 0, LPARAM lParam = 0) const;
    void Invalidate();
    // The item nearest (x, y) and its pixel distance (99999 when there is none).
    int NearestItem(int x, int y, double* distance, TMarker* out) const;

    CPlotterWindow* m_window = nullptr;
    SurfaceFactory m_surfaceFactory;

    int m_toolMode = TOOL_NONE;
    TMarker m_contextItem;
    int m_contextIndex = -1;
    QPoint m_contextPoint;
    std::array<std::unique_ptr<CNavigationPlotter>, 3> m_surfaces;
    bool m_chartDirty = true;
    QRect m_client;
    QRect m_inner;
    bool m_cursorShown = false;
    CLocation m_cursorLocation;
    double m_verticalRange = 3000.0;
    CPlotterSettings m_settings;
    bool m_settingsLocked = false;
    CDataManager* m_dataManager = nullptr;
    int m_lastNavIndex = -1;
    CNavRecord m_boat;
    CNavRecord m_towfish;
    bool m_laybackApplied = false;
    CWaterfallBoat m_boatIcon;
    CWaterfallBoat m_towfishIcon;
    int m_trackIndex = -1;
    bool m_zoomInRepeat = false;
    bool m_zoomOutRepeat = false;
    bool m_zoomPaintPending = false;
    CLocation m_toolPoint1;
    CLocation m_toolPoint2;
    int m_clickState = 0;
    const CSonarElement* m_currentElement = nullptr;
    int m_selectedIndex = -1;
    CUnitSettings m_units;
};
