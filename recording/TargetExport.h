#pragma once
// The survey's targets for a GIS or a globe viewer: one point per target with its readings and
// snapshot, written through GDAL/OGR as CSV, KML, KMZ (with the snapshots inside), GeoJSON,
// GeoPackage or Shapefile, and on request the towfish's and the boat's tracks as lines. The
// whole output is built in memory and lands beside the chosen path under a temporary name,
// renamed when complete, so a failure leaves nothing half-written. No widgets: the Tools-menu
// dialog and the export command both drive it.
#include "data/PlausibleFixes.h"
#include "events/Marker.h"

#include <functional>
#include <string>
#include <vector>

class CDataManager;

enum class TargetFormat { Csv, Kml, Kmz, GeoJson, GeoPackage, Shapefile };

// A closed ring of (longitude, latitude). Where a ring crosses 180 degrees its longitudes may
// run on past it or wrap round; the export cuts it there either way.
using TargetCoverageRing = std::vector<std::pair<double, double>>;
// An area the pings' swaths reached: its outer ring, then its holes where no ping reached.
using TargetCoveragePolygon = std::vector<TargetCoverageRing>;

struct TargetExportOptions {
    TargetFormat format = TargetFormat::Csv;
    // CSV: a text cell that begins with '=', '+', '-' or '@' gets a leading apostrophe, so a
    // spreadsheet shows it as text instead of running it as a formula.
    bool guardFormulas = false;
    // The towfish's and the boat's tracks as line layers (KML, KMZ, GeoJSON, GeoPackage).
    bool tracks = false;
    // The swath the pings covered as a polygon layer (the same formats).
    bool coverage = false;
    // With the coverage: what of a plan's area it leaves, from the covered areas, as a layer
    // of its own; false (why says why) when it cannot be had. None when not set.
    using CoverageGaps = std::function<bool(const std::vector<TargetCoveragePolygon>& covered,
                                            std::vector<TargetCoveragePolygon>* gaps, std::string* why)>;
    CoverageGaps coverageGaps;
    // Only these marker ids; every target when empty.
    std::vector<int> only;
};

// A track as a line: positions in WGS 84 degrees, one line per run of the survey (where the
// recording went on without a break), across its data files; dataFile names the first.
struct TargetTrackLine {
    std::string dataFile;
    std::vector<std::pair<double, double>> lonLat;
};

// What the export reads; the program's answers come from the data manager.
class CTargetSource {
public:
    virtual ~CTargetSource() = default;
    // The folder the markers' snapshot names are joined to.
    virtual std::string GetSurveyFolder() = 0;
    virtual int GetMarkerCount() = 0;
    // False for an id that names no slot.
    virtual bool GetMarker(int id, TMarker* out) = 0;
    // The name of the data file that holds the ping; false when unknown.
    virtual bool GetPingFile(int elementIndex, std::string* fileName) = 0;
    // Where the towfish was at the ping (or, without one, at the time); WGS 84 degrees.
    virtual bool GetTowfishPosition(int elementIndex, double time, double* lat, double* lon) = 0;
    // The towfish's and the boat's tracks at every ping, a line per run of the survey.
    virtual void GetTracks(std::vector<TargetTrackLine>* towfish, std::vector<TargetTrackLine>* boat) = 0;
    // The pings GetTracks left out of the towfish's track for their fixes (no vessel makes them).
    virtual CFixesLeftOut GetTrackLeftOut() { return {}; }
    // What GetTracks found of the fixes besides: stalls bridged, stale fixes, steps that stay;
    // one sentence each.
    virtual std::vector<std::string> GetTrackNotes() { return {}; }
    // The covered swath, its areas apart from each other; false (why says why) when it cannot
    // be had. Placing the pings on the ground takes the mosaic, which the data manager alone
    // does not have.
    virtual bool GetCoverage(std::vector<TargetCoveragePolygon>* areas, std::string* why);
};

class CDataManagerTargetSource : public CTargetSource {
public:
    explicit CDataManagerTargetSource(CDataManager* dm) : m_dm(dm) {}
    std::string GetSurveyFolder() override;
    int GetMarkerCount() override;
    bool GetMarker(int id, TMarker* out) override;
    bool GetPingFile(int elementIndex, std::string* fileName) override;
    bool GetTowfishPosition(int elementIndex, double time, double* lat, double* lon) override;
    void GetTracks(std::vector<TargetTrackLine>* towfish, std::vector<TargetTrackLine>* boat) override;
    CFixesLeftOut GetTrackLeftOut() override { return m_trackLeftOut; }
    std::vector<std::string> GetTrackNotes() override { return m_trackNotes; }

private:
    CDataManager* m_dm;
    CFixesLeftOut m_trackLeftOut;
    std::vector<std::string> m_trackNotes;
};

// A layer of points with fields of its own (found contacts, for one), written in the targets'
// formats the same way the targets are: CSV's latitude and longitude first, a point elsewhere.
struct TargetPointLayer {
    enum class Kind { Text, Integer, Real };
    struct Field {
        const char* name;
        const char* dbfName;   // ten letters at most
        Kind kind;
    };
    struct Cell {
        bool null = true;
        std::string text;
        long long integer = 0;
        double real = 0.0;
        static Cell Text(std::string s);
        static Cell Integer(long long v);
        static Cell Real(double v);   // null unless a finite value
    };
    struct Point {
        bool placed = false;
        double lat = 0.0, lon = 0.0;
        std::vector<Cell> cells;   // one a field
        std::string imagePath;     // its snapshot's file, carried in a KMZ
        std::vector<unsigned char> image;   // or the snapshot itself
        std::string imageName;     // the snapshot's bare name there
    };
    std::string name;
    std::vector<Field> fields;
    // The field a KMZ points at its snapshot with, -1 for none.
    int snapshotField = -1;
    std::vector<Point> points;
};

struct TargetExportResult {
    bool ok = false;
    std::string error;                 // why it failed: the file and the system's reason
    int targets = 0;                   // targets asked for
    int withoutPosition = 0;           // of them, without a position (left out but for CSV)
    int textsCut = 0;                  // targets whose texts a Shapefile could not hold whole
    int textsReplaced = 0;             // targets whose texts held characters XML does not allow
    CFixesLeftOut trackLeftOut;        // pings left out of the towfish's track for their fixes
    std::vector<std::string> trackNotes;   // the track's stalls and steps, told
    bool cancelled = false;            // the progress said stop: nothing was written
    std::vector<std::string> written;  // every file written

    // The counts the operator should know, one sentence each.
    std::vector<std::string> Notes(TargetFormat format) const;
};

class CTargetExport {
public:
    // Progress: steps done and their count (each target read and written, each line and area
    // of the extra layers, counted once known); asked at every step, false stops the export
    // and nothing is written.
    using Progress = std::function<bool(int done, int count)>;
    static constexpr const char* kCancelled =
        "The export was cancelled: no file was written; files of the same names are as they were.";
    // Gives the file to write in place of an output file (the caller renames it when all are
    // whole); false with the system's reason.
    using Stage = std::function<bool(const std::string& output, std::string* temporary, std::string* why)>;

    CTargetExport(CTargetSource& source, const TargetExportOptions& options);

    // A layer of points of its own in place of the targets (the options' format and formula
    // guard count; tracks and coverage are not written), landed as the targets are.
    static TargetExportResult WritePoints(TargetPointLayer layer, const TargetExportOptions& options,
                                          const std::string& path, const Stage& stage, const Progress& progress = {});

    // Writes path (and the files that go with it, OutputFiles). An existing file is replaced:
    // whoever calls asks first.
    TargetExportResult Write(const std::string& path, const Progress& progress = {});
    // The same, each file written whole into what stage gives for it and left there.
    TargetExportResult WriteStaged(const std::string& path, const Stage& stage, const Progress& progress = {});

    // Every file Write makes for path: a Shapefile's companions, GeoJSON's track files.
    static std::vector<std::string> OutputFiles(const std::string& path, const TargetExportOptions& options);

    static const char* FormatName(TargetFormat format);        // "CSV", "KML", ...
    static const char* FormatExtension(TargetFormat format);   // "csv", "kml", ...
    static const char* FormatKey(TargetFormat format);         // as the command line names it
    static bool ParseFormat(const std::string& key, TargetFormat* format);
    // Whether the format takes the track and coverage layers.
    static bool TakesTracks(TargetFormat format);

    // "2026-12-16T09:41:07.250Z"; empty for a time at or before 1970.
    static std::string IsoTime(double secondsSince1970);
    // The channel id's name: "PORT 1", "STBD 1", "PORT 2", "STBD 2"; empty for another id.
    static const char* ChannelName(int channelId);

private:
    TargetExportResult Run(const std::string& path, const Stage& stage, const Progress& progress);

    CTargetSource& m_source;
    TargetExportOptions m_options;
};
