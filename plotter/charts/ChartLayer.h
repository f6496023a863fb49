#pragma once
// Nautical chart layer: reads the S-57 cells of a folder and draws them with QPainter.
// The reader library stays behind this interface; plotters and tests see only this class.
#include <QColor>
#include <QPointF>
#include <QString>

#include <bitset>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QPainter;

// East is east of west: a rectangle across 180 degrees has an east edge beyond 180 (or a west
// edge below -180).
struct CGeoRect {
    double north = 0.0;
    double south = 0.0;
    double east = 0.0;
    double west = 0.0;
};

struct CChartCellInfo {
    std::string name;                        // file name of the base cell
    CGeoRect extent;                         // of the features read
    int usageBand = 0;                       // intended usage, 1 overview .. 6 berthing
    int updateNumber = 0;                    // last update applied
    std::vector<int> updatesNotApplied;      // update files beside the cell that were not applied
    std::map<std::string, int> featureCounts;  // per object class
};

// What one frame paints, already in pixels: the layer builds it, then paints it.
struct CChartDrawList {
    enum Kind : std::uint8_t { Area, Line, Symbol, Text };
    struct Op {
        Kind kind;
        std::uint8_t style;
        std::uint32_t first;   // Area, Line: points; Text: texts
        std::uint32_t count;   // Area, Line: points
        QPointF at;            // Symbol, Text
    };
    std::vector<Op> ops;
    std::vector<QPointF> points;
    std::vector<QString> texts;
    void Clear();
    // The painting half of a draw.
    void Paint(QPainter& painter) const;
};

class CChartLayer {
public:
    static constexpr int VIEWING_GROUP_COUNT = 100000;
    static constexpr int TEXT_GROUP_COUNT = 100;
    static constexpr long MIN_SCALE = 100;
    static constexpr long MAX_SCALE = 100000000;
    static constexpr double DEFAULT_PIXEL_SIZE_METRES = 0.000381;

    // Colours a probe of a rendered frame can recognise.
    static QColor LandColour();
    static QColor DeepWaterColour();

    CChartLayer();
    ~CChartLayer();
    CChartLayer(const CChartLayer&) = delete;
    CChartLayer& operator=(const CChartLayer&) = delete;

    // Reads every base cell (*.000) under the folder with its updates applied. What could not
    // be read is listed in OpenProblems(), the rest stays usable. True when a cell was read.
    // While a SharedRead of the same folder lives, its cells are taken instead.
    bool Open(const std::filesystem::path& folder);
    void Close();
    bool IsOpen() const { return !m_cells.empty(); }
    const std::vector<std::string>& OpenProblems() const { return m_problems; }
    std::vector<CChartCellInfo> Cells() const;
    // How often a chart folder was walked and read in this process.
    static int FolderReads();

    // What a layer read of its folder, offered to every layer that opens the same folder while
    // this lives: a folder checked on Apply and opened by the plotter in the same Apply is
    // read once. Short-lived by design, so a folder changed on disk is read again next time.
    class SharedRead {
    public:
        explicit SharedRead(const CChartLayer& layer);
        ~SharedRead();
        SharedRead(const SharedRead&) = delete;
        SharedRead& operator=(const SharedRead&) = delete;
    };

    // Union of the cells' extents; false without cells.
    bool ChartExtent(CGeoRect& out) const;
    std::map<std::string, int> FeatureCounts() const;

    // View. Sizes and scales of 0 or below are refused (false) and change nothing.
    bool SetSize(int width, int height);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Without an anchor the view's centre keeps its position.
    bool SetDisplayScale(long scale, const QPointF* anchor = nullptr);
    long DisplayScale() const { return m_scale; }
    // One of the scale steps `change` steps away (negative: larger scale, closer in). False
    // when the steps run out; newScale is then the last step in that direction.
    bool CalculateNewDisplayScale(long oldScale, long change, long& newScale) const;
    static const std::vector<long>& ScaleSteps();
    // False for a position that is not one.
    bool SetPosition(double lat, double lon, QPointF pixel);
    // Centres the rectangle and picks the step that shows all of it; false for an empty one.
    // A rectangle whose east edge is west of its west edge crosses 180 degrees.
    bool SetPositionAndScale(const CGeoRect& rect);
    bool SetPixelSizeMetres(double metres);
    // Continuous across 180 degrees, as CGeoRect says.
    CGeoRect ViewExtent() const;

    // A position is taken the short way round from the view's reference position, so positions
    // either side of 180 degrees lie side by side.
    QPointF GeoToPixel(double lat, double lon) const
    {
        double d = lon - m_lon0;
        if (d > 180.0)
            d -= 360.0;
        else if (d <= -180.0)
            d += 360.0;
        return {m_originX + d * m_kx, m_originY - (lat - m_lat0) * m_ky};
    }
    // The longitude is continuous from the view's reference position: it may lie beyond 180.
    void PixelToGeo(QPointF pixel, double& lat, double& lon) const
    {
        lon = m_lon0 + (pixel.x() - m_originX) / m_kx;
        lat = m_lat0 - (pixel.y() - m_originY) / m_ky;
    }

    // Drawing options.
    void SetViewingGroupRange(int first, int last, bool show);
    void SetViewingGroup(int id, bool show);
    bool ViewingGroup(int id) const;
    void SetTextGroup(int id, bool show);
    bool TextGroup(int id) const;
    void SetTwoColourShading(bool on) { m_twoColour = on; }
    void SetSafetyDepthMetres(double m) { m_safetyDepth = m; }
    void SetShallowContourMetres(double m) { m_shallowContour = m; }
    void SetSafetyContourMetres(double m) { m_safetyContour = m; }
    void SetDeepContourMetres(double m) { m_deepContour = m; }
    void SetDepthUnitsFeet(bool feet) { m_feet = feet; }

    // Builds the frame of the current view; quick leaves out soundings, text, symbols and all
    // contours but the safety contour.
    void BuildDrawList(CChartDrawList& out, bool quick) const;
    // False, with the reason in *error, when nothing could be drawn (no cells, no view, a
    // painter that is not active).
    bool Draw(QPainter& painter, bool quick, std::string* error = nullptr) const;

    // One cell as read, and one feature of it; opaque, named here for the reader.
    struct Feature;
    struct Cell;

private:
    void UpdateFactors();
    // One cell's part of a frame, the cell moved east by shift degrees.
    void BuildCell(CChartDrawList& out, const Cell& cell, const CGeoRect& view, double shift, bool quick,
                   double safety) const;
    void BuildCellNames(CChartDrawList& out, const Cell& cell, const CGeoRect& view, double shift) const;
    // The style of a depth area by the contours the operator set.
    std::uint8_t DepthAreaStyle(double depth) const;
    // Where a feature's symbol or name hangs: its first point.
    QPointF Anchor(const Cell& cell, const Feature& f, double shift) const;
    // A longitude already on the view's side of 180 degrees, without folding.
    QPointF Project(double lat, double lon) const
    {
        return {m_originX + (lon - m_lon0) * m_kx, m_originY - (lat - m_lat0) * m_ky};
    }
    double SafetyContourValue() const;

    std::vector<std::shared_ptr<const Cell>> m_cells;   // read once, shared by the layers of a SharedRead
    std::vector<std::string> m_problems;
    std::filesystem::path m_folder;                      // the folder's one name, to match a SharedRead

    int m_width = 0;
    int m_height = 0;
    long m_scale = 5000;
    double m_pixelMetres = DEFAULT_PIXEL_SIZE_METRES;
    double m_lat0 = 0.0, m_lon0 = 0.0;       // position at the origin pixel
    double m_originX = 0.0, m_originY = 0.0;
    double m_refLat = 0.0;                   // latitude whose parallel keeps its true length
    double m_kx = 1.0, m_ky = 1.0;           // pixels per degree

    std::unique_ptr<std::bitset<VIEWING_GROUP_COUNT>> m_viewing;
    std::bitset<TEXT_GROUP_COUNT> m_text;
    bool m_twoColour = false;
    bool m_feet = false;
    double m_safetyDepth = 5.0;
    double m_shallowContour = 2.0;
    double m_safetyContour = 20.0;
    double m_deepContour = 30.0;
};
