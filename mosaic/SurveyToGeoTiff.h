#pragma once
// A survey's pings as one georeferenced picture: a Cloud-Optimised GeoTIFF (tiled, compressed,
// with overviews, its grid as an EPSG code, nodata where no ping reached), written to a
// temporary file beside the name asked for and renamed over it once whole, so that a cancel,
// a kill or a full disk leaves nothing under that name. No widgets: the dialog and the export
// command both drive it.
#include "mosaic/MosaicEngine.h"

#include <functional>
#include <string>
#include <vector>

class CXTFSource;

// Where a survey's pings lie, of the towfish's positions the engine keeps (CPlausibleFixes):
// the centre that chooses the grid, the box of latitudes and longitudes (west and east as the
// nearest turn to the first position, so that a survey across 180 stays whole), and the
// longest range and the most samples a side, which set the automatic resolution.
struct MosaicFootprint {
    double centreLatitude = 0, centreLongitude = 0;
    double south = 0, north = 0, west = 0, east = 0;
    double range = 0;
    int samples = 0;
};
// False when none of the elements has a towfish position.
bool FindMosaicFootprint(CXTFSource& source, const std::vector<int>& elements, MosaicFootprint* footprint);
// Whether the footprint's picture at the engine's grid and resolution fits a file; false says
// why, naming the finest resolution that fits (or, where the whole survey is less than a pixel,
// that it is).
bool MosaicFits(const CMosaicEngine& engine, const MosaicFootprint& footprint, std::string* why);

struct MosaicExportResult {
    bool written = false;
    bool cancelled = false;
    std::string error;       // why nothing was written, in the operator's words
    MosaicCounts counts;
    int epsg = 0;
    double resolution = 0;   // metres per pixel
    int width = 0, height = 0;
};

class CSurveyToGeoTIFF {
public:
    // Fraction done, 0..1; false cancels.
    using Progress = std::function<bool(double done)>;

    static constexpr const char* kNoNavigation =
        "The survey has no navigation, so its pings cannot be placed on the map: no mosaic was written.";
    static constexpr const char* kNoPings = "The survey holds no pings to place on the map: no mosaic was written.";
    static constexpr const char* kBeyondReach =
        "The towfish's altitude lies beyond the sonar's range in every ping, so no seabed is in reach: no mosaic was "
        "written.";
    static constexpr const char* kCancelled = "The mosaic was cancelled: no file was written.";
    // Pixels a side of the picture may have.
    static constexpr int kMostPixels = 1 << 20;

    CSurveyToGeoTIFF(CXTFSource& source, const MosaicOptions& options);

    // Only the pings of these data files (their indexes in the survey); all when empty.
    void LimitToFiles(std::vector<int> fileIndexes) { m_files = std::move(fileIndexes); }
    // The brightness tables written there as CSV with the picture (normalising): in the
    // picture's folder the two land as one set, elsewhere the tables land after it.
    void WriteTablesTo(std::string path) { m_tablesPath = std::move(path); }
    // path: the GeoTIFF to write; an existing file there is replaced once the new one is whole.
    MosaicExportResult Write(const std::string& path, const Progress& progress = {});

    // The message the dialog shows for a result.
    static std::string ResultMessage(const MosaicExportResult& result);
    // The counts the operator should know, one sentence each.
    static std::vector<std::string> Notes(const MosaicCounts& counts);

private:
    bool Wanted(int element);
    // The pings to mosaic, in order.
    std::vector<int> Elements();
    // The engine's grid set up for the pings' footprint; false with result's error.
    bool Begin(CMosaicEngine& engine, const std::vector<int>& elements, const std::string& path,
               MosaicExportResult* result);
    // Why nothing was painted.
    static std::string WhyEmpty(const MosaicCounts& counts);

    CXTFSource& m_source;
    MosaicOptions m_options;
    std::vector<int> m_files;
    std::string m_tablesPath;
};

// A small text file landed with the picture.
struct MosaicTextFile {
    std::string path;
    std::string text;
    std::string what;   // how a failure names it ("The brightness tables")
};

// Writes the engine's picture as a Cloud-Optimised GeoTIFF at path through a temporary file
// beside it, and with it the text file beside, if any; false (why says why, cancelled when the
// progress said stop) leaves no file there, but for the picture where the text file is to land
// in another folder and it alone failed. The engine's canvas is read out: its tiles are let go.
bool WriteMosaicGeoTiff(CMosaicEngine& engine, const std::string& path, const CSurveyToGeoTIFF::Progress& progress,
                        std::string* why, bool* cancelled, int* width = nullptr, int* height = nullptr,
                        const MosaicTextFile* beside = nullptr);
