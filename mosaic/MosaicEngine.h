#pragma once
// Places every ping on the ground and paints it into a mosaic. A ping stands where the towfish
// was at its time (layback as the layback events say; the boat's position without one), across
// the heading data/EchoGround's rule gives every echo (the course made good it leaves to the
// engine is measured over the towfish's positions a second either side); its samples,
// processed as the waterfall views process them, are laid out by ground range (the water
// column left out), port to the left. Each ping is painted as a strip to the next one, so that
// fast pings leave no holes and a stopped towfish paints the same line again; a step faster
// than the boat could go (a bad fix) or a time gap ends the strip there. The GeoTIFF export and
// the plotter's live layer both paint through this one engine.
#include "mosaic/MosaicBrightness.h"
#include "mosaic/MosaicCanvas.h"
#include "mosaic/MosaicProjection.h"
#include "data/AltitudeSource.h"
#include "data/PlausibleFixes.h"
#include "data/SonarElement.h"
#include "data/SonarRecord.h"
#include "settings/ImageAdjustmentSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CXTFSource;

struct MosaicOptions {
    double resolution = 0.0;          // metres per pixel; 0: automatic
    MosaicOverlap overlap = MosaicOverlap::BetterLook;
    // The sonar's own pattern and gains divided out (CMosaicBrightness); None paints the
    // samples as the image adjustment makes them.
    MosaicNormalize normalize = MosaicNormalize::GrazingAngle;
    int palette = -1;                 // -1 grey, else a display palette's index
    bool invertPalette = false;
    CImageAdjustmentSettings imageAdjustment;
    int viewChannels = 0;             // as the waterfall's "View Channels" (0 automatic)
    std::size_t memoryBudget = CMosaicCanvas::kDefaultBudget;
    // The altitude a ping is placed with: the altitude used as this source chooses it, the
    // bottom track asked through the source read from. Without one (or at 0) the slant range
    // is taken as the ground range.
    AltitudeSource altitudeSource = AltitudeSource::Altimeter;
    CBottomTrackParams trackParams;
};

struct MosaicCounts {
    int pings = 0;             // pings offered
    int placed = 0;            // pings with a place on the map
    int withoutPosition = 0;   // no towfish position at the ping's time
    int unreadable = 0;        // neither side could be read
    int beyondReach = 0;       // of them, the altitude at or beyond the range: no seabed in reach
    int jumps = 0;             // stretches of fixes no vessel makes, their pings left out (CPlausibleFixes)
    CFixesLeftOut leftOut;     // those pings, and the stretches' seconds
    int offGrid = 0;           // placed where the grid cannot draw the ping at its size
    int strips = 0;            // strips painted
    int breaks = 0;            // strips not painted: a bad fix
};

class CMosaicEngine {
public:
    // Seconds either side of a ping over which the course made good is taken.
    static constexpr double kCourseSpan = 1.0;
    // Pings further apart in time than this are not joined.
    static constexpr double kMaxJoinSeconds = 2.0;

    CMosaicEngine(CXTFSource& source, const MosaicOptions& options);
    ~CMosaicEngine();
    CMosaicEngine(const CMosaicEngine&) = delete;
    CMosaicEngine& operator=(const CMosaicEngine&) = delete;

    // The resolution chosen for a range (metres) and the samples a side: the across-track
    // size of a sample, but no finer than a thousandth of the range, rounded up to 1, 2 or 5
    // times a power of ten.
    static double AutomaticResolution(double rangeMetres, int samples);
    // The resolution of 1, 2 or 5 times a power of ten at or above wanted (metres per pixel).
    static double RoundResolution(double wanted);

    // The grid: the survey's centre chooses the projection; false (why says why) when it
    // cannot be set up or the resolution is not a positive number.
    bool Begin(double centreLatitude, double centreLongitude, double resolution, std::string* why = nullptr);
    bool IsBegun() const { return m_projection.IsOpen(); }

    // Places element i and paints the strip from the ping placed before it; false when the
    // ping has no place (no position, nothing readable).
    bool AddPing(int element);

    // A ping read, decoded and processed for painting. Reading is the views' work and takes
    // most of a ping's time, so an export reads ahead on other threads while this one paints:
    // Read may run on any thread once the grid is begun, each thread with a Reader of its own;
    // Paint takes the readings in the pings' order, on one thread.
    struct Side {
        double width = 0;                 // ground range covered, metres
        std::vector<std::uint8_t> levels; // per ground bin of BinWidth(); 0 none
        std::vector<float> values;        // normalising: the bins' brightness before; < 0 none
        CMosaicBrightness::Key key;       // normalising: the table the values are divided by
        std::vector<std::uint8_t> looks;  // the better look's overlap: how well each bin is seen
    };
    // Where the towfish was at a ping's time, on the grid: the towfish, a point 10 m north of
    // it, a point the ping's range east of it, and (when the heading is the course made good)
    // the towfish a course span before and after.
    struct Fix {
        bool positioned = false;          // a position at the ping's time
        bool leftOut = false;             // none: its fixes were left out, in this stretch
        LeftOutStretch stretch;
        double latitude = 0, longitude = 0;
        bool found = false;               // and placed on the grid
        int n = 0, before = -1, after = -1;
        double reach = 0;                 // metres to the point east
        double xs[5] = {}, ys[5] = {};
        bool headed = false;              // the towfish's own or the navigation's heading
        bool courseValid = false;
        double heading = 0;               // degrees true, when headed
        double course = 0;                // degrees true
        double speedLimit = 0;            // m/s
    };
    struct Reading {
        bool read = false;                // the element was there
        CSonarElement element;
        double altitude = 0;
        bool any = false;                 // a side was readable
        bool beyondReach = false;         // a side was read, its range short of the altitude
        Side sides[2];                    // port, starboard
        Fix fix;
    };
    class Reader {
    public:
        Reader();
    private:
        friend class CMosaicEngine;
        bool learning = false;            // the sides' brightness learned, no levels made
        bool keeping = false;             // and their values kept for Level
        // This thread's counts for the tables it learns (CMosaicBrightness::Learner), and the
        // tables they are for.
        CMosaicBrightness::Learner* learner = nullptr;
        const CMosaicBrightness* learnerFor = nullptr;
        // Each side's packet, fetched with the ping under one hold of the source's lock (a
        // reader that waits for it on a busy machine waits for a wake-up); null when none.
        // Never cleared: only what a packet's read writes is read (an export makes five
        // readers, and clearing their room was a tenth of a short export's setting up).
        std::unique_ptr<std::uint8_t[]> packets[2];
        const std::uint8_t* sides[2] = {};
        int channelSlots[2] = {-1, -1}, entries[2] = {-1, -1};
        CSonarRecord record;
        // Each ground bin's samples, kept while range, delay, altitude and samples stay.
        struct Bins {
            int samples = -1;
            double range = 0, delay = 0, altitude = 0, bin = 0, width = 0;
            std::vector<std::pair<int, int>> spans;   // first and last sample; first > last: none
        } bins;
    };
    void Read(int element, Reading* out, Reader& reader);
    // Normalising in one read of each ping: Read that learns the sides' brightness and keeps
    // their values, no levels made; once the tables are frozen, Level makes them and the looks.
    void ReadToLearn(int element, Reading* out, Reader& reader);
    void Level(Reading& reading);
    // As AddPing for a reading; its sides are taken (left in some other ping's state).
    bool Paint(Reading& reading);
    // Paints the last ping's strip, which has no next ping to reach.
    void Finish();

    // The brightness tables (null when not normalising). The live layer's learn as it paints;
    // an export begins learning, learns from the pings it chooses (any thread, a Reader each)
    // and freezes the tables before the first ping is painted.
    CMosaicBrightness* Brightness() { return m_brightness.get(); }
    void BeginLearning();
    void LearnBrightness(int element, Reader& reader);
    void FreezeBrightness();

    // Painting on threads: the canvas in bands, one painter a band, the strips handed to them
    // as they come. Before the first ping; an export's, not the live layer's (no changes noted).
    void PaintOnThreads(int threads);
    // Waits until the painters are through every strip handed to them.
    void Settle();

    CMosaicCanvas& Canvas()
    {
        Settle();
        return *m_canvas;
    }
    const CMosaicProjection& Projection() const { return m_projection; }
    double Resolution() const { return m_resolution; }
    // Grid coordinates of the top left corner of pixel (0, 0).
    double OriginX() const { return m_originX; }
    double OriginY() const { return m_originY; }
    const MosaicCounts& Counts() const { return m_counts; }
    const MosaicOptions& Options() const { return m_options; }
    // Grows with every strip painted: a picture drawn from the canvas before is stale.
    std::uint64_t Generation() const { return m_generation; }
    // Notes which blocks of the canvas the strips paint, so that a picture drawn from it is
    // drawn again only there; off until asked for (an export draws no picture).
    static constexpr int kChangeBlock = 16;   // canvas pixels a side
    void TrackChanges(bool on);
    // The blocks (column and row of blocks) painted since the last call, each once; false when
    // none was. all: more was painted than is worth listing, the whole picture is to be drawn.
    bool TakeChanged(std::vector<std::pair<std::int64_t, std::int64_t>>* blocks, bool* all);

    // The area the strips cover, as valid polygons apart from each other: each its outer ring,
    // then its holes where no ping reached; every ring closed, (latitude, longitude) WGS 84 degrees,
    // simplified within a pixel (a metre at the least). The longitudes run on past 180 where
    // the area crosses it, so that no ring jumps round the globe.
    using CoveredPolygon = std::vector<std::vector<std::pair<double, double>>>;
    std::vector<CoveredPolygon> CoveredArea() const;
    // The pieces that area is the union of, in the order they were kept: each an outline of
    // three or four corners, grid metres (the plotter takes them a few at a time as they grow).
    std::size_t PieceCount() const { return m_pieces.size(); }
    const std::vector<std::pair<double, double>>& PieceAt(std::size_t i) const { return m_pieces[i]; }

    // Where a ping stands on the grid.
    struct Place {
        double time = 0;
        double x = 0, y = 0;           // towfish, grid metres
        double headingX = 0, headingY = 1;   // unit heading on the grid
        double scale = 1;              // grid metres per metre on the ground
        double speedLimit = 0;         // m/s beyond which a step is a bad fix
        double altitude = 0;
    };
    bool Locate(const CSonarElement& element, Place* place);

private:
    // The fix of a ping: any thread, as Read. Placing it is the painting thread's, which keeps
    // the heading last made good for a towfish that stopped.
    bool FindFix(const CSonarElement& element, Fix* fix);
    // FindFix's halves: what the source says (its lock held), then the points on the grid.
    bool FixFromSource(const CSonarElement& element, Fix* fix);
    bool ProjectFix(Fix* fix);
    // The element's sides' packets into the reader; the source's lock held.
    void FetchSides(const CSonarElement& element, Reader& reader);
    bool PlaceFix(const CSonarElement& element, const Fix& fix, Place* place);

private:
    struct Ping {
        Place place;
        Side sides[2];                    // port, starboard
    };
    // The altitude of element i (metres, 0 when there is none).
    double AltitudeOf(int index, const CSonarElement& element);
    // The sides from the packets FetchSides fetched. beyondReach: a side was read but its
    // range does not reach past the altitude.
    bool LoadSides(const CSonarElement& element, double altitude, Side* sides, Reader& reader, bool* beyondReach);
    void Profile(const CSonarRecord& record, double altitude, Side& side, Reader::Bins& bins) const;
    // How well a side sees each of its bins (MosaicOverlap::BetterLook): not under the towfish,
    // where the beam is weakest and the ground range least sure, nor at the far range; between
    // those, the nearer the better.
    static void Looks(double altitude, std::size_t bins, Side& side);
    // A side's values learned from or turned into levels, as the tables say.
    void Normalize(const CSonarRecord& record, int s, double altitude, Side& side, Reader& reader);
    // A pixel takes the bin its centre falls in: bins as wide as a pixel, so that no bin
    // (and no echo in it) falls between two pixel centres.
    double BinWidth() const { return m_resolution; }
    // Paints ping's strip towards next (null: a strip one pixel long along its heading).
    void PaintStrip(const Ping& ping, const Place* next);
    struct Quad {
        double p[4][2];                  // nadir and far edge of this ping, far edge and nadir of the next
        double binsPerU = 0;
        const std::uint8_t* levels = nullptr;
        const std::uint8_t* looks = nullptr;   // null: every bin alike
        std::size_t bins = 0;
    };
    // band: only the rows of that band of the canvas; -1 all.
    void FillQuad(const Quad& quad, std::vector<std::uint8_t>& run, int band);
    class Painters;
    bool Joins(const Place& from, const Place& to) const;
    // edges: far edge of port and starboard (grid x, y), at this ping and at the strip's end.
    void NoteOutline(const double (&edges)[2][2][2], bool runEnds);
    void KeepReached();
    void EndRun();

    CXTFSource& m_source;
    MosaicOptions m_options;
    CMosaicProjection m_projection;
    std::unique_ptr<CMosaicCanvas> m_canvas;
    std::unique_ptr<Painters> m_painters;
    std::unique_ptr<CMosaicBrightness> m_brightness;
    double m_resolution = 0;
    double m_originX = 0, m_originY = 0;
    MosaicCounts m_counts;
    std::uint64_t m_generation = 0;

    // Readers on other threads ask the source too: one at a time.
    std::mutex m_sourceLock;
    // Readers place their fixes on the grid too: one at a time.
    std::mutex m_projectionLock;
    Reader m_reader;
    Reading m_reading;
    // The looks Level made last, with the altitude and width they were made for.
    struct LevelLooks {
        double altitude = -1;
        Side side;
    } m_levelLooks;
    std::vector<std::uint8_t> m_run;     // one row of a strip's levels
    void NoteChanged(std::int64_t row, std::int64_t col0, std::int64_t col1);
    bool m_trackChanges = false;
    bool m_changedAll = false;
    std::vector<std::pair<std::int64_t, std::int64_t>> m_changed;   // blocks, repeats possible
    bool m_havePrevious = false;
    Ping m_previous;
    Ping m_current;
    bool m_haveHeading = false;
    double m_lastHeadingX = 0, m_lastHeadingY = 1;

    // The covered area: a piece (grid points, a triangle or a quadrilateral) from each ping
    // kept to the next; a ping is kept once an end of its swath moved two pixels (two metres
    // at the least) from the last one kept: on any bend a chord that short strays from the
    // swath by a small part of a pixel.
    using Piece = std::vector<std::pair<double, double>>;
    std::vector<Piece> m_pieces;
    double m_kept[2][2] = {};     // port and starboard far edge of the ping last kept
    double m_reached[2][2] = {};  // and of the strip's end last painted
    bool m_runOpen = false;
};
