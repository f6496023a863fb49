#pragma once
// A plane of metres around a plan: a transverse Mercator centred on it, so that lengths and
// angles over a survey block are true to well under a metre. East is x, north is y.
#include <memory>
#include <string>
#include <vector>

class CPlanPlane {
public:
    CPlanPlane();
    ~CPlanPlane();
    CPlanPlane(CPlanPlane&&) noexcept;
    CPlanPlane& operator=(CPlanPlane&&) noexcept;

    // False (why says why) when the projection cannot be set up here.
    bool Open(double centreLat, double centreLon, std::string* why = nullptr);
    bool IsOpen() const { return m_impl != nullptr; }
    double CentreLat() const { return m_lat; }
    double CentreLon() const { return m_lon; }

    // False for a position the projection cannot place.
    bool ToPlane(double lat, double lon, double* x, double* y) const;
    bool ToEarth(double x, double y, double* lat, double* lon) const;
    // Many positions at once, each as ToPlane places it: x holds their longitudes and y their
    // latitudes, turned in place into metres; placed[i] false for one the projection cannot place.
    void ToPlane(std::vector<double>* x, std::vector<double>* y, std::vector<int>* placed) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    double m_lat = 0, m_lon = 0;
};

// Where a plane over a set of positions is centred: their mean latitude, and the mean of their
// longitudes' differences from the first one's, so that positions either side of 180 degrees
// centre between them rather than half a world away.
class CPlaneCentre {
public:
    void Add(double lat, double lon);
    bool IsEmpty() const { return m_count == 0; }
    double Lat() const { return m_latSum / m_count; }
    // In [-180, 180).
    double Lon() const;

private:
    double m_reference = 0, m_latSum = 0, m_lonSum = 0;
    double m_count = 0;
};

// A longitude brought into [-180, 180).
double WrapLongitude(double lon);
