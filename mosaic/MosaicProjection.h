#pragma once
// The map grid a mosaic is drawn on: UTM of the survey's centre on WGS 84, one zone for the
// whole survey even where it crosses into the next, or the polar stereographic grid beyond
// 84 N or 80 S. Positions go in as WGS 84 degrees and come out as grid metres (x east, y north).
#include <memory>
#include <string>

class CMosaicProjection {
public:
    CMosaicProjection();
    ~CMosaicProjection();
    CMosaicProjection(const CMosaicProjection&) = delete;
    CMosaicProjection& operator=(const CMosaicProjection&) = delete;

    // The EPSG code of the grid for a survey centred at lat, lon (degrees).
    static int EpsgFor(double latitude, double longitude);
    // Longitude in -180..180.
    static double WrapLongitude(double longitude);

    // False (why says why) when the grid cannot be set up.
    bool Open(int epsg, std::string* why = nullptr);
    bool IsOpen() const;
    int Epsg() const { return m_epsg; }

    // In place: n longitudes and latitudes become x and y; false when any point failed.
    bool Forward(int n, double* lonX, double* latY) const;
    bool Forward(double latitude, double longitude, double* x, double* y) const;
    bool Inverse(double x, double y, double* latitude, double* longitude) const;
    bool Inverse(int n, double* xLon, double* yLat) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    int m_epsg = 0;
};
